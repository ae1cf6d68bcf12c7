#pragma once

#include "Interface/IVktObject.h"

// Own interface of the "access" command parser; the parser is registered and
// looked up under this name. Its work goes through IVktBaseResolver.
class IVktAccessResolver {
  public:
    VKT_INTERFACE(IVktAccessResolver)

    virtual ~IVktAccessResolver() = default;
};
