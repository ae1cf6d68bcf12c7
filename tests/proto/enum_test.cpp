// Enum values, their order, field defaults and what undeclared numbers do.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "Vkt.AccessControl.pb.h"
#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemProtect.pb.h"
#include "tests/proto/EnumValues.h"
#include "tests/proto/Hex.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using vkt_proto_test::EnumValueRow;
using vkt_proto_test::fromHex;
namespace CD = Vkt::ComDefine;

// Binds an enum's full name to its expected rows; rows points into a static array and count is
// that array's length.
struct EnumTable {
    const char* fullName;
    const EnumValueRow* rows;
    size_t count;
};

// N is deduced from the array reference, so count cannot disagree with the array passed in.
template <size_t N>
EnumTable table(const char* fullName, const EnumValueRow (&rows)[N]) {
    return {fullName, rows, N};
}

// Each table is compared with the generated descriptor value by value, so adding, renaming,
// renumbering or reordering a value in the schema needs the same change in the matching kE table.
TEST(EnumValues, DeclaredExactlyInTableOrder) {
    using namespace vkt_proto_test;
    const std::vector<EnumTable> tables = {
        table("Vkt.ComDefine.ECmdType", kECmdType),
        table("Vkt.ComDefine.EModuleType", kEModuleType),
        table("Vkt.ComDefine.EPackDataType", kEPackDataType),
        table("Vkt.ComDefine.EStateType", kEStateType),
        table("Vkt.ComDefine.EOparateType", kEOparateType),
        table("Vkt.SystemProtect.EContentType", kEContentType),
    };
    for (const EnumTable& t : tables) {
        SCOPED_TRACE(t.fullName);
        // Lookup uses the full name with the package prefix; null means the enum or its package
        // was renamed.
        const EnumDescriptor* e = DescriptorPool::generated_pool()->FindEnumTypeByName(t.fullName);
        ASSERT_NE(e, nullptr);
        // ASSERT because the loop indexes value(i) for each expected row.
        ASSERT_EQ(static_cast<size_t>(e->value_count()), t.count);
        for (size_t i = 0; i < t.count; ++i) {
            // Descriptors list values in declaration order, so this checks the order of
            // declaration, not just the set of names and numbers.
            EXPECT_EQ(e->value(static_cast<int>(i))->name(), t.rows[i].name) << "index " << i;
            EXPECT_EQ(e->value(static_cast<int>(i))->number(), t.rows[i].number) << "index " << i;
        }
    }
    // Pins the command table's length on its own, so a value dropped from both the schema and the
    // table still fails.
    EXPECT_EQ(std::size(kECmdType), 129u);
}

// The lookups the business layer makes for its log line.
TEST(EnumValues, NamesByNumberThroughGeneratedDescriptors) {
    // FindValueByNumber returns null for an undeclared number, which the log lookup has to allow
    // for.
    const EnumDescriptor* cmd = CD::ECmdType_descriptor();
    ASSERT_NE(cmd->FindValueByNumber(1059), nullptr);
    EXPECT_EQ(cmd->FindValueByNumber(1059)->name(), "protect_ConfigKernelContent");
    // Numbers close to declared ones but undeclared, such as 66595 and 65540, have no name.
    EXPECT_EQ(cmd->FindValueByNumber(66595), nullptr);
    EXPECT_EQ(cmd->FindValueByNumber(65540), nullptr);
    // Dereferenced without a null check; a missing value would crash here rather than fail
    // cleanly.
    EXPECT_EQ(cmd->FindValueByNumber(66338)->name(), "access_GetMode");
    EXPECT_EQ(CD::EModuleType_descriptor()->FindValueByNumber(9)->name(), "Module_systemConfig");
    // static_assert breaks the build if the generated constant moves, before any test runs.
    static_assert(CD::protect_ConfigKernelContent == 1059, "kernel-module changes go out as 1059");
    static_assert(CD::protect_min == 66561, "one above the group base");
}

// One enum field and the number it should read while unset.
struct DefaultRow {
    const char* message;
    const char* field;
    int expected;
};

