#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/VktConsoleOutput.h"
#include "base/VktLog.h"
#include "base/VktVisibleText.h"
#include "resolver/VktLineEditor.h"
#include "tests/ShownOutput.h"
#include "tests/TerminalScreen.h"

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
    // `ownSession`: first in a session of its own, on the pty as its
    // controlling terminal.
    ConsoleChild(PtyTerminal& pty, const std::vector<int>& signals, bool ownSession = false) {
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
        int tty = pty.slave();
        if (ownSession) {
            setsid();
            tty = open(pty.name().c_str(), O_RDWR);
            if (tty < 0) _exit(4);
        }
        VktLog::getInstance().installSignals();
        FILE* out = fdopen(dup(tty), "w");
        VktLineEditor editor(tty, out);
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
    std::string proc() const { return "/proc/" + std::to_string(pid); }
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

// A single-threaded console or one thread, as its /proc directory shows it:
// how often it went to sleep so far, whether it sleeps in poll, whether a
// signal waits for it.
struct ConsoleState {
    long sleeps = -1;
    bool inPoll = false;
    bool pending = false;
};

ConsoleState consoleState(const std::string& proc) {
    ConsoleState state;
    if (FILE* file = fopen((proc + "/wchan").c_str(), "r")) {
        char wchan[128] = {};
        state.inPoll = fgets(wchan, sizeof(wchan), file) != nullptr && strstr(wchan, "poll");
        fclose(file);
    }
    if (FILE* status = fopen((proc + "/status").c_str(), "r")) {
        char row[256];
        while (fgets(row, sizeof(row), status) != nullptr) {
            if (strncmp(row, "voluntary_ctxt_switches:", 24) == 0) state.sleeps = atol(row + 24);
            if (strncmp(row, "SigPnd:", 7) == 0 || strncmp(row, "ShdPnd:", 7) == 0)
                state.pending = state.pending || strtoull(row + 7, nullptr, 16) != 0;
        }
        fclose(status);
    }
    return state;
}

// Waits until the console (or reading thread) at `proc` waits for keys:
// asleep in poll, nothing pending, and, with `after`, asleep once more since
// then (it woke, took what woke it and came back). Its sleeps then, or -1.
// Polled: no event tells it.
long waitsForKeys(const std::string& proc, long after = -1) {
    const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const ConsoleState state = consoleState(proc);
        if (state.inPoll && !state.pending && state.sleeps > after) return state.sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Keys that come while the terminal is in another mode (something else put
// it on while the console read) were echoed by the terminal: none is
// discarded. The editor's mode goes on again, the row of that echo is
// cleared, the line is shown again, and the keys, Enter included, are read
// after it as typed.
TEST(LineEditorSignals, KeysThatComeInAnotherModeAreReadAfterTheLineIsShownAgain) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    const termios shells = pty.mode();
    ASSERT_FALSE(isEditorsMode(shells));
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    // In a child of its own, as every console here: the editor's first hold
    // takes the stop signals once per process, and a later child of this one
    // would start with that done and its own signals left as it set them.
    pty.output.stop();  // forked with no thread running
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        FILE* out = fdopen(dup(pty.slave()), "w");
        if (out == nullptr) _exit(2);
        std::string line;
        int status = 0;
        {
            VktLineEditor editor(pty.slave(), out);
            VktTerminalModeHold hold(editor);
            status = editor.readLine("vktsec:#", line);
        }
        line = std::to_string(status) + ":" + line;
        _exit(write(result[1], line.data(), line.size()) < 0 ? 3 : 0);
    }
    pty.output.start(pty.master());
    close(result[1]);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(pty.waitForRaw());
    ASSERT_TRUE(pty.type("ab"));
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#ab"));
    // The other mode comes once the editor waits again: on its way back
    // it would find it before the keys and take them in its own mode.
    ASSERT_NE(waitsForKeys("/proc/" + std::to_string(child)), -1);
    pty.output.clear();
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &shells), 0);
    // Echoed by the terminal, and handed over only with the line feed.
    ASSERT_TRUE(pty.type("c\n"));
    std::string read;
    char byte = 0;
    pollfd p{result[0], POLLIN, 0};
    while (poll(&p, 1, 20000) == 1 && ::read(result[0], &byte, 1) == 1) read += byte;
    close(result[0]);
    int status = 0;
    if (read.empty()) kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(read, "0:abc") << "the line did not end as typed: " << pty.output.shown();
    EXPECT_TRUE(pty.output.showsAtEnd("\r\033[Jvktsec:#abc\r\n")) << pty.output.shown();
    EXPECT_EQ(pty.output.shown(), "c\r\n\r\033[Jvktsec:#abc\r\n");
    EXPECT_TRUE(sameMode(pty.mode(), shells));
}

// The console first in its session (a terminal or ssh started it as its
// command): the system drops the stop of a Ctrl-Z, as no shell could
// continue it. That changes nothing: the screen stays as it was, even with a
// line of several rows, the console goes on reading in its mode, and a later
// Ctrl-\ still puts the caller's mode back.
TEST(LineEditorSignals, CtrlZThatTheSystemDropsChangesNothing) {
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    const termios callers = pty.mode();
    ConsoleChild console(pty, {SIGQUIT}, true);
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    ASSERT_TRUE(pty.waitForRaw());
    std::string typed;
    for (int i = 0; i < 160; ++i) typed += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(pty.type(typed));
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#" + typed));
    pty.output.clear();
    const long before = waitsForKeys(console.proc());
    ASSERT_NE(before, -1);
    ASSERT_TRUE(pty.type("\x1a"));  // Ctrl-Z
    ASSERT_NE(waitsForKeys(console.proc(), before), -1);
    EXPECT_TRUE(isEditorsMode(pty.mode()));
    ASSERT_TRUE(pty.type("c"));
    ASSERT_TRUE(pty.output.showsAtEnd("c"));
    EXPECT_EQ(pty.output.shown(), "c");  // nothing drawn for the stop that did not happen
    ASSERT_TRUE(pty.type("\r"));
    EXPECT_EQ(console.nextLine(), typed + "c");
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    ASSERT_TRUE(pty.type("\x1c"));  // Ctrl-backslash
    const int status = console.waitForEnd();
    ASSERT_NE(status, -1) << "the console did not end";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_TRUE(sameMode(pty.mode(), callers));
}

// SIGTTOU from outside while keys come, the console first in its session:
// the system drops every one of those stops, also one that meets the
// reading thread inside its terminal lock, and none changes the screen:
// a wrapped line shows only its echo, and Enter sends it as typed.
TEST(LineEditorSignals, StopsThatTheSystemDropsWhileKeysComeDrawNothing) {
    PtyTerminal pty(30);
    ASSERT_TRUE(pty.ok());
    ConsoleChild console(pty, {SIGQUIT}, true);
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    ASSERT_TRUE(pty.waitForRaw());
    long sleeps = waitsForKeys(console.proc());
    ASSERT_NE(sleeps, -1);
    std::string typed;
    for (int i = 0; i < 150; ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));
        typed += key;
        ASSERT_TRUE(pty.type(key));
        // Right behind the key, so that some meet the reading thread at work.
        ASSERT_EQ(kill(console.pid, SIGTTOU), 0);
        ASSERT_TRUE(pty.output.showsAtEnd(key));
        sleeps = waitsForKeys(console.proc(), sleeps);
        ASSERT_NE(sleeps, -1);
    }
    EXPECT_EQ(vktVisibleText(pty.output.shown()), vktVisibleText("vktsec:#" + typed));
    EXPECT_TRUE(isEditorsMode(pty.mode()));
    ASSERT_TRUE(pty.type("\r"));
    EXPECT_EQ(console.nextLine(), typed);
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

// What the played shell's console does besides reading lines.
struct PlayedConsole {
    // A thread of its own prints through the output guard all along, and
    // holds the guard open a while each time, as a notice being printed.
    bool printer = false;
    // After each line it waits for PlayedShell::next() before it reads the
    // next one, as while a command runs.
    bool paced = false;
    // The terminal keeps what it holds at Ctrl-C (stty noflsh), set before
    // the console starts.
    bool noflsh = false;
};

