#include "resolver/VktAccessResolver.h"

#include <cstdio>
#include <functional>
#include <string>

#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.AccessControl.pb.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktUiTexts.h"

using namespace std::placeholders;
namespace Com = Vkt::ComDefine;
namespace Acc = Vkt::AccessControl;

namespace {

const char* const kParamsNumError = "params num is error";
const char* const kValueOutOfRange = "param value out of range";
const char* const kModelFirst = "请先查看当前模型";

// The option word of a help line is the text before its first blank.
std::string optionWord(const std::string& helpLine) {
    return helpLine.substr(0, helpLine.find(' '));
}

void addTreeLines(IVktCmdTreeMgr* tree, const char* submodule,
                  std::initializer_list<const std::string*> lines) {
    if (!tree) return;
    for (const std::string* line : lines) tree->addSubItem(submodule, optionWord(*line), *line);
}

void printHelpTable(std::initializer_list<const std::string*> lines) {
    VktTextTable table;
    table.build(VktTableColumns{3, {15, 20, 66}, {"OPTION", titleFunction, titleDescription}});
    for (const std::string* line : lines) table.addLine(0, *line);
    table.print();
    table.destroy();
}

void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Serializes what is set: a message copied from an answer may lack a
// required field the agent left out, and that must not abort the console.
std::string requestBytes(const google::protobuf::MessageLite& msg) {
    return msg.SerializePartialAsString();
}

// "序号" and "用户名" table of the user and subject lists: row number and a
// name of the caller's list, which outlives the call.
void printUserTable(const std::vector<std::pair<int, const std::string*>>& rows) {
    VktTextTable table;
    table.build(VktTableColumns{2, {10, 20}, {titleIndex, titleUserName}});
    std::vector<std::string> cells(2);  // reused: no allocation per row
    for (const auto& row : rows) {
        cells[0] = std::to_string(row.first);
        cells[1] = *row.second;
        table.addRow(0, cells);
    }
    table.print();
    table.destroy();
}

}  // namespace

VktAccessResolver::VktAccessResolver() {
    auto bindDisplay = [this](void (VktAccessResolver::*display)()) {
        return std::function<void()>(std::bind(display, this));
    };
    auto bindOption = [this](bool (VktAccessResolver::*handler)(const Args&)) {
        return std::function<bool(const Args&)>(std::bind(handler, this, _1));
    };

    resultHandlers[Com::access_getAllUsers] = bindDisplay(&VktAccessResolver::showUserList);
    resultHandlers[Com::access_GetMode] = bindDisplay(&VktAccessResolver::showCurModel);
    resultHandlers[Com::access_PriDetail] = bindDisplay(&VktAccessResolver::showSubList);
    resultHandlers[Com::base_State] = bindDisplay(&VktAccessResolver::showCurMode);

    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    if (tree) {
        tree->addSubItem("access", "help", helpWord);
        tree->addSubItem("access", "mac", "mac 强制访问子模块");
        tree->addSubItem("access", "nac", "nac 网络控制子模块");
        tree->addSubItem("access", "usb", "usb usb存储设备子模块");
    }

    macOptions["-curmodel"] = bindOption(&VktAccessResolver::onCurModel);
    macOptions["-setmodel"] = bindOption(&VktAccessResolver::onSetModel);
    macOptions["-curmode"] = bindOption(&VktAccessResolver::onMacCurMode);
    macOptions["-setmode"] = bindOption(&VktAccessResolver::onMacSetMode);
    addTreeLines(tree, "mac", {&helpCurModel, &helpSetModel, &helpCurMode, &helpSetMode});
    macOptions["-userlist"] = bindOption(&VktAccessResolver::onUserList);
    macOptions["-sublist"] = bindOption(&VktAccessResolver::onSubList);
    macOptions["-subadd"] = bindOption(&VktAccessResolver::onSubAdd);
    macOptions["-subdel"] = bindOption(&VktAccessResolver::onSubDel);
    addTreeLines(tree, "mac",
                 {&helpUserList, &helpSubList, &helpSubAdd, &helpSubDel, &helpObjList, &helpObjAdd,
                  &helpObjDel, &helpMacProList, &helpMacProAdd, &helpMacProDel, &helpMacProChange});

    addTreeLines(tree, "nac",
                 {&helpCurMode, &helpSetMode, &helpDevList, &helpSetDev, &helpRuleList,
                  &helpRuleAdd, &helpRuleDel, &helpRuleChange});

    addTreeLines(tree, "usb", {&helpSetMode, &helpCurMode, &helpUsbList, &helpSetUsb});
}

void VktAccessResolver::showHelp() {
    printLine(helpBannerAccess);
    printLine(helpFormatAccess);
    printLine(helpSubmodulesAccess);
    printLine(helpHeadingMac);
    printHelpTable({&helpCurModel, &helpSetModel, &helpCurMode, &helpSetMode, &helpUserList,
                    &helpSubList, &helpSubAdd, &helpSubDel, &helpObjList, &helpObjAdd,
                    &helpObjDel});
    printLine(helpHeadingNac);
    printHelpTable({&helpDevList, &helpSetDev, &helpCurMode, &helpSetMode, &helpRuleList,
                    &helpRuleAdd, &helpRuleDel, &helpRuleChange});
    printLine(helpHeadingUsb);
    printHelpTable({&helpCurMode, &helpSetMode, &helpUsbList, &helpSetUsb});
}

void VktAccessResolver::queryInitState() {
    sendRequest(std::string(), Com::access_GetMode, Com::Module_AccessControl);
}

void VktAccessResolver::reservedHook() {}

bool VktAccessResolver::parseCommand(const std::vector<std::string>& words) {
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
    return handler->second(Args(words.begin() + 2, words.end()));
}

