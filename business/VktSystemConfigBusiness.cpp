/*
 * Handles three system-configuration answers: server info and server online state are stored in
 * the system-configuration manager through vktStoreAnswer, while the login-check answer is parsed
 * locally and discarded.
 */
#include "business/VktSystemConfigBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktSystemConfigMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemConfig.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

VktSystemConfigBusiness::VktSystemConfigBusiness() {
    addHandler(systemconfig_getServerInfo, this, &VktSystemConfigBusiness::onGetServerInfo);
    addHandler(systemconfig_getServerOnline, this, &VktSystemConfigBusiness::onGetServerOnline);
    addHandler(systemconfig_loginCheck, this, &VktSystemConfigBusiness::onLoginCheck);
}

void VktSystemConfigBusiness::onGetServerInfo(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktSystemConfigMgr::setSystemServerInfo);
}

void VktSystemConfigBusiness::onGetServerOnline(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktSystemConfigMgr::setCommdOnlineState);
}

// Parsed and dropped: nothing in the console shows it.
void VktSystemConfigBusiness::onLoginCheck(const std::string& commandData) {
    // The parse result is ignored, and msg is destroyed when the function returns, so no state
    // changes however the bytes parse.
    Vkt::SystemConfig::LoginCheckAsr msg;
    msg.ParsePartialFromString(commandData);
}
