/*
 * Handles the ima module's "report", "static" and "dynamic" sub-commands: it sends measurement
 * requests to the agent and prints the answers cached in IVktCompleteProtectMgr. The constructor
 * binds each answer command to a display method in resultHandlers and each option word to a
 * handler in one of three option maps. parseCommand chooses the map by the first word and the
 * handler by the second. Handlers only validate, send requests and set reportValueView or a page
 * index; the bound display methods read the cached answers and those same members to decide what
 * to print.
 */
#include "resolver/VktMeasureResolver.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.Measure.pb.h"
#include "base/VktCommonUtil.h"
#include "base/VktProcessUtil.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktListPaging.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

using namespace std::placeholders;
namespace Com = Vkt::ComDefine;
namespace Msr = Vkt::Measure;
namespace fs = std::filesystem;

namespace {

const char* const kPathNotExist = "path is not exist";

// A label of the agent's value; empty for one the table lacks.
const std::string& labelOf(const std::map<int, std::string>& names, int key) {
    // Built on the heap and never destroyed, so the reference handed back stays valid for every
    // caller, static destruction included.
    static const std::string& none = *new std::string();
    auto found = names.find(key);
    return found == names.end() ? none : found->second;
}

}  // namespace

VktMeasureResolver::VktMeasureResolver() {
    // Keys are the agent's measurement type codes; labelOf shows an empty label for any other
    // code.
    measureTypeNames = {{Msr::EMeasure_tcm, "TCM"},
                        {Msr::EMeasure_bios, "bios"},
                        {Msr::EMeasure_grub, "grub"},
                        {Msr::EMeasure_kernel, "kernel"},
                        {Msr::EMeasure_vktsec, "关键应用"}};
    // Only dynamic type codes 2 and 8 have labels; other details show an empty type column.
    dynamicTypeNames = {{2, "内核文件"}, {8, "进程"}};
    // The names are looked up by the agent's interval value through vktModeName when -curtime's
    // answer is shown.
    intervalNames = {"关闭度量", "1分钟", "30分钟", "1小时", "24小时"};

    using Self = VktMeasureResolver;
    // A null tree only skips the addSubItem calls; handlers and options are registered either way,
    // and the pointer is handed to addOptions as it is.
    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    // Wraps a no-argument display method bound to this; resultHandlers lives in the resolver, so
    // the binding cannot outlive it.
    auto bindDisplay = [this](void (Self::*display)()) {
        return std::function<void()>(std::bind(display, this));
    };

    resultHandlers[Com::measure_completeMeasure] = bindDisplay(&Self::showCompleteMeasure);
    if (tree) {
        tree->addSubItem("ima", "help", helpWord);
        tree->addSubItem("ima", "report", helpReportWord);
    }
    addOptions<Self, Args>(reportOptions, tree, "report", this,
                           {{helpFuncList, &Self::onFuncList},
                            {helpCreState, &Self::onCreState},
                            {helpCreList, &Self::onCreList}});

    resultHandlers[Com::measure_SystemScanState] = bindDisplay(&Self::showScanState);
    resultHandlers[Com::base_State] = bindDisplay(&Self::showCurMode);
    resultHandlers[Com::measure_ImaContent] = bindDisplay(&Self::showStaticList);
    if (tree) tree->addSubItem("ima", "static", helpStaticWord);
    addOptions<Self, Args>(staticOptions, tree, "static", this,
                           {{helpStaticScan, &Self::onScan},
                            {helpCurMode, &Self::onStaticCurMode},
                            {helpImaSetMode, &Self::onStaticSetMode},
                            {helpScanState, &Self::onScanState},
                            {helpStaticList, &Self::onStaticList},
                            {helpSingleScan, &Self::onSingleScan}});

    // Reachable, but neither in the help nor in the completion tree.
    resultHandlers[Com::measure_DyGetTimeInterval] = bindDisplay(&Self::showTimeInterval);
    resultHandlers[Com::measure_DyGetScanState] = bindDisplay(&Self::showDynamicList);
    dynamicOptions["-curtime"] = std::bind(&Self::onCurTime, this, _1);
    dynamicOptions["-settime"] = std::bind(&Self::onSetTime, this, _1);
    dynamicOptions["-list"] = std::bind(&Self::onDynamicList, this, _1);
}

void VktMeasureResolver::showHelp() {
    printHelpScreen({helpBannerIma, helpFormatIma, helpSubmodulesIma}, helpColumns(10, 20, 56),
                    {{helpHeadingReport, {helpFuncList, helpCreState, helpCreList}},
                     {helpHeadingStatic,
                      {helpStaticScan, helpCurMode, helpImaSetMode, helpScanState, helpStaticList,
                       helpSingleScan}}});
}

