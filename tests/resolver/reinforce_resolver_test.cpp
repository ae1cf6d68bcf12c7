// The reinforce parser: its frame (dispatch, help, command words, start-up
// sequence), the one-key and baseline handlers with their wire bytes, the
// displays of cached answers, the baseline list chain and the item dialog
// against the baseline template fixture.

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/IVktOneReinforceMgr.h"
#include "base/VktConsoleOutput.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "base/VktPatternCheck.h"
#include "base/VktProcessUtil.h"
#include "base/VktSignal.h"
#include "data/VktCmdTreeMgr.h"
#include "data/VktCompleteProtectMgr.h"
#include "data/VktLineScanMgr.h"
#include "data/VktOneReinforceMgr.h"
#include "resolver/VktReinforceResolver.h"
#include "tests/HostileFiles.h"
#include "tests/LockProbe.h"
#include "tests/resolver/ShellTestUtil.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace Com = Vkt::ComDefine;
namespace Rf = Vkt::Reinforce;
using Words = std::vector<std::string>;

namespace {

// Root of the baseline fixture tree. FixtureLineScanMgr reads baseline.json from here and rebases
// each item's installed script path onto its baselineScript directory.
const std::string kFixtureDir = VKT_FIXTURE_DIR "/baseline";

// The fixture template, its pattern files found in the source tree instead
// of the installed script directory.
class FixtureLineScanMgr : public VktLineScanMgr {
  public:
    // Counts every load, including the one in SetUp. It records whether the console lock was free
    // at that moment, then reads the fixture template instead of the installed one.
    // StartUpSequence checks both loads and consoleLockFree.
    bool loadTemplate() override {
        ++loads;
        // Another thread can take the console lock only when no one holds it.
        consoleLockFree = std::async(std::launch::async, [] {
                              std::unique_lock<std::recursive_mutex> lock(VktConsoleOutput::mutex(),
                                                                          std::try_to_lock);
                              return lock.owns_lock();
                          }).get();
        return loadTemplateFrom(kFixtureDir + "/baseline.json");
    }
    // Does the base lookup first, then replaces the item's check script. A path a test put in
    // patternFiles for this id wins. Otherwise a script under baselineScriptDir keeps its relative
    // rest but gets kFixtureDir + "/baselineScript" as its prefix.
    bool findTemplateItem(int32_t itemId, VktBaselineItem& item) override {
        // An id the template lacks stays unfound, and nothing is replaced.
        if (!VktLineScanMgr::findTemplateItem(itemId, item)) return false;
        auto replaced = patternFiles.find(itemId);
        if (replaced != patternFiles.end()) {
            item.checkValueScript = replaced->second;
            return true;
        }
        // A script path that does not begin with the installed directory is left as the template
        // gives it.
        const std::string installed = baselineScriptDir;
        if (item.checkValueScript.compare(0, installed.size(), installed) == 0)
            item.checkValueScript =
                kFixtureDir + "/baselineScript" + item.checkValueScript.substr(installed.size());
        return true;
    }
    int loads = 0;
    bool consoleLockFree = false;  // at the last load
    // Pattern files a test puts in place of the fixture's, by item id.
    std::map<int32_t, std::string> patternFiles;
};

// Runs posted work at once and records the three-role announcements.
class InlineCenter : public IVktObject, public IVktCmdHandleCenter {
  public:
    bool start() override { return true; }
    bool stop() override { return true; }
    void postCmd(std::shared_ptr<IVktBaseCmd> cmd) override { cmd->exec(); }
};

// Collects every value emitted on threeStateSignal. The emit can come from the parser's timer
// thread, so values is guarded by mutex and changed is notified on each push.
struct Announcements {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> values;

    // Swaps the store out under the lock, leaving it empty. SetUp calls this to drop values left
    // by earlier tests, because the store outlives every fixture.
    std::vector<bool> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<bool> out;
        out.swap(values);
        return out;
    }
    // Waits up to ten seconds for at least one value and returns false on timeout. It is used
    // where the announcement comes from the timer rather than from the test's own thread.
    bool waitForOne() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return !values.empty(); });
    }
};

Announcements& announcements() {
    // The function-local static is built once, on first call, so the signal gets exactly one slot.
    // The object is never deleted, which keeps the raw pointer the slot captures valid for the
    // life of the program.
    static Announcements& a = []() -> Announcements& {
        auto* made = new Announcements();
        threeStateSignal.connect([made](bool on) {
            std::lock_guard<std::mutex> lock(made->mutex);
            made->values.push_back(on);
            made->changed.notify_all();
        });
        return *made;
    }();
    return a;
}

// Lets a test keep the timer loop from starting. It counts prompt wakes instead of performing
// them, so tests can see when, and how often, the parser would wake the prompt.
class TestableReinforceResolver : public VktReinforceResolver {
  public:
    bool timerLoopStarts = true;
    int wakes = 0;

  protected:
    bool startTimerLoop() override {
        // When timerLoopStarts is false, the short-circuit skips the base call and reports
        // failure, as if the thread could not be made.
        return timerLoopStarts && VktReinforceResolver::startTimerLoop();
    }
    void wakePrompt() override { ++wakes; }
};

// One recorded request: the command id and the hex text of its payload. The == and << operators
// let EXPECT_EQ compare whole vectors of these and print them on a mismatch.
struct Sent {
    int command;
    std::string hex;
    bool operator==(const Sent& o) const { return command == o.command && hex == o.hex; }
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << s.command << ", \"" << s.hex << "\"}";
}

