// Mandatory access control: the model, the working modes, the system's users
// and the subjects placed on levels 1 to 10. A set is seen by the next query;
// a restarted agent starts again from the defaults below.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Vkt.AccessControl.pb.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

struct AccessState {
    int model = Vkt::AccessControl::AccessMode_BLP;
    Vkt::AccessControl::LookUserAsr users;
    std::map<int, std::vector<Vkt::AccessControl::PriDetail>> subjects;  // by level

    AccessState() {
        const struct {
            const char* name;
            const char* full;
            int id;
        } known[] = {{"root", "root", 0},
                     {"secadm", "Security Admin", 1001},
                     {"alice", "Alice Liu", 1002},
                     {"bob", "Bob Wang", 1003}};
        for (const auto& k : known) {
            auto* user = users.add_users();
            user->set_strusername(k.name);
            user->set_strfullname(k.full);
            user->set_nuserid(k.id);
        }
        Vkt::AccessControl::PriDetail root;
        root.set_strusername("root");
        root.set_strfullname("root");
        root.set_nuserid(0);
        root.set_nrank(10);
        subjects[10].push_back(root);
    }
};

// Working modes of every module, by state type, as base_State and
// base_StateConfig carry them.
struct WorkingModeState {
    std::map<int, uint32_t> values{{Vkt::ComDefine::State_mac, 2}};
};

}  // namespace standin

namespace {

namespace Acc = Vkt::AccessControl;
namespace Com = Vkt::ComDefine;
using standin::Context;
using standin::Request;

void onGetMode(Context& ctx, const Request&) {
    Acc::AccessModeConfig config;
    config.set_nmode(static_cast<Acc::EAccessMode>(ctx.state<standin::AccessState>().model));
    ctx.answer(config.SerializeAsString());
}

void onConfigMode(Context& ctx, const Request& req) {
    Acc::AccessModeConfig config;
    if (!config.ParseFromString(req.data) ||
        (config.nmode() != Acc::AccessMode_BLP && config.nmode() != Acc::AccessMode_Biba)) {
        ctx.error("unknown access control model");
        return;
    }
    ctx.state<standin::AccessState>().model = config.nmode();
    ctx.ack();
}

void onState(Context& ctx, const Request& req) {
    Vkt::Base::CommandStateReq query;
    if (!query.ParseFromString(req.data)) {
        ctx.error("bad state request");
        return;
    }
    Vkt::Base::CommandStateAsr answer;
    answer.set_ntype(query.ntype());
    answer.set_nvalue(ctx.state<standin::WorkingModeState>().values[query.ntype()]);
    ctx.answer(answer.SerializeAsString());
}

void onStateConfig(Context& ctx, const Request& req) {
    Vkt::Base::ConfigCommandStateReq config;
    if (!config.ParseFromString(req.data) || config.nvalue() > 3) {
        ctx.error("mode value out of range");
        return;
    }
    ctx.state<standin::WorkingModeState>().values[config.ntype()] = config.nvalue();
    ctx.ack();
}

void onAllUsers(Context& ctx, const Request&) {
    ctx.answer(ctx.state<standin::AccessState>().users.SerializeAsString());
}

void onPriDetail(Context& ctx, const Request& req) {
    Acc::PriDetailReq query;
    if (!query.ParseFromString(req.data) || query.nrank() < 1 || query.nrank() > 10) {
        ctx.error("level out of range");
        return;
    }
    Acc::PriDetailAsr answer;  // its own nRank stays unset, as the agent sends it
    for (const auto& subject : ctx.state<standin::AccessState>().subjects[query.nrank()]) {
        *answer.add_pridetails() = subject;
    }
    ctx.answer(answer.SerializeAsString());
}

void onConfigPriUser(Context& ctx, const Request& req) {
    Acc::ConfigPriUserReq config;
    config.ParsePartialFromString(req.data);
    auto& state = ctx.state<standin::AccessState>();
    for (const auto& change : config.pridetails()) {
        if (change.nrank() < 1 || change.nrank() > 10) {
            ctx.error("level out of range");
            return;
        }
        auto& level = state.subjects[change.nrank()];
        auto same = std::find_if(level.begin(), level.end(), [&](const Acc::PriDetail& s) {
            return s.strusername() == change.strusername();
        });
        if (change.nope() == 1) {
            if (same != level.end()) {
                ctx.error("subject already on this level");
                return;
            }
            Acc::PriDetail added = change;
            added.clear_nope();
            level.push_back(added);
        } else if (change.nope() == 2) {
            if (same == level.end()) {
                ctx.error("no such subject on this level");
                return;
            }
            level.erase(same);
        } else {
            ctx.error("unknown operation");
            return;
        }
    }
    ctx.ack();
}

// "users N": the user list becomes N generated users user00001, user00002, ...
// (short records, so a list near the console's body limit holds many rows).
std::string onUsersControl(standin::StateStore& store, const std::string& args) {
    char* end = nullptr;
    long n = std::strtol(args.c_str(), &end, 10);
    if (args.empty() || *end != '\0' || n < 0 || n > 1000000) return "error users N";
    auto& users = store.get<standin::AccessState>().users;
    users.Clear();
    char name[16];
    for (long i = 1; i <= n; ++i) {
        std::snprintf(name, sizeof(name), "user%05ld", i);
        auto* user = users.add_users();
        user->set_strusername(name);
        user->set_strfullname("");
        user->set_nuserid(static_cast<int>(10000 + i));
    }
    return "ok users=" + std::to_string(n);
}

}  // namespace

VKT_STANDIN_MODULE(access) {
    standin::addControl("users", onUsersControl);
    standin::addHandler(Com::access_GetMode, onGetMode);
    standin::addHandler(Com::access_ConfigMode, onConfigMode);
    standin::addHandler(Com::base_State, onState);
    standin::addHandler(Com::base_StateConfig, onStateConfig);
    standin::addHandler(Com::access_getAllUsers, onAllUsers);
    standin::addHandler(Com::access_PriDetail, onPriDetail);
    standin::addHandler(Com::access_ConfigPriUser, onConfigPriUser);
}
