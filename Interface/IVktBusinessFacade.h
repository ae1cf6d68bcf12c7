#pragma once

#include <memory>
#include <string>

#include "Interface/IVktObject.h"
#include "Interface/VktAnswerTicket.h"

// Single entry for the agent's answer data.
class IVktBusinessFacade {
  public:
    VKT_INTERFACE(IVktBusinessFacade)

    // `body` is the serialized Vkt::Business::Businessdata of one answer
    // (arbitrary bytes). Copies it and posts its dispatch to the command
    // centre; never waits.
    virtual void processBusinessData(const std::string& body) = 0;
    // The same for an answer of the agent link: `ticket` is held until the
    // answer is processed, and a cancelled one is not processed at all. The
    // body is taken over: an answer is not copied on its way.
    virtual void processHeldAnswer(std::string body, std::shared_ptr<VktAnswerTicket> ticket) {
        if (!ticket || !ticket->cancelled()) processBusinessData(body);
    }
};
