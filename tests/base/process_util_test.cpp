#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Vkt.SystemLog.pb.h"
#include "base/VktProcessUtil.h"
#include "tests/HostileFiles.h"

namespace fs = std::filesystem;

namespace {

TEST(ExecShellCmd, ReadBackRules) {
    struct Case {
        const char* cmd;
        int result;
        std::string out;  // expected out; "KEEP" = unchanged
    };
    const Case cases[] = {
        {"printf '%020d\\n' 0", 0, std::string(20, '0')},
        {"true", -1, "KEEP"},
        {"head -c 108 /dev/zero | tr '\\0' a", 0, std::string(107, 'a')},
        {"head -c 109 /dev/zero | tr '\\0' a", -1, "KEEP"},
        {"head -c 300000 /dev/zero", -1, "KEEP"},  // far more than a pipe holds
        {"echo out; echo err >&2", 0, "out\nerr"},
        {"echo abc | cat | wc -c", 0, "4"},
        {"echo hello | tr a-z A-Z", 0, "HELLO"},
    };
    for (const Case& c : cases) {
        std::string out = "KEEP";
        EXPECT_EQ(execShellCmd(c.cmd, out, false), c.result) << c.cmd;
        EXPECT_EQ(out, c.out) << c.cmd;
    }
}

TEST(ExecShellCmd, ShellErrorIsReadBack) {
    std::string out;
    EXPECT_EQ(execShellCmd("vkt_no_such_command_xyz", out, false), 0);
    EXPECT_NE(out.find("vkt_no_such_command_xyz"), std::string::npos) << out;
}

TEST(ExecShellCmd, BackgroundReturnsAtOnce) {
    const fs::path marker = fs::path(testing::TempDir()) / "vkt_bg_marker";
    fs::remove(marker);
    std::string out = "KEEP";
    EXPECT_EQ(execShellCmd("echo done > " + marker.string(), out, true), 0);
    EXPECT_EQ(out, "KEEP");
}

TEST(ExecShellCmd, LeavesNoTemporaryFile) {
    fs::remove("/tmp/shell_tmp_data");
    std::string out;
    runShellCmd("echo x", out);
    EXPECT_EQ(out, "x");
    EXPECT_FALSE(fs::exists("/tmp/shell_tmp_data"));
}

// Descriptors open in this process right now.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(ExecShellCmd, LeavesNoDescriptorOpen) {
    const size_t before = openDescriptors();
    const std::string tooLong = ": " + std::string(200000, 'x');
    for (const std::string& cmd : {std::string(), std::string("|||"), std::string("echo x"),
                                   std::string("echo a | cat"), std::string("true"), tooLong}) {
        std::string out;
        execShellCmd(cmd, out, false);
        runShellCmd(cmd, out);
        EXPECT_EQ(openDescriptors(), before) << '"' << cmd.substr(0, 20) << '"';
    }
}

TEST(RunShellCmd, AlwaysMinusOneAndEmptyWhenNothingReadBack) {
    struct Case {
        std::string cmd;
        std::string out;
    };
    const Case cases[] = {
        {"echo on", "on"},
        {"true", ""},
        {"head -c 500 /dev/zero", ""},
        {std::string("echo a\0echo b", 13), "a"},  // cut at the first NUL
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(runShellCmd(c.cmd, out), -1);
        EXPECT_EQ(out, c.out) << c.cmd;
    }
}

