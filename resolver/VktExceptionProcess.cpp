#include "resolver/VktExceptionProcess.h"

#include "Interface/IVktProExceptionMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace {

Vkt::Base::PriExceptionAsr cachedExceptions() {
    VktInterfacePtr<IVktProExceptionMgr> mgr;
    return mgr ? mgr->getPriExceptionAsr() : Vkt::Base::PriExceptionAsr();
}

}  // namespace

bool exceptionRowRequest(int kind, const std::vector<std::string>& args,
                         Vkt::Base::PriProcessConfig& req, std::string& errorText) {
    if (args.size() != 1) {
        errorText = kParamsNumError;
        return false;
    }
    Vkt::Base::PriExceptionAsr cached = cachedExceptions();
    // A list of another kind (another parser listed last) is not this one's.
    if (cached.exceptionlist_size() == 0 || cached.ntype() != kind) {
        errorText = kEmptyProcessList;
        return false;
    }
    const Vkt::Base::ProcessException& owner = cached.exceptionlist(0);
    int row = 0;
    if (!readRowArg(args[0], owner.listprocess_size(), row)) {
        errorText = kValueOutOfRange;
        return false;
    }
    req.set_ntype(kind);
    req.mutable_exception()->set_strname(owner.strname());
    *req.mutable_exception()->add_listprocess() = owner.listprocess(row - 1);
    return true;
}

void printExceptionList() {
    Vkt::Base::PriExceptionAsr cached = cachedExceptions();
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