class ReinforceResolverTest : public ::testing::Test {
  protected:
    // Drains whatever the shared recorder and announcement store still hold, then registers the
    // fakes. The parser is made last, after every registration and the first template load, so
    // anything it looks up at construction is already in place. The "reinforce" tree item exists
    // before the parser adds its words under it.
    void SetUp() override {
        session->taken();
        announcements().taken();
        vktRegisterObject<IVktOneReinforceMgr>(&one);
        vktRegisterObject<IVktLineScanMgr>(&lineScan);
        vktRegisterObject<IVktCompleteProtectMgr>(&measure);
        vktRegisterObject<IVktCmdHandleCenter>(&center);
        tree = std::make_unique<VktCmdTreeMgr>();
        tree->addItem("reinforce", "reinforce 加固方案模块");
        vktRegisterObject<IVktCmdTreeMgr>(tree.get());
        // This is the first of the loads that StartUpSequence counts.
        ASSERT_TRUE(lineScan.loadTemplate());
        parser = std::make_unique<TestableReinforceResolver>();
    }
    // The parser goes first, while the objects it may use are still registered. The registrations
    // are then cleared so no pointer to this fixture's members outlives the test.
    void TearDown() override {
        parser.reset();
        vktRegisterObject<IVktOneReinforceMgr>(nullptr);
        vktRegisterObject<IVktLineScanMgr>(nullptr);
        vktRegisterObject<IVktCompleteProtectMgr>(nullptr);
        vktRegisterObject<IVktCmdHandleCenter>(nullptr);
        vktRegisterObject<IVktCmdTreeMgr>(nullptr);
    }

    // Drains the recorder, checks that each request went to the reinforce module, and turns each
    // payload into hex so tables can name payloads as short strings.
    std::vector<Sent> sent() {
        std::vector<Sent> out;
        for (const SentRequest& r : session->taken()) {
            EXPECT_EQ(r.module, Com::Module_Reinforce);
            out.push_back({r.command, toHex(r.data)});
        }
        return out;
    }
    // Keeps only the word of each completion pair, in the order the tree returns them.
    std::vector<std::string> completions(const std::string& line) {
        std::vector<std::string> names;
        for (const auto& c : tree->complete(line)) names.push_back(c.first);
        return names;
    }
    // An IMA init state of 3 is what the parser takes as a finished full scan. "one -setpolicy 1"
    // and "one -setthree true" need it; without it they print a notice and send nothing.
    void markFullScanDone() {
        Vkt::Measure::ImaInitStateAsr init;
        init.set_nstate(3);
        measure.setImaInitStateAsr(init);
    }
    // Caches a three-role answer with this state. The tests show state 1 as on and state 5 as off.
    void answerThree(int state) {
        Rf::OneThreeConfig msg;
        msg.set_nstate(state);
        one.setOneThreeConfig(msg);
    }
    // Page of the items with these ids, as the agent would send it.
    void cachePage(int count, std::initializer_list<int> ids, const std::string& value = "7") {
        // The count comes first because the page display and the list handler work from the cached
        // total. With 31 items there are three pages, with 16 two.
        Rf::LineCountAsr total;
        total.set_ncount(count);
        lineScan.setLineCountAsr(total);
        Rf::LineScanContentAsr page;
        for (int id : ids) {
            auto* item = page.add_items();
            item->set_nid(id);
            item->set_strvalue(value);
            item->set_ntype(lineScan.getTemplateItem(id).type);
        }
        lineScan.setLineScanContentAsr(page);
    }
    // Runs a line with typed answers on standard input; returns the output.
    std::string withInput(const std::string& input, const std::string& line, bool& accepted) {
        StdioCapture io(input);
        accepted = parser->parseCommand(splitBlank(line));
        return io.finish();
    }

    VktOneReinforceMgr one;
    FixtureLineScanMgr lineScan;
    VktCompleteProtectMgr measure;
    InlineCenter center;
    std::unique_ptr<VktCmdTreeMgr> tree;
    std::shared_ptr<RecordingSessionManager> session = factorySessionRecorder();
    std::unique_ptr<TestableReinforceResolver> parser;
};

// A submodule without an option, an unknown or upper-case word, a bare "help" and an empty line
// are all refused. parseCommand returns false, errorText stays empty and nothing is sent.
TEST_F(ReinforceResolverTest, LinesNoHandlerTakesAreRejectedSilently) {
    for (const char* line : {"one", "secbaseline", "help", "", "one -MODE", "one -scan",
                             "secbaseline -mode", "two -mode", "ONE -mode"}) {
        EXPECT_FALSE(parser->parseCommand(splitBlank(line))) << line;
        EXPECT_EQ(parser->errorText, "") << line;
    }
    EXPECT_TRUE(sent().empty());
}

// Words come back in the order they were added, not sorted, with "help" ahead of the two
// submodules.
TEST_F(ReinforceResolverTest, CommandWordsInInsertionOrder) {
    EXPECT_EQ(completions("reinforce "), (Words{"help", "secbaseline", "one"}));
    EXPECT_EQ(
        completions("reinforce secbaseline "),
        (Words{"-scan", "-list", "-setitem", "-oneconfig", "-resetconfig", "-level", "-setlevel"}));
    EXPECT_EQ(completions("reinforce one "),
              (Words{"-mode", "-setpolicy", "-policy", "-setthree", "-three", "-process"}));
}