TEST(RunShellCmd, ChildrenGetTrustedPathAndDefaultSigpipe) {
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath != nullptr ? oldPath : "";
    setenv("PATH", "/tmp/evil:/nonexistent", 1);
    setenv("IFS", "x", 1);
    std::string out;
    runShellCmd("/bin/echo \"$PATH\"", out);
    EXPECT_EQ(out, kVktTrustedPath);
    setenv("PATH", saved.c_str(), 1);
    unsetenv("IFS");

    // The console ignores SIGPIPE; its children must not. It catches SIGINT
    // only to be woken by Ctrl-C: its children ignore it, as they did while
    // the console ignored it; another handled signal is at its default there.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    struct sigaction previous[3]{};
    sigaction(SIGPIPE, &ignore, &previous[0]);
    sigaction(SIGINT, &caught, &previous[1]);
    sigaction(SIGUSR1, &caught, &previous[2]);
    vktChildrenIgnore(SIGINT);
    runShellCmd("grep SigIgn /proc/self/status", out);
    sigaction(SIGPIPE, &previous[0], nullptr);
    sigaction(SIGINT, &previous[1], nullptr);
    sigaction(SIGUSR1, &previous[2], nullptr);
    ASSERT_EQ(out.rfind("SigIgn:", 0), 0u) << out;
    const unsigned long long mask =
        std::stoull(out.substr(out.find_last_of(" \t") + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out;
    EXPECT_NE(mask & (1ull << (SIGINT - 1)), 0u) << out;
    EXPECT_EQ(mask & (1ull << (SIGUSR1 - 1)), 0u) << out;
}

// Signals that come to the caller's process group while it starts commands,
// in a stream: a stop, one it handles and a continue, as a shell's job
// control and another process send them. Every start ends (a bounded run
// within its bound, its output whole: it left the group, and what came to
// the group before it left was the caller's), and no handler of the
// caller's runs in a child. The starts are a seeded mix of every kind.
TEST(ProcessUtil, StartsEndAndRunNoHandlerOfTheCallersWhileSignalsComeToItsGroup) {
    constexpr int kRounds = 300;
    constexpr int kBoundWrong = 2;
    int report[2];
    int ready[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        setpgid(0, 0);
        static pid_t self = getpid();
        static int reportFd = report[1];
        struct sigaction handler {};
        handler.sa_handler = [](int) {
            const pid_t here = getpid();
            if (here != self && write(reportFd, &here, sizeof(here)) < 0) _exit(5);
        };
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        // A stop handled as the console handles it, without stopping here.
        if (sigaction(SIGTSTP, &handler, nullptr) != 0 ||
            sigaction(SIGUSR1, &handler, nullptr) != 0) {
            _exit(4);
        }
        if (write(ready[1], "r", 1) != 1) _exit(4);
        std::mt19937 random(20261216);
        bool boundWhole = true;
        for (int round = 0; round < kRounds; ++round) {
            std::string out;
            char buf[4];
            switch (random() % 4) {
                case 0:
                case 1:
                    runShellCmd("echo ok", out, std::chrono::seconds(30));
                    boundWhole = boundWhole && out == "ok";
                    break;
                case 2:
                    execShellCmd("echo piped | cat", out, false);
                    break;
                default:
                    runPipeline("true | exit 3", buf, sizeof(buf));
                    break;
            }
        }
        // Every report is in the pipe: each start reaped its children.
        close(report[1]);
        pid_t ran = 0;
        while (read(report[0], &ran, sizeof(ran)) == sizeof(ran)) {
            if (ran != getpid()) _exit(1);
        }
        _exit(boundWhole ? 0 : kBoundWrong);
    }
    close(report[0]);
    close(report[1]);
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, caller, 0));
    ASSERT_GE(handle, 0);
    // The pace of the stream, not a wait for an outcome.
    auto ended = [&](int waitMs) {
        pollfd p{handle, POLLIN, 0};
        return poll(&p, 1, waitMs) == 1;
    };
    const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool done = false;
    while (started && !(done = ended(0)) && std::chrono::steady_clock::now() < patience) {
        for (int sig : {SIGTSTP, SIGUSR1, SIGCONT}) killpg(caller, sig);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    killpg(caller, SIGCONT);
    if (!done) {
        killpg(caller, SIGKILL);
        kill(caller, SIGKILL);
    }
    close(handle);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(started);
    ASSERT_TRUE(done) << "a start never ended";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 1) << "a handler of the caller's ran in a child";
    EXPECT_NE(WEXITSTATUS(status), kBoundWrong) << "a bounded run lost its output";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RunPipeline, ExitStatus) {
    struct Case {
        const char* line;
        int status;
    };
    const Case cases[] = {
        {"true", 0},        {"exit 3", 3}, {"false | exit 7", 7}, {"exit 7 | true", 0},
        {"kill -9 $$", -1}, {"", -1},      {"|||", -1},
    };
    for (const Case& c : cases) {
        char buf[16] = "junk";
        EXPECT_EQ(runPipeline(c.line, buf, sizeof(buf)), c.status) << c.line;
        EXPECT_STREQ(buf, "");
    }
    char buf[4];
    EXPECT_EQ(runPipeline(nullptr, buf, sizeof(buf)), -1);
}

