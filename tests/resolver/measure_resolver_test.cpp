// The ima parser: its frame (dispatch, help, command words, start-up query),
// the argument checks and wire bytes of the report, static and dynamic
// commands, the local feature probe, and the displays of cached answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "base/VktInterfaceMgr.h"
#include "data/VktCmdTreeMgr.h"
#include "data/VktCompleteProtectMgr.h"
#include "resolver/VktMeasureResolver.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace Com = Vkt::ComDefine;
namespace Msr = Vkt::Measure;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

class MeasureResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drains anything recorded before this test, so each test starts from an empty request
        // list.
        session->taken();
        vktRegisterObject<IVktCompleteProtectMgr>(cache.get());
        tree = std::make_unique<VktCmdTreeMgr>();
        // The parser's own words appear under this root, as FrameWordsHelpAndStartUpQuery checks.
        tree->addItem("ima", "ima 完整性度量模块");
        vktRegisterObject<IVktCmdTreeMgr>(tree.get());
        parser = std::make_unique<VktMeasureResolver>();
    }
    // Cache and tree belong to the fixture and are freed after it, so the registry must not keep
    // pointing at them.
    void TearDown() override {
        vktRegisterObject<IVktCompleteProtectMgr>(nullptr);
        vktRegisterObject<IVktCmdTreeMgr>(nullptr);
    }
    Words completions(const std::string& line) {
        Words names;
        for (const auto& c : tree->complete(line)) names.push_back(c.first);
        return names;
    }
    // Runs a line; returns what it sent as "cmd:hex" items.
    Words run(const std::string& line, bool accepted = true, const std::string& error = "") {
        // Cleared first so that each check sees only the error text set by this line.
        parser->errorText.clear();
        EXPECT_EQ(parser->parseCommand(splitBlank(line)), accepted) << line;
        EXPECT_EQ(parser->errorText, error) << line;
        Words sent;
        // taken() drains the recorder, so each run returns only its own requests, and every one of
        // them must be addressed to the measure module.
        for (const SentRequest& r : session->taken()) {
            EXPECT_EQ(r.module, Com::Module_Measure) << line;
            sent.push_back(std::to_string(r.command) + ":" + toHex(r.data));
        }
        return sent;
    }
    void setInitAndScan(int init, int scan) {
        Msr::ImaInitStateAsr i;
        i.set_nstate(init);
        cache->setImaInitStateAsr(i);
        Msr::SystemScanStateAsr s;
        s.set_ncurscanstate(scan);
        s.set_ntotal(0);
        s.set_nprocessed(0);
        cache->setSystemScanStateAsr(s);
    }
    // Rows alternate type 2 and type 8, and every third row has result 1. Row 0 (type 2, result 1)
    // shows as 内核文件/成功, and row 1 (type 8, result 2) as 进程/失败.
    void setDynamicList(int state, int entries) {
        Msr::DyGetScanStateAsr answer;
        answer.set_nstate(state);
        for (int i = 0; i < entries; ++i) {
            auto* d = answer.add_details();
            d->set_ntime(0);
            d->set_ntype(i % 2 ? 8 : 2);
            d->set_strname("n" + std::to_string(i + 1));
            d->set_nresult(i % 3 == 0 ? 1 : 2);
        }
        cache->setDyGetScanStateAsr(answer);
    }

    // Built as a member initialiser, so the recorder exists before SetUp drains it.
    std::shared_ptr<RecordingSessionManager> session = factorySessionRecorder();
    std::unique_ptr<VktCompleteProtectMgr> cache = std::make_unique<VktCompleteProtectMgr>();
    std::unique_ptr<VktCmdTreeMgr> tree;
    std::unique_ptr<VktMeasureResolver> parser;
};

// The init-state query has an empty payload, so its item is only the command number and a colon.
const std::string kInit = std::to_string(Com::measure_ImaInitState) + ":";

