/*
 * Caches four network-control answers, the control counts, a command state, the network device
 * list and the rule list, behind set/get pairs that store whole replacements and load copies under
 * the manager's lock. Each pair works on its own field only: storing one answer never touches
 * another, and nothing here combines them.
 */
#pragma once

#include "Interface/IVktNetControlMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

class VktNetControlMgr : public IVktObject, public IVktNetControlMgr {
  public:
    using NetControlCountAsr = Vkt::NetControl::NetControlCountAsr;
    using CommandStateAsr = Vkt::Base::CommandStateAsr;
    using NetDeviceInfos = Vkt::NetControl::NetDeviceInfos;
    using NetRuleInfoAsr = Vkt::NetControl::NetRuleInfoAsr;

    // The command state starts with nvalue set to 0, so a load before any store returns that
    // state; a later store replaces the message whole, 0 included.
    VktNetControlMgr() { commandStateAsr.set_nvalue(0); }

    // clang-format off
    void setNetControlCountAsr(const NetControlCountAsr& m) override { vktCacheStore(mutex, netControlCountAsr, m); }
    NetControlCountAsr getNetControlCountAsr() override { return vktCacheLoad(mutex, netControlCountAsr); }
    void setCommandStateAsr(const CommandStateAsr& m) override { vktCacheStore(mutex, commandStateAsr, m); }
    CommandStateAsr getCommandStateAsr() override { return vktCacheLoad(mutex, commandStateAsr); }
    void setNetDeviceInfos(const NetDeviceInfos& m) override { vktCacheStore(mutex, netDeviceInfos, m); }
    NetDeviceInfos getNetDeviceInfos() override { return vktCacheLoad(mutex, netDeviceInfos); }
    void setNetRuleInfoAsr(const NetRuleInfoAsr& m) override { vktCacheStore(mutex, netRuleInfoAsr, m); }
    NetRuleInfoAsr getNetRuleInfoAsr() override { return vktCacheLoad(mutex, netRuleInfoAsr); }
    // clang-format on

  private:
    NetControlCountAsr netControlCountAsr;
    CommandStateAsr
        commandStateAsr;  // written by nobody: the state lives in the access-control manager
    NetDeviceInfos netDeviceInfos;
    NetRuleInfoAsr netRuleInfoAsr;
};
