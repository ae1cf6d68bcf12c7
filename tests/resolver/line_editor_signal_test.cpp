#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// Keys that come while the terminal is in another mode (something else put
// it on while the console read) were echoed where the screen did not show
// the line: they are dropped, the editor's mode goes on again and the line
// is shown again; what is typed then is added to it.
TEST(LineEditorSignals, KeysThatComeInAnotherModeAreDroppedAndTheLineShownAgain) {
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
        EXPECT_TRUE(pty.output.showsAtEnd("c\r\n\rvktsec:#ab")) << pty.output.shown();
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type("d\n"));
        if (result.wait_for(20s) != std::future_status::ready) {
            pty.hangUp();  // ends the read
            FAIL() << "the line did not end: " << pty.output.shown();
        }
        EXPECT_EQ(result.get(), std::make_pair(0, std::string("abd")));
        EXPECT_TRUE(pty.output.showsAtEnd("\rvktsec:#abd\r\n")) << pty.output.shown();
        EXPECT_EQ(pty.output.shown(), "c\r\n\rvktsec:#abd\r\n");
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

// A shell's job control played exactly, one order at a time: the console is
// a job of its own on the shell's terminal, in one thread, so that the
// signals a kill sends together (bash's kill %1 of a stopped job: SIGTERM,
// then SIGCONT) meet that thread nested, one handler below the other.
class PlayedShell {
  public:
    explicit PlayedShell(PtyTerminal& pty) {
        int orderPipe[2], answerPipe[2];
        if (pipe(orderPipe) != 0 || pipe(answerPipe) != 0) return;
        pty.output.stop();  // forked with no thread running; nothing typed meanwhile
        shell = fork();
        if (shell != 0) {
            pty.output.start(pty.master());
            close(orderPipe[0]);
            close(answerPipe[1]);
            orders = orderPipe[1];
            answers = answerPipe[0];
            return;
        }
        close(orderPipe[1]);
        close(answerPipe[0]);
        setsid();
        const int tty = open(pty.name().c_str(), O_RDWR);  // the controlling terminal
        if (tty < 0) _exit(10);
        signal(SIGTTOU, SIG_IGN);
        termios cooked{};
        tcgetattr(tty, &cooked);
        int go[2];
        if (pipe(go) != 0) _exit(11);
        const pid_t console = fork();
        if (console == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_DFL);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) _exit(12);  // once it has the terminal
            VktLog::getInstance().installSignals();
            FILE* out = fdopen(dup(tty), "w");
            VktLineEditor editor(tty, out);
            VktTerminalModeHold hold(editor);
            std::string line;
            while (editor.readLine("vktsec:#", line) == 0) {
            }
            _exit(0);
        }
        setpgid(console, console);
        tcsetpgrp(tty, console);
        if (write(go[1], "g", 1) != 1) _exit(13);
        unsigned char order[2];
        while (read(orderPipe[0], order, 2) == 2) {
            char answer = 'n';
            int status = 0;
            if (order[0] == 'z') {  // Ctrl-Z, and the shell takes its terminal back
                killpg(console, SIGTSTP);
                if (waitpid(console, &status, WUNTRACED) == console && WIFSTOPPED(status)) {
                    answer = 'y';
                }
                tcsetpgrp(tty, getpgrp());
                tcsetattr(tty, TCSANOW, &cooked);
            } else {
                // bg (no signal), or a signal to the stopped job followed by
                // the continue a kill %1 or a bg sends
                if (order[1] != 0) killpg(console, order[1]);
                killpg(console, SIGCONT);
                for (int i = 0; i < 4000 && answer == 'n'; ++i) {
                    const pid_t got = waitpid(console, &status, WUNTRACED | WNOHANG);
                    if (got == console && WIFSTOPPED(status)) answer = 's';
                    if (got == console && WIFSIGNALED(status)) {
                        answer = WTERMSIG(status) == order[1] ? 'd' : 'x';
                    }
                    if (got == console && WIFEXITED(status)) answer = 'x';
                    if (answer == 'n') usleep(5000);
                }
                termios now{};
                if (tcgetattr(tty, &now) != 0 || !sameMode(now, cooked)) answer = 'm';
            }
            if (write(answerPipe[1], &answer, 1) != 1) break;
        }
        kill(console, SIGKILL);
        _exit(0);
    }
    ~PlayedShell() {
        if (orders >= 0) close(orders);  // ends the shell, which ends the console
        if (answers >= 0) close(answers);
        int status = 0;
        if (shell > 0) waitpid(shell, &status, 0);
    }
    bool ok() const { return shell > 0; }
    // Gives the shell an order and returns its answer: 'y' done; after a
    // continue, 's' stopped again, 'd' ended by the signal, 'x' ended
    // otherwise, 'm' the shell's mode changed, 'n' none of these in time.
    char tell(char order, int sig = 0) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(order),
                                        static_cast<unsigned char>(sig)};
        char answer = 0;
        pollfd p{answers, POLLIN, 0};
        if (write(orders, bytes, 2) != 2 || poll(&p, 1, 60000) != 1 ||
            read(answers, &answer, 1) != 1) {
            return 0;
        }
        return answer;
    }

  private:
    pid_t shell = -1;
    int orders = -1;
    int answers = -1;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer takes a SIGSEGV at its default action itself: it reports it and
