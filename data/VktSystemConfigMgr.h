/*
 * Caches the latest SystemServerInfo and CommdOnlineState answers; a set replaces the stored
 * message whole under the manager's lock, and a get returns a copy made under that lock, so it
 * stays valid after later sets.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Interface/IVktSystemConfigMgr.h"
#include "data/VktMsgCache.h"

class VktSystemConfigMgr : public IVktObject, public IVktSystemConfigMgr {
  public:
    using SystemServerInfo = Vkt::SystemConfig::SystemServerInfo;
    using CommdOnlineState = Vkt::SystemConfig::CommdOnlineState;

    // clang-format off
    void setSystemServerInfo(const SystemServerInfo& m) override { vktCacheStore(mutex, systemServerInfo, m); }
    SystemServerInfo getSystemServerInfo() override { return vktCacheLoad(mutex, systemServerInfo); }
    void setCommdOnlineState(const CommdOnlineState& m) override { vktCacheStore(mutex, commdOnlineState, m); }
    CommdOnlineState getCommdOnlineState() override { return vktCacheLoad(mutex, commdOnlineState); }
    // clang-format on

  private:
    SystemServerInfo systemServerInfo;
    CommdOnlineState commdOnlineState;
};
