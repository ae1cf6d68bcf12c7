#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Interface/IVktBaseCmd.h"
#include "base/VktCmdHandleCenter.h"
#include "own_thread_release.h"
#include "wait_helper.h"

namespace {

std::shared_ptr<IVktBaseCmd> cmd(std::function<void()> work) {
    return std::make_shared<IVktBaseCmd>(std::move(work));
}

// Where a wait fails, a centre still stops, its worker ending, before the
// locals its commands use go: it is declared after them, or reset first.

TEST(CmdCenter, PerThreadOrderOneAtATime) {
    constexpr int kThreads = 3;
    constexpr int kPerThread = 2000;
    // Touched only by commands: any concurrency between them is a data race.
    std::vector<std::pair<int, int>> ran;
    EventCounter done;
    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    EXPECT_FALSE(center.start());

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                center.postCmd(cmd([&, t, i] {
                    ran.emplace_back(t, i);
                    done.add();
                }));
            }
        });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(done.waitFor(kThreads * kPerThread));

    std::vector<int> next(kThreads, 0);
    for (const auto& [t, i] : ran) {
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    EXPECT_TRUE(center.stop());
}

TEST(CmdCenter, CommandPostedByCommandRunsAfterQueuedOnes) {
    std::vector<std::string> order;
    EventCounter done;
    VktCmdHandleCenter center;
    // Queued before the start, so both are waiting when the first runs.
    center.postCmd(cmd([&] {
        order.push_back("A");
        center.postCmd(cmd([&] {
            order.push_back("B");
            done.add();
        }));
    }));
    center.postCmd(cmd([&] { order.push_back("C"); }));
    ASSERT_TRUE(center.start());
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B"}));
}

TEST(CmdCenter, ThrowingCommandsDoNotEndTheWorker) {
    EventCounter done;
    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    center.postCmd(cmd([] { throw std::runtime_error("boom"); }));
    center.postCmd(cmd([] { throw 42; }));
    center.postCmd(cmd(std::function<void()>()));  // empty work: bad_function_call
    auto withHandler = cmd([] {});
    withHandler->setResultHandle(
        std::make_unique<std::function<void()>>([] { throw std::logic_error("handler"); }));
    center.postCmd(withHandler);
    center.postCmd(cmd([&] { done.add(); }));
    EXPECT_TRUE(done.waitFor(1));
}

TEST(CmdCenter, StopIsHarmlessAndKeepsQueuedCommands) {
    VktCmdHandleCenter never;
    EXPECT_TRUE(never.stop());
    EXPECT_TRUE(never.stop());

    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    EXPECT_TRUE(center.stop());
    EXPECT_TRUE(center.stop());

    EventCounter done;
    center.postCmd(cmd([&] { done.add(); }));
    EXPECT_EQ(center.pendingCount(), 1u);  // stopped: not run
    ASSERT_TRUE(center.start());
    EXPECT_TRUE(done.waitFor(1));
    EXPECT_TRUE(center.stop());
}

