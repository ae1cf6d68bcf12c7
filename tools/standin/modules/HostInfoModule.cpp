// Host information: the console reports its user after every key exchange.
#include <string>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.HostInfo.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {
struct HostInfoState {
    std::string user;  // last name reported by hostInfo_setUser
};
}  // namespace standin

VKT_STANDIN_MODULE(hostInfo) {
    standin::addHandler(Vkt::ComDefine::hostInfo_setUser,
                        [](standin::Context& ctx, const standin::Request& req) {
                            Vkt::HostInfo::SystemUserReq user;
                            user.ParsePartialFromString(req.data);
                            ctx.state<standin::HostInfoState>().user = user.struser();
                            ctx.ack();
                        });
}
