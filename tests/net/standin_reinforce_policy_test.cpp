// The stand-in agent's reinforcement and policy modules, called through its
// handler table: refusals of foreign or incomplete requests, progress and
// scan states that follow time, baseline values that change and reset, and a
// policy exported to a file and imported back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.Reinforce.pb.h"
#include "Vkt.SystemConfig.pb.h"
#include "tools/standin/StandinModules.h"

namespace Com = Vkt::ComDefine;
namespace Rf = Vkt::Reinforce;
namespace fs = std::filesystem;
using standin::Reply;

namespace {

// Each test gets a fresh StateStore and its own temporary directory. Settings are applied to that
// store through the named setting table. Commands reach the handler table with the store wrapped
// in a Context.
class StandinReinforceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps concurrent runs from sharing one directory. "exports"
        // is the target for the export test. "policy-dir" below is set to this directory, so paths
        // outside it are refused.
        dir = fs::temp_directory_path() / ("vkt_standin_policy_" + std::to_string(::getpid()));
        fs::create_directories(dir / "exports");
        set("baseline", VKT_FIXTURE_DIR "/baseline/baseline.json");
        set("policy-dir", dir.string());
    }
    void TearDown() override {
        // The error_code overload keeps remove_all from throwing during teardown if the directory
        // is already gone or cannot be fully removed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set(const std::string& name, const std::string& value) {
        // ASSERT_ macros in a void helper return only from this helper. A missing setting or a
        // refused value therefore records a fatal failure, but the calling test keeps running.
        const standin::Setting* setting = standin::findSetting(name);
        ASSERT_NE(setting, nullptr) << name;
        std::string error;
        ASSERT_TRUE((*setting)(store, value, error)) << name << ": " << error;
    }
    std::vector<Reply> call(int command, const std::string& body = "",
                            int module = Com::Module_Reinforce) {
        // The request id 7 is fixed, and module defaults to Reinforce, so most calls pass only a
        // command and a body. Every handler must produce exactly one reply. The size check flags
        // none or extra replies, but the replies are still returned so the caller can inspect
        // them.
        standin::Request req{7, module, command, body};
        std::vector<Reply> replies;
        standin::Context ctx(store, req, replies);
        const standin::Handler* handler = standin::findHandler(command);
        EXPECT_NE(handler, nullptr) << command;
        // A null handler is never called and leaves replies empty. answer, errorOf and acked all
        // treat an empty vector as a failed reply.
        if (handler) (*handler)(ctx, req);
        EXPECT_EQ(replies.size(), 1u) << command;
        return replies;
    }
    // The answer's message, or an empty one with a failure when it is none.
    template <class Message>
    Message answer(int command, const std::string& body = "") {
        std::vector<Reply> replies = call(command, body);
        Message msg;
        // Only a PackDataAsr reply carries a message. An ack or an error here is a failure and
        // yields a default message whose fields read as zero or empty.
        if (replies.empty() || replies[0].dataType != Com::PackDataAsr) {
            ADD_FAILURE() << "no answer to " << command;
            return msg;
        }
        EXPECT_TRUE(msg.ParseFromString(replies[0].data));
        return msg;
    }
    std::string errorOf(int command, const std::string& body, int module) {
        std::vector<Reply> replies = call(command, body, module);
        // The placeholder "<no error>" matches no expected text, so a reply of the wrong type
        // shows up as a string mismatch.
        if (replies.empty() || replies[0].dataType != Com::PackDataErr) return "<no error>";
        return replies[0].data;
    }
    bool acked(int command, const std::string& body, int module = Com::Module_Reinforce) {
        std::vector<Reply> replies = call(command, body, module);
        return !replies.empty() && replies[0].dataType == Com::PackDataAck;
    }
    static std::string level(int n) {
        // Builds the body that sets a policy level. It is also used as a well-formed body sent
        // under a foreign module.
        Rf::OneReforcePolicy msg;
        msg.set_nlevel(n);
        return msg.SerializeAsString();
    }
    static std::string finishReq(int kind) {
        Rf::OneReforceFinishReq msg;
        msg.set_ntype(kind);
        return msg.SerializeAsString();
    }
    static std::string item(int id, const std::string& value, int type) {
        Rf::LineScanItem msg;
        msg.set_nid(id);
        msg.set_strvalue(value);
        msg.set_ntype(type);
        return msg.SerializeAsString();
    }
    // Reads up to 100 items from start 0, which covers the 31 baseline items. Index i holds item
    // id i+1: item(1, ...) shows up at values()[0] and item(4, ...) at values()[3].
    std::vector<std::string> values() {
        Rf::LineScanContentReq req;
        req.set_nstart(0);
        req.set_ncount(100);
        auto page =
            answer<Rf::LineScanContentAsr>(Com::lineScan_GetScanContent, req.SerializeAsString());
        std::vector<std::string> out;
        for (const auto& i : page.items()) out.push_back(i.strvalue());
        return out;
    }
    static std::string pathReq(const std::string& path) {
        Vkt::SystemConfig::PolicyExportReq msg;  // same layout as the import request
        msg.set_strpath(path);
        return msg.SerializeAsString();
    }

    standin::StateStore store;
    fs::path dir;
};