// A command stops its own centre and the owner starts it again while that
// command still runs: the old worker ends after it, and the new one takes the
// next command only then.
TEST(CmdCenter, StoppedByItsCommandThenStartedAgain) {
    constexpr int kCommands = 400;
    constexpr int kStopEvery = 40;
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::mutex ranMutex;
    std::vector<int> ran;
    EventCounter stopped;
    EventCounter restarted;
    EventCounter done;
    auto begun = [&] {
        std::lock_guard<std::mutex> lock(ranMutex);
        return ran.size();
    };
    // After what its commands use: on any way out it stops, its workers
    // ending, before that goes.
    VktCmdHandleCenter center;
    // Before that, a command waiting for a start that will not come goes on.
    struct ReleaseOnExit {
        EventCounter& restarted;
        int rounds;
        ~ReleaseOnExit() {
            for (int i = 0; i < rounds; ++i) restarted.add();
        }
    } release{restarted, kCommands / kStopEvery};
    // Under load a round can outlast one wait: only a wait in which no
    // command began fails.
    auto waitWhileGoingOn = [&](EventCounter& counter, int expected) {
        for (;;) {
            const size_t before = begun();
            if (counter.waitFor(expected)) return true;
            if (begun() == before) return false;
        }
    };
    for (int i = 0; i < kCommands; ++i) {
        center.postCmd(cmd([&, i] {
            if (inFlight.fetch_add(1) != 0) overlaps.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(ranMutex);
                ran.push_back(i);
            }
            // Room for a second worker to show.
            for (int k = 0; k < 50; ++k) std::this_thread::yield();
            if (i % kStopEvery == 0) {
                center.stop();
                stopped.add();
                restarted.waitFor(i / kStopEvery + 1);
            }
            inFlight.fetch_sub(1);
            done.add();
        }));
    }
    ASSERT_TRUE(center.start());
    for (int round = 1; round <= kCommands / kStopEvery; ++round) {
        ASSERT_TRUE(waitWhileGoingOn(stopped, round))
            << "round " << round << ", commands begun: " << begun();
        EXPECT_TRUE(center.start());
        restarted.add();
    }
    ASSERT_TRUE(waitWhileGoingOn(done, kCommands)) << "commands begun: " << begun();
    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> lock(ranMutex);
    ASSERT_EQ(ran.size(), static_cast<size_t>(kCommands));
    for (int i = 0; i < kCommands; ++i) ASSERT_EQ(ran[i], i);
}

TEST(CmdCenter, StoppedOrFreedByItsOwnCommand) {
    using Center = VktCmdHandleCenter;
    checkStoppedOrFreedOnItsOwnThread<Center>(
        [](std::function<void()> freed) {
            std::shared_ptr<Center> center(new Center, [freed](Center* c) {
                delete c;
                freed();
            });
            EXPECT_TRUE(center->start());
            return center;
        },
        [](Center& center, std::function<void()> task) { center.postCmd(cmd(std::move(task))); });
}

TEST(CmdCenter, StoppedAndStartedFromAnyThread) {
    using Center = VktCmdHandleCenter;
    StopStartHooks<Center> hooks;
    hooks.make = [] {
        auto center = std::make_shared<Center>();
        EXPECT_TRUE(center->start());
        return center;
    };
    hooks.stop = [](Center& c) { c.stop(); };
    hooks.start = [](Center& c) { c.start(); };
    hooks.run = [](Center& c, std::function<void()> task) { c.postCmd(cmd(std::move(task))); };
    checkStopAndStartShapes(hooks);
}

// The owner frees the centre as soon as the posted command has run: the
// poster must be done with the centre by then.
TEST(CmdCenter, PosterIsDoneBeforeItsCommandRuns) {
    for (int round = 0; round < 200; ++round) {
        auto center = std::make_unique<VktCmdHandleCenter>();
        ASSERT_TRUE(center->start());
        EventCounter ran;
        VktCmdHandleCenter* target = center.get();
        std::thread poster([target, &ran] { target->postCmd(cmd([&ran] { ran.add(); })); });
        const bool hasRun = ran.waitFor(1);
        center.reset();
        poster.join();
        ASSERT_TRUE(hasRun);
    }
}

TEST(BaseCmd, ResultHandler) {
    int calls = 0;
    IVktBaseCmd c([&] { ++calls; });
    EXPECT_FALSE(c.execResultHandle());
    c.exec();
    EXPECT_EQ(calls, 1);
    auto previous =
        c.setResultHandle(std::make_unique<std::function<void()>>([&] { calls += 10; }));
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(c.execResultHandle());
    EXPECT_EQ(calls, 11);
    EXPECT_THROW(IVktBaseCmd(std::function<void()>()).exec(), std::bad_function_call);
}

}  // namespace
