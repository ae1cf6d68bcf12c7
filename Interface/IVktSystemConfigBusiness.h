#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktSystemConfigBusiness {
  public:
    VKT_INTERFACE(IVktSystemConfigBusiness)

    virtual ~IVktSystemConfigBusiness() = default;
};