// A shell's job control played exactly, one order at a time: the console is
// a job of its own on the shell's terminal, in one thread (another one only
// with a printer), so that the signals a kill sends together (bash's kill %1
// of a stopped job: SIGTERM, then SIGCONT) meet that thread nested, one
// handler below the other. Its standard output is the terminal, and Ctrl-C
// reaches it as in the console's shell loop. Every line it reads is sent
// back in brackets; its printer numbers its notices and reports a stop
// signal it finds open inside a guard.
class PlayedShell {
  public:
    explicit PlayedShell(PtyTerminal& pty, PlayedConsole played = {}) {
        int orderPipe[2], answerPipe[2], linePipe[2], goPipe[2], reportPipe[2];
        if (pipe(orderPipe) != 0 || pipe(answerPipe) != 0 || pipe(linePipe) != 0 ||
            pipe(goPipe) != 0 || pipe(reportPipe) != 0) {
            return;
        }
        if (played.noflsh) {
            termios mode = pty.mode();
            mode.c_lflag |= NOFLSH;
            if (tcsetattr(pty.slave(), TCSANOW, &mode) != 0) return;
        }
        pty.output.stop();  // forked with no thread running; nothing typed meanwhile
        shell = fork();
        if (shell != 0) {
            pty.output.start(pty.master());
            for (int fd : {orderPipe[0], answerPipe[1], linePipe[1], goPipe[0], reportPipe[1]}) {
                close(fd);
            }
            orders = orderPipe[1];
            answers = answerPipe[0];
            lines = linePipe[0];
            goes = goPipe[1];
            reports = reportPipe[0];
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
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            dup2(tty, STDOUT_FILENO);
            VktLog::getInstance().installSignals();
            catchInterruptKey();
            if (played.printer) startPrinter(reportPipe[1]);
            VktLineEditor editor(tty, stdout);
            VktTerminalModeHold hold(editor);
            std::string line;
            while (editor.readLine("vktsec:#", line) == 0) {
                line = "[" + line + "]\n";
                if (write(linePipe[1], line.data(), line.size()) < 0) _exit(3);
                if (!played.paced) continue;
                // In poll, where a sanitizer that holds signals back until a
                // call it watches as blocking runs the handlers at once.
                pollfd go{goPipe[0], POLLIN, 0};
                while (poll(&go, 1, -1) < 0 && errno == EINTR) {
                }
                if (read(goPipe[0], &byte, 1) != 1) _exit(0);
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
            if (order[0] == 'z' || order[0] == 'Z' || order[0] == 'b') {
                // Ctrl-Z, and the shell takes its terminal back; as bash with
                // its own mode put back ('z'), or as dash without ('Z'), where
                // the console must have put it back. 'b': a burst, the stop
                // followed at once by another stop signal.
                killpg(console, SIGTSTP);
                if (order[0] == 'b') killpg(console, order[1]);
                if (waitpid(console, &status, WUNTRACED) == console && WIFSTOPPED(status)) {
                    answer = 'y';
                }
                tcsetpgrp(tty, getpgrp());
                termios now{};
                if (order[0] == 'Z' && (tcgetattr(tty, &now) != 0 || !sameMode(now, cooked))) {
                    answer = 'm';
                }
                tcsetattr(tty, TCSANOW, &cooked);
            } else if (order[0] == 'w') {
                // A stop that came from the terminal (Ctrl-Z typed): the shell
                // sees it and takes its terminal back.
                if (waitpid(console, &status, WUNTRACED) == console && WIFSTOPPED(status)) {
                    answer = 'y';
                }
                tcsetpgrp(tty, getpgrp());
                tcsetattr(tty, TCSANOW, &cooked);
            } else if (order[0] == 'S') {
                // kill -STOP from elsewhere: the shell sees the job stopped,
                // takes its terminal back and reads what waits there, as
                // bash does at its prompt.
                kill(console, SIGSTOP);
                if (waitpid(console, &status, WUNTRACED) == console && WIFSTOPPED(status)) {
                    answer = 'y';
                }
                tcsetpgrp(tty, getpgrp());
                tcsetattr(tty, TCSANOW, &cooked);
                int waiting = 0;
                char sink[256];
                while (ioctl(tty, FIONREAD, &waiting) == 0 && waiting > 0 &&
                       read(tty, sink, std::min<size_t>(sizeof(sink), waiting)) > 0) {
                }
            } else if (order[0] == 'f') {
                // fg: the terminal to the job, then the continue.
                tcsetpgrp(tty, console);
                killpg(console, SIGCONT);
                answer = 'y';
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
        for (int fd : {orders, answers, lines, goes, reports}) {  // ends the shell and the console
            if (fd >= 0) close(fd);
        }
        int status = 0;
        if (shell > 0) waitpid(shell, &status, 0);
    }
    bool ok() const { return shell > 0; }
    // Gives the shell an order and returns its answer: 'y' done ('m' after
    // Ctrl-Z: the shell's mode was not back); after a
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
    // The next line the console read, in brackets, or "" when none comes.
    std::string nextLine() {
        std::string line;
        char byte = 0;
        pollfd p{lines, POLLIN, 0};
        while (poll(&p, 1, 20000) == 1 && read(lines, &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        return line;
    }
    // A paced console reads its next line.
    bool next() { return write(goes, "g", 1) == 1; }
    // The printer's thread id, once it has started; then whether it found a
    // stop signal open inside a guard since the last ask.
    pid_t printerThread() {
        pollfd p{reports, POLLIN, 0};
        pid_t tid = -1;
        if (poll(&p, 1, 20000) != 1 || read(reports, &tid, sizeof(tid)) != sizeof(tid)) return -1;
        return tid;
    }
    bool printerSawAStopOpen() {
        pollfd p{reports, POLLIN, 0};
        char byte = 0;
        return poll(&p, 1, 0) == 1 && read(reports, &byte, 1) == 1;
    }

  private:
    // The printer: made as the console makes its threads, with the
    // asynchronous signals blocked; notices numbered from 0, one every few
    // milliseconds, the guard held a while after each.
    static void startPrinter(int report) {
        VktAsyncSignalsBlocked blocked;
        std::thread([report] {
            const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
            if (write(report, &self, sizeof(self)) != sizeof(self)) _exit(14);
            for (int i = 0;; ++i) {
                {
                    VktBackgroundOutput output;
                    sigset_t mask;
                    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
                        if (sigismember(&mask, sig) == 0 && write(report, "!", 1) != 1) _exit(15);
                    }
                    printf("notice %d\n", i);
                    usleep(2000);  // the guard held open, as a long notice holds it
                }
                usleep(3000);
            }
        }).detach();
    }

    pid_t shell = -1;
    int orders = -1;
    int answers = -1;
    int lines = -1;
    int goes = -1;
    int reports = -1;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer takes a SIGSEGV at its default action itself: it reports it and
// exits.
constexpr char kEndedBySegv = 'x';
#else
constexpr char kEndedBySegv = 'd';
#endif

// At the played shell: `keys` typed, Ctrl-Z (the shell's mode put back by
// the shell, or not), `continues` continues in the background, each of
// which must stop the console again at once, then `signal` with a continue
// until it ends the console; the first `survived` do not.
void stopContinueAndEnd(bool shellRestores, size_t keys, int continues, int signal, int survived) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    PlayedShell shell(pty);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    ASSERT_TRUE(pty.waitForRaw());
    ASSERT_TRUE(pty.type(std::string(keys, 'k')));
    ASSERT_EQ(shell.tell(shellRestores ? 'z' : 'Z'), 'y');
    for (int i = 0; i < continues; ++i) ASSERT_EQ(shell.tell('c'), 's');
    for (int i = 0; i < survived; ++i) ASSERT_EQ(shell.tell('c', signal), 's');
    EXPECT_EQ(shell.tell('c', signal), signal == SIGSEGV ? kEndedBySegv : 'd');
}

// Stopped in the background, the console ends by an ending signal as soon as
// it is continued, though the signal and the continue reach its one thread
// together; one it survives leaves it stopped again, and the next ends it.
// The shell's mode stays on the terminal throughout.
TEST(LineEditorSignals, StoppedInTheBackgroundItEndsBySignalsThatComeWithAContinue) {
    struct Row {
        int signal;
        int survived;
        bool bg;  // continued in the background first, else signalled right after Ctrl-Z
        bool shellRestores = true;  // its own mode after Ctrl-Z (bash), else not (dash)
    };
    const Row rows[] = {
        {SIGTERM, 1, true},         {SIGTERM, 1, false},      {SIGSEGV, 1, true},
        {SIGSEGV, 1, false},        {SIGHUP, 0, true},        {SIGHUP, 0, false},
        {SIGUSR1, 0, true},         {SIGRTMIN, 0, true},      {SIGQUIT, 0, false, false},
        {SIGUSR1, 0, false, false}, {SIGTERM, 1, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.bg ? " after bg" : " after Ctrl-Z") +
                     (row.shellRestores ? "" : ", the shell's mode not put back by the shell"));
        stopContinueAndEnd(row.shellRestores, 0, row.bg ? 1 : 0, row.signal, row.survived);
    }
}

// Seeded rounds of the same: each continue in the background, however many
// come, finds the console able to stop again, and the signal that comes
// last still ends it. Keys typed just before the Ctrl-Z make it come, now
// and then, while the console draws them rather than while it waits.
TEST(LineEditorSignals, EveryContinueInTheBackgroundStopsItAgain) {
    struct Ending {
        int signal;
        int survived;
    };
    const Ending endings[] = {{SIGTERM, 1}, {SIGSEGV, 1}, {SIGHUP, 0}, {SIGUSR1, 0}};
    std::mt19937 random(20261216);
    for (int round = 0; round < 10; ++round) {
        const bool shellRestores = random() % 2 == 0;
        const int continues = static_cast<int>(random() % 5);
        const Ending ending = endings[random() % 4];
        const size_t keys = random() % 3 == 0 ? 0 : 1 + random() % 200;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(keys) + " keys, " +
                     std::to_string(continues) + " continues, then " + strsignal(ending.signal));
        stopContinueAndEnd(shellRestores, keys, continues, ending.signal, ending.survived);
    }
}

// The played shell's console: its process (the terminal's foreground group
// leader while it has the terminal), or -1.
pid_t playedConsole(PtyTerminal& pty) {
    pid_t group = -1;
    return ioctl(pty.master(), TIOCGPGRP, &group) == 0 ? group : -1;
}

// Stops that come together while another thread prints (a notice of the link
// under way): the stop signals reach the reading thread only, so a burst is
// one stop there and one fg brings the console back to read in the
// foreground. No other thread ever has a stop signal open, inside its
// output guard either.
TEST(LineEditorSignals, StopsThatComeWhileAnotherThreadPrintsAreOneStop) {
    for (int round = 0; round < 6; ++round) {
        const int second = round % 2 == 0 ? SIGTTOU : SIGTTIN;
        SCOPED_TRACE("round " + std::to_string(round) + ": SIGTSTP, then " + strsignal(second));
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        PlayedShell shell(pty, {true, false});
        ASSERT_TRUE(shell.ok());
        ASSERT_NE(shell.printerThread(), -1);
        ASSERT_TRUE(pty.output.shows("notice 2"));
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_EQ(shell.tell('b', second), 'y');
        ASSERT_EQ(shell.tell('f'), 'y');
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type("abc\r"));
        EXPECT_EQ(shell.nextLine(), "[abc]");
        EXPECT_FALSE(shell.printerSawAStopOpen());
    }
}

// The numbers of the notices shown, in order.
std::vector<int> noticesShown(const std::string& shown) {
    std::vector<int> numbers;
    for (size_t at = shown.find("notice "); at != std::string::npos;
         at = shown.find("notice ", at + 1)) {
        numbers.push_back(atoi(shown.c_str() + at + 7));
    }
    return numbers;
}

// With tostop, another thread's output in the background stops the console,
// as the system stops any program that writes from the background, though
// the reading thread is busy with a command and waits for no keys: the
// reading thread takes the stop, asked by the printing one. Each bg stops it
// again; nothing but the notice already under way at Ctrl-Z shows in the
// background, and after fg every notice comes, in order, none lost.
TEST(LineEditorSignals, AnotherThreadsOutputStopsTheConsoleInTheBackgroundWithTostop) {
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    termios mode = pty.mode();
    mode.c_lflag |= TOSTOP;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &mode), 0);
    PlayedShell shell(pty, {true, true});
    ASSERT_TRUE(shell.ok());
    ASSERT_NE(shell.printerThread(), -1);
    ASSERT_TRUE(pty.waitForRaw());
    ASSERT_TRUE(pty.type("x\r"));
    ASSERT_EQ(shell.nextLine(), "[x]");  // a command runs from now on
    ASSERT_TRUE(pty.output.shows("notice 2"));
    ASSERT_EQ(shell.tell('z'), 'y');
    // What the console printed before the stop is no output of the background.
    std::string all;
    ASSERT_TRUE(pty.readAll(all));
    for (int bg = 0; bg < 3; ++bg) ASSERT_EQ(shell.tell('c'), 's') << bg;
    std::string background;
    ASSERT_TRUE(pty.readAll(background));
    EXPECT_LE(noticesShown(background).size(), 1u) << vktVisibleText(background);
    EXPECT_EQ(background.find("vktsec:#"), std::string::npos) << vktVisibleText(background);
    all += background;
    const int before = noticesShown(all).back();
    ASSERT_EQ(shell.tell('f'), 'y');
    ASSERT_TRUE(pty.output.shows("notice " + std::to_string(before + 3)));
    all += pty.output.shown();
    const std::vector<int> numbers = noticesShown(all);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    EXPECT_FALSE(shell.printerSawAStopOpen());
    ASSERT_TRUE(shell.next());
    ASSERT_TRUE(pty.waitForRaw());
    ASSERT_TRUE(pty.type("y\r"));
    EXPECT_EQ(shell.nextLine(), "[y]");
}

// The system call a thread of a process waits in, from /proc; -1 when unknown.
long waitingCall(pid_t pid, pid_t tid) {
    long call = -1;
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    if (FILE* file = fopen((path + "/syscall").c_str(), "r")) {
        if (fscanf(file, "%ld", &call) != 1) call = -1;
        fclose(file);
    }
    return call;
}

