/*
 * Declares the access-control answer handlers; the constructor binds each to its command id
 * through addHandler, and each takes the raw command data of one answer.
 */
#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktAccessControlBusiness.h"
#include "Interface/IVktObject.h"

// Answers of mandatory access control (module 4), the process-exception list
// included.
class VktAccessControlBusiness : public IVktObject,
                                 public IVktAccessControlBusiness,
                                 public IVktBaseBusiness {
  public:
    VktAccessControlBusiness();

    void onGetAllUsers(const std::string& commandData);
    void onPriDetail(const std::string& commandData);
    void onObjectDetail(const std::string& commandData);
    void onObjectCount(const std::string& commandData);
    void onGetMode(const std::string& commandData);
    // Bound to base_State; stores only State_mac answers.
    void onState(const std::string& commandData);
    void onGetPriProcess(const std::string& commandData);
};
