#pragma once

#include "Interface/IVktObject.h"

// Own interface of the "log" command parser; the parser is registered and
// looked up under this name. Its work goes through IVktBaseResolver.
class IVktAuditResolver {
  public:
    VKT_INTERFACE(IVktAuditResolver)

    virtual ~IVktAuditResolver() = default;
};
