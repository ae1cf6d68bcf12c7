// The config parser: dispatch, help, command words, and the path dialogs of
// policy import and export with the bytes they send.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "data/VktCmdTreeMgr.h"
#include "resolver/VktSystemConfigResolver.h"
#include "tests/resolver/ShellTestUtil.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace Com = Vkt::ComDefine;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

// Printed before every read of a path dialog, so each retry shows it again.
const std::string kAsk = "输入quit退出当前输入\n";
const std::string kRetype = "\033[31m [Tooltip]  \033[0m please retype\n";

// Each test gets a tree holding only "config", a temporary directory with an "out" subdirectory
// and a one-byte policy.txt, and the working directory restored afterwards.
class ConfigResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drains requests left by earlier tests, so each test's taken() holds only what its own
        // commands sent.
        session->taken();
        tree = std::make_unique<VktCmdTreeMgr>();
        tree->addItem("config", "config 系统配置模块");
        // The tree is registered before the parser is built; FrameHelpAndWords expects help and
        // policy under config, which this fixture never adds.
        vktRegisterObject<IVktCmdTreeMgr>(tree.get());
        parser = std::make_unique<VktSystemConfigResolver>();
        dir = fs::temp_directory_path() / ("vkt_config_" + std::to_string(::getpid()));
        fs::create_directories(dir / "out");
        std::ofstream(dir / "policy.txt") << "x";
        // The import test changes the working directory; TearDown restores it before removing the
        // directory it points into.
        before = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(before);
        std::error_code ec;
        fs::remove_all(dir, ec);
        // Unregistered here because the tree itself is destroyed with the fixture, after TearDown.
        vktRegisterObject<IVktCmdTreeMgr>(nullptr);
    }
    // Feeds input as stdin for one parseCommand call and returns everything it printed.
    std::string run(const std::string& input, const Words& words, bool& accepted) {
        StdioCapture io(input);
        accepted = parser->parseCommand(words);
        return io.finish();
    }

    std::unique_ptr<VktCmdTreeMgr> tree;
    std::shared_ptr<RecordingSessionManager> session = factorySessionRecorder();
    std::unique_ptr<VktSystemConfigResolver> parser;
    fs::path dir;
    fs::path before;
};

// Expected request bytes: tag 0x0a is field 1, length-delimited, then the length as one byte,
// which matches a varint only for paths under 128 bytes; "/tmp/a" gives "0a06" followed by its six
// bytes in hex.
std::string pathRequestHex(const std::string& path) {
    // field 1, length-delimited
    return "0a" + toHex(std::string(1, static_cast<char>(path.size()))) + toHex(path);
}

// Bare or misspelled words are refused silently: no output, no error text, nothing sent.
TEST_F(ConfigResolverTest, FrameHelpAndWords) {
    for (const Words& words : {Words{"policy"}, Words{"help"}, Words{"mac", "-inport"},
                               Words{"policy", "-import"}, Words{"Policy", "-inport"}}) {
        bool accepted = true;
        EXPECT_EQ(run("", words, accepted), "");
        EXPECT_FALSE(accepted);
        EXPECT_EQ(parser->errorText, "");
    }
    std::vector<std::string> names;
    for (const auto& c : tree->complete("config ")) names.push_back(c.first);
    EXPECT_EQ(names, (Words{"help", "policy"}));
    names.clear();
    for (const auto& c : tree->complete("config policy ")) names.push_back(c.first);
    EXPECT_EQ(names, (Words{"-inport", "-export"}));

    testing::internal::CaptureStdout();
    parser->showHelp();
    std::string help = testing::internal::GetCapturedStdout();
    // Position 0: the help must begin with this header, not merely contain it.
    EXPECT_EQ(
        help.find("...................................系统配置<\033[1;36mconfig\033[0m>......"
                  ".............................\n\n命令格式:\033[1;36mconfig\033[0m "
                  "<SUBMODULE> <OPTIONS>\n系统配置子模块<SUBMODULE>有:策略管理<\033[1;35mpolicy"
                  "\033[0m>\n\n策略管理<\033[1;35mpolicy\033[0m>子功能参数<OPTIONS>如下：\n"),
        0u);
    for (const char* cell : {"-inport", "策略导入会分发到各个功能模块进行生效", "-export",
                             "将目前已配置的策略集中序列化到文件中"})
        EXPECT_NE(help.find(cell), std::string::npos) << cell;
    EXPECT_TRUE(session->taken().empty());
}

