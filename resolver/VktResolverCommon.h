#pragma once

// Shapes every module command parser shares: the help screen and its tables,
// option words bound to handlers and put into the completion tree, row
// arguments, request bytes and printed lines.

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "resolver/VktTextTable.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

// Refusals shared by the parsers (stored in errorText).
inline constexpr const char* kParamsNumError = "params num is error";
inline constexpr const char* kValueOutOfRange = "param value out of range";
// A typed value whose check could not run (no process could be made).
inline constexpr const char* kValueNotChecked = "param value could not be checked";

using VktTextRef = std::reference_wrapper<const std::string>;

// A text followed by a line end, flushed.
void printLine(const std::string& text);

// The option word of a help line: the text before its first blank.
std::string optionWord(const std::string& helpLine);

// Columns of a help table: "OPTION", "功能", "描述" with the module's widths.
VktTableColumns helpColumns(int optionWidth, int functionWidth, int descriptionWidth);
// One help line a row, cut at its blanks into the columns.
void printHelpTable(const VktTableColumns& columns, const std::vector<VktTextRef>& lines);

struct VktHelpSection {
    VktTextRef heading;
    std::vector<VktTextRef> rows;
};
// The intro lines (banner, command format, submodule list), then each section:
// its heading line and its table.
void printHelpScreen(std::initializer_list<VktTextRef> intro, const VktTableColumns& columns,
                     std::initializer_list<VktHelpSection> sections);

// A copy of a cached answer, read through its data manager's getter; an empty
// message when the manager is not registered.
template <class Mgr, class Msg>
Msg cachedAnswer(Msg (Mgr::*getter)()) {
    VktInterfacePtr<Mgr> mgr;
    return mgr ? (mgr.get()->*getter)() : Msg();
}

// Request bytes. Serialized partially: a request that copies a record the
// agent sent without a required field still goes out, and the agent answers.
std::string requestBytes(const google::protobuf::MessageLite& msg);

// Whether the cached measurement answers report a completed full file scan
// (a finished single scan counts too, as the agent reports it in the same
// field). One test for every setting that needs the scan first.
bool vktFullScanDone();

// A row number of the list shown last: true when the word reads (as
// readNumberArg) as 1..rowCount.
bool readRowArg(const std::string& word, int rowCount, int& row);
// Exactly `wordCount` arguments (kParamsNumError), the first a row of a list
// of `rowCount` (readRowArg; kValueOutOfRange). On false errorText is set.
bool readRowArgs(const std::vector<std::string>& args, size_t wordCount, int rowCount, int& row,
                 std::string& errorText);

// The one number argument of a switch (-setmode, -setstate): exactly one word
// (kParamsNumError), 0..max (kValueOutOfRange). A word with no digit ("off")
// is refused rather than read as 0, which switches off. On false errorText is
// set.
bool readSwitchArg(const std::vector<std::string>& args, int max, int& value,
                   std::string& errorText);

// A number argument in lo..hi: at least one word (kParamsNumError; later
// words are not looked at), the first read as readNumberArg (kValueOutOfRange
// outside the range). On false errorText is set.
bool readRangeArg(const std::vector<std::string>& args, int lo, int hi, int& value,
                  std::string& errorText);

// One option of a submodule: its help line (whose first word is the option
// word) and its handler.
template <class Parser, class Arg>
struct VktOptionRow {
    VktTextRef helpLine;
    bool (Parser::*handler)(Arg);
};

// Binds each option word to its handler on `parser` and puts its help line
// under `submodule` in the completion tree, in the order given.
template <class Parser, class Arg>
void addOptions(std::map<std::string, std::function<bool(Arg)>>& options, IVktCmdTreeMgr* tree,
                const std::string& submodule, Parser* parser,
                std::initializer_list<VktOptionRow<Parser, Arg>> rows) {
    for (const auto& row : rows) {
        std::string word = optionWord(row.helpLine);
        options[word] = std::bind(row.handler, parser, std::placeholders::_1);
        if (tree) tree->addSubItem(submodule, word, row.helpLine);
    }
}
