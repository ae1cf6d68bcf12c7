#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.Base.pb.h"
#include "Vkt.NetControl.pb.h"

// Latest answers of network access control. Its own state cache is never
// written by an answer: the network-access state lives in the access-control
// manager.
class IVktNetControlMgr {
  public:
    VKT_INTERFACE(IVktNetControlMgr)

    virtual void setNetControlCountAsr(const Vkt::NetControl::NetControlCountAsr& msg) = 0;
    virtual Vkt::NetControl::NetControlCountAsr getNetControlCountAsr() = 0;
    virtual void setCommandStateAsr(const Vkt::Base::CommandStateAsr& msg) = 0;
    virtual Vkt::Base::CommandStateAsr getCommandStateAsr() = 0;
    virtual void setNetDeviceInfos(const Vkt::NetControl::NetDeviceInfos& msg) = 0;
    virtual Vkt::NetControl::NetDeviceInfos getNetDeviceInfos() = 0;
    virtual void setNetRuleInfoAsr(const Vkt::NetControl::NetRuleInfoAsr& msg) = 0;
    virtual Vkt::NetControl::NetRuleInfoAsr getNetRuleInfoAsr() = 0;
};
