/*
 * Parses the "log sec" audit-log query into two secure-log requests, an audit count and an audit
 * content page, and sends both. The constructor registers "sec" under "log" in the command tree
 * and binds the five option handlers into secOptions. Each parseCommand first resets both requests
 * to an all-records window ending today, then applies option/value pairs. Every handler writes the
 * same field into both requests, so the count and the page describe one query. The audit_Content
 * answer is shown by showAuditContent, which reads the count and the page back through
 * IVktAuditMgr.
 */
#include "resolver/VktAuditResolver.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>

#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "base/VktCommonUtil.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktListPaging.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

using namespace std::placeholders;
namespace Com = Vkt::ComDefine;

namespace {

// Lower bound of the default window built by resetRequests.
const char* const kFirstDay = "2023-01-01";
// errorText for any --time value that readTimeRange refuses.
const char* const kTimeFormatError = "time param format is error";

// One date piece read on a zeroed broken-down time of its own, daylight saving
// left to the system, so a window that crosses a change is not an hour off.
// The result must fit the requests' 32-bit seconds.
bool localDateTime(const std::string& piece, int hour, int minute, int second, int& out) {
    // Zeroing first matters: strptime fills only the date fields, and hour, minute and second are
    // set explicitly below.
    struct tm parts {};
    if (strptime(piece.c_str(), "%Y-%m-%d", &parts) == nullptr) return false;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    parts.tm_wday = -1;  // mktime sets it on success only
    time_t seconds = mktime(&parts);
    // mktime also returns -1 for a valid time one second before the epoch; only an untouched
    // tm_wday marks a real failure.
    if (seconds == static_cast<time_t>(-1) && parts.tm_wday == -1) return false;
    // time_t may be 64-bit: a day such as 2038-01-20 lies past INT32_MAX seconds in any time zone
    // and is refused here.
    if (static_cast<int64_t>(seconds) < INT32_MIN || static_cast<int64_t>(seconds) > INT32_MAX)
        return false;
    out = static_cast<int>(seconds);
    return true;
}

bool readTimeRange(const std::string& text, int& start, int& end) {
    std::vector<std::string> pieces;
    // "2024-01-01:2024-01-31" splits into two pieces; anything other than exactly two pieces
    // refuses the range.
    splitString(text, ":", pieces);
    if (pieces.size() != 2) return false;
    int first = 0;
    int last = 0;
    if (!localDateTime(pieces[0], 0, 0, 0, first) || !localDateTime(pieces[1], 23, 59, 59, last))
        return false;
    // Outputs are written only when both days were read, so a refused range leaves the caller's
    // values as they were.
    start = first;
    end = last;
    return true;
}

// Formats in UTC although query bounds are read as local time; if gmtime_r fails the result is an
// empty string.
std::string utcTime(int seconds) {
    time_t t = seconds;
    struct tm parts {};
    char buf[64] = "";
    if (gmtime_r(&t, &parts) != nullptr) strftime(buf, sizeof(buf), "%Y-%m-%d_%H:%M:%S", &parts);
    return buf;
}

}  // namespace

VktAuditResolver::VktAuditResolver() {
    // Indexed by the --audit number: 1 gives code 10, 4 gives 40, 0 gives 0, which queries every
    // type.
    auditTypeCodes = {0, 10, 20, 30, 40};
    auditTypeNames = {
        {0, "全部"}, {10, "完整性度量"}, {20, "访问控制"}, {30, "系统保护"}, {40, "加固方案"}};
    // Indexed by nresult through vktModeName: 0 all, 1 success, 2 failure.
    resultNames = {wordAll, wordSuccess, wordFailure};
    // Only the content answer gets a display; the count answer is read from IVktAuditMgr by
    // showAuditContent.
    resultHandlers[Com::audit_Content] = std::bind(&VktAuditResolver::showAuditContent, this);

    using Self = VktAuditResolver;
    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    // Without a tree the sub-item is skipped but the options are still bound for parsing.
    if (tree) tree->addSubItem("log", "sec", helpSecWord);
    addOptions<Self, std::string>(secOptions, tree, "sec", this,
                                  {{helpLogTime, &Self::onTime},
                                   {helpLogAudit, &Self::onAuditType},
                                   {helpLogUser, &Self::onUser},
                                   {helpLogResult, &Self::onResult},
                                   {helpLogPage, &Self::onPage}});
}

void VktAuditResolver::showHelp() {
    printLine(helpBannerLog);
    printLine(helpFormatLog);
    printLine(helpSubmodulesLog);
    printLine(helpHeadingSec);
    printHelpTable(VktTableColumns{3, {10, 20, 56}, {"SUBOPTIONS", titleOption, titleParamFormat}},
                   {helpLogTime, helpLogAudit, helpLogUser, helpLogResult, helpLogPage});
}

bool VktAuditResolver::parseCommand(const std::vector<std::string>& words) {
    // Only the sub-module word "sec" is handled; anything else is refused without a message.
    if (words.empty() || words[0] != "sec") return false;
    // Reset first so options from an earlier command never carry into this one.
    resetRequests();
    // A bare "log sec" skips the pair walk and sends the defaults.
    if (words.size() > 1 &&
        !parseOptionPairs(std::vector<std::string>(words.begin() + 1, words.end())))
        return false;
    // Every field is set: whole serialization never meets a missing one.
    sendRequest(requestBytes(countReq), Com::audit_AuditCount, Com::Module_SecureLog);
    // Sent after the count request; the content display uses the count to build its page header.
    sendRequest(requestBytes(contentReq), Com::audit_Content, Com::Module_SecureLog);
    return true;
}

