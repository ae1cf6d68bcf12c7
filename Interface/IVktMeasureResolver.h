#pragma once

#include "Interface/IVktObject.h"

// Own interface of the "ima" command parser; the parser is registered and
// looked up under this name. Its work goes through IVktBaseResolver.
class IVktMeasureResolver {
  public:
    VKT_INTERFACE(IVktMeasureResolver)

    virtual ~IVktMeasureResolver() = default;
};
