#pragma once

#include "Interface/IVktObject.h"

// Own interface of the "reinforce" command parser; the parser is registered
// and looked up under this name. Its work goes through IVktBaseResolver.
class IVktReinforceResolver {
  public:
    VKT_INTERFACE(IVktReinforceResolver)

    virtual ~IVktReinforceResolver() = default;
};
