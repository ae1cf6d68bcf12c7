// Every paged list whose count and rows arrive apart, when the count shrank
// between choosing a page and showing it: the header names the page whose
// rows were asked for, and the next "N" goes on from a page that exists.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/IVktHostInfoMgr.h"
#include "Interface/IVktProtectMgr.h"
#include "data/VktAuditMgr.h"
#include "data/VktCompleteProtectMgr.h"
#include "data/VktHostInfoMgr.h"
#include "data/VktProtectMgr.h"
#include "resolver/VktAuditResolver.h"
#include "resolver/VktMeasureResolver.h"
#include "resolver/VktProtectResolver.h"
#include "tests/resolver/AccessResolverFixture.h"

namespace {

namespace SP = Vkt::SystemProtect;
namespace Net = Vkt::NetControl;

template <class Request>
int startRowOf(const SentRequest& sent) {
    Request req;
    req.ParsePartialFromString(sent.data);
    return req.nstart();
}

class PagedListShrinkTest : public AccessResolverTest {
  protected:
    void SetUp() override {
        AccessResolverTest::SetUp();
        vktRegisterObject<IVktProtectMgr>(&protectCache);
        vktRegisterObject<IVktHostInfoMgr>(&host);
        vktRegisterObject<IVktAuditMgr>(&auditCache);
        vktRegisterObject<IVktCompleteProtectMgr>(&measureCache);
        for (const char* module : {"protect", "log", "ima"}) tree->addItem(module, module);
        protect = std::make_unique<VktProtectResolver>();
        audit = std::make_unique<VktAuditResolver>();
        measure = std::make_unique<VktMeasureResolver>();
        cache.model.set_nmode(Acc::AccessMode_BLP);
    }
    void TearDown() override {
        vktRegisterObject<IVktProtectMgr>(nullptr);
        vktRegisterObject<IVktHostInfoMgr>(nullptr);
        vktRegisterObject<IVktAuditMgr>(nullptr);
        vktRegisterObject<IVktCompleteProtectMgr>(nullptr);
        AccessResolverTest::TearDown();
    }

    void protectCount(SP::EContentType type, int n) {
        SP::ContentCountAsr c;
        c.set_ntype(type);
        c.set_ncount(n);
        if (type == SP::Content_kernelBlk) {
            protectCache.setKernelBlkCountAsr(c);
        } else if (type == SP::Content_softunload) {
            protectCache.setSoftUnloadCountAsr(c);
        } else {
            protectCache.setContentCountAsr(c);
        }
    }

    // One paged list: the parser and line that list it (without the paging
    // word), how its cached count is set, its display, and the start row of
    // its content request.
    struct PagedList {
        std::string name;
        IVktBaseResolver* parser;
        std::string line;
        std::function<void(int)> setCount;
        std::function<void()> display;
        int (*startRow)(const SentRequest&);
        bool hasNext;  // takes "N" (the audit query has no paging words)
    };

    std::vector<PagedList> lists() {
        std::vector<PagedList> all = {
            {"mac objects", parser.get(), "mac -objlist 3 dir",
             [this](int n) {
                 cache.count.set_ncount(n);
                 cache.count.set_nrank(3);
                 cache.count.set_ntype(2);
             },
             [this] { parser->showObjList(); }, &startRowOf<Acc::ObjectDetailReq>, true},
            {"nac rules", parser.get(), "nac -rulelist",
             [this](int n) {
                 Net::NetControlCountAsr c;
                 c.set_ncount(n);
                 net.setNetControlCountAsr(c);
             },
             [this] { parser->showRuleList(); }, &startRowOf<Net::NetRuleInfoReq>, true},
            {"audit", audit.get(), "sec --page",
             [this](int n) {
                 Vkt::SecureLog::AuditCountAsr c;
                 c.set_ncount(n);
                 auditCache.setAuditCountAsr(c);
             },
             [this] { audit->showAuditContent(); }, &startRowOf<Vkt::SecureLog::AuditContentReq>,
             false},
            {"static measurement", measure.get(), "static -list",
             [this](int n) {
                 Vkt::Measure::ImaCountAsr c;
                 c.set_ncount(n);
                 measureCache.setImaCountAsr(c);
             },
             [this] { measure->showStaticList(); }, &startRowOf<Vkt::Measure::ImaContentReq>, true},
        };
        const struct {
            const char* word;
            SP::EContentType type;
            Com::ECmdType contentCommand;
        } kinds[] = {{"progress", SP::Content_pro, Com::protect_GetContent},
                     {"kernel", SP::Content_kernel, Com::protect_GetContent},
                     {"dir", SP::Content_dir, Com::protect_GetContent},
                     {"file", SP::Content_file, Com::protect_GetContent},
                     {"kernelblk", SP::Content_kernelBlk, Com::protect_GetContent2},
                     {"softunload", SP::Content_softunload, Com::protect_GetContent2}};
        for (const auto& k : kinds) {
            all.push_back({std::string("protect ") + k.word, protect.get(),
                           std::string(k.word) + " -list",
                           [this, type = k.type](int n) { protectCount(type, n); },
                           [this, k] { protect->onContentAnswer(k.contentCommand, k.type); },
                           &startRowOf<SP::ContentReq>, true});
        }
        return all;
    }