void VktMeasureResolver::queryInitState() {
    sendRequest(std::string(), Com::measure_ImaInitState, Com::Module_Measure);
}

void VktMeasureResolver::reservedHook() {}

// Fewer than two words, an unknown sub-command or an unknown option all give false. Otherwise the
// handler gets the words after the option, e.g. "dynamic -list 2" calls onDynamicList with {"2"}.
bool VktMeasureResolver::parseCommand(const std::vector<std::string>& words) {
    if (words.size() < 2) return false;
    VktOptionMap* options = nullptr;
    if (words[0] == "report") {
        options = &reportOptions;
    } else if (words[0] == "static") {
        options = &staticOptions;
    } else if (words[0] == "dynamic") {
        options = &dynamicOptions;
    } else {
        return false;
    }
    auto handler = options->find(words[1]);
    if (handler == options->end()) return false;
    return handler->second(Args(words.begin() + 2, words.end()));
}

// --- report ----------------------------------------------------------------

bool VktMeasureResolver::onFuncList(Args) {
    // Probes the local machine only; no agent request is sent.
    VktTextTable table;
    table.build(VktTableColumns{2, {10, 20}, {titleFunction, titleState}});
    std::string output;
    runShellCmd(secureBootProbe, output);
    // The secure boot row appears only when the probe prints something: supported when that output
    // holds " enabled", unsupported otherwise.
    if (!output.empty()) {
        bool enabled = output.find(" enabled") != std::string::npos;
        table.addRow(AlignLeft, {labelSecureBoot, enabled ? wordSupported : wordUnsupported});
    }
    bool present = false;
    // The trusted module row is always shown: supported as soon as any one of the listed devices
    // exists.
    for (const std::string& device : trustedModuleDevices) {
        if (vktPathExists(device)) {
            present = true;
            break;
        }
    }
    table.addRow(AlignLeft, {labelTrustedModule, present ? wordSupported : wordUnsupported});
    table.print();
    table.destroy();
    std::fflush(stdout);
    return true;
}

bool VktMeasureResolver::onCreState(Args) {
    // Both report options send the same request; the flag is set before sending and tells
    // showCompleteMeasure which table the answer gets.
    reportValueView = false;
    sendRequest(std::string(), Com::measure_completeMeasure, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onCreList(Args) {
    reportValueView = true;
    sendRequest(std::string(), Com::measure_completeMeasure, Com::Module_Measure);
    return true;
}

void VktMeasureResolver::showCompleteMeasure() {
    if (reportValueView) {
        showMeasureReport();
    } else {
        showMeasureState();
    }
}

void VktMeasureResolver::showMeasureState() {
    // Positions are result values as vktModeName looks them up; value 1 is success, the same value
    // showMeasureReport requires.
    static const std::vector<std::string>& measureResultNames =
        *new std::vector<std::string>{wordFailure, wordSuccess, wordNotMeasured};
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    Msr::CompleteMeasureAsr answer = mgr->getCompleteMeasureAsr();
    // An answer with fewer than five entries prints nothing; only the first five entries are
    // shown.
    if (answer.infos_size() < 5) return;
    VktTextTable table;
    table.build(VktTableColumns{2, {10, 20}, {titleFunction, titleState}});
    for (int i = 0; i < 5; ++i) {
        const Msr::CompleteMeasureInfo& info = answer.infos(i);
        table.addRow(AlignLeft, {labelOf(measureTypeNames, info.ntype()),
                                 vktModeName(measureResultNames, info.nresult())});
    }
    table.print();
    table.destroy();
    std::fflush(stdout);
}

void VktMeasureResolver::showMeasureReport() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    Msr::CompleteMeasureAsr answer = mgr->getCompleteMeasureAsr();
    if (answer.infos_size() < 5) return;
    VktTextTable table;
    table.build(VktTableColumns{2, {10, 60}, {titleFunction, titleMeasureValue}});
    // Entry 0 is left out of the value table, which has four rows. The table is all or nothing:
    // one entry whose result is not 1 discards it and prints msgNoReport instead.
    for (int i = 1; i < 5; ++i) {
        const Msr::CompleteMeasureInfo& info = answer.infos(i);
        if (info.nresult() != 1) {
            table.destroy();
            printLine(msgNoReport);
            return;
        }
        std::string value = info.strmeasurecode();
        // A fresh list per code: an empty code leaves it empty, never holding
        // the previous code's pieces.
        std::vector<std::string> pieces;
        splitString(value, ":", pieces);
        // A code that splits into exactly two pieces ("a:b") shows only "b"; any other code is
        // shown whole.
        if (pieces.size() == 2) value = pieces[1];
        table.addRow(AlignLeft, {labelOf(measureTypeNames, info.ntype()), value});
    }
    table.print();
    table.destroy();
    std::fflush(stdout);
}

// --- static ----------------------------------------------------------------

namespace {

// Stores task id 0 in the cached single-scan answer, so a state query made before a new scan's
// answer arrives does not ask about the previous scan's task.
void resetSingleScanTask() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    Msr::SingleScanAsr none;
    none.set_ntaskid(0);
    mgr->setSingleScanAsr(none);
}

}  // namespace

