/*
 * Holds the latest USB device list and device-function enable settings as cached protobuf answers;
 * each setter replaces its cache whole under the manager's lock and each getter returns a copy,
 * via the helpers in VktMsgCache.h.
 */
#pragma once

#include "Interface/IVktDevCtlMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

class VktDevCtlMgr : public IVktObject, public IVktDevCtlMgr {
  public:
    using DevUsbInfoList = Vkt::DevControl::DevUsbInfoList;
    using DevFuncEnableInfo = Vkt::DevControl::DevFuncEnableInfo;

    // clang-format off
    void setDevUsbInfoList(const DevUsbInfoList& m) override { vktCacheStore(mutex, devUsbInfoList, m); }
    DevUsbInfoList getDevUsbInfoList() override { return vktCacheLoad(mutex, devUsbInfoList); }
    void setDevFuncEnableInfo(const DevFuncEnableInfo& m) override { vktCacheStore(mutex, devFuncEnableInfo, m); }
    DevFuncEnableInfo getDevFuncEnableInfo() override { return vktCacheLoad(mutex, devFuncEnableInfo); }
    // clang-format on

  private:
    DevUsbInfoList devUsbInfoList;
    DevFuncEnableInfo devFuncEnableInfo;
};
