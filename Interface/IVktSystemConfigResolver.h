#pragma once

#include "Interface/IVktObject.h"

// Own interface of the "config" command parser; the parser is registered and
// looked up under this name. Its work goes through IVktBaseResolver.
class IVktSystemConfigResolver {
  public:
    VKT_INTERFACE(IVktSystemConfigResolver)

    virtual ~IVktSystemConfigResolver() = default;
};