// A command /bin/sh cannot be started with (an argument longer than the
// system takes) ends as a shell that could not run: status 127 and its message
// on the command's standard error; the commands after it still run.
TEST(RunPipeline, CommandTheShellCannotStartWithExits127) {
    const std::string tooLong = ": " + std::string(200000, 'x');
    const std::string message = "execl: cannot run /bin/sh";
    const fs::path errors = fs::path(testing::TempDir()) / "vkt_cannot_start_errors";
    const int savedErr = dup(STDERR_FILENO);
    ASSERT_GE(savedErr, 0);
    std::FILE* file = std::fopen(errors.c_str(), "w");
    ASSERT_NE(file, nullptr);
    dup2(fileno(file), STDERR_FILENO);
    std::fclose(file);
    char buf[4];
    const int alone = runPipeline(tooLong.c_str(), buf, sizeof(buf));
    const int first = runPipeline((tooLong + " | exit 5").c_str(), buf, sizeof(buf));
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    EXPECT_EQ(alone, 127);
    EXPECT_EQ(first, 5);
    std::ifstream in(errors);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), message + "\n" + message + "\n");

    std::string out;
    EXPECT_EQ(execShellCmd(tooLong, out, false), 0);
    EXPECT_EQ(out, message);
    out.clear();
    runShellCmd(tooLong, out);
    EXPECT_EQ(out, message);
}

TEST(RunPipeline, RunsAtMostTenCommands) {
    const fs::path file = fs::path(testing::TempDir()) / "vkt_pipeline_count";
    fs::remove(file);
    std::string line;
    for (int i = 1; i <= 11; ++i) {
        if (i > 1) line += "|";
        line += "echo " + std::to_string(i) + " >> " + file.string();
    }
    char buf[4];
    EXPECT_EQ(runPipeline(line.c_str(), buf, sizeof(buf)), 0);
    std::ifstream in(file);
    std::vector<int> seen;
    for (int n; in >> n;) seen.push_back(n);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(FileUtil, ReadFileSizeSplit) {
    const fs::path dir = fs::path(testing::TempDir()) / "vkt_file_util";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "word") << "  on\nmore text";
    std::ofstream(dir / "blank") << " \n\t ";
    EXPECT_EQ(readFileToString((dir / "word").string()), "on");
    EXPECT_EQ(readFileToString((dir / "blank").string()), "");
    EXPECT_EQ(readFileToString((dir / "missing").string()), "");

    EXPECT_EQ(fileSize(""), 0);
    EXPECT_EQ(fileSize((dir / "word").string()), 14);
    EXPECT_EQ(fileSize((dir / "missing").string()), -1);

    char* pieces[3] = {};
    EXPECT_EQ(splitPipeline("a||b|c", pieces, 2), 2);
    EXPECT_STREQ(pieces[0], "a");
    EXPECT_STREQ(pieces[1], "b");
    EXPECT_EQ(pieces[2], nullptr);
    free(pieces[0]);
    free(pieces[1]);

    EXPECT_EQ(shellQuote("a'b c"), "'a'\\''b c'");
}