// Ctrl-C wakes every thread of the console that waits for room on the
// terminal, the reading one and one that prints: a terminal that drops its
// output at Ctrl-C may wake no writer although room is there, so the wait
// must end by the signal, and the write is made again. Here the terminal's
// output is held (as by a terminal that falls behind) so that each thread
// waits in its write, and Ctrl-C must wake it there; once the output flows
// again the console reads on.
TEST(LineEditorSignals, CtrlCWakesEveryThreadThatWaitsForRoomOnTheTerminal) {
    for (const bool printer : {false, true}) {
        SCOPED_TRACE(printer ? "a printing thread" : "the reading thread");
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        PlayedShell shell(pty, {printer, false});
        ASSERT_TRUE(shell.ok());
        const pid_t printing = printer ? shell.printerThread() : -1;
        ASSERT_TRUE(pty.output.shows("vktsec:#"));
        ASSERT_TRUE(pty.waitForRaw());
        const pid_t console = playedConsole(pty);
        ASSERT_GT(console, 0);
        const pid_t writer = printer ? printing : console;
        ASSERT_EQ(tcflow(pty.slave(), TCOOFF), 0);
        if (!printer) {
            ASSERT_TRUE(pty.type("k"));  // its echo waits
        }
        // Polled: no event tells that a thread waits in a write.
        const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
        while (waitingCall(console, writer) != SYS_write &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(waitingCall(console, writer), SYS_write);
        const std::string task =
            "/proc/" + std::to_string(console) + "/task/" + std::to_string(writer);
        const long sleeps = consoleState(task).sleeps;
        ASSERT_TRUE(pty.type("\x03"));
        bool woken = false;
        while (!woken && std::chrono::steady_clock::now() < deadline + termtest::kShowPatience) {
            woken = consoleState(task).sleeps > sleeps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(woken) << "the writer was not woken";
        ASSERT_EQ(tcflow(pty.slave(), TCOON), 0);
        ASSERT_TRUE(pty.type("abc\r"));
        EXPECT_EQ(shell.nextLine(), printer ? "[abc]" : "[kabc]");
    }
}

// How the terminal comes to drop what it holds for a played console that runs
// a command: Ctrl-C, Ctrl-Z and fg, or a flush that no signal brings; and
// signals that flush nothing: SIGINT or SIGCONT sent by another process
// (kill -INT, kill -CONT), and Ctrl-C where the terminal keeps its input
// (noflsh).
// Besides: a kill -STOP during which the shell reads what waits; a SIGINT
// the terminal's master side raises (TIOCSIG), which flushes nothing;
// kill -TSTP and kill -CONT with no other job reading; and a kill -INT
// still pending when Ctrl-C is typed.
enum class Flush {
    None,
    CtrlC,
    CtrlZ,
    Silently,
    KillInt,
    KillCont,
    StopShellReads,
    TiocSig,
    TstpCont,
    PendingIntCtrlC
};

// Waits until the console at `proc` is stopped. Polled: no event tells it.
bool stoppedAt(const std::string& proc) {
    const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (FILE* status = fopen((proc + "/status").c_str(), "r")) {
            char row[256];
            bool stopped = false;
            while (fgets(row, sizeof(row), status) != nullptr) {
                if (strncmp(row, "State:", 6) == 0) stopped = strchr(row, 'T') != nullptr;
            }
            fclose(status);
            if (stopped) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A played console that runs a command between its lines, reading its first
// one.
struct BusyConsole {
    explicit BusyConsole(bool noflsh = false) : noflsh(noflsh), shell(pty, {false, true, noflsh}) {}
    // Set up, or a failure; then `pid` is the console's.
    void start() {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(shell.ok());
        ASSERT_TRUE(pty.output.shows("vktsec:#"));
        ASSERT_TRUE(pty.waitForRaw());
        pid = playedConsole(pty);
        ASSERT_GT(pid, 0);
        proc = "/proc/" + std::to_string(pid);
    }
    // Whether the terminal drops what waits for the console.
    bool dropsInput(Flush how) const {
        return how == Flush::Silently || how == Flush::StopShellReads ||
               ((how == Flush::CtrlC || how == Flush::CtrlZ || how == Flush::PendingIntCtrlC) &&
                !noflsh);
    }
    // Whether the terminal is in the shell's mode afterwards until the
    // console reads again: a return typed then would come as a line feed.
    static bool shellsModeAfter(Flush how) {
        return how == Flush::CtrlZ || how == Flush::StopShellReads || how == Flush::TstpCont;
    }
    void flush(Flush how) {
        const long sleeps = consoleState(proc).sleeps;
        if (how == Flush::StopShellReads) {
            ASSERT_EQ(shell.tell('S'), 'y');
            ASSERT_EQ(shell.tell('f'), 'y');
            ASSERT_NE(waitsForKeys(proc, sleeps), -1);
            return;
        }
        if (how == Flush::TstpCont || how == Flush::PendingIntCtrlC) {
            ASSERT_EQ(kill(pid, how == Flush::TstpCont ? SIGTSTP : SIGSTOP), 0);
            ASSERT_TRUE(stoppedAt(proc));
            if (how == Flush::PendingIntCtrlC) {
                ASSERT_EQ(kill(pid, SIGINT), 0);
                ASSERT_TRUE(pty.type("\x03"));
                // The key's flush done before the continue.
                ASSERT_TRUE(!dropsInput(how) || pty.waitForQueued(0));
            }
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            ASSERT_NE(waitsForKeys(proc, sleeps), -1);
            return;
        }
        if (how == Flush::TiocSig) {
            ASSERT_EQ(ioctl(pty.master(), TIOCSIG, SIGINT), 0);
        } else if (how == Flush::CtrlC) {
            ASSERT_TRUE(pty.type("\x03"));
        } else if (how == Flush::CtrlZ) {
            ASSERT_TRUE(pty.type("\x1a"));
            ASSERT_EQ(shell.tell('w'), 'y');
            ASSERT_EQ(shell.tell('f'), 'y');  // its mode comes back once it reads
        } else if (how == Flush::Silently) {
            ASSERT_EQ(tcflush(pty.slave(), TCIFLUSH), 0);
        } else if (how == Flush::KillInt || how == Flush::KillCont) {
            ASSERT_EQ(kill(pid, how == Flush::KillInt ? SIGINT : SIGCONT), 0);
        }
        if (dropsInput(how)) {
            ASSERT_TRUE(pty.waitForQueued(0));
        }
        // The signal taken: its handler woke the console, which waits again.
        // Keys typed before its look are among what it cannot tell from
        // the bytes that waited.
        if (how != Flush::None && how != Flush::Silently) {
            ASSERT_NE(waitsForKeys(proc, sleeps), -1);
        }
    }

    const bool noflsh;
    PtyTerminal pty{80};
    PlayedShell shell;
    pid_t pid = -1;
    std::string proc;
};

// A line feed belongs to the return before it only where it is the very byte
// that waited behind that return. Where that byte went unread (Ctrl-C or
// Ctrl-Z flush the terminal's input; the input flushed otherwise and nothing
// waits when the next read begins), a line feed that comes later is an Enter
// of its own. A signal that flushes nothing (sent by another process, or
// Ctrl-C where the terminal keeps its input) leaves the byte the return's.
// The console runs a command between its lines, as the paste of `help` and
// `x` with a bare return between meets it.
TEST(LineEditorSignals, ALineFeedIsTheReturnsOnlyWhereItIsTheByteThatWaitedBehindIt) {
    struct Row {
        const char* what;
        std::string pasted;  // the line "help" and what waits behind its return
        Flush flush;
        std::string then;  // typed before the next read
        std::string line;  // the next line read
        bool noflsh = false;
    };
    const Row rows[] = {
        {"Ctrl-C, then Ctrl-J", "help\rx", Flush::CtrlC, "\n", "[]"},
        {"Ctrl-Z, fg, then Ctrl-J", "help\rx", Flush::CtrlZ, "\n", "[]"},
        {"flushed, then Ctrl-J once the read waits", "help\rx", Flush::Silently, "", "[]"},
        {"Ctrl-C flushes a pasted line feed, then Ctrl-J", "help\r\n", Flush::CtrlC, "\n", "[]"},
        {"a pasted CR LF is one Enter", "help\r\n", Flush::None, "q\r", "[q]"},
        {"a pasted CR LF, then more", "help\r\nab\r", Flush::None, "", "[ab]"},
        {"kill -INT flushes nothing", "help\r\n", Flush::KillInt, "q\r", "[q]"},
        {"kill -CONT flushes nothing", "help\r\n", Flush::KillCont, "q\r", "[q]"},
        {"Ctrl-C under noflsh flushes nothing", "help\r\n", Flush::CtrlC, "q\r", "[q]", true},
        {"Ctrl-C under noflsh, then Ctrl-J", "help\rx", Flush::CtrlC, "\n", "[x]", true},
        {"kill -STOP, the shell reads what waited, fg, then Ctrl-J", "help\r\n",
         Flush::StopShellReads, "\nq\r", "[]"},
        {"TIOCSIG flushes nothing", "help\r\n", Flush::TiocSig, "q\r", "[q]"},
        {"kill -TSTP and kill -CONT, no other job reads", "help\r\n", Flush::TstpCont, "q\r",
         "[q]"},
        {"kill -INT pending as Ctrl-C flushes, then Ctrl-J", "help\r\n", Flush::PendingIntCtrlC,
         "\nq\r", "[]"},
        {"Ctrl-Z under noflsh, fg, then more", "help\r\n", Flush::CtrlZ, "q\r", "[q]", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BusyConsole console(row.noflsh);
        ASSERT_NO_FATAL_FAILURE(console.start());
        ASSERT_TRUE(console.pty.type(row.pasted));
        ASSERT_EQ(console.shell.nextLine(), "[help]");
        ASSERT_NO_FATAL_FAILURE(console.flush(row.flush));
        ASSERT_TRUE(console.pty.type(row.then));
        const long sleeps = consoleState(console.proc).sleeps;
        ASSERT_TRUE(console.shell.next());
        if (row.flush == Flush::Silently) {
            ASSERT_NE(waitsForKeys(console.proc, sleeps), -1);
            ASSERT_TRUE(console.pty.type("\n"));
        }
        EXPECT_EQ(console.shell.nextLine(), row.line);
    }
}

// Seeded steps of the same between the lines a busy console reads: text with
// bare returns, line feeds and CR LF, typed in one write before the next
// read or once it waits, and any of the flushes and signals above between;
// on a terminal that flushes at Ctrl-C and Ctrl-Z, and on one that does not
// (noflsh). Every line read is the one a reader of the bytes expects who
// drops a line feed only where it is the very byte that waited behind the
// return before it: it came in the same write, and neither a flush nor
// another reader took it meanwhile, whatever signal came.
void randomLinesAroundFlushes(bool noflsh) {
    std::mt19937 random(20261216);
    BusyConsole console(noflsh);
    ASSERT_NO_FATAL_FAILURE(console.start());
    PtyTerminal& pty = console.pty;
    PlayedShell& shell = console.shell;
    // The reader of the bytes: what waits unread, and whether it came behind
    // the last return read.
    std::string waiting;
    bool behindReturn = false;
    auto expectLine = [&] {
        if (behindReturn && !waiting.empty() && waiting[0] == '\n') waiting.erase(0, 1);
        const size_t end = waiting.find_first_of("\r\n");
        const std::string line = "[" + waiting.substr(0, end) + "]";
        behindReturn = waiting[end] == '\r' && end + 1 < waiting.size();
        waiting.erase(0, end + 1);
        return line;
    };
    auto text = [&] {
        static const char* const ends[] = {"\r", "\n", "\r\n"};
        std::string chunk;
        for (int lines = 1 + static_cast<int>(random() % 2); lines > 0; --lines) {
            chunk += std::string(random() % 3, static_cast<char>('a' + random() % 26));
            chunk += ends[random() % 3];
        }
        if (random() % 3 == 0) chunk += random() % 2 == 0 ? "\n" : "z";
        return chunk;
    };
    ASSERT_TRUE(pty.type("go\r"));
    waiting = "go\r";
    ASSERT_EQ(shell.nextLine(), expectLine());

    for (int step = 0; step < 80; ++step) {
        // Not the pending kill -INT: under noflsh nothing tells when its
        // Ctrl-C was taken.
        const Flush flush = static_cast<Flush>(random() % 9);
        // Ahead of the read, or once it waits; after the shell's mode or a
        // silent flush always the latter: that mode would turn a return into
        // a line feed, and nothing tells of a flush that no signal brings.
        const bool ahead =
            !BusyConsole::shellsModeAfter(flush) && flush != Flush::Silently && random() % 2 == 0;
        std::string typed = text();
        SCOPED_TRACE("step " + std::to_string(step) + ": flush " +
                     std::to_string(static_cast<int>(flush)) +
                     (ahead ? ", typed ahead " : ", typed once it waits ") + vktVisibleText(typed) +
                     " behind " + vktVisibleText(waiting));
        ASSERT_NO_FATAL_FAILURE(console.flush(flush));
        // Flushed, or read by the shell during a stop: the byte that waited
        // is gone. Any other signal leaves it the return's.
        if (console.dropsInput(flush)) {
            waiting.clear();
            behindReturn = false;
        }
        // A line already waiting whole is read at once: what is typed once
        // the read waits would race with its return.
        const size_t from = behindReturn && !waiting.empty() && waiting[0] == '\n' ? 1 : 0;
        if (!ahead && waiting.find_first_of("\r\n", from) != std::string::npos) typed.clear();
        if (ahead) {
            ASSERT_TRUE(pty.type(typed));
            waiting += typed;
            ASSERT_TRUE(pty.waitForQueued(static_cast<int>(waiting.size())));
        }
        const long sleeps = consoleState(console.proc).sleeps;
        ASSERT_TRUE(shell.next());
        if (!typed.empty() && !ahead) {
            ASSERT_NE(waitsForKeys(console.proc, sleeps), -1);
            if (waiting.empty()) behindReturn = false;  // nothing waited at the read
            ASSERT_TRUE(pty.type(typed));
            waiting += typed;
        }
        ASSERT_EQ(shell.nextLine(), expectLine());
    }
}

TEST(LineEditorSignals, RandomLinesAroundFlushesDropOnlyTheLineFeedThatWaitedBehindAReturn) {
    for (const bool noflsh : {false, true}) {
        SCOPED_TRACE(noflsh ? "noflsh" : "flsh");
        randomLinesAroundFlushes(noflsh);
    }
}

// A terminal is the one the console knows only where it is the same node:
// pts/K of a second devpts instance has the number of the machine's pts/K,
// the console's controlling terminal, and is another terminal. Read from
// there, it is neither lost nor another job's, and a line typed there is read.
TEST(LineEditorSignals, ATerminalOfAnotherDevptsInstanceIsAnotherTerminal) {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root to mount a second devpts instance";
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    const int number = atoi(pty.name().c_str() + pty.name().rfind('/') + 1);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pty.output.stop();  // forked with no thread running
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        auto say = [&](const std::string& what) {
            _exit(write(result[1], what.data(), what.size()) < 0 ? 3 : 0);
        };
        setsid();
        const int controlling = open(pty.name().c_str(), O_RDWR);
        // Over /tmp in a mount namespace of its own: nothing is left behind.
        const char* folder = "/tmp";
        if (controlling < 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("devpts", folder, "devpts", 0, "newinstance,ptmxmode=0600") != 0) {
            say("skip");
        }
        // Its pts/K: the masters of pts/0 to pts/K opened there.
        int master = -1;
        std::string other;
        for (int i = 0; i <= number; ++i) {
            master = open((std::string(folder) + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
            int index = -1;
            if (master < 0 || ioctl(master, TIOCGPTN, &index) != 0) say("skip");
            other = std::string(folder) + "/" + std::to_string(index);
        }
        int unlock = 0;
        if (ioctl(master, TIOCSPTLCK, &unlock) != 0) say("skip");
        const int input = open(other.c_str(), O_RDWR | O_NOCTTY);
        struct stat mine {};
        struct stat theirs {};
        if (input < 0 || fstat(input, &theirs) != 0 || fstat(controlling, &mine) != 0 ||
            mine.st_rdev != theirs.st_rdev) {
            say("skip");
        }
        // The controlling terminal seen, as an output guard sees it.
        VktHoldsTerminal(controlling);
        std::string line;
        const std::string seen = "lost=" + std::to_string(VktTerminalLost(input)) +
                                 " held=" + std::to_string(VktHoldsTerminal(input));
        if (write(master, "abc\r", 4) != 4) say("skip");
        FILE* out = fdopen(dup(input), "w");
        int status = -9;
        {
            VktLineEditor editor(input, out);
            VktTerminalModeHold hold(editor);
            status = editor.readLine("vktsec:#", line);
        }
        say(seen + " read=" + std::to_string(status) + ":" + line);
    }
    pty.output.start(pty.master());
    close(result[1]);
    ASSERT_GT(child, 0);
    std::string said;
    char byte = 0;
    pollfd p{result[0], POLLIN, 0};
    while (poll(&p, 1, 20000) == 1 && read(result[0], &byte, 1) == 1) said += byte;
    close(result[0]);
    if (said.empty()) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (said == "skip") GTEST_SKIP() << "skipped: no second devpts instance with a pts/" << number;
    EXPECT_EQ(said, "lost=0 held=1 read=0:abc");
}

// No byte goes to a terminal the session left: output printed through a
// guard, and flushed there, once the console's controlling terminal is no
// longer its session's, reaches nothing; before, it shows.
TEST(LineEditorSignals, NothingPrintedReachesATerminalTheSessionLeft) {
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pty.output.stop();  // forked with no thread running
    const pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        setsid();
        const int tty = open(pty.name().c_str(), O_RDWR);  // the controlling terminal
        if (tty < 0 || dup2(tty, STDOUT_FILENO) < 0) _exit(10);
        signal(SIGHUP, SIG_IGN);  // the session's end tells its foreground
        auto notice = [](const char* text) {
            VktBackgroundOutput output;
            std::printf("%s\n", text);
            std::fflush(stdout);
        };
        VktHoldsTerminal(STDOUT_FILENO);  // seen as the controlling terminal
        notice("before");
        if (ioctl(tty, TIOCNOTTY) != 0) _exit(11);  // the session leaves it
        notice("after");
        _exit(write(done[1], "d", 1) == 1 ? 0 : 12);
    }
    pty.output.start(pty.master());
    close(done[1]);
    ASSERT_GT(child, 0);
    char byte = 0;
    pollfd p{done[0], POLLIN, 0};
    const bool finished = poll(&p, 1, 20000) == 1 && read(done[0], &byte, 1) == 1;
    close(done[0]);
    if (!finished) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(finished) << status;
    std::string shown;
    ASSERT_TRUE(pty.readAll(shown));
    EXPECT_EQ(vktVisibleText(shown), vktVisibleText("before\r\n"));
}

#ifdef VKT_CONSOLE_BINARY
// The environment a sanitizer tree's console runs with: the CI's options,
// and a SIGSEGV or SIGBUS at its default action the system's, as without a sanitizer,
// not a report on a thread that a stop can hold.
std::vector<std::string> sanitizerEnvironment() {
    std::vector<std::string> env;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* given = getenv(name);
        std::string value = given != nullptr ? given : "";
        if (std::string(name) != "UBSAN_OPTIONS")
            value += (value.empty() ? "" : ":") + std::string("handle_segv=0:handle_sigbus=0");
        env.push_back(std::string(name) + "=" + value);
    }
#endif
    return env;
}

// A private mount namespace with its own /tmp, as the end-to-end tests use:
// the console never meets a real agent's socket there. `keep` (the console's
// folder) stays reachable where it lies under /tmp. False where it cannot
// be made (not root).
bool enterPrivateTmp(const std::string& keep) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    const bool underTmp = keep.rfind("/tmp/", 0) == 0;
    const int kept = underTmp ? open(keep.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) return false;
    if (kept >= 0) {
        const std::string from = "/proc/self/fd/" + std::to_string(kept);
        for (size_t slash = 5; slash != std::string::npos; slash = keep.find('/', slash + 1)) {
            mkdir(keep.substr(0, slash).c_str(), 0755);
        }
        mkdir(keep.c_str(), 0755);
        if (mount(from.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        close(kept);
    }
    return true;
}

// The console started from a real interactive shell on a pseudo-terminal, as
// a job of its own, in a private mount namespace. bash reports a job's
// change before its next prompt, not at once: set -b has it print the report
// from its signal handler, where it can wait for good on a lock of its own
// allocator. dash puts no mode of its own back on the terminal, so what the
// console leaves there stays.
class ShellSession {
  public:
    static constexpr const char* kPrompt = "@shell@ ";

    ShellSession(PtyTerminal& pty, const char* shellPath) : pty(pty) {
        const std::string binary = VKT_CONSOLE_BINARY;
        const std::string folder = binary.substr(0, binary.rfind('/'));
        std::vector<std::string> env = {std::string("PS1=") + kPrompt, "TERM=dumb",
                                        "INPUTRC=/dev/null", "HISTFILE=/dev/null",
                                        "PATH=/usr/bin:/bin"};
        for (const std::string& more : sanitizerEnvironment()) env.push_back(more);
        pty.output.stop();  // forked with no thread running; nothing typed meanwhile
        shell = fork();
        if (shell != 0) {
            pty.output.start(pty.master());
            return;
        }
        if (!enterPrivateTmp(folder)) _exit(12);
        // A shell started from a script's `&` has SIGINT and SIGQUIT
        // ignored, and its jobs keep them so: the shell starts as a
        // terminal's would, every signal at its default.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        setsid();
        const int tty = open(pty.name().c_str(), O_RDWR);  // the controlling terminal
        if (tty < 0) _exit(10);
        for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
        if (tty > 2) close(tty);
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        const bool bash = std::string(shellPath).find("bash") != std::string::npos;
        char* const bashArgv[] = {const_cast<char*>(shellPath), const_cast<char*>("--norc"),
                                  const_cast<char*>("--noprofile"), const_cast<char*>("-i"),
                                  nullptr};
        char* const dashArgv[] = {const_cast<char*>(shellPath), const_cast<char*>("-i"), nullptr};
        execve(shellPath, bash ? bashArgv : dashArgv, envp.data());
        _exit(11);
    }
    ~ShellSession() {
        if (console > 0) kill(-console, SIGKILL);
        if (consoleHandle >= 0) close(consoleHandle);
        if (shell > 0) {
            kill(shell, SIGKILL);
            int status = 0;
            waitpid(shell, &status, 0);
        }
    }
    bool ok() const { return shell > 0; }
    // Started, and its first prompt shown.
    bool ready() { return ok() && pty.output.showsAtEnd(kPrompt); }

    // Types one command line and waits for the shell's next prompt.
    bool run(const std::string& command) {
        pty.output.clear();
        return pty.type(command + "\n") && pty.output.showsAtEnd(kPrompt);
    }
    // Starts the console, in the foreground or with &; true once it reads in
    // its mode (with &, after the shell has said it stopped and a fg).
    // `launcher`: a command line the console's path is appended to, which
    // runs it (env --block-signal: with signals blocked).
    // `shownInBackground`: what the screen showed until bash said it stopped.
    bool startConsole(bool background = false, const std::string& launcher = "",
                      std::string* shownInBackground = nullptr) {
        pty.output.clear();
        if (!pty.type(launcher + VKT_CONSOLE_BINARY + (background ? " &\n" : "\n"))) {
            return false;
        }
        if (background) {
            if (!pty.output.shows(kPrompt)) return false;
            console = startedJob(pty.output.shown());
            const bool stopped = console > 0 && reportsSettledStop(-1);
            console = -1;
            if (!stopped) return false;
            if (shownInBackground != nullptr) *shownInBackground = pty.output.shown();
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
    pid_t consolePid() const { return console; }
    // Whether the shell ended (and was reaped), waiting as long as the screen
    // is waited for.
    bool shellEnded() {
        const auto patience =
            std::chrono::duration_cast<std::chrono::milliseconds>(termtest::kShowPatience);
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, shell, 0));
        pollfd p{handle, POLLIN, 0};
        const bool ended = handle >= 0 && poll(&p, 1, static_cast<int>(patience.count())) == 1;
        if (handle >= 0) close(handle);
        int status = 0;
        if (!ended || waitpid(shell, &status, 0) != shell) return false;
        shell = -1;
        return true;
    }
    pid_t shellPid() const { return shell; }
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
    // Whether the shell's report of the job stopped is on the screen, whole.
    static bool stoppedReport(const std::string& shown) {
        const size_t stopped = shown.find("Stopped");
        return stopped != std::string::npos && shown.find('\n', stopped) != std::string::npos;
    }
    // The leader bash names for a job started with & ("[1] 4242"), or -1.
    static pid_t startedJob(const std::string& shown) {
        const size_t id = shown.find("] ");
        return id == std::string::npos ? -1 : static_cast<pid_t>(atol(shown.c_str() + id + 2));
    }
    // bash's word that the console is stopped, once it has settled stopped
    // after a command typed at bash: its report, or else its job table asked
    // until it has the stop. A report comes only before a prompt, and none
    // comes where bash saw no change: a continue and the stop behind it that
    // reach bash together leave the job as it was. Nothing shown is cleared.
    bool reportsSettledStop(long sleepsBefore) {
        return pty.output.showsWhen(promptAfter(0)) && consoleSettledStopped(sleepsBefore) &&
               reportsStop();
    }
    // bash's report of the job stopped, its job table asked until it has it:
    // its fg continues only a job it has seen stopped. Nothing shown is cleared.
    bool reportsStop() {
        const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
        while (!stoppedReport(pty.output.shown())) {
            const size_t from = pty.output.shown().size();
            if (std::chrono::steady_clock::now() >= deadline || !pty.type("jobs %%\n") ||
                !pty.output.showsWhen(promptAfter(from))) {
                return false;
            }
        }
        return true;
    }
    // The report of a job stopped in the foreground, and the shell's prompt
    // after it: the shell has the terminal back and reads. (A report alone
    // does not say so.)
    static bool stoppedAtPrompt(const std::string& shown) {
        const std::string prompt = kPrompt;
        return stoppedReport(shown) && shown.size() >= prompt.size() &&
               shown.compare(shown.size() - prompt.size(), prompt.size(), prompt) == 0;
    }
    bool backAtPrompt() { return pty.output.showsWhen(stoppedAtPrompt); }
    // The console's state and the terminal's foreground, for a failure's message.
    std::string describe() const {
        std::string text = "console " + std::to_string(console);
        if (FILE* status = fopen(("/proc/" + std::to_string(console) + "/status").c_str(), "r")) {
            char row[256];
            while (fgets(row, sizeof(row), status) != nullptr) {
                if (strncmp(row, "State:", 6) == 0 || strncmp(row, "ShdPnd:", 7) == 0 ||
                    strncmp(row, "SigPnd:", 7) == 0) {
                    text += ", " + std::string(row, strcspn(row, "\n"));
                }
            }
            fclose(status);
        }
        pid_t group = -1;
        ioctl(pty.master(), TIOCGPGRP, &group);
        return text + ", foreground " + std::to_string(group) + ", shell " + std::to_string(shell);
    }
    // How often the console's main thread went to sleep so far; a stop is
    // one. Stopped all along, it keeps its count.
    long consoleSleeps() const { return consoleState("/proc/" + std::to_string(console)).sleeps; }
    // Whether the console ran since it had slept `sleepsBefore` times and is
    // stopped again with every other signal sent to it taken, or has ended.
    // Stopped without having run, it is as it was before bash read the step:
    // a look then tells nothing, and bash's report of a stop can be a repeat
    // made right after its kill, before the console ran.
    bool consoleSettledStopped(long sleepsBefore) {
        // A stop signal may stay pending beside the stop it made, and so may
        // the console's own wake-up call, sent by a thread that asked for a
        // stop while the reading thread held it.
        constexpr uint64_t kStopBits =
            (uint64_t{1} << (SIGTTOU - 1)) | (uint64_t{1} << (SIGTTIN - 1)) |
            (uint64_t{1} << (SIGTSTP - 1)) | (uint64_t{1} << (SIGSTOP - 1)) |
            (uint64_t{1} << (kVktWakeSignal - 1));
        const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
        const std::string path = "/proc/" + std::to_string(console) + "/status";
        for (int waits = 0; std::chrono::steady_clock::now() < deadline;) {
            bool stopped = false;
            bool pending = false;
            bool gone = true;
            long sleeps = -1;
            if (FILE* status = fopen(path.c_str(), "r")) {
                char row[256];
                while (fgets(row, sizeof(row), status) != nullptr) {
                    if (strncmp(row, "voluntary_ctxt_switches:", 24) == 0) sleeps = atol(row + 24);
                    if (strncmp(row, "State:", 6) == 0) {
                        stopped = strchr(row, 'T') != nullptr;
                        gone = strchr(row, 'Z') != nullptr;
                    }
                    if (strncmp(row, "SigPnd:", 7) == 0 || strncmp(row, "ShdPnd:", 7) == 0) {
                        pending = pending || (strtoull(row + 7, nullptr, 16) & ~kStopBits) != 0;
                    }
                }
                fclose(status);
            }
            if (gone || (stopped && !pending && sleeps > sleepsBefore)) return true;
            // bash continues a stopped job after SIGTERM or SIGHUP only where
            // its table has it stopped; right after a continue it can still
            // have it running. The continue it would have sent comes here.
            if (stopped && pending && ++waits % 50 == 0) kill(console, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polled: no event tells it
        }
        return false;
    }

  private:
    // Whether the shell's prompt is shown past `from`.
    static std::function<bool(const std::string&)> promptAfter(size_t from) {
        return [from](const std::string& shown) {
            return shown.find(kPrompt, from) != std::string::npos;
        };
    }

    PtyTerminal& pty;
    pid_t shell = -1;
    pid_t console = -1;
    int consoleHandle = -1;
};

// The console back in the foreground with `typed` shown: it reads in its
// mode, one more key runs the line as shown, and `exit` ends it.
void runShownLineThenExit(PtyTerminal& pty, ShellSession& shell, const std::string& typed) {
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#" + typed)) << vktVisibleText(pty.output.shown());
    ASSERT_TRUE(pty.waitForRaw());
    pty.output.clear();
    ASSERT_TRUE(pty.type("x\n"));
    EXPECT_TRUE(pty.output.shows("[Error] " + typed + "x: command not found"))
        << pty.output.shown();
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    ASSERT_TRUE(pty.type("exit\n"));
    ASSERT_TRUE(shell.consoleEnded());
}

// The signal mask of each thread of a process, from /proc: the main
// thread's first.
std::vector<uint64_t> threadMasks(pid_t pid) {
    std::vector<uint64_t> masks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::vector<std::string> ids = {std::to_string(pid)};
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && std::to_string(pid) != entry->d_name)
                ids.push_back(entry->d_name);
        }
        closedir(dir);
    }
    for (const std::string& id : ids) {
        FILE* status = fopen((tasks + id + "/status").c_str(), "r");
        if (status == nullptr) continue;
        char row[256];
        while (fgets(row, sizeof(row), status) != nullptr) {
            if (strncmp(row, "SigBlk:", 7) == 0) masks.push_back(strtoull(row + 7, nullptr, 16));
        }
        fclose(status);
    }
    return masks;
}

// Whatever its parent blocked, the console's reading thread has every signal
// open, and each of its other threads the wake-up call (a printing thread is
// woken by it at Ctrl-C). A thread that blocks SIGSEGV is none of the
// console's, which all take their own faults: a sanitizer's, which takes no
// signal. The reading thread blocks them only for a moment (a change of the
// mode): asked again until that is so or time runs out. Polled: no event
// tells it.
bool opensItsSignals(pid_t pid) {
    const uint64_t wake = uint64_t{1} << (kVktWakeSignal - 1);
    const uint64_t fault = uint64_t{1} << (SIGSEGV - 1);
    auto settled = [&](const std::vector<uint64_t>& masks) {
        if (masks.size() < 2 || masks[0] != 0) return false;
        for (size_t i = 1; i < masks.size(); ++i) {
            if ((masks[i] & fault) == 0 && (masks[i] & wake) != 0) return false;
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
    while (!settled(threadMasks(pid))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    struct Row {
        std::vector<std::string> steps;
        bool ends;                // else it comes back to the foreground
        bool typedAhead = false;  // the last step and the next key with Enter in one write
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
        {{"fg"}, false, true},
    };
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    ShellSession bash(pty, "/bin/bash");
    ASSERT_TRUE(bash.ready());
    ASSERT_TRUE(bash.run("ulimit -c 0"));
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
        ASSERT_TRUE(bash.backAtPrompt()) << pty.output.shown() << bash.describe();
        for (size_t i = 0; i < row.steps.size(); ++i) {
            pty.output.clear();
            const bool last = i + 1 == row.steps.size();
            const long sleepsBefore = bash.consoleSleeps();
            ASSERT_NE(sleepsBefore, -1) << bash.describe();
            // A paste, or Enter typed faster than the shell hands over.
            ASSERT_TRUE(pty.type(row.steps[i] + (last && row.typedAhead ? "\rx\r" : "\n")));
            if (!last || !row.ends) {
                if (row.steps[i] == "fg" || row.steps[i] == "bg; fg") break;
                // Still stopped: not running on in the background.
                ASSERT_TRUE(bash.reportsSettledStop(sleepsBefore))
                    << pty.output.shown() << bash.describe();
                continue;
            }
            // Ended, not stopped by a change of the terminal's mode.
            bash.consoleSettledStopped(sleepsBefore);
            EXPECT_TRUE(bash.consoleEnded()) << pty.output.shown() << bash.describe();
        }
        if (row.ends) continue;
        if (row.typedAhead) {
            EXPECT_TRUE(pty.output.shows("[Error] " + typed + "x: command not found"))
                << pty.output.shown();
            ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
            // Later, Ctrl-J and Enter on an empty line: each is an Enter of
            // its own, not the rest of the return typed ahead. A notice of
            // the link may follow its prompt (shown again as "\r\n\r...").
            for (const char* key : {"\n", "\r"}) {
                pty.output.clear();
                ASSERT_TRUE(pty.type(key));
                EXPECT_TRUE(pty.output.shows("\r\nvktsec:#")) << vktVisibleText(pty.output.shown());
            }
            continue;
        }
        // Back in the foreground, or stopped again where bash's fg came
        // before the console stopped for the bg: then fg once more, once
        // bash reads again (a report of the stop alone can come before its
        // fg continues the console).
        auto backOrStopped = [&](const std::string& shown) {
            const std::string line = "vktsec:#" + typed;
            return ShellSession::stoppedAtPrompt(shown) ||
                   (shown.size() >= line.size() &&
                    shown.compare(shown.size() - line.size(), line.size(), line) == 0);
        };
        ASSERT_TRUE(pty.output.showsWhen(backOrStopped)) << pty.output.shown();
        if (ShellSession::stoppedAtPrompt(pty.output.shown())) {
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

// Lines pasted behind `exit`, with bare returns, are the shell's: the
// console reads nothing past the return that ends its last line.
TEST(LineEditorSignals, LinesPastedBehindExitGoToTheShell) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    ShellSession bash(pty, "/bin/bash");
    ASSERT_TRUE(bash.ready());
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(bash.startConsole()) << pty.output.shown();
        pty.output.clear();
        // Quoted apart, so that only the shell's run of it prints "hi".
        ASSERT_TRUE(pty.type("exit\recho h\"\"i\r"));
        ASSERT_TRUE(bash.consoleEnded());
        EXPECT_TRUE(pty.output.shows("\nhi\r\n" + std::string(ShellSession::kPrompt)))
            << vktVisibleText(pty.output.shown());
    }
}

// bash ends with a stopped job (`exit` twice) by sending it SIGTERM and a
// continue: the console survives the SIGTERM and, continued in the
// background, stops again, which can still be under way when bash is gone.
// Once bash has ended the console is continued, and with its terminal no
// longer its controlling one it ends as at the end of input: none is left
// stopped, whether the terminal then closes (its window closed) or stays,
// and nothing of it is drawn there.
TEST(LineEditorSignals, AStoppedConsoleEndsWithTheShellThatStartedIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    for (int round = 0; round < 50; ++round) {
        const bool closes = round % 5 != 4;
        SCOPED_TRACE("round " + std::to_string(round) +
                     (closes ? ", the terminal closes" : ", the terminal stays"));
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        ShellSession bash(pty, "/bin/bash");
        ASSERT_TRUE(bash.ready());
        // Where the terminal stays, output from the background stops the
        // console (tostop): whatever of it shows came once bash had gone.
        if (!closes) {
            ASSERT_TRUE(bash.run("stty tostop"));
        }
        ASSERT_TRUE(bash.startConsole()) << pty.output.shown();
        // Ctrl-Z once a key is echoed, as at the other shell tests: under
        // ThreadSanitizer a Ctrl-Z in the first moments after the start is
        // now and then lost by the sanitizer, which defers the signal.
        ASSERT_TRUE(pty.type("zzq"));
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#zzq"));
        pty.output.clear();
        ASSERT_TRUE(pty.type("\x1a"));  // Ctrl-Z
        ASSERT_TRUE(bash.backAtPrompt()) << pty.output.shown() << bash.describe();
        ASSERT_TRUE(bash.run("exit"));
        ASSERT_TRUE(pty.output.shows("There are stopped jobs.")) << pty.output.shown();
        ASSERT_TRUE(pty.type("exit\n"));
        ASSERT_TRUE(bash.shellEnded());
        if (closes) pty.hangUp();
        EXPECT_TRUE(bash.consoleEnded()) << bash.describe();
        if (!closes) {
            // Nothing of the console, not even a line break: behind bash's
            // last prompt only its echo of `exit` and its own word. A notice
            // of the link already under way when Ctrl-Z came (its guard
            // passed in the foreground) goes out whole once bash's continue
            // comes: such lines are taken out.
            std::string shown;
            ASSERT_TRUE(pty.readAll(shown));
            const std::string bashs = std::string(ShellSession::kPrompt) + "exit\r\nexit\r\n";
            const size_t prompt = shown.rfind(ShellSession::kPrompt);
            ASSERT_NE(prompt, std::string::npos) << vktVisibleText(shown);
            std::string rest = shown.substr(prompt);
            ASSERT_EQ(rest.compare(0, bashs.size(), bashs), 0) << vktVisibleText(rest);
            rest.erase(0, bashs.size());
            // Each as its guard wrote it: the prompt's row cleared first.
            for (;;) {
                const size_t at = rest.compare(0, 4, "\r\033[K") == 0 ? 4 : 0;
                const size_t end = rest.find("\r\n");
                if (rest.compare(at, 16, "disconnected to ") != 0 || end == std::string::npos)
                    break;
                rest.erase(0, end + 2);
            }
            EXPECT_EQ(vktVisibleText(rest), "") << vktVisibleText(shown.substr(prompt));
        }
    }
}

// Ctrl-C while the terminal falls behind the output of a paste (a busy
// terminal window, a slow link: not read for 50 to 70 ms): the terminal drops
// the rest of the paste and the output it holds, and the console goes on at
// once: it never stays waiting for room, and a line typed next is run at a
// prompt that starts a row of its own, also where the dropped output held
// the line break before it. Seeded rounds, one console; and again with the
// console started with every signal blocked, as a parent can hand them on.
TEST(LineEditorSignals, CtrlCWhileTheTerminalIsBehindLeavesTheConsoleReading) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    for (const char* launcher : {"", "env --block-signal "}) {
        SCOPED_TRACE(std::string("started by ") + launcher);
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        ShellSession bash(pty, "/bin/bash");
        ASSERT_TRUE(bash.ready());
        ASSERT_TRUE(bash.startConsole(false, launcher)) << pty.output.shown();
        std::string paste;
        for (int i = 0; i < 12; ++i) paste += "help\r";
        for (int i = 0; i < 30; ++i) paste += "access mac -curmodel\r";
        std::mt19937 random(20261216);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            pty.output.clear();
            // The pace of the hazard, not a wait for an outcome: a terminal that
            // reads slower than the console writes, stops reading a while, then
            // reads on, and Ctrl-C comes as it does.
            pty.output.slowDown(std::chrono::microseconds(500));
            ASSERT_TRUE(pty.type(paste));
            ASSERT_TRUE(pty.output.shows("press exit to quit."));
            pty.output.pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 21));
            pty.output.resume();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            ASSERT_TRUE(pty.type("\x03"));
            pty.output.slowDown(std::chrono::microseconds(0));
            // An Enter ends what part of a line the console had read.
            ASSERT_TRUE(pty.type("\rxq\r"));
            ASSERT_TRUE(pty.output.shows("xq: command not found"))
                << vktVisibleText(
                       pty.output.shown().substr(pty.output.shown().size() -
                                                 std::min<size_t>(600, pty.output.shown().size())))
                << bash.describe();
            ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
            // The prompt the next line was typed at starts its row.
            const std::string rows = "\n" + termtest::Screen(80).feed(pty.output.shown()).state();
            const size_t typedAt = rows.find("vktsec:#xq");
            ASSERT_NE(typedAt, std::string::npos)
                << rows << "\nthe last bytes shown: "
                << vktVisibleText(pty.output.shown().substr(
                       pty.output.shown().size() -
                       std::min<size_t>(pty.output.shown().size(), 3000)));
            EXPECT_EQ(rows[typedAt - 1], '\n') << rows.substr(rows.rfind('\n', typedAt - 1), 200);
        }
        ASSERT_TRUE(pty.type("exit\r"));
        EXPECT_TRUE(bash.consoleEnded());
    }
}

// A signal that the console's starter blocked and that came before the
// console ran (pending at its exec) is handled as one that comes later:
// SIGINT draws a new prompt on a row of its own, the first SIGTERM is
// survived (before any prompt: nothing to draw again); the console then
// reads and answers.
TEST(LineEditorSignals, ASignalPendingAtItsStartIsHandledAsOneThatComesLater) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    struct Row {
        const char* name;
        const char* handled;  // what its handler draws after the first prompt
    };
    for (const Row& row : {Row{"INT", "vktsec:#\r\r\nvktsec:#"}, Row{"TERM", "vktsec:#"}}) {
        SCOPED_TRACE(row.name);
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        ShellSession bash(pty, "/bin/bash");
        ASSERT_TRUE(bash.ready());
        const std::string launcher = std::string("env --block-signal=") + row.name +
                                     " sh -c 'kill -" + row.name + " $$; exec \"$0\"' ";
        ASSERT_TRUE(bash.startConsole(false, launcher)) << vktVisibleText(pty.output.shown());
        EXPECT_TRUE(pty.output.shows(row.handled)) << vktVisibleText(pty.output.shown());
        EXPECT_TRUE(opensItsSignals(bash.consolePid()));
        ASSERT_NO_FATAL_FAILURE(runShownLineThenExit(pty, bash, ""));
    }
}

// Started in the background at a terminal that stops output from the
// background (tostop), whatever its starter blocked: its first write stops
// it, as the system stops any program so, and nothing of it is drawn until
// fg, after which the help and the prompt come whole.
TEST(LineEditorSignals, AStartInTheBackgroundDrawsNothingUntilFg) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    for (const char* launcher :
         {"", "env --block-signal ", "env --block-signal=TTOU ", "env --block-signal=TTIN "}) {
        SCOPED_TRACE(std::string("started by ") + launcher);
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        ShellSession bash(pty, "/bin/bash");
        ASSERT_TRUE(bash.ready());
        ASSERT_TRUE(bash.run("ulimit -c 0; stty tostop"));
        std::string background;
        ASSERT_TRUE(bash.startConsole(true, launcher, &background))
            << vktVisibleText(pty.output.shown());
        EXPECT_EQ(background.find("vktsec:#"), std::string::npos) << vktVisibleText(background);
        EXPECT_EQ(background.find("show help"), std::string::npos) << vktVisibleText(background);
        EXPECT_TRUE(pty.output.shows("show help")) << vktVisibleText(pty.output.shown());
        EXPECT_TRUE(opensItsSignals(bash.consolePid()));
        ASSERT_NO_FATAL_FAILURE(runShownLineThenExit(pty, bash, ""));
    }
}