// Unknown words, wrong case, a missing option, and options belonging to other commands. Each is
// refused with no request sent and errorText left empty.
TEST_F(MeasureResolverTest, LinesNoHandlerTakesAreRejectedSilently) {
    for (const char* line : {"help", "static", "", "report -scan", "static -funclist",
                             "STATIC -scan", "static -singlescan", "dynamic", "sec -list"}) {
        EXPECT_TRUE(run(line, false).empty()) << line;
    }
}

// A trailing word after an option that takes no value is ignored. A numeric value is read from its
// leading digits ("0x" as 0, "3x" as 3). With no count cached, page words accept only 1, N and P,
// as choosePageIndex does with a count of zero.
TEST_F(MeasureResolverTest, HandlersCheckArgumentsAndSendTheirRequests) {
    const struct {
        const char* line;
        bool accepted;
        const char* error;
        Words sent;
    } cases[] = {
        {"report -crestate x", true, "", {"66097:"}},
        {"report -crelist", true, "", {"66097:"}},
        {"static -scan now", true, "", {"66049:"}},
        {"static -curmode", true, "", {"257:0865"}},
        {"static -setmode 0", true, "", {"258:08651000"}},
        {"static -setmode 0x", true, "", {"258:08651000"}},
        {"static -setmode off", false, "param value out of range", {}},
        {"static -setmode -", false, "param value out of range", {}},
        {"static -setmode 4", false, "param value out of range", {}},
        {"static -setmode -1", false, "param value out of range", {}},
        {"static -setmode", false, "params num is error", {}},
        {"static -setmode 1 2", false, "params num is error", {}},
        {"static -scanstate", true, "", {kInit, "66051:08001000"}},
        {"static -list", true, "", {"66056:", "66057:0800100f"}},
        {"static -list 1", true, "", {"66056:", "66057:0800100f"}},
        {"static -list N", true, "", {"66056:", "66057:0800100f"}},
        {"static -list 2", false, "page number param out of range", {}},
        {"static -list n", false, "page number param out of range", {}},
        {"static -list 1 2", false, "params num is error", {}},
        {"static -singleScan /etc", true, "", {"66064:0a042f657463"}},
        {"static -singleScan /no/such/file", false, "path is not exist", {}},
        {"static -singleScan", false, "params num is error", {}},
        {"static -singleScan /etc /tmp", false, "params num is error", {}},
        {"dynamic -curtime x", true, "", {"66083:"}},
        {"dynamic -settime 3", true, "", {"66082:0803"}},
        {"dynamic -settime 3x", true, "", {"66082:0803"}},
        {"dynamic -settime abc", false, "param value out of range", {}},
        {"dynamic -settime 5", false, "param value out of range", {}},
        {"dynamic -settime -1", false, "param value out of range", {}},
        {"dynamic -settime", false, "params num is error", {}},
        {"dynamic -list", true, "", {"66084:"}},
        {"dynamic -list 2", false, "page number param out of range", {}},
        {"dynamic -list 1 2", false, "params num is error", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line, c.accepted, c.error), c.sent) << c.line;
}

// Init state 1 with scan state 0 blocks a non-off mode. Only the init query is sent, and the
// prompt text is printed.
TEST_F(MeasureResolverTest, ModeOtherThanOffNeedsACompletedScan) {
    setInitAndScan(1, 0);
    std::string out = captured([&] { EXPECT_EQ(run("static -setmode 2"), Words{kInit}); });
    EXPECT_EQ(out, "请先全盘扫描一次后，再操作\n");
    setInitAndScan(3, 0);
    EXPECT_EQ(run("static -setmode 3"), Words{"258:08651003"});
    setInitAndScan(1, 4);  // a finished scan of any kind counts
    EXPECT_EQ(run("static -setmode 1"), Words{"258:08651001"});
}

// The scan-state request carries the cached single-scan task id: 7 here. After "static -scan" it
// goes back to the zero-id payload, and "static -singleScan" also resets the cached task.
TEST_F(MeasureResolverTest, ScanStateAsksAboutTheLastSingleScanTask) {
    Msr::SingleScanAsr task;
    task.set_ntaskid(7);
    cache->setSingleScanAsr(task);
    EXPECT_EQ(run("static -scanstate"), (Words{kInit, "66051:08071000"}));
    run("static -scan");
    EXPECT_EQ(run("static -scanstate"), (Words{kInit, "66051:08001000"}));
    cache->setSingleScanAsr(task);
    run("static -singleScan /etc");
    EXPECT_EQ(cache->getSingleScanAsr().ntaskid(), 0);
}

