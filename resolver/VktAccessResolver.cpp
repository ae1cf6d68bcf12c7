// The access parser's frame: displays, option words and completion lines,
// dispatch, help, the start-up query and the mode argument of all three
// submodules.

#include "resolver/VktAccessResolver.h"

#include <functional>
#include <string>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktResolverCommon.h"

namespace Com = Vkt::ComDefine;

// The constructor wires three things: the displays keyed by answer code, the command-tree entries
// for the submodules, and one option map per submodule that parseCommand searches.
VktAccessResolver::VktAccessResolver() {
    // The wrapped display holds a raw this pointer, so this object must outlive every handler it
    // registers.
    auto bindDisplay = [this](void (VktAccessResolver::*display)()) {
        return std::function<void()>(std::bind(display, this));
    };
    resultHandlers[Com::access_getAllUsers] = bindDisplay(&VktAccessResolver::showUserList);
    resultHandlers[Com::access_GetMode] = bindDisplay(&VktAccessResolver::showCurModel);
    resultHandlers[Com::access_ObjectDetail] = bindDisplay(&VktAccessResolver::showObjList);
    resultHandlers[Com::access_PriDetail] = bindDisplay(&VktAccessResolver::showSubList);
    resultHandlers[Com::access_GetPriProcess] = bindDisplay(&VktAccessResolver::showProList);
    resultHandlers[Com::netcontrol_getNetDevice] = bindDisplay(&VktAccessResolver::showDevList);
    resultHandlers[Com::netcontrol_getRuleList] = bindDisplay(&VktAccessResolver::showRuleList);
    // A base_State answer, the reply to onNacCurMode's state request, is shown by showCurMode.
    resultHandlers[Com::base_State] = bindDisplay(&VktAccessResolver::showCurMode);
    resultHandlers[Com::devcontrol_getFuncEnable] = bindDisplay(&VktAccessResolver::showUsbMode);
    resultHandlers[Com::devcontrol_getUsbDev] = bindDisplay(&VktAccessResolver::showUsbList);

    // The tree may be null; then no submodule entries are added, and addOptions receives the null
    // pointer as well.
    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    if (tree) {
        tree->addSubItem("access", "help", helpWord);
        tree->addSubItem("access", "mac", "mac 强制访问子模块");
        tree->addSubItem("access", "nac", "nac 网络控制子模块");
        tree->addSubItem("access", "usb", "usb usb存储设备子模块");
    }

    // Each list in the order completion shows it.
    using Self = VktAccessResolver;
    // Each pair binds a handler to this under its option; parseCommand looks the second word up in
    // this map.
    addOptions<Self, const Args&>(macOptions, tree, "mac", this,
                                  {{helpCurModel, &Self::onCurModel},
                                   {helpSetModel, &Self::onSetModel},
                                   {helpCurMode, &Self::onMacCurMode},
                                   {helpSetMode, &Self::onMacSetMode},
                                   {helpUserList, &Self::onUserList},
                                   {helpSubList, &Self::onSubList},
                                   {helpSubAdd, &Self::onSubAdd},
                                   {helpSubDel, &Self::onSubDel},
                                   {helpObjList, &Self::onObjList},
                                   {helpObjAdd, &Self::onObjAdd},
                                   {helpObjDel, &Self::onObjDel},
                                   {helpMacProList, &Self::onProList},
                                   {helpMacProAdd, &Self::onProAdd},
                                   {helpMacProDel, &Self::onProDel},
                                   {helpMacProChange, &Self::onProChange}});
    // The curmode and setmode options also appear in the mac and usb lists, but each submodule has
    // its own map, so the same word reaches a different handler per submodule.
    addOptions<Self, const Args&>(nacOptions, tree, "nac", this,
                                  {{helpCurMode, &Self::onNacCurMode},
                                   {helpSetMode, &Self::onNacSetMode},
                                   {helpDevList, &Self::onDevList},
                                   {helpSetDev, &Self::onSetDev},
                                   {helpRuleList, &Self::onRuleList},
                                   {helpRuleAdd, &Self::onRuleAdd},
                                   {helpRuleDel, &Self::onRuleDel},
                                   {helpRuleChange, &Self::onRuleChange}});
    addOptions<Self, const Args&>(usbOptions, tree, "usb", this,
                                  {{helpSetMode, &Self::onUsbSetMode},
                                   {helpCurMode, &Self::onUsbCurMode},
                                   {helpUsbList, &Self::onUsbList},
                                   {helpSetUsb, &Self::onSetUsb}});
}

void VktAccessResolver::showHelp() {
    // Column widths are 15, 20 and 66; the entries are grouped per submodule heading and listed in
    // their own order, not completion order.
    printHelpScreen({helpBannerAccess, helpFormatAccess, helpSubmodulesAccess},
                    helpColumns(15, 20, 66),
                    {{helpHeadingMac,
                      {helpCurModel, helpSetModel, helpCurMode, helpSetMode, helpUserList,
                       helpSubList, helpSubAdd, helpSubDel, helpObjList, helpObjAdd, helpObjDel}},
                     {helpHeadingNac,
                      {helpDevList, helpSetDev, helpCurMode, helpSetMode, helpRuleList, helpRuleAdd,
                       helpRuleDel, helpRuleChange}},
                     {helpHeadingUsb, {helpCurMode, helpSetMode, helpUsbList, helpSetUsb}}});
}

// This resets the flag before sending, so the access_GetMode reply that follows counts as the
// start-up query's answer, which the display does not print.
void VktAccessResolver::queryInitState() {
    // Every key exchange asks again, and its answer is as unasked as the first.
    modelAnswerSeen = false;
    sendRequest(std::string(), Com::access_GetMode, Com::Module_AccessControl);
}

void VktAccessResolver::reservedHook() {}

// words[0] picks the submodule and words[1] the option, and the rest becomes the handler's Args;
// for example {"nac", "-ruledel", "3"} calls onRuleDel with {"3"}.
bool VktAccessResolver::parseCommand(const std::vector<std::string>& words) {
    // With fewer than two words there is no option to look up; an unknown word and a refusing
    // handler both also yield false.
    if (words.size() < 2) return false;
    VktOptionMap* options = nullptr;
    if (words[0] == "mac") {
        options = &macOptions;
    } else if (words[0] == "nac") {
        options = &nacOptions;
    } else if (words[0] == "usb") {
        options = &usbOptions;
    } else {
        return false;
    }
    auto handler = options->find(words[1]);
    if (handler == options->end()) return false;
    // The handler's own result is returned, so a refusal that set errorText reaches the caller as
    // false.
    return handler->second(Args(words.begin() + 2, words.end()));
}
