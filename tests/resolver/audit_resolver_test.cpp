// The log parser: option pairs, the time window (daylight saving, the 32-bit
// range), the page choice against the previous count, the wire bytes of both
// requests, and the audit table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "base/VktInterfaceMgr.h"
#include "data/VktAuditMgr.h"
#include "data/VktCmdTreeMgr.h"
#include "resolver/VktAuditResolver.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace Com = Vkt::ComDefine;
namespace Log = Vkt::SecureLog;
using Words = std::vector<std::string>;

namespace {

// Central European time with its daylight-saving rule, without tz files.
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Pins TZ to a fixed rule and restores it afterwards. Registers a new audit cache and a command
// tree that holds "log", then builds the parser last, after both are registered.
class AuditResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // hadTz tells an unset TZ apart from an empty one, so TearDown can unset it instead of
        // leaving an empty value.
        const char* tz = std::getenv("TZ");
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", kZone, 1);
        // tzset makes the new TZ take effect for mktime and localtime in this process.
        tzset();
        // Drains any requests already recorded, so each test starts from none.
        session->taken();
        vktRegisterObject<IVktAuditMgr>(&cache);
        tree = std::make_unique<VktCmdTreeMgr>();
        tree->addItem("log", "log 审计日志模块");
        vktRegisterObject<IVktCmdTreeMgr>(tree.get());
        parser = std::make_unique<VktAuditResolver>();
    }
    void TearDown() override {
        // Registering nullptr stops later code from reaching this fixture's cache and tree once
        // they are destroyed.
        vktRegisterObject<IVktAuditMgr>(nullptr);
        vktRegisterObject<IVktCmdTreeMgr>(nullptr);
        if (hadTz) {
            setenv("TZ", savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Runs a line; on success returns the two requests it sent.
    bool run(const std::string& line, Log::AuditCountReq& count, Log::AuditContentReq& content,
             const std::string& error = "") {
        parser->errorText.clear();
        bool ok = parser->parseCommand(splitBlank(line));
        EXPECT_EQ(parser->errorText, error) << line;
        std::vector<SentRequest> sent = session->taken();
        if (!ok) {
            EXPECT_TRUE(sent.empty()) << line;
            return false;
        }
        // Every accepted line sends exactly two requests, the count first and the content second;
        // the early return avoids indexing a short vector.
        EXPECT_EQ(sent.size(), 2u) << line;
        if (sent.size() != 2) return false;
        EXPECT_EQ(sent[0].command, Com::audit_AuditCount);
        EXPECT_EQ(sent[1].command, Com::audit_Content);
        EXPECT_EQ(sent[0].module, Com::Module_SecureLog);
        EXPECT_EQ(sent[1].module, Com::Module_SecureLog);
        EXPECT_TRUE(count.ParseFromString(sent[0].data)) << line;  // every field present
        EXPECT_TRUE(content.ParseFromString(sent[1].data)) << line;
        return true;
    }
    // Stores a count answer as if the agent had sent it; the page choice is bounded by it.
    void setCount(int n) {
        Log::AuditCountAsr count;
        count.set_ncount(n);
        cache.setAuditCountAsr(count);
    }

    std::string savedTz;
    bool hadTz = false;
    std::shared_ptr<RecordingSessionManager> session = factorySessionRecorder();
    VktAuditMgr cache;
    std::unique_ptr<VktCmdTreeMgr> tree;
    std::unique_ptr<VktAuditResolver> parser;
};

TEST_F(AuditResolverTest, LinesWithoutPairsAreRejectedSilently) {
    Log::AuditCountReq count;
    Log::AuditContentReq content;
    // The rejected lines are: empty, unknown or wrong-case words, an option with no value, a bare
    // value, an unknown option and an unpaired trailing word. run also checks that no error text
    // is set and nothing is sent.
    for (const char* line : {"", "help", "SEC", "sec --user", "sec root", "sec --foo 1",
                             "sec --result 1 --audit", "sec --page 1 x"}) {
        EXPECT_FALSE(run(line, count, content)) << line;
    }
}

TEST_F(AuditResolverTest, EachOptionChecksItsValue) {
    const struct {
        const char* line;
        const char* error;
        int type, result;
        const char* user;
    } cases[] = {
        {"sec --audit 3", "", 30, 0, ""},
        {"sec --audit 0", "", 0, 0, ""},
        {"sec --audit x", "param value out of range", 0, 0, ""},
        {"sec --audit +", "param value out of range", 0, 0, ""},
        {"sec --audit 3x", "", 30, 0, ""},
        {"sec --audit 4 --audit 1", "", 10, 0, ""},
        {"sec --audit 5", "param value out of range", 0, 0, ""},
        {"sec --audit -1", "param value out of range", 0, 0, ""},
        {"sec --result 2", "", 0, 2, ""},
        {"sec --result x", "result param is error", 0, 0, ""},
        {"sec --result 2x", "", 0, 2, ""},
        {"sec --result 1 --result 2", "", 0, 2, ""},
        {"sec --result 3", "result param is error", 0, 0, ""},
        {"sec --result 1 --audit 9", "param value out of range", 0, 0, ""},
        {"sec --user root", "", 0, 0, "root"},
        {"sec --user no_such_user_vkt", "usr param is invalid", 0, 0, ""},
        {"sec --page 0", "page param is error", 0, 0, ""},
        {"sec --page -2", "page param is error", 0, 0, ""},
        {"sec --page x", "page param is error", 0, 0, ""},
        {"sec --page 1x", "", 0, 0, ""},
        {"sec --time 2024-03-01", "time param format is error", 0, 0, ""},
        {"sec --time 2024-03-01:", "time param format is error", 0, 0, ""},
        {"sec --time 2024-03-01:2024-03-02:2024-03-03", "time param format is error", 0, 0, ""},
        {"sec --time 2024-13-01:2024-03-02", "time param format is error", 0, 0, ""},
    };
    // An audit choice n is sent as type n times 10, so 3 gives 30 and 0 gives 0; 5, -1 and
    // non-numbers are refused. A repeated option keeps its last value, so "--audit 4 --audit 1"
    // sends 10. Trailing junk is ignored, as with "3x", "2x" and "1x". A refused option drops the
    // whole line, even after a valid one.
    for (const auto& c : cases) {
        Log::AuditCountReq count;
        Log::AuditContentReq content;
        // A case with no error text is one the parser must accept.
        bool accepted = *c.error == '\0';
        EXPECT_EQ(run(c.line, count, content, c.error), accepted) << c.line;
        if (!accepted) continue;
        EXPECT_EQ(count.ntype(), c.type) << c.line;
        EXPECT_EQ(content.ntype(), c.type) << c.line;
        EXPECT_EQ(count.nresult(), c.result) << c.line;
        EXPECT_EQ(content.nresult(), c.result) << c.line;
        EXPECT_EQ(count.struser(), c.user) << c.line;
        EXPECT_EQ(content.struser(), c.user) << c.line;
        // Without a stored count, every query asks for 15 rows starting at row 0.
        EXPECT_EQ(content.nstart(), 0);
        EXPECT_EQ(content.ncount(), 15);
    }
}

TEST_F(AuditResolverTest, TimeWindowIsLocalAndSafeAcrossDaylightSaving) {
    const struct {
        const char* value;
        bool ok;
        int start, end;
    } cases[] = {
        // CET start, CEST end: the end is 21:59:59 UTC, not an hour later.
        {"2024-03-01:2024-03-31", true, 1709247600, 1711922399},
        // CEST start, CET end.
        {"2024-10-01:2024-10-31", true, 1727733600, 1730415599},
        {"2024-03-01x:2024-03-02", true, 1709247600, 1709420399},
        {"2024-03-31:2024-03-01", true, 1711839600, 1709333999},
        {"2038-01-19:2038-01-19", false, 0, 0},  // its end is past the 32-bit range
        {"2038-01-18:2038-01-18", true, 2147382000, 2147468399},
        {"1901-12-13:2024-01-01", false, 0, 0},
        {"1901-12-14:1901-12-14", true, -2147475600, -2147389201},
    };
    // Each date is read in local time, starts at 00:00:00 and ends at 23:59:59. 2024-03-01 00:00
    // CET is 2024-02-29 23:00 UTC, which is 1709247600. A reversed window is sent as given. The
    // end of 2038-01-19 falls after 2147483647, and the start of 1901-12-13 (23:00 UTC the day
    // before) falls before -2147483648, so both are refused. 1901-12-14 starts at -2147475600.
    for (const auto& c : cases) {
        Log::AuditCountReq count;
        Log::AuditContentReq content;
        EXPECT_EQ(run(std::string("sec --time ") + c.value, count, content,
                      c.ok ? "" : "time param format is error"),
                  c.ok)
            << c.value;
        if (!c.ok) continue;
        EXPECT_EQ(count.nstarttime(), c.start) << c.value;
        EXPECT_EQ(count.nendtime(), c.end) << c.value;
        EXPECT_EQ(content.nstarttime(), c.start) << c.value;
        EXPECT_EQ(content.nendtime(), c.end) << c.value;
    }
}

TEST_F(AuditResolverTest, EveryQueryStartsFromTheWholeLogUpToToday) {
    Log::AuditCountReq count;
    Log::AuditContentReq content;
    run("sec --audit 2 --user root --result 1 --time 2024-01-01:2024-01-02", count, content);
    // The first query sets every filter; the bare "sec" after it must send the defaults, not what
    // was left from before.
    ASSERT_TRUE(run("sec", count, content));

    time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    struct tm last {};
    last.tm_year = today.tm_year;
    last.tm_mon = today.tm_mon;
    last.tm_mday = today.tm_mday;
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    // The expected end is today's last second in local time; tm_isdst -1 lets mktime decide
    // whether daylight saving applies.
    last.tm_isdst = -1;
    EXPECT_EQ(count.nstarttime(), 1672527600);  // 2023-01-01 00:00 CET
    EXPECT_EQ(count.nendtime(), static_cast<int>(mktime(&last)));
    EXPECT_EQ(count.ntype(), 0);
    EXPECT_EQ(count.struser(), "");
    EXPECT_EQ(count.nresult(), 0);
    EXPECT_EQ(content.nstart(), 0);
    EXPECT_EQ(content.ncount(), 15);
    // pageIndex is zero-based and comes back to the first page.
    EXPECT_EQ(parser->pageIndex, 0);
}

TEST_F(AuditResolverTest, PageIsBoundedByThePreviousCount) {
    Log::AuditCountReq count;
    Log::AuditContentReq content;
    run("sec --page 7", count, content);
    EXPECT_EQ(content.nstart(), 0);  // no count stored yet: one page
    // A count of 31 gives three pages of 15 rows (15, 15 and 1). Page 7 is clamped to page 3,
    // which starts at row 30 and has the zero-based index 2.
    setCount(31);
    run("sec --page 7 --user root", count, content);
    EXPECT_EQ(content.nstart(), 30);
    EXPECT_EQ(content.ncount(), 15);
    EXPECT_EQ(parser->pageIndex, 2);
    // Page 2 starts at row 15; the clamp only lowers pages that are too large.
    run("sec --page 2", count, content);
    EXPECT_EQ(content.nstart(), 15);

    // The whole content request of one query, byte for byte.
    run("sec --time 2024-03-01:2024-03-31 --audit 3 --user root --result 2 --page 3", count,
        content);
    // The same line is sent again straight through parseCommand, after draining the recorder, so
    // the raw bodies can be compared byte for byte.
    session->taken();
    parser->parseCommand(
        splitBlank("sec --time 2024-03-01:2024-03-31 --audit 3 --user root --result 2 --page 3"));
    std::vector<SentRequest> sent = session->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(toHex(sent[0].data),
              "08f09884af06"
              "10dfb9a7b006"
              "1800"
              "201e"
              "2a04726f6f74"
              "3002");
    EXPECT_EQ(toHex(sent[1].data),
              "08f09884af06"
              "10dfb9a7b006"
              "181e"
              "200f"
              "2800"
              "301e"
              "3a04726f6f74"
              "4002");
}

TEST_F(AuditResolverTest, TableShowsRecordsInUtcWithLabelsOrEmptyCells) {
    // A count of 31 makes three pages, so "--page 3" below is kept as it is.
    setCount(31);
    Log::AuditContentAsr page;
    const struct {
        int time, type, result;
        const char* user;
        const char* summary;
    } records[] = {
        {0, 30, 2, "root", "del"}, {1709247600, 10, 1, "bob", "scan"}, {5, 99, 7, "x", "odd"}};
    for (const auto& r : records) {
        auto* rec = page.add_arrauditcontent();
        rec->set_nprocessed(0);
        rec->set_ntype(r.type);
        rec->set_struser(r.user);
        rec->set_nresult(r.result);
        rec->set_ntime(r.time);
        rec->set_nop(0);
        rec->set_strsummary(r.summary);
        rec->set_strdesc("d");
        rec->set_nsubtype(0);
    }
    cache.setAuditContentAsr(page);
    Log::AuditCountReq count;
    Log::AuditContentReq content;
    run("sec --page 3", count, content);
    // Times are printed in UTC even though TZ is CET, so 1709247600 shows as 2024-02-29_23:00:00.
    // Types 30 and 10 and results 2 and 1 have labels. Type 99 and result 7 have none and leave
    // empty cells, so the third row splits into five words.
    const std::string out = captured([&] { parser->showAuditContent(); });
    ASSERT_EQ(out.rfind("数据总页数:3\n当前页码:3\n", 0), 0u) << out;
    std::istringstream lines(out);
    std::string line;
    // The third line read is the column title, and the loop after it stops at the blank line that
    // ends the rows.
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    EXPECT_EQ(splitBlank(line),
              (Words{"序号", "时间", "审计类型", "用户", "操作", "操作结果", "描述"}));
    std::vector<Words> rows;
    while (std::getline(lines, line) && !line.empty()) rows.push_back(splitBlank(line));
    EXPECT_EQ(rows, (std::vector<Words>{
                        {"1", "1970-01-01_00:00:00", "系统保护", "root", "del", "失败", "d"},
                        {"2", "2024-02-29_23:00:00", "完整性度量", "bob", "scan", "成功", "d"},
                        {"3", "1970-01-01_00:00:05", "x", "odd", "d"}}));

    // The count shrank under a page chosen before: the header names the page
    // whose rows were asked for, and the kept index comes back within the count.
    setCount(3);
    // A count of 3 fills one page, so the total drops to 1.
    EXPECT_EQ(captured([&] { parser->showAuditContent(); }).rfind("数据总页数:1\n当前页码:3\n", 0),
              0u);
    EXPECT_EQ(parser->pageIndex, 0);
}

TEST_F(AuditResolverTest, FrameWordsAndHelp) {
    std::vector<std::string> names;
    // complete returns pairs whose first member is the offered word.
    for (const auto& c : tree->complete("log ")) names.push_back(c.first);
    EXPECT_EQ(names, (Words{"sec"}));
    names.clear();
    for (const auto& c : tree->complete("log sec ")) names.push_back(c.first);
    EXPECT_EQ(names, (Words{"--time", "--audit", "--user", "--result", "--page"}));
    // Only the content answer has a display; the count answer has no handler.
    EXPECT_TRUE(parser->hasResultHandler(Com::audit_Content));
    EXPECT_FALSE(parser->hasResultHandler(Com::audit_AuditCount));
    const std::string help = captured([&] { parser->showHelp(); });
    // The banner wraps "log" in the ANSI codes for bold cyan and then a reset.
    EXPECT_EQ(help.rfind("...................................审计日志<\033[1;36mlog\033[0m>"
                         "...................................\n\n命令格式:",
                         0),
              0u);
    EXPECT_NE(help.find("--page"), std::string::npos);
}

}  // namespace
