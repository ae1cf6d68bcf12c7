/*
 * Caches the access-control answers of the agent: each setter stores the latest message of its
 * kind and the paired getter returns it by value. An implementation also derives from IVktObject
 * and is reached through the registry.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.AccessControl.pb.h"
#include "Vkt.Base.pb.h"

// Latest answers of mandatory access control; also holds the mac and
// network-access state (whichever arrived last).
class IVktAccessControlMgr {
  public:
    VKT_INTERFACE(IVktAccessControlMgr)

    virtual void setLookUserAsr(const Vkt::AccessControl::LookUserAsr& msg) = 0;
    virtual Vkt::AccessControl::LookUserAsr getLookUserAsr() = 0;
    virtual void setPriDetailAsr(const Vkt::AccessControl::PriDetailAsr& msg) = 0;
    virtual Vkt::AccessControl::PriDetailAsr getPriDetailAsr() = 0;
    virtual void setObjectCountAsr(const Vkt::AccessControl::ObjectCountAsr& msg) = 0;
    virtual Vkt::AccessControl::ObjectCountAsr getObjectCountAsr() = 0;
    virtual void setObjectDetailAsr(const Vkt::AccessControl::ObjectDetailAsr& msg) = 0;
    virtual Vkt::AccessControl::ObjectDetailAsr getObjectDetailAsr() = 0;
    // One slot for both mode kinds; the network-control manager holds no copy of this state.
    virtual void setAccessModeConfig(const Vkt::AccessControl::AccessModeConfig& msg) = 0;
    virtual Vkt::AccessControl::AccessModeConfig getAccessModeConfig() = 0;
    // Kept apart from the command state of the other managers.
    virtual void setCommandStateAsr(const Vkt::Base::CommandStateAsr& msg) = 0;
    virtual Vkt::Base::CommandStateAsr getCommandStateAsr() = 0;
};
