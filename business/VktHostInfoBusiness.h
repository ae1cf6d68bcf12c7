#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktHostInfoBusiness.h"
#include "Interface/IVktObject.h"

// Answers of host information (module 1), sent by the agent unasked.
class VktHostInfoBusiness : public IVktObject,
                            public IVktHostInfoBusiness,
                            public IVktBaseBusiness {
  public:
    VktHostInfoBusiness();

    void onGetSystemRes(const std::string& commandData);
};
