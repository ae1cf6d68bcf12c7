#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Interface/IVktBaseCmd.h"
#include "base/VktCmdHandleCenter.h"
#include "wait_helper.h"

namespace {

std::shared_ptr<IVktBaseCmd> cmd(std::function<void()> work) {
    return std::make_shared<IVktBaseCmd>(std::move(work));
}

TEST(CmdCenter, PerThreadOrderOneAtATime) {
    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    EXPECT_FALSE(center.start());

    constexpr int kThreads = 3;
    constexpr int kPerThread = 2000;
    // Touched only by commands: any concurrency between them is a data race.
    std::vector<std::pair<int, int>> ran;
    EventCounter done;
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
    VktCmdHandleCenter center;
    std::vector<std::string> order;
    EventCounter done;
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
    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    EventCounter done;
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