bool VktMeasureResolver::onScan(Args) {
    resetSingleScanTask();
    sendRequest(std::string(), Com::measure_Start, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onStaticCurMode(Args) {
    Vkt::Base::CommandStateReq req;
    req.set_ntype(Com::State_ima);
    sendRequest(requestBytes(req), Com::base_State, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onStaticSetMode(Args args) {
    int mode = 0;
    if (!readSwitchArg(args, 3, mode, errorText)) return false;
    // Mode 0 is sent at once. Any other mode is sent only once vktFullScanDone reports a finished
    // full scan; otherwise the user is told to scan first and the init state is requested again.
    if (mode == 0 || vktFullScanDone()) {
        Vkt::Base::ConfigCommandStateReq req;
        req.set_ntype(Com::State_ima);
        req.set_nvalue(static_cast<uint32_t>(mode));
        sendRequest(requestBytes(req), Com::base_StateConfig, Com::Module_Measure);
        return true;
    }
    printLine(msgFullScanFirst);
    sendRequest(std::string(), Com::measure_ImaInitState, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onScanState(Args) {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    Msr::SystemScanStateReq req;
    // Asks about the last single scan's task id, 0 when no manager is there or after a reset.
    req.set_ntaskid(mgr ? mgr->getSingleScanAsr().ntaskid() : 0);
    req.set_nsessiontask(0);
    // showScanState, bound to the scan-state answer, reads both cached answers; the init-state
    // request goes out first.
    sendRequest(std::string(), Com::measure_ImaInitState, Com::Module_Measure);
    sendRequest(requestBytes(req), Com::measure_SystemScanState, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onStaticList(Args args) {
    // At most one argument, the paging word.
    if (args.size() > 1) {
        errorText = kParamsNumError;
        return false;
    }
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    // The count cached from the last measure_ImaCount answer is what the paging word is checked
    // against; 0 when no manager is there.
    int64_t count = mgr ? mgr->getImaCountAsr().ncount() : 0;
    // A copy is chosen into, so a page number out of range leaves staticPageIndex as it was.
    int index = staticPageIndex;
    if (!choosePageIndex(args.empty() ? nullptr : &args[0], count, index)) {
        errorText = kPageOutOfRange;
        return false;
    }
    staticPageIndex = index;
    Msr::ImaContentReq req;
    // Asks for one page of rows, e.g. index 2 asks for 15 rows from row 30. A fresh count request
    // goes first, and its answer is what the display heads the page with.
    req.set_nstart(pageStartRow(index));
    req.set_ncount(kVktPageSize);
    sendRequest(std::string(), Com::measure_ImaCount, Com::Module_Measure);
    sendRequest(requestBytes(req), Com::measure_ImaContent, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onSingleScan(Args args) {
    if (args.size() != 1) {
        errorText = kParamsNumError;
        return false;
    }
    const std::string& typed = args[0];
    // The agent does not share the console's working directory.
    const std::string path = vktAbsolutePath(typed);
    // An empty absolute path is treated like a missing one.
    if (path.empty() || !vktPathExists(path)) {
        errorText = kPathNotExist;
        return false;
    }
    // The cached task id is reset only after the path has passed the check, so a refused path
    // keeps the previous scan's id.
    resetSingleScanTask();
    Msr::SingleScanReq req;
    req.add_strpath(path);
    sendRequest(requestBytes(req), Com::measure_ImaSingleScan, Com::Module_Measure);
    return true;
}

void VktMeasureResolver::showScanState() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    int init = mgr->getImaInitStateAsr().nstate();
    int scan = mgr->getSystemScanStateAsr().ncurscanstate();
    const std::string* text = &wordScanning;
    // Init state 1 shows "initial" whatever the scan state is. Init state 3 shows "done" for scan
    // state 0 or 4. Any other init state shows "done" only for scan state 4. Every remaining case
    // shows "scanning", e.g. init 3 with scan 2.
    if (init == 1) {
        text = &wordScanInitial;
    } else if (init == 3) {
        if (scan == 0 || scan == 4) text = &wordScanDone;
    } else if (scan == 4) {
        text = &wordScanDone;
    }
    printLine(labelScanState + *text);
}

void VktMeasureResolver::showCurMode() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    Vkt::Base::CommandStateAsr state = mgr->getCommandStateAsr();
    // An answer of another state type is left in the cache untouched. An ima answer is reset to a
    // default answer before its mode is printed.
    if (state.ntype() != Com::State_ima) return;
    mgr->setCommandStateAsr(Vkt::Base::CommandStateAsr());
    printLine(labelAllMeasureModes + vktModeName(measureModeNames, state.nvalue()));
}

void VktMeasureResolver::showStaticList() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    Msr::ImaContentAsr page = mgr->getImaContentAsr();
    int64_t count = mgr->getImaCountAsr().ncount();
    // The header uses the index the rows were requested for, even if the count shrank meanwhile;
    // the stored index is still clamped for the next "P" or "N".
    printPageHeader(count, requestedPageIndex(staticPageIndex, count));
    VktTextTable table;
    table.build(VktTableColumns{3, {10, 30, 30}, {titleIndex, titleName, titlePath}});
    int row = 0;
    // Rows are numbered from 1 on every page, not by their place in the whole list.
    for (const Msr::ImaContent& entry : page.imacontent()) {
        table.addRow(AlignLeft, {std::to_string(++row),
                                 fs::path(entry.strpath()).filename().string(), entry.strpath()});
    }
    table.print();
    table.destroy();
    std::fflush(stdout);
}

// --- dynamic ---------------------------------------------------------------

bool VktMeasureResolver::onCurTime(Args) {
    sendRequest(std::string(), Com::measure_DyGetTimeInterval, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onSetTime(Args args) {
    // "abc" would send 0, which switches measurement off.
    int interval = 0;
    if (!readSwitchArg(args, 4, interval, errorText)) return false;
    Msr::DyTimeInterval req;
    req.set_nvalue(interval);
    sendRequest(requestBytes(req), Com::measure_DyConfigTimeInterval, Com::Module_Measure);
    return true;
}

bool VktMeasureResolver::onDynamicList(Args args) {
    if (args.size() > 1) {
        errorText = kParamsNumError;
        return false;
    }
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    // The count is the detail list of the last dynamic answer cached; the request below fetches
    // the whole list again, and showDynamicList cuts the page from it.
    int64_t count = mgr ? mgr->getDyGetScanStateAsr().details_size() : 0;
    int index = dynamicPageIndex;
    if (!choosePageIndex(args.empty() ? nullptr : &args[0], count, index)) {
        errorText = kPageOutOfRange;
        return false;
    }
    dynamicPageIndex = index;
    sendRequest(std::string(), Com::measure_DyGetScanState, Com::Module_Measure);
    return true;
}

void VktMeasureResolver::showTimeInterval() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    printLine(labelTimeInterval + vktModeName(intervalNames, mgr->getDyTimeInterval().nvalue()));
}

void VktMeasureResolver::showDynamicList() {
    VktInterfacePtr<IVktCompleteProtectMgr> mgr;
    if (!mgr) return;
    Msr::DyGetScanStateAsr answer = mgr->getDyGetScanStateAsr();
    // State 1 means not started and state 2 scanning; any other state shows the list.
    if (answer.nstate() == 1) {
        printLine(msgScanNotStarted);
        return;
    }
    if (answer.nstate() == 2) {
        printLine(wordScanning);
        return;
    }
    const int total = answer.details_size();
    // The list may have shrunk since the page was chosen: show its last page.
    const int index = shownPageIndex(dynamicPageIndex, total);
    printPageHeader(total, index);
    VktTextTable table;
    table.build(VktTableColumns{
        6,
        {10, 10, 10, 10, 20, 10},
        {titleIndex, titleType, titleName, titleIdentifier, titleDescription, titleResult}});
    // Rows are numbered by their place in the whole list: index 1 shows details 15 to 29 as 16 to
    // 30, stopping early at total.
    const int first = pageStartRow(index);
    for (int i = first; i < total && i < first + kVktPageSize; ++i) {
        const Msr::DyReportDetail& detail = answer.details(i);
        table.addRow(AlignLeft, {std::to_string(i + 1), labelOf(dynamicTypeNames, detail.ntype()),
                                 detail.strname(), detail.strtag(), detail.strdesc(),
                                 detail.nresult() == 1 ? wordSuccess : wordFailure});
    }
    table.print();
    table.destroy();
    std::fflush(stdout);
}
