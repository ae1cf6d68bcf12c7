#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktCompleteMeasureBusiness {
  public:
    VKT_INTERFACE(IVktCompleteMeasureBusiness)

    virtual ~IVktCompleteMeasureBusiness() = default;
};