// A SIGINT its starter blocked and left pending waits for the first prompt
// also where a stop comes before it: started in the background, the console
// stops before its first prompt, and after fg the SIGINT draws a new prompt
// rather than end it.
TEST(LineEditorSignals, ASignalPendingAtItsStartWaitsThroughAStopBeforeThePrompt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    for (const char* blocked : {"", "=INT,TTOU"}) {
        SCOPED_TRACE(std::string("--block-signal") + blocked);
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        ShellSession bash(pty, "/bin/bash");
        ASSERT_TRUE(bash.ready());
        ASSERT_TRUE(bash.run("ulimit -c 0; stty -tostop"));
        pty.output.clear();
        ASSERT_TRUE(pty.type(std::string("env --block-signal") + blocked +
                             " sh -c 'kill -INT $$; exec \"$0\"' " + VKT_CONSOLE_BINARY + " &\n"));
        ASSERT_TRUE(pty.output.shows(ShellSession::kPrompt));
        const pid_t console = ShellSession::startedJob(pty.output.shown());
        ASSERT_GT(console, 0);
        struct Killed {
            pid_t pid;
            ~Killed() { kill(pid, SIGKILL); }
        } cleanup{console};
        // The SIGINT still waits, so the console never counts as settled
        // (reportsSettledStop): stopped, and bash has seen it.
        ASSERT_TRUE(stoppedAt("/proc/" + std::to_string(console)));
        ASSERT_TRUE(bash.reportsStop()) << vktVisibleText(pty.output.shown());
        pty.output.clear();
        ASSERT_TRUE(pty.type("fg\n"));
        ASSERT_TRUE(pty.output.shows("vktsec:#\r\r\nvktsec:#"))
            << vktVisibleText(pty.output.shown());
        ASSERT_TRUE(pty.waitForRaw());
        pty.output.clear();
        ASSERT_TRUE(pty.type("x\n"));
        EXPECT_TRUE(pty.output.shows("[Error] x: command not found"))
            << vktVisibleText(pty.output.shown());
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
        ASSERT_TRUE(pty.type("exit\n"));
        EXPECT_TRUE(pty.output.showsAtEnd(ShellSession::kPrompt))
            << vktVisibleText(pty.output.shown());
    }
}