    bool runOn(IVktBaseResolver* target, const std::string& line) {
        target->errorText.clear();
        StdioCapture io("");
        bool accepted = target->parseCommand(splitBlank(line));
        io.finish();
        return accepted;
    }
    // The start row of the content request, the last one a list sends.
    static int lastStartRow(const PagedList& list, const std::vector<SentRequest>& sent) {
        return sent.empty() ? -1 : list.startRow(sent.back());
    }

    VktProtectMgr protectCache;
    VktHostInfoMgr host;
    VktAuditMgr auditCache;
    VktCompleteProtectMgr measureCache;
    std::unique_ptr<VktProtectResolver> protect;
    std::unique_ptr<VktAuditResolver> audit;
    std::unique_ptr<VktMeasureResolver> measure;
};

TEST_F(PagedListShrinkTest, HeaderNamesThePageAskedForAndPagingGoesOnFromOneThatExists) {
    for (const PagedList& list : lists()) {
        SCOPED_TRACE(list.name);
        list.setCount(31);  // three pages
        ASSERT_TRUE(runOn(list.parser, list.line + " 3")) << list.parser->errorText;
        EXPECT_EQ(lastStartRow(list, session->taken()), 30);

        // The list shrank to one page before its rows (none from row 30) came.
        list.setCount(5);
        std::string out;
        {
            StdioCapture io("");
            list.display();
            out = io.finish();
        }
        EXPECT_NE(out.find("数据总页数:1\n当前页码:3\n"), std::string::npos) << out;

        if (!list.hasNext) continue;
        // The kept index was brought within the shrunk count: once the list
        // grew back, "N" goes on from its one page, not from page 3.
        list.setCount(31);
        ASSERT_TRUE(runOn(list.parser, list.line + " N")) << list.parser->errorText;
        EXPECT_EQ(lastStartRow(list, session->taken()), 15);
    }
}

// The count request's answer may land as soon as the request leaves; a page
// word still counts against the list as last shown, not against that answer.
TEST_F(PagedListShrinkTest, PageWordCountsAgainstTheListShownNotTheCountJustAsked) {
    struct HookReset {
        RecordingSessionManager& session;
        ~HookReset() { session.onSend = nullptr; }
    } reset{*session};
    const struct {
        const char* word;
        int startRow;
        bool paging;  // a "P" or "N", which the audit query does not take
    } words[] = {{"3", 30, false}, {"N", 30, true}, {"P", 15, true}};
    for (const PagedList& list : lists()) {
        for (const auto& w : words) {
            if (w.paging && !list.hasNext) continue;
            SCOPED_TRACE(list.name + " " + w.word);
            session->onSend = nullptr;
            list.setCount(31);  // three pages, the third one shown
            ASSERT_TRUE(runOn(list.parser, list.line + " 3")) << list.parser->errorText;
            session->taken();

            // Shrunk to one page, delivered the moment anything is sent.
            session->onSend = [&list] { list.setCount(5); };
            EXPECT_TRUE(runOn(list.parser, list.line + " " + w.word)) << list.parser->errorText;
            EXPECT_EQ(lastStartRow(list, session->taken()), w.startRow);
        }
    }
}

}  // namespace
