#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/VktLog.h"
#include "resolver/VktLineEditor.h"
#include "tests/ShownOutput.h"

// The terminal after signals: one the console survives leaves it reading in
// its own mode with its line shown again; one that ends it puts the caller's
// mode back first and still ends it by that signal.

namespace {

using namespace std::chrono_literals;
using termtest::PtyTerminal;

bool sameMode(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool isEditorsMode(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO)) == 0; }

// The console's signal handling and its line editor on the pty, in a child
// process of its own, so that a signal can come from outside and end it.
// This process forks with no thread of its own running: ThreadSanitizer
// holds back the signals of a child forked from several threads. Every line
// read is sent back through a pipe, one per row.
class ConsoleChild {
  public:
    ConsoleChild(PtyTerminal& pty, const std::vector<int>& signals) {
        if (pipe(lines) != 0) return;
        pty.output.stop();  // nothing is typed meanwhile
        pid = fork();
        if (pid != 0) {
            pty.output.start(pty.master());
            close(lines[1]);
            return;
        }
        close(lines[0]);
        // Started as a console normally is: every signal at its default.
        for (int sig : signals) signal(sig, SIG_DFL);
        VktLog::getInstance().installSignals();
        FILE* out = fdopen(dup(pty.slave()), "w");
        VktLineEditor editor(pty.slave(), out);
        VktTerminalModeHold hold(editor);
        for (;;) {
            std::string line;
            if (editor.readLine("vktsec:#", line) != 0) _exit(0);
            line += '\n';
            if (write(lines[1], line.data(), line.size()) < 0) _exit(3);
        }
    }
    ~ConsoleChild() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (lines[0] >= 0) close(lines[0]);
    }
    bool ok() const { return pid > 0; }
    // The next line the console read, or "" when none comes.
    std::string nextLine() {
        std::string line;
        char byte = 0;
        pollfd p{lines[0], POLLIN, 0};
        while (poll(&p, 1, 20000) == 1 && read(lines[0], &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        return line;
    }
    // The child's wait status, or -1 when it does not end.
    int waitForEnd() {
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (handle >= 0) {
            pollfd p{handle, POLLIN, 0};
            const bool gone = poll(&p, 1, 20000) == 1;
            close(handle);
            if (!gone) return -1;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        ended = true;
        return status;
    }

    pid_t pid = -1;

  private:
    int lines[2] = {-1, -1};
    bool ended = false;
};

// A fault or abort signal sent by another process (kill -SEGV) returns from
// the handler, and the first SIGTERM is absorbed. The console goes on with
// the terminal in its own mode and the half-typed line shown again before
// the next key: a key is echoed once, by the editor.
TEST(LineEditorSignals, SignalTheConsoleSurvivesLeavesItsModeAndShowsTheLineAgain) {
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        PtyTerminal pty;
        ASSERT_TRUE(pty.ok());
        ConsoleChild console(pty, {sig});
        ASSERT_TRUE(console.ok());
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type("ab"));
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#ab"));
        pty.output.clear();
        ASSERT_EQ(kill(console.pid, sig), 0);
        EXPECT_TRUE(pty.output.showsAtEnd("\r\033[Kvktsec:#ab", 5s)) << pty.output.shown();
        EXPECT_TRUE(isEditorsMode(pty.mode()));
        pty.output.clear();
        ASSERT_TRUE(pty.type("c\n"));
        EXPECT_EQ(console.nextLine(), "abc");
        // The line break goes out with the next prompt.
        EXPECT_TRUE(pty.output.showsAtEnd("\r\nvktsec:#"));
        EXPECT_EQ(pty.output.shown(), "c\r\nvktsec:#");
    }
}

// The shell sends no continue signal to a job it brings back running (a
// quick bg; fg): the console finds the shell's mode on the terminal when the
// next keys come. It applies its own again and shows the line before them.
TEST(LineEditorSignals, KeysThatComeInAnotherModeBringTheEditorsModeBack) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    const termios shells = pty.mode();
    ASSERT_FALSE(isEditorsMode(shells));
    FILE* out = fdopen(dup(pty.slave()), "w");
    ASSERT_NE(out, nullptr);
    {
        VktLineEditor editor(pty.slave(), out);
        VktTerminalModeHold hold(editor);
        auto result = std::async(std::launch::async, [&] {
            std::string line;
            int status = editor.readLine("vktsec:#", line);
            return std::make_pair(status, line);
        });
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type("ab"));
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#ab"));
        pty.output.clear();
        ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &shells), 0);
        // Echoed by the terminal, and handed over only with the line feed.
        ASSERT_TRUE(pty.type("c\n"));
        if (result.wait_for(20s) != std::future_status::ready) {
            pty.hangUp();  // ends the read
            FAIL() << "the line did not end: " << pty.output.shown();
        }
        EXPECT_EQ(result.get(), std::make_pair(0, std::string("abc")));
        EXPECT_TRUE(isEditorsMode(pty.mode()));
        EXPECT_TRUE(pty.output.showsAtEnd("\rvktsec:#abc\r\n")) << pty.output.shown();
        EXPECT_EQ(pty.output.shown(), "c\r\n\rvktsec:#abc\r\n");
    }
    EXPECT_TRUE(sameMode(pty.mode(), shells));
    fclose(out);
}

// Every signal whose default action ends the console puts the caller's mode
// back first, and the console still ends by that signal. Where the first one
// is survived, the second ends it.
TEST(LineEditorSignals, EndingSignalsPutTheTerminalBackAndEndTheConsoleBySignal) {
    struct Case {
        int signal;
        int times;
    };
    const Case cases[] = {{SIGHUP, 1},  {SIGUSR1, 1},  {SIGALRM, 1},  {SIGUSR2, 1}, {SIGTERM, 2},
                          {SIGSEGV, 2}, {SIGRTMIN, 1}, {SIGRTMAX, 1}, {SIGXCPU, 1}, {SIGVTALRM, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        PtyTerminal pty;
        ASSERT_TRUE(pty.ok());
        const termios callers = pty.mode();
        ConsoleChild console(pty, {c.signal});
        ASSERT_TRUE(console.ok());
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
        ASSERT_TRUE(pty.waitForRaw());
        for (int i = 1; i < c.times; ++i) {
            pty.output.clear();
            ASSERT_EQ(kill(console.pid, c.signal), 0);
            ASSERT_TRUE(pty.output.showsAtEnd("\r\033[Kvktsec:#", 5s));  // survived
        }
        ASSERT_EQ(kill(console.pid, c.signal), 0);
        const int status = console.waitForEnd();
        ASSERT_NE(status, -1) << "the console did not end";
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_TRUE(sameMode(pty.mode(), callers));
    }
}

}  // namespace
