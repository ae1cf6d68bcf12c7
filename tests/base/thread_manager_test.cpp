#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktCmdHandleCenter.h"
#include "base/VktThreadManager.h"
#include "base/VktThreadPool.h"
#include "own_thread_release.h"
#include "process_limit.h"
#include "wait_helper.h"

namespace {

std::shared_ptr<STLogPacket> packet(std::function<void()> body) {
    auto p = std::make_shared<STLogPacket>();
    p->handler = [body = std::move(body)](std::shared_ptr<Vkt::Business::MessageData>) { body(); };
    return p;
}

TEST(ThreadManager, PacketsAreHandledInArrivalOrderOneAtATime) {
    VktThreadManager manager(4);
    constexpr int kPackets = 3000;
    std::mutex mutex;
    std::vector<int> handled;
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    EventCounter done;
    for (int i = 0; i < kPackets; ++i) {
        manager.addPacket(packet([&, i] {
            if (inFlight.fetch_add(1) != 0) overlaps.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(mutex);
                handled.push_back(i);
            }
            inFlight.fetch_sub(1);
            done.add();
        }));
        // Works keep the other pool threads busy meanwhile.
        if (i % 10 == 0) manager.addWork([] {});
    }
    ASSERT_TRUE(done.waitFor(kPackets));
    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(handled.size(), static_cast<size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(handled[i], i);
}

// Packets pass one lane in order and post to the command centre, whose
// commands run one at a time in posting order; bursts alternate with pauses
// long enough for every worker to fall asleep.
TEST(ThreadManager, PacketsToCommandCentreInOrder) {
    VktThreadManager manager(4);
    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    constexpr int kPackets = 2000;
    std::vector<int> displayed;  // touched by commands only
    EventCounter done;
    for (int i = 0; i < kPackets; ++i) {
        manager.addPacket(packet([&, i] {
            center.postCmd(std::make_shared<IVktBaseCmd>([&, i] {
                displayed.push_back(i);
                done.add();
            }));
        }));
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(done.waitFor(kPackets));
    // The last post may still be waking the worker after its command ran:
    // the posting pool goes idle before the centre it posts to is stopped.
    ASSERT_TRUE(manager.waitIdle(30000));
    EXPECT_TRUE(center.stop());
    ASSERT_EQ(displayed.size(), static_cast<size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(displayed[i], i);
}

TEST(ThreadManager, ThrowingAndEmptyTasksAreDropped) {
    VktThreadManager manager(2);
    EventCounter done;
    manager.addWork([] { throw std::runtime_error("work"); });
    manager.addWork(std::function<void()>());
    manager.addPacket(packet([] { throw 7; }));
    manager.addPacket(std::make_shared<STLogPacket>());  // empty handler
    manager.addPacket(nullptr);
    manager.addPacket(packet([&] { done.add(); }));
    manager.addWork([&] { done.add(); });
    EXPECT_TRUE(done.waitFor(2));
}

TEST(ThreadManager, AtLeastOneThread) {
    EXPECT_GE(vktPoolThreads(), 1u);
    VktThreadManager manager(0);
    EXPECT_EQ(manager.threadPool->maxThreadCount(), 1u);
    EventCounter done;
    manager.addWork([&] { done.add(); });
    manager.addPacket(packet([&] { done.add(); }));
    EXPECT_TRUE(done.waitFor(2));
}

TEST(ThreadPool, GrowsUnderLoadAndRetiresIdleThreads) {
    VktThreadPool pool(1, 3, 50);
    pool.start(1);
    EXPECT_EQ(pool.threadCount(), 1u);
    // Three tasks that wait for each other need three threads at once.
    EventCounter started;
    EventCounter release;
    for (int i = 0; i < 3; ++i) {
        pool.commit([&] {
            started.add();
            release.waitFor(1);
        });
    }
    ASSERT_TRUE(started.waitFor(3));
    EXPECT_EQ(pool.threadCount(), 3u);
    release.add();

    EventCounter retired;
    std::thread watcher([&] {
        for (int i = 0; i < 6000 && pool.threadCount() > 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        retired.add();
    });
    ASSERT_TRUE(retired.waitFor(1, std::chrono::seconds(90)));
    watcher.join();
    EXPECT_EQ(pool.threadCount(), 1u);
    EventCounter after;
    EXPECT_TRUE(pool.commit([&] { after.add(); }));
    EXPECT_TRUE(after.waitFor(1));
    pool.stop();
    EXPECT_FALSE(pool.commit([] {}));
}

TEST(ThreadManager, DestructionSkipsQueuedPackets) {
    EventCounter running;
    EventCounter release;
    std::atomic<int> ran{0};
    std::thread releaser;
    {
        VktThreadManager manager(1);
        manager.addPacket(packet([&] {
            running.add();
            release.waitFor(1);
            ran.fetch_add(1);
        }));
        for (int i = 0; i < 5; ++i) manager.addPacket(packet([&] { ran.fetch_add(1); }));
        ASSERT_TRUE(running.waitFor(1));
        // Release the running packet only once destruction has begun, or the
        // lane would rightly go on with the queued ones.
        releaser = std::thread([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!manager.isStopping() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            release.add();
        });
    }  // waits for the running packet only
    releaser.join();
    EXPECT_EQ(ran.load(), 1);
}

// A task that holds the last reference to its own manager (a queued packet
// holds a session, which holds the manager): the pool outlives the thread
// that destroyed its manager, and is freed once that thread has returned.
TEST(ThreadManager, LastReferenceReleasedInsideItsOwnTask) {
    using Manager = std::shared_ptr<VktThreadManager>;
    struct Shape {
        const char* name;
        std::function<void(Manager&, EventCounter& release, EventCounter& ran)> hand;
    };
    const Shape shapes[] = {
        {"packet destroyed by the lane after its handler",
         [](Manager& m, EventCounter& release, EventCounter& ran) {
             m->addPacket(packet([keep = m, &release, &ran] {
                 release.waitFor(1);
                 ran.add();
             }));
             m->addPacket(packet([] {}));  // queued behind: dropped with the lane
         }},
        {"work that drops it in its body",
         [](Manager& m, EventCounter& release, EventCounter& ran) {
             m->addWork([keep = m, &release, &ran]() mutable {
                 release.waitFor(1);
                 keep.reset();
                 ran.add();
             });
         }},
        {"work released by the pool after it ran",
         [](Manager& m, EventCounter& release, EventCounter& ran) {
             m->addWork([keep = m, &release, &ran] {
                 release.waitFor(1);
                 ran.add();
             });
         }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        EventCounter release;
        EventCounter ran;
        // Its own allocation, so that a weak pointer does not keep the
        // manager's storage and a use after free shows.
        EventCounter destroyed;
        Manager manager(new VktThreadManager(2), [&destroyed](VktThreadManager* m) {
            delete m;
            destroyed.add();
        });
        std::weak_ptr<VktThreadPool> weakPool = manager->threadPool;
        shape.hand(manager, release, ran);
        manager.reset();
        release.add();
        ASSERT_TRUE(ran.waitFor(1));
        // The pool goes with the manager, before the deleter counts.
        ASSERT_TRUE(destroyed.waitFor(1));
        EXPECT_EQ(destroyed.value(), 1);
        EXPECT_TRUE(weakPool.expired());
    }
}

TEST(ThreadManager, WaitIdleReturnsOnceQueuedWorkIsDone) {
    VktThreadManager manager(2);
    EventCounter release;
    std::atomic<int> ran{0};
    manager.addPacket(packet([&] {
        release.waitFor(1);
        ran.fetch_add(1);
    }));
    for (int i = 0; i < 50; ++i) manager.addPacket(packet([&] { ran.fetch_add(1); }));
    manager.addWork([&] { ran.fetch_add(1); });
    EXPECT_FALSE(manager.waitIdle(20));  // the first packet still holds the lane
    release.add();
    EXPECT_TRUE(manager.waitIdle(30000));
    EXPECT_EQ(ran.load(), 52);
}

TEST(ThreadPool, StoppedOrFreedInsideItsOwnTask) {
    checkStoppedOrFreedOnItsOwnThread<VktThreadPool>(
        [](std::function<void()> freed) {
            std::shared_ptr<VktThreadPool> pool(new VktThreadPool(1, 2, 60000),
                                                [freed](VktThreadPool* p) {
                                                    delete p;
                                                    freed();
                                                });
            pool->start(2);
            return pool;
        },
        [](VktThreadPool& pool, std::function<void()> task) {
            EXPECT_TRUE(pool.commit(std::move(task)));
        });
}

TEST(ThreadPool, StoppedFromAnyThread) {
    StopStartHooks<VktThreadPool> hooks;
    hooks.make = [] {
        auto pool = std::make_shared<VktThreadPool>(1, 2, 60000);
        pool->start(2);
        return pool;
    };
    hooks.stop = [](VktThreadPool& p) { p.stop(); };
    hooks.run = [](VktThreadPool& p, std::function<void()> task) {
        EXPECT_TRUE(p.commit(std::move(task)));
    };
    checkStopAndStartShapes(hooks);
}

// Its pool stopped by a packet's handler, from outside, or both.
TEST(ThreadManager, PoolStoppedFromAnyThread) {
    StopStartHooks<VktThreadManager> hooks;
    hooks.make = [] { return std::make_shared<VktThreadManager>(2); };
    hooks.stop = [](VktThreadManager& m) { m.threadPool->stop(); };
    hooks.run = [](VktThreadManager& m, std::function<void()> task) {
        m.addPacket(packet(std::move(task)));
    };
    checkStopAndStartShapes(hooks);
}

// Checks under a limit on processes, run in the child of RunAsUnprivilegedUser.
constexpr const char* kLimitChildEnv = "VKT_POOL_LIMIT_CHILD";

bool inLimitChild() { return inUnprivilegedChild(kLimitChildEnv); }

TEST(ThreadPoolUnderProcessLimit, DISABLED_TaskWaitsForTheThreadThatExists) {
    if (!inLimitChild()) GTEST_SKIP() << "runs only in the child of RunAsUnprivilegedUser";
    VktThreadPool pool(1, 2, 60000);
    pool.start(1);
    ASSERT_EQ(pool.threadCount(), 1u);
    ProcessLimit limit;
    ASSERT_TRUE(limit.impose());
    EventCounter started;
    EventCounter release;
    EventCounter ran;
    EXPECT_TRUE(pool.commit([&] {
        started.add();
        release.waitFor(1);
        ran.add();
    }));
    ASSERT_TRUE(started.waitFor(1));
    // Its only thread is busy and no other can be made: the task waits.
    EXPECT_NO_THROW(EXPECT_TRUE(pool.commit([&] { ran.add(); })));
    EXPECT_EQ(pool.threadCount(), 1u);
    release.add();
    EXPECT_TRUE(ran.waitFor(2));
    EXPECT_EQ(pool.threadCount(), 1u);

    // Lifted, the pool grows again: two tasks that wait for each other.
    ASSERT_TRUE(limit.lift());
    EventCounter both;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(pool.commit([&] {
            both.add();
            both.waitFor(2);
        }));
    }
    EXPECT_TRUE(both.waitFor(2));
    EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(ThreadPoolUnderProcessLimit, DISABLED_TaskWithoutAnyThreadIsRefused) {
    if (!inLimitChild()) GTEST_SKIP() << "runs only in the child of RunAsUnprivilegedUser";
    ProcessLimit limit;
    ASSERT_TRUE(limit.impose());
    VktThreadPool pool(1, 2, 60000);  // never started
    EventCounter ran;
    auto token = std::make_shared<int>(0);
    EXPECT_THROW(pool.commit([token, &ran] { ran.add(); }), std::system_error);
    EXPECT_EQ(token.use_count(), 1) << "the refused task is kept";
    EXPECT_EQ(pool.threadCount(), 0u);

    ASSERT_TRUE(limit.lift());
    EXPECT_TRUE(pool.commit([&] { ran.add(); }));
    EXPECT_EQ(pool.threadCount(), 1u);
    EXPECT_TRUE(ran.waitFor(1));
    EXPECT_TRUE(pool.waitIdle(30000));
    EXPECT_EQ(ran.value(), 1) << "a refused task ran";
}

// Neither the pool, the thread manager nor the command centre can start
// without their first thread; each stays as it was and starts later.
TEST(ThreadPoolUnderProcessLimit, DISABLED_StartWithoutAThreadFailsAndCanBeRetried) {
    if (!inLimitChild()) GTEST_SKIP() << "runs only in the child of RunAsUnprivilegedUser";
    ProcessLimit limit;
    {
        SCOPED_TRACE("thread pool");
        ASSERT_TRUE(limit.impose());
        VktThreadPool pool(1, 2, 60000);
        checkFailedStart<VktThreadPool>(
            pool, [](VktThreadPool& p) { p.start(1); },
            [](VktThreadPool& p, std::function<void()> task) { EXPECT_TRUE(p.commit(task)); },
            [&] { return limit.lift(); });
        EXPECT_GE(pool.threadCount(), 1u);
    }
    {
        SCOPED_TRACE("command centre");
        ASSERT_TRUE(limit.impose());
        VktCmdHandleCenter center;
        checkFailedStart<VktCmdHandleCenter>(
            center, [](VktCmdHandleCenter& c) { EXPECT_TRUE(c.start()); },
            [](VktCmdHandleCenter& c, std::function<void()> task) {
                c.postCmd(std::make_shared<IVktBaseCmd>(std::move(task)));
            },
            [&] { return limit.lift(); });
        EXPECT_FALSE(center.start());
    }
    {
        SCOPED_TRACE("thread manager");
        ASSERT_TRUE(limit.impose());
        EXPECT_THROW(VktThreadManager manager(2), std::system_error);
        ASSERT_TRUE(limit.lift());
        VktThreadManager manager(2);
        EventCounter ran;
        manager.addPacket(packet([&] { ran.add(); }));
        EXPECT_TRUE(ran.waitFor(1));
    }
}

// Packets added beside one whose addPacket fails were accepted: they are
// handled once a drain can run, the failed one never.
TEST(ThreadPoolUnderProcessLimit, DISABLED_FailedPacketLeavesTheOthersInTheLane) {
    if (!inLimitChild()) GTEST_SKIP() << "runs only in the child of RunAsUnprivilegedUser";
    VktThreadManager manager(2);
    // A pool without a thread: every drain is refused while the limit holds.
    manager.threadPool = std::make_shared<VktThreadPool>(1, 2, 60000);
    constexpr int kPerThread = 3000;
    std::atomic<int> accepted{0};
    std::atomic<int> handled{0};
    std::atomic<bool> go{false};
    ProcessLimit limit;
    auto adder = [&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
            try {
                manager.addPacket(packet([&] { handled.fetch_add(1); }));
                accepted.fetch_add(1);
            } catch (const std::system_error&) {
            }
        }
    };
    std::thread a(adder), b(adder);  // made before the limit
    ASSERT_TRUE(limit.impose());
    go.store(true);
    a.join();
    b.join();
    ASSERT_TRUE(limit.lift());
    ASSERT_GT(accepted.load(), 0) << "no packet was added beside a failing one";
    manager.addPacket(packet([&] { handled.fetch_add(1); }));
    EXPECT_TRUE(manager.waitIdle(30000));
    EXPECT_EQ(handled.load(), accepted.load() + 1);
}

TEST(ThreadPoolUnderProcessLimit, RunAsUnprivilegedUser) {
    runDisabledAsUnprivilegedUser(kLimitChildEnv, "ThreadPoolUnderProcessLimit.DISABLED_*");
}

}  // namespace
