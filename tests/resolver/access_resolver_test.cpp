// The access parser: its frame (dispatch, help, command words, start-up
// query), the argument checks and wire bytes of the model, mode, user and
// subject commands, and the displays of their cached answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/resolver/AccessResolverFixture.h"

namespace {

// Each line fails for its own reason: an empty or unknown first word, a first word or an option in
// the wrong case, another module's word, or "help" and a bare "mac" with no option. None of them
// may set an error text.
TEST_F(AccessResolverTest, LinesNoHandlerTakesAreRejectedSilently) {
    for (const char* line : {"help", "mac", "", "nac -curmodel", "usb -userlist", "MAC -curmodel",
                             "mac -CURMODEL", "ima -curmodel"}) {
        EXPECT_FALSE(parser->parseCommand(splitBlank(line))) << line;
        EXPECT_EQ(parser->errorText, "") << line;
    }
    // Checked once after the loop, so none of the rejected lines may have queued a request.
    EXPECT_TRUE(session->taken().empty());
}

// One row of the handler table. For rejected lines, command 0 and an empty hex are never compared,
// because the loop stops before it reads them.
struct HandlerCase {
    const char* line;
    int model;  // cached model before the command
    bool accepted;
    const char* error;
    int command;
    const char* hex;  // request body
};

// Users cached as by "-userlist": root, then alice; subjects as by
// "-sublist 7": root, then bob whose full name and user id the agent left out.
const HandlerCase kHandlerCases[] = {
    {"mac -curmodel", 0, true, "", Com::access_GetMode, ""},
    {"mac -curmodel extra", 0, true, "", Com::access_GetMode, ""},
    {"mac -setmodel 2", 0, true, "", Com::access_ConfigMode, "0802"},
    {"mac -setmodel 1 2", 0, true, "", Com::access_ConfigMode, "0801"},
    {"mac -setmodel 2x", 0, true, "", Com::access_ConfigMode, "0802"},
    {"mac -setmodel 3", 0, false, "param value out of range", 0, ""},
    {"mac -setmodel 0", 0, false, "param value out of range", 0, ""},
    {"mac -setmodel BLP", 0, false, "param value out of range", 0, ""},
    {"mac -setmodel 4294967298", 0, false, "param value out of range", 0, ""},
    {"mac -setmodel -4294967295", 0, false, "param value out of range", 0, ""},
    {"mac -setmodel", 0, false, "params num is error", 0, ""},
    {"mac -curmode", 0, true, "", Com::base_State, "086f"},
    {"mac -setmode 3", 0, true, "", Com::base_StateConfig, "086f1003"},
    {"mac -setmode 2x", 0, true, "", Com::base_StateConfig, "086f1002"},
    {"mac -setmode 0", 0, true, "", Com::base_StateConfig, "086f1000"},
    // A word without a digit is no mode: it must not switch control off.
    {"mac -setmode off", 0, false, "param value out of range", 0, ""},
    {"mac -setmode audit", 0, false, "param value out of range", 0, ""},
    {"mac -setmode 4294967296", 0, false, "param value out of range", 0, ""},
    {"mac -setmode 4", 0, false, "param value out of range", 0, ""},
    {"mac -setmode -1", 0, false, "param value out of range", 0, ""},
    {"mac -setmode 1 2", 0, false, "params num is error", 0, ""},
    {"mac -setmode", 0, false, "params num is error", 0, ""},
    {"mac -userlist", 0, true, "", Com::access_getAllUsers, ""},
    {"mac -sublist 5", 0, false, "请先查看当前模型", 0, ""},
    {"mac -sublist", 0, false, "请先查看当前模型", 0, ""},
    {"mac -sublist 5", 2, true, "", Com::access_PriDetail, "08051002"},
    {"mac -sublist 3xyz 9", 1, true, "", Com::access_PriDetail, "08031001"},
    {"mac -sublist 0", 2, false, "param value out of range", 0, ""},
    {"mac -sublist 11", 2, false, "param value out of range", 0, ""},
    {"mac -sublist abc", 2, false, "param value out of range", 0, ""},
    {"mac -sublist", 2, false, "params num is error", 0, ""},
    {"mac -subadd 3 1", 0, false, "请先查看当前模型", 0, ""},
    {"mac -subadd 5", 2, false, "params num is error", 0, ""},
    {"mac -subadd 11 1", 2, false, "param value out of range", 0, ""},
    {"mac -subadd 11", 2, false, "param value out of range", 0, ""},
    {"mac -subadd 3 0", 2, false, "param value out of range", 0, ""},
    {"mac -subadd 3 3", 2, false, "param value out of range", 0, ""},
    {"mac -subadd 3 2 x", 2, true, "", Com::access_ConfigPriUser,
     "0802"
     "1217"
     "0801"
     "1205616c696365"
     "1a07416c6963652041"
     "20e807"
     "2803"},
    {"mac -subdel 3 2", 2, true, "", Com::access_ConfigPriUser,
     "0802"
     "1209"
     "0802"
     "1203626f62"
     "2803"},
    {"mac -subdel 4 1", 1, true, "", Com::access_ConfigPriUser,
     "0801"
     "1212"
     "0802"
     "1204726f6f74"
     "1a04726f6f74"
     "2000"
     "2804"},
    {"mac -subdel 3 3", 2, false, "param value out of range", 0, ""},
    {"mac -subdel 3", 2, false, "params num is error", 0, ""},
};

// The table fixes the order of checks. With no model cached, -sublist and -subadd refuse with the
// model hint before they count their arguments. -subadd checks its level before its argument
// count, so "-subadd 11" reports the range and "-subadd 5" the count. -setmodel takes 1 to 2 and
// ignores extra words, while -setmode takes 0 to 3 and refuses them.
TEST_F(AccessResolverTest, HandlersCheckArgumentsAndSendTheirRequest) {
    // Two cached users and two cached subjects give an index range of 1 to 2. -subadd takes its
    // index from the users and -subdel from the subjects, so index 3 is out of range for both.
    addUser("root", "root", 0);
    addUser("alice", "Alice A", 1000);
    auto* root = cache.subjects.add_pridetails();
    root->set_strusername("root");
    root->set_strfullname("root");
    root->set_nuserid(0);
    root->set_nrank(7);
    auto* bob = cache.subjects.add_pridetails();
    bob->set_strusername("bob");
    bob->set_nrank(7);

    for (const HandlerCase& c : kHandlerCases) {
        // The model is cached before each line because -sublist, -subadd and -subdel read it; a
        // value of 0 makes them ask for the model first.
        cache.model.set_nmode(static_cast<Acc::EAccessMode>(c.model));
        // Cleared for each case, so a stale error from the previous line cannot satisfy the check.
        parser->errorText.clear();
        EXPECT_EQ(parser->parseCommand(splitBlank(c.line)), c.accepted) << c.line;
        EXPECT_EQ(parser->errorText, c.error) << c.line;
        // Taking the recorded requests empties the recorder, so each case sees only what its own
        // line sent.
        std::vector<SentRequest> sent = session->taken();
        if (!c.accepted) {
            EXPECT_TRUE(sent.empty()) << c.line;
            continue;
        }
        // ASSERT ends the test here, because sent[0] is only valid when exactly one request was
        // sent.
        ASSERT_EQ(sent.size(), 1u) << c.line;
        EXPECT_EQ(sent[0].command, c.command) << c.line;
        EXPECT_EQ(sent[0].module, Com::Module_AccessControl) << c.line;
        EXPECT_EQ(toHex(sent[0].data), c.hex) << c.line;
    }
}

TEST_F(AccessResolverTest, LevelArgumentReadsLikeStrtol) {
    const struct {
        const char* word;
        bool ok;
        int level;
    } cases[] = {{"1", true, 1},   {"10", true, 10},        {"3xyz", true, 3}, {" 4", true, 4},
                 {"+5", true, 5},  {"0", false, 0},         {"11", false, 0},  {"abc", false, 0},
                 {"-1", false, 0}, {"4294967297", false, 0}};
    // As with strtol, the word may start with blanks and a plus sign and may end in junk ("3xyz"
    // gives 3), but the value must lie in 1 to 10. 4294967297 is refused rather than cut to 32
    // bits, where it would become 1.
    for (const auto& c : cases) {
        // Preset to -7, so an accepted word has to overwrite it.
        int level = -7;
        parser->errorText.clear();
        EXPECT_EQ(parser->parseLevelArg({c.word}, level), c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(level, c.level) << c.word;
        }
        EXPECT_EQ(parser->errorText, c.ok ? "" : "param value out of range") << c.word;
    }
    int level = 0;
    // An empty argument list is a count error, not a range error.
    EXPECT_FALSE(parser->parseLevelArg({}, level));
    EXPECT_EQ(parser->errorText, "params num is error");
}

TEST_F(AccessResolverTest, StartUpQueryAsksForTheModel) {
    // The start-up query is the same request "mac -curmodel" sends.
    parser->queryInitState();
    std::vector<SentRequest> sent = session->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, Com::access_GetMode);
    EXPECT_EQ(sent[0].module, Com::Module_AccessControl);
    EXPECT_EQ(sent[0].data, "");
}