// The banner must start the help text exactly, colour codes included. -process, -level and
// -setlevel are accepted by the parser but never shown in the help.
TEST_F(ReinforceResolverTest, HelpScreen) {
    std::string help = captured([&] { parser->showHelp(); });
    EXPECT_EQ(help.find("...................................加固方案<\033[1;36mreinforce\033[0m>."
                        "...............................\n\n命令格式:\033[1;36mreinforce\033[0m "
                        "<SUBMODULE> <OPTIONS>\n加固方案子模块<SUBMODULE>有:一键加固<\033[1;35mone"
                        "\033[0m>安全基线<\033[1;35msecbaseline\033[0m>\n\n一键加固<\033[1;35mone"
                        "\033[0m>子功能参数<OPTIONS>如下：\n"),
              0u);
    for (const char* shown : {"-mode", "-setpolicy", "1:高级,2:中级,3:自定义", "-three",
                              "安全基线<\033[1;35msecbaseline\033[0m>子功能参数<OPTIONS>如下：",
                              "-scan", "列出所有功能,默认显示第一页", "加P和N显示上一页和下一页",
                              "-resetconfig", "恢复成原始模板"})
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
    for (const char* hidden : {"-process", "-level", "-setlevel"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

// One row of the handler table: the line typed, whether a full scan is marked done first,
// parseCommand's expected result, the expected errorText and the exact requests sent.
struct HandlerCase {
    const char* line;
    bool fullScanDone;
    bool accepted;
    const char* error;
    std::vector<Sent> requests;
};

// Extra words after a complete option are ignored, and "3x" counts as 3. Only policy 1 and
// "setthree true" need the full scan, and setthree takes only lower-case true or false. After a
// setting, the three-role query repeats the setting's payload. The finish-state query has one
// payload for every policy setting and another after a three-role setting. "-list 2" is out of
// range while no count is cached, and "-setitem 1" is out of range while no page is cached.
const HandlerCase kHandlerCases[] = {
    {"one -mode", false, true, "", {{Com::reinforce_GetReforceMode, ""}}},
    {"one -mode extra", false, true, "", {{Com::reinforce_GetReforceMode, ""}}},
    {"one -policy", false, true, "", {{Com::reinforce_GetReforcePolicy, ""}}},
    {"one -three", false, true, "", {{Com::reinforce_GetThreeState, ""}}},
    {"one -process", false, false, "请先配置，再查询进度", {}},
    {"one -setpolicy 2",
     false,
     true,
     "",
     {{Com::reinforce_SetReforcePolicy, "0802"},
      {Com::reinforce_GetThreeState, "0802"},
      {Com::reinforce_GetReforceFinishState, "0802"}}},
    {"one -setpolicy 3x",
     false,
     true,
     "",
     {{Com::reinforce_SetReforcePolicy, "0803"},
      {Com::reinforce_GetThreeState, "0803"},
      {Com::reinforce_GetReforceFinishState, "0802"}}},
    {"one -setpolicy 1",
     true,
     true,
     "",
     {{Com::reinforce_SetReforcePolicy, "0801"},
      {Com::reinforce_GetThreeState, "0801"},
      {Com::reinforce_GetReforceFinishState, "0802"}}},
    {"one -setpolicy 0", false, false, "param value out of range", {}},
    {"one -setpolicy abc", false, false, "param value out of range", {}},
    {"one -setpolicy 4", false, false, "param value out of range", {}},
    {"one -setpolicy", false, false, "params num is error", {}},
    {"one -setthree false",
     false,
     true,
     "",
     {{Com::reinforce_SetThreeState, "0800"},
      {Com::reinforce_GetThreeState, "0800"},
      {Com::reinforce_GetReforceFinishState, "0803"}}},
    {"one -setthree true",
     true,
     true,
     "",
     {{Com::reinforce_SetThreeState, "0801"},
      {Com::reinforce_GetThreeState, "0801"},
      {Com::reinforce_GetReforceFinishState, "0803"}}},
    {"one -setthree TRUE", true, false, "param value out of range", {}},
    {"one -setthree 1", true, false, "param value out of range", {}},
    {"one -setthree", true, false, "params num is error", {}},
    {"secbaseline -scan", false, true, "", {{Com::lineScan_StartScan, ""}}},
    {"secbaseline -oneconfig", false, true, "", {{Com::lineScan_ConfigTemplate, "0801"}}},
    {"secbaseline -resetconfig", false, true, "", {{Com::lineScan_ConfigTemplate, "0802"}}},
    {"secbaseline -level x y", false, true, "", {{Com::lineScan_LevelState, ""}}},
    {"secbaseline -setlevel 2", false, true, "", {{Com::lineScan_ConfigLevel, "0802"}}},
    {"secbaseline -setlevel 4", false, false, "param value out of range", {}},
    {"secbaseline -setlevel high", false, false, "param value out of range", {}},
    {"secbaseline -setlevel", false, false, "params num is error", {}},
    {"secbaseline -list", false, true, "", {{Com::lineScan_ScanState, ""}}},
    {"secbaseline -list 2", false, false, "page number param out of range", {}},
    {"secbaseline -setitem", false, false, "params num is error", {}},
    {"secbaseline -setitem 1", false, false, "param value out of range", {}},
};

TEST_F(ReinforceResolverTest, HandlersCheckArgumentsAndSendTheirRequests) {
    // A fresh parser and a cleared measure state for each row, so swallowed answers and scan state
    // from one row never reach the next. Handlers print nothing themselves: their outcome is only
    // errorText and the requests.
    for (const HandlerCase& c : kHandlerCases) {
        parser = std::make_unique<TestableReinforceResolver>();
        measure.setImaInitStateAsr(Vkt::Measure::ImaInitStateAsr());
        if (c.fullScanDone) markFullScanDone();
        std::string out = captured(
            [&] { EXPECT_EQ(parser->parseCommand(splitBlank(c.line)), c.accepted) << c.line; });
        EXPECT_EQ(out, "") << c.line;
        EXPECT_EQ(parser->errorText, c.error) << c.line;
        EXPECT_EQ(sent(), c.requests) << c.line;
    }
}

// A refused setting prints the notice, yet parseCommand still returns true and sends nothing.
// -process is refused until a policy setting has been tried at all. After the refused "setpolicy
// 1", -process sends the finish-state query with the policy payload.
TEST_F(ReinforceResolverTest, SettingsBeforeAFullScanAreRefusedButPolicyKeepsItsKind) {
    std::string out = captured([&] {
        EXPECT_TRUE(parser->parseCommand({"one", "-setthree", "true"}));
    });
    EXPECT_EQ(out, "请先在文件度量中全盘扫描一次，再操作\n");
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(parser->parseCommand({"one", "-process"}));
    EXPECT_EQ(parser->errorText, "请先配置，再查询进度");

    out = captured([&] { EXPECT_TRUE(parser->parseCommand({"one", "-setpolicy", "1"})); });
    EXPECT_EQ(out, "请先在文件度量中全盘扫描一次，再操作\n");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(parser->parseCommand({"one", "-process"}));
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::reinforce_GetReforceFinishState, "0802"}}));

    // A completed system scan counts as well.
    Vkt::Measure::SystemScanStateAsr scan;
    // A system scan state of 4 also counts as a finished scan, so "setthree true" now sends its
    // three requests.
    scan.set_ncurscanstate(4);
    measure.setSystemScanStateAsr(scan);
    EXPECT_TRUE(parser->parseCommand({"one", "-setthree", "true"}));
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(ReinforceResolverTest, StartUpSequence) {
    // Each call reloads the template, away from the console lock, and sends its queries in this
    // order.
    parser->queryInitState();
    EXPECT_EQ(lineScan.loads, 2);  // once by the fixture, once by the start-up
    // A template read that blocks must not hold the terminal.
    EXPECT_TRUE(lineScan.consoleLockFree);
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::reinforce_GetReforceMode, ""},
                                         {Com::reinforce_GetReforcePolicy, ""},
                                         {Com::reinforce_GetThreeState, ""},
                                         {Com::lineScan_LevelState, ""}}));
    // Every key exchange repeats it until a three-role answer has come.
    parser->queryInitState();
    EXPECT_EQ(sent().size(), 4u);
    // Once an answer has been taken (silently, announced once), the next call sends only the level
    // query. It still reloads the template: two more calls bring loads from 2 to 4.
    answerThree(1);
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "");
    EXPECT_EQ(announcements().taken(), std::vector<bool>{true});
    parser->queryInitState();
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_LevelState, ""}}));
    EXPECT_EQ(lineScan.loads, 4);
}

