/*
 * Holds the command-handler and control-verb registries, along with the Context helpers that queue
 * replies. Both registries are function-local statics, so they exist before any module's static
 * registrar calls addHandler, whatever order static objects across files are built in. Each
 * Context helper appends one Reply that carries the request's sequence number.
 */
#include "tools/standin/StandinModules.h"

#include <map>

#include "Vkt.ComDefine.pb.h"

namespace standin {
namespace {

std::map<int, Handler>& table() {
    static std::map<int, Handler> handlers;
    return handlers;
}

std::map<std::string, ControlHandler>& controls() {
    static std::map<std::string, ControlHandler> verbs;
    return verbs;
}

}  // namespace

void Context::answer(const std::string& commandData) {
    answerAs(req.module, req.command, commandData);
}

void Context::answerAs(int module, int command, const std::string& commandData) {
    // Keeps the request's seqId but lets a handler reply under a different module and command
    // pair.
    out.push_back(Reply{Vkt::ComDefine::PackDataAsr, module, command, req.seqId, commandData, 0});
}

void Context::ack() {
    out.push_back(Reply{Vkt::ComDefine::PackDataAck, req.module, req.command, req.seqId, {}, 0});
}

void Context::error(const std::string& text, uint32_t code) {
    out.push_back(
        Reply{Vkt::ComDefine::PackDataErr, req.module, req.command, req.seqId, text, code});
}

void addHandler(int command, Handler handler) { table()[command] = std::move(handler); }

// The returned pointer points into the map; std::map nodes do not move, so it stays valid while
// other entries are added.
const Handler* findHandler(int command) {
    auto it = table().find(command);
    return it == table().end() ? nullptr : &it->second;
}

void addControl(const std::string& verb, ControlHandler handler) {
    controls()[verb] = std::move(handler);
}

const ControlHandler* findControl(const std::string& verb) {
    auto it = controls().find(verb);
    return it == controls().end() ? nullptr : &it->second;
}

}  // namespace standin
