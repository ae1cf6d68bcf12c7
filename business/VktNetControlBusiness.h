#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktNetControlBusiness.h"
#include "Interface/IVktObject.h"

// Answers of network access control (module 8); its state answer goes into the
// access-control manager.
class VktNetControlBusiness : public IVktObject,
                              public IVktNetControlBusiness,
                              public IVktBaseBusiness {
  public:
    VktNetControlBusiness();

    void onRuleCount(const std::string& commandData);
    void onState(const std::string& commandData);
    void onGetRuleList(const std::string& commandData);
    void onGetNetDevice(const std::string& commandData);
};
