#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktLineScanBusiness.h"
#include "Interface/IVktObject.h"

// Answers of both hardening submodules (module 2): the baseline scan and the
// one-key reinforcement; the command number alone decides the manager.
class VktLineScanBusiness : public IVktObject,
                            public IVktLineScanBusiness,
                            public IVktBaseBusiness {
  public:
    VktLineScanBusiness();

    void onGetCount(const std::string& commandData);
    void onGetScanContent(const std::string& commandData);
    void onConfigScanContent(const std::string& commandData);
    void onScanState(const std::string& commandData);
    void onGetReforceMode(const std::string& commandData);
    void onGetReforcePolicy(const std::string& commandData);
    void onGetThreeState(const std::string& commandData);
    void onGetReforceFinishState(const std::string& commandData);
    void onLevelState(const std::string& commandData);
};
