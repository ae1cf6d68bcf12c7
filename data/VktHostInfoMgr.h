/*
 * Caches the host's latest resource report and system-file state answers behind set/get pairs: a
 * set replaces the stored message whole under the manager's lock, and a get hands back a copy, so
 * callers may keep or print it after the lock is released.
 */
#pragma once

#include "Interface/IVktHostInfoMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

class VktHostInfoMgr : public IVktObject, public IVktHostInfoMgr {
  public:
    using ResourceInfoAsr = Vkt::HostInfo::ResourceInfoAsr;
    using SystemFileStateAsr = Vkt::HostInfo::SystemFileStateAsr;

    // clang-format off
    void setResourceInfoAsr(const ResourceInfoAsr& m) override { vktCacheStore(mutex, resourceInfoAsr, m); }
    ResourceInfoAsr getResourceInfoAsr() override { return vktCacheLoad(mutex, resourceInfoAsr); }
    void setSystemFileStateAsr(const SystemFileStateAsr& m) override { vktCacheStore(mutex, systemFileStateAsr, m); }
    SystemFileStateAsr getSystemFileStateAsr() override { return vktCacheLoad(mutex, systemFileStateAsr); }
    // clang-format on

  private:
    ResourceInfoAsr resourceInfoAsr;
    SystemFileStateAsr systemFileStateAsr;  // signature-check state
};