// Changes into a temporary directory that holds a file and a pair of symlinks pointing at each
// other. The cwd is process-wide, so it is restored before the directory is removed.
TEST_F(MeasureResolverTest, SingleScanPathIsCheckedSafelyAndSentAbsolute) {
    const fs::path dir = fs::temp_directory_path() / ("vkt_single_" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "f.txt") << "x";
    fs::create_symlink(dir / "loop_b", dir / "loop_a");
    fs::create_symlink(dir / "loop_a", dir / "loop_b");
    const fs::path before = fs::current_path();
    fs::current_path(dir);

    Msr::SingleScanReq expected;
    expected.add_strpath((dir / "sub/f.txt").string());
    // A relative path is sent joined to the current directory.
    EXPECT_EQ(run("static -singleScan sub/f.txt"),
              Words{"66064:" + toHex(expected.SerializeAsString())});
    // "." and ".." are resolved by name.
    expected.set_strpath(0, (dir / "sub").string());
    EXPECT_EQ(run("static -singleScan sub/../sub"),
              Words{"66064:" + toHex(expected.SerializeAsString())});
    // "." resolves to the directory itself with a trailing slash.
    expected.set_strpath(0, dir.string() + "/");
    EXPECT_EQ(run("static -singleScan ."), Words{"66064:" + toHex(expected.SerializeAsString())});
    // An absolute path keeps its exact bytes.
    const std::string exact = "/" + dir.string() + "/./sub//f.txt";
    expected.set_strpath(0, exact);
    EXPECT_EQ(run("static -singleScan " + exact),
              Words{"66064:" + toHex(expected.SerializeAsString())});
    // A symlink loop, a 5000-character path, a 300-character name and a missing name all fail the
    // same way.
    for (const std::string& bad :
         {std::string("loop_a"), std::string(5000, 'a'), dir.string() + "/" + std::string(300, 'b'),
          std::string("nope")}) {
        EXPECT_TRUE(run("static -singleScan " + bad, false, "path is not exist").empty())
            << bad.substr(0, 20);
    }
    fs::current_path(before);
    fs::remove_all(dir);
}

// The probe command and the device list take the place of the host's own checks. SecureBoot shows
// as supported only when the probe prints "enabled". TCM2.0 is supported when any listed device
// exists, and a probe that prints nothing drops the SecureBoot row.
TEST_F(MeasureResolverTest, FeatureListShowsWhatTheHostOffers) {
    const fs::path present = fs::temp_directory_path() / ("vkt_tpm_" + std::to_string(getpid()));
    // An empty file is enough to count as a present device.
    std::ofstream(present) << "";
    const std::string title = "功能";
    const struct {
        std::string probe;
        Words devices;
        std::vector<std::pair<std::string, std::string>> rows;
    } cases[] = {
        {"echo 'SecureBoot enabled'",
         {"/nonexistent/tcm0", present.string()},
         {{"SecureBoot", "支持"}, {"TCM2.0", "支持"}}},
        {"echo 'SecureBoot disabled'",
         {"/nonexistent/tcm0", "/nonexistent/tpm0"},
         {{"SecureBoot", "不支持"}, {"TCM2.0", "不支持"}}},
        {"echo 'EFI variables are not supported on this system' >&2; exit 1",
         {present.string()},
         {{"SecureBoot", "不支持"}, {"TCM2.0", "支持"}}},
        // A missing tool: the shell's complaint is read back.
        {"vkt_no_such_tool_xyz --sb-state",
         {present.string()},
         {{"SecureBoot", "不支持"}, {"TCM2.0", "支持"}}},
        {"true", {present.string(), "/nonexistent"}, {{"TCM2.0", "支持"}}},
    };
    for (const auto& c : cases) {
        parser->secureBootProbe = c.probe;
        parser->trustedModuleDevices = c.devices;
        std::string out;
        // -funclist sends nothing and prints its table straight away.
        out = captured([&] { EXPECT_TRUE(run("report -funclist x").empty()); });
        std::istringstream lines(out);
        std::string line;
        std::getline(lines, line);
        EXPECT_NE(line.find("功能"), std::string::npos);
        for (const auto& row : c.rows) {
            ASSERT_TRUE(std::getline(lines, line)) << c.probe;
            EXPECT_EQ(splitBlank(line), (Words{row.first, row.second})) << c.probe;
        }
        // The table ends with one blank line.
        std::getline(lines, line);
        EXPECT_EQ(line, "") << c.probe;
    }
    fs::remove(present);
}

