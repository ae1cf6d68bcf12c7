// The stand-in agent's measurement and audit handlers, called directly: the
// scan that runs and then completes, single-scan tasks, the paged lists, the
// audit filter, the settings tests use, and what the handlers refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.Measure.pb.h"
#include "Vkt.SecureLog.pb.h"
#include "tools/standin/StandinModules.h"

namespace {

namespace cd = Vkt::ComDefine;
namespace msr = Vkt::Measure;
namespace lg = Vkt::SecureLog;
using standin::Reply;

class StandinMeasureAudit : public ::testing::Test {
  protected:
    // Builds request 7 for the given module and command and runs the handler that findHandler
    // picks by command alone against the fixture's store. Exactly one reply is expected. If the
    // handler is missing or nothing is replied, an empty Reply is returned so the caller's checks
    // fail instead of reading past the vector.
    Reply send(int module, int command, const std::string& data = {}) {
        standin::Request req{7, module, command, data};
        std::vector<Reply> out;
        standin::Context ctx(store, req, out);
        const standin::Handler* handler = standin::findHandler(command);
        EXPECT_NE(handler, nullptr) << command;
        if (handler != nullptr) (*handler)(ctx, req);
        EXPECT_EQ(out.size(), 1u) << command;
        return out.empty() ? Reply{} : out[0];
    }
    template <class Msg>
    Msg answer(int module, int command, const std::string& data = {}) {
        Reply r = send(module, command, data);
        EXPECT_EQ(r.dataType, cd::PackDataAsr) << command << ": " << r.data;
        Msg msg;
        EXPECT_TRUE(msg.ParseFromString(r.data));
        return msg;
    }
    // Requires a PackDataErr reply whose data contains text anywhere, so a test may pass only a
    // fragment such as "request lacks".
    void expectError(int module, int command, const std::string& data, const std::string& text) {
        Reply r = send(module, command, data);
        EXPECT_EQ(r.dataType, cd::PackDataErr) << command;
        EXPECT_NE(r.data.find(text), std::string::npos) << command << ": " << r.data;
    }
    // Task 0 queries the full scan; a non-zero task queries a single-scan task, and an unknown one
    // is refused.
    msr::SystemScanStateAsr scanState(int task) {
        msr::SystemScanStateReq q;
        q.set_ntaskid(task);
        q.set_nsessiontask(0);
        return answer<msr::SystemScanStateAsr>(3, cd::measure_SystemScanState,
                                               q.SerializeAsString());
    }
    // applySetting writes straight into the store and signals failure by returning false; the
    // reason left in why is not checked.
    bool set(const std::string& name, const std::string& value) {
        std::string why;
        return standin::applySetting(store, name, value, why);
    }