TEST_F(ReinforceResolverTest, WithoutTheTimerThreadQueriesStillGoAndNoTimerIsArmed) {
    // With the loop refused, queryInitState still sends its four queries. threeStateAnswerSeen is
    // set directly so later displays are not held back waiting for a first answer.
    parser->timerLoopStarts = false;
    parser->queryInitState();
    EXPECT_EQ(sent().size(), 4u);
    parser->threeStateAnswerSeen = true;
    Rf::OneReforceFinishState done;
    done.set_nstate(2);
    one.setOneReforceFinishState(done);
    EXPECT_EQ(captured([&] { parser->showFinishState(); }), "一键加固命令处理状态: 处理完成\n");
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::reinforce_GetThreeState, ""}}));
    // 700 ms is longer than the delay after a finished state. With no timer armed, no announcement
    // may have come by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the timer's delay
    EXPECT_TRUE(announcements().taken().empty());
}

TEST_F(ReinforceResolverTest, ThreeRoleAnswers) {
    // The first three-role answer is only announced. Mode and policy displays print nothing until
    // then, and the second showThreeState prints on.
    answerThree(1);
    // The first answer only announces the state; mode and policy wait for it.
    Rf::ReinforceMode mode;
    mode.set_nmode(1);
    one.setReinforceMode(mode);
    EXPECT_EQ(captured([&] { parser->showMode(); }), "");
    EXPECT_EQ(captured([&] { parser->showPolicy(); }), "");
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "");
    EXPECT_EQ(announcements().taken(), std::vector<bool>{true});
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "一键三权: 开\n");
    answerThree(5);
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "一键三权: 关\n");

    // The follow-up of a setting swallows one answer, not two.
    EXPECT_TRUE(parser->parseCommand({"one", "-setthree", "false"}));
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "");
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "一键三权: 关\n");

    // A follow-up whose answer never came does not swallow the user's query.
    EXPECT_TRUE(parser->parseCommand({"one", "-setthree", "false"}));
    EXPECT_TRUE(parser->parseCommand({"one", "-three"}));
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "一键三权: 关\n");
}

TEST_F(ReinforceResolverTest, ModePolicyAndProgressTextsStayInTheirTables) {
    // Skips the wait for the first three-role answer so each display prints.
    parser->threeStateAnswerSeen = true;
    const struct {
        int value;
        const char* mode;
        const char* policy;
        const char* finish;
    } cases[] = {{-1, "", "", ""},
                 {0, "严格模式", "", "初始化"},
                 {1, "宽松模式", "高级", "正在进行，请稍后做其他操作"},
                 {2, "", "中级", "处理完成"},
                 {3, "", "自定义", ""},
                 {4, "", "", ""},
                 {2147483647, "", "", ""},
                 {-2147483647 - 1, "", "", ""}};
    // Mode text exists only for 0 and 1, policy text only for 1 to 3, and finish text only for 0
    // to 2. Every other value, up to both int extremes, prints an empty text.
    for (const auto& c : cases) {
        Rf::ReinforceMode mode;
        mode.set_nmode(c.value);
        one.setReinforceMode(mode);
        Rf::OneReforcePolicy policy;
        policy.set_nlevel(c.value);
        one.setOneReforcePolicy(policy);
        Rf::OneReforceFinishState finish;
        finish.set_nstate(c.value);
        one.setOneReforceFinishState(finish);
        EXPECT_EQ(captured([&] { parser->showMode(); }),
                  std::string("当前加固模式: ") + c.mode + "\n");
        EXPECT_EQ(captured([&] { parser->showPolicy(); }),
                  std::string("一键加固策略等级: ") + c.policy + "\n");
        EXPECT_EQ(captured([&] { parser->showFinishState(); }),
                  std::string("一键加固命令处理状态: ") + c.finish + "\n");
        // Every state but "in progress" asks again, out of the table or not.
        std::vector<Sent> expected;
        // Every finish state except 1 ("in progress") sends a three-role query, whether or not the
        // state has text.
        if (c.value != 1) expected.push_back({Com::reinforce_GetThreeState, ""});
        EXPECT_EQ(sent(), expected) << c.value;
    }
    // A default policy message holds level 0, which has no text.
    one.setOneReforcePolicy(Rf::OneReforcePolicy());
    EXPECT_EQ(captured([&] { parser->showPolicy(); }), "一键加固策略等级: \n");
}

