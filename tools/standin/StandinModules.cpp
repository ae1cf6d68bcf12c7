#include "tools/standin/StandinModules.h"

#include <map>

#include "Vkt.ComDefine.pb.h"

namespace standin {
namespace {

std::map<int, Handler>& table() {
    static std::map<int, Handler> handlers;
    return handlers;
}

std::map<std::string, Setting>& settings() {
    static std::map<std::string, Setting> table;
    return table;
}

}  // namespace

void Context::answer(const std::string& commandData) {
    answerAs(req.module, req.command, commandData);
}

void Context::answerAs(int module, int command, const std::string& commandData) {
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

const Handler* findHandler(int command) {
    auto it = table().find(command);
    return it == table().end() ? nullptr : &it->second;
}

void addSetting(const std::string& name, Setting setting) { settings()[name] = std::move(setting); }

const Setting* findSetting(const std::string& name) {
    auto it = settings().find(name);
    return it == settings().end() ? nullptr : &it->second;
}

}  // namespace standin
