#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.SystemConfig.pb.h"

// Latest server information and online state (sent by the agent unasked).
class IVktSystemConfigMgr {
  public:
    VKT_INTERFACE(IVktSystemConfigMgr)

    virtual void setSystemServerInfo(const Vkt::SystemConfig::SystemServerInfo& msg) = 0;
    virtual Vkt::SystemConfig::SystemServerInfo getSystemServerInfo() = 0;
    virtual void setCommdOnlineState(const Vkt::SystemConfig::CommdOnlineState& msg) = 0;
    virtual Vkt::SystemConfig::CommdOnlineState getCommdOnlineState() = 0;
};