TEST_F(ReinforceResolverTest, FinishedProgressAnnouncesTheStateAfterItsTimer) {
    // Drains the start-up queries so only the finish display's follow-up remains.
    parser->queryInitState();
    sent();
    parser->threeStateAnswerSeen = true;
    Rf::OneReforceFinishState done;
    done.set_nstate(2);
    one.setOneReforceFinishState(done);
    answerThree(0);
    captured([&] { parser->showFinishState(); });
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::reinforce_GetThreeState, ""}}));
    // The follow-up's answer arrives and is swallowed; the timer reads it.
    answerThree(1);
    // The follow-up's answer is swallowed by the display, but the timer armed by the finished
    // state reads it later on its own thread and announces it. Hence the wait instead of an
    // immediate take.
    EXPECT_EQ(captured([&] { parser->showThreeState(); }), "");
    ASSERT_TRUE(announcements().waitForOne());
    EXPECT_EQ(announcements().taken(), std::vector<bool>{true});
}

// A display runs under the console lock; a request sent there would wait for
// the session lock, which the key exchange holds while it prints.
TEST_F(ReinforceResolverTest, DisplayFollowUpsLeaveAfterTheConsoleLockIsReleased) {
    parser->queryInitState();
    sent();
    std::vector<bool> consoleFree;
    // Records for each request, at the moment it is sent, whether another thread could take the
    // console lock.
    session->onSend = [&consoleFree] {
        consoleFree.push_back(locktest::freeForAnotherThread(VktConsoleOutput::mutex()));
    };
    Rf::OneReforceFinishState done;
    done.set_nstate(2);
    one.setOneReforceFinishState(done);
    Rf::LineScanStateAsr state;
    state.set_nstate(3);
    lineScan.setLineScanStateAsr(state);
    // Scan state 3 queues a count query, and the cached count of 31 queues a query for the first
    // page.
    cachePage(31, {1});
    captured([&] {
        VktBackgroundOutput output;
        parser->showFinishState();
        parser->showScanState();
        parser->showScanCount();
        // No request left while the displays ran inside the capture.
        EXPECT_TRUE(consoleFree.empty());
    });
    session->onSend = nullptr;
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::reinforce_GetThreeState, ""},
                                         {Com::lineScan_GetCount, ""},
                                         {Com::lineScan_GetScanContent, "0800100f"}}));
    // Each of the three follow-ups left with the console lock free.
    EXPECT_EQ(consoleFree, (std::vector<bool>{true, true, true}));
}

TEST_F(ReinforceResolverTest, LevelAnswers) {
    Rf::LineScanLevelState level;
    level.set_ntype(2);
    lineScan.setLineScanLevelState(level);
    // The first level answer belongs to the start-up query and prints nothing.
    EXPECT_EQ(captured([&] { parser->showLevel(); }), "");  // the start-up query's answer
    // Level type 2 prints 中级 and type 1 prints 高级. Any other type, such as 9, prints 自定义.
    EXPECT_EQ(captured([&] { parser->showLevel(); }), "安全等级:中级\n");
    level.set_ntype(1);
    lineScan.setLineScanLevelState(level);
    EXPECT_EQ(captured([&] { parser->showLevel(); }), "安全等级:高级\n");
    level.set_ntype(9);
    lineScan.setLineScanLevelState(level);
    EXPECT_EQ(captured([&] { parser->showLevel(); }), "安全等级:自定义\n");
    // A reconnection asks again; that answer is silent too, the next is not.
    parser->queryInitState();
    EXPECT_EQ(captured([&] { parser->showLevel(); }), "");
    EXPECT_EQ(captured([&] { parser->showLevel(); }), "安全等级:自定义\n");
}

// Scan state 2 prints that a scan is running. An unknown state such as 7 prints nothing. Only
// state 3 asks for the count.
TEST_F(ReinforceResolverTest, BaselineListChain) {
    Rf::LineScanStateAsr state;
    state.set_nstate(2);
    lineScan.setLineScanStateAsr(state);
    EXPECT_EQ(captured([&] { parser->showScanState(); }), "正在扫描中\n");
    EXPECT_TRUE(sent().empty());
    state.set_nstate(7);
    lineScan.setLineScanStateAsr(state);
    EXPECT_EQ(captured([&] { parser->showScanState(); }), "");
    EXPECT_TRUE(sent().empty());
    state.set_nstate(3);
    lineScan.setLineScanStateAsr(state);
    captured([&] { parser->showScanState(); });
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_GetCount, ""}}));

    // The first count answer starts at page 1 whatever was asked.
    cachePage(31, {1});
    parser->baselinePage = 2;
    // The first count answer resets baselinePage to 0, even from 2, prints only a newline and asks
    // for the first page.
    EXPECT_EQ(captured([&] { parser->showScanCount(); }), "\n");
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_GetScanContent, "0800100f"}}));
    EXPECT_EQ(parser->baselinePage, 0);

    // baselinePage is zero-based, so N moves from 0 to 1. The next count answer asks for that
    // page.
    EXPECT_TRUE(parser->parseCommand({"secbaseline", "-list", "N"}));
    sent();
    captured([&] { parser->showScanCount(); });
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_GetScanContent, "080f100f"}}));
    // "3" selects the last of three pages. N there stays at 2, and 4 is refused without moving.
    EXPECT_TRUE(parser->parseCommand({"secbaseline", "-list", "3"}));
    EXPECT_EQ(parser->baselinePage, 2);
    EXPECT_TRUE(parser->parseCommand({"secbaseline", "-list", "N"}));
    EXPECT_EQ(parser->baselinePage, 2);
    EXPECT_FALSE(parser->parseCommand({"secbaseline", "-list", "4"}));
    EXPECT_EQ(parser->baselinePage, 2);
    // With an extra word after the number, the page goes back to 0.
    EXPECT_TRUE(parser->parseCommand({"secbaseline", "-list", "3", "x"}));
    EXPECT_EQ(parser->baselinePage, 0);
    sent();

    // The list shrank meanwhile: the last page is asked for and kept.
    parser->baselinePage = 2;
    // With 16 items there are only two pages, so index 2 is cut to 1. Page 1 is asked for and
    // kept.
    cachePage(16, {16});
    captured([&] { parser->showScanCount(); });
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_GetScanContent, "080f100f"}}));
    EXPECT_EQ(parser->baselinePage, 1);

    // After a scan the next count answer starts at page 1 again.
    EXPECT_TRUE(parser->parseCommand({"secbaseline", "-scan"}));
    captured([&] { parser->showScanCount(); });
    EXPECT_EQ(parser->baselinePage, 0);
}