TEST_F(AccessResolverTest, PutsItsWordsBeneathAccessInTheTree) {
    // "nac" and its words are offered here even though the parser rejects "nac -curmodel" in the
    // first test.
    EXPECT_EQ(completions("access "), (Words{"help", "mac", "nac", "usb"}));
    EXPECT_EQ(completions("access mac "),
              (Words{"-curmodel", "-setmodel", "-curmode", "-setmode", "-userlist", "-sublist",
                     "-subadd", "-subdel", "-objlist", "-objadd", "-objdel", "-prolist", "-proadd",
                     "-prodel", "-prochange"}));
    EXPECT_EQ(completions("access nac "),
              (Words{"-curmode", "-setmode", "-devlist", "-setdev", "-rulelist", "-ruleadd",
                     "-ruledel", "-rulechange"}));
    EXPECT_EQ(completions("access usb "), (Words{"-setmode", "-curmode", "-list", "-setusb"}));
    EXPECT_EQ(completions(""), (Words{"access"}));
}

TEST_F(AccessResolverTest, DisplaysMapTheirAnswers) {
    for (Com::ECmdType cmd :
         {Com::access_getAllUsers, Com::access_GetMode, Com::access_PriDetail, Com::base_State})
        EXPECT_TRUE(parser->hasResultHandler(cmd)) << cmd;
    EXPECT_FALSE(parser->hasResultHandler(Com::access_ConfigMode));
    EXPECT_FALSE(parser->hasResultHandler(Com::base_StateConfig));
}

