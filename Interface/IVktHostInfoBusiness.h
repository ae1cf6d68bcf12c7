#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktHostInfoBusiness {
  public:
    VKT_INTERFACE(IVktHostInfoBusiness)

    virtual ~IVktHostInfoBusiness() = default;
};