// The console's redraw after a continue, which no notice makes.
bool redrawnAfterAContinue(const std::string& shown) {
    return shown.find("\033[Kvktsec:#") != std::string::npos;
}

// The end of the console's parent while the console runs draws nothing: an
// inner shell killed (kill -9) while the console is its foreground job,
// as the outer shell takes the terminal back.
TEST(LineEditorSignals, AnInnerShellKilledUnderTheConsoleDrawsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    ShellSession bash(pty, "/bin/bash");
    ASSERT_TRUE(bash.ready());
    // The redraw and the outer shell's take-over race: a few rounds.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(bash.run("bash --norc --noprofile -i"));
        const pid_t inner = playedConsole(pty);  // the foreground job: the inner shell
        ASSERT_GT(inner, 0);
        ASSERT_NE(inner, bash.shellPid());
        ASSERT_TRUE(bash.startConsole()) << pty.output.shown();
        const std::string proc = "/proc/" + std::to_string(bash.consolePid());
        pty.output.clear();
        ASSERT_EQ(kill(inner, SIGKILL), 0);
        ASSERT_TRUE(pty.output.showsWhen([](const std::string& shown) {
            return shown.find("Killed") != std::string::npos &&
                   shown.find(ShellSession::kPrompt) != std::string::npos;
        })) << vktVisibleText(pty.output.shown());
        // Whatever reached the console meanwhile is taken: it waits for
        // keys, or it has met the terminal and ended (its parent gone and
        // its group orphaned, nothing can give it the foreground again).
        // Polled: no event tells it.
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
        for (;;) {
            ended = bash.consoleEnded(std::chrono::milliseconds(0));
            const ConsoleState state = consoleState(proc);
            if (ended || (state.inPoll && !state.pending)) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << bash.describe();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(redrawnAfterAContinue(pty.output.shown()))
            << vktVisibleText(pty.output.shown());
        if (!ended) {
            kill(bash.consolePid(), SIGKILL);
            ASSERT_TRUE(bash.consoleEnded());
        }
    }
}

