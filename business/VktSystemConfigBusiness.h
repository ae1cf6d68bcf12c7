/*
 * Declares the system-configuration business object. Its constructor binds three command numbers
 * to the handlers below, which the facade calls on the command-centre worker.
 */
#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktSystemConfigBusiness.h"
#include "Interface/IVktObject.h"

// Answers of system configuration (module 9), sent by the agent unasked.
class VktSystemConfigBusiness : public IVktObject,
                                public IVktSystemConfigBusiness,
                                public IVktBaseBusiness {
  public:
    VktSystemConfigBusiness();

    void onGetServerInfo(const std::string& commandData);
    void onGetServerOnline(const std::string& commandData);
    void onLoginCheck(const std::string& commandData);
};
