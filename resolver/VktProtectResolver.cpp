// The protect parser's frame: displays, option words and completion lines,
// dispatch, help, the protection modes and the two signature checks.

#include "resolver/VktProtectResolver.h"

#include <functional>
#include <string>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktHostInfoMgr.h"
#include "Interface/IVktProtectMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.Base.pb.h"
#include "Vkt.HostInfo.pb.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktProtectKinds.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;

VktProtectResolver::VktProtectResolver() {
    // Answers are dispatched by command type: base_State prints a mode and protect_systemFileState
    // prints a signature state; std::bind ties each handler to this object.
    resultHandlers[Com::base_State] = std::bind(&VktProtectResolver::showCurMode, this);
    resultHandlers[Com::protect_systemFileState] =
        std::bind(&VktProtectResolver::showSystemFileState, this);

    // Without a command tree the completion lines are skipped, but the option maps are still
    // filled, so parsing works either way.
    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    if (tree) tree->addSubItem("protect", "help", helpWord);
    using Self = VktProtectResolver;
    for (const VktProtectKindRow& kind : protectKinds()) {
        if (tree) tree->addSubItem("protect", kind.word, kind.treeLine);
        // lines[i] is the help line for handlers[i]. Each kind's handlers must therefore come in
        // the order current mode, set mode, list, add, change, del, then exception add, del,
        // change, list. A kind may have at most ten handlers.
        const std::string* lines[] = {&helpCurMode,      &helpSetMode,      &helpList,
                                      kind.addLine,      kind.changeLine,   kind.delLine,
                                      &helpExceptionAdd, &helpExceptionDel, &helpExceptionChange,
                                      &helpExceptionList};
        // Each pass registers one option in this kind's own map, which is reached through the
        // kind's member pointer.
        for (size_t i = 0; i < kind.handlers.size(); ++i) {
            addOptions<Self, const Args&>(this->*kind.options, tree, kind.word, this,
                                          {{*lines[i], kind.handlers[i]}});
        }
    }
    if (tree) tree->addSubItem("protect", "appsign", "appsign 应用验签");
    addOptions<Self, const Args&>(appsignOptions, tree, "appsign", this,
                                  {{helpAppSignState, &Self::onAppsignState},
                                   {helpAppSignSetState, &Self::onAppsignSetState}});
    if (tree) tree->addSubItem("protect", "kernelsign", "kernelsign 内核模块验签");
    addOptions<Self, const Args&>(kernelsignOptions, tree, "kernelsign", this,
                                  {{helpKernelSignState, &Self::onKernelsignState},
                                   {helpKernelSignSetState, &Self::onKernelsignSetState}});
}

void VktProtectResolver::showHelp() {
    // Eight sections: the six lists with the two checks placed between them. The column widths 10,
    // 20 and 56 apply to every row, and only the first six options of each list appear here.
    printHelpScreen(
        {helpBannerProtect, helpFormatProtect, helpSubmodulesProtect}, helpColumns(10, 20, 56),
        {{helpHeadingProgress,
          {helpCurMode, helpSetMode, helpList, helpProgressAdd, helpProgressDel,
           helpProgressChange}},
         {helpHeadingAppsign, {helpAppSignState, helpAppSignSetState}},
         {helpHeadingKernel,
          {helpCurMode, helpSetMode, helpList, helpKernelAdd, helpKernelChange, helpKernelDel}},
         {helpHeadingKernelblk,
          {helpCurMode, helpSetMode, helpList, helpKernelAdd, helpKernelChange, helpKernelDel}},
         {helpHeadingKernelsign, {helpKernelSignState, helpKernelSignSetState}},
         {helpHeadingDir,
          {helpCurMode, helpSetMode, helpList, helpDirAdd, helpDirChange, helpDirDel}},
         {helpHeadingFile,
          {helpCurMode, helpSetMode, helpList, helpFileAdd, helpFileChange, helpFileDel}},
         {helpHeadingSoftunload,
          {helpCurMode, helpSetMode, helpList, helpSoftUnloadAdd, helpSoftUnloadChange,
           helpSoftUnloadDel}}});
}

void VktProtectResolver::reservedHook() {}

