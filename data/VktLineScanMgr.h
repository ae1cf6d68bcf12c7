#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Interface/IVktLineScanMgr.h"
#include "Interface/IVktObject.h"
#include "data/VktMsgCache.h"

// The baseline template file and the directory of its check scripts.
inline constexpr const char* baselineConfigPath = "/etc/vktsec.d/baselineConfig/baseline.json";
inline constexpr const char* baselineScriptDir = "/opt/vktsec/script/baselineScript";
// A larger template file is not read.
inline constexpr size_t kTemplateFileLimit = 4 * 1024 * 1024;

class VktLineScanMgr : public IVktObject, public IVktLineScanMgr {
  public:
    using LineScanContentAsr = Vkt::Reinforce::LineScanContentAsr;
    using LineCountAsr = Vkt::Reinforce::LineCountAsr;
    using LineScanStateAsr = Vkt::Reinforce::LineScanStateAsr;
    using LineScanItemConfigErr = Vkt::Reinforce::LineScanItemConfigErr;
    using LineScanLevelState = Vkt::Reinforce::LineScanLevelState;

    // clang-format off
    void setLineScanContentAsr(const LineScanContentAsr& m) override { vktCacheStore(mutex, lineScanContentAsr, m); }
    LineScanContentAsr getLineScanContentAsr() override { return vktCacheLoad(mutex, lineScanContentAsr); }
    void setLineCountAsr(const LineCountAsr& m) override { vktCacheStore(mutex, lineCountAsr, m); }
    LineCountAsr getLineCountAsr() override { return vktCacheLoad(mutex, lineCountAsr); }
    void setLineScanStateAsr(const LineScanStateAsr& m) override { vktCacheStore(mutex, lineScanStateAsr, m); }
    LineScanStateAsr getLineScanStateAsr() override { return vktCacheLoad(mutex, lineScanStateAsr); }
    void setLineScanItemConfigErr(const LineScanItemConfigErr& m) override { vktCacheStore(mutex, lineScanItemConfigErr, m); }
    LineScanItemConfigErr getLineScanItemConfigErr() override { return vktCacheLoad(mutex, lineScanItemConfigErr); }
    void setLineScanLevelState(const LineScanLevelState& m) override { vktCacheStore(mutex, lineScanLevelState, m); }
    LineScanLevelState getLineScanLevelState() override { return vktCacheLoad(mutex, lineScanLevelState); }
    // clang-format on

    bool loadTemplate() override { return loadTemplateFrom(baselineConfigPath); }
    VktBaselineItem getTemplateItem(int32_t itemId) override;
    bool findTemplateItem(int32_t itemId, VktBaselineItem& item) override;

    // loadTemplate with another file (fixtures). Items merge into what is
    // loaded: a number already held is replaced whole, nothing is removed.
    // Only a regular file of at most kTemplateFileLimit bytes is read; any
    // other is reported like a missing one.
    bool loadTemplateFrom(const std::string& path);

  private:
    void storeTemplateText(const std::string& text);

    LineScanContentAsr lineScanContentAsr;
    LineCountAsr lineCountAsr;
    LineScanStateAsr lineScanStateAsr;
    LineScanItemConfigErr lineScanItemConfigErr;
    LineScanLevelState lineScanLevelState;
    std::map<int32_t, VktBaselineItem> templateItems;
};
