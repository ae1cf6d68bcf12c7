// Working modes of every module (access, nac, ima, protect), by state type.
// base_State and base_StateConfig serve them all; the module number a request
// comes under must be the one its state type belongs to.
#include <cstdint>
#include <map>
#include <string>

#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

struct WorkingModeState {
    std::map<int, uint32_t> values{{Vkt::ComDefine::State_mac, 2},
                                   {Vkt::ComDefine::State_netAccess, 1}};
};

}  // namespace standin

namespace {

namespace Com = Vkt::ComDefine;
using standin::Context;
using standin::Request;

int moduleOfState(int type) {
    if (type == Com::State_ima) return Com::Module_Measure;
    if (type == Com::State_mac) return Com::Module_AccessControl;
    if (type == Com::State_netAccess) return Com::Module_NetControl;
    if (type >= Com::State_kenerl && type <= Com::State_softunload)
        return Com::Module_SystemProtect;
    return -1;
}

// The state type is known and came under its own module.
bool checkStateModule(Context& ctx, const Request& req, int type) {
    int module = moduleOfState(type);
    if (module < 0) {
        ctx.error("state type " + std::to_string(type) + " has no working mode");
        return false;
    }
    return standin::checkModule(ctx, req, module);
}

void onState(Context& ctx, const Request& req) {
    Vkt::Base::CommandStateReq query;
    if (!standin::parseBody(ctx, req, query) || !checkStateModule(ctx, req, query.ntype())) return;
    Vkt::Base::CommandStateAsr answer;
    answer.set_ntype(query.ntype());
    answer.set_nvalue(ctx.state<standin::WorkingModeState>().values[query.ntype()]);
    ctx.answer(answer.SerializeAsString());
}

void onStateConfig(Context& ctx, const Request& req) {
    Vkt::Base::ConfigCommandStateReq config;
    if (!standin::parseBody(ctx, req, config) || !checkStateModule(ctx, req, config.ntype())) {
        return;
    }
    if (config.nvalue() > 3) {
        ctx.error("mode value out of range");
        return;
    }
    ctx.state<standin::WorkingModeState>().values[config.ntype()] = config.nvalue();
    ctx.ack();
}

}  // namespace

VKT_STANDIN_MODULE(workingMode) {
    standin::addHandler(Com::base_State, onState);
    standin::addHandler(Com::base_StateConfig, onStateConfig);
}
