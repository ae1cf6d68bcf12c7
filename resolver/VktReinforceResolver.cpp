/*
 * Turns the words typed under the "reinforce" module into requests to the agent, and prints the
 * agent's cached answers when they arrive. The constructor binds each option word of the one and
 * secbaseline submodules to an on... handler, and each answer command to a show... display.
 * parseCommand dispatches the typed words, and the displays run on the answer thread. Handlers and
 * displays share the atomic fields: lastConfigType ties a setter to the finish-state query,
 * suppressThreeState and the ...Seen flags decide which answers are printed, and baselinePage
 * carries the list page through a chain of answers that ends with the prompt shown again. A timer
 * thread, started once by queryInitState, announces the three-role state after a one-key setting.
 */
#include "resolver/VktReinforceResolver.h"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/IVktOneReinforceMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.Reinforce.pb.h"
#include "base/VktPatternCheck.h"
#include "base/VktProcessUtil.h"
#include "base/VktSignal.h"
#include "base/VktVisibleText.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktLineEditor.h"
#include "resolver/VktListPaging.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace Rf = Vkt::Reinforce;

namespace {

// Texts that the handlers store in errorText or print directly.
const char* const kConfigureFirst = "请先配置，再查询进度";
const char* const kFullScanFirst = "请先在文件度量中全盘扫描一次，再操作";
const char* const kScanRunning = "正在扫描中";
const char* const kLabelNumbersOnly = "请输入纯数字";
const char* const kLabelTrueFalse = "请输入true或false";

// Texts of agent values; a value outside a table has no text.
const std::vector<std::string>& modeNames = *new std::vector<std::string>{"严格模式", "宽松模式"};
// showPolicy indexes this table with level - 1, so levels 1..3 map to its three entries.
const std::vector<std::string>& policyLevelNames =
    *new std::vector<std::string>{"高级", "中级", "自定义"};
// Indexed directly by the finish state, so states 0..2 each have a text.
const std::vector<std::string>& finishStateNames =
    *new std::vector<std::string>{"初始化", "正在进行，请稍后做其他操作", "处理完成"};

// Pauses for usleep, in microseconds: 100 ms after a one-key setting and 200 ms after a baseline
// page.
constexpr int kAfterConfigPauseUs = 100000;
constexpr int kAfterPagePauseUs = 200000;
// Milliseconds from a finish-state answer until the cached three-role state is announced.
constexpr int kThreeStateDelayMs = 500;

}  // namespace

VktReinforceResolver::VktReinforceResolver() {
    // Wraps a parameterless display on this object so that the handler tables can call it with no
    // arguments.
    auto bindDisplay = [this](void (VktReinforceResolver::*display)()) {
        return std::function<void()>(std::bind(display, this));
    };

    // Each answer command is keyed to the display that prints its cached answer.
    resultHandlers[Com::reinforce_GetReforceMode] = bindDisplay(&VktReinforceResolver::showMode);
    resultHandlers[Com::reinforce_GetReforcePolicy] =
        bindDisplay(&VktReinforceResolver::showPolicy);
    resultHandlers[Com::reinforce_GetThreeState] =
        bindDisplay(&VktReinforceResolver::showThreeState);
    resultHandlers[Com::reinforce_GetReforceFinishState] =
        bindDisplay(&VktReinforceResolver::showFinishState);
    resultHandlers[Com::lineScan_GetScanContent] =
        bindDisplay(&VktReinforceResolver::showScanContent);
    // Runs after the page has been printed, separately from the display itself.
    afterOutputHandlers[Com::lineScan_GetScanContent] =
        bindDisplay(&VktReinforceResolver::afterScanContent);
    resultHandlers[Com::lineScan_ScanState] = bindDisplay(&VktReinforceResolver::showScanState);
    resultHandlers[Com::lineScan_GetCount] = bindDisplay(&VktReinforceResolver::showScanCount);
    resultHandlers[Com::lineScan_LevelState] = bindDisplay(&VktReinforceResolver::showLevel);
    // The agent's refusal of an item value would otherwise pass unseen.
    resultHandlers[Com::lineScan_ConfigScanContent] =
        bindDisplay(&VktReinforceResolver::showItemConfigErr);

    // The completion tree may be missing; the option maps are still filled, so commands parse
    // without completion.
    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    using Row = VktOptionRow<VktReinforceResolver, Args>;
    if (tree) tree->addSubItem("reinforce", "help", helpWord);
    if (tree) tree->addSubItem("reinforce", "secbaseline", "secbaseline 安全基线");
    // Each row's option word is the first word of its help line, so the help text and the dispatch
    // key cannot drift apart.
    addOptions(secbaselineOptions, tree, "secbaseline", this,
               {Row{helpBaselineScan, &VktReinforceResolver::onScan},
                Row{helpBaselineList, &VktReinforceResolver::onList},
                Row{helpBaselineSetItem, &VktReinforceResolver::onSetItem},
                Row{helpBaselineOneConfig, &VktReinforceResolver::onOneConfig},
                Row{helpBaselineResetConfig, &VktReinforceResolver::onResetConfig},
                Row{helpBaselineLevel, &VktReinforceResolver::onLevel},
                Row{helpBaselineSetLevel, &VktReinforceResolver::onSetLevel}});
    if (tree) tree->addSubItem("reinforce", "one", "one 一键加固");
    addOptions(oneOptions, tree, "one", this,
               {Row{helpOneMode, &VktReinforceResolver::onMode},
                Row{helpOneSetPolicy, &VktReinforceResolver::onSetPolicy},
                Row{helpOnePolicy, &VktReinforceResolver::onPolicy},
                Row{helpOneSetThree, &VktReinforceResolver::onSetThree},
                Row{helpOneThree, &VktReinforceResolver::onThree},
                Row{helpOneProcess, &VktReinforceResolver::onProcess}});
}

