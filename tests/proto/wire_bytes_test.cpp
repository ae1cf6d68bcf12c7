// Wire bytes of built messages, as the agent expects them, in both directions.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Vkt.AccessControl.pb.h"
#include "Vkt.Base.pb.h"
#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.Measure.pb.h"
#include "Vkt.NetControl.pb.h"
#include "Vkt.PolicyNotify.pb.h"
#include "Vkt.Reinforce.pb.h"
#include "Vkt.SecureLog.pb.h"
#include "Vkt.SystemConfig.pb.h"
#include "Vkt.SystemLog.pb.h"
#include "Vkt.SystemProtect.pb.h"
#include "Vkt.VulnerScan.pb.h"
#include "tests/proto/Hex.h"

namespace {

using google::protobuf::Message;
using MessagePtr = std::unique_ptr<Message>;
using vkt_proto_test::fromHex;
using vkt_proto_test::normalizeHex;
using vkt_proto_test::toHex;
namespace CD = Vkt::ComDefine;

// Turns a typed fill function into a factory returning a Message, so each test builds a fresh
// instance instead of sharing one.
template <class M>
std::function<MessagePtr()> build(std::function<void(M&)> fill) {
    // fill is captured by value because the returned lambda is kept in the static row table long
    // after build returns.
    return [fill] {
        auto m = std::make_unique<M>();
        fill(*m);
        // The unique_ptr<M> converts to unique_ptr<Message> because every generated message class
        // derives from Message.
        return MessagePtr(std::move(m));
    };
}

struct WireRow {
    // Also used as the test name suffix, so it has to be unique among rows and made only of
    // letters, digits and underscores.
    const char* name;
    std::function<MessagePtr()> make;
    // Letter case and spacing are free, since both this and the actual bytes go through toHex
    // before comparing.
    const char* hex;
    // A false row must still match its bytes; only IsInitialized and the checking parse are
    // expected to fail.
    bool complete;  // whether every required field, nested ones included, is set
};

// gtest prints the row this way in failure messages instead of dumping the object's raw bytes.
void PrintTo(const WireRow& row, std::ostream* os) { *os << row.name; }

// The rule "r1" of the network rule dialog: allow, both directions, priority 100,
// TCP, ports 80-80, every address.
void fillRuleR1(Vkt::NetControl::NetRuleInfo& r) {
    r.set_strrulename("r1");
    r.set_nstate(1);
    r.set_ndirection(2);
    // 100 fits in one varint byte (20 64); the priority 200 row below needs two.
    r.set_nlevel(100);
    r.set_nprotocol(1);
    r.set_strportscope("80-80");
    r.set_stripscope("*");
}
// Field by field: 0A 02 "r1", 10 01, 18 02, 20 64, 28 01, 32 05 "80-80", 3A 01 "*", which is 22
// bytes; that size is the 16 hex length prefix when the rule is nested in ConfigRuleInfo.
const char* const kRuleR1 = "0A 02 72 31 10 01 18 02 20 64 28 01 32 05 38 30 2D 38 30 3A 01 2A";

// The table is built once on first call and lives for the whole process, because ValuesIn reads it
// at instantiation and the stored factories run later.
const std::vector<WireRow>& wireRows() {
    static const std::vector<WireRow> rows = {
        // Envelope.
        {"Businessdata_access_GetMode", build<Vkt::Business::Businessdata>([](auto& m) {
             // Module_AccessControl encodes as 04; inside the 6-byte module data, 66338 becomes a2
             // 86 04, that is 34 + 6*128 + 4*16384.
             m.set_nmoduletype(CD::Module_AccessControl);
             m.mutable_moduledata()->set_ncommandid(CD::access_GetMode);
             m.mutable_moduledata()->set_commanddata("");
         }),
         "08 04 12 06 08 a2 86 04 12 00", true},
        // Module 0 is still written (starts 08 00).
        {"Businessdata_module0_cmsKeyUp", build<Vkt::Business::Businessdata>([](auto& m) {
             // A field that was set is written even when its value is 0; an unset field would
             // leave its bytes out.
             m.set_nmoduletype(CD::Module_Base);
             m.mutable_moduledata()->set_ncommandid(CD::base_cmsKeyUp);
             m.mutable_moduledata()->set_commanddata("");
         }),
         "08 00 12 04 08 02 12 00", true},
        {"ModuleData_kernel_content_1059", build<Vkt::Business::ModuleData>([](auto& m) {
             // 1059 = 35 + 8*128, hence A3 08.
             m.set_ncommandid(CD::protect_ConfigKernelContent);
             m.set_commanddata("");
         }),
         "08 A3 08 12 00", true},
        {"ModuleData_sentinel_protect_max", build<Vkt::Business::ModuleData>([](auto& m) {
             // protect_max is written like any other declared command, as the three varint bytes
             // 99 89 04.
             m.set_ncommandid(CD::protect_max);
             m.set_commanddata("");
         }),
         "08 99 89 04 12 00", true},

        // Base.
        {"CommandStateReq_ima",
         build<Vkt::Base::CommandStateReq>([](auto& m) { m.set_ntype(CD::State_ima); }), "08 65",
         true},
        {"ConfigCommandStateReq_ima_2", build<Vkt::Base::ConfigCommandStateReq>([](auto& m) {
             // State_ima encodes as 65 hex, that is 101.
             m.set_ntype(CD::State_ima);
             m.set_nvalue(2);
         }),
         "08 65 10 02", true},
        // Declared nType first, but field 1 goes first on the wire.
        {"PriExceptionAsr_field_order", build<Vkt::Base::PriExceptionAsr>([](auto& m) {
             // Serialization goes by field number, not by the order of set calls: exceptionList is
             // field 1 and nType field 2.
             m.set_ntype(3);
             m.add_exceptionlist()->set_strname("u");
         }),
         "0A 03 0A 01 75 10 03", true},

        // Measure.
        {"SystemScanStateReq_zero", build<Vkt::Measure::SystemScanStateReq>([](auto& m) {
             // Explicit zeros are written (08 00 10 00); a fill that set nothing would give empty
             // bytes.
             m.set_ntaskid(0);
             m.set_nsessiontask(0);
         }),
         "08 00 10 00", true},
        {"ImaContentReq_page1", build<Vkt::Measure::ImaContentReq>([](auto& m) {
             // A page of 15 items starting at index 0; the page 3 row starts at 30.
             m.set_nstart(0);
             m.set_ncount(15);
         }),
         "08 00 10 0F", true},
        {"ImaContentReq_page3", build<Vkt::Measure::ImaContentReq>([](auto& m) {
             m.set_nstart(30);
             m.set_ncount(15);
         }),
         "08 1E 10 0F", true},
        {"SingleScanReq_etc",
         build<Vkt::Measure::SingleScanReq>([](auto& m) { m.add_strpath("/etc"); }),
         "0A 04 2F 65 74 63", true},
        {"DyTimeInterval_one_hour",
         build<Vkt::Measure::DyTimeInterval>([](auto& m) { m.set_nvalue(3); }), "08 03", true},
        // The count request goes out with an empty body.
        {"ImaCountReq_empty", build<Vkt::Measure::ImaCountReq>([](auto&) {}), "", true},

        // NetControl.
        {"NetRuleInfoReq_page2", build<Vkt::NetControl::NetRuleInfoReq>([](auto& m) {
             m.set_nstart(15);
             m.set_ncount(15);
         }),
         "08 0F 10 0F", true},
        {"NetRuleInfoReq_page1", build<Vkt::NetControl::NetRuleInfoReq>([](auto& m) {
             m.set_nstart(0);
             m.set_ncount(15);
         }),
         "08 00 10 0F", true},
        {"NetDeviceInfos_eth0_off", build<Vkt::NetControl::NetDeviceInfos>([](auto& m) {
             // The element is a nested message of 8 bytes: 0A 04 "eth0", then nState as 10 00.
             auto* d = m.add_deviceinfos();
             d->set_strdevicename("eth0");
             d->set_nstate(0);
         }),
         "0A 08 0A 04 65 74 68 30 10 00", true},
        {"NetRuleInfo_r1", build<Vkt::NetControl::NetRuleInfo>(fillRuleR1), kRuleR1, true},
        {"ConfigRuleInfo_add_r1", build<Vkt::NetControl::ConfigRuleInfo>([](auto& m) {
             // Op_add encodes as 1; the rule follows as field 2 with length 16 hex, the 22 bytes
             // of kRuleR1.
             m.set_nop(CD::Op_add);
             fillRuleR1(*m.add_ruleinfos());
         }),
         "08 01 12 16 0A 02 72 31 10 01 18 02 20 64 28 01 32 05 38 30 2D 38 30 3A 01 2A", true},
        {"NetRuleInfo_priority_200", build<Vkt::NetControl::NetRuleInfo>([](auto& m) {
             // Only nLevel changes; 200 is over 127, so it takes two bytes, C8 01, and every byte
             // after it moves by one.
             fillRuleR1(m);
             m.set_nlevel(200);
         }),
         "0A 02 72 31 10 01 18 02 20 C8 01 28 01 32 05 38 30 2D 38 30 3A 01 2A", true},

        // Reinforce.
        {"ConfigLineScanTempReq_oneconfig",
         build<Vkt::Reinforce::ConfigLineScanTempReq>([](auto& m) { m.set_ntemplage(1); }), "08 01",
         true},
        {"OneReforceFinishReq_policy",
         build<Vkt::Reinforce::OneReforceFinishReq>([](auto& m) { m.set_ntype(2); }), "08 02",
         true},
        {"OneThreeConfig_true",
         build<Vkt::Reinforce::OneThreeConfig>([](auto& m) { m.set_nstate(1); }), "08 01", true},
        {"LineScanContentReq_page3", build<Vkt::Reinforce::LineScanContentReq>([](auto& m) {
             m.set_nstart(30);
             m.set_ncount(15);
         }),
         "08 1E 10 0F", true},
        {"LineScanContentAsr_one_item", build<Vkt::Reinforce::LineScanContentAsr>([](auto& m) {
             // items is field 2 of LineScanContentAsr (tag 12); the ParseDirection test shows what
             // happens to the same bytes under field 1.
             auto* i = m.add_items();
             i->set_nid(3);
             i->set_strvalue("true");
             i->set_ntype(2);
         }),
         "12 0A 08 03 12 04 74 72 75 65 18 02", true},
        {"LineScanItem_7_abc", build<Vkt::Reinforce::LineScanItem>([](auto& m) {
             m.set_nid(7);
             m.set_strvalue("abc");
             m.set_ntype(1);
         }),
         "08 07 12 03 61 62 63 18 01", true},
        {"SecswitchInfo_all_0", build<Vkt::Reinforce::SecswitchInfo>([](auto& m) {
             // ESecSwitch_all encodes as 1.
             m.set_ntype(Vkt::Reinforce::ESecSwitch_all);
             m.set_nvalue(0);
         }),
         "08 01 10 00", true},

        // SecureLog.
        {"AuditCountAsr_31",
         build<Vkt::SecureLog::AuditCountAsr>([](auto& m) { m.set_ncount(31); }), "08 1F", true},
        {"AuditCountAsr_minus1",
         build<Vkt::SecureLog::AuditCountAsr>([](auto& m) { m.set_ncount(-1); }),
         "08 FF FF FF FF FF FF FF FF FF 01", true},
        {"AuditContentReq_example", build<Vkt::SecureLog::AuditContentReq>([](auto& m) {
             m.set_nstarttime(1);
             m.set_nendtime(2);
             m.set_nstart(15);
             m.set_ncount(15);
             m.set_nprocessed(0);
             // 20 is written as 30 14, 14 hex being 20.
             m.set_ntype(20);
             m.set_struser("root");
             m.set_nresult(1);
         }),
         "08 01 10 02 18 0F 20 0F 28 00 30 14 3A 04 72 6F 6F 74 40 01", true},
        {"AuditCountReq_reset_utc_2023_12_31", build<Vkt::SecureLog::AuditCountReq>([](auto& m) {
             // Both values are above 2^28, so each takes five varint bytes.
             m.set_nstarttime(1672531200);
             m.set_nendtime(1704067199);
             m.set_nprocessed(0);
             m.set_ntype(0);
             // An empty string is still written, as field 5 with length zero (2A 00).
             m.set_struser("");
             m.set_nresult(0);
         }),
         "08 80 9A C3 9D 06 10 FF 80 C8 AC 06 18 00 20 00 2A 00 30 00", true},
        {"AuditContentAsr_empty", build<Vkt::SecureLog::AuditContentAsr>([](auto&) {}), "", true},
        {"AuditTypeCountAsr_one", build<Vkt::SecureLog::AuditTypeCountAsr>([](auto& m) {
             auto* t = m.add_arrtypecount();
             t->set_ntype(20);
             t->set_nsubtype(3);
             t->set_ncount(7);
         }),
         "0A 06 08 14 10 03 18 07", true},
        {"AuditContentConfigReq_without_nOp",
         build<Vkt::SecureLog::AuditContentConfigReq>([](auto& m) {
             // nOp is never set and the row is still complete, so nOp is optional; field 6 is
             // simply absent between 28 00 and 3A 00.
             m.set_ntype(10);
             m.set_nsubtype(1);
             m.set_struser("");
             m.set_nresult(1);
             m.set_ntime(0);
             m.set_strsummary("");
             m.set_strdesc("");
         }),
         "08 0A 10 01 1A 00 20 01 28 00 3A 00 42 00", true},

        // SystemConfig.
        {"PolicyInportReq_path",
         build<Vkt::SystemConfig::PolicyInportReq>([](auto& m) { m.set_strpath("/tmp/p.json"); }),
         "0A 0B 2F 74 6D 70 2F 70 2E 6A 73 6F 6E", true},
        {"SystemServerInfo_empty_present", build<Vkt::SystemConfig::SystemServerInfo>([](auto& m) {
             // Strings set to empty count as present and are written as 0A 00 12 00; the fresh row
             // below writes nothing and is incomplete, so both fields are required.
             m.set_strip("");
             m.set_strport("");
         }),
         "0A 00 12 00", true},
        {"SystemServerInfo_fresh", build<Vkt::SystemConfig::SystemServerInfo>([](auto&) {}), "",
         false},
        {"CommdOnlineState_1",
         build<Vkt::SystemConfig::CommdOnlineState>([](auto& m) { m.set_nonline(1); }), "08 01",
         true},
        {"LoginCheckAsr_root", build<Vkt::SystemConfig::LoginCheckAsr>([](auto& m) {
             m.set_strusrname("root");
             // The row without nResult is incomplete, so nResult is required.
             m.set_nresult(1);
         }),
         "0A 04 72 6F 6F 74 10 01", true},
        {"LoginCheckAsr_without_nResult",
         build<Vkt::SystemConfig::LoginCheckAsr>([](auto& m) { m.set_strusrname("root"); }),
         "0A 04 72 6F 6F 74", false},

        // SystemLog.
        {"SystemLogAnalyseContentReq_no_field2",
         build<Vkt::SystemLog::SystemLogAnalyseContentReq>([](auto& m) {
             // LogAnalyse_count encodes as 0; field 2 is never set, so the bytes go from field 1
             // straight to field 3.
             m.set_nlogtype(Vkt::SystemLog::LogAnalyse_count);
             m.set_nstartpos(0);
             m.set_ncount(20);
         }),
         "08 00 18 00 20 14", true},
        {"LogFilterCon_oneWeak_abc", build<Vkt::SystemLog::LogFilterCon>([](auto& m) {
             // LogTime_oneWeak encodes as 3.
             m.set_nlogtime(Vkt::SystemLog::LogTime_oneWeak);
             m.set_strcontent("abc");
         }),
         "08 03 12 03 61 62 63", true},
        {"SystemLogCountReq_kernel_today", build<Vkt::SystemLog::SystemLogCountReq>([](auto& m) {
             // filterCon is complete only because strContent is set, even to empty; the next row
             // leaves it out and is incomplete.
             m.set_nlogtype(Vkt::SystemLog::logClass_kernelInfo);
             m.mutable_filtercon()->set_nlogtime(Vkt::SystemLog::LogTime_today);
             m.mutable_filtercon()->set_strcontent("");
         }),
         "08 04 12 04 08 01 12 00", true},
        {"SystemLogCountReq_filter_without_content",
         build<Vkt::SystemLog::SystemLogCountReq>([](auto& m) {
             // logClass_switchInfo and LogTime_all both encode as 0.
             m.set_nlogtype(Vkt::SystemLog::logClass_switchInfo);
             m.mutable_filtercon()->set_nlogtime(Vkt::SystemLog::LogTime_all);
         }),
         "08 00 12 02 08 00", false},
        {"SystemLogContentAsr_fresh", build<Vkt::SystemLog::SystemLogContentAsr>([](auto&) {}), "",
         true},
        {"LineLogContent_empty_items_kept", build<Vkt::SystemLog::LineLogContent>([](auto& m) {
             // Empty strings stay as elements of the repeated field: three entries, two of them 0A
             // 00.
             m.add_stritem("");
             m.add_stritem("a");
             m.add_stritem("");
         }),
         "0A 00 0A 01 61 0A 00", true},
        {"ExportCurLogInfo_fresh", build<Vkt::SystemLog::ExportCurLogInfo>([](auto&) {}), "", true},
        {"SystemLogExportReq_cur_empty_info",
         build<Vkt::SystemLog::SystemLogExportReq>([](auto& m) {
             // mutable_curloginfo alone marks the field present, so an empty nested message is
             // written as 12 00.
             m.set_exporttype(Vkt::SystemLog::LogExport_cur);
             m.mutable_curloginfo();
         }),
         "08 00 12 00", true},
        {"SystemLogExportReq_filter_without_time",
         build<Vkt::SystemLog::SystemLogExportReq>([](auto& m) {
             m.set_exporttype(Vkt::SystemLog::LogExport_cur);
             // Only strContent is set deep inside, so filterCon, field 4 (22 02) within field 2,
             // lacks nLogTime and the whole request is incomplete.
             m.mutable_curloginfo()->mutable_filtercon()->set_strcontent("");
         }),
         "08 00 12 04 22 02 12 00", false},
        {"SystemLogContentReq_uint32_max_start",
         build<Vkt::SystemLog::SystemLogContentReq>([](auto& m) { m.set_nstartpos(4294967295u); }),
         "18 FF FF FF FF 0F", false},

        // PolicyNotify.
        {"AuditLogUploadInfo_unkonw_0", build<Vkt::PolicyNotify::AuditLogUploadInfo>([](auto& m) {
             // auditUpType_unkonw is -1; a negative value is sign-extended to 64 bits on the wire,
             // which gives ten varint bytes ending in 01, as for nCount -1 above.
             m.set_ntype(Vkt::PolicyNotify::auditUpType_unkonw);
             m.set_npos(0);
         }),
         "08 FF FF FF FF FF FF FF FF FF 01 10 00", true},
        {"AuditLogUploadInfo_pos_minus5",
         build<Vkt::PolicyNotify::AuditLogUploadInfo>([](auto& m) { m.set_npos(-5); }),
         "10 FB FF FF FF FF FF FF FF FF 01", false},
        {"AuditLogUploadInfo_fresh", build<Vkt::PolicyNotify::AuditLogUploadInfo>([](auto&) {}), "",
         false},
        {"AuditLogResetReq_secLog", build<Vkt::PolicyNotify::AuditLogResetReq>([](auto& m) {
             // 500 = 74 hex + 3*128, written as F4 03.
             m.set_ntype(Vkt::PolicyNotify::auditUpType_secLog);
             m.set_strmac("");
         }),
         "08 F4 03 12 00", true},
        {"BusinessPolicyDown_id0",
         build<Vkt::PolicyNotify::BusinessPolicyDown>([](auto& m) { m.set_nid(0); }), "10 00",
         true},
        // An empty Businessdata lacks its required module number.
        {"BusinessPolicyDown_incomplete_bsData",
         build<Vkt::PolicyNotify::BusinessPolicyDown>([](auto& m) {
             // mutable_bsdata creates an empty Businessdata, written as 0A 00, which makes the
             // outer message incomplete too.
             m.set_nid(0);
             m.mutable_bsdata();
         }),
         "0A 00 10 00", false},
        {"AuditLogUploadInfoAsr_empty",
         build<Vkt::PolicyNotify::AuditLogUploadInfoAsr>([](auto&) {}), "", true},
        {"AuditLogUploadInfoAsr_element_without_pos",
         build<Vkt::PolicyNotify::AuditLogUploadInfoAsr>(
             [](auto& m) { m.add_infos()->set_ntype(Vkt::PolicyNotify::auditUpType_systemInfo); }),
         "0A 02 08 01", false},

        // SystemProtect.
        {"ContentReq_dir_page3", build<Vkt::SystemProtect::ContentReq>([](auto& m) {
             // Content_dir encodes as 2.
             m.set_ntype(Vkt::SystemProtect::Content_dir);
             m.set_nstart(30);
             m.set_ncount(15);
         }),
         "08 02 10 1E 18 0F", true},
        {"ConfigFileSmash_path_is_field3", build<Vkt::SystemProtect::ConfigFileSmash>([](auto& m) {
             // strPath goes out as field 3 (1A); field 2 is absent.
             m.set_nnum(1);
             m.add_strpath("/a");
         }),
         "08 01 1A 02 2F 61", true},

        // VulnerScan.
        {"VulnerReportInfo_all_six", build<Vkt::VulnerScan::VulnerReportInfo>([](auto& m) {
             // All six fields are set; the next row leaves out strDetailUrl and is incomplete, so
             // that field is required.
             m.set_strcode("a");
             m.set_strcvecode("b");
             m.set_strvulnername("c");
             m.set_nlevel(2);
             m.set_strtime("d");
             m.set_strdetailurl("e");
         }),
         "0A 01 61 12 01 62 1A 01 63 20 02 2A 01 64 32 01 65", true},
        {"VulnerReportInfo_without_url", build<Vkt::VulnerScan::VulnerReportInfo>([](auto& m) {
             m.set_strcode("a");
             m.set_strcvecode("b");
             m.set_strvulnername("c");
             m.set_nlevel(2);
             m.set_strtime("d");
         }),
         "0A 01 61 12 01 62 1A 01 63 20 02 2A 01 64", false},
    };
    return rows;
}

// Parameterized fixture; each WireRow becomes its own pair of test cases.
class WireBytes : public ::testing::TestWithParam<WireRow> {};

TEST_P(WireBytes, BuildsExpectedBytes) {
    const WireRow& row = GetParam();
    MessagePtr msg = row.make();
    // Partial serialization so incomplete rows are compared too; toHex on both sides lets the
    // table use lower case or odd spacing, as in the first row.
    EXPECT_EQ(toHex(msg->SerializePartialAsString()), normalizeHex(row.hex));
    // On a mismatch the error string names the missing required fields.
    EXPECT_EQ(msg->IsInitialized(), row.complete) << msg->InitializationErrorString();
    if (row.complete) {
        // For complete messages the checking serializer has to give exactly the same bytes as the
        // partial one.
        EXPECT_EQ(msg->SerializeAsString(), msg->SerializePartialAsString());
    }
}

// The same bytes, read back, give the same message and the same completeness.
TEST_P(WireBytes, ParsesBackToSameMessage) {
    const WireRow& row = GetParam();
    MessagePtr expected = row.make();
    // New() gives an empty instance of the same concrete type without naming it.
    MessagePtr parsed(expected->New());
    // Partial parse so that incomplete rows can be read at all.
    ASSERT_TRUE(parsed->ParsePartialFromString(fromHex(row.hex)));
    // Equality is checked by serializing both messages again, not field by field.
    EXPECT_EQ(parsed->SerializePartialAsString(), expected->SerializePartialAsString());
    // ParseFromString clears the message, parses again and then reports whether every required
    // field is present.
    EXPECT_EQ(parsed->ParseFromString(fromHex(row.hex)), row.complete);
    // The table's bytes use only declared field numbers and enum values, so nothing may end up
    // among the unknown fields.
    EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
}

// The name generator uses each row's name as the test suffix; gtest rejects duplicate names or
// names that are not identifiers.
INSTANTIATE_TEST_SUITE_P(Messages, WireBytes, ::testing::ValuesIn(wireRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the console builds for every request: the envelope as the session fills it.
TEST(Envelope, RequestRoundTripThroughAllThreeLevels) {
    // Innermost level: the command body, later serialized into commandData, so ModuleData carries
    // only bytes with no type attached.
    Vkt::Base::CommandStateReq req;
    req.set_ntype(CD::State_netAccess);

    Vkt::Business::Businessdata business;
    business.set_nmoduletype(CD::Module_NetControl);
    business.mutable_moduledata()->set_ncommandid(CD::base_State);
    business.mutable_moduledata()->set_commanddata(req.SerializeAsString());

    // Outermost level: the session's envelope, carrying business data as bytes in byBusinessdata.
    Vkt::Business::MessageData envelope;
    envelope.set_strfromuserid("vktsecCommd");
    envelope.set_strtosessionid("vktsecd");
    envelope.set_nseqid(3);
    envelope.set_ndatatype(CD::PackDataReq);
    envelope.set_ncreate_time(1700000000000000ull);
    envelope.set_bybusinessdata(business.SerializeAsString());
    // Checks that every required envelope field is set, since SerializeAsString throws on an
    // incomplete message, as the last test shows.
    ASSERT_TRUE(envelope.IsInitialized());

    Vkt::Business::MessageData gotEnvelope;
    // Unwinds in reverse: envelope, then business data, then command body, each parsed from the
    // bytes field of the level outside it.
    ASSERT_TRUE(gotEnvelope.ParseFromString(envelope.SerializeAsString()));
    EXPECT_EQ(gotEnvelope.nseqid(), 3u);
    EXPECT_EQ(gotEnvelope.ncreate_time(), 1700000000000000ull);
    Vkt::Business::Businessdata gotBusiness;
    ASSERT_TRUE(gotBusiness.ParseFromString(gotEnvelope.bybusinessdata()));
    EXPECT_EQ(gotBusiness.nmoduletype(), CD::Module_NetControl);
    EXPECT_EQ(gotBusiness.moduledata().ncommandid(), CD::base_State);
    Vkt::Base::CommandStateReq gotReq;
    ASSERT_TRUE(gotReq.ParseFromString(gotBusiness.moduledata().commanddata()));
    EXPECT_EQ(gotReq.ntype(), CD::State_netAccess);
}

// An error packet carries MsgError directly in byBusinessdata.
TEST(Envelope, ErrorPacketBodyIsMsgError) {
    Vkt::Base::MsgError err;
    err.set_errmsg("x");
    Vkt::Business::MessageData envelope;
    envelope.set_ndatatype(CD::PackDataErr);
    // The error body goes straight into byBusinessdata, with no Businessdata level in between.
    envelope.set_bybusinessdata(err.SerializeAsString());

    Vkt::Base::MsgError got;
    ASSERT_TRUE(got.ParseFromString(envelope.bybusinessdata()));
    EXPECT_EQ(got.errmsg(), "x");
    // Something else in the body reads as an empty text, not as garbage.
    Vkt::Business::Businessdata notAnError;
    notAnError.set_nmoduletype(CD::Module_AccessControl);
    Vkt::Base::MsgError other;
    // The parse result is not checked; the test only requires that errmsg stays empty when the
    // body holds other fields.
    other.ParseFromString(notAnError.SerializeAsString());
    EXPECT_EQ(other.errmsg(), "");
}

TEST(Envelope, BusinessdataWithoutModuleDataReadsAsPolicyMin) {
    Vkt::Business::Businessdata got;
    // 08 04 sets only the module number; moduleData, field 2, is absent, and the parse still
    // succeeds, so moduleData is not required.
    ASSERT_TRUE(got.ParseFromString(fromHex("08 04")));
    EXPECT_FALSE(got.has_moduledata());
    // moduledata() on an absent field returns the default instance, whose nCommandId reads the
    // first declared value, 65536 in the defaults table, so policy_min has to be that value.
    EXPECT_EQ(got.moduledata().ncommandid(), CD::policy_min);
    EXPECT_EQ(got.moduledata().commanddata(), "");
}

// A page of a protection list travels serialized inside ContentAsr.byContents.
TEST(Envelope, ContentAsrCarriesListMessage) {
    Vkt::SystemProtect::DirProtectContentAsr list;
    auto* entry = list.add_protectcontent();
    entry->set_strpath("/etc");
    entry->set_bisincludesubdir(true);
    Vkt::SystemProtect::ContentAsr asr;
    asr.set_ntype(Vkt::SystemProtect::Content_dir);
    // byContents is a bytes field; the reader parses it as the list message that matches nType.
    asr.set_bycontents(list.SerializeAsString());

    Vkt::SystemProtect::ContentAsr gotAsr;
    ASSERT_TRUE(gotAsr.ParseFromString(asr.SerializeAsString()));
    Vkt::SystemProtect::DirProtectContentAsr gotList;
    ASSERT_TRUE(gotList.ParseFromString(gotAsr.bycontents()));
    ASSERT_EQ(gotList.protectcontent_size(), 1);
    EXPECT_EQ(gotList.protectcontent(0).strpath(), "/etc");
    EXPECT_TRUE(gotList.protectcontent(0).bisincludesubdir());

    Vkt::SystemProtect::DirProtectContentAsr emptyList;
    // Zero bytes parse as a valid empty list, so a page with no entries can go out as an empty
    // body.
    EXPECT_TRUE(emptyList.ParseFromString(""));
    EXPECT_EQ(emptyList.protectcontent_size(), 0);
}

// Bytes of an unknown field number are kept aside, not taken as items.
TEST(ParseDirection, LineScanContentAsrIgnoresField1) {
    Vkt::Reinforce::LineScanContentAsr got;
    // Field 1 with length 10 wraps bytes that would be a valid item under field 2; since items is
    // declared at field 2, the whole blob becomes one unknown field.
    const std::string wire = fromHex("0A 0A 08 03 12 04 74 72 75 65 18 02");
    EXPECT_TRUE(got.ParseFromString(wire));
    EXPECT_EQ(got.items_size(), 0);
    EXPECT_EQ(got.GetReflection()->GetUnknownFields(got).field_count(), 1);
    // The unknown field is written back unchanged, so the bytes come out identical.
    EXPECT_EQ(got.SerializeAsString(), wire);
}

// An incomplete element fails the parse, yet every element is read.
TEST(ParseDirection, AuditContentWithoutSubTypeIsStillRead) {
    Vkt::SecureLog::AuditContentAsr asr;
    auto* rec = asr.add_arrauditcontent();
    rec->set_nprocessed(0);
    rec->set_ntype(20);
    rec->set_struser("root");
    rec->set_nresult(1);
    rec->set_ntime(1700000000);
    rec->set_nop(0);
    rec->set_strsummary("s");
    rec->set_strdesc("d");
    // The second record copies the first and adds nSubType, so only the first lacks that required
    // field.
    auto* full = asr.add_arrauditcontent();
    full->CopyFrom(*rec);
    full->set_nsubtype(3);
    EXPECT_FALSE(asr.IsInitialized());

    Vkt::SecureLog::AuditContentAsr got;
    // The parse fails because the first element is incomplete, yet both elements are filled in.
    EXPECT_FALSE(got.ParseFromString(asr.SerializePartialAsString()));
    ASSERT_EQ(got.arrauditcontent_size(), 2);
    EXPECT_EQ(got.arrauditcontent(0).struser(), "root");
    EXPECT_FALSE(got.arrauditcontent(0).has_nsubtype());
    EXPECT_EQ(got.arrauditcontent(1).nsubtype(), 3);
}

// This runtime refuses to serialize an incomplete message with an exception, so
// a request copied from an incomplete answer must be checked before it is sent.
TEST(ParseDirection, IncompleteMessageIsRefusedBySerializeAsString) {
    Vkt::SystemConfig::SystemServerInfo m;
    m.set_strip("a");
    ASSERT_FALSE(m.IsInitialized());
    // strPort was never set, so the required-field check in SerializeAsString fails.
    EXPECT_THROW(m.SerializeAsString(), google::protobuf::FatalException);
    // The partial serializer writes only what is set: field 1 as "a", nothing for strPort.
    EXPECT_EQ(toHex(m.SerializePartialAsString()), "0A 01 61");
}

}  // namespace