// Every odd kind of file is refused at once, without reading it; a regular
// file within the limit is read whole.
TEST(FileUtil, ReadRegularFileRefusesOddFiles) {
    const HostileFiles hostile("reader", "  one two\n", 16);
    for (const HostileFile& file : hostile.files) {
        SCOPED_TRACE(file.name);
        std::string text = "before";
        VktFileRead result = VktFileRead::Ok;
        std::string word = "before";
        ASSERT_TRUE(hostile.finishesWithin([&] {
            result = readRegularFile(file.path, 16, text);
            word = readFileToString(file.path, 16);
        }));
        if (!file.readable) {
            EXPECT_EQ(result,
                      file.name == "oversize" ? VktFileRead::TooLarge : VktFileRead::NotReadable);
            EXPECT_EQ(text, "before");  // left alone
            EXPECT_EQ(word, "");
        } else {
            EXPECT_EQ(result, VktFileRead::Ok);
            EXPECT_EQ(text, file.name == "empty" ? "" : "  one two\n");
            EXPECT_EQ(word, file.name == "empty" ? "" : "one");
        }
    }
    // Exactly the limit is read; a word of a pattern file is refused with
    // the whole file when the file passes the default limit.
    std::string text;
    EXPECT_EQ(readRegularFile(hostile.at("oversize"), 17, text), VktFileRead::Ok);
    EXPECT_EQ(text.size(), 17u);
    const std::string big = hostile.at("big");
    std::ofstream(big) << std::string(kVktWordFileLimit + 1, 'x');
    EXPECT_EQ(readFileToString(big), "");
    // Files whose size the file system reports as 0 are still read.
    EXPECT_NE(readFileToString("/proc/self/stat"), "");
}

TEST(FileUtil, SaveLogContent) {
    const fs::path dir = fs::path(testing::TempDir()) / "vkt_save_log" / "sub";
    fs::remove_all(dir.parent_path());
    Vkt::SystemLog::SystemLogContentAsr content;
    auto* first = content.add_logcontent();
    first->add_stritem("a");
    first->add_stritem("b");
    content.add_logcontent()->add_stritem("c");
    saveLogContent(dir.string(), "out.txt", content);
    std::ifstream in(dir / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a b \nc \n");
}

}  // namespace

// Whether the process has ended (a zombie waiting for its new parent counts).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

// The process whose id the command wrote to pidFile ends within 2 s: killed,
// it is reaped by whoever adopts it, and a zombie counts as ended.
void expectEndsSoon(const fs::path& pidFile) {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = processEnded(pid);
        if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended) << "the sleep of the killed shell still runs";
}

TEST(RunShellCmd, HungCommandIsKilledWithWhatItStartedAndGivesNoOutput) {
    const fs::path pidFile = fs::temp_directory_path() / "vkt_hung_cmd_pid";
    fs::remove(pidFile);
    std::string out = "stale";
    // The shell writes its output and the id of a child that outlives the
    // limit, then waits on it.
    runShellCmd("echo partial; sleep 30 & echo $! > " + pidFile.string() + "; wait", out,
                std::chrono::milliseconds(300));
    EXPECT_EQ(out, "");
    expectEndsSoon(pidFile);
    fs::remove(pidFile);

    // A command that ends in time still reads back.
    runShellCmd("echo quick", out, std::chrono::milliseconds(2000));
    EXPECT_EQ(out, "quick");
}

// A probe that prints, closes its output and then hangs counts as hung: no
// output, and it is killed with what it started at the limit rather than
// waited for.
TEST(RunShellCmd, CommandThatClosedItsOutputAndHangsIsKilledAndGivesNoOutput) {
    const fs::path dir = fs::temp_directory_path();
    const fs::path pidFile = dir / "vkt_closed_then_hung_pid";
    const fs::path marker = dir / "vkt_closed_then_hung_marker";
    fs::remove(pidFile);
    fs::remove(marker);
    std::string out = "stale";
    runShellCmd("echo SecureBoot enabled; exec >&- 2>&-; sleep 3 & echo $! > " + pidFile.string() +
                    "; wait; echo late > " + marker.string(),
                out, std::chrono::milliseconds(300));
    EXPECT_EQ(out, "");
    // Waited for instead of killed, the shell would have reached its last line.
    EXPECT_FALSE(fs::exists(marker));
    expectEndsSoon(pidFile);
    fs::remove(pidFile);
    fs::remove(marker);
}

TEST(RunShellCmd, CommandThatClosedItsOutputAndEndsInTimeReadsBack) {
    std::string out;
    runShellCmd("echo SecureBoot enabled; exec >&- 2>&-; sleep 0.2", out,
                std::chrono::milliseconds(3000));
    EXPECT_EQ(out, "SecureBoot enabled");
}