// The timer thread is stopped before the members it could touch are destroyed.
VktReinforceResolver::~VktReinforceResolver() { loopThread.stop(); }

void VktReinforceResolver::showHelp() {
    // "-process", "-level" and "-setlevel" have no row. The "-list" line holds a
    // line break, which continues its description on a second row.
    printHelpScreen(
        {helpBannerReinforce, helpFormatReinforce, helpSubmodulesReinforce},
        helpColumns(15, 20, 56),
        {{helpHeadingOne,
          {helpOneMode, helpOneSetPolicy, helpOnePolicy, helpOneSetThree, helpOneThree}},
         {helpHeadingSecbaseline,
          {helpBaselineScan, helpBaselineList, helpBaselineSetItem, helpBaselineOneConfig,
           helpBaselineResetConfig}}});
}

// A thread that throws while starting is reported as false, which leaves loopRunning false, so no
// timer is ever set.
bool VktReinforceResolver::startTimerLoop() {
    try {
        loopThread.start();
        return true;
    } catch (...) {
        return false;
    }
}

void VktReinforceResolver::wakePrompt() { wakePromptRead(); }

// Safe to call more than once: the three start-up queries go out only until the first three-state
// answer has been seen.
void VktReinforceResolver::queryInitState() {
    // Not under the console lock: the loader takes it only for its message.
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    if (lineScan) lineScan->loadTemplate();
    if (!threeStateAnswerSeen) {
        sendRequest(std::string(), Com::reinforce_GetReforceMode, Com::Module_Reinforce);
        sendRequest(std::string(), Com::reinforce_GetReforcePolicy, Com::Module_Reinforce);
        sendRequest(std::string(), Com::reinforce_GetThreeState, Com::Module_Reinforce);
    }
    // One attempt: a loop that failed to start is not tried again, and
    // without it no timer is ever armed.
    if (!loopStartTried.exchange(true)) loopRunning = startTimerLoop();
    // The level answer of every key exchange is the start-up query's.
    levelAnswerSeen = false;
    sendRequest(std::string(), Com::lineScan_LevelState, Com::Module_Reinforce);
}

// words[0] picks the submodule, words[1] the option, and the rest become the handler's arguments;
// for example {"one", w, "2"} calls the handler bound to w with {"2"}. Fewer than two words, or an
// unknown submodule or option, returns false.
bool VktReinforceResolver::parseCommand(const std::vector<std::string>& words) {
    if (words.size() < 2) return false;
    VktOptionMap* options = nullptr;
    if (words[0] == "one") {
        options = &oneOptions;
    } else if (words[0] == "secbaseline") {
        options = &secbaselineOptions;
    } else {
        return false;
    }
    auto handler = options->find(words[1]);
    if (handler == options->end()) return false;
    return handler->second(Args(words.begin() + 2, words.end()));
}

// ---------------------------------------------------------------- one

bool VktReinforceResolver::isFullScanDone() {
    if (vktFullScanDone()) return true;
    printLine(kFullScanFirst);
    return false;
}

// The getters send an empty body; the display prints the answer when it arrives.
bool VktReinforceResolver::onMode(Args) {
    sendRequest(std::string(), Com::reinforce_GetReforceMode, Com::Module_Reinforce);
    return true;
}

