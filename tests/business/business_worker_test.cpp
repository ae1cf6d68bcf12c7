/*
 * Drives business answers through the real data and business plugins and the real
 * VktCmdHandleCenter worker. bringUp loads the plugins and registers one centre for the whole
 * process. Each test clears cmdAnswerSignal, starts the centre, feeds encoded bodies to the
 * IVktBusinessFacade and waits until the worker has dispatched them, then stops the centre. The
 * first test checks that answers posted from several threads reach the manager caches in each
 * sender's own order while other threads read those caches. The second checks that a held answer
 * stays counted in its VktAnswerBacklog until dispatched, and that a cancelled one is not applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktBusinessFacade.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/IVktLineScanMgr.h"
#include "Interface/IVktNetControlMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktCmdHandleCenter.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktSignal.h"
#include "business/VktBusinessPlugin.h"
#include "business_test_util.h"
#include "data/VktDataPlugin.h"

using namespace Vkt::ComDefine;

namespace {

template <class I>
I* lookup() {
    // Fetches the object registered under kVktObjectId for interface I, which is where the loaded
    // plugins put their managers.
    return VktInterfacePtr<I>(kVktObjectId).get();
}

// The data managers, the business objects and their facade, and a command
// centre that lives to the end like the real one; made once per process.
VktCmdHandleCenter* bringUp() {
    // A function-local static is initialised once even when several threads call bringUp, so both
    // tests share the same loaded plugins and centre. The centre is never deleted.
    static VktCmdHandleCenter* center = [] {
        VktDataPlugin().loadPlugin();
        VktBusinessPlugin().loadPlugin();
        auto* made = new VktCmdHandleCenter();
        vktRegisterObject<IVktCmdHandleCenter>(made);
        return made;
    }();
    return center;
}

// Answers posted from several pool threads at once, dispatched by the real
// worker while the main thread reads the caches as the option handlers do.
TEST(BusinessOnWorker, ConcurrentAnswersKeepEachSendersOrder) {
    VktCmdHandleCenter* center = bringUp();

    // Four senders with 300 answers each give 1200 dispatches to wait for.
    constexpr int kPerThread = 300;
    // module and cmd address the answer in the body; answer serialises value n; stored reads the
    // value the matching manager cached from the last answer it applied.
    struct Sender {
        int module;
        int cmd;
        std::function<std::string(int)> answer;
        std::function<int()> stored;
    };
    const std::vector<Sender> senders = {
        {6, audit_AuditCount,
         [](int n) {
             Vkt::SecureLog::AuditCountAsr m;
             m.set_ncount(n);
             return m.SerializeAsString();
         },
         [] { return lookup<IVktAuditMgr>()->getAuditCountAsr().ncount(); }},
        {3, measure_DyGetTimeInterval,
         [](int n) {
             Vkt::Measure::DyTimeInterval m;
             m.set_nvalue(n);
             return m.SerializeAsString();
         },
         [] { return lookup<IVktCompleteProtectMgr>()->getDyTimeInterval().nvalue(); }},
        {8, netcontrol_ruleCount,
         [](int n) {
             Vkt::NetControl::NetControlCountAsr m;
             m.set_ncount(n);
             return m.SerializeAsString();
         },
         [] { return lookup<IVktNetControlMgr>()->getNetControlCountAsr().ncount(); }},
        {2, lineScan_ScanState,
         [](int n) {
             Vkt::Reinforce::LineScanStateAsr m;
             m.set_nstate(n);
             return m.SerializeAsString();
         },
         [] { return lookup<IVktLineScanMgr>()->getLineScanStateAsr().nstate(); }},
    };

    std::mutex mutex;
    std::condition_variable cond;
    int answered = 0;
    std::vector<int> lastSeen(senders.size(), 0);
    bool orderKept = true;
    // Drops slots left by an earlier test, whose lambdas capture locals that no longer exist.
    cmdAnswerSignal.slots.clear();
    cmdAnswerSignal.connect([&](ECmdType cmd) {
        // A display function: reads its answer back on the worker.
        for (size_t s = 0; s < senders.size(); ++s) {
            if (senders[s].cmd != cmd) continue;
            int value = senders[s].stored();
            std::lock_guard<std::mutex> lock(mutex);
            // Each sender posts 1, 2, … 300 in order, so reading back a value lower than the last
            // one seen for that sender means two of its answers were applied out of order.
            if (value < lastSeen[s]) orderKept = false;
            lastSeen[s] = value;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Counted for every dispatched command, matching or not, so total must equal exactly the
        // number of bodies posted.
        ++answered;
        cond.notify_all();
    });
    ASSERT_TRUE(center->start());

    std::vector<std::thread> threads;
    for (const Sender& sender : senders) {
        // Captures the sender by reference; senders outlives the threads because they are all
        // joined below.
        threads.emplace_back([&sender] {
            auto* facade = lookup<IVktBusinessFacade>();
            for (int i = 1; i <= kPerThread; ++i) {
                facade->processBusinessData(
                    vkttest::businessBody(sender.module, sender.cmd, sender.answer(i)));
            }
        });
    }
    // The main thread reads all four caches while the senders post, so the cache locks are
    // contended from three sides: senders, worker and readers.
    for (int i = 0; i < 200; ++i) {
        for (const Sender& sender : senders) sender.stored();  // main-thread readers
    }
    for (auto& t : threads) t.join();

    const int total = kPerThread * static_cast<int>(senders.size());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form rechecks answered under the lock after each wake. The message reports
        // how far dispatch got if 60 seconds pass first.
        ASSERT_TRUE(
            cond.wait_for(lock, std::chrono::seconds(60), [&] { return answered == total; }))
            << answered << " of " << total;
        EXPECT_TRUE(orderKept);
    }
    // 300 is the last value each sender posted, so every cache must end on its sender's final
    // answer.
    for (const Sender& sender : senders) EXPECT_EQ(sender.stored(), kPerThread) << sender.cmd;
    center->stop();
    cmdAnswerSignal.slots.clear();
}

// An answer of the agent link counts as pending until the worker has
// dispatched it, and a cancelled one is skipped there.
TEST(BusinessOnWorker, HeldAnswerCountsUntilDispatchedAndCancelledOneIsSkipped) {
    VktCmdHandleCenter* center = bringUp();
    cmdAnswerSignal.slots.clear();
    ASSERT_TRUE(center->start());
    std::mutex mutex;
    std::condition_variable cond;
    bool release = false;
    // Blocks the worker on this command until release is set, so the two answers posted next stay
    // queued behind it.
    center->postCmd(std::make_shared<IVktBaseCmd>(std::function<void()>([&] {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return release; });
    })));
    auto answer = [](int n) {
        Vkt::SecureLog::AuditCountAsr m;
        m.set_ncount(n);
        return vkttest::businessBody(6, audit_AuditCount, m.SerializeAsString());
    };
    auto* facade = lookup<IVktBusinessFacade>();
    auto live = std::make_shared<VktAnswerBacklog>();
    auto dropped = std::make_shared<VktAnswerBacklog>();
    // Each ticket ties its answer to a backlog with a byte size: 10 for the live answer and 20 for
    // the dropped one.
    facade->processHeldAnswer(answer(41), std::make_shared<VktAnswerTicket>(live, 10));
    facade->processHeldAnswer(answer(99), std::make_shared<VktAnswerTicket>(dropped, 20));
    // Both wait behind the blocked worker: counted after the pool's hop.
    EXPECT_EQ(live->packets(), 1u);
    EXPECT_EQ(live->bytes(), 10u);
    EXPECT_EQ(dropped->packets(), 1u);
    // Cancelled while the worker is still blocked, so its answer has not been dispatched yet.
    dropped->cancel();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cond.notify_all();
    // Polls for up to 20 seconds until both backlogs have emptied, which shows the worker has
    // handled or skipped each answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((live->packets() != 0 || dropped->packets() != 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(live->packets(), 0u);
    EXPECT_EQ(live->bytes(), 0u);
    EXPECT_EQ(dropped->packets(), 0u);
    // The cancelled answer 99 was posted after 41. Had it been applied, the audit count would read
    // 99 instead of 41.
    EXPECT_EQ(lookup<IVktAuditMgr>()->getAuditCountAsr().ncount(), 41);
    center->stop();
}

}  // namespace
