/*
 * Stores network access-control answers. The rule count, rule list and network devices go to the
 * net-control manager, while the module's state answer goes to the access-control manager's
 * CommandStateAsr slot, filtered by vktOnlyState(State_netAccess).
 */
#include "business/VktNetControlBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktNetControlMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

VktNetControlBusiness::VktNetControlBusiness() {
    addHandler(netcontrol_ruleCount, this, &VktNetControlBusiness::onRuleCount);
    // Other business objects also register base_State. The facade's choice by module is what makes
    // this object handle module 8's state.
    addHandler(base_State, this, &VktNetControlBusiness::onState);
    addHandler(netcontrol_getRuleList, this, &VktNetControlBusiness::onGetRuleList);
    addHandler(netcontrol_getNetDevice, this, &VktNetControlBusiness::onGetNetDevice);
}

void VktNetControlBusiness::onRuleCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktNetControlMgr::setNetControlCountAsr);
}

// The network-access state is kept with the mac state, by the access-control
// manager.
void VktNetControlBusiness::onState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setCommandStateAsr,
                   vktOnlyState(State_netAccess));
}

void VktNetControlBusiness::onGetRuleList(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktNetControlMgr::setNetRuleInfoAsr);
}

void VktNetControlBusiness::onGetNetDevice(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktNetControlMgr::setNetDeviceInfos);
}