// With the working directory at dir, the relative "policy.txt" resolves; an empty line only asks
// again, "missing" also prints the retype hint, and the extra word after -inport is ignored.
TEST_F(ConfigResolverTest, ImportSendsTheCheckedPathMadeAbsolute) {
    fs::current_path(dir);
    bool accepted = false;
    std::string out = run("\nmissing\npolicy.txt\n", {"policy", "-inport", "extra"}, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(out, "请输入策略文件路径\n" + kAsk + "file absolute path:\n\n" + kAsk +
                       "file absolute path:missing\npath is not exist " + kRetype + kAsk +
                       "file absolute path:policy.txt\n");
    std::vector<SentRequest> sent = session->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, Com::systemconfig_policyImport);
    EXPECT_EQ(sent[0].module, Com::Module_systemConfig);
    // The sent path is the absolute one, not the typed "policy.txt".
    EXPECT_EQ(toHex(sent[0].data), pathRequestHex((dir / "policy.txt").string()));
}

// Each case types its path in one line and expects it sent unchanged.
TEST_F(ConfigResolverTest, ExportTakesAnyExistingPathAndKeepsAnAbsoluteOneAsTyped) {
    // A directory at the file field, a file at the directory field: only
    // existence is tested. An absolute path keeps its exact bytes.
    const struct {
        Words words;
        std::string typed;
        int command;
    } cases[] = {
        {{"policy", "-inport"}, (dir / "out").string(), Com::systemconfig_policyImport},
        {{"policy", "-export"}, (dir / "policy.txt").string(), Com::systemconfig_policyOutput},
        {{"policy", "-export"}, dir.string() + "//out/../out", Com::systemconfig_policyOutput},
    };
    for (const auto& c : cases) {
        bool accepted = false;
        std::string out = run(c.typed + "\n", c.words, accepted);
        EXPECT_TRUE(accepted) << c.typed;
        std::vector<SentRequest> sent = session->taken();
        ASSERT_EQ(sent.size(), 1u) << c.typed;
        EXPECT_EQ(sent[0].command, c.command);
        // The typed bytes are sent as they are, so "//out/../out" is not normalised.
        EXPECT_EQ(toHex(sent[0].data), pathRequestHex(c.typed));
    }
    // Export asks for a directory, with its own prompt line.
    bool accepted = false;
    EXPECT_EQ(run("x\n", {"policy", "-export"}, accepted)
                  .find("请输入策略文件导出路径\n" + kAsk + "dir absolute path:"),
              0u);
}

// quit ends the dialog as accepted with nothing sent; two spaced words, a missing path and a blank
// line are three failures, after which the command is refused.
TEST_F(ConfigResolverTest, DialogEndsOnQuitOrAfterThreeFailures) {
    bool accepted = false;
    run("quit\n", {"policy", "-inport"}, accepted);
    EXPECT_TRUE(accepted);
    std::string out =
        run("a b\n" + (dir / "nothing").string() + "\n \n", {"policy", "-export"}, accepted);
    EXPECT_FALSE(accepted);
    EXPECT_NE(out.find("\033[31m [Error]  \033[0m params is too many\n"), std::string::npos);
    EXPECT_EQ(parser->errorText, "too many errors, end of current input");
    EXPECT_TRUE(session->taken().empty());
}

}  // namespace
