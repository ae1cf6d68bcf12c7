/*
 * Provides the helpers every module command parser shares: printing flushed lines and tabular help
 * screens, reading numeric arguments into ranges with the shared refusal texts, serializing
 * requests, and checking the cached scan answers. printHelpScreen feeds printHelpTable, which
 * splits each help line into cells.
 */
#include "resolver/VktResolverCommon.h"

#include <cstdio>

#include <google/protobuf/message_lite.h>

#include "Interface/IVktCompleteProtectMgr.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktUiTexts.h"

void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// If there is no blank, find returns npos and the whole line is the word; for example "-mode x"
// gives "-mode".
std::string optionWord(const std::string& helpLine) {
    return helpLine.substr(0, helpLine.find(' '));
}

VktTableColumns helpColumns(int optionWidth, int functionWidth, int descriptionWidth) {
    return VktTableColumns{3,
                           {optionWidth, functionWidth, descriptionWidth},
                           {"OPTION", titleFunction, titleDescription}};
}

void printHelpTable(const VktTableColumns& columns, const std::vector<VktTextRef>& lines) {
    VktTextTable table;
    table.build(columns);
    for (const std::string& line : lines) {
        // A description that goes on in a second row is three cells of the
        // console's own text: its rest stays in the description column.
        const size_t first = line.find(' ');
        // second stays npos when there is no first blank, so such lines fall to addLine.
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        // For example "-a b c\nd" becomes the cells "-a", "b" and "c\nd". A line break before the
        // second blank does not count.
        if (second != std::string::npos && line.find('\n', second) != std::string::npos) {
            table.addOwnRow(AlignLeft,
                            {line.substr(0, first), line.substr(first + 1, second - first - 1),
                             line.substr(second + 1)});
        } else {
            table.addLine(AlignLeft, line);
        }
    }
    table.print();
    table.destroy();
}

void printHelpScreen(std::initializer_list<VktTextRef> intro, const VktTableColumns& columns,
                     std::initializer_list<VktHelpSection> sections) {
    for (const std::string& line : intro) printLine(line);
    for (const VktHelpSection& section : sections) {
        printLine(section.heading);
        printHelpTable(columns, section.rows);
    }
}

std::string requestBytes(const google::protobuf::MessageLite& msg) {
    return msg.SerializePartialAsString();
}

// row is written even when it is out of range, so callers must rely only on the return value.
bool readRowArg(const std::string& word, int rowCount, int& row) {
    row = readNumberArg(word);
    return row >= 1 && row <= rowCount;
}

bool readRowArgs(const std::vector<std::string>& args, size_t wordCount, int rowCount, int& row,
                 std::string& errorText) {
    if (args.size() != wordCount) {
        errorText = kParamsNumError;
        return false;
    }
    if (!readRowArg(args[0], rowCount, row)) {
        errorText = kValueOutOfRange;
        return false;
    }
    return true;
}

bool readRangeArg(const std::vector<std::string>& args, int lo, int hi, int& value,
                  std::string& errorText) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    value = readNumberArg(args[0]);
    if (value < lo || value > hi) {
        errorText = kValueOutOfRange;
        return false;
    }
    return true;
}

bool readSwitchArg(const std::vector<std::string>& args, int max, int& value,
                   std::string& errorText) {
    if (args.size() != 1) {
        errorText = kParamsNumError;
        return false;
    }
    // The strict read refuses words that readNumberArg would take as 0, and the range check then
    // limits the value to 0..max.
    if (!readStrictNumberArg(args[0], value) || value < 0 || value > max) {
        errorText = kValueOutOfRange;
        return false;
    }
    return true;
}

// False when the measurement manager is missing. Otherwise either cached answer suffices:
// integrity state 3, or system scan state 4.
bool vktFullScanDone() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return false;
    return mgr->getImaInitStateAsr().nstate() == 3 ||
           mgr->getSystemScanStateAsr().ncurscanstate() == 4;
}
