#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktLineScanBusiness {
  public:
    VKT_INTERFACE(IVktLineScanBusiness)

    virtual ~IVktLineScanBusiness() = default;
};
