// Shapes the module parsers share: option words bound with their completion
// lines, help screens, row arguments and partial request bytes.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Vkt.NetControl.pb.h"
#include "data/VktCmdTreeMgr.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"

namespace {

// A parser whose handlers take their words by value, as some parsers do.
struct ByValueParser {
    bool onList(std::string word) {
        seen.push_back("list " + word);
        return true;
    }
    bool onAdd(std::string word) {
        seen.push_back("add " + word);
        return false;
    }
    std::vector<std::string> seen;
};

TEST(ResolverCommon, OptionsAreBoundAndCompletedInOrder) {
    const std::string list = "-list 查看列表 默认显示第一页";
    const std::string add = "-add 增加 增加一项";
    VktCmdTreeMgr tree;
    tree.addItem("mod", "mod 模块");
    tree.addSubItem("mod", "sub", "sub 子模块");
    ByValueParser parser;
    std::map<std::string, std::function<bool(std::string)>> options;
    addOptions<ByValueParser, std::string>(
        options, &tree, "sub", &parser,
        {{add, &ByValueParser::onAdd}, {list, &ByValueParser::onList}});
    ASSERT_EQ(options.size(), 2u);
    EXPECT_TRUE(options.at("-list")("x"));
    EXPECT_FALSE(options.at("-add")("y"));
    EXPECT_EQ(parser.seen, (std::vector<std::string>{"list x", "add y"}));
    auto candidates = tree.complete("mod sub ");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], (VktCmdCandidate{"-add", add}));
    EXPECT_EQ(candidates[1], (VktCmdCandidate{"-list", list}));
    // Without a tree the options are bound all the same.
    options.clear();
    addOptions<ByValueParser, std::string>(options, nullptr, "sub", &parser,
                                           {{list, &ByValueParser::onList}});
    EXPECT_EQ(options.count("-list"), 1u);
    EXPECT_EQ(optionWord("help"), "help");
}

TEST(ResolverCommon, HelpScreenPrintsIntroThenEachSectionWithItsTable) {
    const std::string banner = "....banner....";
    const std::string heading = "\nheading";
    const std::string row = "-a 标题 描述文字";
    VktTableColumns columns = helpColumns(15, 20, 66);
    EXPECT_EQ(columns.headers, (std::vector<std::string>{"OPTION", "功能", "描述"}));
    VktTextTable table;
    table.build(columns);
    table.addLine(AlignLeft, row);
    std::string expectedTable = table.text() + "\n";
    table.destroy();

    testing::internal::CaptureStdout();
    printHelpScreen({banner}, columns, {{heading, {row}}, {heading, {row}}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              banner + "\n" + heading + "\n" + expectedTable + heading + "\n" + expectedTable);
}

// A help line whose description goes on after a line break keeps that rest in
// the description column of a second row, never at the start of a line.
TEST(ResolverCommon, HelpRowWithALineBreakContinuesInItsColumn) {
    const std::string row =
        "-list 查看列表状态 列出所有功能,默认显示第一页\n加P和N显示上一页和下一页";
    testing::internal::CaptureStdout();
    printHelpTable(helpColumns(15, 20, 56), {row});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string rest = "加P和N显示上一页和下一页";
    const size_t at = out.find(rest);
    ASSERT_NE(at, std::string::npos) << out;
    const size_t lineStart = out.rfind('\n', at) + 1;
    // One leading blank, then the option and function columns (15 + 20) and
    // their separators, all blank.
    EXPECT_EQ(out.substr(lineStart, at - lineStart), std::string(1 + 15 + 1 + 20 + 1, ' ')) << out;
    EXPECT_NE(out.find(" -list           查看列表状态         列出所有功能,默认显示第一页"),
              std::string::npos)
        << out;
}

TEST(ResolverCommon, RowArgumentsAndPartialRequests) {
    const struct {
        const char* word;
        int rows;
        bool ok;
    } cases[] = {{"1", 3, true},    {"3x", 3, true}, {"4", 3, false},  {"0", 3, false},
                 {"abc", 3, false}, {"1", 0, false}, {"-1", 3, false}, {"4294967297", 3, false}};
    for (const auto& c : cases) {
        int row = 0;
        EXPECT_EQ(readRowArg(c.word, c.rows, row), c.ok) << c.word;
    }
    using Words = std::vector<std::string>;
    const struct {
        Words args;
        size_t wordCount;
        const char* error;  // "" when accepted
    } rowCases[] = {{{"2", "true"}, 2, ""},
                    {{"2"}, 2, "params num is error"},
                    {{"2", "x", "y"}, 2, "params num is error"},
                    {{"4", "true"}, 2, "param value out of range"},
                    {{}, 1, "params num is error"}};
    for (const auto& c : rowCases) {
        int row = 0;
        std::string error;
        EXPECT_EQ(readRowArgs(c.args, c.wordCount, 3, row, error), *c.error == 0) << c.error;
        EXPECT_EQ(error, c.error);
        if (*c.error == 0) {
            EXPECT_EQ(row, 2);
        }
    }
    const struct {
        Words args;
        int max;
        const char* error;
    } switchCases[] = {{{"3"}, 3, ""},
                       {{"0"}, 1, ""},
                       {{"2"}, 1, "param value out of range"},
                       {{"off"}, 3, "param value out of range"},
                       {{"-1"}, 3, "param value out of range"},
                       {{}, 3, "params num is error"},
                       {{"1", "1"}, 3, "params num is error"}};
    for (const auto& c : switchCases) {
        int value = -5;
        std::string error;
        EXPECT_EQ(readSwitchArg(c.args, c.max, value, error), *c.error == 0) << c.error;
        EXPECT_EQ(error, c.error);
    }

    // A range argument reads leniently ("2x" is 2, "abc" is 0) and ignores
    // words after the first.
    const struct {
        Words args;
        int value;
        const char* error;
    } rangeCases[] = {{{"2x"}, 2, ""},
                      {{"3", "junk"}, 3, ""},
                      {{"abc"}, 0, "param value out of range"},
                      {{"4"}, 4, "param value out of range"},
                      {{}, -5, "params num is error"}};
    for (const auto& c : rangeCases) {
        int value = -5;
        std::string error;
        EXPECT_EQ(readRangeArg(c.args, 1, 3, value, error), *c.error == 0) << c.error;
        EXPECT_EQ(value, c.value) << c.error;
        EXPECT_EQ(error, c.error);
    }

    // A record the agent sent without its required fields still has bytes.
    Vkt::NetControl::NetRuleInfo rule;
    rule.set_strrulename("r");
    EXPECT_FALSE(rule.IsInitialized());
    EXPECT_EQ(requestBytes(rule), std::string("\x0a\x01r", 3));
}

}  // namespace
