#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktProtectBusiness {
  public:
    VKT_INTERFACE(IVktProtectBusiness)

    virtual ~IVktProtectBusiness() = default;
};
