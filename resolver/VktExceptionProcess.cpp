/*
 * Shared helpers for the exception-process commands, working on the one cached PriExceptionAsr.
 * exceptionRowRequest checks a row number against the first owner's processes in that cache and
 * builds a PriProcessConfig naming that single process; changeExceptionRow builds on it, asks for
 * a new description and hands the request to the caller's send. askExceptionProcess gathers an add
 * dialog's two fields, and printExceptionList prints the same first owner's processes numbered
 * from 1, which are the numbers the row helpers accept.
 */
#include "resolver/VktExceptionProcess.h"

#include "Interface/IVktProExceptionMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

bool exceptionRowRequest(int kind, const std::vector<std::string>& args,
                         Vkt::Base::PriProcessConfig& req, std::string& errorText) {
    if (args.size() != 1) {
        errorText = kParamsNumError;
        return false;
    }
    // Works on a copy of the cached answer, taken once for the whole check.
    Vkt::Base::PriExceptionAsr cached = cachedAnswer(&IVktProExceptionMgr::getPriExceptionAsr);
    // A list of another kind (another parser listed last) is not this one's.
    if (cached.exceptionlist_size() == 0 || cached.ntype() != kind) {
        errorText = kEmptyProcessList;
        return false;
    }
    // Only the first owner is used; any further owners in the list are ignored.
    const Vkt::Base::ProcessException& owner = cached.exceptionlist(0);
    int row = 0;
    // The row is 1-based: row 1 picks listprocess(0).
    if (!readRowArg(args[0], owner.listprocess_size(), row)) {
        errorText = kValueOutOfRange;
        return false;
    }
    req.set_ntype(kind);
    req.mutable_exception()->set_strname(owner.strname());
    *req.mutable_exception()->add_listprocess() = owner.listprocess(row - 1);
    return true;
}

bool changeExceptionRow(int kind, const std::vector<std::string>& args,
                        const std::function<void(Vkt::Base::PriProcessConfig&)>& send,
                        std::string& errorText) {
    Vkt::Base::PriProcessConfig req;
    if (!exceptionRowRequest(kind, args, req, errorText)) return false;
    // The operation is set only after the row passed its checks.
    req.set_nope(Vkt::ComDefine::Op_change);
    std::string desc;
    PromptResult step = promptField("desc", false, fieldCheckFreeText, errorText, desc);
    // "quit" leaves without sending; only giving up is a refusal.
    if (step != PromptResult::Accepted) return step != PromptResult::TooManyErrors;
    // listprocess(0) is the single entry copied by exceptionRowRequest.
    req.mutable_exception()->mutable_listprocess(0)->set_strdesc(desc);
    send(req);
    return true;
}

PromptResult askExceptionProcess(Vkt::Base::ProcessException_ProcessInfo& process,
                                 std::string& errorText) {
    std::string path;
    PromptResult step =
        promptField("progress absolute path", false, fieldCheckAbsolutePath, errorText, path);
    if (step != PromptResult::Accepted) return step;
    std::string desc;
    step = promptField("progress description", false, fieldCheckFreeText, errorText, desc);
    if (step != PromptResult::Accepted) return step;
    // Written only after both answers were accepted, so a quit leaves `process` untouched.
    process.set_strfilename(path);
    process.set_strdesc(desc);
    return PromptResult::Accepted;
}

void printExceptionList() {
    Vkt::Base::PriExceptionAsr cached = cachedAnswer(&IVktProExceptionMgr::getPriExceptionAsr);
    // An empty cache prints nothing, not even the table header.
    if (cached.exceptionlist_size() == 0) return;
    VktTextTable table;
    table.build(VktTableColumns{3, {10, 20, 20}, {titleIndex, titleProcess, titleDescription}});
    const Vkt::Base::ProcessException& owner = cached.exceptionlist(0);
    for (int i = 0; i < owner.listprocess_size(); ++i) {
        const auto& process = owner.listprocess(i);
        table.addRow(AlignLeft, {std::to_string(i + 1), process.strfilename(), process.strdesc()});
    }
    table.print();
    table.destroy();
}
