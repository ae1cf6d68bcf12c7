#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktNetControlBusiness {
  public:
    VKT_INTERFACE(IVktNetControlBusiness)

    virtual ~IVktNetControlBusiness() = default;
};
