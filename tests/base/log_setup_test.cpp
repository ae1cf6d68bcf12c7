/*
 * Tests the logging setup: removing old log files, starting the log with console output on or off,
 * and what the installed signal handling does when the process is asked to end or crashes. Old-log
 * removal is checked against files whose modification times are set by hand. The two start modes
 * are checked by whether the log folder appears and by what reaches standard output. Each signal
 * test runs its body in a forked child through inChild, so the handlers that init installs never
 * touch the test process. It then judges the child by its wait status and, where a pseudo-terminal
 * is involved, by that terminal's mode after the child ended.
 */
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/VktLog.h"
#include "base/VktNanoLogger.h"
#include "base/VktNanolog.h"

namespace fs = std::filesystem;

namespace {

// Removes any leftover folder but does not create it, so a test can tell whether init made it.
fs::path freshDir(const std::string& name) {
    fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    return dir;
}

// Sets both access and modification time to mtime, so the order by age does not depend on how fast
// the files were written.
void touch(const fs::path& path, time_t mtime) {
    std::ofstream(path) << "log";
    struct utimbuf times {
        mtime, mtime
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST(VktLogClean, KeepsNewestFilesAndIgnoresDirectories) {
    struct Case {
        int files;
        int keep;
    };
    // With 35 files and keep 30 the 5 oldest go; with 30 and 30 none go; with keep 0 all 3 go.
    for (const Case c : {Case{35, 30}, Case{30, 30}, Case{3, 0}}) {
        const fs::path dir = freshDir("vkt_clean");
        fs::create_directories(dir / "sub1");
        fs::create_directories(dir / "sub2");
        for (int i = 0; i < c.files; ++i) {
            // File i gets time 1000000 + 10·i, so a higher index is always newer.
            touch(dir / ("f" + std::to_string(i) + ".log"), 1000000 + i * 10);
        }
        VktLog::cleanOldLogs(dir.string(), c.keep);
        // For 35 files and keep 30, removed is 5, so f0 to f4 must be gone and f5 to f34 must
        // remain.
        const int removed = c.files > c.keep ? c.files - c.keep : 0;
        for (int i = 0; i < c.files; ++i) {
            EXPECT_EQ(fs::exists(dir / ("f" + std::to_string(i) + ".log")), i >= removed)
                << "file " << i << " of " << c.files;
        }
        EXPECT_TRUE(fs::is_directory(dir / "sub1"));
        EXPECT_TRUE(fs::is_directory(dir / "sub2"));
    }
}

TEST(VktLogInit, ConsoleOnTouchesNoDirectoryAndEchoes) {
    // The folder sits below one that freshDir just removed, so its absence proves console mode
    // created nothing.
    const fs::path dir = freshDir("vkt_log_console") / "nested";
    VktLog::getInstance().init(true, dir.string());
    EXPECT_FALSE(fs::exists(dir));
    ASSERT_NE(VktNanolog::installedLogger(false), nullptr);

    testing::internal::CaptureStdout();
    VktLog::getInstance().printLine(std::string("a\n\n"));
    VktLog::getInstance().printLine(std::string());
    VktLog::getInstance().printLine(std::string("xy\0zz", 5));
    // Compared byte for byte, so any newline added or dropped by the three calls, or text past the
    // embedded NUL, fails here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\n\n\nx\n");
    VktNanolog::shutdown();
    // Shutting down must not create the folder either.
    EXPECT_FALSE(fs::exists(dir));
}

TEST(VktLogInit, ConsoleOffCreatesDirectoryAndWritesSubmittedLines) {
    // Two missing levels, so init must create parent folders as well.
    const fs::path dir = freshDir("vkt_log_file") / "a" / "b";
    VktLog::getInstance().init(false, dir.string());
    ASSERT_TRUE(fs::is_directory(dir));
    VktNanolog::NanoLogger* logger = VktNanolog::installedLogger(false);
    ASSERT_NE(logger, nullptr);
    // The log file lies directly in the given folder.
    EXPECT_EQ(fs::path(logger->filePath()).parent_path(), dir);

    testing::internal::CaptureStdout();
    VktNanolog::LogLine line(VktNanolog::LogLevel::ERROR, "x.cpp", "fn", 3);
    line << "written";
    VktNanolog::submit(line);
    // With the console off, printLine must write nothing to standard output.
    VktLog::getInstance().printLine("not echoed\n\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Shutting down first makes the writer put the submitted record into the file before it is
    // read.
    VktNanolog::shutdown();
    std::ifstream in(logger->filePath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[ERROR]"), std::string::npos);
    // Each streamed value is followed by a space, and the record ends in two newlines.
    EXPECT_NE(text.str().find("written \n\n"), std::string::npos);
}

// Runs body in a child process; returns its wait status.
template <class Body>
int inChild(Body body) {
    // The child leaves with _exit, so it skips the exit handlers and output flushing it shares
    // with the test process.
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(VktLogSignals, FirstTermIsAbsorbedSecondEnds) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int status = inChild([&] {
        close(pipeFds[0]);
        // Resets SIGTERM to its default first, so init sees the ending default and installs its
        // own handling.
        signal(SIGTERM, SIG_DFL);
        VktLog::getInstance().init(true, "/nonexistent/vkt");
        // The first SIGTERM must be absorbed; the write into the pipe proves the child got past
        // it.
        raise(SIGTERM);
        if (write(pipeFds[1], "alive", 5) != 5) _exit(3);
        raise(SIGTERM);
        // Status 4 or 3 would show as a normal exit, failing the check that the second SIGTERM
        // ended the child.
        _exit(4);
    });
    // Closing the parent's write end lets read return 0 at once if the child died before writing.
    close(pipeFds[1]);
    char buf[8] = {};
    EXPECT_EQ(read(pipeFds[0], buf, sizeof(buf)), 5);
    close(pipeFds[0]);
    EXPECT_EQ(std::string(buf), "alive");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Never set, but volatile, so the compiler cannot treat the recursion as endless and remove or
// rewrite it.
volatile bool neverStop = false;

// Overflows the stack: every frame keeps its buffer alive across the call.
int recurseForever(int depth) {
    if (neverStop) return 0;
    // Volatile and read after the call returns, so each 4 KB frame stays on the stack and the
    // stack really overflows.
    volatile char frame[4096];
    frame[depth % sizeof(frame)] = static_cast<char>(depth);
    return recurseForever(depth + 1) + frame[(depth * 7) % sizeof(frame)];
}

// Whatever ends the console (a crash, a stack overflow, Ctrl-\, a closed
// output pipe, any other signal left at an ending default, a broken random
// source) leaves the terminal as the editor found it, and the process still
// ends by that signal (or with that status).
TEST(VktLogSignals, EndingSignalsRestoreTheSavedTerminalMode) {
    struct Case {
        const char* what;
        int signal;  // 0: ends with exit status 1
        void (*end)();
    };
    const Case cases[] = {
        {"abort", SIGABRT, [] { abort(); }},
        {"stack overflow", SIGSEGV, [] { recurseForever(0); }},
        {"Ctrl-\\", SIGQUIT, [] { raise(SIGQUIT); }},
        {"hang-up", SIGHUP, [] { raise(SIGHUP); }},
        {"alarm", SIGALRM, [] { raise(SIGALRM); }},
        {"a real-time signal", SIGRTMIN, [] { raise(SIGRTMIN); }},
        // Output into a pipe whose reader went away (vktsec_cmd | head).
        {"closed output pipe", SIGPIPE,
         [] {
             int fds[2];
             if (pipe(fds) != 0) _exit(2);
             close(fds[0]);
             if (write(fds[1], "x", 1) < 0) _exit(3);
         }},
        {"quick exit", 0, [] { VktQuickExit(1); }},
    };
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
        termios cooked;
        ASSERT_EQ(tcgetattr(slave, &cooked), 0);
        // The terminal starts in canonical mode, so finding ICANON again afterwards proves the
        // mode was restored, not merely left alone.
        ASSERT_TRUE(cooked.c_lflag & ICANON);

        const int status = inChild([&] {
            const rlimit noCore{0, 0};
            // A core limit of zero keeps the crashing children from writing core files.
            setrlimit(RLIMIT_CORE, &noCore);
            if (c.signal != 0) signal(c.signal, SIG_DFL);
            VktLog::getInstance().init(true, "/nonexistent/vkt");
            // Saves cooked mode as the mode to restore, then switches the terminal to raw mode
            // without echo; every way of ending must put cooked back.
            VktSetTerminalRestore(slave, cooked);
            termios raw = cooked;
            raw.c_lflag &= ~(ICANON | ECHO);
            tcsetattr(slave, TCSANOW, &raw);
            c.end();
        });
        if (c.signal == 0) {
            ASSERT_TRUE(WIFEXITED(status)) << c.what << " " << status;
            EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.what << " " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
        }
        termios after;
        // The mode belongs to the pseudo-terminal, which the parent still holds open, so it shows
        // what the child left.
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ICANON) << c.what;
        EXPECT_TRUE(after.c_lflag & ECHO) << c.what;
        close(master);
        close(slave);
    }
}

// Started with Ctrl-\\ or SIGPIPE ignored, the console goes on in its own
// terminal mode (a write into a closed pipe then just fails).
TEST(VktLogSignals, IgnoredQuitAndPipeStayIgnored) {
    for (int sig : {SIGQUIT, SIGPIPE}) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
        const int status = inChild([&] {
            // Ignored before init, which must leave it ignored.
            signal(sig, SIG_IGN);
            VktLog::getInstance().init(true, "/nonexistent/vkt");
            termios cooked;
            tcgetattr(slave, &cooked);
            VktSetTerminalRestore(slave, cooked);
            termios raw = cooked;
            raw.c_lflag &= ~(ICANON | ECHO);
            tcsetattr(slave, TCSANOW, &raw);
            raise(sig);
            termios after;
            tcgetattr(slave, &after);
            // Status 7 means raise did not end the child and the terminal is still raw, so no
            // restore ran.
            _exit((after.c_lflag & ICANON) ? 8 : 7);
        });
        ASSERT_TRUE(WIFEXITED(status)) << sig << " " << status;
        EXPECT_EQ(WEXITSTATUS(status), 7) << sig;
        close(master);
        close(slave);
    }
}

TEST(VktLogSignals, FaultEndsTheProcessAfterTheHandler) {
    const int status = inChild([] {
        signal(SIGSEGV, SIG_DFL);
        VktLog::getInstance().init(true, "/nonexistent/vkt");
        // A page without access: the store faults for real, again after the
        // handler returns, without being undefined behaviour of the language.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Exit status 2 shows as a normal exit, failing the check below.
        if (page == MAP_FAILED) _exit(2);
        *static_cast<volatile int*>(page) = 1;
    });
    // The handler runs and returns, the store faults again, and the process still ends by SIGSEGV.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

}  // namespace