void VktAuditResolver::resetRequests() {
    // Today's date in local time is the upper day of the default window.
    time_t now = time(nullptr);
    struct tm parts {};
    char today[32] = "";
    if (localtime_r(&now, &parts) != nullptr) strftime(today, sizeof(today), "%Y-%m-%d", &parts);
    int start = 0;
    int end = 0;
    // Past the 32-bit range "today" cannot be sent; the window then stays 0..0.
    readTimeRange(std::string(kFirstDay) + ":" + today, start, end);

    countReq.set_nstarttime(start);
    countReq.set_nendtime(end);
    countReq.set_nprocessed(0);
    countReq.set_ntype(0);
    countReq.set_struser("");
    countReq.set_nresult(0);

    contentReq.set_nstarttime(start);
    contentReq.set_nendtime(end);
    contentReq.set_nstart(0);
    // Default is the first page: start row 0 with one page of rows.
    contentReq.set_ncount(kVktPageSize);
    contentReq.set_nprocessed(0);
    contentReq.set_ntype(0);
    contentReq.set_struser("");
    contentReq.set_nresult(0);

    pageIndex = 0;
}

bool VktAuditResolver::parseOptionPairs(std::vector<std::string> words) {
    // Iterative form of the pairwise walk: an option without its value, or a
    // word where an option belongs, refuses the line without a message.
    size_t at = 0;
    while (true) {
        // Three words fail at at == 2 with one word left. at grows by 2 and the loop ends at at ==
        // size, so the subtraction never wraps.
        if (words.size() - at < 2) return false;
        auto handler = secOptions.find(words[at]);
        if (handler == secOptions.end()) return false;
        // A refusing handler sets its own errorText; pairs applied before it stay in the requests,
        // but parseCommand sends nothing.
        if (!handler->second(words[at + 1])) return false;
        at += 2;
        if (at == words.size()) return true;
    }
}

bool VktAuditResolver::parseTimeRange(std::string text, int& start, int& end) {
    if (readTimeRange(text, start, end)) return true;
    errorText = kTimeFormatError;
    return false;
}

bool VktAuditResolver::onTime(std::string value) {
    int start = 0;
    int end = 0;
    if (!parseTimeRange(value, start, end)) return false;
    countReq.set_nstarttime(start);
    countReq.set_nendtime(end);
    contentReq.set_nstarttime(start);
    contentReq.set_nendtime(end);
    return true;
}

bool VktAuditResolver::onAuditType(std::string value) {
    // A word without a digit would read as 0, which queries every type.
    int n = 0;
    // Strict reading refuses words like "x"; "0" is accepted and means all types.
    if (!readStrictNumberArg(value, n) || n < 0 || n >= static_cast<int>(auditTypeCodes.size())) {
        errorText = kValueOutOfRange;
        return false;
    }
    countReq.set_ntype(auditTypeCodes[static_cast<size_t>(n)]);
    contentReq.set_ntype(auditTypeCodes[static_cast<size_t>(n)]);
    return true;
}

bool VktAuditResolver::onUser(std::string value) {
    if (!vktUserExists(value)) {
        errorText = "usr param is invalid";
        return false;
    }
    countReq.set_struser(value);
    contentReq.set_struser(value);
    return true;
}

bool VktAuditResolver::onResult(std::string value) {
    int n = 0;
    // 0 queries both results; 1 and 2 pick success or failure.
    if (!readStrictNumberArg(value, n) || n < 0 || n > 2) {
        errorText = "result param is error";
        return false;
    }
    countReq.set_nresult(n);
    contentReq.set_nresult(n);
    return true;
}

bool VktAuditResolver::onPage(std::string value) {
    // Non-strict read; any result below 1 is refused, so page numbers start at 1.
    int n = readNumberArg(value);
    if (n < 1) {
        errorText = "page param is error";
        return false;
    }
    // Bounded by the previous query's count: this query's is not asked yet.
    VktInterfacePtr<IVktAuditMgr> mgr;
    int64_t count = mgr ? mgr->getAuditCountAsr().ncount() : 0;
    // "--page 3" asks index 2; clampPageIndex limits it by the count, so a page past the end is
    // pulled back.
    int index = clampPageIndex(n - 1, count);
    pageIndex = index;
    contentReq.set_nstart(pageStartRow(index));
    contentReq.set_ncount(kVktPageSize);
    return true;
}

void VktAuditResolver::showAuditContent() {
    VktInterfacePtr<IVktAuditMgr> mgr;
    if (!mgr) return;
    int64_t count = mgr->getAuditCountAsr().ncount();
    // The header shows the count and the page index derived from pageIndex and that count.
    printPageHeader(count, requestedPageIndex(pageIndex, count));

    VktTextTable table;
    table.build(VktTableColumns{7,
                                {6, 20, 10, 6, 15, 10, 40},
                                {titleIndex, titleTime, titleAuditType, titleUser, titleOperation,
                                 titleOperationResult, titleDescription}});
    Vkt::SecureLog::AuditContentAsr page = mgr->getAuditContentAsr();
    int row = 0;
    // Rows are numbered from 1 on each page, not across the whole log.
    for (const auto& record : page.arrauditcontent()) {
        // A type code missing from auditTypeNames shows an empty cell.
        auto type = auditTypeNames.find(record.ntype());
        table.addRow(AlignLeft, {std::to_string(++row), utcTime(record.ntime()),
                                 type == auditTypeNames.end() ? std::string() : type->second,
                                 record.struser(), record.strsummary(),
                                 vktModeName(resultNames, record.nresult()), record.strdesc()});
    }
    table.print();
    table.destroy();
    // Flushes stdout so the table printed on the worker is not held in the buffer.
    std::fflush(stdout);
}
