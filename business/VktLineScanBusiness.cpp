/*
 * Stores baseline-scan and one-key reinforcement answers. The constructor binds nine command
 * numbers, and each handler forwards the raw bytes to vktStoreAnswer with a setter on either the
 * line-scan manager or the one-reinforce manager. No handler here passes a filter or inspects the
 * message itself.
 */
#include "business/VktLineScanBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktLineScanMgr.h"
#include "Interface/IVktOneReinforceMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

// The lineScan_ and reinforce_ commands share this object. Adding a command to either submodule
// takes one addHandler line here and one handler below.
VktLineScanBusiness::VktLineScanBusiness() {
    addHandler(lineScan_GetCount, this, &VktLineScanBusiness::onGetCount);
    addHandler(lineScan_GetScanContent, this, &VktLineScanBusiness::onGetScanContent);
    addHandler(lineScan_ConfigScanContent, this, &VktLineScanBusiness::onConfigScanContent);
    addHandler(lineScan_ScanState, this, &VktLineScanBusiness::onScanState);
    addHandler(reinforce_GetReforceMode, this, &VktLineScanBusiness::onGetReforceMode);
    addHandler(reinforce_GetReforcePolicy, this, &VktLineScanBusiness::onGetReforcePolicy);
    addHandler(reinforce_GetThreeState, this, &VktLineScanBusiness::onGetThreeState);
    addHandler(reinforce_GetReforceFinishState, this,
               &VktLineScanBusiness::onGetReforceFinishState);
    addHandler(lineScan_LevelState, this, &VktLineScanBusiness::onLevelState);
}

void VktLineScanBusiness::onGetCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktLineScanMgr::setLineCountAsr);
}

void VktLineScanBusiness::onGetScanContent(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktLineScanMgr::setLineScanContentAsr);
}

void VktLineScanBusiness::onConfigScanContent(const std::string& commandData) {
    // The configure answer goes to its own setter, setLineScanItemConfigErr, separate from the
    // setLineScanContentAsr that onGetScanContent uses.
    vktStoreAnswer(commandData, &IVktLineScanMgr::setLineScanItemConfigErr);
}

void VktLineScanBusiness::onScanState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktLineScanMgr::setLineScanStateAsr);
}

// From here on the setters belong to IVktOneReinforceMgr, a different manager from the line-scan
// one above.
void VktLineScanBusiness::onGetReforceMode(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktOneReinforceMgr::setReinforceMode);
}

void VktLineScanBusiness::onGetReforcePolicy(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktOneReinforceMgr::setOneReforcePolicy);
}

void VktLineScanBusiness::onGetThreeState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktOneReinforceMgr::setOneThreeConfig);
}

void VktLineScanBusiness::onGetReforceFinishState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktOneReinforceMgr::setOneReforceFinishState);
}

void VktLineScanBusiness::onLevelState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktLineScanMgr::setLineScanLevelState);
}