bool VktProtectResolver::parseCommand(const std::vector<std::string>& words) {
    // Needs a module word and an option word: {dir, X, a, b} looks up X in dirOptions and hands
    // {a, b} to its handler.
    if (words.size() < 2) return false;
    VktOptionMap* options = nullptr;
    if (words[0] == "appsign") {
        options = &appsignOptions;
    } else if (words[0] == "kernelsign") {
        options = &kernelsignOptions;
    } else {
        // There is no break, so every kind is compared and a later match would replace an earlier
        // one.
        for (const VktProtectKindRow& kind : protectKinds())
            if (words[0] == kind.word) options = &(this->*kind.options);
    }
    // false goes back for an unknown module word or an unknown option word alike.
    if (options == nullptr) return false;
    auto handler = options->find(words[1]);
    if (handler == options->end()) return false;
    // Args holds the words after the first two and may be empty.
    return handler->second(Args(words.begin() + 2, words.end()));
}

void VktProtectResolver::requestCurMode(int stateType) {
    Vkt::Base::CommandStateReq req;
    req.set_ntype(static_cast<Com::EStateType>(stateType));
    sendRequest(requestBytes(req), Com::base_State, Com::Module_SystemProtect);
}

void VktProtectResolver::requestSetMode(int stateType, int value) {
    Vkt::Base::ConfigCommandStateReq req;
    req.set_ntype(static_cast<Com::EStateType>(stateType));
    // The signed value is converted to uint32_t, so -1 would be sent as 4294967295.
    req.set_nvalue(static_cast<uint32_t>(value));
    sendRequest(requestBytes(req), Com::base_StateConfig, Com::Module_SystemProtect);
}

bool VktProtectResolver::requestCurModeFor(const Args&, int stateType) {
    requestCurMode(stateType);
    return true;
}

bool VktProtectResolver::setModeFor(const Args& words, int stateType) {
    int mode = 0;
    // When readSwitchArg returns false, nothing is sent and false goes back to parseCommand's
    // caller.
    if (!readSwitchArg(words, 3, mode, errorText)) return false;
    requestSetMode(stateType, mode);
    return true;
}

void VktProtectResolver::showCurMode() {
    VktInterfacePtr<IVktProtectMgr> mgr;
    if (!mgr) return;
    Vkt::Base::CommandStateAsr state = mgr->getCommandStateAsr();
    // Only state types from State_kenerl through State_softunload belong to this module; any other
    // answer stays cached for its owner.
    if (state.ntype() < Com::State_kenerl || state.ntype() > Com::State_softunload) return;
    // Shown once: a later base_State answer of another module finds it empty.
    mgr->setCommandStateAsr(Vkt::Base::CommandStateAsr());
    printLine(labelAllControlModes + vktModeName(controlModeNames, state.nvalue()));
}

bool VktProtectResolver::requestSignState(const Args&, const char* signFile) {
    Vkt::Base::SystemFileStateReq req;
    // The file name alone tells the two checks apart, both in this request and in
    // showSystemFileState.
    req.set_strfilename(signFile);
    sendRequest(requestBytes(req), Com::protect_systemFileState, Com::Module_SystemProtect);
    return true;
}

bool VktProtectResolver::setSignState(const Args& words, const char* signFile) {
    int state = 0;
    if (!readSwitchArg(words, 1, state, errorText)) return false;
    Vkt::HostInfo::ConfigSystemFileStateReq req;
    req.set_strfilename(signFile);
    req.set_nstate(state);
    // The request uses the HostInfo message type but the protect module's command and module ids.
    sendRequest(requestBytes(req), Com::protect_configSystemFileState, Com::Module_SystemProtect);
    return true;
}

// Reads the host info manager's cache, not the protect manager's; an answer with any other file
// name prints nothing.
void VktProtectResolver::showSystemFileState() {
    Vkt::HostInfo::SystemFileStateAsr state = cachedAnswer(&IVktHostInfoMgr::getSystemFileStateAsr);
    // Applications read only 1 as on, kernel modules every value but 0.
    if (state.strfilename() == kAppSignFile) {
        printLine(labelAppSignState + (state.nstate() == 1 ? wordOn : wordOff));
    } else if (state.strfilename() == kKernelSignFile) {
        printLine(labelKernelSignState + (state.nstate() != 0 ? wordOn : wordOff));
    }
}
