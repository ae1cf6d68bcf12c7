/*
 * Tests the three answer signals that VktCmdHandleCenter::start connects to the resolver facade
 * and protect resolver it finds in the registry. Each Emit posts its slot calls to the centre's
 * worker thread, where they run in connection order, queued behind whatever command is running.
 * Journal records each slot's text and thread, so the tests can check both order and thread. The
 * signals are globals that keep their slots between tests, so each test clears them first.
 * Registry entries also persist, so a centre is re-registered as nullptr before it is deleted.
 * With no centre registered, Emit posts nothing.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Interface/IVktProtectResolver.h"
#include "Interface/IVktResolverFacade.h"
#include "base/VktCmdHandleCenter.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktSignal.h"
#include "wait_helper.h"

namespace {

using Vkt::ComDefine::ECmdType;
using Vkt::SystemProtect::EContentType;

// What the slots saw, in order, with the thread they ran on.
struct Journal {
    // Guards entries and threads together, so each text stays paired with its thread id.
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::thread::id> threads;
    EventCounter events;
    void add(const std::string& entry) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(entry);
            threads.push_back(std::this_thread::get_id());
        }
        // Counts after the lock is released, so a waiter woken by the count can take the lock and
        // see the entry.
        events.add();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class FakeFacade : public IVktObject, public IVktResolverFacade {
  public:
    explicit FakeFacade(Journal& j) : journal(j) {}
    void initAll() override {}
    void showAllHelp() override {}
    void notifyAnswer() override {}
    bool dispatch(std::vector<std::string>) override { return false; }
    void onCmdAnswer(const ECmdType& cmd) override {
        // The command is logged as its integer value; access_GetMode appears as "answer 66338".
        journal.add("answer " + std::to_string(static_cast<int>(cmd)));
    }
    void onThreeState(bool flag) override { journal.add(flag ? "three on" : "three off"); }
    Journal& journal;
};

class FakeProtect : public IVktObject, public IVktProtectResolver {
  public:
    explicit FakeProtect(Journal& j) : journal(j) {}
    void onContentAnswer(const ECmdType cmd, const EContentType type) override {
        // base_State and Content_dir are logged as "content 257 2".
        journal.add("content " + std::to_string(static_cast<int>(cmd)) + " " +
                    std::to_string(static_cast<int>(type)));
    }
    Journal& journal;
};

void clearSignals() {
    cmdAnswerSignal.slots.clear();
    contentAnswerSignal.slots.clear();
    threeStateSignal.slots.clear();
}

std::shared_ptr<IVktBaseCmd> cmd(std::function<void()> work) {
    return std::make_shared<IVktBaseCmd>(std::move(work));
}

TEST(Signals, DeliveredOnTheWorkerInSlotOrder) {
    clearSignals();
    Journal journal;
    vktRegisterObject<IVktResolverFacade>(new FakeFacade(journal));
    vktRegisterObject<IVktProtectResolver>(new FakeProtect(journal));
    auto* center = new VktCmdHandleCenter();
    vktRegisterObject<IVktCmdHandleCenter>(center);

    // start connects one slot per signal; a second start returns false and adds nothing.
    ASSERT_TRUE(center->start());
    EXPECT_EQ(cmdAnswerSignal.slotCount(), 1u);
    EXPECT_EQ(contentAnswerSignal.slotCount(), 1u);
    EXPECT_EQ(threeStateSignal.slotCount(), 1u);
    EXPECT_FALSE(center->start());  // no second connection
    EXPECT_EQ(cmdAnswerSignal.slotCount(), 1u);

    std::thread::id worker;
    EventCounter gotWorker;
    // The first command records the worker's id, which every slot's thread is compared against
    // below.
    center->postCmd(cmd([&] {
        worker = std::this_thread::get_id();
        gotWorker.add();
    }));
    ASSERT_TRUE(gotWorker.waitFor(1));

    cmdAnswerSignal.Emit(Vkt::ComDefine::access_GetMode);
    contentAnswerSignal.Emit(Vkt::ComDefine::base_State, Vkt::SystemProtect::Content_dir);
    threeStateSignal.Emit(true);
    // One event per slot; the three emissions produce three entries.
    ASSERT_TRUE(journal.events.waitFor(3));
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"answer 66338", "content 257 2", "three on"}));
    {
        std::lock_guard<std::mutex> lock(journal.mutex);
        // Every slot ran on the worker thread, not on the emitting test thread.
        for (const auto& id : journal.threads) EXPECT_EQ(id, worker);
    }

    // Slots of one emission run in connection order, after the emitting command.
    cmdAnswerSignal.connect([&](const ECmdType) { journal.add("second slot"); });
    // This emission happens inside a command, so its slots queue behind it: "emitter done" comes
    // before both slots. Entries 0 to 2 come from the earlier emissions.
    center->postCmd(cmd([&] {
        cmdAnswerSignal.Emit(Vkt::ComDefine::base_State);
        journal.add("emitter done");
    }));
    ASSERT_TRUE(journal.events.waitFor(6));
    const auto entries = journal.snapshot();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 3, entries.end()),
              (std::vector<std::string>{"emitter done", "answer 257", "second slot"}));

    // Stopped and started again: the slots stay as they were, each runs once.
    ASSERT_TRUE(center->stop());
    // Drops the lambda slot and keeps the facade slot, so a restart that reconnected would show a
    // count of 2.
    cmdAnswerSignal.slots.resize(1);
    ASSERT_TRUE(center->start());
    EXPECT_EQ(cmdAnswerSignal.slotCount(), 1u);
    EXPECT_EQ(threeStateSignal.slotCount(), 1u);
    threeStateSignal.Emit(false);
    center->postCmd(cmd([&] { journal.add("after"); }));
    // Eight in total: the six earlier entries, then "three off" and "after".
    ASSERT_TRUE(journal.events.waitFor(8));
    const auto last = journal.snapshot();
    EXPECT_EQ(std::vector<std::string>(last.begin() + 6, last.end()),
              (std::vector<std::string>{"three off", "after"}));
    center->stop();
    // The registry does not own what it holds.
    vktRegisterObject<IVktCmdHandleCenter>(nullptr);
    delete center;
}

// Restarts while answers are emitted: the slots are not touched under the
// emitters, and each emission still runs its slot once.
TEST(Signals, RestartsWhileAnswersAreEmitted) {
    clearSignals();
    Journal journal;
    vktRegisterObject<IVktResolverFacade>(new FakeFacade(journal));
    auto* center = new VktCmdHandleCenter();
    vktRegisterObject<IVktCmdHandleCenter>(center);
    ASSERT_TRUE(center->start());
    constexpr int kEmissions = 2000;
    std::atomic<bool> emitting{true};
    std::thread emitter([&] {
        for (int i = 0; i < kEmissions; ++i) cmdAnswerSignal.Emit(Vkt::ComDefine::base_State);
        emitting.store(false);
    });
    // The loop restarts at least 20 times and keeps going while the emitter thread runs, so stop
    // and start overlap with Emit.
    for (int restarts = 0; emitting.load() || restarts < 20; ++restarts) {
        center->stop();
        ASSERT_TRUE(center->start());
    }
    emitter.join();
    EXPECT_EQ(cmdAnswerSignal.slotCount(), 1u);
    ASSERT_TRUE(journal.events.waitFor(kEmissions));
    EventCounter drained;
    // This command is posted last, so any duplicate slot call queued earlier runs before it, and
    // the size check below would catch it.
    center->postCmd(cmd([&] { drained.add(); }));
    ASSERT_TRUE(drained.waitFor(1));
    EXPECT_EQ(journal.snapshot().size(), static_cast<size_t>(kEmissions));
    center->stop();
    vktRegisterObject<IVktCmdHandleCenter>(nullptr);
    delete center;
}

TEST(Signals, MissingTargetsLeaveTheirSignalEmpty) {
    clearSignals();
    Journal journal;
    vktRegisterObject<IVktResolverFacade>(new FakeFacade(journal));
    // Registered as nothing: the lookup fails.
    VktInterfaceMgr::getInstance().addObject(
        VktObjectKey{kVktObjectId, vktRegistryName<IVktProtectResolver>()}, nullptr, true);
    VktCmdHandleCenter center;
    ASSERT_TRUE(center.start());
    EXPECT_EQ(cmdAnswerSignal.slotCount(), 1u);
    EXPECT_EQ(contentAnswerSignal.slotCount(), 0u);
    EXPECT_EQ(threeStateSignal.slotCount(), 1u);
    center.stop();
}

TEST(Signals, EmitWithoutCentrePostsNothing) {
    clearSignals();
    VktInterfaceMgr::getInstance().addObject(
        VktObjectKey{kVktObjectId, vktRegistryName<IVktCmdHandleCenter>()}, nullptr, true);
    int calls = 0;
    cmdAnswerSignal.connect([&](const ECmdType) { ++calls; });
    cmdAnswerSignal.Emit(Vkt::ComDefine::access_GetMode);
    threeStateSignal.Emit(true);  // no slot at all
    EXPECT_EQ(calls, 0);
    // Removes the slot that captures the local calls before it goes out of scope.
    clearSignals();
}

}  // namespace
