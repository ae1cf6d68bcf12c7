/*
 * Pins the shape of the resolver's fixed help and interface strings. Help option lines must split
 * at single blanks into an option word, a title and a description. Banners must carry fixed runs
 * of dots around a colored module word, and a heading may begin with a line break only when it
 * opens a screen. The mode-name tables are checked for size, first entry and lookup by value.
 * Several prompt and message labels are checked for whether they start or end with a line break.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver/VktHelpTexts.h"
#include "resolver/VktUiTexts.h"

namespace {

// Splits at every single blank and keeps the empty pieces between repeated blanks, so "a  b" gives
// "a", "" and "b". A line with no blank gives one field, the whole line.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1) {
        out.push_back(line.substr(start, blank - start));
    }
    out.push_back(line.substr(start));
    return out;
}

// A help line fills one row of a help table: word, title, description.
TEST(HelpTexts, OptionLinesHaveTheirFields) {
    // Each listed line must split into exactly three non-empty fields. That means exactly two
    // blanks, never doubled, so neither the title nor the description may contain a blank. The
    // first field must begin with a dash.
    const std::vector<const std::string*> threeFields = {&helpCurMode,
                                                         &helpSetMode,
                                                         &helpList,
                                                         &helpCurModel,
                                                         &helpSetModel,
                                                         &helpUserList,
                                                         &helpSubList,
                                                         &helpSubAdd,
                                                         &helpSubDel,
                                                         &helpObjList,
                                                         &helpObjAdd,
                                                         &helpObjDel,
                                                         &helpMacProAdd,
                                                         &helpMacProDel,
                                                         &helpMacProChange,
                                                         &helpMacProList,
                                                         &helpDevList,
                                                         &helpSetDev,
                                                         &helpRuleList,
                                                         &helpRuleAdd,
                                                         &helpRuleDel,
                                                         &helpRuleChange,
                                                         &helpUsbList,
                                                         &helpSetUsb,
                                                         &helpLogTime,
                                                         &helpLogAudit,
                                                         &helpLogUser,
                                                         &helpLogResult,
                                                         &helpFuncList,
                                                         &helpCreState,
                                                         &helpCreList,
                                                         &helpStaticScan,
                                                         &helpScanState,
                                                         &helpStaticList,
                                                         &helpSingleScan,
                                                         &helpProgressAdd,
                                                         &helpProgressDel,
                                                         &helpProgressChange,
                                                         &helpExceptionAdd,
                                                         &helpExceptionDel,
                                                         &helpExceptionChange,
                                                         &helpExceptionList,
                                                         &helpAppSignState,
                                                         &helpAppSignSetState,
                                                         &helpKernelAdd,
                                                         &helpKernelChange,
                                                         &helpKernelDel,
                                                         &helpKernelSignState,
                                                         &helpKernelSignSetState,
                                                         &helpDirAdd,
                                                         &helpDirChange,
                                                         &helpDirDel,
                                                         &helpFileAdd,
                                                         &helpFileChange,
                                                         &helpFileDel,
                                                         &helpSoftUnloadAdd,
                                                         &helpSoftUnloadChange,
                                                         &helpSoftUnloadDel,
                                                         &helpOneMode,
                                                         &helpOneSetPolicy,
                                                         &helpOnePolicy,
                                                         &helpOneSetThree,
                                                         &helpOneThree,
                                                         &helpOneProcess,
                                                         &helpBaselineScan,
                                                         &helpBaselineList,
                                                         &helpBaselineSetItem,
                                                         &helpBaselineOneConfig,
                                                         &helpBaselineResetConfig,
                                                         &helpBaselineLevel,
                                                         &helpBaselineSetLevel,
                                                         &helpPolicyImport,
                                                         &helpPolicyExport};
    for (const std::string* line : threeFields) {
        std::vector<std::string> parts = fields(*line);
        // ASSERT stops at the first line with the wrong count before any field is indexed.
        ASSERT_EQ(parts.size(), 3u) << *line;
        EXPECT_EQ(parts[0][0], '-') << *line;
        for (const std::string& part : parts) EXPECT_FALSE(part.empty()) << *line;
    }
    // helpWord and helpLogPage have only two fields, which is why they are checked apart from the
    // three-field list.
    EXPECT_EQ(fields(helpWord), (std::vector<std::string>{"help", "帮助文档"}));
    EXPECT_EQ(fields(helpLogPage), (std::vector<std::string>{"--page", "当前日志数据页码"}));
    // fields splits only at blanks, so helpBaselineList still passes as three fields although it
    // holds a line break.
    EXPECT_NE(helpBaselineList.find('\n'), std::string::npos);
    // The application and kernel set-state lines are required to be the very same text.
    EXPECT_EQ(helpAppSignSetState, helpKernelSignSetState);
}

TEST(HelpTexts, BannersAndHeadings) {
    struct Banner {
        const std::string* text;
        const char* word;
        size_t dotsAfter;
    } banners[] = {{&helpBannerAccess, "access", 35},
                   {&helpBannerLog, "log", 35},
                   {&helpBannerIma, "ima", 35},
                   {&helpBannerProtect, "protect", 35},
                   {&helpBannerReinforce, "reinforce", 32},
                   {&helpBannerConfig, "config", 35}};
    for (const Banner& b : banners) {
        const std::string& text = *b.text;
        // Every banner starts with 35 dots. The number after the text is size - 1 - index of the
        // last non-dot: for a banner ending in 35 dots, the last non-dot sits 36 bytes from the
        // end. Only reinforce ends with 32 dots.
        EXPECT_EQ(text.find_first_not_of('.'), 35u) << text;
        EXPECT_EQ(text.size() - 1 - text.find_last_not_of('.'), b.dotsAfter) << text;
        // The module word sits in angle brackets, set in bold cyan by ESC[1;36m and reset by
        // ESC[0m.
        EXPECT_NE(text.find(std::string("<\033[1;36m") + b.word + "\033[0m>"), std::string::npos);
    }
    // Only the first heading of a screen starts on a new line.
    for (const std::string* first : {&helpHeadingMac, &helpHeadingSec, &helpHeadingReport,
                                     &helpHeadingProgress, &helpHeadingOne, &helpHeadingPolicy}) {
        // First headings of the six screens begin with a line break.
        EXPECT_EQ((*first)[0], '\n') << *first;
    }
    for (const std::string* later :
         {&helpHeadingNac, &helpHeadingUsb, &helpHeadingStatic, &helpHeadingAppsign,
          &helpHeadingKernel, &helpHeadingKernelblk, &helpHeadingKernelsign, &helpHeadingDir,
          &helpHeadingFile, &helpHeadingSoftunload, &helpHeadingSecbaseline}) {
        // The eleven later headings must not begin with a line break.
        EXPECT_NE((*later)[0], '\n') << *later;
    }
}

TEST(UiTexts, ModeNamesByValue) {
    // Each mode table has four entries indexed by mode value, and entry 0 of both is wordOff.
    ASSERT_EQ(controlModeNames.size(), 4u);
    ASSERT_EQ(measureModeNames.size(), 4u);
    EXPECT_EQ(controlModeNames[0], wordOff);
    EXPECT_EQ(measureModeNames[0], wordOff);
    // Value 3 names the combined mode in each table, and the two tables differ there.
    EXPECT_EQ(vktModeName(controlModeNames, 3), "控制和审计模式");
    EXPECT_EQ(vktModeName(measureModeNames, 3), "度量和审计模式");
    // Values outside 0..3 give an empty name, whether negative, just past the end, or far above
    // the int range, as with 1 << 40.
    for (long long outside : {-1LL, 4LL, 1LL << 40}) {
        EXPECT_EQ(vktModeName(controlModeNames, outside), "") << outside;
    }
    // Labels that end a line of their own and labels that do not.
    EXPECT_EQ(promptEnterInfo.back(), '\n');
    EXPECT_EQ(promptEnterObjectInfo.back(), '\n');
    EXPECT_NE(promptEnterRuleInfo.back(), '\n');
    EXPECT_NE(promptChangeRuleInfo.back(), '\n');
    // msgParamError must start with a line break, and helpHint must end with one.
    EXPECT_EQ(msgParamError.front(), '\n');
    EXPECT_EQ(helpHint.back(), '\n');
}

}  // namespace