// Commands sent under a module other than the one they belong to are refused with an error that
// names a module number. Empty bodies are refused for missing fields, and level 4 is refused as
// out of range.
TEST_F(StandinReinforceTest, ForeignOrIncompleteRequestsAreRefused) {
    for (int command : {Com::reinforce_GetReforceMode, Com::reinforce_SetReforcePolicy,
                        Com::lineScan_GetCount, Com::lineScan_ConfigLevel})
        EXPECT_NE(errorOf(command, level(2), Com::Module_AccessControl).find("module 2"),
                  std::string::npos);
    for (int command : {Com::systemconfig_policyOutput, Com::systemconfig_policyImport})
        EXPECT_NE(errorOf(command, pathReq(dir.string()), Com::Module_Reinforce).find("module 9"),
                  std::string::npos);
    // An empty body parses as a message with no fields set. Each of these commands must therefore
    // report the missing fields rather than act on default values.
    for (int command :
         {Com::reinforce_SetReforcePolicy, Com::reinforce_SetThreeState,
          Com::reinforce_GetReforceFinishState, Com::lineScan_GetScanContent,
          Com::lineScan_ConfigScanContent, Com::lineScan_ConfigTemplate, Com::lineScan_ConfigLevel})
        EXPECT_EQ(errorOf(command, "", Com::Module_Reinforce),
                  "request without its required fields")
            << command;
    EXPECT_EQ(errorOf(Com::systemconfig_policyImport, "", Com::Module_systemConfig),
              "request without its required fields");
    EXPECT_EQ(errorOf(Com::reinforce_SetReforcePolicy, level(4), Com::Module_Reinforce),
              "policy level out of range");
}

// The finish state is 0 before any policy is set. With a 600000 ms run it is 1 after setting level
// 2. Dropping "reinforce-ms" to 0 makes the same run report 2 at once, so the state is worked out
// against the current setting when queried.
TEST_F(StandinReinforceTest, ProgressAndScanFollowTime) {
    set("reinforce-ms", "600000");
    EXPECT_EQ(answer<Rf::OneReforceFinishState>(Com::reinforce_GetReforceFinishState, finishReq(2))
                  .nstate(),
              0);
    EXPECT_TRUE(acked(Com::reinforce_SetReforcePolicy, level(2)));
    EXPECT_EQ(answer<Rf::OneReforcePolicy>(Com::reinforce_GetReforcePolicy).nlevel(), 2);
    EXPECT_EQ(answer<Rf::OneReforceFinishState>(Com::reinforce_GetReforceFinishState, finishReq(2))
                  .nstate(),
              1);
    set("reinforce-ms", "0");
    EXPECT_EQ(answer<Rf::OneReforceFinishState>(Com::reinforce_GetReforceFinishState, finishReq(2))
                  .nstate(),
              2);

    // Before any scan the state is 3, the same value reported once a zero-length scan ends. A
    // started 600000 ms scan reports 2 until "scan-ms" drops to 0.
    EXPECT_EQ(answer<Rf::LineScanStateAsr>(Com::lineScan_ScanState).nstate(), 3);
    set("scan-ms", "600000");
    EXPECT_TRUE(acked(Com::lineScan_StartScan, ""));
    EXPECT_EQ(answer<Rf::LineScanStateAsr>(Com::lineScan_ScanState).nstate(), 2);
    set("scan-ms", "0");
    EXPECT_EQ(answer<Rf::LineScanStateAsr>(Com::lineScan_ScanState).nstate(), 3);
}

