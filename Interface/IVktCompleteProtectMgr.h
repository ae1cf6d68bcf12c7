/*
 * Caches the integrity-measurement answers of the agent in one slot per message kind, static and
 * dynamic scanning alike. Each setter replaces its slot with the newest answer, and the paired
 * getter returns that answer by value.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.Base.pb.h"
#include "Vkt.Measure.pb.h"

// Latest answers of integrity measurement.
class IVktCompleteProtectMgr {
  public:
    // Registry name is "IVktCompleteProtectMgr_Vkt_ORG", built from this class name.
    VKT_INTERFACE(IVktCompleteProtectMgr)

    virtual void setStaticCurPathAsr(const Vkt::Measure::StaticCurPathAsr& msg) = 0;
    virtual Vkt::Measure::StaticCurPathAsr getStaticCurPathAsr() = 0;
    virtual void setSystemScanStateAsr(const Vkt::Measure::SystemScanStateAsr& msg) = 0;
    virtual Vkt::Measure::SystemScanStateAsr getSystemScanStateAsr() = 0;
    // IMA count and IMA content are separate slots, and nothing here ties a stored count to the
    // stored page.
    virtual void setImaCountAsr(const Vkt::Measure::ImaCountAsr& msg) = 0;
    virtual Vkt::Measure::ImaCountAsr getImaCountAsr() = 0;
    virtual void setImaContentAsr(const Vkt::Measure::ImaContentAsr& msg) = 0;
    virtual Vkt::Measure::ImaContentAsr getImaContentAsr() = 0;
    virtual void setImaInitStateAsr(const Vkt::Measure::ImaInitStateAsr& msg) = 0;
    virtual Vkt::Measure::ImaInitStateAsr getImaInitStateAsr() = 0;
    virtual void setSingleScanAsr(const Vkt::Measure::SingleScanAsr& msg) = 0;
    virtual Vkt::Measure::SingleScanAsr getSingleScanAsr() = 0;
    virtual void setDyGetScanStateAsr(const Vkt::Measure::DyGetScanStateAsr& msg) = 0;
    virtual Vkt::Measure::DyGetScanStateAsr getDyGetScanStateAsr() = 0;
    virtual void setDyTimeInterval(const Vkt::Measure::DyTimeInterval& msg) = 0;
    virtual Vkt::Measure::DyTimeInterval getDyTimeInterval() = 0;
    virtual void setCompleteMeasureAsr(const Vkt::Measure::CompleteMeasureAsr& msg) = 0;
    virtual Vkt::Measure::CompleteMeasureAsr getCompleteMeasureAsr() = 0;
    // This manager's own command state, separate from the one in the access-control, protect and
    // network-control managers.
    virtual void setCommandStateAsr(const Vkt::Base::CommandStateAsr& msg) = 0;
    virtual Vkt::Base::CommandStateAsr getCommandStateAsr() = 0;
};