TEST_F(ReinforceResolverTest, BaselinePageShowsTemplateTextsAndWakesThePrompt) {
    // Five items on page 3 of 31. Rows are numbered by their place on the page, not by id. Row 1
    // (id 8, a yes/no item) shows "true" as 是, while other types show it as typed.
    cachePage(31, {8, 9, 29, 99, 1}, "true");
    parser->baselinePage = 2;
    std::string page = captured([&] { parser->showScanContent(); });
    EXPECT_EQ(page.find("当前页码:3\n数据总页数:3\n"), 0u) << page;
    std::istringstream lines(page);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Two header lines, a blank line, the column heading, five item rows and a final empty line
    // make nine.
    ASSERT_EQ(rows.size(), 9u) << page;
    EXPECT_EQ(rows[8], "");
    auto cells = [](const std::string& row) { return splitBlank(row); };
    EXPECT_EQ(cells(rows[2]), (Words{"编号", "策略名称", "缺省值", "标准值", "详情"}));
    EXPECT_EQ(cells(rows[3]),
              (Words{"1", "禁止root远程登录", "是", "是", "禁止root用户通过SSH直接登录"}));
    EXPECT_EQ(cells(rows[5]),
              (Words{"3", "SELinux策略类型", "true", "mls", "强制访问控制所用的SELinux策略"}));
    // An item the template lacks: empty name and description.
    EXPECT_EQ(cells(rows[6]), (Words{"4", "true"}));
    EXPECT_EQ(cells(rows[7]),
              (Words{"5", "密码最长使用天数", "true", "90", "口令最长使用期限，超过后须修改口令"}));
    // The prompt is woken only after the page, by the work the facade runs
    // once the console lock is released.
    EXPECT_EQ(parser->wakes, 0);
    // Exactly one after-output handler exists, keyed by the page command. Running it prints
    // nothing and wakes the prompt once.
    auto after = parser->afterOutputHandlers.find(Com::lineScan_GetScanContent);
    ASSERT_NE(after, parser->afterOutputHandlers.end());
    EXPECT_EQ(captured(after->second), "");
    EXPECT_EQ(parser->wakes, 1);
    EXPECT_EQ(parser->afterOutputHandlers.size(), 1u);
}

// Only type 2 is translated. The exact lower-case "true" gives 是 and anything else gives 否, empty
// text included. Other types pass the value through unchanged.
TEST(BaselineValueText, TrueFalseItemsShowYesOrNo) {
    EXPECT_EQ(VktReinforceResolver::formatBaselineValue("true", 2), "是");
    EXPECT_EQ(VktReinforceResolver::formatBaselineValue("TRUE", 2), "否");
    EXPECT_EQ(VktReinforceResolver::formatBaselineValue("false", 2), "否");
    EXPECT_EQ(VktReinforceResolver::formatBaselineValue("", 2), "否");
    EXPECT_EQ(VktReinforceResolver::formatBaselineValue("true", 1), "true");
    EXPECT_EQ(VktReinforceResolver::formatBaselineValue("90", 3), "90");
}

// The two red lines printed after each value the item dialog rejects.
const char* const kRefusal =
    "\033[31m [Error]  \033[0m param value out of range\n\033[31m [Tooltip]  \033[0m please "
    "retype\n";