bool VktReinforceResolver::onPolicy(Args) {
    sendRequest(std::string(), Com::reinforce_GetReforcePolicy, Com::Module_Reinforce);
    return true;
}

bool VktReinforceResolver::onThree(Args) {
    // A follow-up whose answer never came must not swallow this answer.
    suppressThreeState = false;
    sendRequest(std::string(), Com::reinforce_GetThreeState, Com::Module_Reinforce);
    return true;
}

// Accepts a level in 1..3. Level 1 also needs a finished full scan. lastConfigType is set first,
// so a later finish-state query asks about the policy even when level 1 is refused.
bool VktReinforceResolver::onSetPolicy(Args args) {
    int level = 0;
    if (!readRangeArg(args, 1, 3, level, errorText)) return false;
    lastConfigType = 2;
    if (level == 1 && !isFullScanDone()) return true;
    Rf::OneReforcePolicy req;
    req.set_nlevel(level);
    std::string body = requestBytes(req);
    sendRequest(body, Com::reinforce_SetReforcePolicy, Com::Module_Reinforce);
    // The follow-up three-state answer only refreshes the cache, and showThreeState skips printing
    // it once.
    suppressThreeState = true;
    sendRequest(body, Com::reinforce_GetThreeState, Com::Module_Reinforce);
    // Asks at once for the finish state of type 2 (the policy), then pauses 100 ms before the
    // prompt returns.
    onProcess(Args());
    usleep(kAfterConfigPauseUs);
    return true;
}

// Only the exact words "true" and "false" are accepted. Only switching on needs the full scan, and
// lastConfigType becomes 3 only once the request goes out.
bool VktReinforceResolver::onSetThree(Args args) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    if (args[0] != "true" && args[0] != "false") {
        errorText = kValueOutOfRange;
        return false;
    }
    bool on = args[0] == "true";
    if (on && !isFullScanDone()) return true;
    lastConfigType = 3;
    Rf::OneThreeConfig req;
    req.set_nstate(on ? 1 : 0);
    std::string body = requestBytes(req);
    sendRequest(body, Com::reinforce_SetThreeState, Com::Module_Reinforce);
    suppressThreeState = true;
    sendRequest(body, Com::reinforce_GetThreeState, Com::Module_Reinforce);
    onProcess(Args());
    usleep(kAfterConfigPauseUs);
    return true;
}

// Asks for the finish state of whichever setter ran last. Before any setter has run there is
// nothing to ask about, and the command fails with kConfigureFirst.
bool VktReinforceResolver::onProcess(Args) {
    int kind = lastConfigType;
    if (kind == 0) {
        errorText = kConfigureFirst;
        return false;
    }
    Rf::OneReforceFinishReq req;
    req.set_ntype(kind);
    sendRequest(requestBytes(req), Com::reinforce_GetReforceFinishState, Com::Module_Reinforce);
    return true;
}

// Answers that arrive before the first three-state answer, such as the start-up ones, are not
// printed.
void VktReinforceResolver::showMode() {
    if (!threeStateAnswerSeen) return;
    VktInterfacePtr<IVktOneReinforceMgr> mgr;
    if (!mgr) return;
    printLine("当前加固模式: " + vktModeName(modeNames, mgr->getReinforceMode().nmode()));
}

void VktReinforceResolver::showPolicy() {
    if (!threeStateAnswerSeen) return;
    VktInterfacePtr<IVktOneReinforceMgr> mgr;
    if (!mgr) return;
    // An answer without a level reads 0 and has no text.
    long long level = mgr->getOneReforcePolicy().nlevel();
    printLine("一键加固策略等级: " + vktModeName(policyLevelNames, level - 1));
}

// The first three-state answer is not printed; instead it emits threeStateSignal. Later, a pending
// suppress flag swallows exactly one answer and is cleared; any other answer is printed.
void VktReinforceResolver::showThreeState() {
    VktInterfacePtr<IVktOneReinforceMgr> mgr;
    if (!mgr) return;
    bool on = mgr->getOneThreeConfig().nstate() == 1;
    if (!threeStateAnswerSeen.exchange(true)) {
        threeStateSignal.Emit(on);
        return;
    }
    if (suppressThreeState.exchange(false)) return;
    printLine(std::string("一键三权: ") + (on ? "开" : "关"));
}

// A state other than 1, the table's second entry, schedules updateOneReforceFinish once the line
// has been printed.
void VktReinforceResolver::showFinishState() {
    VktInterfacePtr<IVktOneReinforceMgr> mgr;
    if (!mgr) return;
    int state = mgr->getOneReforceFinishState().nstate();
    printLine("一键加固命令处理状态: " + vktModeName(finishStateNames, state));
    // Its query and timer go out once the line is printed, off the console lock.
    if (state != 1) VktConsoleOutput::afterOutput([this] { updateOneReforceFinish(); });
}

