#include "tools/standin/StandinModules.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <google/protobuf/message_lite.h>

#include "Vkt.ComDefine.pb.h"

namespace standin {
namespace {

std::map<int, Handler>& table() {
    static std::map<int, Handler> handlers;
    return handlers;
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

bool checkModule(Context& ctx, const Request& req, int module) {
    if (req.module == module) return true;
    ctx.error("command " + std::to_string(req.command) + " belongs to module " +
              std::to_string(module) + ", not " + std::to_string(req.module));
    return false;
}

bool checkNoBody(Context& ctx, const Request& req, int module) {
    if (!checkModule(ctx, req, module)) return false;
    if (req.data.empty()) return true;
    ctx.error("command " + std::to_string(req.command) + " takes no request body");
    return false;
}

bool parseBody(Context& ctx, const Request& req, google::protobuf::MessageLite& msg) {
    if (!msg.ParsePartialFromString(req.data)) {
        ctx.error("malformed request");
        return false;
    }
    if (msg.IsInitialized()) return true;
    ctx.error("request lacks " + msg.InitializationErrorString());
    return false;
}

bool sameRecord(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) {
    return a.SerializePartialAsString() == b.SerializePartialAsString();
}

void addHandler(int command, Handler handler) {
    // Two modules answering one command would hide one of them.
    if (!table().emplace(command, std::move(handler)).second) {
        std::fprintf(stderr, "vktsec_standin: command %d has two handlers\n", command);
        std::abort();
    }
}

const Handler* findHandler(int command) {
    auto it = table().find(command);
    return it == table().end() ? nullptr : &it->second;
}

}  // namespace standin
