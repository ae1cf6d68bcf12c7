/*
 * Declares the audit answer handlers, which the constructor binds to their command ids; each takes
 * one answer's raw command data.
 */
#pragma once

#include <string>

#include "Interface/IVktBaseBusiness.h"
#include "Interface/IVktAuditBusiness.h"
#include "Interface/IVktObject.h"

// Answers of the audit log (module 6).
class VktAuditBusiness : public IVktObject, public IVktAuditBusiness, public IVktBaseBusiness {
  public:
    VktAuditBusiness();

    void onAuditCount(const std::string& commandData);
    void onContent(const std::string& commandData);
    void onTypeCount(const std::string& commandData);
    void onMonthCount(const std::string& commandData);
};
