/*
 * Caches one-key reinforcement state from the agent, one message per kind, each replaced whole by
 * its setter and returned by value from its getter.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.Reinforce.pb.h"

// Latest answers of one-key reinforcement.
class IVktOneReinforceMgr {
  public:
    // Registry key is "IVktOneReinforceMgr_Vkt_ORG".
    VKT_INTERFACE(IVktOneReinforceMgr)

    virtual ~IVktOneReinforceMgr() = default;
    virtual void setReinforceMode(const Vkt::Reinforce::ReinforceMode& msg) = 0;
    virtual Vkt::Reinforce::ReinforceMode getReinforceMode() = 0;
    virtual void setOneThreeConfig(const Vkt::Reinforce::OneThreeConfig& msg) = 0;
    virtual Vkt::Reinforce::OneThreeConfig getOneThreeConfig() = 0;
    virtual void setOneReforcePolicy(const Vkt::Reinforce::OneReforcePolicy& msg) = 0;
    virtual Vkt::Reinforce::OneReforcePolicy getOneReforcePolicy() = 0;
    // Finish state of a one-key run, kept apart from the stored policy.
    virtual void setOneReforceFinishState(const Vkt::Reinforce::OneReforceFinishState& msg) = 0;
    virtual Vkt::Reinforce::OneReforceFinishState getOneReforceFinishState() = 0;
};
