#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/VktConsoleOutput.h"
#include "base/VktLog.h"
#include "base/VktVisibleText.h"
#include "resolver/VktLineEditor.h"
#include "tests/ShownOutput.h"
#include "tests/TerminalScreen.h"

// Counts the terminal-mode changes of this process.
std::atomic<int> terminalModeSets{0};
namespace {
using TcsetattrFn = int (*)(int, int, const termios*);
const TcsetattrFn realTcsetattr = reinterpret_cast<TcsetattrFn>(dlsym(RTLD_NEXT, "tcsetattr"));
}  // namespace
extern "C" int tcsetattr(int fd, int action, const termios* mode) {
    terminalModeSets.fetch_add(1);
    return realTcsetattr(fd, action, mode);
}

namespace {

using namespace std::chrono_literals;
const auto kPatience = 20s;

// Keys go in through a pipe; the echo comes out through another pipe that a
// reader reads all the time while the editor runs on its own thread.
class LiveEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(outPipe), 0);
        output.start(outPipe[0]);
        out = fdopen(outPipe[1], "w");
        editor = std::make_unique<VktLineEditor>(in[0], out);
    }
    void TearDown() override {
        // A read still pending after a failed check ends at the end of input.
        if (in[1] >= 0) close(in[1]);
        in[1] = -1;
        for (auto& read : reads) read.wait();
        editor.reset();
        fclose(out);
        output.stop();
        close(outPipe[0]);
        close(in[0]);
    }
    std::shared_future<std::pair<int, std::string>> startRead(const char* prompt = nullptr) {
        reads.push_back(std::async(std::launch::async, [this, prompt] {
                            std::string line;
                            int status =
                                prompt ? editor->readLine(prompt, line) : editor->readLine(line);
                            fflush(out);
                            return std::make_pair(status, line);
                        }).share());
        return reads.back();
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits until the echo ends with `expected` or time runs out.
    bool waitForOutput(const std::string& expected) { return output.showsAtEnd(expected); }

    int in[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    FILE* out = nullptr;
    termtest::ShownOutput output;
    std::unique_ptr<VktLineEditor> editor;
    std::vector<std::shared_future<std::pair<int, std::string>>> reads;
};

// Once the prompt is out the read is pending, so one wake is enough.
TEST_F(LiveEditor, WakeWithNothingTypedRedrawsThePromptInPlaceAndKeepsReading) {
    auto result = startRead("vktsec:#");
    ASSERT_TRUE(waitForOutput("vktsec:#"));
    editor->wake();
    ASSERT_TRUE(waitForOutput("vktsec:#\r\033[Kvktsec:#"));
    editor->wake();
    ASSERT_TRUE(waitForOutput("vktsec:#\r\033[Kvktsec:#\r\033[Kvktsec:#"));
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    // Enter on the untouched line: an empty line, not stored in the history.
    type("\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("")));
    EXPECT_TRUE(waitForOutput("\n"));
    // No line of its own for a wake.
    EXPECT_EQ(output.shown(), "vktsec:#\r\033[Kvktsec:#\r\033[Kvktsec:#\n");
    EXPECT_EQ(editor->historyNext(), 0);
}

TEST_F(LiveEditor, WakeWithTextTypedRedrawsAndKeepsReading) {
    auto result = startRead();
    type("ab");
    ASSERT_TRUE(waitForOutput("ab"));
    editor->wake();
    ASSERT_TRUE(waitForOutput("ab\r\033[Kvktsec:#ab"));
    type("c\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("abc")));
    EXPECT_TRUE(waitForOutput("ab\r\033[Kvktsec:#abc\n"));
}

TEST_F(LiveEditor, WakeOnAnEmptiedLineRedrawsAndKeepsReading) {
    auto result = startRead();
    type("x\x7f");
    ASSERT_TRUE(waitForOutput("x\b \b"));
    editor->wake();
    ASSERT_TRUE(waitForOutput("x\b \b\r\033[Kvktsec:#"));
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    type("y\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("y")));
}

TEST_F(LiveEditor, WakeBeforeTheReadIsDropped) {
    editor->wake();
    editor->wake();
    type("ok\n");
    auto result = startRead();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("ok")));
}

// Piped input that ends without a line feed: its last line is handed back
// like any other, and the read after it sees the end.
TEST_F(LiveEditor, ClosedInputHandsBackTheLastLineThenEndsTheNextRead) {
    auto result = startRead();
    type("half");
    ASSERT_TRUE(waitForOutput("half"));
    close(in[1]);
    in[1] = -1;
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("half")));
    EXPECT_EQ(editor->historySlot(0), "half");
    auto next = startRead();
    ASSERT_EQ(next.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(next.get(), std::make_pair(-1, std::string()));
}

TEST_F(LiveEditor, BackgroundOutputLeavesThePromptAndTypedTextBelowIt) {
    auto result = startRead("vktsec:#");
    type("ab");
    ASSERT_TRUE(waitForOutput("vktsec:#ab"));
    {
        VktBackgroundOutput guard;
        fputs("answer row\n", out);
    }
    ASSERT_TRUE(waitForOutput("vktsec:#ab\r\033[Kanswer row\n\rvktsec:#ab"));
    type("c\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("abc")));
    // With no read pending the output just prints.
    {
        VktBackgroundOutput guard;
        fputs("late\n", out);
    }
    fflush(out);
    EXPECT_TRUE(waitForOutput("\rvktsec:#abc\nlate\n"));
}

// The prompt is taken away and brought back only around output that reaches
// the terminal; a guard with nothing printed inside leaves the screen as it is.
TEST_F(LiveEditor, BackgroundOutputRedrawsOnlyWhenSomethingWasPrinted) {
    const std::string large(3 * BUFSIZ, 'x');  // more than the stream buffers
    struct Case {
        const char* what;
        std::function<void(FILE*)> print;
        std::string shown;  // on the terminal after "vktsec:#ab"
    };
    const std::vector<Case> cases = {
        {"nothing", [](FILE*) {}, ""},
        {"an inner guard with nothing", [](FILE*) { VktBackgroundOutput inner; }, ""},
        {"a row", [](FILE* f) { fputs("row\n", f); }, "\r\033[Krow\n\rvktsec:#ab"},
        {"a row flushed inside",
         [](FILE* f) {
             fputs("row\n", f);
             fflush(f);
         },
         "\r\033[Krow\n\rvktsec:#ab"},
        // The cleared line has reached the terminal: the prompt must come back.
        {"a flush only", [](FILE* f) { fflush(f); }, "\r\033[K\rvktsec:#ab"},
        {"more than the buffer", [&large](FILE* f) { fputs((large + "\n").c_str(), f); },
         "\r\033[K" + large + "\n\rvktsec:#ab"},
    };
    auto result = startRead("vktsec:#");
    type("ab");
    ASSERT_TRUE(waitForOutput("vktsec:#ab"));
    for (const Case& c : cases) {
        output.clear();
        {
            VktBackgroundOutput guard;
            c.print(out);
        }
        fflush(out);
        // The marker shows that whatever the guard left has arrived.
        editor->wake();
        EXPECT_TRUE(waitForOutput(c.shown + "\r\033[Kvktsec:#ab")) << c.what;
        EXPECT_EQ(output.shown(), c.shown + "\r\033[Kvktsec:#ab") << c.what;
    }
    type("\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("ab")));
}

TEST_F(LiveEditor, DialogPromptIsTheOneRedrawn) {
    auto result = startRead("file absolute path:");
    type("/tm");
    ASSERT_TRUE(waitForOutput("path:/tm"));
    editor->wake();
    ASSERT_TRUE(waitForOutput("path:/tm\r\033[Kfile absolute path:/tm"));
    {
        VktBackgroundOutput guard;
        fputs("row\n", out);
    }
    ASSERT_TRUE(waitForOutput("\r\033[Krow\n\rfile absolute path:/tm"));
    type("p\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("/tmp")));
}

// Output of another thread while keys are typed: every block of it stands on
// a cleared line and is followed by the prompt and exactly what was typed by
// then; no echo lands inside it.
TEST_F(LiveEditor, BackgroundOutputFromAnotherThreadWhileTyping) {
    const std::string prompt = "vktsec:#";
    const std::string block = "\r\033[Krow\n\r" + prompt;
    constexpr int kRows = 100;
    // The echo with the blocks taken out, and how many there were; false when
    // a block is not followed by exactly what was echoed before it.
    auto parse = [&](const std::string& seen, std::string& echoed, int& blocks) {
        echoed.clear();
        blocks = 0;
        if (seen.compare(0, prompt.size(), prompt) != 0) return false;
        for (size_t i = prompt.size(); i < seen.size();) {
            if (seen.compare(i, block.size(), block) == 0) {
                i += block.size();
                if (seen.compare(i, echoed.size(), echoed) != 0) return false;
                i += echoed.size();
                ++blocks;
            } else {
                echoed += seen[i++];
            }
        }
        return true;
    };
    auto echoedSoFar = [&](const std::string& expected) {
        return output.showsWhen([&](const std::string& seen) {
            std::string echoed;
            int blocks = 0;
            return parse(seen, echoed, blocks) && echoed == expected;
        });
    };
    auto result = startRead("vktsec:#");
    type("a");
    ASSERT_TRUE(waitForOutput("a"));
    std::thread printer([this] {
        for (int i = 0; i < kRows; ++i) {
            VktBackgroundOutput guard;
            fputs("row\n", out);
        }
    });
    std::string typed = "a";
    for (char key : std::string("bcdefghij")) {
        type(std::string(1, key));
        typed += key;
        EXPECT_TRUE(echoedSoFar(typed)) << key;
    }
    printer.join();
    type("\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("abcdefghij")));
    ASSERT_TRUE(waitForOutput("\n"));

    const std::string seen = output.shown();
    std::string echoed;
    int blocks = 0;
    EXPECT_TRUE(parse(seen, echoed, blocks)) << seen;
    EXPECT_EQ(echoed, "abcdefghij\n");
    EXPECT_EQ(blocks, kRows);
}

TEST_F(LiveEditor, EscapeKeyAloneDoesNotSwallowTheNextKey) {
    auto result = startRead();
    type("a\x1b");
    ASSERT_TRUE(waitForOutput("a"));
    // Longer than the editor waits for the rest of a sequence.
    std::this_thread::sleep_for(400ms);
    type("x\n");
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("ax")));
}

std::atomic<int> interrupts{0};
void onInterrupt(int) { interrupts.fetch_add(1); }

TEST_F(LiveEditor, InterruptedWaitsAreRetried) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: poll and read fail with EINTR
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);

    // The reader stays alive until released, so every signal finds it.
    std::promise<std::pair<int, std::string>> done;
    auto result = done.get_future();
    std::promise<void> release;
    std::thread reader([&, leave = release.get_future()]() mutable {
        std::string line;
        int status = editor->readLine(line);
        fflush(out);
        done.set_value({status, line});
        leave.wait();
    });
    type("a");
    ASSERT_TRUE(waitForOutput("a"));
    for (int i = 0; i < 20 && result.wait_for(0s) != std::future_status::ready; ++i) {
        int before = interrupts.load();
        pthread_kill(reader.native_handle(), SIGUSR1);
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (interrupts.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    type("b\n");
    bool ready = result.wait_for(kPatience) == std::future_status::ready;
    release.set_value();
    reader.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("ab")));
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(LineEditorWake, WakePromptReadReachesTheProcessEditor) {
    int in[2];
    int outPipe[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(outPipe), 0);
    termtest::ShownOutput output(outPipe[0]);
    fflush(stdout);
    int savedIn = dup(STDIN_FILENO);
    int savedOut = dup(STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    auto result = std::async(std::launch::async, [] {
        std::string line;
        return std::make_pair(readCommandLine("p>", line), line);
    });
    bool prompted = output.showsAtEnd("p>");
    if (prompted) wakePromptRead();
    bool redrawn = prompted && output.showsAtEnd("p>\r\033[Kp>");
    bool stillReading = result.wait_for(50ms) == std::future_status::timeout;
    EXPECT_EQ(write(in[1], "z\n", 2), 2);
    bool done = result.wait_for(kPatience) == std::future_status::ready;
    fflush(stdout);
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    output.stop();
    for (int fd : {in[0], in[1], outPipe[0], outPipe[1]}) close(fd);
    EXPECT_TRUE(prompted) << output.shown();
    EXPECT_TRUE(redrawn) << output.shown();
    EXPECT_TRUE(stillReading);
    ASSERT_TRUE(done);
    EXPECT_EQ(result.get(), std::make_pair(0, std::string("z")));
}

using termtest::PtyTerminal;

// Leaving a scope with a read still pending (a check failed) would wait for
// it for ever: the terminal hangs up, which ends the read; an output held on
// purpose is read again.
struct EndPendingRead {
    std::future<std::pair<int, std::string>>& result;
    PtyTerminal& pty;
    termtest::ShownOutput* held = nullptr;
    ~EndPendingRead() {
        if (!result.valid() || result.wait_for(0s) == std::future_status::ready) return;
        if (held) held->resume();
        pty.hangUp();
        result.wait();
    }
};

bool sameMode(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(LineEditorTerminal, RawOnlyWhileAKeyIsReadThenTheCallersModeIsBack) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    termios original = pty.mode();
    ASSERT_NE(original.c_lflag & ICANON, 0u);

    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    {
        VktLineEditor editor(pty.slave(), out);
        // A line typed ahead in the caller's (canonical) mode.
        ASSERT_TRUE(pty.type("xy\n"));
        std::string line;
        EXPECT_EQ(editor.readLine(line), 0);
        EXPECT_EQ(line, "xy");
        EXPECT_TRUE(sameMode(pty.mode(), original));

        // Keys typed while the editor waits in raw mode, arrow key included.
        auto result = std::async(std::launch::async, [&] {
            std::string next;
            int status = editor.readLine(next);
            return std::make_pair(status, next);
        });
        ASSERT_TRUE(pty.waitForRaw());
        termios raw = pty.mode();
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        EXPECT_EQ(raw.c_cc[VTIME], 0);
        EXPECT_EQ(raw.c_lflag & ISIG, original.c_lflag & ISIG);  // signal keys stay on
        ASSERT_TRUE(pty.type("\x1b[Aq\n"));
        ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(result.get(), std::make_pair(0, std::string("xyq")));
        EXPECT_TRUE(sameMode(pty.mode(), original));
    }
    fclose(out);
    free(data);
}

TEST(LineEditorTerminal, OneModeSwitchEachWayPerLineAndTypeAheadIsEchoedOnce) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    termios original = pty.mode();
    // The editor's echo goes to the same terminal, so the master sees both
    // the terminal's own echo (if any) and the editor's.
    FILE* out = fdopen(dup(pty.slave()), "w");
    ASSERT_NE(out, nullptr);
    {
        VktLineEditor editor(pty.slave(), out);
        int before = terminalModeSets.load();
        auto result = std::async(std::launch::async, [&] {
            std::string line;
            int status = editor.readLine("p>", line);
            return std::make_pair(status, line);
        });
        EXPECT_TRUE(pty.waitForRaw());
        // Typed ahead in one go, then key by key.
        EXPECT_TRUE(pty.type("access mac"));
        for (char key : std::string(" -curmodel\n")) EXPECT_TRUE(pty.type(std::string(1, key)));
        if (result.wait_for(kPatience) != std::future_status::ready) {
            pty.hangUp();  // ends the read
            FAIL() << "the line did not end";
        }
        EXPECT_EQ(result.get(), std::make_pair(0, std::string("access mac -curmodel")));
        EXPECT_EQ(terminalModeSets.load() - before, 2);
        EXPECT_TRUE(sameMode(pty.mode(), original));
    }
    fclose(out);
    EXPECT_TRUE(pty.output.showsAtEnd("\r\n"));
    EXPECT_EQ(pty.output.shown(), "p>access mac -curmodel\r\n");
}

// The shell holds the editor's mode across commands: keys typed while no line
// is being read (a command runs) are echoed once, by the editor, and a line
// pays for no mode switch.
TEST(LineEditorTerminal, HeldModeEchoesKeysTypedBetweenLinesOnce) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    termios original = pty.mode();
    FILE* out = fdopen(dup(pty.slave()), "w");
    ASSERT_NE(out, nullptr);
    {
        VktLineEditor editor(pty.slave(), out);
        {
            VktTerminalModeHold hold(editor);
            EXPECT_TRUE(pty.waitForRaw());
            // Typed while nothing reads: the terminal must not echo it.
            EXPECT_TRUE(pty.type("abc\n"));
            int before = terminalModeSets.load();
            std::string line;
            EXPECT_EQ(editor.readLine("p>", line), 0);
            EXPECT_EQ(line, "abc");
            EXPECT_EQ(terminalModeSets.load() - before, 0);
            EXPECT_FALSE(sameMode(pty.mode(), original));
        }
        EXPECT_TRUE(sameMode(pty.mode(), original));
    }
    fclose(out);
    EXPECT_TRUE(pty.output.showsAtEnd("\r\n"));
    EXPECT_EQ(pty.output.shown(), "p>abc\r\n");
}

// Text with CR LF line ends pasted at the prompt and into a dialog's fields is
// one Enter per line, so an empty answer stays one empty answer; a line feed
// that comes later (Enter, Ctrl-J) is a key of its own.
TEST(LineEditorTerminal, PastedCrLfIsOneEnterPerLine) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    FILE* out = fdopen(dup(pty.slave()), "w");
    ASSERT_NE(out, nullptr);
    {
        VktLineEditor editor(pty.slave(), out);
        VktTerminalModeHold hold(editor);
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type("access nac -ruleadd\r\n1\r\n\r\n/bin/ls\r\n"));
        struct Field {
            const char* prompt;
            const char* answer;
        };
        const Field fields[] = {{"vktsec:#", "access nac -ruleadd"},
                                {"rule type:", "1"},
                                {"description (optional):", ""},
                                {"program absolute path:", "/bin/ls"}};
        for (const Field& field : fields) {
            std::string line;
            EXPECT_EQ(editor.readLine(field.prompt, line), 0);
            EXPECT_EQ(line, field.answer) << field.prompt;
        }
        ASSERT_TRUE(pty.type("x\r"));
        std::string line;
        EXPECT_EQ(editor.readLine("vktsec:#", line), 0);
        EXPECT_EQ(line, "x");
        ASSERT_TRUE(pty.type("\n"));
        line = "unread";
        EXPECT_EQ(editor.readLine("vktsec:#", line), 0);
        EXPECT_EQ(line, "");
    }
    fclose(out);
}