// The -setitem argument is the 1-based row of the cached page, so rows 1 to 6 are ids 4, 8, 29,
// 30, 31 and 99.
TEST_F(ReinforceResolverTest, ItemDialogChecksTheItemsPattern) {
    // Items 4 (8..64), 8 (true|false), 29 (free type), 30 (pattern file
    // missing), 31 (invalid pattern), 99 (not in the template).
    cachePage(31, {4, 8, 29, 30, 31, 99});
    bool accepted = false;

    // "abc" and "5" are refused, and 12 is within 8..64 and sent. The wholly empty line only asks
    // again, with no refusal. Had it counted as a third error, the dialog would have ended before
    // 12.
    std::string out = withInput("abc\n\n5\n12\n", "secbaseline -setitem 1", accepted);
    EXPECT_TRUE(accepted);
    // The typed lines are echoed.
    const std::string ask = "输入quit退出当前输入\n请输入纯数字:";
    EXPECT_EQ(out, ask + "abc\n" + kRefusal + ask + "\n\n" + ask + "5\n" + kRefusal + ask + "12\n");
    // nid 4, value "12", type 1
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_ConfigScanContent,
                                          "08041202313218"
                                          "01"}}));

    out = withInput("yes\ntrue\n", "secbaseline -setitem 2", accepted);
    EXPECT_TRUE(accepted);
    EXPECT_NE(out.find("请输入true或false:"), std::string::npos);
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_ConfigScanContent,
                                          "0808120474727565"
                                          "1802"}}));

    for (const char* row : {"4", "5"}) {
        // Missing and invalid patterns refuse every value. (A line of blanks
        // holds no word: it is refused before any pattern is read.)
        out = withInput("6\n \n60\n", std::string("secbaseline -setitem ") + row, accepted);
        EXPECT_FALSE(accepted) << row;
        EXPECT_EQ(parser->errorText, "too many errors, end of current input") << row;
        parser->errorText.clear();
        EXPECT_TRUE(sent().empty()) << row;
    }

    // An item of a type without a value check asks nothing.
    out = withInput("", "secbaseline -setitem 3", accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(out, "");

    out = withInput("quit\n", "secbaseline -setitem 1", accepted);
    EXPECT_TRUE(accepted);
    // Two words on one line count as an error, and x and y bring it to three.
    out = withInput("1 2\nx\ny\n", "secbaseline -setitem 1", accepted);
    EXPECT_FALSE(accepted);
    EXPECT_NE(out.find("\033[31m [Error]  \033[0m params is too many\n"), std::string::npos);
    // Row 7 lies beyond the six-item page.
    EXPECT_FALSE(parser->parseCommand({"secbaseline", "-setitem", "7"}));
    EXPECT_EQ(parser->errorText, "param value out of range");
    EXPECT_TRUE(sent().empty());
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Restarting the search one past each hit counts overlapping occurrences too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A row whose item the template does not hold, or any row while no template
// is loaded, is refused in red; nothing is sent.
TEST_F(ReinforceResolverTest, ItemMissingFromTheTemplateIsRefusedInRed) {
    // Uses both the fixture's manager and one with no template but the same cached page. In the
    // fixture, row 2 is id 99, which it lacks. The empty manager lacks row 1, id 4, as well.
    // Either way one red line without the tooltip is printed and no value is read.
    cachePage(31, {4, 99});
    VktLineScanMgr empty;
    empty.setLineScanContentAsr(lineScan.getLineScanContentAsr());
    for (VktLineScanMgr* mgr : {static_cast<VktLineScanMgr*>(&lineScan), &empty}) {
        vktRegisterObject<IVktLineScanMgr>(mgr);
        const char* row = mgr == &empty ? "1" : "2";
        bool accepted = false;
        const std::string out =
            withInput("12\n", std::string("secbaseline -setitem ") + row, accepted);
        EXPECT_TRUE(accepted) << row;
        EXPECT_EQ(out, "\033[31m [Error]  \033[0m param value out of range\n") << row;
        EXPECT_TRUE(sent().empty()) << row;
    }
    // empty is a local, so the fixture's manager is registered again before empty is destroyed.
    vktRegisterObject<IVktLineScanMgr>(&lineScan);
}

// Pattern files that used to crash (a 100,000-byte word), freeze (a pattern
// that back-tracks exponentially, a FIFO) or grow the console (a link to
// /dev/zero) refuse the value with the field's message; the dialog goes on
// and ends after three attempts. A valid pattern file still lets a value go.
TEST_F(ReinforceResolverTest, HostilePatternFilesRefuseTheValue) {
    // HostileFiles supplies its own set of pattern files, each holding the given valid pattern or
    // a hostile variant, under the word-file limit. The two files written here are added as
    // unreadable.
    cachePage(31, {4});
    HostileFiles hostile("pattern", "[0-9]{1,3}\n", kVktWordFileLimit);
    const std::string huge = hostile.at("huge");
    std::ofstream(huge) << std::string(100000, '1');
    const std::string catastrophic = hostile.at("catastrophic");
    std::ofstream(catastrophic) << "([0-9]+)+";
    std::vector<HostileFile> files = hostile.files;
    files.push_back({"huge", huge, false});
    files.push_back({"catastrophic", catastrophic, false});
    // Twenty-nine digits then a non-digit force ([0-9]+)+ to fail only after trying very many
    // splits of the digits.
    const std::string digits = std::string(29, '1') + "x";
    // The pattern that reaches the limits gets small ones of the test's own,
    // the same in every tree: each attempt then costs a few tenths of a second,
    // also under a sanitizer.
    VktPatternLimits small;
    small.cpu = std::chrono::milliseconds(50);
    small.wall = std::chrono::milliseconds(1000);
    for (const HostileFile& file : files) {
        // The empty file is covered by EmptyValueAndEmptyPatternFileAreRefused.
        if (file.name == "empty") continue;  // refuses like a missing one; shown above
        SCOPED_TRACE(file.name);
        // The limits are reset for every file, so the small ones apply to the catastrophic pattern
        // alone.
        parser->patternLimits = file.name == "catastrophic" ? small : VktPatternLimits();
        lineScan.patternFiles[4] = file.path;
        const std::string value = file.name == "catastrophic" ? digits : "12";
        const std::string input = value + "\n" + value + "\n" + value + "\n";
        bool accepted = false;
        std::string out;
        // Three attempts, each ended at the check's wall limit at the latest.
        const auto patience = std::chrono::ceil<std::chrono::seconds>(
            3 * parser->patternLimits.wall + std::chrono::seconds(10));
        ASSERT_TRUE(hostile.finishesWithin(
            [&] { out = withInput(input, "secbaseline -setitem 1", accepted); }, patience));
        // Only a readable pattern file lets the value through, and then exactly one request is
        // sent.
        EXPECT_EQ(accepted, file.readable);
        if (file.readable) {
            EXPECT_EQ(sent().size(), 1u);
            continue;
        }
        EXPECT_EQ(occurrences(out, kRefusal), 3u) << out;
        EXPECT_EQ(parser->errorText, "too many errors, end of current input");
        parser->errorText.clear();
        EXPECT_TRUE(sent().empty());
    }
    lineScan.patternFiles.clear();
}

// The pattern is the library's own, back-references included: a value that
// repeats its first part is sent, one that does not is refused.
TEST_F(ReinforceResolverTest, BackReferencePatternDecidesTheValue) {
    cachePage(31, {4});
    // The backreference \1 demands that both sides of the dash be the same digits.
    HostileFiles files("backref", "^([0-9]+)-\\1$\n", kVktWordFileLimit);
    lineScan.patternFiles[4] = files.at("valid");
    bool accepted = false;
    // "12-13" is refused once, and "12-12" matches and is sent.
    const std::string out = withInput("12-13\n12-12\n", "secbaseline -setitem 1", accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(occurrences(out, kRefusal), 1u) << out;
    // nid 4, value "12-12", type 1
    EXPECT_EQ(sent(), (std::vector<Sent>{{Com::lineScan_ConfigScanContent,
                                          "0804120531322d313218"
                                          "01"}}));
    lineScan.patternFiles.clear();
}

// When no process can be made the value cannot be checked: one red line
// says so, not that the value is out of range; the attempt counts and nothing
// is sent. Root is not held to a limit on processes, so a child of the test
// first becomes an unprivileged user, then may make no process at all.
TEST_F(ReinforceResolverTest, ValueThatCannotBeCheckedSaysSo) {
    cachePage(31, {4});
    HostileFiles files("unchecked", "[0-9]{1,3}\n", kVktWordFileLimit);
    lineScan.patternFiles[4] = files.at("valid");
    constexpr int kCannotLimit = 77;
    int ends[2];
    // The child reports its dialog output and outcome through this pipe, since its own test
    // results do not reach the parent.
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[0]);
        const rlimit none = {0, 0};
        // Root is not held to RLIMIT_NPROC, so a root child first drops its groups, group and
        // user. Then it may make no process at all. If either step fails, it exits with
        // kCannotLimit.
        if ((getuid() == 0 &&
             (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) ||
            setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(kCannotLimit);
        bool accepted = true;
        std::string text = withInput("12\n12\n12\n", "secbaseline -setitem 1", accepted);
        text += accepted ? "accepted" : "refused";
        text += sent().empty() ? ", nothing sent" : ", sent";
        // Loops because write may take only part of the text. Any failure ends the child with
        // status 1.
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = write(ends[1], text.data() + at, text.size() - at);
            if (n <= 0) _exit(1);
            at += static_cast<size_t>(n);
        }
        // _exit leaves the child without running atexit handlers or static destructors inherited
        // from the test binary.
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child exits.
    close(ends[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, n);
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Cleared before the assertions, since an ASSERT returns early.
    lineScan.patternFiles.clear();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kCannotLimit) GTEST_SKIP() << "processes cannot be limited here";
    // Each of the three attempts echoes 12 and says the value could not be checked, instead of out
    // of range.
    const std::string attempt =
        "输入quit退出当前输入\n请输入纯数字:12\n\033[31m [Error]  \033[0m param value could not be "
        "checked\n\033[31m [Tooltip]  \033[0m please retype\n";
    EXPECT_EQ(text, attempt + attempt + attempt + "refused, nothing sent");
}

TEST_F(ReinforceResolverTest, EmptyValueAndEmptyPatternFileAreRefused) {
    // Items 4 (8..64), 30 (pattern file missing), 31 (invalid pattern).
    cachePage(31, {4, 30, 31});
    bool accepted = false;
    const std::string threeEmpty = "\"\"\n\"\"\n\"\"\n";
    // Items 4, 30 and 31 each refuse the empty word three times and send nothing.
    for (const char* row : {"1", "2", "3"}) {
        // Typed as "", the empty value is one word and reaches the pattern.
        std::string out =
            withInput(threeEmpty, std::string("secbaseline -setitem ") + row, accepted);
        EXPECT_FALSE(accepted) << row;
        EXPECT_EQ(occurrences(out, kRefusal), 3u) << row << out;
        EXPECT_EQ(parser->errorText, "too many errors, end of current input") << row;
        parser->errorText.clear();
        EXPECT_TRUE(sent().empty()) << row;
    }

    // A pattern file that exists but is empty refuses a value the item's own
    // pattern takes.
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("vkt_empty_pattern_" + std::to_string(getpid()));
    std::ofstream(empty).close();
    lineScan.patternFiles[4] = empty.string();
    std::string out = withInput("12\n12\n12\n", "secbaseline -setitem 1", accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(occurrences(out, kRefusal), 3u) << out;
    parser->errorText.clear();
    EXPECT_TRUE(sent().empty());
    lineScan.patternFiles.clear();
    std::filesystem::remove(empty);
    // With the override gone, the fixture's own pattern takes 12 at the first attempt.
    withInput("12\n", "secbaseline -setitem 1", accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ReinforceResolverTest, AgentRefusalOfAnItemValueIsShownInRed) {
    Rf::LineScanItemConfigErr answer;
    lineScan.setLineScanItemConfigErr(answer);
    // An empty agent error prints nothing.
    EXPECT_EQ(captured([&] { parser->showItemConfigErr(); }), "");
    answer.set_strerr("value refused by the agent");
    lineScan.setLineScanItemConfigErr(answer);
    EXPECT_EQ(captured([&] { parser->showItemConfigErr(); }),
              "\033[31m [Error]:  \033[0m value refused by the agent\n");
    // The agent's text is shown, never obeyed, and ends at a zero byte.
    answer.set_strerr(std::string("no\033[2Jpe\0hidden", 15));
    lineScan.setLineScanItemConfigErr(answer);
    // The escape byte is printed as the text \x1b, and everything from the zero byte on is
    // dropped.
    EXPECT_EQ(captured([&] { parser->showItemConfigErr(); }),
              "\033[31m [Error]:  \033[0m no\\x1b[2Jpe\n");
}

}  // namespace
