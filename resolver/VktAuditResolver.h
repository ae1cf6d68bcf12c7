#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktAuditResolver.h"
#include "Interface/IVktBaseResolver.h"
#include "Vkt.SecureLog.pb.h"

// Command parser of the module word "log": the audit-log query "log sec" with
// its option/value pairs (time range, audit type, user, result, page).
class VktAuditResolver : public IVktBaseResolver, public IVktAuditResolver {
  public:
    using VktOptionMap = std::map<std::string, std::function<bool(std::string)>>;

    VktAuditResolver();

    void showHelp() override;
    bool parseCommand(const std::vector<std::string>& words) override;

    // Both requests and the page index back to an all-records query from
    // 2023-01-01 to today.
    void resetRequests();
    // Applies option/value pairs left to right; false on the first refusal.
    bool parseOptionPairs(std::vector<std::string> words);
    // "yyyy-mm-dd:yyyy-mm-dd" as local 00:00:00 of the first and 23:59:59 of
    // the second day; sets errorText when refused.
    bool parseTimeRange(std::string text, int& start, int& end);

    bool onTime(std::string value);
    bool onAuditType(std::string value);
    bool onUser(std::string value);
    bool onResult(std::string value);
    bool onPage(std::string value);

    // Display of a stored audit_Content answer (command-centre worker).
    void showAuditContent();

    Vkt::SecureLog::AuditCountReq countReq;
    Vkt::SecureLog::AuditContentReq contentReq;
    // Written by the prompt, read by the display on the worker.
    std::atomic<int> pageIndex{0};
    VktOptionMap secOptions;
    std::vector<int> auditTypeCodes;
    std::map<int, std::string> auditTypeNames;
    std::vector<std::string> resultNames;
};
