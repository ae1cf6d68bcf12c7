// access mac: model, mode, users, subjects, objects and privileged processes.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Interface/IVktAccessControlMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.AccessControl.pb.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "resolver/VktAccessResolver.h"
#include "resolver/VktExceptionProcess.h"
#include "resolver/VktListPaging.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace Acc = Vkt::AccessControl;
using Args = VktAccessResolver::Args;

namespace {

// The errors the access resolvers set on refusal; showError prints errorText.
const char* const kModelFirst = "请先查看当前模型";
const char* const kObjTypeIncorrect = "obj type is incorrect";
const char* const kUserNotExist = "user is not exist";

// Reads the mode from the cached mode answer. requireModel treats 0 as no model having been seen
// yet.
int cachedModel() { return cachedAnswer(&IVktAccessControlMgr::getAccessModeConfig).nmode(); }

// "序号" and "用户名" table of the user and subject lists: row number and a
// name of the caller's list, which outlives the call.
void printUserTable(const std::vector<std::pair<int, const std::string*>>& rows) {
    VktTextTable table;
    // Two columns, 10 and 20 wide, with the number and name titles.
    table.build(VktTableColumns{2, {10, 20}, {titleIndex, titleUserName}});
    // Each row assigns into the same two strings, which keeps their capacity from row to row.
    std::vector<std::string> cells(2);  // reused: no allocation per row
    for (const auto& row : rows) {
        cells[0] = std::to_string(row.first);
        cells[1] = *row.second;
        table.addRow(AlignLeft, cells);
    }
    table.print();
    // Destroyed after printing, so the table's rows go with this call.
    table.destroy();
}

}  // namespace

bool VktAccessResolver::parseLevelArg(const Args& args, int& level) {
    // The level must lie in 1..10. errorText is passed for readRangeArg to fill when the argument
    // is rejected.
    return readRangeArg(args, 1, 10, level, errorText);
}

bool VktAccessResolver::requireModel(int& model) {
    model = cachedModel();
    // No model cached means the agent's model has not been read, so every command that needs it
    // stops here.
    if (model == 0) {
        errorText = kModelFirst;
        return false;
    }
    return true;
}

// args[0] is the level and args[1] a 1-based row of a list with rowCount rows. For example, "3 2"
// against five users gives level 3 and row 2.
bool VktAccessResolver::parseLevelAndRow(const Args& args, int rowCount, int& level, int& row) {
    if (!parseLevelArg(args, level)) return false;
    if (args.size() < 2) {
        errorText = kParamsNumError;
        return false;
    }
    if (!readRowArg(args[1], rowCount, row)) {
        errorText = kValueOutOfRange;
        return false;
    }
    return true;
}

bool VktAccessResolver::parseObjectArgs(const Args& args, int& model, int& level, int& type) {
    // The model is checked before the level, so with no model cached the user sees the model error
    // even when the level is also wrong.
    if (!requireModel(model) || !parseLevelArg(args, level)) return false;
    // "dir" maps to type 2 and "file" to type 1; any other word, or a missing one, is refused.
    if (args.size() >= 2 && args[1] == "dir") {
        type = 2;
    } else if (args.size() >= 2 && args[1] == "file") {
        type = 1;
    } else {
        errorText = kObjTypeIncorrect;
        return false;
    }
    return true;
}

