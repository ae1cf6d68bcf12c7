/*
 * Turns integrity-measurement answers into stored state. The constructor binds each command number
 * to a handler with addHandler, and each handler passes the raw answer bytes to vktStoreAnswer
 * with the completeness-protection manager setter that should receive it. Two handlers add a third
 * argument: a filter on the parsed message that decides whether the store happens at all.
 */
#include "business/VktCompleteMeasureBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

// Each entry binds one command number to one handler. The facade picks this object by module, then
// the entry here by command.
VktCompleteMeasureBusiness::VktCompleteMeasureBusiness() {
    addHandler(measure_StaticCurPath, this, &VktCompleteMeasureBusiness::onStaticCurPath);
    addHandler(measure_SystemScanState, this, &VktCompleteMeasureBusiness::onSystemScanState);
    // base_State is also registered by the net-control and protect objects, so which handler runs
    // depends on the business object the facade chose by module.
    addHandler(base_State, this, &VktCompleteMeasureBusiness::onState);
    addHandler(measure_ImaCount, this, &VktCompleteMeasureBusiness::onImaCount);
    addHandler(measure_ImaContent, this, &VktCompleteMeasureBusiness::onImaContent);
    addHandler(measure_ImaInitState, this, &VktCompleteMeasureBusiness::onImaInitState);
    addHandler(measure_ImaSingleScan, this, &VktCompleteMeasureBusiness::onImaSingleScan);
    addHandler(measure_DyGetTimeInterval, this, &VktCompleteMeasureBusiness::onDyGetTimeInterval);
    addHandler(measure_DyGetScanState, this, &VktCompleteMeasureBusiness::onDyGetScanState);
    addHandler(measure_completeMeasure, this, &VktCompleteMeasureBusiness::onCompleteMeasure);
}

void VktCompleteMeasureBusiness::onStaticCurPath(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setStaticCurPathAsr);
}

void VktCompleteMeasureBusiness::onSystemScanState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setSystemScanStateAsr);
}

void VktCompleteMeasureBusiness::onState(const std::string& commandData) {
    // The filter that vktOnlyState builds from State_ima decides which state answers reach the
    // manager's single CommandStateAsr slot.
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setCommandStateAsr,
                   vktOnlyState(State_ima));
}

void VktCompleteMeasureBusiness::onImaCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setImaCountAsr);
}

void VktCompleteMeasureBusiness::onImaContent(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setImaContentAsr);
}

void VktCompleteMeasureBusiness::onImaInitState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setImaInitStateAsr);
}

void VktCompleteMeasureBusiness::onImaSingleScan(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setSingleScanAsr);
}

void VktCompleteMeasureBusiness::onDyGetTimeInterval(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setDyTimeInterval);
}

// State 4 answers are not kept: the list stored before stays on screen.
void VktCompleteMeasureBusiness::onDyGetScanState(const std::string& commandData) {
    // The lambda gets the parsed message and returns whether to keep it. For example, nstate 2
    // gives true and the message is stored, while nstate 4 gives false and getDyGetScanStateAsr
    // keeps returning the earlier one.
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setDyGetScanStateAsr,
                   [](Vkt::Measure::DyGetScanStateAsr& msg) { return msg.nstate() != 4; });
}

void VktCompleteMeasureBusiness::onCompleteMeasure(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktCompleteProtectMgr::setCompleteMeasureAsr);
}