// Builds one info per type/result pair. A pair with no matching code gets an empty measure code.
Msr::CompleteMeasureAsr bootReport(std::vector<std::pair<int, int>> typeResult,
                                   std::vector<std::string> codes) {
    Msr::CompleteMeasureAsr answer;
    for (size_t i = 0; i < typeResult.size(); ++i) {
        auto* info = answer.add_infos();
        info->set_ntype(static_cast<Msr::ECompleteMeasureType>(typeResult[i].first));
        info->set_nresult(typeResult[i].second);
        info->set_strmeasurecode(i < codes.size() ? codes[i] : "");
    }
    return answer;
}

// The rows of a printed table after its title, as blank-split words.
std::vector<Words> tableRows(const std::string& out) {
    std::vector<Words> rows;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) rows.push_back(splitBlank(line));
    return rows;
}

TEST_F(MeasureResolverTest, BootReportInStateAndValueViews) {
    cache->setCompleteMeasureAsr(bootReport({{1, 1}, {2, 1}, {3, 0}, {4, 2}, {5, 7}}, {}));
    run("report -crestate");
    // Called through the handler registered for measure_completeMeasure, in the way an arriving
    // answer would reach it. Types 1..5 are named TCM, bios, grub, kernel and 关键应用. Results 1, 0
    // and 2 read 成功, 失败 and 未度量, and result 7 leaves the state cell empty.
    EXPECT_EQ(tableRows(captured([&] { parser->resultHandlers[Com::measure_completeMeasure](); })),
              (std::vector<Words>{{"TCM", "成功"},
                                  {"bios", "成功"},
                                  {"grub", "失败"},
                                  {"kernel", "未度量"},
                                  {"关键应用"}}));
    run("report -crelist");
    // Any failed info replaces the value table with the no-report line.
    EXPECT_EQ(captured([&] { parser->showCompleteMeasure(); }), "度量失败暂无报告\n");

    // An empty code right after a one-colon code shows empty, not the previous value.
    cache->setCompleteMeasureAsr(bootReport({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {1, 0}},
                                            {"first", "m:abc", "def", "a:b:c", ""}));
    // The value view has no TCM row. "m:abc" shows the part after its colon, while "def" and
    // "a:b:c" show whole.
    EXPECT_EQ(
        tableRows(captured([&] { parser->showCompleteMeasure(); })),
        (std::vector<Words>{{"bios", "abc"}, {"grub", "def"}, {"kernel", "a:b:c"}, {"关键应用"}}));
    run("report -crestate");
    // Back in the state view, the same six infos give five rows.
    EXPECT_EQ(tableRows(captured([&] { parser->showCompleteMeasure(); })).size(), 5u);

    cache->setCompleteMeasureAsr(bootReport({{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {}));
    // Neither of these displays prints anything for this report.
    EXPECT_EQ(captured([&] { parser->showMeasureState(); }), "");
    EXPECT_EQ(captured([&] { parser->showMeasureReport(); }), "");
}

// Init 1 always reads as the initial state. Scan states 1 and 2 read as scanning unless init is 1.
// Scan 4, or init 3, reads as finished, and init 0 with scan 0 reads as scanning.
TEST_F(MeasureResolverTest, ScanStateTexts) {
    const struct {
        int init, scan;
        const char* text;
    } cases[] = {{1, 4, "初始状态"},   {1, 0, "初始状态"},   {3, 0, "扫描完成"},
                 {3, 4, "扫描完成"},   {3, 2, "正在扫描中"}, {2, 4, "扫描完成"},
                 {2, 1, "正在扫描中"}, {0, 0, "正在扫描中"}};
    for (const auto& c : cases) {
        setInitAndScan(c.init, c.scan);
        EXPECT_EQ(captured([&] { parser->showScanState(); }),
                  std::string("当前扫描状态:") + c.text + "\n")
            << c.init << " " << c.scan;
    }
}

// Mode 9 has no name and prints an empty value. A state of another type prints nothing, and a
// second call prints nothing because the state is shown only once.
TEST_F(MeasureResolverTest, ModeDisplayPrintsImaStatesOnce) {
    const std::string label = "所有模式:0-关闭,1-审计模式,2-度量模式,3-度量和审计模式\n当前模式:";
    const struct {
        int type;
        unsigned value;
        std::string printed;
    } cases[] = {{Com::State_ima, 2, label + "度量模式\n"},
                 {Com::State_ima, 9, label + "\n"},
                 {Com::State_mac, 1, ""}};
    for (const auto& c : cases) {
        Vkt::Base::CommandStateAsr state;
        state.set_ntype(static_cast<Com::EStateType>(c.type));
        state.set_nvalue(c.value);
        cache->setCommandStateAsr(state);
        EXPECT_EQ(captured([&] { parser->showCurMode(); }), c.printed);
        EXPECT_EQ(captured([&] { parser->showCurMode(); }), "");
    }
}

// With 31 rows, page 3 starts at row 30. Each row shows a number, the last path component and the
// path. "/etc/ssh/" has no last component, so its row has two words.
TEST_F(MeasureResolverTest, StaticListPagesAndNamesFiles) {
    Msr::ImaCountAsr count;
    count.set_ncount(31);
    cache->setImaCountAsr(count);
    Msr::ImaContentAsr page;
    for (const char* path : {"/usr/bin/ls", "/etc/ssh/", "relative"})
        page.add_imacontent()->set_strpath(path);
    cache->setImaContentAsr(page);
    EXPECT_EQ(run("static -list 3"), (Words{"66056:", "66057:081e100f"}));
    const std::string out = captured([&] { parser->showStaticList(); });
    EXPECT_EQ(out.rfind("数据总页数:3\n当前页码:3\n", 0), 0u) << out;
    EXPECT_EQ(tableRows(out.substr(out.find('\n', out.find("当前页码")) + 1)),
              (std::vector<Words>{
                  {"1", "ls", "/usr/bin/ls"}, {"2", "/etc/ssh/"}, {"3", "relative", "relative"}}));
    // P steps back from page 3 (index 2) to index 1.
    run("static -list P");
    EXPECT_EQ(parser->staticPageIndex, 1);

    // The list emptied before page 2's rows came: headed as asked, then clamped.
    count.set_ncount(0);
    cache->setImaCountAsr(count);
    // The header shows the page that was asked for, 2 of 1, while the stored index is clamped to
    // 0, as requestedPageIndex does.
    EXPECT_EQ(captured([&] { parser->showStaticList(); }).rfind("数据总页数:1\n当前页码:2\n", 0),
              0u);
    EXPECT_EQ(parser->staticPageIndex, 0);
}

// Twenty rows at fifteen a page give two pages. Page 2 holds rows 16..20, and page 3 is refused.
TEST_F(MeasureResolverTest, DynamicListPagesTheWholeAnswer) {
    setDynamicList(3, 20);
    run("dynamic -list");
    std::string out = captured([&] { parser->showDynamicList(); });
    EXPECT_EQ(out.rfind("数据总页数:2\n当前页码:1\n", 0), 0u) << out;
    std::vector<Words> rows = tableRows(out.substr(out.find('\n', out.find("当前页码")) + 1));
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[0], (Words{"1", "内核文件", "n1", "成功"}));
    EXPECT_EQ(rows[1], (Words{"2", "进程", "n2", "失败"}));

    run("dynamic -list N");
    out = captured([&] { parser->showDynamicList(); });
    rows = tableRows(out.substr(out.find('\n', out.find("当前页码")) + 1));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front().front(), "16");
    EXPECT_EQ(rows.back().front(), "20");
    run("dynamic -list 3", false, "page number param out of range");

    // The list shrank after page 2 was chosen: its last page, no read past it.
    setDynamicList(5, 4);
    // After the list shrinks to four rows, the display clamps to page 1 and stores that clamp.
    out = captured([&] { parser->showDynamicList(); });
    EXPECT_EQ(out.rfind("数据总页数:1\n当前页码:1\n", 0), 0u) << out;
    EXPECT_EQ(tableRows(out.substr(out.find('\n', out.find("当前页码")) + 1)).size(), 4u);
    EXPECT_EQ(parser->dynamicPageIndex, 0);

    // Unknown type: an empty cell.
    Msr::DyGetScanStateAsr odd;
    odd.set_nstate(3);
    auto* d = odd.add_details();
    d->set_ntime(0);
    d->set_ntype(5);
    d->set_strname("x");
    cache->setDyGetScanStateAsr(odd);
    // The unknown type leaves its cell empty, so the row splits into three words. Result 0 reads
    // as 失败.
    out = captured([&] { parser->showDynamicList(); });
    EXPECT_EQ(tableRows(out.substr(out.find('\n', out.find("当前页码")) + 1)),
              (std::vector<Words>{{"1", "x", "失败"}}));

    // State 1 prints the not-started line, and state 2 prints the scanning line instead of any
    // rows.
    setDynamicList(1, 0);
    EXPECT_EQ(captured([&] { parser->showDynamicList(); }), "当前未开始扫描\n");
    setDynamicList(2, 3);
    EXPECT_EQ(captured([&] { parser->showDynamicList(); }), "正在扫描中\n");
}