// exits.
constexpr char kEndedBySegv = 'x';
#else
constexpr char kEndedBySegv = 'd';
#endif

// Stopped in the background, the console ends by an ending signal as soon as
// it is continued, though the signal and the continue reach its one thread
// together; one it survives leaves it stopped again, and the next ends it.
// The shell's mode stays on the terminal throughout.
TEST(LineEditorSignals, StoppedInTheBackgroundItEndsBySignalsThatComeWithAContinue) {
    struct Row {
        int signal;
        int survived;
        bool bg;  // continued in the background first, else signalled right after Ctrl-Z
    };
    const Row rows[] = {{SIGTERM, 1, true},  {SIGTERM, 1, false}, {SIGSEGV, 1, true},
                        {SIGSEGV, 1, false}, {SIGHUP, 0, true},   {SIGHUP, 0, false},
                        {SIGUSR1, 0, true},  {SIGRTMIN, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.bg ? " after bg" : " after Ctrl-Z"));
        PtyTerminal pty;
        ASSERT_TRUE(pty.ok());
        PlayedShell shell(pty);
        ASSERT_TRUE(shell.ok());
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_EQ(shell.tell('z'), 'y');
        if (row.bg) {
            ASSERT_EQ(shell.tell('c'), 's');  // stopped again at once
        }
        for (int i = 0; i < row.survived; ++i) ASSERT_EQ(shell.tell('c', row.signal), 's');
        EXPECT_EQ(shell.tell('c', row.signal), row.signal == SIGSEGV ? kEndedBySegv : 'd');
    }
}

#ifdef VKT_CONSOLE_BINARY
// The console started from a real interactive bash on a pseudo-terminal, as
// a job of its own. bash reports job changes at once (set -b).
class BashSession {
  public:
    static constexpr const char* kPrompt = "@bash@ ";

    explicit BashSession(PtyTerminal& pty) : pty(pty) {
        pty.output.stop();  // forked with no thread running; nothing typed meanwhile
        shell = fork();
        if (shell != 0) {
            pty.output.start(pty.master());
            return;
        }
        setsid();
        const int tty = open(pty.name().c_str(), O_RDWR);  // the controlling terminal
        if (tty < 0) _exit(10);
        for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
        if (tty > 2) close(tty);
        char* const argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"),
                              const_cast<char*>("--noprofile"), const_cast<char*>("-i"), nullptr};
        std::string ps1 = std::string("PS1=") + kPrompt;
        char* const env[] = {
            const_cast<char*>(ps1.c_str()),
            const_cast<char*>("TERM=dumb"),
            const_cast<char*>("INPUTRC=/dev/null"),
            const_cast<char*>("HISTFILE=/dev/null"),
            const_cast<char*>("PATH=/usr/bin:/bin"),
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // A SIGSEGV at its default action is the system's, as without a
            // sanitizer, not a report on a thread that a stop can hold.
            const_cast<char*>("ASAN_OPTIONS=handle_segv=0"),
            const_cast<char*>("TSAN_OPTIONS=handle_segv=0"),
#endif
            nullptr
        };
        execve("/bin/bash", argv, env);
        _exit(11);
    }
    ~BashSession() {
        if (console > 0) kill(-console, SIGKILL);
        if (consoleHandle >= 0) close(consoleHandle);
        if (shell > 0) {
            kill(shell, SIGKILL);
            int status = 0;
            waitpid(shell, &status, 0);
        }
    }
    bool ok() const { return shell > 0; }

    // Types one command line and waits for bash's next prompt.
    bool run(const std::string& command) {
        pty.output.clear();
        return pty.type(command + "\n") && pty.output.showsAtEnd(kPrompt);
    }
    // Starts the console, in the foreground or with &; true once it reads in
    // its mode (with &, after bash has said it stopped and a fg).
    bool startConsole(bool background = false) {
        pty.output.clear();
        if (!pty.type(std::string(VKT_CONSOLE_BINARY) + (background ? " &\n" : "\n"))) {
            return false;
        }
        if (background) {
            if (!reportsStopped()) return false;
            pty.output.clear();
            if (!pty.type("fg\n")) return false;
        }
        if (!pty.output.showsAtEnd("vktsec:#") || !pty.waitForRaw()) return false;
        pid_t group = -1;
        if (ioctl(pty.master(), TIOCGPGRP, &group) != 0 || group == shell) return false;
        console = group;  // the job's leader
        consoleHandle = static_cast<int>(syscall(SYS_pidfd_open, console, 0));
        return consoleHandle >= 0;
    }
    bool consoleRunning() const { return console > 0; }
    // Whether the console ended, waiting for it as long as the screen is
    // waited for.
    bool consoleEnded(std::chrono::milliseconds patience = termtest::kShowPatience) {
        pollfd p{consoleHandle, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
        close(consoleHandle);
        consoleHandle = -1;
        console = -1;
        return true;
    }
    // Whether bash's report of the job stopped is on the screen, whole.
    static bool stoppedReport(const std::string& shown) {
        const size_t stopped = shown.find("Stopped");
        return stopped != std::string::npos && shown.find('\n', stopped) != std::string::npos;
    }
    bool reportsStopped() { return pty.output.showsWhen(stoppedReport); }

  private:
    PtyTerminal& pty;
    pid_t shell = -1;
    pid_t console = -1;
    int consoleHandle = -1;
};