bool VktAccessResolver::onCurModel(const Args&) {
    // The request has an empty body; the agent answers with the mode it has configured.
    sendRequest(std::string(), Com::access_GetMode, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onSetModel(const Args& args) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    int model = 0;
    // Only the numeric values of BLP and Biba are accepted. Anything that is not strictly a number
    // is refused.
    if (!readStrictNumberArg(args[0], model) ||
        (model != Acc::AccessMode_BLP && model != Acc::AccessMode_Biba)) {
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
    // The state query for mac goes through the generic base_State command, addressed to the
    // access-control module.
    req.set_ntype(Com::State_mac);
    sendRequest(requestBytes(req), Com::base_State, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onMacSetMode(const Args& args) {
    int mode = 0;
    // The switch value read here goes out unchanged as nvalue.
    if (!readSwitchArg(args, 3, mode, errorText)) return false;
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
    // Rows are taken from the cached user list, so the row refers to the user list shown last.
    Acc::LookUserAsr users = cachedAnswer(&IVktAccessControlMgr::getLookUserAsr);
    if (!requireModel(model) || !parseLevelAndRow(args, users.users_size(), level, row))
        return false;
    // Row is 1-based; parseLevelAndRow has already bounded it by the list's size.
    const auto& user = users.users(row - 1);
    Acc::ConfigPriUserReq req;
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    Acc::PriDetail* detail = req.add_pridetails();
    // nope 1 adds the subject; onSubDel sends the same request with nope 2.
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
    // Rows are taken from the cached subject list, which is the list shown last by showSubList.
    Acc::PriDetailAsr subjects = cachedAnswer(&IVktAccessControlMgr::getPriDetailAsr);
    if (!requireModel(model) || !parseLevelAndRow(args, subjects.pridetails_size(), level, row))
        return false;
    Acc::ConfigPriUserReq req;
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    Acc::PriDetail* detail = req.add_pridetails();
    *detail = subjects.pridetails(row - 1);
    // The entry is copied from the cached list as received; only the operation and the typed level
    // are overwritten.
    detail->set_nope(2);
    detail->set_nrank(level);
    sendRequest(requestBytes(req), Com::access_ConfigPriUser, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onObjList(const Args& args) {
    int model = 0;
    int level = 0;
    int type = 0;
    if (!parseObjectArgs(args, model, level, type)) return false;
    // args are the level, the type and an optional page. Two arguments start again at the first
    // page.
    int index = objPageIndex;
    if (args.size() == 3) {
        // The cached count bounds the page only when it is this list's: a
        // listing the agent refused leaves another list's count behind.
        Acc::ObjectCountAsr counted = cachedAnswer(&IVktAccessControlMgr::getObjectCountAsr);
        bool sameList = counted.has_nrank() && counted.nrank() == level && counted.has_ntype() &&
                        counted.ntype() == type;
        // With no matching count, the bound is 0 and choosePageIndex decides the page without the
        // cached count.
        if (!choosePageIndex(&args[2], sameList ? counted.ncount() : 0, index)) {
            errorText = kPageOutOfRange;
            return false;
        }
    } else if (args.size() == 2) {
        index = 0;
    } else {
        errorText = kParamsNumError;
        return false;
    }
    // Stored before the requests go out, so showObjList heads its output with this page.
    objPageIndex = index;

    Acc::ObjectCountReq countReq;
    countReq.set_mode(static_cast<Acc::EAccessMode>(model));
    countReq.set_nrank(level);
    countReq.set_ntype(type);
    // The count is requested before the page, so the page header and the page bounds can use a
    // count of this list.
    sendRequest(requestBytes(countReq), Com::access_ObjectCount, Com::Module_AccessControl);

    Acc::ObjectDetailReq pageReq;
    // Starts at the first row of the chosen page and asks for one page of kVktPageSize rows.
    pageReq.set_nstart(pageStartRow(index));
    pageReq.set_ncount(kVktPageSize);
    pageReq.set_nrank(level);
    pageReq.set_ntype(type);
    pageReq.set_mode(static_cast<Acc::EAccessMode>(model));
    sendRequest(requestBytes(pageReq), Com::access_ObjectDetail, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onObjAdd(const Args& args) {
    int model = 0;
    int level = 0;
    int type = 0;
    if (!parseObjectArgs(args, model, level, type)) return false;
    printLine(promptEnterObjectInfo);
    std::string path;
    PromptResult step =
        promptField("obj absolute path", false, fieldCheckAbsolutePath, errorText, path);
    // Quitting the prompt returns true without sending; only too many bad entries returns false.
    if (step != PromptResult::Accepted) return step != PromptResult::TooManyErrors;
    Acc::ConfigObjectReq req;
    req.set_nop(1);
    req.set_ntype(type);
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    Acc::ObjectDetail* detail = req.add_objectdetails();
    detail->set_strpath(path);
    detail->set_nrank(level);
    sendRequest(requestBytes(req), Com::access_ConfigObject, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onObjDel(const Args& args) {
    int model = 0;
    int level = 0;
    int type = 0;
    if (!parseObjectArgs(args, model, level, type)) return false;
    // The level, the type and a row on the page are all required.
    if (args.size() != 3) {
        errorText = kParamsNumError;
        return false;
    }
    // The row must be on the page received last and that page of the type
    // and level named, as the answer itself tells them.
    Acc::ObjectDetailAsr page = cachedAnswer(&IVktAccessControlMgr::getObjectDetailAsr);
    // An answer that names a type, or that holds entries, must be of the type typed. For example,
    // a page of files (1) refuses "dir" (2).
    if ((page.has_ntype() || page.arrdetail_size() > 0) && page.ntype() != type) {
        errorText = kObjTypeIncorrect;
        return false;
    }
    // The entry is read only after readRowArg has accepted the row, because the || stops at the
    // first failure.
    int row = 0;
    // An entry without its level goes out as received, for the agent to judge.
    if (!readRowArg(args[2], page.arrdetail_size(), row) ||
        (page.arrdetail(row - 1).has_nrank() && page.arrdetail(row - 1).nrank() != level)) {
        errorText = kValueOutOfRange;
        return false;
    }
    Acc::ConfigObjectReq req;
    req.set_nop(2);
    req.set_ntype(type);
    req.set_mode(static_cast<Acc::EAccessMode>(model));
    *req.add_objectdetails() = page.arrdetail(row - 1);
    // The entry goes out exactly as the agent listed it, with nop 2 and the typed type and model.
    sendRequest(requestBytes(req), Com::access_ConfigObject, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onProList(const Args& args) {
    if (args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    // The name must be a user that exists on this system before the query is sent.
    if (!vktUserExists(args[0])) {
        errorText = kUserNotExist;
        return false;
    }
    Vkt::Base::PriProcessReq req;
    req.add_strnamelist(args[0]);
    req.set_model(cachedModel());
    // kMacExceptionKind separates this list from the other kinds of exception process.
    req.set_ntype(kMacExceptionKind);
    sendRequest(requestBytes(req), Com::access_GetPriProcess, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onProAdd(const Args& args) {
    // Adding takes no arguments; everything is asked for at the prompt.
    if (!args.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    printLine(promptEnterInfo);
    Vkt::Base::PriProcessConfig req;
    req.set_nope(1);
    req.set_ntype(kMacExceptionKind);
    req.set_model(cachedModel());
    std::string user;
    PromptResult step = promptField("user name", false, fieldCheckUserExists, errorText, user);
    if (step == PromptResult::Accepted) {
        req.mutable_exception()->set_strname(user);
        // The process is asked for only after the user name is accepted. Its result then decides,
        // like the name's, whether anything is sent.
        step = askExceptionProcess(*req.mutable_exception()->add_listprocess(), errorText);
    }
    // "quit" leaves without sending; only giving up is a refusal.
    if (step != PromptResult::Accepted) return step != PromptResult::TooManyErrors;
    sendRequest(requestBytes(req), Com::access_ConfigPriProcess, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onProDel(const Args& args) {
    Vkt::Base::PriProcessConfig req;
    // exceptionRowRequest fills the request from the chosen row and refuses with errorText when it
    // cannot.
    if (!exceptionRowRequest(kMacExceptionKind, args, req, errorText)) return false;
    req.set_nope(2);
    req.set_model(cachedModel());
    sendRequest(requestBytes(req), Com::access_ConfigPriProcess, Com::Module_AccessControl);
    return true;
}

bool VktAccessResolver::onProChange(const Args& args) {
    // changeExceptionRow builds the changed entry; the lambda adds the cached model and sends it.
    return changeExceptionRow(
        kMacExceptionKind, args,
        [this](Vkt::Base::PriProcessConfig& req) {
            req.set_model(cachedModel());
            sendRequest(requestBytes(req), Com::access_ConfigPriProcess, Com::Module_AccessControl);
        },
        errorText);
}

void VktAccessResolver::showCurModel() {
    // exchange returns the previous value. The first call only sets the flag and prints nothing,
    // and every later call prints.
    if (!modelAnswerSeen.exchange(true)) return;
    int model = cachedModel();
    std::string name;
    if (model == Acc::AccessMode_BLP) name = wordBlpModel;
    // A model other than BLP or Biba prints the label with no name after it.
    if (model == Acc::AccessMode_Biba) name = wordBibaModel;
    printLine(labelAllModels + name);
}

void VktAccessResolver::showCurMode() {
    VktInterfacePtr<IVktAccessControlMgr> mgr;
    if (!mgr) return;
    Vkt::Base::CommandStateAsr state = mgr->getCommandStateAsr();
    // States of other kinds are left in the cache for the resolvers that read them.
    if (state.ntype() != Com::State_mac && state.ntype() != Com::State_netAccess) return;
    // The cached answer is cleared, so the same state is printed only once.
    mgr->setCommandStateAsr(Vkt::Base::CommandStateAsr());
    // The value comes from the agent: one the list does not hold shows no name.
    printLine(labelAllControlModes + vktModeName(controlModeNames, state.nvalue()));
}

void VktAccessResolver::showUserList() {
    Acc::LookUserAsr users = cachedAnswer(&IVktAccessControlMgr::getLookUserAsr);
    std::vector<std::pair<int, const std::string*>> rows;
    // The pointers refer to names inside users, which lives until printUserTable returns.
    rows.reserve(static_cast<size_t>(users.users_size()));
    for (int i = 0; i < users.users_size(); ++i)
        rows.emplace_back(i + 1, &users.users(i).strusername());
    printUserTable(rows);
}

void VktAccessResolver::showSubList() {
    Acc::PriDetailAsr subjects = cachedAnswer(&IVktAccessControlMgr::getPriDetailAsr);
    std::vector<std::pair<int, const std::string*>> rows;
    for (int i = 0; i < subjects.pridetails_size(); ++i) {
        const std::string& name = subjects.pridetails(i).strusername();
        // Unnamed entries are skipped but the numbering is kept. With names only at entries 1 and
        // 3, the rows read 1 and 3, the numbers onSubDel takes.
        if (!name.empty()) rows.emplace_back(i + 1, &name);
    }
    printUserTable(rows);
}

void VktAccessResolver::showObjList() {
    int64_t count = cachedAnswer(&IVktAccessControlMgr::getObjectCountAsr).ncount();
    // The header is built from the cached count and the page index that onObjList stored.
    printPageHeader(count, requestedPageIndex(objPageIndex, count));

    Acc::ObjectDetailAsr page = cachedAnswer(&IVktAccessControlMgr::getObjectDetailAsr);
    VktTextTable table;
    table.build(VktTableColumns{3, {10, 20, 40}, {titleIndex, titleName, titlePath}});
    for (int i = 0; i < page.arrdetail_size(); ++i) {
        const std::string& path = page.arrdetail(i).strpath();
        // The name column is the path's last component, for example "passwd" for "/etc/passwd".
        // Numbering starts at 1 on each page, as onObjDel expects.
        std::string name = std::filesystem::path(path).filename().string();
        table.addRow(AlignLeft, {std::to_string(i + 1), name, path});
    }
    table.print();
    table.destroy();
}

void VktAccessResolver::showProList() { printExceptionList(); }
