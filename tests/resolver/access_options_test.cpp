// The access parser's object, process, network and USB options: argument
// checks, the bytes each request puts on the wire, paging, the dialogs, and the
// displays fed with cached answers, corrupted ones included.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "resolver/VktNumberArg.h"
#include "resolver/VktTextTable.h"
#include "tests/resolver/AccessResolverFixture.h"

namespace {

namespace fs = std::filesystem;
namespace Net = Vkt::NetControl;
namespace Dev = Vkt::DevControl;

constexpr int kMac = Com::Module_AccessControl;
constexpr int kNac = Com::Module_NetControl;
constexpr int kUsb = Com::Module_DevControl;

const std::string kTooManyErrors = "too many errors, end of current input";
const std::string kRetype = "\033[31m [Tooltip]  \033[0m please retype\n";

std::string fieldError(const std::string& message) {
    return "\033[31m [Error]  \033[0m " + message + "\n";
}

// A table as the printer lays it out, for the displays' expected output.
std::string expectedTable(const VktTableColumns& columns,
                          const std::vector<std::vector<std::string>>& rows) {
    VktTextTable table;
    table.build(columns);
    for (const auto& row : rows) table.addRow(AlignLeft, row);
    std::string text = table.text() + "\n";
    table.destroy();
    return text;
}

// Adds a scratch directory to the shared fixture, so dialogs can be given real paths. Tests that
// change the working directory into it get the old one back before it is removed.
class AccessOptionsTest : public AccessResolverTest {
  protected:
    // The base SetUp must run first: it checks that the recorder is the factory's session manager,
    // drains old sends and registers the caches.
    void SetUp() override {
        AccessResolverTest::SetUp();
        // mkdtemp rewrites the X's in place, so `pattern` holds the created name afterwards.
        char pattern[] = "/tmp/vkt_access_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // "sub" is an existing directory for object paths, and "curl" is an existing file for
        // process and rule program paths. Only their existence is needed, not their contents.
        fs::create_directory(dir / "sub");
        std::ofstream(dir / "curl") << "#!/bin/sh\n";
        // Saved here because several tests call fs::current_path(dir) so that relative answers
        // resolve inside the scratch directory.
        before = fs::current_path();
    }
    void TearDown() override {
        // The old directory comes back before remove_all, so the process is never left in a
        // deleted working directory. The error_code overload keeps a failed removal from throwing
        // in TearDown.
        fs::current_path(before);
        std::error_code ec;
        fs::remove_all(dir, ec);
        AccessResolverTest::TearDown();
    }

    // Runs the steps in order.
    void runSteps(const std::vector<CommandStep>& steps) {
        // Each step checks three things: the return value, errorText (which run clears first), and
        // the requests recorded. taken() empties the recorder, so the next step sees only its own
        // sends and a step expecting {} proves nothing went out.
        for (const CommandStep& step : steps) {
            std::string printed;
            EXPECT_EQ(run(step.line, step.input, &printed), step.accepted) << step.line;
            EXPECT_EQ(parser->errorText, step.error) << step.line;
            expectSent(session->taken(), step.sent, step.line);
        }
    }

    // The agent's answers to a listing of level 3, type dir.
    void cacheObjectPage(int count) {
        // 31 rows here makes three pages, 17 makes two and 16 makes two, so a page holds 15 rows.
        // The count's level and type say which listing the caches belong to.
        cache.count.set_ncount(count);
        cache.count.set_nrank(3);
        cache.count.set_ntype(2);
        cache.detail.Clear();
        cache.detail.set_ntype(2);
        for (const char* path : {"/etc/", "/etc/passwd"}) {
            auto* d = cache.detail.add_arrdetail();
            d->set_strpath(path);
            d->set_nrank(3);
        }
        // A row without a level still has to be deletable and displayable.
        cache.detail.add_arrdetail()->set_strpath("/x");  // the agent left out its level
    }

    // Owner "root" has two processes, the first with a description. The second owner, "other", has
    // none, and the displays never reach it. `kind` is the list's type, so the tests can switch
    // between a user list (1) and a protect list (2).
    void cacheExceptions(int kind) {
        Vkt::Base::PriExceptionAsr list;
        list.set_ntype(kind);
        auto* owner = list.add_exceptionlist();
        owner->set_strname("root");
        auto* a = owner->add_listprocess();
        a->set_strfilename("/usr/bin/a");
        a->set_strdesc("x");
        owner->add_listprocess()->set_strfilename("/usr/bin/b");
        list.add_exceptionlist()->set_strname("other");
        exceptions.setPriExceptionAsr(list);
    }

    // r1: complete, with the optional fields and nProcess set; r2: the agent
    // left out the port and address ranges and sent labels outside the tables.
    void cacheRules(int count) {
        // The total goes to the count cache, which drives the page words. The page goes to the
        // rule cache, which the -ruledel and -rulechange positions index into.
        Net::NetControlCountAsr total;
        total.set_ncount(count);
        net.setNetControlCountAsr(total);
        Net::NetRuleInfoAsr page;
        Net::NetRuleInfo* r1 = page.add_ruleinfos();
        r1->set_strrulename("r1");
        r1->set_nstate(1);
        r1->set_ndirection(2);
        r1->set_nlevel(100);
        r1->set_nprotocol(1);
        r1->set_strportscope("80-80");
        r1->set_stripscope("*");
        r1->set_strprogress("curl");
        r1->set_strdesc("d");
        r1->set_nprocess(5);
        Net::NetRuleInfo* r2 = page.add_ruleinfos();
        r2->set_strrulename("r2");
        r2->set_nstate(0);
        r2->set_ndirection(7);
        r2->set_nlevel(3);
        r2->set_nprotocol(5);
        net.setNetRuleInfoAsr(page);
    }