// An unset enum field reads as the first value its enum declares.
TEST(EnumDefaults, UnsetEnumFieldReadsFirstDeclaredValue) {
    // The default is the first declared value, not zero or the lowest one: nModuleType reads 256
    // although its enum also declares Module_Base, written as 0 in the wire tests, and the
    // PolicyNotify fields read -1.
    const DefaultRow rows[] = {
        {"Vkt.Business.MessageData", "nDataType", 1},
        {"Vkt.Business.Businessdata", "nModuleType", 256},
        {"Vkt.Business.ModuleData", "nCommandId", 65536},
        {"Vkt.Base.CommandStateReq", "nType", 0},
        {"Vkt.Base.CommandStateAsr", "nType", 0},
        {"Vkt.AccessControl.AccessModeConfig", "nMode", 0},
        {"Vkt.AccessControl.PriDetailReq", "mode", 0},
        {"Vkt.Measure.CompleteMeasureInfo", "nType", 1},
        {"Vkt.Reinforce.SecswitchInfo", "nType", 1},
        {"Vkt.Reinforce.SecStateFinishReq", "nType", 1},
        {"Vkt.SystemProtect.ContentCountReq", "nType", 1},
        {"Vkt.SystemProtect.ConfigKernelContentReq", "nOp", 1},
        {"Vkt.SystemLog.LogFilterCon", "nLogTime", 0},
        {"Vkt.SystemLog.SystemLogSaveCycleReq", "cyclyType", 0},
        {"Vkt.PolicyNotify.AuditContentUpReq", "nType", -1},
        {"Vkt.PolicyNotify.AuditLogResetReq", "nType", -1},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", -1},
    };
    for (const DefaultRow& r : rows) {
        SCOPED_TRACE(std::string(r.message) + "." + r.field);
        const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(r.message);
        ASSERT_NE(d, nullptr);
        const FieldDescriptor* f = d->FindFieldByName(r.field);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->type(), FieldDescriptor::TYPE_ENUM);
        // The schema gives no explicit default, so the value comes from the enum's first
        // declaration.
        EXPECT_FALSE(f->has_default_value());
        // A fresh instance made from each descriptor's generated prototype, so one loop covers
        // many message types without naming their classes.
        std::unique_ptr<Message> m(MessageFactory::generated_factory()->GetPrototype(d)->New());
        // HasField shows nothing was stored; GetEnumValue below still returns the default.
        EXPECT_FALSE(m->GetReflection()->HasField(*m, f));
        EXPECT_EQ(m->GetReflection()->GetEnumValue(*m, f), r.expected);
    }
}

struct UndeclaredRow {
    const char* message;
    const char* field;
    const char* wire;    // carries an undeclared number for the field
    int readsAs;         // value the field reads after the parse
    uint64_t kept;       // the undeclared number, kept among the unknown fields
    bool parseSucceeds;  // false where the enum field is required
};