// Ctrl-Z with a half-typed line, then what a user types at bash. bash sends
// no continue signal to a job it brings back running (bg; fg), so the
// console, continued in the background, stops there again at once; every
// fg (a second one where bash has just said Stopped) continues it, and then
// it shows the prompt and the line in its own mode, and Enter sends exactly
// what is shown. A signal that ends it ends it in the background too: the
// terminal is the shell's there, and putting a mode on it would only stop the
// console. bash continues a stopped job after SIGTERM and SIGHUP only; the
// first SIGTERM and a SIGSEGV from outside are survived once.
TEST(LineEditorSignals, JobControlAtBash) {
    struct Row {
        std::vector<std::string> steps;
        bool ends;  // else it comes back to the foreground
    };
    const Row rows[] = {
        {{"bg", "fg"}, false},
        {{"bg; fg"}, false},
        {{"bg", "bg", "fg"}, false},
        {{"bg; fg"}, false},
        {{"bg", "kill %%", "kill %%"}, true},
        {{"bg", "kill -HUP %%"}, true},
        {{"bg", "kill -USR1 %%; bg"}, true},
        {{"bg", "kill -ALRM %%; bg"}, true},
        {{"bg", "kill -QUIT %%; bg"}, true},
        {{"bg", "kill -SEGV %%; bg", "kill -SEGV %%; bg"}, true},
        {{"kill -HUP %%"}, true},
    };
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    BashSession bash(pty);
    ASSERT_TRUE(bash.ok());
    ASSERT_TRUE(pty.output.showsAtEnd(BashSession::kPrompt));
    ASSERT_TRUE(bash.run("set -b; ulimit -c 0"));
    // Started with &, it stops at once rather than run on in the background.
    ASSERT_TRUE(bash.startConsole(true)) << pty.output.shown();
    const std::string typed = "zzq";
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& step : row.steps) trace += step + " / ";
        SCOPED_TRACE(trace);
        if (!bash.consoleRunning()) {
            ASSERT_TRUE(bash.startConsole()) << pty.output.shown();
        }
        ASSERT_TRUE(pty.type(typed));
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#" + typed));
        pty.output.clear();
        ASSERT_TRUE(pty.type("\x1a"));  // Ctrl-Z
        ASSERT_TRUE(bash.reportsStopped()) << pty.output.shown();
        for (size_t i = 0; i < row.steps.size(); ++i) {
            pty.output.clear();
            ASSERT_TRUE(pty.type(row.steps[i] + "\n"));
            const bool last = i + 1 == row.steps.size();
            if (!last || !row.ends) {
                if (row.steps[i] == "fg" || row.steps[i] == "bg; fg") break;
                // Still stopped: not running on in the background.
                ASSERT_TRUE(bash.reportsStopped()) << pty.output.shown();
                continue;
            }
            // Ended, not stopped by a change of the terminal's mode.
            EXPECT_TRUE(bash.consoleEnded()) << pty.output.shown();
        }
        if (row.ends) continue;
        // Back in the foreground, or stopped again where bash's fg came
        // before the console stopped for the bg: then fg once more.
        auto backOrStopped = [&](const std::string& shown) {
            const std::string line = "vktsec:#" + typed;
            return BashSession::stoppedReport(shown) ||
                   (shown.size() >= line.size() &&
                    shown.compare(shown.size() - line.size(), line.size(), line) == 0);
        };
        ASSERT_TRUE(pty.output.showsWhen(backOrStopped)) << pty.output.shown();
        if (BashSession::stoppedReport(pty.output.shown())) {
            pty.output.clear();
            ASSERT_TRUE(pty.type("fg\n"));
        }
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#" + typed)) << pty.output.shown();
        ASSERT_TRUE(pty.waitForRaw());
        // One more key, and the line as shown is run.
        pty.output.clear();
        ASSERT_TRUE(pty.type("x\n"));
        EXPECT_TRUE(pty.output.shows("[Error] " + typed + "x: command not found"))
            << pty.output.shown();
        EXPECT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    }
    if (bash.consoleRunning()) {
        ASSERT_TRUE(pty.type("exit\n"));
        EXPECT_TRUE(bash.consoleEnded());
    }
}
#endif

}  // namespace