// The editor reads from the terminal only the bytes it uses: what was typed
// or pasted behind the return that ends a line stays there for whoever reads
// next (the shell, once the console ends), a line feed behind it included.
TEST(LineEditorTerminal, NothingPastTheReturnIsTakenFromTheTerminal) {
    struct Row {
        const char* typed;
        const char* line;
        const char* left;
    };
    const Row rows[] = {{"exit\recho hi\r", "exit", "echo hi\r"},
                        {"exit\r\necho hi\r", "exit", "\necho hi\r"},
                        {"a\r\033[A\r", "a", "\033[A\r"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(vktVisibleText(row.typed));
        PtyTerminal pty;
        ASSERT_TRUE(pty.ok());
        FILE* out = fdopen(dup(pty.slave()), "w");
        ASSERT_NE(out, nullptr);
        {
            VktLineEditor editor(pty.slave(), out);
            VktTerminalModeHold hold(editor);
            ASSERT_TRUE(pty.waitForRaw());
            ASSERT_TRUE(pty.type(row.typed));
            std::string line;
            EXPECT_EQ(editor.readLine("vktsec:#", line), 0);
            EXPECT_EQ(line, row.line);
            // Still in the editor's mode: the bytes come as they were typed.
            const std::string expected = row.left;
            std::string left;
            pollfd p{pty.slave(), POLLIN, 0};
            char byte = 0;
            while (left.size() < expected.size() && poll(&p, 1, 5000) == 1 &&
                   read(pty.slave(), &byte, 1) == 1) {
                left += byte;
            }
            EXPECT_EQ(vktVisibleText(left), vktVisibleText(expected));
        }
        fclose(out);
    }
}

// The same rule on random pastes: lines ended by a return, a line feed or
// both, and behind them bytes that are not the editor's. Once the editor
// has read some of the lines, the terminal still holds every byte behind the
// last one's end (a line feed that comes with a return is taken only when
// the next line is read). A byte written after the reads marks the end.
TEST(LineEditorTerminal, RandomPastesLeaveEveryByteBehindTheLinesRead) {
    std::mt19937 random(48);
    const char* const ends[] = {"\r", "\n", "\r\n"};
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    FILE* out = fdopen(dup(pty.slave()), "w");
    ASSERT_NE(out, nullptr);
    int failures = 0;
    for (int seed = 0; seed < 300 && failures < 5; ++seed) {
        std::vector<std::string> lines;
        std::string paste;
        const int count = 1 + static_cast<int>(random() % 4);
        size_t consumed = 0;  // what reading `taken` lines takes
        const int taken = 1 + static_cast<int>(random() % count);
        for (int i = 0; i < count; ++i) {
            std::string line;
            for (int n = static_cast<int>(random() % 6); n > 0; --n) {
                line += static_cast<char>('a' + random() % 26);
            }
            std::string end = ends[random() % 3];
            // A bare return with an empty line ended by a line feed behind it
            // is one CR LF.
            if (line.empty() && !paste.empty() && paste.back() == '\r') end = "\r";
            lines.push_back(line);
            paste += line + end;
            // The line feed of a CR LF goes with the next line read.
            if (i < taken) consumed = paste.size() - (i + 1 == taken && end == "\r\n" ? 1 : 0);
        }
        const std::string left = paste.substr(consumed);
        SCOPED_TRACE(vktVisibleText(paste) + " reading " + std::to_string(taken));
        VktLineEditor editor(pty.slave(), out);
        VktTerminalModeHold hold(editor);
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type(paste));
        bool same = true;
        for (int i = 0; i < taken; ++i) {
            std::string line;
            same = editor.readLine("vktsec:#", line) == 0 && line == lines[i] && same;
        }
        ASSERT_TRUE(pty.type("#"));
        std::string rest;
        pollfd p{pty.slave(), POLLIN, 0};
        char byte = 0;
        while (poll(&p, 1, 5000) == 1 && read(pty.slave(), &byte, 1) == 1 && byte != '#') {
            rest += byte;
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(vktVisibleText(rest), vktVisibleText(left)) << "seed " << seed;
        if (!same || rest != left) ++failures;
    }
    fclose(out);
}

// After Ctrl-Z the interactive shell puts its own mode (canonical, echo) back;
// when the console continues, the held mode must be on again at once, or every
// key is echoed twice and editing keys are the terminal's.
TEST(LineEditorTerminal, ContinuedConsoleGetsTheHeldModeBack) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    termios original = pty.mode();
    FILE* out = fdopen(dup(pty.slave()), "w");
    ASSERT_NE(out, nullptr);
    auto showsAtEnd = [&](const std::string& expected) { return pty.output.showsAtEnd(expected); };
    bool hungUp = false;
    {
        VktLineEditor editor(pty.slave(), out);
        VktTerminalModeHold hold(editor);
        ASSERT_TRUE(pty.waitForRaw());
        ASSERT_TRUE(pty.type("ab\n"));
        std::string line;
        ASSERT_EQ(editor.readLine("vktsec:#", line), 0);
        auto result = std::async(std::launch::async, [&] {
            std::string next;
            int status = editor.readLine("vktsec:#", next);
            return std::make_pair(status, next);
        });
        ASSERT_TRUE(pty.type("x"));
        ASSERT_TRUE(showsAtEnd("vktsec:#x"));
        // The stop and the shell's mode; then the continue.
        ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &original), 0);
        ASSERT_EQ(kill(getpid(), SIGCONT), 0);
        bool raw = pty.waitForRaw();
        EXPECT_TRUE(raw);
        // The pending line is shown again where the shell left the cursor,
        // and once more in place where the editor saw the shell's mode before
        // the continue's wake came.
        const std::string again = "x\r\033[Jvktsec:#x";
        EXPECT_TRUE(raw && pty.output.showsWhen([&](const std::string& s) {
            return termtest::endsWith(s, again) ||
                   termtest::endsWith(s, again + "\r\033[Kvktsec:#x");
        }));
        // Backspace, arrow up (recalls "ab"), a key and Enter.
        ASSERT_TRUE(pty.type("\x7f\x1b[Ac\n"));
        if (result.wait_for(raw ? kPatience : 1s) != std::future_status::ready) {
            pty.hangUp();  // ends the read
            hungUp = true;
        }
        ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
        if (!hungUp) {
            EXPECT_EQ(result.get(), std::make_pair(0, std::string("abc")));
        }
    }
    EXPECT_TRUE(sameMode(pty.mode(), original));
    fclose(out);
    if (hungUp) return;
    // Each key echoed once, by the editor. The editor may see the shell's
    // mode before the continue's wake comes, and then shows the line once
    // more in place: the screen is what counts.
    EXPECT_TRUE(showsAtEnd("\r\n"));
    const std::string expected =
        "vktsec:#ab\r\nvktsec:#x\r\033[Jvktsec:#x\b \b\r\033[Kvktsec:#abc\r\n";
    EXPECT_EQ(termtest::Screen(80).feed(pty.output.shown()).state(),
              termtest::Screen(80).feed(expected).state())
        << pty.output.shown();
}

