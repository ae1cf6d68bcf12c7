/*
 * Caches the agent's host-resource answer and system-file state; each setter replaces its message
 * and the paired getter returns it by value.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.HostInfo.pb.h"

// Latest host resources and signature-check state.
class IVktHostInfoMgr {
  public:
    VKT_INTERFACE(IVktHostInfoMgr)

    virtual void setResourceInfoAsr(const Vkt::HostInfo::ResourceInfoAsr& msg) = 0;
    virtual Vkt::HostInfo::ResourceInfoAsr getResourceInfoAsr() = 0;
    virtual void setSystemFileStateAsr(const Vkt::HostInfo::SystemFileStateAsr& msg) = 0;
    virtual Vkt::HostInfo::SystemFileStateAsr getSystemFileStateAsr() = 0;
};
