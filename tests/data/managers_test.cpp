/*
 * Tests for the data managers' cached answers. A setter replaces the whole cache, so fields
 * missing from the new answer are missing afterwards. Getters and setters work on copies. Each
 * manager starts empty, except that the net-control state starts with its value set to zero. The
 * three protect counts are stored separately. A reader on another thread only ever sees whole
 * answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "data/VktAccessControlMgr.h"
#include "data/VktCompleteProtectMgr.h"
#include "data/VktNetControlMgr.h"
#include "data/VktProtectMgr.h"

namespace {

// Builds an answer with n entries named tag0 to tag(n-1), each ranked by its index. The top-level
// rank is set to 5 only when withRank, so a test can tell whether an old rank survived a replace.
// For example, priDetail(3, "old", true) gives old0, old1 and old2 with nrank 5.
Vkt::AccessControl::PriDetailAsr priDetail(int n, const std::string& tag, bool withRank) {
    Vkt::AccessControl::PriDetailAsr msg;
    for (int i = 0; i < n; ++i) {
        auto* d = msg.add_pridetails();
        d->set_strusername(tag + std::to_string(i));
        d->set_strfullname(tag);
        d->set_nrank(i);
    }
    if (withRank) msg.set_nrank(5);
    return msg;
}

TEST(DataManagers, SetterReplacesNeverMerges) {
    VktAccessControlMgr mgr;
    mgr.setPriDetailAsr(priDetail(3, "old", true));
    mgr.setPriDetailAsr(priDetail(1, "new", false));
    Vkt::AccessControl::PriDetailAsr got = mgr.getPriDetailAsr();
    ASSERT_EQ(got.pridetails_size(), 1);  // a merge would give 4
    EXPECT_EQ(got.pridetails(0).strusername(), "new0");
    EXPECT_FALSE(got.has_nrank());  // absent in the new answer: absent in the cache
}

// Replacing follows the same rule whether the list grows, stays or shrinks;
// only a long list that most of would be left cleared is dropped instead of
// kept for reuse.
TEST(DataManagers, ReplacingLongAndShortLists) {
    struct Case {
        int before;
        int after;
        bool dropsTheOld;
    };
    // Every case replaces an answer that has rank 5 with one that has no rank. So the has_nrank
    // check at the end proves that nothing carries over, whatever the size change. Only 2000 -> 10
    // and 2000 -> 0 expect the old list to be dropped; growing, keeping most of the list, and
    // shrinking a short list all keep it.
    for (Case c : {Case{2000, 10, true}, Case{2000, 1500, false}, Case{10, 1, false},
                   Case{10, 2000, false}, Case{2000, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        const auto old = priDetail(c.before, "old", true);
        const auto fresh = priDetail(c.after, "new", false);
        // The prediction is checked on the messages alone, apart from the manager. A wrong
        // prediction and a wrong replace therefore fail separately.
        EXPECT_EQ(vktCacheShrinks(old, fresh), c.dropsTheOld);
        VktAccessControlMgr mgr;
        mgr.setPriDetailAsr(old);
        mgr.setPriDetailAsr(fresh);
        Vkt::AccessControl::PriDetailAsr got = mgr.getPriDetailAsr();
        ASSERT_EQ(got.pridetails_size(), c.after);
        // An empty new list has no last entry, so only its size can be checked.
        if (c.after > 0) {
            EXPECT_EQ(got.pridetails(c.after - 1).strusername(),
                      "new" + std::to_string(c.after - 1));
        }
        EXPECT_FALSE(got.has_nrank());
    }
}

TEST(DataManagers, GetterHandsOutACopy) {
    VktAccessControlMgr mgr;
    mgr.setPriDetailAsr(priDetail(2, "kept", true));
    Vkt::AccessControl::PriDetailAsr copy = mgr.getPriDetailAsr();
    copy.clear_pridetails();
    copy.set_nrank(99);
    Vkt::AccessControl::PriDetailAsr again = mgr.getPriDetailAsr();
    EXPECT_EQ(again.pridetails_size(), 2);
    EXPECT_EQ(again.nrank(), 5);
    // Changing the message handed to the setter afterwards does not reach the cache either.
    Vkt::AccessControl::PriDetailAsr source = priDetail(1, "src", false);
    mgr.setPriDetailAsr(source);
    // This edit comes after the setter call, so the cache must still hold the name the setter was
    // given.
    source.mutable_pridetails(0)->set_strusername("changed");
    EXPECT_EQ(mgr.getPriDetailAsr().pridetails(0).strusername(), "src0");
}

TEST(DataManagers, StartEmptyExceptNetControlState) {
    VktAccessControlMgr access;
    EXPECT_EQ(access.getCommandStateAsr().ByteSizeLong(), 0u);
    EXPECT_FALSE(access.getCommandStateAsr().has_nvalue());
    VktCompleteProtectMgr measure;
    EXPECT_EQ(measure.getDyGetScanStateAsr().ByteSizeLong(), 0u);
    VktNetControlMgr net;
    // Unlike the other managers, whose state serialises to zero bytes, net control starts with
    // nvalue present and zero, while ntype is still absent.
    Vkt::Base::CommandStateAsr state = net.getCommandStateAsr();
    EXPECT_TRUE(state.has_nvalue());
    EXPECT_EQ(state.nvalue(), 0u);
    EXPECT_FALSE(state.has_ntype());
}

TEST(DataManagers, ProtectCountsStayIndependent) {
    using Count = Vkt::SystemProtect::ContentCountAsr;
    auto count = [](Vkt::SystemProtect::EContentType type, uint32_t n) {
        Count c;
        c.set_ntype(type);
        c.set_ncount(n);
        return c;
    };
    VktProtectMgr mgr;
    mgr.setContentCountAsr(count(Vkt::SystemProtect::Content_file, 11));
    mgr.setKernelBlkCountAsr(count(Vkt::SystemProtect::Content_kernelBlk, 22));
    mgr.setSoftUnloadCountAsr(count(Vkt::SystemProtect::Content_softunload, 33));
    EXPECT_EQ(mgr.getContentCountAsr().ncount(), 11u);
    EXPECT_EQ(mgr.getKernelBlkCountAsr().ncount(), 22u);
    EXPECT_EQ(mgr.getSoftUnloadCountAsr().ncount(), 33u);
    // Only the soft-unload slot changes here. The other two counts must keep 11 and 22.
    mgr.setSoftUnloadCountAsr(count(Vkt::SystemProtect::Content_softunload, 34));
    EXPECT_EQ(mgr.getContentCountAsr().ncount(), 11u);
    EXPECT_EQ(mgr.getKernelBlkCountAsr().ncount(), 22u);
    // Replacing the content count also replaces its type, which now reads Content_dir rather than
    // Content_file.
    mgr.setContentCountAsr(count(Vkt::SystemProtect::Content_dir, 12));
    mgr.setKernelBlkCountAsr(count(Vkt::SystemProtect::Content_kernelBlk, 23));
    EXPECT_EQ(mgr.getSoftUnloadCountAsr().ncount(), 34u);
    EXPECT_EQ(mgr.getContentCountAsr().ntype(), Vkt::SystemProtect::Content_dir);
}

// Both state types share one slot, so whichever was set last is what the getter returns, whatever
// its type.
TEST(DataManagers, SharedStateCacheHoldsTheLastOfBothTypes) {
    VktAccessControlMgr mgr;
    Vkt::Base::CommandStateAsr mac, net;
    mac.set_ntype(Vkt::ComDefine::State_mac);
    mac.set_nvalue(1);
    net.set_ntype(Vkt::ComDefine::State_netAccess);
    net.set_nvalue(2);
    mgr.setCommandStateAsr(mac);
    mgr.setCommandStateAsr(net);
    EXPECT_EQ(mgr.getCommandStateAsr().ntype(), Vkt::ComDefine::State_netAccess);
    mgr.setCommandStateAsr(mac);
    EXPECT_EQ(mgr.getCommandStateAsr().nvalue(), 1u);
}

// Readers on another thread always get one whole answer, never a mix.
TEST(DataManagersConcurrency, ReadersSeeWholeAnswers) {
    VktAccessControlMgr mgr;
    const auto small = priDetail(1, "s", false);
    const auto large = priDetail(40, "l", true);
    mgr.setPriDetailAsr(small);
    std::atomic<bool> done{false};
    // The reader runs until done is set. It counts any answer that is neither the whole small one
    // (1 entry, no rank) nor the whole large one (40 entries, rank 5).
    auto reader = std::async(std::launch::async, [&] {
        int torn = 0;
        while (!done.load()) {
            auto got = mgr.getPriDetailAsr();
            bool isSmall = got.pridetails_size() == 1 && !got.has_nrank();
            bool isLarge = got.pridetails_size() == 40 && got.nrank() == 5;
            if (!isSmall && !isLarge) ++torn;
        }
        return torn;
    });
    // For i = 0 the index is even, so the writes go large, small, large and so on, 2000 times.
    // This keeps the cache switching while the reader runs.
    for (int i = 0; i < 2000; ++i) mgr.setPriDetailAsr(i % 2 ? small : large);
    done = true;
    EXPECT_EQ(reader.get(), 0);
}

}  // namespace
