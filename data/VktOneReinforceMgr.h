/*
 * Keeps the last ReinforceMode, OneThreeConfig, OneReforcePolicy and OneReforceFinishState answers
 * as cached protobuf messages. Every setter replaces its message whole under the manager's lock,
 * so a field the new answer lacks is gone afterwards, and every getter returns a copy taken under
 * that lock.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Interface/IVktOneReinforceMgr.h"
#include "data/VktMsgCache.h"

class VktOneReinforceMgr : public IVktObject, public IVktOneReinforceMgr {
  public:
    using ReinforceMode = Vkt::Reinforce::ReinforceMode;
    using OneThreeConfig = Vkt::Reinforce::OneThreeConfig;
    using OneReforcePolicy = Vkt::Reinforce::OneReforcePolicy;
    using OneReforceFinishState = Vkt::Reinforce::OneReforceFinishState;

    // clang-format off
    void setReinforceMode(const ReinforceMode& m) override { vktCacheStore(mutex, reinforceMode, m); }
    // Returned by value: the copy is made while the lock is held, so a concurrent set cannot tear
    // it.
    ReinforceMode getReinforceMode() override { return vktCacheLoad(mutex, reinforceMode); }
    void setOneThreeConfig(const OneThreeConfig& m) override { vktCacheStore(mutex, oneThreeConfig, m); }
    OneThreeConfig getOneThreeConfig() override { return vktCacheLoad(mutex, oneThreeConfig); }
    void setOneReforcePolicy(const OneReforcePolicy& m) override { vktCacheStore(mutex, oneReforcePolicy, m); }
    OneReforcePolicy getOneReforcePolicy() override { return vktCacheLoad(mutex, oneReforcePolicy); }
    void setOneReforceFinishState(const OneReforceFinishState& m) override { vktCacheStore(mutex, oneReforceFinishState, m); }
    OneReforceFinishState getOneReforceFinishState() override { return vktCacheLoad(mutex, oneReforceFinishState); }
    // clang-format on

  private:
    Vkt::Reinforce::SecswitchAsr secswitchAsr;  // no accessor; nothing uses it
    ReinforceMode reinforceMode;
    OneThreeConfig oneThreeConfig;
    OneReforcePolicy oneReforcePolicy;
    OneReforceFinishState oneReforceFinishState;
};
