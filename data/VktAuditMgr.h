/*
 * Keeps the latest security-log audit answers, one message each: total count, content, per-type
 * counts and per-month counts. Every setter and getter hands the same mutex to vktCacheStore or
 * vktCacheLoad, and getters return copies by value.
 */
#pragma once

#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

class VktAuditMgr : public IVktObject, public IVktAuditMgr {
  public:
    using AuditCountAsr = Vkt::SecureLog::AuditCountAsr;
    using AuditContentAsr = Vkt::SecureLog::AuditContentAsr;
    using AuditTypeCountAsr = Vkt::SecureLog::AuditTypeCountAsr;
    using AuditMonthCountAsr = Vkt::SecureLog::AuditMonthCountAsr;

    // clang-format off
    void setAuditCountAsr(const AuditCountAsr& m) override { vktCacheStore(mutex, auditCountAsr, m); }
    // Before the first store, this yields the member as it was default-constructed.
    AuditCountAsr getAuditCountAsr() override { return vktCacheLoad(mutex, auditCountAsr); }
    void setAuditContentAsr(const AuditContentAsr& m) override { vktCacheStore(mutex, auditContentAsr, m); }
    AuditContentAsr getAuditContentAsr() override { return vktCacheLoad(mutex, auditContentAsr); }
    void setAuditTypeCountAsr(const AuditTypeCountAsr& m) override { vktCacheStore(mutex, auditTypeCountAsr, m); }
    AuditTypeCountAsr getAuditTypeCountAsr() override { return vktCacheLoad(mutex, auditTypeCountAsr); }
    void setAuditMonthCountAsr(const AuditMonthCountAsr& m) override { vktCacheStore(mutex, auditMonthCountAsr, m); }
    AuditMonthCountAsr getAuditMonthCountAsr() override { return vktCacheLoad(mutex, auditMonthCountAsr); }
    // clang-format on

  private:
    // Each field is reached only through the helpers above, always with the shared mutex.
    AuditCountAsr auditCountAsr;
    AuditContentAsr auditContentAsr;
    AuditTypeCountAsr auditTypeCountAsr;
    AuditMonthCountAsr auditMonthCountAsr;
};
