#pragma once

#include <memory>
#include <string>

#include "Interface/IVktObject.h"
#include "Interface/VktReqMsg.h"

class VktSocketChannel;

// The one road from the console to the agent. Every command parser sends its
// requests through sendMsg; the connection code hands each new connection to
// createSession. Reached through IVktManagerFactory::getSessionManager.
class IVktSessionManager {
  public:
    VKT_INTERFACE(IVktSessionManager)

    virtual ~IVktSessionManager() = default;

    // Event-loop thread: a connection came up on `channel` (descriptor `fd`).
    virtual void createSession(int fd, std::shared_ptr<VktSocketChannel> channel) = 0;
    // Any thread. `data` is the serialized request (may be empty), `nCommandId`
    // a Vkt::ComDefine::ECmdType, `nModuleType` a Vkt::ComDefine::EModuleType.
    // Returns once the packet is written or dropped; never waits for an answer.
    // False when nothing was sent: no session, the session not yet secured by
    // its key exchange, or its channel closed.
    virtual bool sendMsg(const std::string& data, int nCommandId, int nModuleType) = 0;
    // A ready body, framed and encrypted by the session but without envelope.
    virtual void sendRaw(const std::string& body) = 0;
    // Like sendMsg; the first received message carrying the request's number
    // goes to req.callback (on a pool thread) instead of the business layer.
    virtual void sendReqMsgWithCallback(VktReqMsg& req) = 0;
};
