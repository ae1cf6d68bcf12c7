/*
 * Routes each mandatory-access-control answer to the data manager that keeps it. The constructor
 * binds one handler per command id, and each handler hands the raw command data to vktStoreAnswer
 * with one setter, so a new command needs an addHandler line and a handler. Every answer but the
 * process-exception list goes to IVktAccessControlMgr; that one goes to IVktProExceptionMgr.
 */
#include "business/VktAccessControlBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktProExceptionMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

VktAccessControlBusiness::VktAccessControlBusiness() {
    addHandler(access_getAllUsers, this, &VktAccessControlBusiness::onGetAllUsers);
    addHandler(access_PriDetail, this, &VktAccessControlBusiness::onPriDetail);
    addHandler(access_ObjectDetail, this, &VktAccessControlBusiness::onObjectDetail);
    addHandler(access_ObjectCount, this, &VktAccessControlBusiness::onObjectCount);
    addHandler(access_GetMode, this, &VktAccessControlBusiness::onGetMode);
    // Bound to base_State here as well; the rule in onState keeps only the answers that belong to
    // this module.
    addHandler(base_State, this, &VktAccessControlBusiness::onState);
    addHandler(access_GetPriProcess, this, &VktAccessControlBusiness::onGetPriProcess);
}

void VktAccessControlBusiness::onGetAllUsers(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setLookUserAsr);
}

// An answer with nRank set keeps its rank but not its subject list.
void VktAccessControlBusiness::onPriDetail(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setPriDetailAsr,
                   [](Vkt::AccessControl::PriDetailAsr& msg) {
                       // The rule always returns true: it trims the message but never vetoes the
                       // store.
                       if (msg.nrank() != 0) msg.clear_pridetails();
                       return true;
                   });
}

void VktAccessControlBusiness::onObjectDetail(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setObjectDetailAsr);
}

void VktAccessControlBusiness::onObjectCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setObjectCountAsr);
}

void VktAccessControlBusiness::onGetMode(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setAccessModeConfig);
}

void VktAccessControlBusiness::onState(const std::string& commandData) {
    // A state answer whose type is not State_mac is parsed but not stored.
    vktStoreAnswer(commandData, &IVktAccessControlMgr::setCommandStateAsr, vktOnlyState(State_mac));
}

void VktAccessControlBusiness::onGetPriProcess(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktProExceptionMgr::setPriExceptionAsr);
}
