// access nac -ruleadd and -rulechange: the network rule dialog.

#include <initializer_list>
#include <string>
#include <vector>

#include "Interface/IVktNetControlMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.NetControl.pb.h"
#include "base/VktCommonUtil.h"
#include "resolver/VktAccessResolver.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace Net = Vkt::NetControl;
using Args = VktAccessResolver::Args;

namespace {

const char* const kParamIsError = "param is error";
const char* const kIpNotValid = "IP is not valid";
const char* const kProgressNotExist = "progress is not exist";

// Prints the message under the field and returns false, so each check can end with return
// refuse(...).
bool refuse(const char* message) {
    printFieldError(message);
    return false;
}

// This is an exact text match, so "01", " 1" and an empty word are all refused.
bool checkOneOf(const std::string& word, std::initializer_list<const char*> values) {
    for (const char* value : values)
        if (word == value) return true;
    return refuse(kValueOutOfRange);
}

// 0 is block and 1 is allow, matching showRuleList's reading of nstate.
bool checkPolicy(std::string& word) { return checkOneOf(word, {"0", "1"}); }
// Used for both direction and protocol, whose values 0 to 2 index the display's name vectors.
bool checkThreeWay(std::string& word) { return checkOneOf(word, {"0", "1", "2"}); }

// Starts with a digit; its leading number must fit an int.
bool checkPriority(std::string& word) {
    int value = 0;
    if (!word.empty() && word[0] >= '0' && word[0] <= '9' && readStrictNumberArg(word, value))
        return true;
    return refuse(kValueOutOfRange);
}

// "*" stands for any port; otherwise a dashed range must pass portRangeValid, so "80-443" passes
// while "443-80" and a lone "80" are refused.
bool checkPortRange(std::string& word) {
    if (word == "*" || (word.find('-') != std::string::npos && portRangeValid(word))) return true;
    return refuse(kParamIsError);
}

bool checkIpRange(std::string& word) {
    if (word == "*") return true;
    size_t dash = word.find('-');
    if (dash == std::string::npos) return refuse(kParamIsError);
    if (compareDottedValues(word.substr(0, dash), word.substr(dash + 1))) return true;
    return refuse(kIpNotValid);
}

// Only the file name is sent: a path without one ("/usr/bin/", ".",
// "/tmp/..") names no program, and an empty one reads as every program.
bool checkProgress(std::string& word) {
    if (vktNamesAFile(word) && vktPathExists(word)) return true;
    return refuse(kProgressNotExist);
}

bool checkAny(std::string&) { return true; }

// One field of the rule dialog.
struct RuleField {
    // This is a reference to the label text, which must outlive the static field table.
    const std::string& label;
    bool addOnly;   // the name: asked only when a rule is added
    bool optional;  // an empty answer leaves it as it is, in both modes
    bool (*check)(std::string& word);
    void (*store)(Net::NetRuleInfo& rule, const std::string& word);
};

// The nine fields in the order they are asked.
const std::vector<RuleField>& ruleFields() {
    // The table is built on the first call and never destroyed. Each field's check runs before its
    // store, which parses or copies the accepted word.
    static const std::vector<RuleField>& fields = *new std::vector<RuleField>{
        {titleRuleName, true, false, checkAny,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_strrulename(w); }},
        {fieldRulePolicy, false, false, checkPolicy,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_nstate(readNumberArg(w)); }},
        {fieldRuleDirection, false, false, checkThreeWay,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_ndirection(readNumberArg(w)); }},
        {fieldRulePriority, false, false, checkPriority,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_nlevel(readNumberArg(w)); }},
        {fieldRuleProtocol, false, false, checkThreeWay,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_nprotocol(readNumberArg(w)); }},
        {fieldRulePortRange, false, false, checkPortRange,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_strportscope(w); }},
        {fieldRuleIpRange, false, false, checkIpRange,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_stripscope(w); }},
        {fieldRuleProcessPath, false, true, checkProgress,
         [](Net::NetRuleInfo& r, const std::string& w) {
             // Only the program's file name goes to the agent.
             r.set_strprogress(vktLastComponent(w));
         }},
        {fieldRuleDescription, false, true, checkAny,
         [](Net::NetRuleInfo& r, const std::string& w) { r.set_strdesc(w); }},
    };
    return fields;
}

}  // namespace