bool VktAccessResolver::parseLevelArg(const Args& args, int& level) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    level = readNumberArg(args[0]);
    if (level < 1 || level > 10) {
        errorText = kValueOutOfRange;
        return false;
    }
    return true;
}

bool VktAccessResolver::requireModel(int& model) {
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    model = mgr ? mgr->getAccessModeConfig().nmode() : 0;
    if (model == 0) {
        errorText = kModelFirst;
        return false;
    }
    return true;
}

bool VktAccessResolver::parseLevelAndRow(const Args& args, int& level, int& row) {
    if (!parseLevelArg(args, level)) return false;
    if (args.size() < 2) {
        errorText = kParamsNumError;
        return false;
    }
    row = readNumberArg(args[1]);
    return true;
}

bool VktAccessResolver::onCurModel(const Args&) {
    sendRequest(std::string(), Com::access_GetMode, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onSetModel(const Args& args) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    int model = readNumberArg(args[0]);
    if (model != Acc::AccessMode_BLP && model != Acc::AccessMode_Biba) {
        errorText = kValueOutOfRange;
        return false;
    }
    Acc::AccessModeConfig req;
    req.set_nmode(static_cast<Acc::EAccessMode>(model));
    sendRequest(requestBytes(req), Com::access_ConfigMode, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onMacCurMode(const Args&) {
    Vkt::Base::CommandStateReq req;
    req.set_ntype(Com::State_mac);
    sendRequest(requestBytes(req), Com::base_State, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onMacSetMode(const Args& args) {
    if (args.size() != 1) {
        errorText = kParamsNumError;
        return false;
    }
    int mode = readNumberArg(args[0]);
    if (mode < 0 || mode > 3) {
        errorText = kValueOutOfRange;
        return false;
    }
    Vkt::Base::ConfigCommandStateReq req;
    req.set_ntype(Com::State_mac);
    req.set_nvalue(static_cast<uint32_t>(mode));
    sendRequest(requestBytes(req), Com::base_StateConfig, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onUserList(const Args&) {
    sendRequest(std::string(), Com::access_getAllUsers, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onSubList(const Args& args) {
    int model = 0;
    int level = 0;
    if (!requireModel(model) || !parseLevelArg(args, level)) return false;
    Acc::PriDetailReq req;
    req.set_nrank(level);
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    sendRequest(requestBytes(req), Com::access_PriDetail, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onSubAdd(const Args& args) {
    int model = 0;
    int level = 0;
    int row = 0;
    if (!requireModel(model) || !parseLevelAndRow(args, level, row)) return false;
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    Acc::LookUserAsr users = mgr ? mgr->getLookUserAsr() : Acc::LookUserAsr();
    if (row < 1 || row > users.users_size()) {
        errorText = kValueOutOfRange;
        return false;
    }
    const auto& user = users.users(row - 1);
    Acc::ConfigPriUserReq req;
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    Acc::PriDetail* detail = req.add_pridetails();
    detail->set_nope(1);
    detail->set_strusername(user.strusername());
    detail->set_strfullname(user.strfullname());
    detail->set_nuserid(user.nuserid());
    detail->set_nrank(level);
    sendRequest(requestBytes(req), Com::access_ConfigPriUser, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onSubDel(const Args& args) {
    int model = 0;
    int level = 0;
    int row = 0;
    if (!requireModel(model) || !parseLevelAndRow(args, level, row)) return false;
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    Acc::PriDetailAsr subjects = mgr ? mgr->getPriDetailAsr() : Acc::PriDetailAsr();
    if (row < 1 || row > subjects.pridetails_size()) {
        errorText = kValueOutOfRange;
        return false;
    }
    Acc::ConfigPriUserReq req;
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    Acc::PriDetail* detail = req.add_pridetails();
    *detail = subjects.pridetails(row - 1);
    detail->set_nope(2);
    detail->set_nrank(level);
    sendRequest(requestBytes(req), Com::access_ConfigPriUser, Com::Module_AccessControl);
    return true;
}

void VktAccessResolver::showCurModel() {
    if (!modelAnswerSeen) {
        modelAnswerSeen = true;
        return;
    }
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    if (!mgr) return;
    int model = mgr->getAccessModeConfig().nmode();
    std::string name;
    if (model == Acc::AccessMode_BLP) name = wordBlpModel;
    if (model == Acc::AccessMode_Biba) name = wordBibaModel;
    printLine(labelAllModels + name);
}

void VktAccessResolver::showCurMode() {
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    if (!mgr) return;
    Vkt::Base::CommandStateAsr state = mgr->getCommandStateAsr();
    if (state.ntype() != Com::State_mac && state.ntype() != Com::State_netAccess) return;
    mgr->setCommandStateAsr(Vkt::Base::CommandStateAsr());
    // The value comes from the agent: one the list does not hold shows no name.
    printLine(labelAllControlModes + vktModeName(controlModeNames, state.nvalue()));
}

void VktAccessResolver::showUserList() {
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    if (!mgr) return;
    Acc::LookUserAsr users = mgr->getLookUserAsr();
    std::vector<std::pair<int, const std::string*>> rows;
    rows.reserve(static_cast<size_t>(users.users_size()));
    for (int i = 0; i < users.users_size(); ++i)
        rows.emplace_back(i + 1, &users.users(i).strusername());
    printUserTable(rows);
}

void VktAccessResolver::showSubList() {
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    if (!mgr) return;
    Acc::PriDetailAsr subjects = mgr->getPriDetailAsr();
    std::vector<std::pair<int, const std::string*>> rows;
    for (int i = 0; i < subjects.pridetails_size(); ++i) {
        const std::string& name = subjects.pridetails(i).strusername();
        if (!name.empty()) rows.emplace_back(i + 1, &name);
    }
    printUserTable(rows);
}
