// Device control: the mode of the USB storage function and the USB devices the
// agent has seen, each allowed or not.
#include <algorithm>
#include <map>
#include <utility>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.DevControl.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

// Handlers reach this through ctx.state. modes starts with a single device function, type 0 and
// subtype 8, whose mode is 2.
struct DevControlState {
    std::map<std::pair<int, int>, int> modes{{{0, 8}, 2}};  // by device type and subtype
    Vkt::DevControl::DevUsbInfoList devices;

    DevControlState() {
        const int known[][5] = {// vid, pid, class, pass, use
                                {0x0781, 0x5567, 8, 1, 1},
                                {0x0951, 0x1666, 8, 0, 0},
                                {0x1234, 0x5678, 8, 2, 1}};
        for (const auto& k : known) {
            auto* device = devices.add_usblist();
            device->set_nvid(k[0]);
            device->set_npid(k[1]);
            device->set_nclassid(k[2]);
            device->set_npass(k[3]);
            device->set_nuse(k[4]);
        }
        // ncount is set from the list once; later changes touch only permissions, so it stays
        // equal to the number of devices.
        devices.set_ncount(devices.usblist_size());
    }
};

}  // namespace standin

namespace {

namespace Dev = Vkt::DevControl;
namespace Com = Vkt::ComDefine;
using standin::Context;
using standin::Request;

constexpr int kModule = Com::Module_DevControl;

// Returns a pointer into the map, which stays valid because no handler adds or removes entries. An
// unknown pair reports the error itself and yields null.
int* knownMode(Context& ctx, const Dev::DevFuncEnableInfo& info) {
    auto& modes = ctx.state<standin::DevControlState>().modes;
    auto it = modes.find({info.ndevtype(), info.nsubtype()});
    if (it != modes.end()) return &it->second;
    ctx.error("unknown device function");
    return nullptr;
}

void onGetFuncEnable(Context& ctx, const Request& req) {
    Dev::DevFuncEnableInfo query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    // A query must leave nOpen unset; the answer is the query itself with nOpen filled in.
    if (query.has_nopen()) {
        ctx.error("a mode query carries no mode");
        return;
    }
    const int* mode = knownMode(ctx, query);
    if (mode == nullptr) return;
    query.set_nopen(*mode);
    ctx.answer(query.SerializeAsString());
}

void onConfigFuncEnable(Context& ctx, const Request& req) {
    Dev::DevFuncEnableInfo config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    // nOpen must be present and from 0 to 3. The pair must already be known, since configuring
    // never adds a function.
    if (!config.has_nopen() || config.nopen() < 0 || config.nopen() > 3) {
        ctx.error("mode value out of range");
        return;
    }
    int* mode = knownMode(ctx, config);
    if (mode == nullptr) return;
    *mode = config.nopen();
    ctx.ack();
}

void onGetUsbDev(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    ctx.answer(ctx.state<standin::DevControlState>().devices.SerializeAsString());
}

// One device as listed, with only its permission changed.
void onConfigUsbWhitelist(Context& ctx, const Request& req) {
    Dev::DevUsbInfo config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    // Only 0 and 1 are accepted, so a device listed with nPass 2 can be set to 0 or 1 but never
    // back to 2.
    if (!config.has_npass() || config.npass() < 0 || config.npass() > 1) {
        ctx.error("permission out of range");
        return;
    }
    // nPass is cleared on the request copy and on each listed copy before sameRecord, so the
    // requested permission takes no part in finding the device.
    Dev::DevUsbInfo named = config;
    named.clear_npass();
    auto* devices = ctx.state<standin::DevControlState>().devices.mutable_usblist();
    auto same = std::find_if(devices->begin(), devices->end(), [&](const Dev::DevUsbInfo& d) {
        Dev::DevUsbInfo listed = d;
        listed.clear_npass();
        return standin::sameRecord(listed, named);
    });
    if (same == devices->end()) {
        ctx.error("no such USB device");
        return;
    }
    // Only nPass of the stored record changes; every other field stays as listed.
    same->set_npass(config.npass());
    ctx.ack();
}

}  // namespace

VKT_STANDIN_MODULE(devControl) {
    standin::addHandler(Com::devcontrol_getFuncEnable, onGetFuncEnable);
    standin::addHandler(Com::devcontrol_configFuncEnable, onConfigFuncEnable);
    standin::addHandler(Com::devcontrol_getUsbDev, onGetUsbDev);
    standin::addHandler(Com::devcontrol_configUsbWhilelist, onConfigUsbWhitelist);
}
