/*
 * Caches the latest integrity-measurement answers for readers, one message per kind.
 * VktCompleteMeasureBusiness is the writer, and each of its handlers maps to one setter here. All
 * ten fields use the one mutex handed to vktCacheStore and vktCacheLoad, and each getter returns a
 * copy by value.
 */
#pragma once

#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

class VktCompleteProtectMgr : public IVktObject, public IVktCompleteProtectMgr {
  public:
    using StaticCurPathAsr = Vkt::Measure::StaticCurPathAsr;
    using SystemScanStateAsr = Vkt::Measure::SystemScanStateAsr;
    using ImaCountAsr = Vkt::Measure::ImaCountAsr;
    using ImaContentAsr = Vkt::Measure::ImaContentAsr;
    using ImaInitStateAsr = Vkt::Measure::ImaInitStateAsr;
    using SingleScanAsr = Vkt::Measure::SingleScanAsr;
    using DyGetScanStateAsr = Vkt::Measure::DyGetScanStateAsr;
    using DyTimeInterval = Vkt::Measure::DyTimeInterval;
    using CompleteMeasureAsr = Vkt::Measure::CompleteMeasureAsr;
    using CommandStateAsr = Vkt::Base::CommandStateAsr;

    // clang-format off
    void setStaticCurPathAsr(const StaticCurPathAsr& m) override { vktCacheStore(mutex, staticCurPathAsr, m); }
    StaticCurPathAsr getStaticCurPathAsr() override { return vktCacheLoad(mutex, staticCurPathAsr); }
    void setSystemScanStateAsr(const SystemScanStateAsr& m) override { vktCacheStore(mutex, systemScanStateAsr, m); }
    SystemScanStateAsr getSystemScanStateAsr() override { return vktCacheLoad(mutex, systemScanStateAsr); }
    void setImaCountAsr(const ImaCountAsr& m) override { vktCacheStore(mutex, imaCountAsr, m); }
    ImaCountAsr getImaCountAsr() override { return vktCacheLoad(mutex, imaCountAsr); }
    void setImaContentAsr(const ImaContentAsr& m) override { vktCacheStore(mutex, imaContentAsr, m); }
    ImaContentAsr getImaContentAsr() override { return vktCacheLoad(mutex, imaContentAsr); }
    void setImaInitStateAsr(const ImaInitStateAsr& m) override { vktCacheStore(mutex, imaInitStateAsr, m); }
    ImaInitStateAsr getImaInitStateAsr() override { return vktCacheLoad(mutex, imaInitStateAsr); }
    // Written by the onImaSingleScan handler, which serves command measure_ImaSingleScan.
    void setSingleScanAsr(const SingleScanAsr& m) override { vktCacheStore(mutex, singleScanAsr, m); }
    SingleScanAsr getSingleScanAsr() override { return vktCacheLoad(mutex, singleScanAsr); }
    // The DyGetScanState handler filters first: an answer with nstate 4 never reaches this setter,
    // so the previous message stays.
    void setDyGetScanStateAsr(const DyGetScanStateAsr& m) override { vktCacheStore(mutex, dyGetScanStateAsr, m); }
    DyGetScanStateAsr getDyGetScanStateAsr() override { return vktCacheLoad(mutex, dyGetScanStateAsr); }
    void setDyTimeInterval(const DyTimeInterval& m) override { vktCacheStore(mutex, dyTimeInterval, m); }
    DyTimeInterval getDyTimeInterval() override { return vktCacheLoad(mutex, dyTimeInterval); }
    void setCompleteMeasureAsr(const CompleteMeasureAsr& m) override { vktCacheStore(mutex, completeMeasureAsr, m); }
    CompleteMeasureAsr getCompleteMeasureAsr() override { return vktCacheLoad(mutex, completeMeasureAsr); }
    // Written by VktCompleteMeasureBusiness::onState after its State_ima filter. The net-control
    // state goes to the access-control manager instead.
    void setCommandStateAsr(const CommandStateAsr& m) override { vktCacheStore(mutex, commandStateAsr, m); }
    CommandStateAsr getCommandStateAsr() override { return vktCacheLoad(mutex, commandStateAsr); }
    // clang-format on

  private:
    // Default-constructed until the first store, so a getter called earlier returns an empty
    // message.
    StaticCurPathAsr staticCurPathAsr;
    SystemScanStateAsr systemScanStateAsr;
    ImaCountAsr imaCountAsr;
    ImaContentAsr imaContentAsr;
    ImaInitStateAsr imaInitStateAsr;
    SingleScanAsr singleScanAsr;
    DyGetScanStateAsr dyGetScanStateAsr;
    DyTimeInterval dyTimeInterval;
    CompleteMeasureAsr completeMeasureAsr;
    // Separate from the access-control manager's state field; each manager keeps its own.
    CommandStateAsr commandStateAsr;
};