// Ctrl-C in the middle of a paste makes the terminal drop the keys it still
// holds. The editor must not count on them afterwards: a wake is shown at
// once, and every key typed next is echoed at once. In the last case the
// editor is held up by its own output while the terminal drops the keys.
TEST(LineEditorTerminal, KeysAfterAPasteCutShortByCtrlCAreEchoedAtOnce) {
    struct Case {
        const char* what;
        int delayUs;  // from the paste to Ctrl-C; -1: while the echo is being written
    };
    const Case cases[] = {
        {"Ctrl-C at once", 0},        {"after 0.2 ms", 200}, {"after 0.5 ms", 500},
        {"after 1 ms", 1000},         {"after 2 ms", 2000},  {"after 5 ms", 5000},
        {"while the echo waits", -1},
    };
    const auto atOnce = 2s;
    for (const Case& c : cases) {
        PtyTerminal pty;
        ASSERT_TRUE(pty.ok());
        int outPipe[2];
        ASSERT_EQ(pipe(outPipe), 0);
        termtest::ShownOutput output(outPipe[0]);
        FILE* out = fdopen(outPipe[1], "w");
        {
            VktLineEditor editor(pty.slave(), out);
            auto result = std::async(std::launch::async, [&] {
                std::string line;
                int status = editor.readLine("p>", line);
                fflush(out);
                return std::make_pair(status, line);
            });
            EndPendingRead ending{result, pty, &output};
            ASSERT_TRUE(output.showsAtEnd("p>")) << c.what;
            ASSERT_TRUE(pty.waitForRaw());
            std::string paste(900, 'c');
            if (c.delayUs < 0) {
                // The output is full: the echo of "ab", written before the
                // Tab is handled, waits until the test reads it.
                output.pause();
                int capacity = fcntl(outPipe[1], F_GETPIPE_SZ);
                ASSERT_GT(capacity, 0);
                std::string filler(capacity, 'f');
                ASSERT_EQ(write(outPipe[1], filler.data(), filler.size()), capacity);
                paste = "ab\t" + std::string(897, 'c');
            }
            ASSERT_TRUE(pty.type(paste));
            if (c.delayUs < 0) {
                ASSERT_TRUE(pty.waitForQueued(897)) << pty.queued();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(c.delayUs));
            }
            ASSERT_TRUE(pty.type("\x03"));
            ASSERT_TRUE(pty.waitForQueued(0)) << c.what;
            output.resume();
            // The wake shows the prompt and what was read before the cut
            // again; echo the editor wrote before it may arrive late.
            output.clear();
            editor.wake();
            bool woken = output.showsWhen(
                [&](const std::string& shown) {
                    const std::string again = "\r\033[Kp>";
                    size_t redraw = shown.rfind(again);
                    return redraw != std::string::npos &&
                           shown.find_first_not_of("abc", redraw + again.size()) ==
                               std::string::npos;
                },
                atOnce);
            EXPECT_TRUE(woken) << c.what << ": " << output.shown().substr(0, 100);
            for (char key : std::string("kl")) {
                ASSERT_TRUE(pty.type(std::string(1, key)));
                EXPECT_TRUE(output.showsAtEnd(std::string(1, key), atOnce))
                    << c.what << ": " << key;
            }
            ASSERT_TRUE(pty.type("\n"));
            ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready) << c.what;
            auto [status, line] = result.get();
            EXPECT_EQ(status, 0) << c.what;
            // What was read before the cut, then the keys typed after it.
            const std::string kept = c.delayUs < 0 ? "ab" : "";
            ASSERT_GE(line.size(), kept.size() + 2) << c.what << ": " << line;
            EXPECT_EQ(line.substr(line.size() - 2), "kl") << c.what;
            EXPECT_EQ(line.compare(0, kept.size(), kept), 0) << c.what;
            EXPECT_EQ(line.find_first_not_of('c', kept.size()), line.size() - 2) << c.what;
        }
        fclose(out);
        output.stop();
        close(outPipe[0]);
    }
}