TEST_F(AccessResolverTest, ModelDisplaySkipsTheFirstAnswer) {
    const std::string label = "所有模型:1-BLP模型,2-Biba模型\n当前访问控制模型为:";
    cache.model.set_nmode(Acc::AccessMode_Biba);
    // The first call, made through the handler map, prints nothing; the direct calls after it
    // print the label and the model name.
    EXPECT_EQ(captured([&] { parser->resultHandlers[Com::access_GetMode](); }), "");
    EXPECT_EQ(captured([&] { parser->showCurModel(); }), label + "Biba模型\n");
    cache.model.set_nmode(Acc::AccessMode_BLP);
    EXPECT_EQ(captured([&] { parser->showCurModel(); }), label + "BLP模型\n");
    cache.model.set_nmode(Acc::Access_unkonwModel);
    // An unknown model prints the label with an empty name.
    EXPECT_EQ(captured([&] { parser->showCurModel(); }), label + "\n");
}

// After the agent restarts, the new key exchange asks again: that answer
// must not print over the prompt either.
TEST_F(AccessResolverTest, ModelAnswerOfEveryKeyExchangeIsSilent) {
    const std::string label = "所有模型:1-BLP模型,2-Biba模型\n当前访问控制模型为:";
    cache.model.set_nmode(Acc::AccessMode_BLP);
    // Each queryInitState arms the silence again, so on both rounds the first display is empty and
    // the second prints.
    for (int exchange = 1; exchange <= 2; ++exchange) {
        parser->queryInitState();
        EXPECT_EQ(session->taken().size(), 1u) << exchange;
        EXPECT_EQ(captured([&] { parser->showCurModel(); }), "") << exchange;
        EXPECT_EQ(captured([&] { parser->showCurModel(); }), label + "BLP模型\n") << exchange;
    }
}