    // Each test gets a fresh store, so counts and task numbers start from its initial contents.
    standin::StateStore store;
};

TEST_F(StandinMeasureAudit, FullScanRunsThenCompletes) {
    EXPECT_EQ(answer<msr::ImaInitStateAsr>(3, cd::measure_ImaInitState).nstate(), 1);
    EXPECT_EQ(scanState(0).ncurscanstate(), 0);
    // The scan state is 0 before measure_Start, then 2 on the first query after it and 4 on the
    // second. After that, the init state reads 3 instead of 1.
    EXPECT_EQ(send(3, cd::measure_Start).dataType, cd::PackDataAck);
    EXPECT_EQ(scanState(0).ncurscanstate(), 2);
    EXPECT_EQ(scanState(0).ncurscanstate(), 4);
    EXPECT_EQ(answer<msr::ImaInitStateAsr>(3, cd::measure_ImaInitState).nstate(), 3);
}

TEST_F(StandinMeasureAudit, SingleScansGetTaskNumbersAndJoinTheList) {
    msr::SingleScanReq q;
    q.add_strpath("/opt/app/bin/tool");
    int first =
        answer<msr::SingleScanAsr>(3, cd::measure_ImaSingleScan, q.SerializeAsString()).ntaskid();
    int second =
        answer<msr::SingleScanAsr>(3, cd::measure_ImaSingleScan, q.SerializeAsString()).ntaskid();
    EXPECT_GT(first, 0);
    // Single-scan task numbers are positive and consecutive, and a new task already reports state
    // 4.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(scanState(second).ncurscanstate(), 4);
    expectError(
        3, cd::measure_SystemScanState,
        [] {
            msr::SystemScanStateReq r;
            r.set_ntaskid(999);
            r.set_nsessiontask(0);
            return r.SerializeAsString();
        }(),
        "no single scan task 999");
    int count = answer<msr::ImaCountAsr>(3, cd::measure_ImaCount).ncount();
    EXPECT_GE(count, 21);  // 20 and more measured files, the new one among them
    msr::ImaContentReq page;
    // The page starts at index 15 and is expected to run to the end of the list, count - 15
    // entries. Its last entry, at index count - 16, is the newly scanned path.
    page.set_nstart(15);
    page.set_ncount(15);
    msr::ImaContentAsr rest =
        answer<msr::ImaContentAsr>(3, cd::measure_ImaContent, page.SerializeAsString());
    ASSERT_EQ(rest.imacontent_size(), count - 15);
    EXPECT_EQ(rest.imacontent(count - 16).strpath(), "/opt/app/bin/tool");

    // The same request with a relative path is refused.
    q.set_strpath(0, "relative/path");
    expectError(3, cd::measure_ImaSingleScan, q.SerializeAsString(), "one absolute path");
}

TEST_F(StandinMeasureAudit, RefusesWrongModuleMissingFieldsAndStrayBodies) {
    // Handlers check the module themselves: measure commands belong to module 3 and audit commands
    // to module 6. A non-empty body is refused where none is taken, and a body without the needed
    // count is refused where one is required.
    expectError(6, cd::measure_ImaCount, "", "belongs to module 3, not 6");
    expectError(3, cd::measure_completeMeasure, std::string("\x08\x01", 2),
                "takes no request body");
    expectError(3, cd::measure_ImaContent, std::string("\x08\x00", 2), "request lacks nCount");
    expectError(3, cd::audit_AuditCount, "", "belongs to module 6, not 3");
    expectError(6, cd::audit_Content, std::string("\x08\x00", 2), "request lacks");
    msr::DyTimeInterval bad;
    bad.set_nvalue(5);
    // An interval value of 5 is refused, while 3 is accepted below.
    expectError(3, cd::measure_DyConfigTimeInterval, bad.SerializeAsString(), "out of range");
}

TEST_F(StandinMeasureAudit, DynamicReportAndIntervalFollowTheirSettings) {
    // The default interval is 2, and a configured 3 reads back unchanged.
    EXPECT_EQ(answer<msr::DyTimeInterval>(3, cd::measure_DyGetTimeInterval).nvalue(), 2);
    msr::DyTimeInterval hour;
    hour.set_nvalue(3);
    EXPECT_EQ(send(3, cd::measure_DyConfigTimeInterval, hour.SerializeAsString()).dataType,
              cd::PackDataAck);
    EXPECT_EQ(answer<msr::DyTimeInterval>(3, cd::measure_DyGetTimeInterval).nvalue(), 3);

    // By default the dynamic report has state 3 and more than 15 details. ima.dynamic set to 1
    // empties the details, and with it at 3, ima.dynamicCount sets how many are returned.
    auto report = answer<msr::DyGetScanStateAsr>(3, cd::measure_DyGetScanState);
    EXPECT_EQ(report.nstate(), 3);
    EXPECT_GT(report.details_size(), 15);
    EXPECT_TRUE(set("ima.dynamic", "1"));
    EXPECT_EQ(answer<msr::DyGetScanStateAsr>(3, cd::measure_DyGetScanState).details_size(), 0);
    EXPECT_TRUE(set("ima.dynamic", "3"));
    EXPECT_TRUE(set("ima.dynamicCount", "4"));
    EXPECT_EQ(answer<msr::DyGetScanStateAsr>(3, cd::measure_DyGetScanState).details_size(), 4);
    // A non-numeric value and an unknown setting name are both refused.
    EXPECT_FALSE(set("ima.dynamicCount", "x"));
    EXPECT_FALSE(set("no.such", "1"));

    auto boot = answer<msr::CompleteMeasureAsr>(3, cd::measure_completeMeasure);
    // There are five boot entries, and the third has an empty code by default. ima.boot takes one
    // comma-separated result per entry, so "1,1,0,2,1" sets the third to 0 and a two-item list is
    // refused.
    ASSERT_EQ(boot.infos_size(), 5);
    EXPECT_EQ(boot.infos(2).strmeasurecode(), "");
    EXPECT_TRUE(set("ima.boot", "1,1,0,2,1"));
    boot = answer<msr::CompleteMeasureAsr>(3, cd::measure_completeMeasure);
    EXPECT_EQ(boot.infos(2).nresult(), 0);
    EXPECT_FALSE(set("ima.boot", "1,1"));
    // ima.init sets the init state read by measure_ImaInitState.
    EXPECT_TRUE(set("ima.init", "3"));
    EXPECT_EQ(answer<msr::ImaInitStateAsr>(3, cd::measure_ImaInitState).nstate(), 3);
}

// Builds a count query over a fixed time window with processed 0. A type, user or result of 0 or
// empty places no filter, as the sums below show.
lg::AuditCountReq countQuery(int type, const std::string& user, int result) {
    lg::AuditCountReq q;
    q.set_nstarttime(1672527600);
    q.set_nendtime(2000000000);
    q.set_nprocessed(0);
    q.set_ntype(type);
    q.set_struser(user);
    q.set_nresult(result);
    return q;
}

TEST_F(StandinMeasureAudit, AuditRecordsAreFilteredAndPaged) {
    auto count = [&](int type, const std::string& user, int result) {
        return answer<lg::AuditCountAsr>(6, cd::audit_AuditCount,
                                         countQuery(type, user, result).SerializeAsString())
            .ncount();
    };
    const int all = count(0, "", 0);
    EXPECT_GE(all, 31);
    // Users root and secadm split all records between them, and so do results 1 and 2. Each of
    // types 10 to 40 has records with both results.
    EXPECT_EQ(count(0, "root", 0) + count(0, "secadm", 0), all);
    EXPECT_EQ(count(0, "", 1) + count(0, "", 2), all);
    for (int type : {10, 20, 30, 40}) {
        EXPECT_GT(count(type, "", 1), 0) << type;
        EXPECT_GT(count(type, "", 2), 0) << type;
    }
    lg::AuditCountReq narrow = countQuery(0, "", 0);
    narrow.set_nendtime(1704067200 + 86400);  // the first day of records only
    EXPECT_EQ(
        answer<lg::AuditCountAsr>(6, cd::audit_AuditCount, narrow.SerializeAsString()).ncount(), 1);

    lg::AuditContentReq page;
    page.set_nstarttime(1672527600);
    page.set_nendtime(2000000000);
    // Starting at index 30, the page holds the remaining all - 30 records; at least 31 exist, so
    // it is not empty.
    page.set_nstart(30);
    page.set_ncount(15);
    page.set_nprocessed(0);
    page.set_ntype(0);
    page.set_struser("");
    page.set_nresult(0);
    auto last = answer<lg::AuditContentAsr>(6, cd::audit_Content, page.SerializeAsString());
    EXPECT_EQ(last.arrauditcontent_size(), all - 30);
    // Type 50 is outside the accepted types, so the content request is refused.
    page.set_ntype(50);
    expectError(6, cd::audit_Content, page.SerializeAsString(), "out of range");
}

}  // namespace