// The parent of the process at `proc` (its /proc directory), or -1 where
// it is gone.
long parentOf(const std::string& proc) {
    FILE* status = fopen((proc + "/status").c_str(), "r");
    if (status == nullptr) return -1;
    char row[256];
    long parent = -1;
    while (fgets(row, sizeof(row), status) != nullptr) {
        if (strncmp(row, "PPid:", 5) == 0) parent = atol(row + 5);
    }
    fclose(status);
    return parent;
}

// The first child of `parent` found in /proc, or -1.
pid_t childOf(pid_t parent) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return -1;
    pid_t child = -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        if (parentOf("/proc/" + std::string(entry->d_name)) == parent) {
            child = static_cast<pid_t>(atol(entry->d_name));
            break;
        }
    }
    closedir(dir);
    return child;
}

// The end of its parent is no orphaned group: where the shell that started
// the console is killed and another member of the job (the pipe's `cat`)
// is still the interactive bash's child, bash holds the job. Ctrl-Z stops
// the console with it, what is then typed at bash is bash's, and fg gives the
// console back its line, which it runs.
TEST(LineEditorSignals, AConsoleWhoseParentEndedStopsWhileItsShellHoldsTheJob) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    ShellSession bash(pty, "/bin/bash");
    ASSERT_TRUE(bash.ready());
    ASSERT_TRUE(bash.run("ulimit -c 0"));
    pty.output.clear();
    ASSERT_TRUE(pty.type(std::string("bash --norc --noprofile -c '") + VKT_CONSOLE_BINARY +
                         "; echo done' | cat\n"));
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#")) << vktVisibleText(pty.output.shown());
    ASSERT_TRUE(pty.waitForRaw());
    const pid_t starter = playedConsole(pty);  // the job's leader: the inner bash
    ASSERT_GT(starter, 0);
    const pid_t console = childOf(starter);
    ASSERT_GT(console, 0);
    struct JobKilled {
        pid_t group;
        ~JobKilled() { kill(-group, SIGKILL); }
    } cleanup{starter};
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, console, 0));
    ASSERT_GE(handle, 0);
    struct Closed {
        int fd;
        ~Closed() { close(fd); }
    } closed{handle};
    const std::string proc = "/proc/" + std::to_string(console);
    ASSERT_EQ(kill(starter, SIGKILL), 0);
    // Reparented. Polled: no event tells it.
    const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
    for (long parent = parentOf(proc); parent == starter; parent = parentOf(proc)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(parentOf(proc), -1) << "the console ended";
    ASSERT_TRUE(pty.type("zzq"));
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#zzq")) << vktVisibleText(pty.output.shown());
    pty.output.clear();
    ASSERT_TRUE(pty.type("\x1a"));  // Ctrl-Z
    ASSERT_TRUE(bash.backAtPrompt()) << vktVisibleText(pty.output.shown());
    EXPECT_TRUE(stoppedAt(proc)) << "the console did not stop";
    ASSERT_TRUE(bash.run("echo at bash"));
    EXPECT_TRUE(pty.output.shows("\r\nat bash\r\n")) << vktVisibleText(pty.output.shown());
    pollfd p{handle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 0) << "the console ended";
    pty.output.clear();
    ASSERT_TRUE(pty.type("fg\n"));
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#zzq")) << vktVisibleText(pty.output.shown());
    ASSERT_TRUE(pty.waitForRaw());
    pty.output.clear();
    ASSERT_TRUE(pty.type("x\n"));
    EXPECT_TRUE(pty.output.shows("[Error] zzqx: command not found"))
        << vktVisibleText(pty.output.shown());
    ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#"));
    ASSERT_TRUE(pty.type("exit\n"));
    EXPECT_EQ(poll(&p, 1,
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        termtest::kShowPatience)
                                        .count())),
              1);
    EXPECT_TRUE(pty.output.showsAtEnd(ShellSession::kPrompt)) << vktVisibleText(pty.output.shown());
}

