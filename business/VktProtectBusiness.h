#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktObject.h"
#include "Interface/IVktProtectBusiness.h"

// Answers of system protection (module 5). The two list handlers also raise
// the content signal, whose slot prints the list before the answer fan-out.
class VktProtectBusiness : public IVktObject, public IVktProtectBusiness, public IVktBaseBusiness {
  public:
    VktProtectBusiness();

    void onCount(const std::string& commandData);
    void onGetContent(const std::string& commandData);
    void onState(const std::string& commandData);
    void onGetCount2(const std::string& commandData);
    void onGetContent2(const std::string& commandData);
    void onSystemFileState(const std::string& commandData);
};
