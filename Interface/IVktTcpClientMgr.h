#pragma once

#include <string>

#include "Interface/IVktObject.h"

// Keeps the console's connection to the local agent up: connects on its own
// event-loop thread and reconnects whenever the link is lost.
class IVktTcpClientMgr {
  public:
    VKT_INTERFACE(IVktTcpClientMgr)

    virtual ~IVktTcpClientMgr() = default;

    // Starts the client; returns without waiting for the connection. Throws
    // std::system_error when its thread cannot be made.
    virtual void initConn() = 0;
    // Sets a flag that nothing reads.
    virtual void setStarted() = 0;
    // Peer path used from the next initConn on; the compiled-in agent path
    // otherwise. For tests and tools that run their own agent.
    virtual void setSocketPath(const std::string& path) = 0;
};
