// The audit log: 34 records of every audit type and result, by two users,
// spread over 2024, counted and paged through the query's own filter (time
// window, type, user, result; 0 and the empty user stand for all).
#include <string>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.SecureLog.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

// Records are built once in a fixed order, which is also the order onContent pages through.
struct AuditState {
    std::vector<Vkt::SecureLog::AuditContentAsr_AuditContent> records;

    AuditState() {
        const int types[] = {10, 20, 30, 40};
        const char* summaries[] = {"文件度量", "访问控制", "进程保护", "一键加固"};
        const int firstDay = 1704067200;  // 2024-01-01 00:00:00 UTC
        // Types repeat as 10, 20, 30, 40, so 10 and 20 get nine records each and 30 and 40 get
        // eight. The user is secadm when i is a multiple of 3, which gives twelve records, and
        // root otherwise.
        for (int i = 0; i < 34; ++i) {
            Vkt::SecureLog::AuditContentAsr_AuditContent r;
            r.set_nprocessed(0);
            r.set_ntype(types[i % 4]);
            r.set_struser(i % 3 == 0 ? "secadm" : "root");
            r.set_nresult(1 + (i / 4) % 2);  // every type with both results
            // Records lie ten days apart, each shifted by i % 24 hours, so record 1 falls at
            // firstDay and record 2 at firstDay + 867600.
            r.set_ntime(firstDay + i * 10 * 86400 + 3600 * (i % 24));
            r.set_nop(1);
            r.set_strsummary(summaries[i % 4]);
            r.set_strdesc("record " + std::to_string(i + 1));
            r.set_nsubtype(i % 2);
            records.push_back(r);
        }
    }
};

}  // namespace standin

namespace {

namespace Com = Vkt::ComDefine;
namespace Log = Vkt::SecureLog;
using standin::AuditState;
using standin::Context;
using standin::Request;

constexpr int kModule = Com::Module_SecureLog;

struct Filter {
    int start, end, type, result;
    std::string user;
    bool matches(const Log::AuditContentAsr_AuditContent& r) const {
        // Both ends of the time window are inclusive and there is no value meaning all times, so a
        // window from 0 to 0 matches no record.
        return r.ntime() >= start && r.ntime() <= end && (type == 0 || r.ntype() == type) &&
               (user.empty() || r.struser() == user) && (result == 0 || r.nresult() == result);
    }
};

template <class Req>
Filter filterOf(const Req& q) {
    return Filter{q.nstarttime(), q.nendtime(), q.ntype(), q.nresult(), q.struser()};
}

bool validFilter(Context& ctx, const Filter& f) {
    // Type must be 0, 10, 20, 30 or 40 and result must be 0, 1 or 2, so a type of 15 or -10 is
    // rejected.
    if ((f.type % 10 != 0 || f.type < 0 || f.type > 40) || f.result < 0 || f.result > 2) {
        ctx.error("audit filter out of range");
        return false;
    }
    return true;
}

void onCount(Context& ctx, const Request& req) {
    Log::AuditCountReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    Filter filter = filterOf(query);
    if (!validFilter(ctx, filter)) return;
    int count = 0;
    // Counts with the same filter onContent uses, so the count and the pages agree.
    for (const auto& r : ctx.state<AuditState>().records) count += filter.matches(r) ? 1 : 0;
    Log::AuditCountAsr answer;
    answer.set_ncount(count);
    ctx.answer(answer.SerializeAsString());
}

void onContent(Context& ctx, const Request& req) {
    Log::AuditContentReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    Filter filter = filterOf(query);
    if (!validFilter(ctx, filter)) return;
    if (query.nstart() < 0 || query.ncount() < 1 || query.ncount() > 15) {
        ctx.error("audit page out of range");
        return;
    }
    Log::AuditContentAsr answer;
    int index = 0;
    for (const auto& r : ctx.state<AuditState>().records) {
        if (!filter.matches(r)) continue;
        // index counts matching records only, so nstart 15 with ncount 15 over all 34 records
        // returns records 16 to 30. A start past the matches gives an empty answer, and a page is
        // never longer than 15.
        if (index >= query.nstart() && index < query.nstart() + query.ncount())
            *answer.add_arrauditcontent() = r;
        ++index;
    }
    ctx.answer(answer.SerializeAsString());
}

}  // namespace

VKT_STANDIN_MODULE(audit) {
    standin::addHandler(Com::audit_AuditCount, onCount);
    standin::addHandler(Com::audit_Content, onContent);
}
