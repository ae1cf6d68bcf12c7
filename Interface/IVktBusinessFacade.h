#pragma once

#include <string>

#include "Interface/IVktObject.h"

// Single entry for the agent's answer data.
class IVktBusinessFacade {
  public:
    VKT_INTERFACE(IVktBusinessFacade)

    // `body` is the serialized Vkt::Business::Businessdata of one answer
    // (arbitrary bytes). Copies it and posts its dispatch to the command
    // centre; never waits.
    virtual void processBusinessData(const std::string& body) = 0;
};