// A program that starts the console from a thread of its own and lives on:
// the end of that thread draws nothing, though the system takes it for the
// end of the console's parent.
TEST(LineEditorSignals, TheEndOfTheThreadThatStartedTheConsoleDrawsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string binary = VKT_CONSOLE_BINARY;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        int control[2], report[2];
        ASSERT_EQ(pipe(control), 0);
        ASSERT_EQ(pipe(report), 0);
        std::vector<std::string> env = {"TERM=dumb", "PATH=/usr/bin:/bin"};
        for (const std::string& more : sanitizerEnvironment()) env.push_back(more);
        pty.output.stop();  // forked with no thread running
        const pid_t program = fork();
        if (program == 0) {
            close(control[1]);
            close(report[0]);
            if (!enterPrivateTmp(binary.substr(0, binary.rfind('/')))) _exit(12);
            setsid();
            const int tty = open(pty.name().c_str(), O_RDWR);  // the controlling terminal
            if (tty < 0) _exit(10);
            pid_t worker = 0;
            std::thread thread([&] {
                worker = static_cast<pid_t>(syscall(SYS_gettid));
                const pid_t console = fork();
                if (console == 0) {
                    for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
                    std::vector<char*> envp;
                    for (std::string& entry : env) envp.push_back(&entry[0]);
                    envp.push_back(nullptr);
                    char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
                    execve(binary.c_str(), argv, envp.data());
                    _exit(11);
                }
                if (write(report[1], &console, sizeof(console)) != sizeof(console)) _exit(13);
                char byte = 0;
                if (read(control[0], &byte, 1) != 1) _exit(14);
            });
            thread.join();
            // Gone from the system, not only joined: its end is told to its
            // children on the way out.
            const std::string task = "/proc/self/task/" + std::to_string(worker);
            while (access(task.c_str(), F_OK) == 0) usleep(1000);  // polled: no event tells it
            if (write(report[1], "j", 1) != 1) _exit(15);
            pause();
            _exit(0);
        }
        pty.output.start(pty.master());
        close(control[0]);
        close(report[1]);
        ASSERT_GT(program, 0);
        pid_t console = -1;
        pollfd p{report[0], POLLIN, 0};
        const bool started = poll(&p, 1, 20000) == 1 &&
                             read(report[0], &console, sizeof(console)) == sizeof(console);
        const bool reads = started && pty.output.showsAtEnd("vktsec:#") && pty.waitForRaw();
        const long sleeps = reads ? waitsForKeys("/proc/" + std::to_string(console)) : -1;
        pty.output.clear();
        char byte = 0;
        const bool ended = sleeps != -1 && write(control[1], "e", 1) == 1 &&
                           poll(&p, 1, 20000) == 1 && read(report[0], &byte, 1) == 1;
        // Whatever reached the console meanwhile is taken.
        const bool settled = ended && waitsForKeys("/proc/" + std::to_string(console)) != -1;
        const std::string shown = pty.output.shown();
        kill(-program, SIGKILL);
        int status = 0;
        waitpid(program, &status, 0);
        close(control[1]);
        close(report[0]);
        ASSERT_TRUE(reads) << vktVisibleText(pty.output.shown());
        ASSERT_TRUE(settled);
        EXPECT_FALSE(redrawnAfterAContinue(shown)) << vktVisibleText(shown);
    }
}

