#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Vkt {
namespace Business {
class MessageData;
}
}  // namespace Vkt

// A request with an optional callback for its answer.
struct VktReqMsg {
    std::string commandData;
    int nCommandId = 0;
    int nModuleType = 0;
    std::shared_ptr<std::function<void(const std::string&)>> callback;
};

// A received message and the handler a pool thread calls with it.
struct STLogPacket {
    std::shared_ptr<Vkt::Business::MessageData> message;
    std::function<void(std::shared_ptr<Vkt::Business::MessageData>)> handler;
};
