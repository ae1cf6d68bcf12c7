/*
 * Declares the device-control business object, whose constructor binds its two handlers to command
 * numbers for the facade to dispatch to.
 */
#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktDevControlBusiness.h"
#include "Interface/IVktObject.h"

// Answers of USB device control (module 16).
class VktDevControlBusiness : public IVktObject,
                              public IVktDevControlBusiness,
                              public IVktBaseBusiness {
  public:
    VktDevControlBusiness();

    void onGetFuncEnable(const std::string& commandData);
    void onGetUsbDev(const std::string& commandData);
};
