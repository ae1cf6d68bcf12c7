/*
 * Stores the two USB device-control answers, the function enable state and the USB device list, in
 * the device-control manager by passing the raw answer bytes and the matching setter to
 * vktStoreAnswer.
 */
#include "business/VktDevControlBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktDevCtlMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

VktDevControlBusiness::VktDevControlBusiness() {
    addHandler(devcontrol_getFuncEnable, this, &VktDevControlBusiness::onGetFuncEnable);
    addHandler(devcontrol_getUsbDev, this, &VktDevControlBusiness::onGetUsbDev);
}

void VktDevControlBusiness::onGetFuncEnable(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktDevCtlMgr::setDevFuncEnableInfo);
}

void VktDevControlBusiness::onGetUsbDev(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktDevCtlMgr::setDevUsbInfoList);
}
