#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktDevControlBusiness {
  public:
    VKT_INTERFACE(IVktDevControlBusiness)

    virtual ~IVktDevControlBusiness() = default;
};