// A number the enum does not declare stays out of the field: the field reads as
// its default and the number is kept aside (and written out again).
TEST(EnumDefaults, UndeclaredNumberIsKeptAsideNotStored) {
    // Example: 08 84 80 04 is field 1 as the varint 4 + 0*128 + 4*16384 = 65540, which ECmdType
    // lacks, so nCommandId stays unset and reads 65536 while 65540 goes among the unknown fields;
    // the parse fails because that field is required. ExportCurLogInfo is the one row whose parse
    // succeeds, since its analyseType, field 3, is not required.
    const UndeclaredRow rows[] = {
        {"Vkt.Business.ModuleData", "nCommandId", "08 84 80 04 12 00", 65536, 65540, false},
        {"Vkt.Business.Businessdata", "nModuleType", "08 0A", 256, 10, false},
        {"Vkt.Business.MessageData", "nDataType", "20 09", 1, 9, false},
        {"Vkt.AccessControl.AccessModeConfig", "nMode", "08 05", 0, 5, false},
        {"Vkt.Measure.CompleteMeasureInfo", "nType", "08 09 12 00 18 00", 1, 9, false},
        {"Vkt.SystemProtect.ContentCountReq", "nType", "08 07", 1, 7, false},
        {"Vkt.Reinforce.SecswitchInfo", "nType", "08 0E 10 00", 1, 14, false},
        {"Vkt.SystemLog.SystemLogCountReq", "nLogType", "08 0D 12 04 08 00 12 00", 0, 13, false},
        {"Vkt.SystemLog.SystemLogAnalyseCountReq", "nLogType", "08 01", 0, 1, false},
        {"Vkt.SystemLog.ExportCurLogInfo", "analyseType", "18 01", 0, 1, true},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", "08 0C 10 00", -1, 12, false},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", "08 14 10 00", -1, 20, false},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", "08 16 10 00", -1, 22, false},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", "08 1E 10 00", -1, 30, false},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", "08 27 10 00", -1, 39, false},
        {"Vkt.PolicyNotify.AuditLogUploadInfo", "nType", "08 F3 03 10 00", -1, 499, false},
    };
    for (const UndeclaredRow& r : rows) {
        SCOPED_TRACE(std::string(r.message) + " " + r.wire);
        const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(r.message);
        ASSERT_NE(d, nullptr);
        const FieldDescriptor* f = d->FindFieldByName(r.field);
        ASSERT_NE(f, nullptr);
        std::unique_ptr<Message> m(MessageFactory::generated_factory()->GetPrototype(d)->New());
        // ParseFromString returns false when required fields are missing but keeps what it read,
        // so the checks below still hold after a failed parse.
        EXPECT_EQ(m->ParseFromString(fromHex(r.wire)), r.parseSucceeds);
        EXPECT_FALSE(m->GetReflection()->HasField(*m, f));
        EXPECT_EQ(m->GetReflection()->GetEnumValue(*m, f), r.readsAs);
        const auto& unknown = m->GetReflection()->GetUnknownFields(*m);
        // Exactly one unknown field: the rows' bytes hold nothing else that the message does not
        // declare.
        ASSERT_EQ(unknown.field_count(), 1);
        EXPECT_EQ(unknown.field(0).number(), f->number());
        EXPECT_EQ(unknown.field(0).varint(), r.kept);
        // Written out again on serialization.
        std::unique_ptr<Message> again(m->New());
        // Partial calls because the message may lack required fields, which the checking
        // serializer and parser reject.
        ASSERT_TRUE(again->ParsePartialFromString(m->SerializePartialAsString()));
        const auto& unknownAgain = again->GetReflection()->GetUnknownFields(*again);
        ASSERT_EQ(unknownAgain.field_count(), 1);
        EXPECT_EQ(unknownAgain.field(0).varint(), r.kept);
    }
}

// A sentinel is a declared value: it parses as itself.
TEST(EnumDefaults, SentinelCommandParsesAsItself) {
    // protect_max is declared in ECmdType, so unlike 65540 it comes back as the field's value with
    // nothing set aside.
    Vkt::Business::ModuleData m;
    m.set_ncommandid(CD::protect_max);
    m.set_commanddata("");
    Vkt::Business::ModuleData got;
    ASSERT_TRUE(got.ParseFromString(m.SerializeAsString()));
    EXPECT_EQ(got.ncommandid(), CD::protect_max);
    EXPECT_EQ(got.GetReflection()->GetUnknownFields(got).field_count(), 0);
}

// An answer with an invalid model leaves the cached model at 0.
TEST(EnumDefaults, AccessModeOutOfRangeReadsUnknownModel) {
    Vkt::AccessControl::AccessModeConfig got;
    // The return value is ignored; the parse fails because nMode is required, yet got is still
    // read below.
    got.ParseFromString(fromHex("08 05"));
    // Access_unkonwModel has to be the enum's first declared value, given as 0 in the defaults
    // table.
    EXPECT_EQ(got.nmode(), Vkt::AccessControl::Access_unkonwModel);
    Vkt::AccessControl::AccessModeConfig copy;
    // CopyFrom carries over the unset state, so the copy reads the default as well.
    copy.CopyFrom(got);
    EXPECT_EQ(copy.nmode(), Vkt::AccessControl::Access_unkonwModel);
}

}  // namespace
