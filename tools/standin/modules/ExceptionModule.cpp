// Exception (privileged) processes, one list per kind and owner: kind 1 for
// the subject users of mandatory access control, kinds 2 to 6 for the items
// of system protection. Both the access and the protect commands send them
// under the access module's numbers, so they are served here, once.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

// Lists are keyed by kind and owner name only, not by access model. In the defaults the kind 1
// owner is a user and the kind 6 owner is a path.
struct ExceptionState {
    using Process = Vkt::Base::ProcessException_ProcessInfo;
    std::map<std::pair<int, std::string>, std::vector<Process>> lists;  // by kind and owner

    ExceptionState() {
        add(1, "root", "/usr/sbin/sshd", "remote-login");
        add(1, "root", "/usr/bin/passwd", "password");
        add(1, "root", "/usr/sbin/cron", nullptr);  // listed without a description
        add(6, "/etc", "/usr/bin/vim", "editor");
    }

    // A null desc leaves strdesc unset rather than set to an empty string.
    void add(int kind, const std::string& owner, const char* file, const char* desc) {
        Process p;
        p.set_strfilename(file);
        if (desc != nullptr) p.set_strdesc(desc);
        lists[{kind, owner}].push_back(p);
    }
};

}  // namespace standin

namespace {

namespace Base = Vkt::Base;
namespace Com = Vkt::ComDefine;
using standin::Context;
using standin::Request;
using Process = standin::ExceptionState::Process;

// Kind 1 carries the access model (0 while the console knows none); the
// protect kinds carry none.
bool checkKind(Context& ctx, int kind, bool hasModel) {
    if (kind < 1 || kind > 6) {
        ctx.error("exception list kind out of range");
        return false;
    }
    // Kind 1 needs the model field present and kinds 2 to 6 need it absent; its value is never
    // checked or stored.
    if ((kind == 1) != hasModel) {
        ctx.error(kind == 1 ? "subject exception request without an access model"
                            : "protect exception request with an access model");
        return false;
    }
    return true;
}

void onGetPriProcess(Context& ctx, const Request& req) {
    Base::PriProcessReq query;
    if (!standin::readRequest(ctx, req, Com::Module_AccessControl, query) ||
        !checkKind(ctx, query.ntype(), query.has_model())) {
        return;
    }
    // At least one owner must be named. Each named owner gets an entry in request order, empty
    // when nothing is listed for it, so asking for root and alice under kind 1 gives root's three
    // processes and an empty list.
    if (query.strnamelist_size() == 0) {
        ctx.error("no owner named");
        return;
    }
    auto& state = ctx.state<standin::ExceptionState>();
    Base::PriExceptionAsr answer;
    answer.set_ntype(query.ntype());
    for (const auto& owner : query.strnamelist()) {
        auto* list = answer.add_exceptionlist();
        list->set_strname(owner);
        auto it = state.lists.find({query.ntype(), owner});
        if (it == state.lists.end()) continue;
        for (const auto& process : it->second) *list->add_listprocess() = process;
    }
    ctx.answer(answer.SerializeAsString());
}

void onConfigPriProcess(Context& ctx, const Request& req) {
    Base::PriProcessConfig config;
    if (!standin::readRequest(ctx, req, Com::Module_AccessControl, config) ||
        !checkKind(ctx, config.ntype(), config.has_model())) {
        return;
    }
    // Each change touches one process of one owner. The list is looked up with operator[], so the
    // first add for a new owner creates its list.
    if (config.exception().listprocess_size() != 1) {
        ctx.error("exactly one exception process is changed at a time");
        return;
    }
    const Process& process = config.exception().listprocess(0);
    auto& list =
        ctx.state<standin::ExceptionState>().lists[{config.ntype(), config.exception().strname()}];
    // Add and replace match processes by file name alone; removal goes through eraseListed with
    // the whole record.
    auto byFile = std::find_if(list.begin(), list.end(), [&](const Process& p) {
        return p.strfilename() == process.strfilename();
    });
    switch (config.nope()) {
        case 1:
            // An added process needs an absolute file name that is not yet listed.
            if (process.strfilename().empty() || process.strfilename()[0] != '/') {
                ctx.error("process path is not absolute");
                return;
            }
            if (byFile != list.end()) {
                ctx.error("exception process already listed");
                return;
            }
            list.push_back(process);
            break;
        case 2:
            if (!standin::eraseListed(ctx, list, process, "no such exception process")) return;
            break;
        // nope 3 swaps the listed record with that file name for the whole request record, so a
        // request without strdesc leaves the entry without one.
        case 3:
            if (byFile == list.end()) {
                ctx.error("no such exception process");
                return;
            }
            *byFile = process;
            break;
        default:
            ctx.error("unknown operation");
            return;
    }
    ctx.ack();
}

}  // namespace

// Registers the two handlers; checkKind tells subject requests from protect requests.
VKT_STANDIN_MODULE(exceptionProcesses) {
    standin::addHandler(Com::access_GetPriProcess, onGetPriProcess);
    standin::addHandler(Com::access_ConfigPriProcess, onConfigPriProcess);
}
