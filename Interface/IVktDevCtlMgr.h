/*
 * Caches the agent's USB device list and device-function enable state; each setter replaces its
 * message and the getter returns it by value.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.DevControl.pb.h"

// Latest answers of USB device control.
class IVktDevCtlMgr {
  public:
    VKT_INTERFACE(IVktDevCtlMgr)

    virtual void setDevUsbInfoList(const Vkt::DevControl::DevUsbInfoList& msg) = 0;
    virtual Vkt::DevControl::DevUsbInfoList getDevUsbInfoList() = 0;
    virtual void setDevFuncEnableInfo(const Vkt::DevControl::DevFuncEnableInfo& msg) = 0;
    virtual Vkt::DevControl::DevFuncEnableInfo getDevFuncEnableInfo() = 0;
};
