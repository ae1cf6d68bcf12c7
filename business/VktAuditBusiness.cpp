/*
 * Routes the four audit-log answers to IVktAuditMgr. The constructor binds each command id to a
 * handler, and each handler calls vktStoreAnswer with no rule, so every answer reaches its setter
 * when the manager is found, even one that parsed only in part.
 */
#include "business/VktAuditBusiness.h"

#include "Interface/VktInterfacePtr.h"
#include "Interface/IVktAuditMgr.h"
#include "Vkt.ComDefine.pb.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;

VktAuditBusiness::VktAuditBusiness() {
    addHandler(audit_AuditCount, this, &VktAuditBusiness::onAuditCount);
    addHandler(audit_Content, this, &VktAuditBusiness::onContent);
    addHandler(audit_TypeCount, this, &VktAuditBusiness::onTypeCount);
    addHandler(audit_MonthCount, this, &VktAuditBusiness::onMonthCount);
}

void VktAuditBusiness::onAuditCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAuditMgr::setAuditCountAsr);
}

void VktAuditBusiness::onContent(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAuditMgr::setAuditContentAsr);
}

void VktAuditBusiness::onTypeCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAuditMgr::setAuditTypeCountAsr);
}

void VktAuditBusiness::onMonthCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktAuditMgr::setAuditMonthCountAsr);
}