// The stand-in agent's control socket, reached through the shell's own /tmp.
std::string agentControl(pid_t shell, const std::string& line) {
    const std::string path = "/proc/" + std::to_string(shell) + "/root/tmp/.vktsec_1000.ctl";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    std::string reply;
    const std::string request = line + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char chunk[256];
        pollfd p{fd, POLLIN, 0};
        while (reply.find('\n') == std::string::npos && poll(&p, 1, 20000) == 1) {
            const ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n <= 0) break;
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

#ifdef VKT_STANDIN_BINARY
// While the console is not the terminal's foreground job nothing of it is
// drawn: a notice that comes then (the agent went away while the console
// was stopped, then bg) never takes the shell's row nor puts the
// prompt there. With tostop it stops the console, as the system stops any
// program that writes from the background, and goes out after fg, the line
// shown again below it.
TEST(LineEditorSignals, NothingIsDrawnFromTheBackground) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    struct Row {
        bool tostop;
        // Started with signals blocked: as bash hands a blocked mask to its
        // jobs. With tostop the notice's thread asks the reading one for the
        // stop by the wake-up signal.
        const char* launcher = "";
    };
    // The notice and the reading thread's own stop race: a few rounds each.
    const Row rows[] = {{true},
                        {true},
                        {true},
                        {false},
                        {false},
                        {false},
                        {true, "env --block-signal=URG "},
                        {true, "env --block-signal=URG "},
                        {true, "env --block-signal "},
                        {true, "env --block-signal "},
                        {false, "env --block-signal "}};
    for (const Row& row : rows) {
        const bool tostop = row.tostop;
        SCOPED_TRACE(std::string(tostop ? "tostop" : "-tostop") + ", started by " + row.launcher);
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        ShellSession bash(pty, "/bin/bash");
        ASSERT_TRUE(bash.ready());
        ASSERT_TRUE(bash.run(std::string("ulimit -c 0; stty ") + (tostop ? "" : "-") + "tostop"));
        ASSERT_TRUE(bash.run(
            std::string(VKT_STANDIN_BINARY) +
            " --log /dev/null >/dev/null 2>&1 & until [ -S /tmp/.vktsec_1000.ctl ]; do sleep "
            "0.01; done"));
        ASSERT_TRUE(bash.startConsole(false, row.launcher)) << pty.output.shown();
        EXPECT_TRUE(opensItsSignals(bash.consolePid()));
        // The console's side of the key exchange is done. Polled: no event tells it.
        const auto deadline = std::chrono::steady_clock::now() + termtest::kShowPatience;
        while (agentControl(bash.shellPid(), "status").find("keyed=1") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(agentControl(bash.shellPid(), "status").find("keyed=1"), std::string::npos);
        // The key exchange's own output is out, and the line shown below it:
        // output already under way when Ctrl-Z comes has hidden the line in
        // the foreground and may go out after bg.
        if (access("/etc/vktsec.d/baselineConfig/baseline.json", F_OK) != 0) {
            ASSERT_TRUE(pty.output.shows("open json file error")) << pty.output.shown();
            ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#")) << pty.output.shown();
        }
        ASSERT_TRUE(pty.type("zzq"));
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#zzq"));
        pty.output.clear();
        long sleeps = bash.consoleSleeps();
        ASSERT_TRUE(pty.type("\x1a"));  // Ctrl-Z
        ASSERT_TRUE(bash.backAtPrompt()) << pty.output.shown();
        ASSERT_TRUE(bash.consoleSettledStopped(sleeps)) << bash.describe();
        // The agent goes away while the console is stopped.
        ASSERT_TRUE(bash.run("kill %1; wait %1"));
        pty.output.clear();
        sleeps = bash.consoleSleeps();
        ASSERT_TRUE(pty.type("bg\n"));
        // It stops again in the background: to read keys, or to write.
        ASSERT_TRUE(bash.reportsSettledStop(sleeps))
            << vktVisibleText(pty.output.shown()) << bash.describe();
        const std::string background = pty.output.shown();
        EXPECT_EQ(background.find("vktsec:#"), std::string::npos) << vktVisibleText(background);
        EXPECT_EQ(background.find("\033["), std::string::npos) << vktVisibleText(background);
        if (tostop) {
            EXPECT_EQ(background.find("disconnected"), std::string::npos)
                << vktVisibleText(background);
        }
        pty.output.clear();
        ASSERT_TRUE(pty.type("fg\n"));
        // Nothing lost: the notice goes out, the line shown again below it.
        if (background.find("disconnected to ") == std::string::npos) {
            EXPECT_TRUE(pty.output.shows("disconnected to ")) << vktVisibleText(pty.output.shown());
        }
        ASSERT_NO_FATAL_FAILURE(runShownLineThenExit(pty, bash, "zzq"));
    }
}
#endif

// At dash, which puts no mode of its own back, what the console leaves on
// the terminal stays there: the shell's mode after Ctrl-Z and after a stop by
// SIGTTIN or SIGTTOU from outside, and after an end by two SIGTERMs back to
// back, by a hang-up while keys arrive, or by a burst of fault signals from
// outside (the first is survived, the next one ends it). Every asynchronous
// signal reaches the thread that reads keys: each other thread of the
// console blocks them.
TEST(LineEditorSignals, JobControlAtDash) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    if (access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "no dash";
    enum class Row {
        CtrlZ,
        TtinFromOutside,
        TtouFromOutside,
        TwoTerms,
        HangUpWhileTyping,
        SegvBurst,
        BusBurst,
        StopBurst,
        TtinTstpBurst
    };
    auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
    const uint64_t async = bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM) | bit(SIGTSTP) |
                           bit(SIGTTIN) | bit(SIGTTOU) | bit(SIGCONT) | bit(SIGWINCH) |
                           bit(SIGUSR1);
    PtyTerminal pty(80);
    ASSERT_TRUE(pty.ok());
    ShellSession dash(pty, "/bin/dash");
    ASSERT_TRUE(dash.ready());
    ASSERT_TRUE(dash.run("ulimit -c 0"));
    const termios shells = pty.mode();
    // A burst ends the console with the mode back only now and then where a
    // second signal can meet the default action: a few rounds of each.
    const Row rows[] = {Row::CtrlZ,     Row::TtinFromOutside,   Row::TtouFromOutside,
                        Row::TwoTerms,  Row::HangUpWhileTyping, Row::SegvBurst,
                        Row::SegvBurst, Row::SegvBurst,         Row::SegvBurst,
                        Row::BusBurst,  Row::BusBurst,          Row::StopBurst,
                        Row::StopBurst, Row::TtinTstpBurst,     Row::TtinTstpBurst};
    for (Row row : rows) {
        SCOPED_TRACE(static_cast<int>(row));
        ASSERT_TRUE(dash.startConsole()) << pty.output.shown();
        // The reading thread blocks them only for a moment (a mode change),
        // and another thread opens SIGTTOU only while it prints.
        auto settled = [&](const std::vector<uint64_t>& masks) {
            if (masks.empty() || (masks[0] & async) != 0) return false;
            for (size_t i = 1; i < masks.size(); ++i) {
                if ((masks[i] & async) != async) return false;
            }
            return true;
        };
        std::vector<uint64_t> masks = threadMasks(dash.consolePid());
        for (int i = 0; i < 1000 && !settled(masks); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            masks = threadMasks(dash.consolePid());
        }
        ASSERT_GT(masks.size(), 1u);
        EXPECT_EQ(masks[0] & async, 0u);
        for (size_t i = 1; i < masks.size(); ++i) EXPECT_EQ(masks[i] & async, async) << i;
        ASSERT_TRUE(pty.type("zzq"));
        ASSERT_TRUE(pty.output.showsAtEnd("vktsec:#zzq"));
        pty.output.clear();
        const bool burst = row == Row::StopBurst || row == Row::TtinTstpBurst;
        if (row == Row::CtrlZ || row == Row::TtinFromOutside || row == Row::TtouFromOutside ||
            burst) {
            if (row == Row::CtrlZ) {
                ASSERT_TRUE(pty.type("\x1a"));
            } else if (burst) {
                // Back to back: they come while the first is handled, and are
                // one stop with it; one fg brings the console back.
                const std::vector<int> stops = row == Row::StopBurst
                                                   ? std::vector<int>{SIGTSTP, SIGTTIN, SIGTSTP}
                                                   : std::vector<int>{SIGTTIN, SIGTSTP};
                for (int sig : stops) ASSERT_EQ(kill(dash.consolePid(), sig), 0);
            } else {
                ASSERT_EQ(kill(dash.consolePid(), row == Row::TtinFromOutside ? SIGTTIN : SIGTTOU),
                          0);
            }
            ASSERT_TRUE(dash.backAtPrompt()) << pty.output.shown();
            EXPECT_TRUE(sameMode(pty.mode(), shells));
            pty.output.clear();
            ASSERT_TRUE(pty.type("fg\n"));
            ASSERT_NO_FATAL_FAILURE(runShownLineThenExit(pty, dash, "zzq"));
        } else if (row == Row::TwoTerms) {
            // The first is survived. Two that the system merged into one
            // (both came before the console ran) leave it reading, its line
            // shown again; a third then ends it.
            ASSERT_EQ(kill(dash.consolePid(), SIGTERM), 0);
            ASSERT_EQ(kill(dash.consolePid(), SIGTERM), 0);
            auto endedOrSurvived = [](const std::string& shown) {
                return shown.find(ShellSession::kPrompt) != std::string::npos ||
                       shown.find("\r\033[Kvktsec:#zzq") != std::string::npos;
            };
            ASSERT_TRUE(pty.output.showsWhen(endedOrSurvived)) << pty.output.shown();
            // Survived once: the second may still be on its way, or was one
            // with the first; one more ends it either way.
            if (pty.output.shown().find(ShellSession::kPrompt) == std::string::npos) {
                kill(dash.consolePid(), SIGTERM);
            }
            ASSERT_TRUE(dash.consoleEnded()) << pty.output.shown();
            EXPECT_TRUE(sameMode(pty.mode(), shells));
        } else if (row == Row::SegvBurst || row == Row::BusBurst) {
            const int sig = row == Row::SegvBurst ? SIGSEGV : SIGBUS;
            const pid_t pid = dash.consolePid();
            // Six within 150 µs, ever wider apart, so that some meet the
            // handler of an earlier one at work: the pace of the burst, not
            // a wait for an outcome.
            for (int i = 0; i < 6; ++i) {
                kill(pid, sig);
                const auto next =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(10 * i);
                while (std::chrono::steady_clock::now() < next) {
                }
            }
            // The system merges those that came before the console ran: one
            // that was only survived leaves it reading, and one more ends it.
            auto endedOrSurvived = [](const std::string& shown) {
                return shown.find(ShellSession::kPrompt) != std::string::npos ||
                       shown.find("\r\033[Kvktsec:#zzq") != std::string::npos;
            };
            ASSERT_TRUE(pty.output.showsWhen(endedOrSurvived)) << pty.output.shown();
            bool ended = dash.consoleEnded(std::chrono::milliseconds(0));
            if (!ended) {
                kill(pid, sig);
                ended = dash.consoleEnded();
            }
            ASSERT_TRUE(ended) << pty.output.shown();
            EXPECT_TRUE(sameMode(pty.mode(), shells)) << pty.output.shown();
        } else {
            std::atomic<bool> typing{true};
            std::thread typist([&] {
                while (typing.load()) {
                    if (write(pty.master(), "k", 1) != 1) return;
                    usleep(300);  // a fast typist's pace, not a wait for an outcome
                }
            });
            const bool echoed = pty.output.shows("kkkk");
            const pid_t pid = dash.consolePid();
            if (echoed) kill(pid, SIGHUP);
            const bool ended = dash.consoleEnded();
            typing.store(false);
            typist.join();
            ASSERT_TRUE(echoed) << pty.output.shown();
            ASSERT_TRUE(ended) << pty.output.shown();
            EXPECT_TRUE(sameMode(pty.mode(), shells));
        }
        // Whatever reached dash's line meanwhile goes (Ctrl-U).
        ASSERT_TRUE(pty.type("\x15"));
        ASSERT_TRUE(dash.run(""));
    }
}
#endif

}  // namespace