// Refreshes the cached three-role state without printing it. If the timer thread runs, 500 ms
// later it emits threeStateSignal with the state cached at that moment.
void VktReinforceResolver::updateOneReforceFinish() {
    suppressThreeState = true;
    sendRequest(std::string(), Com::reinforce_GetThreeState, Com::Module_Reinforce);
    if (!loopRunning) return;
    loopThread.setTimeout(kThreeStateDelayMs, [] {
        VktInterfacePtr<IVktOneReinforceMgr> mgr;
        if (!mgr) return;
        threeStateSignal.Emit(mgr->getOneThreeConfig().nstate() == 1);
    });
}

// ---------------------------------------------------------------- secbaseline

bool VktReinforceResolver::onScan(Args) {
    // Clearing the flag makes the next count answer reset the list to its first page.
    sendRequest(std::string(), Com::lineScan_StartScan, Com::Module_Reinforce);
    baselineCountSeen = false;
    return true;
}

// Takes a paging word only when it is the sole argument, checks the new index against the cached
// row count, and keeps it. It then asks for the scan state, so that the page is fetched only once
// the scan has finished.
bool VktReinforceResolver::onList(Args args) {
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    int64_t count = lineScan ? lineScan->getLineCountAsr().ncount() : 0;
    int index = baselinePage;
    // Only a lone argument is a paging word.
    const std::string* word = args.size() == 1 ? &args[0] : nullptr;
    if (!choosePageIndex(word, count, index)) {
        errorText = kPageOutOfRange;
        return false;
    }
    baselinePage = index;
    sendRequest(std::string(), Com::lineScan_ScanState, Com::Module_Reinforce);
    return true;
}

// The row is 1-based within the page shown last (the cached content answer), matching the numbers
// showScanContent prints. Item types other than 1 and 2 end the command without a prompt.
bool VktReinforceResolver::onSetItem(Args args) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    if (!lineScan) return false;
    Rf::LineScanContentAsr page = lineScan->getLineScanContentAsr();
    int row = 0;
    if (!readRowArg(args[0], page.items_size(), row)) {
        errorText = kValueOutOfRange;
        return false;
    }
    VktBaselineItem entry;
    if (!lineScan->findTemplateItem(page.items(row - 1).nid(), entry)) {
        printFieldError(kValueOutOfRange);
        return true;
    }
    const char* label = nullptr;
    if (entry.type == 1) label = kLabelNumbersOnly;
    if (entry.type == 2) label = kLabelTrueFalse;
    if (label == nullptr) return true;

    std::string word;
    PromptResult result = promptField(
        label, false, [this, &entry](std::string& value) { return sendScanItem(entry, value); },
        errorText, word);
    // A refused value lets promptField ask again; the command fails only when the prompt gives up
    // after too many errors.
    return result != PromptResult::TooManyErrors;
}

// Items without a pattern file are sent unchecked. A value that fails the check is reported and
// not sent, so promptField can ask again.
bool VktReinforceResolver::sendScanItem(const VktBaselineItem& entry, const std::string& value) {
    if (!entry.checkValueScript.empty()) {
        // The first word of the pattern file, used as a pattern only. A file
        // that is missing, empty, not a regular file, too long or not a valid
        // pattern refuses every value; so does a match past its bound.
        const std::string pattern = readFileToString(entry.checkValueScript);
        const VktPatternVerdict verdict = pattern.empty()
                                              ? VktPatternVerdict::NoMatch
                                              : vktPatternCheck(pattern, value, patternLimits);
        if (verdict == VktPatternVerdict::NotRun) {
            printFieldError(kValueNotChecked);
            return false;
        }
        if (verdict != VktPatternVerdict::Match) {
            printFieldError(kValueOutOfRange);
            return false;
        }
    }
    Rf::LineScanItem req;
    req.set_nid(entry.itemId);
    req.set_strvalue(value);
    req.set_ntype(entry.type);
    sendRequest(requestBytes(req), Com::lineScan_ConfigScanContent, Com::Module_Reinforce);
    return true;
}

// which is 1 for the one-key configuration and 2 for the original template, sent in the field
// named ntemplage.
bool VktReinforceResolver::sendTemplateConfig(int which) {
    Rf::ConfigLineScanTempReq req;
    req.set_ntemplage(which);
    sendRequest(requestBytes(req), Com::lineScan_ConfigTemplate, Com::Module_Reinforce);
    return true;
}

