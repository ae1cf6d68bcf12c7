#pragma once

#include <cstdint>
#include <string>

#include "Interface/IVktObject.h"
#include "Vkt.Reinforce.pb.h"

// One item of the baseline template, by item number.
struct VktBaselineItem {
    std::string name;
    int32_t itemId = 0;
    std::string standardValue;
    std::string reserved;  // never filled
    std::string desc;
    std::string checkValueScript;  // full path of the check script, or empty
    int32_t type = 0;              // 1 digits, 2 "true"/"false", else free
};

// Latest security-baseline answers and the baseline template.
class IVktLineScanMgr {
  public:
    VKT_INTERFACE(IVktLineScanMgr)

    virtual void setLineScanContentAsr(const Vkt::Reinforce::LineScanContentAsr& msg) = 0;
    virtual Vkt::Reinforce::LineScanContentAsr getLineScanContentAsr() = 0;
    virtual void setLineCountAsr(const Vkt::Reinforce::LineCountAsr& msg) = 0;
    virtual Vkt::Reinforce::LineCountAsr getLineCountAsr() = 0;
    virtual void setLineScanStateAsr(const Vkt::Reinforce::LineScanStateAsr& msg) = 0;
    virtual Vkt::Reinforce::LineScanStateAsr getLineScanStateAsr() = 0;
    virtual void setLineScanItemConfigErr(const Vkt::Reinforce::LineScanItemConfigErr& msg) = 0;
    virtual Vkt::Reinforce::LineScanItemConfigErr getLineScanItemConfigErr() = 0;
    virtual void setLineScanLevelState(const Vkt::Reinforce::LineScanLevelState& msg) = 0;
    virtual Vkt::Reinforce::LineScanLevelState getLineScanLevelState() = 0;
    // Reads the template file; false when it does not open.
    virtual bool loadTemplate() = 0;
    // Copy of the item, or an empty one (never inserts).
    virtual VktBaselineItem getTemplateItem(int32_t itemId) = 0;
    // Whether the template holds the item; item is set only when it does.
    virtual bool findTemplateItem(int32_t itemId, VktBaselineItem& item) = 0;
};