    // Both paths are set in SetUp, and TearDown relies on them.
    fs::path dir;
    fs::path before;
};

// Rule r1 of cacheRules on the wire.
const std::string kRule1 =
    "0a027231"
    "1001"
    "1802"
    "2064"
    "2801"
    "320538302d3830"
    "3a012a"
    "42046375726c"
    "4a0164"
    "5005";
// Rule r2: its required ranges stay absent (serialized partially).
const std::string kRule2 = "0a0272321000180720032805";

// Before any model is cached, -objlist is refused outright and nothing is sent.
TEST_F(AccessOptionsTest, ObjectListPagesAndRowsBelongToTheListNamed) {
    std::vector<CommandStep> steps = {
        {"mac -objlist 3 dir", false, "请先查看当前模型", {}},
    };
    runSteps(steps);
    cache.model.set_nmode(Acc::AccessMode_Biba);
    // The count request body for level 3, type dir. The same body goes out before every page
    // request of that listing.
    const std::string count3dir = "080210031802";
    // `start` is one hex byte: "00", "0f" and "1e" are pages one, two and three at 15 rows a page.
    auto page3dir = [](const std::string& start) {
        return SentHex{Com::access_ObjectDetail, kMac, "08" + start + "100f180320022802"};
    };
    runSteps({
        {"mac -objdel 3 dir 1", false, "param value out of range", {}},
        {"mac -objlist 3", false, "obj type is incorrect", {}},
        {"mac -objlist 3 folder", false, "obj type is incorrect", {}},
        {"mac -objlist 3 DIR", false, "obj type is incorrect", {}},
        {"mac -objlist 0 dir", false, "param value out of range", {}},
        {"mac -objlist 3 dir 1 2", false, "params num is error", {}},
        // Nothing counted yet: one page only.
        {"mac -objlist 3 dir 2", false, "page number param out of range", {}},
        {"mac -objlist 3 dir",
         true,
         "",
         {{Com::access_ObjectCount, kMac, count3dir}, page3dir("00")}},
    });
    // With 31 rows, N moves from page 1 to 2 to 3, stays on 3 at the end, and P goes back to 2.
    // Page 4 is out of range, as are lower-case "n" and 0.
    cacheObjectPage(31);  // the agent's answers: three pages
    runSteps({
        {"mac -objlist 3 dir N",
         true,
         "",
         {{Com::access_ObjectCount, kMac, count3dir}, page3dir("0f")}},
        {"mac -objlist 3 dir N",
         true,
         "",
         {{Com::access_ObjectCount, kMac, count3dir}, page3dir("1e")}},
        {"mac -objlist 3 dir N",
         true,
         "",
         {{Com::access_ObjectCount, kMac, count3dir}, page3dir("1e")}},
        {"mac -objlist 3 dir P",
         true,
         "",
         {{Com::access_ObjectCount, kMac, count3dir}, page3dir("0f")}},
        {"mac -objlist 3 dir 4", false, "page number param out of range", {}},
        {"mac -objlist 3 dir n", false, "page number param out of range", {}},
        {"mac -objlist 3 dir 0", false, "page number param out of range", {}},
        // The cached page was listed for level 3, type dir.
        {"mac -objdel 3 file 1", false, "obj type is incorrect", {}},
        {"mac -objdel 5 dir 1", false, "param value out of range", {}},
        {"mac -objdel 3 dir", false, "params num is error", {}},
        {"mac -objdel 3 dir 1 2", false, "params num is error", {}},
        {"mac -objdel 3 dir 4", false, "param value out of range", {}},
        {"mac -objdel 3 dir x", false, "param value out of range", {}},
        {"mac -objdel 3 dir 2",
         true,
         "",
         {{Com::access_ConfigObject, kMac,
           "08021002"
           "1a0f0a0b2f6574632f7061737377641003"
           "2002"}}},
        {"mac -objdel 3 dir 3",
         true,
         "",
         {{Com::access_ConfigObject, kMac,
           "08021002"
           "1a040a022f78"
           "2002"}}},
        // Another level and type: its count is not cached, so only page 1.
        {"mac -objlist 5 file N",
         true,
         "",
         {{Com::access_ObjectCount, kMac, "080210051801"},
          {Com::access_ObjectDetail, kMac, "0800100f180520012802"}}},
    });
    // The last listing had no count of its own cached, so it fell back to page 1, index 0.
    EXPECT_EQ(parser->objPageIndex, 0);
}

// What was asked for last is not what the caches hold when the agent refused
// it: rows and page words are judged by the answers themselves.
TEST_F(AccessOptionsTest, ObjectCachesOfARefusedListingStayTheirOwnList) {
    // The caches still answer a level-3 dir listing of 17 rows, which is two pages. The level-5
    // file listing sent next gets no answer.
    cache.model.set_nmode(Acc::AccessMode_Biba);
    cacheObjectPage(17);
    // Level 5, type file: "0800" asks from row 0, page one.
    const std::vector<SentHex> list5file = {
        {Com::access_ObjectCount, kMac, "080210051801"},
        {Com::access_ObjectDetail, kMac, "0800100f180520012802"}};
    runSteps({
        {"mac -objlist 5 file", true, "", list5file},  // refused by the agent: no answer
        {"mac -objdel 5 file 1", false, "obj type is incorrect", {}},
        {"mac -objdel 5 dir 1", false, "param value out of range", {}},
        {"mac -objlist 5 file 2", false, "page number param out of range", {}},
        {"mac -objlist 3 dir 2",
         true,
         "",
         {{Com::access_ObjectCount, kMac, "080210031802"},
          {Com::access_ObjectDetail, kMac, "080f100f180320022802"}}},
    });
    // The page index is zero-based, so page 2 of the cached listing is index 1.
    EXPECT_EQ(parser->objPageIndex, 1);

    // The agent answers a level-5 file listing of one page.
    cache.count.set_ncount(3);
    // Every cached row is moved to level 5 as well. After that, level-3 row numbers and dir types
    // are judged against this one-page file listing.
    cache.count.set_nrank(5);
    cache.count.set_ntype(1);
    cache.detail.set_ntype(1);
    for (int i = 0; i < cache.detail.arrdetail_size(); ++i)
        cache.detail.mutable_arrdetail(i)->set_nrank(5);
    // Row 2 is the second cached row, "/etc/passwd", now carrying level 5 and the file type.
    runSteps({
        {"mac -objlist 3 dir 2", false, "page number param out of range", {}},
        {"mac -objlist 5 dir 2", false, "page number param out of range", {}},
        {"mac -objdel 3 dir 1", false, "obj type is incorrect", {}},
        {"mac -objdel 3 file 1", false, "param value out of range", {}},
        {"mac -objdel 5 file 2",
         true,
         "",
         {{Com::access_ConfigObject, kMac,
           "08021001"
           "1a0f0a0b2f6574632f7061737377641005"
           "2002"}}},
    });
}

// In a BLP model, -objadd asks for the path in a dialog and sends it with level 3 and the dir
// type.
TEST_F(AccessOptionsTest, ObjectAddMakesThePathAbsolute) {
    cache.model.set_nmode(Acc::AccessMode_BLP);
    // Each length prefix is one byte: the path size, then detail.size()/2 because detail is hex at
    // two characters per byte. This holds while the path stays under 128 bytes.
    auto added = [](const std::string& path) {
        std::string detail = "0a" + toHex(std::string(1, char(path.size()))) + toHex(path) + "1003";
        return std::vector<SentHex>{{Com::access_ConfigObject, kMac,
                                     "08011002"
                                     "1a" +
                                         toHex(std::string(1, char(detail.size() / 2))) + detail +
                                         "2001"}};
    };
    // `odd` names the same directory as `sub`. The step using it checks that the typed text is
    // sent as typed, without normalising it.
    const std::string sub = (dir / "sub").string();
    const std::string odd = dir.string() + "//sub/./";
    std::string printed;
    // An extra word after the type is ignored. The first answer names no existing path, so it is
    // refused with the retype prompt and the second answer is sent.
    EXPECT_TRUE(run("mac -objadd 3 dir extra", "/nonexistent_vkt\n" + sub + "\n", &printed));
    expectSent(session->taken(), added(sub), "absolute");
    EXPECT_EQ(printed,
              "请输入客体信息\n\n输入quit退出当前输入\nobj absolute path:/nonexistent_vkt\n"
              "path is not exist " +
                  kRetype + "输入quit退出当前输入\nobj absolute path:" + sub + "\n");

    // From here, a relative answer such as "sub" resolves against the scratch directory and is
    // sent as the full path.
    fs::current_path(dir);
    // "quit" ends the dialog as accepted with nothing sent. Three unusable answers end it as
    // refused. A wrong type is refused before the dialog reads anything.
    runSteps({
        {"mac -objadd 3 dir", true, "", added(sub), "sub\n"},
        {"mac -objadd 3 dir", true, "", added(odd), odd + "\n"},  // typed bytes kept
        {"mac -objadd 3 dir", true, "", {}, "quit\n"},
        {"mac -objadd 3 dir", false, kTooManyErrors, {}, "a\nb\n\"\"\n"},
        {"mac -objadd 3 nodir", false, "obj type is incorrect", {}, "sub\n"},
    });
}

// The process commands need a cached user process list. Until one exists, delete and change report
// the empty-list message.
TEST_F(AccessOptionsTest, PrivilegedProcessesOfTheUsersList) {
    cache.model.set_nmode(Acc::AccessMode_Biba);
    // The owner field for "root", reused inside the configure requests below.
    const std::string rootOwner = "0a04726f6f74";
    // -prolist needs exactly one known user name, but a word after it is ignored. The request goes
    // out even though no answer is cached.
    runSteps({
        {"mac -prolist", false, "params num is error", {}},
        {"mac -prolist no_such_user_vkt_x", false, "user is not exist", {}},
        {"mac -prolist root extra",
         true,
         "",
         {{Com::access_GetPriProcess, kMac, rootOwner + "10021801"}}},
        {"mac -prodel 1", false, "进程列表为空", {}},
        {"mac -prochange 1", false, "进程列表为空", {}},
    });
    // Position 2 is "/usr/bin/b" of owner "root". Only that one process goes out, not the whole
    // list.
    cacheExceptions(1);
    // Positions are counted against root's two processes: 0 and 3 are out of range.
    runSteps({
        {"mac -prodel", false, "params num is error", {}},
        {"mac -prodel 1 2", false, "params num is error", {}},
        {"mac -prodel 3", false, "param value out of range", {}},
        {"mac -prodel 0", false, "param value out of range", {}},
        {"mac -prodel 2",
         true,
         "",
         {{Com::access_ConfigPriProcess, kMac,
           "080210011802"
           "2214" +
               rootOwner + "120c0a0a2f7573722f62696e2f62"}}},
        {"mac -prochange 1",
         true,
         "",
         {{Com::access_ConfigPriProcess, kMac,
           "080310011802"
           "221e" +
               rootOwner + "12160a0a2f7573722f62696e2f6112086e65772064657363"}},
         "\"new desc\"\n"},
        {"mac -prochange 1", true, "", {}, "quit\n"},
        {"mac -prochange 1", false, kTooManyErrors, {}, "a b\nc d\ne f\n"},
        {"mac -proadd x", false, "params num is error", {}},
    });
    // After a protect list the cached processes are not a user's.
    cacheExceptions(2);
    // A protect list in the cache (type 2) is treated as no user list, even before the dialog
    // reads the "d" it was given.
    runSteps({
        {"mac -prodel 1", false, "进程列表为空", {}},
        {"mac -prochange 1", false, "进程列表为空", {}, "d\n"},
    });
}

// The dialog asks for a user, a program and a description. The model in the request follows the
// cached model.
TEST_F(AccessOptionsTest, ProcessAddDialog) {
    fs::current_path(dir);
    const std::string prog = (dir / "curl").string();
    // Builds the expected request: the process is path plus description, wrapped in the owner
    // "root". Each length is one byte, and hex halves give byte counts, as in the object test.
    auto added = [](int model, const std::string& path, const std::string& desc) {
        std::string process = "0a" + toHex(std::string(1, char(path.size()))) + toHex(path) + "12" +
                              toHex(std::string(1, char(desc.size()))) + toHex(desc);
        std::string owner =
            "0a04726f6f74"
            "12" +
            toHex(std::string(1, char(process.size() / 2))) + process;
        return std::vector<SentHex>{{Com::access_ConfigPriProcess, kMac,
                                     "08011001"
                                     "18" +
                                         toHex(std::string(1, char(model))) + "22" +
                                         toHex(std::string(1, char(owner.size() / 2))) + owner}};
    };
    std::string printed;
    // The unknown user is asked again. "curl" is relative, so it resolves against the scratch
    // directory. The quoted "a b" is kept as one answer without its quotes.
    EXPECT_TRUE(run("mac -proadd", "nosuchuser_vkt\nroot\ncurl\n\"a b\"\n", &printed));
    // No model is cached yet, so the model field goes out as 0.
    expectSent(session->taken(), added(0, prog, "a b"), "relative path, no model yet");
    EXPECT_EQ(printed.substr(0, printed.find("user name:")),
              "请输入信息\n\n输入quit退出当前输入\n");
    EXPECT_NE(printed.find("user is not exist " + kRetype), std::string::npos);

    // With Biba cached, the same dialog sends model 2. An absolute program path is accepted as
    // typed.
    cache.model.set_nmode(Acc::AccessMode_Biba);
    runSteps({
        {"mac -proadd", true, "", added(2, prog, "d"), "root\n" + prog + "\nd\n"},
        {"mac -proadd", true, "", {}, "root\nquit\n"},
        {"mac -proadd", false, kTooManyErrors, {}, "root\nnone1\nnone2\nnone3\n"},
    });
}

// The nac commands need no cached model. Device and rule positions are checked against the device
// and rule caches, which start empty.
TEST_F(AccessOptionsTest, NetworkModeInterfacesAndRules) {
    Net::NetDeviceInfos devices;
    for (const char* name : {"eth0", "wlan0"}) {
        auto* d = devices.add_deviceinfos();
        d->set_strdevicename(name);
        d->set_nstate(name[0] == 'e' ? 1 : 0);
    }
    // "lo" is still sent by -setdev, only without a state.
    devices.add_deviceinfos()->set_strdevicename("lo");  // the agent left out its state
    // The rule count request has an empty body.
    const SentHex ruleCount{Com::netcontrol_ruleCount, kNac, ""};
    // -curmode and -setmode send the module's state requests. Modes 0 to 3 are accepted; -1, 4 and
    // non-numbers are not.
    runSteps({
        {"nac -curmode", true, "", {{Com::base_State, kNac, "0870"}}},
        {"nac -setmode 2", true, "", {{Com::base_StateConfig, kNac, "08701002"}}},
        {"nac -setmode 0", true, "", {{Com::base_StateConfig, kNac, "08701000"}}},
        {"nac -setmode x", false, "param value out of range", {}},
        {"nac -setmode -1", false, "param value out of range", {}},
        {"nac -setmode 4", false, "param value out of range", {}},
        {"nac -setmode", false, "params num is error", {}},
        {"nac -setmode 1 2", false, "params num is error", {}},
        {"nac -devlist x", true, "", {{Com::netcontrol_getNetDevice, kNac, ""}}},
        {"nac -setdev 1 true", false, "param value out of range", {}},
        {"nac -rulechange 1", false, "param value out of range", {}},
        {"nac -ruledel 1", false, "param value out of range", {}},
        // The count request goes out before the arguments are looked at.
        {"nac -rulelist 2", false, "page number param out of range", {ruleCount}},
        {"nac -rulelist P Q", false, "params num is error", {ruleCount}},
        {"nac -rulelist", true, "", {ruleCount, {Com::netcontrol_getRuleList, kNac, "0800100f"}}},
    });
    // Three devices and 31 rules from here on. Rule positions refer to the two rules of the cached
    // page.
    net.setNetDeviceInfos(devices);
    cacheRules(31);
    // -setdev sends the whole cached device list with only the named device's state changed. Here
    // wlan0 goes from 0 to 1.
    runSteps({
        {"nac -setdev 2 true",
         true,
         "",
         {{Com::netcontrol_configDevice, kNac,
           "0a080a04657468301001"
           "0a090a05776c616e301001"
           "0a040a026c6f"}}},
        {"nac -setdev 1 yes", false, "dev states can only be true and false", {}},
        {"nac -setdev 0 true", false, "param value out of range", {}},
        {"nac -setdev 0 yes", false, "param value out of range", {}},
        {"nac -setdev x true", false, "param value out of range", {}},
        {"nac -setdev 99999999999 true", false, "param value out of range", {}},
        {"nac -setdev 2", false, "params num is error", {}},
        {"nac -rulelist 3", true, "", {ruleCount, {Com::netcontrol_getRuleList, kNac, "081e100f"}}},
        {"nac -rulelist N", true, "", {ruleCount, {Com::netcontrol_getRuleList, kNac, "081e100f"}}},
        {"nac -rulelist P", true, "", {ruleCount, {Com::netcontrol_getRuleList, kNac, "080f100f"}}},
        {"nac -rulelist 4", false, "page number param out of range", {ruleCount}},
        {"nac -ruledel 3", false, "param value out of range", {}},
        {"nac -ruledel abc", false, "param value out of range", {}},
        {"nac -ruledel", false, "params num is error", {}},
        {"nac -ruledel 2", true, "", {{Com::netcontrol_configRule, kNac, "0802120c" + kRule2}}},
        {"nac -rulechange", false, "params num is error", {}},
        {"nac -rulechange 3", false, "param value out of range", {}},
        // Enter everywhere sends the rule as listed, nProcess included.
        {"nac -rulechange 1",
         true,
         "",
         {{Com::netcontrol_configRule, kNac, "08031221" + kRule1}},
         "\n\n\n\n\n\n\n\n"},
        {"nac -rulechange 2",
         true,
         "",
         {{Com::netcontrol_configRule, kNac, "08031216" + kRule2 + "320538302d39303a012a"}},
         "\n\n\n\n80-90\n*\n\n\n"},
        {"nac -rulechange 2", true, "", {}, "\n\n\n\n\n\nquit\n"},
    });
}

// The second line checks every prompt label in the order the dialog prints them. The checks that
// follow cover lenient number reading, each field's refusal message, and paths that exist but
// cannot serve as a program.
TEST_F(AccessOptionsTest, RuleAddDialog) {
    const std::string r1 =
        "0a02723110011802206428013205"
        "38302d3830"
        "3a012a";
    // Two blank answers to the name are asked again without ending the dialog. Blank answers to
    // the optional program and description leave those fields out of the request.
    std::string printed;
    EXPECT_TRUE(run("nac -ruleadd extra", "\n\nr1\n1\n2\n100\n1\n80-80\n*\n\n\n", &printed));
    expectSent(session->taken(), {{Com::netcontrol_configRule, kNac, "08011216" + r1}}, "r1");
    EXPECT_EQ(printed.substr(0, printed.find("输入quit")), "请输入规则信息\n");
    for (const char* label : {"规则名:", "策略方式，拦截(0),放行(1):",
                              "方向，入方向(0),出方向(1),全部(2):", "优先级(1-100，1为最高级):",
                              "协议类型，全部(0),TCP(1),UDP(2):", "端口范围(xx-xx)，*表示所有:",
                              "IP范围(xx-xx)，*表示所有:", "进程路径(可选):", "描述(可选):"})
        EXPECT_NE(printed.find(std::string("输入quit退出当前输入\n") + label), std::string::npos)
            << label;

    // The full path of the scratch "curl" goes out as the same program bytes as rule r1, "curl".
    const std::string prog = (dir / "curl").string();
    // Priority "5abc" is read leniently as 5, like "2x" in the number test. A quoted description
    // keeps its inner blank. "quit" at the description sends nothing.
    runSteps({
        {"nac -ruleadd",
         true,
         "",
         {{Com::netcontrol_configRule, kNac,
           "0801123a"
           "0a02723110001800200528023207302d3635353335"
           "3a183139322e3136382e312e312d3139322e3136382e312e3230"
           "42046375726c"
           "4a03612062"}},
         "r1\n0\n0\n5abc\n2\n0-65535\n192.168.1.1-192.168.1.20\n" + prog + "\n\"a b\"\n"},
        {"nac -ruleadd", true, "", {}, "r1\n1\n2\n100\n1\n80-80\n*\n\nquit\n"},
    });

    // Three wrong answers at one field end the dialog; each prints its message.
    const std::vector<std::string> before = {"r1", "1", "2", "100", "1", "80-80", "*"};
    // `field` counts the correct answers typed from `before` before the wrong one is repeated
    // three times. For example, 5 reaches the port range after the name, policy, direction,
    // priority and protocol.
    const struct {
        size_t field;  // answers given before the wrong ones
        const char* wrong;
        const char* message;
    } wrong[] = {
        {1, "2", "param value out of range"},
        {1, "01", "param value out of range"},
        {2, "3", "param value out of range"},
        {3, "abc", "param value out of range"},
        {3, "-5", "param value out of range"},
        {3, "99999999999", "param value out of range"},
        {4, "tcp", "param value out of range"},
        {5, "80", "param is error"},
        {5, "90-80", "param is error"},
        {5, "1-65536", "param is error"},
        {5, "80-", "param is error"},
        {5, "-80", "param is error"},
        {5, "a-b", "param is error"},
        {5, "99999999999-99999999999", "param is error"},
        {6, "10.0.0.1", "param is error"},
        {6, "192.168.1.20-192.168.1.1", "IP is not valid"},
        {6, "10.0.0.1-11.0.0.1", "IP is not valid"},
        {6, "10.0.0.1-10.0.0", "IP is not valid"},
        {6, "10.0.0.a-10.0.0.b", "IP is not valid"},
        {6, "10.0.0.1-", "IP is not valid"},
        {7, "/nonexistent_vkt/curl", "progress is not exist"},
    };
    // Each case must end the dialog as refused with nothing sent. The printed text must contain
    // the field's own message directly followed by the retype prompt.
    for (const auto& w : wrong) {
        std::string input;
        for (size_t i = 0; i < w.field; ++i) input += before[i] + "\n";
        for (int i = 0; i < 3; ++i) input += std::string(w.wrong) + "\n";
        EXPECT_FALSE(run("nac -ruleadd", input, &printed)) << w.wrong;
        EXPECT_EQ(parser->errorText, kTooManyErrors) << w.wrong;
        EXPECT_TRUE(session->taken().empty()) << w.wrong;
        EXPECT_NE(printed.find(fieldError(w.message) + kRetype), std::string::npos) << w.wrong;
    }
    // Paths whose status cannot be read are refused like missing ones.
    fs::create_symlink(dir / "loop", dir / "loop");
    // Every required field answered correctly, so the dialog is at the program prompt.
    std::string required;
    for (const std::string& answer : before) required += answer + "\n";
    // A self-referring link fails lookup with a loop error, and a 600-byte name exceeds the name
    // length limit, so neither path can have its status read. Three such answers end the dialog.
    for (const std::string& path : {(dir / "loop").string(), "/" + std::string(600, 'a')}) {
        EXPECT_FALSE(
            run("nac -ruleadd", required + path + "\n" + path + "\n" + path + "\n", &printed));
        EXPECT_NE(printed.find(fieldError("progress is not exist")), std::string::npos);
    }
    // A name of two words is refused as too many parameters. Three in a row end the dialog.
    EXPECT_FALSE(run("nac -ruleadd", "a b\nc d\ne f\n", &printed));
    EXPECT_NE(printed.find(fieldError("params is too many")), std::string::npos);

    // A path that exists but has no file name would send an empty or
    // meaningless program: refused like a missing one, and asked again.
    const std::string curl = "42046375726c";
    // Two rules are cached, so -rulechange 2 below has a rule to edit.
    cacheRules(2);
    // A directory with a trailing slash, ".", a path ending in "..", and the root all exist but
    // name no file.
    for (const std::string& path :
         {dir.string() + "/", std::string("."), (dir / "..").string(), std::string("/")}) {
        SCOPED_TRACE(path);
        // After the refused path, the real program is given and then a blank description, so each
        // run still succeeds.
        const std::string retried = path + "\n" + prog + "\n\n";
        EXPECT_TRUE(run("nac -ruleadd", required + retried, &printed));
        EXPECT_NE(printed.find(fieldError("progress is not exist") + kRetype), std::string::npos);
        expectSent(session->taken(), {{Com::netcontrol_configRule, kNac, "0801121c" + r1 + curl}},
                   "ruleadd");
        // Six Enters keep the listed values of the fields before the program. Rule r2 goes out
        // without its absent ranges, plus the program.
        EXPECT_TRUE(run("nac -rulechange 2", "\n\n\n\n\n\n" + retried, &printed));
        EXPECT_NE(printed.find(fieldError("progress is not exist") + kRetype), std::string::npos);
        expectSent(session->taken(),
                   {{Com::netcontrol_configRule, kNac, "08031212" + kRule2 + curl}}, "rulechange");
    }
}

// These call the range checkers directly, outside any dialog.
TEST(RuleRanges, PortAndAddressRangesStayLenient) {
    const struct {
        const char* word;
        bool valid;
    } ports[] = {{"0-65535", true}, {"80-80", true},    {"80x-90", true}, {"+1-2", true},
                 {"90-80", false},  {"1-65536", false}, {"80-", false},   {"-80", false},
                 {"80", false},     {"x-y", false},     {"-1-5", false},  {"4294967376-80", false}};
    // Like the number reading, a port may carry trailing junk or a plus sign. Both ends must be
    // present, in order, and at most 65535.
    for (const auto& p : ports) EXPECT_EQ(portRangeValid(p.word), p.valid) << p.word;

    const struct {
        const char* low;
        const char* high;
        bool valid;
    } ranges[] = {
        {"192.168.1.1", "192.168.1.100", true},
        {"192.168.1.9", "192.168.1.10", true},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.01.1", "10.0.1.2", true},   // 01 and 1 are equal as numbers
        {"10.0.0.1.7", "10.0.0.2", true},  // decided before the missing piece
        {"1.2.3", "1.2.3.4", true},        // nothing checks the number of pieces
        {"10.0.0.1", "192.168.0.1", false},
        {"192.168.1.20", "192.168.1.1", false},
        {"10.0.0.1", "10.0.0", false},  // the high end runs out of pieces
        {"1.2", "1", false},
        {"10.0.0.a", "10.0.0.b", false},
        {"10.0.0.99999999999", "10.0.0.99999999998", false},
        {"", "1.2.3.4", false},
        {"1.2.3.4", "", false},
    };
    // compareDottedValues is true when the low end is not above the high end, compared piece by
    // piece as numbers.
    for (const auto& r : ranges)
        EXPECT_EQ(compareDottedValues(r.low, r.high), r.valid) << r.low << "-" << r.high;
}

// -curmode ignores a trailing word. -setmode accepts 0 to 3 and sends them inside the
// function-enable request.
TEST_F(AccessOptionsTest, UsbModeAndDevices) {
    runSteps({
        {"usb -curmode x", true, "", {{Com::devcontrol_getFuncEnable, kUsb, "08001008"}}},
        {"usb -setmode 3", true, "", {{Com::devcontrol_configFuncEnable, kUsb, "080010081803"}}},
        {"usb -setmode 0", true, "", {{Com::devcontrol_configFuncEnable, kUsb, "080010081800"}}},
        {"usb -setmode x", false, "param value out of range", {}},
        {"usb -setmode -2", false, "param value out of range", {}},
        {"usb -setmode 4", false, "param value out of range", {}},
        {"usb -setmode", false, "params num is error", {}},
        {"usb -list", true, "", {{Com::devcontrol_getUsbDev, kUsb, ""}}},
        {"usb -setusb 1 true", false, "param value out of range", {}},
    });
    // Three devices: a complete one, one without its class, and one with only a vendor id.
    // Position 4 is out of range.
    Dev::DevUsbInfoList list;
    Dev::DevUsbInfo* a = list.add_usblist();
    a->set_nvid(0x0781);
    a->set_npid(21863);
    a->set_nclassid(8);
    a->set_npass(1);
    a->set_nuse(1);
    Dev::DevUsbInfo* b = list.add_usblist();  // the agent left out its class
    b->set_nvid(1);
    b->set_npid(2);
    b->set_npass(2);
    b->set_nuse(0);
    list.add_usblist()->set_nvid(3);
    dev.setDevUsbInfoList(list);
    // -setusb sends only the named device, with its permission set from true or false. Any other
    // word is refused.
    runSteps({
        {"usb -setusb 2 false",
         true,
         "",
         {{Com::devcontrol_configUsbWhilelist, kUsb, "0801100220002800"}}},
        {"usb -setusb 1 true",
         true,
         "",
         {{Com::devcontrol_configUsbWhilelist, kUsb, "08810f10e7aa01180820012801"}}},
        {"usb -setusb 2 yes", false, "param value out of range", {}},
        {"usb -setusb 4 true", false, "param value out of range", {}},
        {"usb -setusb 2", false, "params num is error", {}},
    });
}

// Each answer the parser displays must have a handler, and the count catches a handler added
// without being listed here.
TEST_F(AccessOptionsTest, DisplaysAreRegisteredForTheirAnswers) {
    for (Com::ECmdType cmd :
         {Com::access_getAllUsers, Com::access_GetMode, Com::access_ObjectDetail,
          Com::access_PriDetail, Com::access_GetPriProcess, Com::netcontrol_getNetDevice,
          Com::netcontrol_getRuleList, Com::base_State, Com::devcontrol_getFuncEnable,
          Com::devcontrol_getUsbDev})
        EXPECT_TRUE(parser->hasResultHandler(cmd)) << cmd;
    EXPECT_EQ(parser->resultHandlers.size(), 10u);
}

// Each page header prints the total pages from the count cache and the current page as index plus
// one.
TEST_F(AccessOptionsTest, ObjectAndRulePagesHeadedWithinTheTotal) {
    // Object rows show the file name after the last slash, which is empty for "/etc/", next to the
    // full path.
    const VktTableColumns objColumns{3, {10, 20, 40}, {"序号", "名称", "路径"}};
    cacheObjectPage(31);
    parser->objPageIndex = 1;
    EXPECT_EQ(
        captured([&] { parser->resultHandlers[Com::access_ObjectDetail](); }),
        "数据总页数:3\n当前页码:2\n" +
            expectedTable(objColumns,
                          {{"1", "", "/etc/"}, {"2", "passwd", "/etc/passwd"}, {"3", "x", "/x"}}));
    // The agent now counts fewer rows: the header names the page whose rows
    // were asked for, and the kept index comes back within the total.
    parser->objPageIndex = 2;
    // 16 rows is two pages, but index 2 was asked for. The header shows page 3, and the index is
    // pulled back to the last page, 1.
    cache.count.set_ncount(16);
    const std::string threeOfTwo = "数据总页数:2\n当前页码:3\n";
    EXPECT_EQ(captured([&] { parser->showObjList(); }).substr(0, threeOfTwo.size()), threeOfTwo);
    EXPECT_EQ(parser->objPageIndex, 1);
    // With nothing counted, there is still one page, and the index falls back to 0.
    cache.count.set_ncount(0);
    cache.detail.Clear();
    EXPECT_EQ(captured([&] { parser->showObjList(); }),
              "数据总页数:1\n当前页码:2\n" + expectedTable(objColumns, {}));
    EXPECT_EQ(parser->objPageIndex, 0);

    cacheRules(31);
    parser->rulePageIndex = 2;
    auto page = net.getNetRuleInfoAsr();
    // Only state 0 has a label of its own: state 7 is shown with the same label as state 1.
    page.mutable_ruleinfos(1)->set_nstate(7);
    net.setNetRuleInfoAsr(page);
    const VktTableColumns ruleColumns{
        10,
        {10, 20, 6, 6, 6, 6, 10, 30, 20, 20},
        {"序号", "规则名", "策略", "方向", "优先级", "协议", "端口", "IP", "进程", "描述"}};
    EXPECT_EQ(captured([&] { parser->resultHandlers[Com::netcontrol_getRuleList](); }),
              "数据总页数:3\n当前页码:3\n" +
                  expectedTable(ruleColumns, {{"1", "r1", "放行", "全部", "100", "TCP", "80-80",
                                               "*", "curl", "d"},
                                              // direction 7 and protocol 5 have no label
                                              {"2", "r2", "放行", "", "3", "", "", "", "", ""}}));
    // As with objects, an empty count leaves one page and pulls the rule index back to 0.
    cacheRules(0);
    const std::string threeOfOne = "数据总页数:1\n当前页码:3\n";
    EXPECT_EQ(captured([&] { parser->showRuleList(); }).substr(0, threeOfOne.size()), threeOfOne);
    EXPECT_EQ(parser->rulePageIndex, 0);
}

// Device states other than 0 are shown with the allowed label, as tun0's 5 shows.
TEST_F(AccessOptionsTest, InterfaceUsbAndProcessDisplays) {
    Net::NetDeviceInfos devices;
    const struct {
        const char* name;
        int state;
    } rows[] = {{"eth0", 1}, {"wlan0", 0}, {"tun0", 5}};
    for (const auto& r : rows) {
        auto* d = devices.add_deviceinfos();
        d->set_strdevicename(r.name);
        d->set_nstate(r.state);
    }
    net.setNetDeviceInfos(devices);
    EXPECT_EQ(
        captured([&] { parser->resultHandlers[Com::netcontrol_getNetDevice](); }),
        expectedTable({3, {10, 20, 20}, {"序号", "网卡名称", "状态"}},
                      {{"1", "eth0", "允许"}, {"2", "wlan0", "禁用"}, {"3", "tun0", "允许"}}));

    // The mode line is printed only for device type 0, subtype 8. A mode value with no name leaves
    // the text after the label empty.
    const std::string label = "所有模式:0-关闭,1-审计模式,2-控制模式,3-控制和审计模式\n当前模式:";
    const struct {
        int type;
        int subType;
        int open;
        std::string printed;
    } modes[] = {
        {0, 8, 2, label + "控制模式\n"},
        {0, 8, 9, label + "\n"},  // no name for it
        {0, 8, -1, label + "\n"},
        {0, 9, 2, ""},  // another function
        {1, 8, 2, ""},
    };
    for (const auto& m : modes) {
        Dev::DevFuncEnableInfo info;
        info.set_ndevtype(m.type);
        info.set_nsubtype(m.subType);
        info.set_nopen(m.open);
        dev.setDevFuncEnableInfo(info);
        EXPECT_EQ(captured([&] { parser->resultHandlers[Com::devcontrol_getFuncEnable](); }),
                  m.printed)
            << m.type << " " << m.subType << " " << m.open;
    }

    // Ids print in decimal: 0x0781 is 1921 and 0x5567 is 21863. A missing use state shows as not
    // inserted.
    Dev::DevUsbInfoList list;
    Dev::DevUsbInfo* a = list.add_usblist();
    a->set_nvid(0x0781);
    a->set_npid(0x5567);
    a->set_npass(1);
    a->set_nuse(1);
    Dev::DevUsbInfo* b = list.add_usblist();
    b->set_nvid(1);
    b->set_npid(2);
    b->set_npass(2);
    dev.setDevUsbInfoList(list);
    EXPECT_EQ(captured([&] { parser->resultHandlers[Com::devcontrol_getUsbDev](); }),
              expectedTable(
                  {5, {10, 20, 20, 20, 20}, {"序号", "供应商ID", "产品识别码", "权限", "状态"}},
                  {{"1", "1921", "21863", "启用", "已插入"}, {"2", "1", "2", "禁用", "未插入"}}));

    // Before any exception list is cached, the process display prints nothing at all.
    const VktTableColumns processColumns{3, {10, 20, 20}, {"序号", "进程", "描述"}};
    EXPECT_EQ(captured([&] { parser->resultHandlers[Com::access_GetPriProcess](); }), "");
    // Type 4 is displayed too. Only the first owner's processes are listed, so "other" never
    // appears.
    cacheExceptions(4);  // any kind is shown; only the first owner
    EXPECT_EQ(captured([&] { parser->showProList(); }),
              expectedTable(processColumns, {{"1", "/usr/bin/a", "x"}, {"2", "/usr/bin/b", ""}}));
    // An owner without processes prints the header with no rows.
    Vkt::Base::PriExceptionAsr noProcesses;
    noProcesses.add_exceptionlist()->set_strname("root");
    exceptions.setPriExceptionAsr(noProcesses);
    EXPECT_EQ(captured([&] { parser->showProList(); }), expectedTable(processColumns, {}));
}

// `value` starts at 7 to show that the strict reader always writes it, 0 when no digit is found
// and the clamped limit on overflow. readNumberArg must return the same number in every case,
// failures included.
TEST(NumberArg, StrictReadingNeedsADigit) {
    const struct {
        const char* word;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},
                 {"2x", true, 2},
                 {" 3", true, 3},
                 {"+1", true, 1},
                 {"-2", true, -2},
                 {"off", false, 0},
                 {"", false, 0},
                 {"-", false, 0},
                 {" ", false, 0},
                 {"x2", false, 0},
                 {"2147483647", true, 2147483647},
                 {"2147483648", false, 2147483647},
                 {"-2147483649", false, -2147483647 - 1},
                 {"99999999999999999999", false, 2147483647}};
    for (const auto& c : cases) {
        int value = 7;
        EXPECT_EQ(readStrictNumberArg(c.word, value), c.ok) << c.word;
        EXPECT_EQ(value, c.value) << c.word;
        EXPECT_EQ(value, readNumberArg(c.word)) << c.word;
    }
}

}  // namespace