bool VktReinforceResolver::onOneConfig(Args) { return sendTemplateConfig(1); }

bool VktReinforceResolver::onResetConfig(Args) { return sendTemplateConfig(2); }

bool VktReinforceResolver::onLevel(Args) {
    sendRequest(std::string(), Com::lineScan_LevelState, Com::Module_Reinforce);
    return true;
}

// The baseline level must be in 1..3, as with the one-key policy.
bool VktReinforceResolver::onSetLevel(Args args) {
    int level = 0;
    if (!readRangeArg(args, 1, 3, level, errorText)) return false;
    Rf::LineScanLevelState req;
    req.set_ntype(level);
    sendRequest(requestBytes(req), Com::lineScan_ConfigLevel, Com::Module_Reinforce);
    return true;
}

// A type 2 value is shown as one of two texts: exactly "true" gives the first, and any other text,
// including "TRUE", gives the second. Other types are shown unchanged.
std::string VktReinforceResolver::formatBaselineValue(const std::string& value, int type) {
    if (type == 2) return value == "true" ? "是" : "否";
    return value;
}

// State 2 prints that a scan is running, and state 3 continues the list by asking for the row
// count. Any other state ends the chain without output.
void VktReinforceResolver::showScanState() {
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    if (!lineScan) return;
    int state = lineScan->getLineScanStateAsr().nstate();
    if (state == 2) {
        printLine(kScanRunning);
    } else if (state == 3) {
        sendRequest(std::string(), Com::lineScan_GetCount, Com::Module_Reinforce);
    }
}

void VktReinforceResolver::showScanCount() {
    // Only the first count after a new scan moves the list back to page 0; later counts keep the
    // page chosen by a paging word.
    if (!baselineCountSeen.exchange(true)) baselinePage = 0;
    std::putchar('\n');
    std::fflush(stdout);
    requestScanContent();
}

void VktReinforceResolver::requestScanContent() {
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    int64_t count = lineScan ? lineScan->getLineCountAsr().ncount() : 0;
    // The index kept is the one sent, so the page header names the page shown.
    int index = shownPageIndex(baselinePage, count);
    Rf::LineScanContentReq req;
    req.set_nstart(pageStartRow(index));
    req.set_ncount(kVktPageSize);
    sendRequest(requestBytes(req), Com::lineScan_GetScanContent, Com::Module_Reinforce);
}

void VktReinforceResolver::showScanContent() {
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    if (!lineScan) return;
    Rf::LineScanContentAsr page = lineScan->getLineScanContentAsr();
    int64_t count = lineScan->getLineCountAsr().ncount();
    printPageHeader(count, shownPageIndex(baselinePage, count), true);

    VktTextTable table;
    table.build(
        VktTableColumns{5, {6, 30, 6, 6, 50}, {"编号", "策略名称", "缺省值", "标准值", "详情"}});
    // Numbers restart at 1 on each page. Names, standard values and descriptions come from the
    // local template, while the default value is the agent's.
    for (int i = 0; i < page.items_size(); ++i) {
        const Rf::LineScanItem& item = page.items(i);
        VktBaselineItem entry = lineScan->getTemplateItem(item.nid());
        table.addRow(
            AlignLeft,
            {std::to_string(i + 1), entry.name, formatBaselineValue(item.strvalue(), item.ntype()),
             formatBaselineValue(entry.standardValue, item.ntype()), entry.desc});
    }
    table.print();
    std::fflush(stdout);
    table.destroy();
}

// Runs after the table has been printed, so the prompt reappears below the page.
void VktReinforceResolver::afterScanContent() {
    usleep(kAfterPagePauseUs);
    wakePrompt();
}

// Levels 1 and 2 have their own texts, and any other value shows the third. The first answer after
// queryInitState is the start-up query's and is not printed.
void VktReinforceResolver::showLevel() {
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    if (!lineScan) return;
    int level = lineScan->getLineScanLevelState().ntype();
    const char* text = level == 1 ? "高级" : level == 2 ? "中级" : "自定义";
    if (!levelAnswerSeen.exchange(true)) return;
    printLine(std::string("安全等级:") + text);
}

void VktReinforceResolver::showItemConfigErr() {
    VktInterfacePtr<IVktLineScanMgr> lineScan;
    if (!lineScan) return;
    Rf::LineScanItemConfigErr answer = lineScan->getLineScanItemConfigErr();
    const std::string& text = answer.strerr();
    // Nothing before the first zero byte: no refusal to show.
    if (text.empty() || text[0] == '\0') return;
    std::fputs(vktAgentErrorLine(text).c_str(), stdout);
    std::fflush(stdout);
}
