#pragma once

#include "Interface/IVktObject.h"

// The shell object: owns the main thread once start-up is done. Registered as
// "IVktParamsResolver_Vkt_ORG", id -9999.
class IVktParamsResolver {
  public:
    VKT_INTERFACE(IVktParamsResolver)

    virtual ~IVktParamsResolver() = default;

    // Prints the help, then reads and runs command lines until "exit" or the
    // end of standard input; returns 0 in both cases.
    virtual int run() = 0;
};
