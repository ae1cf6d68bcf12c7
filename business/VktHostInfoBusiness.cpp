/*
 * Binds the single system-resource command to a handler that stores its answer in the
 * host-information manager through vktStoreAnswer.
 */
#include "business/VktHostInfoBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktHostInfoMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

VktHostInfoBusiness::VktHostInfoBusiness() {
    addHandler(hostInfo_getSystemRes, this, &VktHostInfoBusiness::onGetSystemRes);
}

void VktHostInfoBusiness::onGetSystemRes(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktHostInfoMgr::setResourceInfoAsr);
}
