#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktAccessControlBusiness {
  public:
    VKT_INTERFACE(IVktAccessControlBusiness)

    virtual ~IVktAccessControlBusiness() = default;
};