// showCurMode prints only states of type mac or netAccess, and then marks the cached state unknown
// so one answer prints once. States of other types are left as they are and print nothing.
TEST_F(AccessResolverTest, ModeDisplayPrintsOwnStatesOnce) {
    const std::string label = "所有模式:0-关闭,1-审计模式,2-控制模式,3-控制和审计模式\n当前模式:";
    const struct {
        int type;
        unsigned value;
        std::string printed;
    } cases[] = {
        {Com::State_mac, 3, label + "控制和审计模式\n"},
        {Com::State_netAccess, 0, label + "关闭\n"},
        {Com::State_mac, 9, label + "\n"},  // no name for it, and no read past the list
        {Com::State_ima, 2, ""},
        {Com::State_unknow, 1, ""},
    };
    for (const auto& c : cases) {
        cache.state.set_ntype(static_cast<Com::EStateType>(c.type));
        cache.state.set_nvalue(c.value);
        EXPECT_EQ(captured([&] { parser->showCurMode(); }), c.printed) << c.type << " " << c.value;
        bool own = !c.printed.empty();
        // Own types are reset to State_unknow after printing; other types keep the type they had.
        EXPECT_EQ(cache.state.ntype(), own ? Com::State_unknow : c.type);
        EXPECT_EQ(captured([&] { parser->showCurMode(); }), "");  // printed once
    }
}

// One row of the two-column table {序号 10, 用户名 20} as the table printer lays it out.
std::string userRow(const std::string& index, const std::string& name, int nameWidth) {
    // The index is padded to 10 columns and the name to 20 using the width the caller gives: index
    // "1" gets 9 spaces, and "root" with width 4 gets 16.
    return " " + index + std::string(10 - index.size(), ' ') + " " + name +
           std::string(20 - nameWidth, ' ') + " \n";
}

TEST_F(AccessResolverTest, UserAndSubjectListsNumberTheCachedRows) {
    // 序号 takes four columns and 用户名 six, so 6 and 14 spaces pad them to 10 and 20.
    const std::string title =
        " 序号" + std::string(6, ' ') + " 用户名" + std::string(14, ' ') + " \n";
    // With nothing cached, the table is the title and a blank line.
    EXPECT_EQ(captured([&] { parser->showUserList(); }), title + "\n");

    addUser("root", "root", 0);
    addUser("alice", "Alice A", 1000);
    EXPECT_EQ(captured([&] { parser->showUserList(); }),
              title + userRow("1", "root", 4) + userRow("2", "alice", 5) + "\n");

    // A subject with an empty name is skipped but still uses up its number, so carol is row 3.
    for (const char* name : {"root", "", "carol"})
        cache.subjects.add_pridetails()->set_strusername(name);
    EXPECT_EQ(captured([&] { parser->showSubList(); }),
              title + userRow("1", "root", 4) + userRow("3", "carol", 5) + "\n");
}

TEST_F(AccessResolverTest, UserNamesFromTheAgentCannotSteerTheTerminal) {
    // Control bytes in names are printed as \xNN text: "\x1b[2J\x1b[H" becomes 13 columns, four
    // for each escaped byte plus five others. The subject name also comes to 13: one, two escaped
    // bytes of four each, and four.
    addUser("\x1b[2J\x1b[H", "x", 7);
    cache.subjects.add_pridetails()->set_strusername("a\r\n[OK]");
    const std::string title =
        " 序号" + std::string(6, ' ') + " 用户名" + std::string(14, ' ') + " \n";
    EXPECT_EQ(captured([&] { parser->showUserList(); }),
              title + userRow("1", "\\x1b[2J\\x1b[H", 13) + "\n");
    EXPECT_EQ(captured([&] { parser->showSubList(); }),
              title + userRow("1", "a\\x0d\\x0a[OK]", 13) + "\n");
}

}  // namespace