// The word is split at the first dash, so "0-65535" passes, "100-99" fails on order, and "-5-10"
// fails because its low end is empty.
bool portRangeValid(const std::string& word) {
    size_t dash = word.find('-');
    if (dash == std::string::npos) return false;
    int low = 0;
    int high = 0;
    // An end with no number, or too large for an int, is no port.
    if (!readStrictNumberArg(word.substr(0, dash), low) ||
        !readStrictNumberArg(word.substr(dash + 1), high))
        return false;
    return low >= 0 && high <= 65535 && low <= high;
}

bool compareDottedValues(const std::string& low, const std::string& high) {
    // Empty ends are refused before the first pieces are compared.
    if (low.empty() || high.empty()) return false;
    std::vector<std::string> lowPieces;
    std::vector<std::string> highPieces;
    splitString(low, ".", lowPieces);
    splitString(high, ".", highPieces);
    if (lowPieces[0] != highPieces[0]) return false;
    for (size_t i = 0; i < lowPieces.size(); ++i) {
        // A high end with fewer pieces has nothing to compare this one with.
        if (i >= highPieces.size()) return false;
        // Identical text is skipped without being parsed, so equal non-numeric pieces do not cause
        // a refusal.
        if (lowPieces[i] == highPieces[i]) continue;
        int lowValue = 0;
        int highValue = 0;
        if (!readStrictNumberArg(lowPieces[i], lowValue) ||
            !readStrictNumberArg(highPieces[i], highValue))
            return false;
        if (lowValue != highValue) return lowValue < highValue;
    }
    // This is reached when every low piece equals its counterpart, including a high end with extra
    // pieces such as "10.1" against "10.1.5".
    return true;
}

// A field is stored only when its answer is accepted, so a kept field holds the value the rule
// already had: the listed value when changing, the default when adding.
VktAccessResolver::DialogOutcome VktAccessResolver::inputRule(Net::NetRuleInfo& rule,
                                                              bool changeMode) {
    for (const RuleField& field : ruleFields()) {
        if (changeMode && field.addOnly) continue;
        std::string word;
        // In change mode every field may be left as it is; in add mode only the optional fields
        // may.
        bool keepOnEmpty = changeMode || field.optional;
        switch (promptField(field.label, keepOnEmpty, field.check, errorText, word)) {
            case PromptResult::Accepted:
                field.store(rule, word);
                break;
            case PromptResult::Kept:
                break;
            case PromptResult::Quit:
                // The fields stored so far stay in the rule, but both callers send only on
                // Completed.
                return DialogOutcome::Quit;
            case PromptResult::TooManyErrors:
                return DialogOutcome::Failed;
        }
    }
    return DialogOutcome::Completed;
}

// The rule is filled in place inside the request. Quitting sends nothing yet returns true; only
// too many errors returns false.
bool VktAccessResolver::onRuleAdd(const Args&) {
    Net::ConfigRuleInfo req;
    req.set_nop(Com::Op_add);
    Net::NetRuleInfo* rule = req.add_ruleinfos();
    printLine(promptEnterRuleInfo);
    DialogOutcome outcome = inputRule(*rule, false);
    if (outcome == DialogOutcome::Completed)
        sendRequest(requestBytes(req), Com::netcontrol_configRule, Com::Module_NetControl);
    return outcome != DialogOutcome::Failed;
}

// The row is checked against the page shown last, and the dialog starts from a copy of that rule,
// so the name is kept as listed.
bool VktAccessResolver::onRuleChange(const Args& args) {
    Net::NetRuleInfoAsr page = cachedAnswer(&IVktNetControlMgr::getNetRuleInfoAsr);
    int row = 0;
    if (!readRowArgs(args, 1, page.ruleinfos_size(), row, errorText)) return false;
    Net::ConfigRuleInfo req;
    req.set_nop(Com::Op_change);
    Net::NetRuleInfo* rule = req.add_ruleinfos();
    *rule = page.ruleinfos(row - 1);
    printLine(promptChangeRuleInfo);
    DialogOutcome outcome = inputRule(*rule, true);
    if (outcome == DialogOutcome::Completed)
        sendRequest(requestBytes(req), Com::netcontrol_configRule, Com::Module_NetControl);
    return outcome != DialogOutcome::Failed;
}
