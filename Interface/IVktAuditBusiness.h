#pragma once

#include "Interface/IVktObject.h"

// Answer handlers of one agent module; found through the registry.
class IVktAuditBusiness {
  public:
    VKT_INTERFACE(IVktAuditBusiness)

    virtual ~IVktAuditBusiness() = default;
};