TEST_F(MeasureResolverTest, IntervalDisplay) {
    const struct {
        int value;
        std::string text;
    } cases[] = {{0, "关闭度量"}, {2, "30分钟"}, {4, "24小时"}, {5, ""}, {-1, ""}};
    for (const auto& c : cases) {
        Msr::DyTimeInterval interval;
        interval.set_nvalue(c.value);
        cache->setDyTimeInterval(interval);
        EXPECT_EQ(captured([&] { parser->showTimeInterval(); }),
                  "当前度量时间间隔:" + c.text + "\n");
    }
}

TEST_F(MeasureResolverTest, FrameWordsHelpAndStartUpQuery) {
    // "dynamic" is accepted by the parser but offered neither as a completion nor in the help.
    EXPECT_EQ(completions("ima "), (Words{"help", "report", "static"}));
    EXPECT_EQ(completions("ima report "), (Words{"-funclist", "-crestate", "-crelist"}));
    EXPECT_EQ(completions("ima static "),
              (Words{"-scan", "-curmode", "-setmode", "-scanstate", "-list", "-singleScan"}));
    EXPECT_TRUE(completions("ima dynamic ").empty());
    for (Com::ECmdType cmd :
         {Com::measure_completeMeasure, Com::measure_SystemScanState, Com::base_State,
          Com::measure_ImaContent, Com::measure_DyGetTimeInterval, Com::measure_DyGetScanState})
        EXPECT_TRUE(parser->hasResultHandler(cmd)) << cmd;
    // Exactly six answer types have display handlers.
    EXPECT_EQ(parser->resultHandlers.size(), 6u);

    const std::string help = captured([&] { parser->showHelp(); });
    EXPECT_EQ(help.rfind("...................................完整性度量<\033[1;36mima\033[0m>"
                         "...................................\n",
                         0),
              0u);
    EXPECT_NE(help.find("0:关闭,1:审计模式,2:度量模式,3:度量和审计模式"), std::string::npos);
    EXPECT_NE(help.find(" -single... "), std::string::npos);  // the narrow column cuts it
    EXPECT_EQ(help.find("dynamic"), std::string::npos);

    // Queues the init query. The next run drains it even though the empty line itself is refused.
    parser->queryInitState();
    EXPECT_EQ(run("", false), Words{kInit});
}

}  // namespace
