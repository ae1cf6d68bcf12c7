/*
 * Holds the latest access-control answers for readers, one message per answer kind. Each message
 * is written by a setter and returned by a getter, and all of them pass the single mutex to
 * vktCacheStore and vktCacheLoad. Business handlers call the setters; for example, the net-control
 * state handler calls setCommandStateAsr here.
 */
#pragma once

#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

class VktAccessControlMgr : public IVktObject, public IVktAccessControlMgr {
  public:
    using LookUserAsr = Vkt::AccessControl::LookUserAsr;
    using PriDetailAsr = Vkt::AccessControl::PriDetailAsr;
    using ObjectCountAsr = Vkt::AccessControl::ObjectCountAsr;
    using ObjectDetailAsr = Vkt::AccessControl::ObjectDetailAsr;
    using AccessModeConfig = Vkt::AccessControl::AccessModeConfig;
    using CommandStateAsr = Vkt::Base::CommandStateAsr;

    // clang-format off
    void setLookUserAsr(const LookUserAsr& m) override { vktCacheStore(mutex, lookUserAsr, m); }
    // Returned by value, so the caller gets its own message and later stores cannot change it.
    LookUserAsr getLookUserAsr() override { return vktCacheLoad(mutex, lookUserAsr); }
    void setPriDetailAsr(const PriDetailAsr& m) override { vktCacheStore(mutex, priDetailAsr, m); }
    PriDetailAsr getPriDetailAsr() override { return vktCacheLoad(mutex, priDetailAsr); }
    void setObjectCountAsr(const ObjectCountAsr& m) override { vktCacheStore(mutex, objectCountAsr, m); }
    ObjectCountAsr getObjectCountAsr() override { return vktCacheLoad(mutex, objectCountAsr); }
    void setObjectDetailAsr(const ObjectDetailAsr& m) override { vktCacheStore(mutex, objectDetailAsr, m); }
    ObjectDetailAsr getObjectDetailAsr() override { return vktCacheLoad(mutex, objectDetailAsr); }
    void setAccessModeConfig(const AccessModeConfig& m) override { vktCacheStore(mutex, accessModeConfig, m); }
    AccessModeConfig getAccessModeConfig() override { return vktCacheLoad(mutex, accessModeConfig); }
    // Also the target of VktNetControlBusiness::onState, so stores from two business objects land
    // in this one field.
    void setCommandStateAsr(const CommandStateAsr& m) override { vktCacheStore(mutex, commandStateAsr, m); }
    CommandStateAsr getCommandStateAsr() override { return vktCacheLoad(mutex, commandStateAsr); }
    // clang-format on

  private:
    LookUserAsr lookUserAsr;
    PriDetailAsr priDetailAsr;
    ObjectCountAsr objectCountAsr;
    ObjectDetailAsr objectDetailAsr;
    AccessModeConfig accessModeConfig;
    CommandStateAsr commandStateAsr;  // mac or network-access state, whichever came last
};
