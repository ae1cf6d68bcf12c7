// Every schema file must be in the descriptor pool of a binary linked like the
// console, even when no code of that binary references the file's messages.
// This source therefore names no generated symbol at all.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// One import a schema file is expected to declare; isPublic marks an import that must also appear
// among the file's public dependencies.
struct Import {
    const char* file;
    bool isPublic;
};

struct SchemaFile {
    const char* name;
    const char* package;
    // Order matters: entry i is compared with dependency(i), and the public entries are matched,
    // in this same order, against public_dependency.
    std::vector<Import> imports;  // in declaration order
    int messages;                 // top-level messages
    int enums;                    // top-level enums
};

// Expected shape of each schema file, looked up by bare file name in the generated pool; a change
// to a schema's package, top-level message or enum count, or imports must be mirrored here.
const std::vector<SchemaFile> kSchemaFiles = {
    {"Vkt.AccessControl.proto", "Vkt.AccessControl", {}, 12, 1},
    {"Vkt.Base.proto", "Vkt.Base", {{"Vkt.ComDefine.proto", false}}, 10, 0},
    {"Vkt.Business.proto", "Vkt.Business", {{"Vkt.ComDefine.proto", false}}, 4, 0},
    {"Vkt.ComDefine.proto", "Vkt.ComDefine", {}, 0, 5},
    {"Vkt.DevControl.proto", "Vkt.DevControl", {{"Vkt.ComDefine.proto", true}}, 3, 0},
    {"Vkt.EncAndDec.proto", "Vkt.EncAndDec", {}, 2, 0},
    {"Vkt.HostInfo.proto", "Vkt.HostInfo", {}, 4, 0},
    {"Vkt.Measure.proto", "Vkt.Measure", {}, 20, 1},
    {"Vkt.NetControl.proto", "Vkt.NetControl", {{"Vkt.ComDefine.proto", true}}, 6, 0},
    {"Vkt.PolicyNotify.proto",
     "Vkt.PolicyNotify",
     {{"Vkt.Business.proto", true},
      {"Vkt.ComDefine.proto", true},
      {"Vkt.SecureLog.proto", true},
      {"Vkt.SystemLog.proto", true}},
     6,
     1},
    {"Vkt.Reinforce.proto", "Vkt.Reinforce", {}, 16, 1},
    {"Vkt.SecureLog.proto", "Vkt.SecureLog", {}, 10, 0},
    {"Vkt.SystemConfig.proto", "Vkt.SystemConfig", {}, 9, 0},
    {"Vkt.SystemLog.proto", "Vkt.SystemLog", {{"Vkt.ComDefine.proto", true}}, 13, 6},
    {"Vkt.SystemProtect.proto", "Vkt.SystemProtect", {{"Vkt.ComDefine.proto", true}}, 24, 1},
    {"Vkt.VulnerScan.proto", "Vkt.VulnerScan", {}, 1, 0},
};

// Files are found by name in the generated pool, not through generated symbols, so the test shows
// that linking alone registered each one.
TEST(DescriptorPool, AllSixteenFilesRegisteredByBareName) {
    ASSERT_EQ(kSchemaFiles.size(), 16u);
    for (const SchemaFile& s : kSchemaFiles) {
        SCOPED_TRACE(s.name);
        // A null result means the file's descriptor was not linked in; ASSERT ends this iteration
        // because f is dereferenced next.
        const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(s.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->package(), s.package);
        EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(f->message_type_count(), s.messages);
        EXPECT_EQ(f->enum_type_count(), s.enums);
        EXPECT_EQ(f->service_count(), 0);
        EXPECT_EQ(f->extension_count(), 0);
        // ASSERT because the loop below calls dependency(i) for every expected import.
        ASSERT_EQ(f->dependency_count(), static_cast<int>(s.imports.size()));
        int publicCount = 0;
        // publicCount walks public_dependency in step with the public entries; PolicyNotify's four
        // imports are all public, so public_dependency(0) to (3) must name them in declaration
        // order.
        for (size_t i = 0; i < s.imports.size(); ++i) {
            EXPECT_EQ(f->dependency(static_cast<int>(i))->name(), s.imports[i].file);
            if (s.imports[i].isPublic) {
                // Keeps public_dependency(publicCount) within the number of public imports the
                // file declares.
                ASSERT_LT(publicCount, f->public_dependency_count());
                EXPECT_EQ(f->public_dependency(publicCount)->name(), s.imports[i].file);
                ++publicCount;
            }
        }
        // Also fails when the file has more public imports than the table marks.
        EXPECT_EQ(f->public_dependency_count(), publicCount);
    }
}

// The files nothing in the console uses are the ones a static archive would drop.
TEST(DescriptorPool, UnreferencedFilesResolveTheirTypes) {
    // Names are package plus type name; a null means the type's file is absent from the pool.
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    EXPECT_NE(pool->FindMessageTypeByName("Vkt.SystemLog.SystemLogExportReq"), nullptr);
    EXPECT_NE(pool->FindMessageTypeByName("Vkt.PolicyNotify.BusinessPolicyDown"), nullptr);
    EXPECT_NE(pool->FindMessageTypeByName("Vkt.VulnerScan.VulnerReportInfo"), nullptr);
    EXPECT_NE(pool->FindEnumTypeByName("Vkt.PolicyNotify.EAuditUpType"), nullptr);
}

}  // namespace