TEST_F(StandinReinforceTest, BaselineItemsChangeAndReset) {
    // The 31 items come from the fixture baseline file set in SetUp.
    EXPECT_EQ(answer<Rf::LineCountAsr>(Com::lineScan_GetCount).ncount(), 31);
    Rf::LineScanContentReq last;
    last.set_nstart(30);
    last.set_ncount(15);
    // Start 30 with count 15 reaches past the end. The answer is cut to the one remaining item, id
    // 31, instead of being refused.
    auto page =
        answer<Rf::LineScanContentAsr>(Com::lineScan_GetScanContent, last.SerializeAsString());
    ASSERT_EQ(page.items_size(), 1);
    EXPECT_EQ(page.items(0).nid(), 31);

    EXPECT_EQ(values()[0], "99999");
    // Item 1 starts at "99999". An empty strerr means the value "60" was accepted.
    EXPECT_EQ(answer<Rf::LineScanItemConfigErr>(Com::lineScan_ConfigScanContent, item(1, "60", 1))
                  .strerr(),
              "");
    EXPECT_EQ(values()[0], "60");
    // A refused value is reported in the strerr field of an answer, not as an error reply. Each
    // case here carries a value or type that does not fit its item, or an id past the 31 items.
    for (const std::string& refused :
         {item(1, "6o", 1), item(8, "yes", 2), item(8, "true", 1), item(99, "1", 1)})
        EXPECT_NE(
            answer<Rf::LineScanItemConfigErr>(Com::lineScan_ConfigScanContent, refused).strerr(),
            "");

    Rf::ConfigLineScanTempReq recommended;
    // Template 1 sets item 1 to "90" and item 8 to "true". Template 2 restores "99999" and
    // "false", discarding the earlier "60".
    recommended.set_ntemplage(1);
    EXPECT_TRUE(acked(Com::lineScan_ConfigTemplate, recommended.SerializeAsString()));
    EXPECT_EQ(values()[0], "90");
    EXPECT_EQ(values()[7], "true");
    recommended.set_ntemplage(2);
    EXPECT_TRUE(acked(Com::lineScan_ConfigTemplate, recommended.SerializeAsString()));
    EXPECT_EQ(values()[0], "99999");
    EXPECT_EQ(values()[7], "false");
}

// Exports level 1 and item 4 as "12", changes both, imports the file, and expects the exported
// values to be back.
TEST_F(StandinReinforceTest, PolicyExportedAndImportedBack) {
    const int cfg = Com::Module_systemConfig;
    EXPECT_TRUE(acked(Com::reinforce_SetReforcePolicy, level(1)));
    // The returned replies are ignored here; call itself still checks that exactly one reply came.
    call(Com::lineScan_ConfigScanContent, item(4, "12", 1));
    ASSERT_TRUE(acked(Com::systemconfig_policyOutput, pathReq((dir / "exports").string()), cfg));
    // Export is given a directory and writes a fixed file name inside it, headed by a version-1
    // header line.
    fs::path file = dir / "exports" / "vktsec_policy.conf";
    std::ifstream in(file);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "vktsec-standin-policy 1");

    EXPECT_TRUE(acked(Com::reinforce_SetReforcePolicy, level(3)));
    call(Com::lineScan_ConfigScanContent, item(4, "30", 1));
    ASSERT_TRUE(acked(Com::systemconfig_policyImport, pathReq(file.string()), cfg));
    EXPECT_EQ(answer<Rf::OneReforcePolicy>(Com::reinforce_GetReforcePolicy).nlevel(), 1);
    EXPECT_EQ(values()[3], "12");

    std::ofstream(dir / "other.conf") << "policy=1\n";
    std::ofstream(dir / "bad.conf") << "vktsec-standin-policy 1\nreinforce.policy-level 1\n"
                                       "baseline.item 4 many\n";
    const struct {
        int command;
        std::string path;
        const char* error;
    } refusals[] = {
        {Com::systemconfig_policyImport, (dir / "missing").string(), "policy file not found"},
        {Com::systemconfig_policyImport, dir.string(), "policy path is a directory"},
        {Com::systemconfig_policyImport, (dir / "other.conf").string(),
         "not a policy file of this agent"},
        {Com::systemconfig_policyImport, (dir / "bad.conf").string(),
         "not a policy file of this agent (line 3)"},
        {Com::systemconfig_policyImport, "/etc/passwd", "policy path outside the policy directory"},
        {Com::systemconfig_policyImport, (dir / ".." / "x").string(),
         "policy path outside the policy directory"},
        {Com::systemconfig_policyImport, "exports/vktsec_policy.conf",
         "policy path must be absolute"},
        {Com::systemconfig_policyOutput, file.string(), "export path is not a directory"},
        {Com::systemconfig_policyOutput, "/", "policy path outside the policy directory"},
    };
    EXPECT_TRUE(acked(Com::reinforce_SetReforcePolicy, level(2)));
    for (const auto& r : refusals)
        EXPECT_EQ(errorOf(r.command, pathReq(r.path), cfg), r.error) << r.path;
    // A refused file changes nothing, not even its valid first lines.
    EXPECT_EQ(answer<Rf::OneReforcePolicy>(Com::reinforce_GetReforcePolicy).nlevel(), 2);
    EXPECT_EQ(values()[3], "12");
}

}  // namespace
