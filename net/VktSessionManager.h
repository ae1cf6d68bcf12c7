#pragma once

#include <map>
#include <memory>
#include <string>

#include "Interface/IVktObject.h"
#include "Interface/IVktSessionManager.h"
#include "net/VktBaseSession.h"

// Keeps the live session per session type (only 0, the local agent, is used)
// and forwards sends to it. Must be owned by a shared pointer (the close
// handlers it installs refer to it weakly).
class VktSessionManager : public IVktSessionManager, public IVktObject {
  public:
    void createSession(int fd, std::shared_ptr<VktSocketChannel> channel) override;
    bool sendMsg(const std::string& data, int nCommandId, int nModuleType) override;
    void sendRaw(const std::string& body) override;
    void sendReqMsgWithCallback(VktReqMsg& req) override;

    std::shared_ptr<VktBaseSession> getSession(int type);
    // Chains a handler onto the channel's close handler that forgets the
    // session of `type`, then runs the previous handler.
    void bindCloseFunc(int type, std::shared_ptr<VktSocketChannel> channel);
    // Receive bounds of the sessions created from now on (tests shorten them).
    void setLinkLimits(const VktLinkLimits& value);

  private:
    std::map<int, std::shared_ptr<VktBaseSession>> sessions;
    VktLinkLimits limits;
};
