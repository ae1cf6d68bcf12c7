/*
 * Caches audit-log answers from the agent; each setter replaces the stored message of its kind and
 * the paired getter hands back a value of it.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.SecureLog.pb.h"

// Latest answers of the audit log.
class IVktAuditMgr {
  public:
    // Looked up in the registry as "IVktAuditMgr_Vkt_ORG".
    VKT_INTERFACE(IVktAuditMgr)

    virtual void setAuditCountAsr(const Vkt::SecureLog::AuditCountAsr& msg) = 0;
    virtual Vkt::SecureLog::AuditCountAsr getAuditCountAsr() = 0;
    virtual void setAuditContentAsr(const Vkt::SecureLog::AuditContentAsr& msg) = 0;
    virtual Vkt::SecureLog::AuditContentAsr getAuditContentAsr() = 0;
    virtual void setAuditTypeCountAsr(const Vkt::SecureLog::AuditTypeCountAsr& msg) = 0;
    virtual Vkt::SecureLog::AuditTypeCountAsr getAuditTypeCountAsr() = 0;
    // Monthly counts, stored apart from the per-type counts.
    virtual void setAuditMonthCountAsr(const Vkt::SecureLog::AuditMonthCountAsr& msg) = 0;
    virtual Vkt::SecureLog::AuditMonthCountAsr getAuditMonthCountAsr() = 0;
};