// Ctrl-Z, bg, fg. Continued in the background, the console stops there
// (SIGTTOU), and the shell reads the keys typed meanwhile.
// After fg the prompt and the half-typed line must be shown again at once,
// not after the next key. The test plays the shell: a session of its own on
// the terminal, the console in a process group of its own. Once more (as
// root only) with the console run by another user than the terminal's owner,
// as after su: it cannot open the terminal by its path.
TEST(LineEditorTerminal, FgAfterBgShowsTheHalfTypedLineAtOnce) {
    for (bool otherUser : {false, true}) {
        if (otherUser && geteuid() != 0) continue;
        SCOPED_TRACE(otherUser ? "another user's terminal" : "own terminal");
        PtyTerminal pty;
        ASSERT_TRUE(pty.ok());
        const std::string ttyName = pty.name();
        int orders[2], answers[2], lineOut[2];
        ASSERT_EQ(pipe(orders), 0);
        ASSERT_EQ(pipe(answers), 0);
        ASSERT_EQ(pipe(lineOut), 0);
        // Forked with no thread running: ThreadSanitizer holds back the
        // signals of a child forked from several threads. Nothing is typed
        // meanwhile.
        pty.output.stop();
        pid_t shell = fork();
        ASSERT_GE(shell, 0);
        if (shell > 0) pty.output.start(pty.master());
        if (shell == 0) {
            for (int fd : {orders[1], answers[0], lineOut[0]}) close(fd);
            setsid();
            int tty = open(ttyName.c_str(), O_RDWR);  // the session's controlling terminal
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(10);
            signal(SIGTTOU, SIG_IGN);
            termios cooked{};
            tcgetattr(tty, &cooked);
            int go[2];
            if (pipe(go) != 0) _exit(11);
            pid_t console = fork();
            if (console == 0) {
                for (int fd : {orders[0], answers[1], go[1]}) close(fd);
                setpgid(0, 0);
                signal(SIGTTOU, SIG_DFL);
                char byte;
                if (read(go[0], &byte, 1) != 1) _exit(12);
                if (otherUser) {
                    char path[32];
                    snprintf(path, sizeof(path), "/proc/self/fd/%d", tty);
                    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(17);
                    if (open(path, O_RDONLY) >= 0) _exit(18);  // the case would test nothing
                }
                FILE* out = fdopen(dup(tty), "w");
                VktLineEditor editor(tty, out);
                VktTerminalModeHold hold(editor);
                std::string line;
                int status = editor.readLine("vktsec:#", line);
                if (write(lineOut[1], line.data(), line.size()) < 0) _exit(13);
                _exit(status == 0 ? 0 : 14);
            }
            close(lineOut[1]);
            close(go[0]);
            setpgid(console, console);
            tcsetpgrp(tty, console);
            if (write(go[1], "g", 1) != 1) _exit(15);
            char order;
            while (read(orders[0], &order, 1) == 1) {
                char answer = 'y';
                int status = 0;
                if (order == 'z') {  // Ctrl-Z: the console stops, the shell takes the terminal
                    kill(console, SIGTSTP);
                    if (waitpid(console, &status, WUNTRACED) != console || !WIFSTOPPED(status))
                        answer = 'n';
                    tcsetpgrp(tty, getpgrp());
                    tcsetattr(tty, TCSANOW, &cooked);
                } else if (order == 'b') {  // bg
                    kill(console, SIGCONT);
                } else if (order ==
                           't') {  // keys typed meanwhile: the console stops, the shell reads
                    answer = 'n';
                    for (int i = 0; i < 2000 && answer == 'n'; ++i) {
                        if (waitpid(console, &status, WUNTRACED | WNOHANG) == console &&
                            WIFSTOPPED(status) &&
                            (WSTOPSIG(status) == SIGTTOU || WSTOPSIG(status) == SIGTTIN)) {
                            answer = 'y';
                        } else {
                            usleep(5000);
                        }
                    }
                    char typed[16];
                    pollfd p{tty, POLLIN, 0};
                    if (poll(&p, 1, 1000) != 1 || read(tty, typed, sizeof(typed)) <= 0)
                        answer = 'n';
                } else if (order == 'f') {  // fg
                    tcsetpgrp(tty, console);
                    kill(console, SIGCONT);
                } else if (order == 'e') {  // the console's end
                    answer = 'n';
                    for (int i = 0; i < 2000; ++i) {
                        if (waitpid(console, &status, WNOHANG) == console) {
                            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) answer = 'y';
                            break;
                        }
                        usleep(5000);
                    }
                }
                if (write(answers[1], &answer, 1) != 1) _exit(16);
            }
            kill(console, SIGKILL);
            _exit(0);
        }
        for (int fd : {orders[0], answers[1], lineOut[1]}) close(fd);
        // However the test ends, the shell ends (and ends the console).
        struct ShellEnd {
            int orderFd;
            pid_t shell;
            ~ShellEnd() {
                close(orderFd);
                int status = 0;
                waitpid(shell, &status, 0);
            }
        } shellEnd{orders[1], shell};
        // Gives the shell an order and waits for its answer.
        auto tell = [&](char order) {
            char answer = 0;
            pollfd p{answers[0], POLLIN, 0};
            if (write(orders[1], &order, 1) != 1 || poll(&p, 1, 30000) != 1 ||
                read(answers[0], &answer, 1) != 1) {
                return false;
            }
            return answer == 'y';
        };
        auto showsAtEnd = [&](const std::string& expected,
                              std::chrono::seconds patience = kPatience) {
            return pty.output.showsAtEnd(expected, patience);
        };
        // Drawn again on a cleared row; a wake that comes after the redraw
        // for the fg clears the line and draws it once more.
        auto drawnAtEnd = [&](const std::string& expected,
                              std::chrono::seconds patience = kPatience) {
            return pty.output.showsWhen(
                [&](const std::string& s) {
                    for (const std::string start : {"\r\033[J", "\r\033[K"}) {
                        const std::string whole = start + expected;
                        if (s.size() >= whole.size() &&
                            s.compare(s.size() - whole.size(), whole.size(), whole) == 0) {
                            return true;
                        }
                    }
                    return false;
                },
                patience);
        };
        EXPECT_TRUE(showsAtEnd("vktsec:#"));
        ASSERT_TRUE(pty.waitForRaw());
        const std::string typed = "access mac -cur";
        ASSERT_TRUE(pty.type(typed));
        EXPECT_TRUE(showsAtEnd("vktsec:#" + typed));
        EXPECT_TRUE(tell('z'));
        EXPECT_TRUE(tell('b'));
        ASSERT_TRUE(pty.type("fg\n"));
        EXPECT_TRUE(tell('t'));
        EXPECT_TRUE(tell('f'));
        // Nothing typed yet: the line is there again.
        EXPECT_TRUE(drawnAtEnd("vktsec:#" + typed, 3s)) << pty.output.shown();
        ASSERT_TRUE(pty.type("model\r"));
        EXPECT_TRUE(tell('e'));
        char line[64] = {};
        pollfd p{lineOut[0], POLLIN, 0};
        ssize_t n = poll(&p, 1, 1000) == 1 ? read(lineOut[0], line, sizeof(line)) : 0;
        EXPECT_EQ(std::string(line, std::max<ssize_t>(0, n)), "access mac -curmodel");
        EXPECT_TRUE(drawnAtEnd("vktsec:#access mac -curmodel\r\n")) << pty.output.shown();
        close(answers[0]);
        close(lineOut[0]);
    }
}

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// On an 80-column terminal: the echo of a line, what hides it for a row of
// background output (from the cursor back to the start of its first row),
// and what Backspace writes so that the screen shows the line the editor
// holds.
TEST(LineEditorTerminal, LineIsDrawnInTheColumnsTheTerminalGivesIt) {
    const std::string prompt = "vktsec:#";
    const std::string oneUp = "\033[1A\r\033[J";
    const std::string twoUp = "\033[2A\r\033[J";
    const std::string sameRow = "\r\033[K";
    struct Case {
        const char* what;
        std::string typed;
        std::string hiding;     // before background output
        std::string erasing;    // Backspace
        std::string remaining;  // the line after Backspace
    };
    const std::string wide = "a" + repeat("描", 75);
    const Case cases[] = {
        {"40 é stay on one row", repeat("é", 40), sameRow, "\b \b", repeat("é", 39)},
        {"a wide character skips the last column", wide + "b", twoUp, twoUp + prompt + wide, wide},
        {"back over a wrapped wide character", repeat("x", 71) + "描", oneUp,
         oneUp + prompt + repeat("x", 71), repeat("x", 71)},
        {"a full row", repeat("x", 72), sameRow, sameRow + prompt + repeat("x", 71),
         repeat("x", 71)},
        {"描 takes two columns", "a描", sameRow, "\b \b\b \b", "a"},
        {"Thai vowel mark", "\xe0\xb8\x81\xe0\xb8\xb4", sameRow, sameRow + prompt + "\xe0\xb8\x81",
         "\xe0\xb8\x81"},
        {"Devanagari nukta", "\xe0\xa4\x95\xe0\xa4\xbc", sameRow, sameRow + prompt + "\xe0\xa4\x95",
         "\xe0\xa4\x95"},
        {"Hangul medial jamo", "\xe1\x84\x80\xe1\x85\xa1", sameRow,
         sameRow + prompt + "\xe1\x84\x80", "\xe1\x84\x80"},
        {"Hangul initial jamo", "x\xe1\x84\x80", sameRow, "\b \b\b \b", "x"},
    };
    for (const Case& c : cases) {
        PtyTerminal pty(80);
        ASSERT_TRUE(pty.ok());
        FILE* out = fdopen(dup(pty.slave()), "w");
        ASSERT_NE(out, nullptr);
        auto showsAtEnd = [&](const std::string& expected) {
            return pty.output.showsAtEnd(expected);
        };
        {
            VktLineEditor editor(pty.slave(), out);
            auto result = std::async(std::launch::async, [&] {
                std::string line;
                int status = editor.readLine(prompt, line);
                return std::make_pair(status, line);
            });
            EndPendingRead ending{result, pty};
            ASSERT_TRUE(pty.waitForRaw());
            ASSERT_TRUE(pty.type(c.typed));
            EXPECT_TRUE(showsAtEnd(prompt + c.typed)) << c.what;
            pty.output.clear();
            {
                VktBackgroundOutput guard;
                fputs("row\n", out);
            }
            EXPECT_TRUE(showsAtEnd("row\r\n\r" + prompt + c.typed)) << c.what;
            EXPECT_EQ(pty.output.shown(), c.hiding + "row\r\n\r" + prompt + c.typed) << c.what;
            pty.output.clear();
            ASSERT_TRUE(pty.type("\x7f"));
            ASSERT_TRUE(pty.type("\n"));
            ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready) << c.what;
            EXPECT_EQ(result.get(), std::make_pair(0, c.remaining)) << c.what;
            EXPECT_TRUE(showsAtEnd("\r\n")) << c.what;
            EXPECT_EQ(pty.output.shown(), c.erasing + "\r\n") << c.what;
        }
        fclose(out);
    }
}

TEST(LineEditorTerminal, CrashWhileRawPutsTheTerminalModeBack) {
    PtyTerminal pty;
    ASSERT_TRUE(pty.ok());
    termios original = pty.mode();
    // The child starts a thread: this process forks with none of its own
    // running (ThreadSanitizer ends a child that does otherwise). Nothing is
    // typed or shown here.
    pty.output.stop();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VktLog::getInstance().installSignals();
        FILE* sink = fopen("/dev/null", "w");
        std::thread reader([&] {
            VktLineEditor editor(pty.slave(), sink);
            std::string line;
            editor.readLine(line);
        });
        reader.detach();
        char byte;
        while (read(go[0], &byte, 1) < 0) {
        }
        abort();
    }
    ASSERT_TRUE(pty.waitForRaw());
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(sameMode(pty.mode(), original));
    close(go[0]);
    close(go[1]);
}

}  // namespace
