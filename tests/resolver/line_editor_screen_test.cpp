#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/VktConsoleOutput.h"
#include "base/VktVisibleText.h"
#include "resolver/VktLineEditor.h"
#include "tests/ShownOutput.h"
#include "tests/TerminalBytes.h"
#include "tests/TerminalScreen.h"
#include "tests/resolver/ShellTestUtil.h"

namespace {

using termtest::Screen;

// The editor on a pseudo-terminal of `columns` columns, its mode held as the
// shell holds it, below a row printed before the prompt.
// With `piped`, the editor's output goes through a pipe (`vktsec_cmd | tee`),
// which the screen shows as the terminal would: each line feed as CR LF.
class EditorOnScreen {
  public:
    explicit EditorOnScreen(unsigned short columns, bool piped = false,
                            unsigned short ptyColumns = 0)
        : pty(ptyColumns != 0 ? ptyColumns : columns), width(columns), piped(piped) {
        int ends[2] = {-1, -1};
        if (piped && pipe(ends) == 0) {
            out = fdopen(ends[1], "w");
            pipeEnd = ends[0];
            pipeOutput.start(pipeEnd);
        } else if (!piped) {
            out = fdopen(dup(pty.slave()), "w");
        }
        editor = std::make_unique<VktLineEditor>(pty.slave(), out);
        editor->holdTerminalMode();
    }
    ~EditorOnScreen() {
        // A read still pending after a failed check ends with the terminal.
        if (read.valid() && read.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            pty.hangUp();
            read.wait();
        }
        editor->releaseTerminalMode();
        editor.reset();
        if (out) fclose(out);
        pipeOutput.stop();
        if (pipeEnd >= 0) close(pipeEnd);
    }
    bool ok() const { return pty.ok() && out != nullptr; }

    bool resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        return ioctl(pty.master(), TIOCSWINSZ, &size) == 0;
    }
    // The bytes that reached the terminal.
    std::string shownBytes() const { return onTerminal(output().shown()); }

    // Lines read one after the other, so that they are in the history.
    bool enterLines(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            std::string got;
            if (!pty.type(line + "\n") || editor->readLine(kVktShellPrompt, got) != 0) return false;
            EXPECT_EQ(got, line);
        }
        return true;
    }
    bool startRead(const std::string& prompt) {
        fputs("notice\n", out);
        fflush(out);
        if (!output().showsWhen([&](const std::string& shown) {
                const std::string seen = onTerminal(shown);
                return seen.size() >= 8 && seen.compare(seen.size() - 8, 8, "notice\r\n") == 0;
            })) {
            return false;
        }
        above = shownBytes();
        read = std::async(std::launch::async, [this, prompt] {
            std::string line;
            int status = editor->readLine(prompt, line);
            fflush(out);
            return std::make_pair(status, line);
        });
        return shows(prompt) && pty.waitForRaw();
    }
    // Waits until the screen shows the rows above, then `text` written from
    // the first column, with the cursor where writing it leaves it; once
    // more than `after` bytes were written, as a redraw may leave the screen
    // as it was.
    bool shows(const std::string& text, size_t after = 0) {
        const std::string expected = Screen(width).feed(above + text).state();
        return output().showsWhen([&](const std::string& shown) {
            return shown.size() > after &&
                   Screen(width).feed(onTerminal(shown)).state() == expected;
        });
    }
    size_t written() const { return output().shown().size(); }
    // Output of another thread, as an answer is printed while a line is typed.
    void print(const std::string& rows) {
        VktBackgroundOutput guard;
        fputs(rows.c_str(), out);
    }
    // The last rows of the screen, for a failure.
    std::string screen() const {
        const std::string all = Screen(width).feed(shownBytes()).state();
        size_t from = all.size();
        for (int rows = 0; rows < 12 && from != std::string::npos && from > 0; ++rows)
            from = all.rfind('\n', from - 1);
        return from == std::string::npos ? all : all.substr(from + 1);
    }
    std::pair<int, std::string> result() {
        if (read.wait_for(termtest::kShowPatience) != std::future_status::ready) return {-9, ""};
        return read.get();
    }

    termtest::PtyTerminal pty;
    std::unique_ptr<VktLineEditor> editor;

  private:
    termtest::ShownOutput& output() { return piped ? pipeOutput : pty.output; }
    const termtest::ShownOutput& output() const { return piped ? pipeOutput : pty.output; }
    std::string onTerminal(const std::string& bytes) const {
        if (!piped) return bytes;
        std::string crlf;
        for (char c : bytes) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }

    int width;
    bool piped;
    FILE* out = nullptr;
    int pipeEnd = -1;
    termtest::ShownOutput pipeOutput;
    std::string above;
    std::future<std::pair<int, std::string>> read;
};

const std::string kPrompt = kVktShellPrompt;
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kMark = "\xef\xbf\xbd";  // U+FFFD

struct Step {
    std::string keys;
    std::string shows;          // prompt and line as drawn from the prompt's first column
    std::string printed = {};   // printed by another thread instead of keys
    bool wake = false;          // a wake instead (a signal survived, a page printed)
    unsigned short resize = 0;  // the terminal's new width, before the keys
};
struct Case {
    const char* what;
    unsigned short columns;
    std::string prompt;
    std::vector<std::string> history;
    std::vector<Step> steps;  // the last one is Enter
    std::string sent;
    bool piped = false;             // output through a pipe
    unsigned short ptyColumns = 0;  // the terminal's width at the start, if not `columns`
};

// After each step the screen shows exactly the rows above, the prompt and
// the line the editor holds, with the cursor at its end; Enter sends the line.
void runCase(const Case& c) {
    SCOPED_TRACE(c.what);
    EditorOnScreen s(c.columns, c.piped, c.ptyColumns);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.enterLines(c.history));
    ASSERT_TRUE(s.startRead(c.prompt));
    for (const Step& step : c.steps) {
        if (step.resize != 0) {
            ASSERT_TRUE(s.resize(step.resize));
        }
        const size_t before = step.wake ? s.written() : 0;
        if (step.wake) {
            s.editor->wake();
        } else if (step.printed.empty()) {
            ASSERT_TRUE(s.pty.type(step.keys));
        } else {
            s.print(step.printed);
        }
        ASSERT_TRUE(s.shows(step.shows, before))
            << "after " << (step.wake ? "a wake" : vktVisibleText(step.keys + step.printed))
            << ":\n"
            << s.screen();
    }
    EXPECT_EQ(s.result(), std::make_pair(0, c.sent));
}

std::string letters(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(LineEditorScreen, HistoryStepClearsExactlyWhatWasDrawn) {
    const std::string row90 = letters(90);
    const std::string row60 = std::string("0123456789").append(50, '-');
    const std::vector<std::string> history = {row90, "ab", row60};
    const std::vector<Step> steps = {{kUp, kPrompt + row60},   {kUp, kPrompt + "ab"},
                                     {kUp, kPrompt + row90},   {kDown, kPrompt + "ab"},
                                     {kDown, kPrompt + row60}, {kDown, kPrompt},
                                     {"\n", kPrompt + "\r\n"}};
    const Case cases[] = {
        {"longer than the old clearing, on 80 columns", 80, kPrompt, history, steps, ""},
        {"many rows on 12 columns", 12, kPrompt, history, steps, ""},
        {"a dialog's prompt and a typed line of two rows",
         80,
         "file absolute path:",
         history,
         {{letters(65), "file absolute path:" + letters(65)},
          {kUp, kPrompt + row60},
          {kDown, kPrompt},
          {"x\n", kPrompt + "x\r\n"}},
         "x"},
        {"after an answer printed below a wrapped line",
         12,
         kPrompt,
         history,
         {{"ab\xff\xfe"
           "cd",
           kPrompt + "ab" + kMark + kMark + "cd"},
          {"", "answer\r\n" + kPrompt + "ab" + kMark + kMark + "cd", "answer\n"},
          {kUp, "answer\r\n" + kPrompt + row60},
          {kDown, "answer\r\n" + kPrompt},
          {"\n", "answer\r\n" + kPrompt + "\r\n"}},
         ""},
    };
    for (const Case& c : cases) runCase(c);
}

// Once the ring is full, the write position holds the oldest line.
TEST(LineEditorScreen, DownOntoTheWritePositionShowsTheEmptyLine) {
    std::vector<std::string> lines;
    for (int i = 0; i <= kVktHistorySize; ++i) lines.push_back("line" + std::to_string(i));
    std::string ups;
    for (int i = 0; i <= kVktHistorySize; ++i) ups += kUp;
    const Case cases[] = {
        {"Up then Down",
         80,
         kPrompt,
         lines,
         {{kUp, kPrompt + "line100"}, {kDown, kPrompt}, {"\n", kPrompt + "\r\n"}},
         ""},
        {"Down first", 80, kPrompt, lines, {{kDown, kPrompt}, {"\n", kPrompt + "\r\n"}}, ""},
        {"Down after the ring turned",
         80,
         kPrompt,
         lines,
         {{ups, kPrompt + "line100"}, {kDown, kPrompt}, {"\n", kPrompt + "\r\n"}},
         ""},
        {"Down to a line",
         80,
         kPrompt,
         lines,
         {{kUp + kUp, kPrompt + "line99"},
          {kDown, kPrompt + "line100"},
          {"\n", kPrompt + "line100\r\n"}},
         "line100"},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(LineEditorScreen, TabCompletionRedrawsAWrappedLineFromItsFirstRow) {
    FakeCmdTree tree;
    tree.answers["access ma"] = {{"c", "mac 强制访问控制"}};
    tree.answers["ac"] = {{"cess", "access 访问控制模块"}};
    ScopedTree registered(&tree);
    const Case cases[] = {
        {"12 columns",
         12,
         kPrompt,
         {},
         {{"access ma", kPrompt + "access ma"},
          {"\t", kPrompt + "access mac "},
          {"\n", kPrompt + "access mac \r\n"}},
         "access mac "},
        {"a dialog's prompt of two rows",
         20,
         "file absolute path:",
         {},
         {{"ac", "file absolute path:ac"},
          {"\t", kPrompt + "access "},
          {"\n", kPrompt + "access \r\n"}},
         "access "},
    };
    for (const Case& c : cases) runCase(c);
}

// Terminals draw a byte that is no UTF-8 in 0 or 1 columns; the editor draws
// one mark of one column for it and sends the byte as typed.
TEST(LineEditorScreen, InvalidByteIsDrawnAsOneMarkAndSentAsTyped) {
    const std::string fiveBack(5, '\x7f');
    const Case cases[] = {
        {"erased again",
         80,
         kPrompt,
         {},
         {{"ab\xff"
           "cd",
           kPrompt + "ab" + kMark + "cd"},
          {fiveBack, kPrompt},
          {"\n", kPrompt + "\r\n"}},
         ""},
        {"sent as typed",
         80,
         kPrompt,
         {},
         {{"ab\xff"
           "cd",
           kPrompt + "ab" + kMark + "cd"},
          {"\n", kPrompt + "ab" + kMark + "cd\r\n"}},
         "ab\xff"
         "cd"},
        {"a wrapped line erased never reaches the rows above",
         12,
         kPrompt,
         {},
         {{"ab\xff\xfe\xfd", kPrompt + "ab" + kMark + kMark + kMark},
          {"\x7f", kPrompt + "ab" + kMark + kMark},
          {fiveBack, kPrompt},
          {"\n", kPrompt + "\r\n"}},
         ""},
        // A start of a character is one mark, whether a later byte cut it
        // off or it ends the line; erasing that byte leaves it at the end,
        // where the next byte may still finish it.
        {"a character cut off",
         80,
         kPrompt,
         {},
         {{"a\xe6\x8f"
           "x",
           kPrompt + "a" + kMark + "x"},
          {"\x7f", kPrompt + "a" + kMark},
          {"\n", kPrompt + "a" + kMark + "\r\n"}},
         "a\xe6\x8f"},
        {"a lead byte before a letter",
         80,
         kPrompt,
         {},
         {{"zq\xe9x", kPrompt + "zq" + kMark + "x"},
          {"\x7f", kPrompt + "zq" + kMark},
          {"\n", kPrompt + "zq" + kMark + "\r\n"}},
         "zq\xe9"},
        {"a lead byte before a bracket, erased as one",
         80,
         kPrompt,
         {},
         {{"zq\xc3(", kPrompt + "zq" + kMark + "("},
          {"\x7f", kPrompt + "zq" + kMark},
          {"\x7f", kPrompt + "zq"},
          {"\n", kPrompt + "zq\r\n"}},
         "zq"},
        {"three bytes of a four-byte character",
         80,
         kPrompt,
         {},
         {{"zq\xf0\x9f\x98x", kPrompt + "zq" + kMark + "x"},
          {"\x7f", kPrompt + "zq" + kMark},
          {"\n", kPrompt + "zq" + kMark + "\r\n"}},
         "zq\xf0\x9f\x98"},
        {"a character still coming in goes whole",
         80,
         kPrompt,
         {},
         {{"ab\xf0\x9f\x98", kPrompt + "ab" + kMark},
          {"\x7f", kPrompt + "ab"},
          {"x\n", kPrompt + "abx\r\n"}},
         "abx"},
        {"a stray continuation byte",
         80,
         kPrompt,
         {},
         {{"a\xbf", kPrompt + "a" + kMark}, {"\n", kPrompt + "a" + kMark + "\r\n"}},
         "a\xbf"},
        {"a character typed in two parts",
         80,
         kPrompt,
         {},
         {{"a\xe6", kPrompt + "a" + kMark},
          {"\x8f\x8f", kPrompt + "a描"},
          {"\n", kPrompt + "a描\r\n"}},
         "a描"},
        {"a character unfinished at Enter",
         80,
         kPrompt,
         {},
         {{"ab\xe6", kPrompt + "ab" + kMark}, {"\n", kPrompt + "ab" + kMark + "\r\n"}},
         "ab\xe6"},
        {"recalled from the history",
         80,
         kPrompt,
         {"x\xffy"},
         {{kUp, kPrompt + "x" + kMark + "y"},
          {"\x7f\x7f", kPrompt + "x"},
          {"\n", kPrompt + "x\r\n"}},
         "x"},
        {"cut off at the end of a line from the history",
         80,
         kPrompt,
         {"x\xe6\x8f"},
         {{kUp, kPrompt + "x" + kMark}, {"\n", kPrompt + "x" + kMark + "\r\n"}},
         "x\xe6\x8f"},
        {"finished after a recall from the history",
         80,
         kPrompt,
         {"x\xe6\x8f"},
         {{kUp, kPrompt + "x" + kMark}, {"\x8f", kPrompt + "x描"}, {"\n", kPrompt + "x描\r\n"}},
         "x描"},
        // Where the line's last byte was erased, the byte typed next belongs to
        // the start before it as if the erased one had never been there.
        {"a two-byte character finished after a Backspace",
         80,
         kPrompt,
         {},
         {{"x\xce", kPrompt + "x" + kMark},
          {"a", kPrompt + "x" + kMark + "a"},
          {"\x7f", kPrompt + "x" + kMark},
          {"\x94", kPrompt + "xΔ"},
          {"\n", kPrompt + "xΔ\r\n"}},
         "xΔ"},
        {"a lead byte finished by two bytes after a Backspace",
         80,
         kPrompt,
         {},
         {{"x\xe4", kPrompt + "x" + kMark},
          {"a", kPrompt + "x" + kMark + "a"},
          {"\x7f", kPrompt + "x" + kMark},
          {"\xb8\xad", kPrompt + "x中"},
          {"\n", kPrompt + "x中\r\n"}},
         "x中"},
        {"two bytes finished by one after a Backspace",
         80,
         kPrompt,
         {},
         {{"x\xe4\xb8", kPrompt + "x" + kMark},
          {"a", kPrompt + "x" + kMark + "a"},
          {"\x7f", kPrompt + "x" + kMark},
          {"\xad", kPrompt + "x中"},
          {"\n", kPrompt + "x中\r\n"}},
         "x中"},
        {"typing goes on after a character finished after a Backspace",
         80,
         kPrompt,
         {},
         {{"x\xce", kPrompt + "x" + kMark},
          {"a", kPrompt + "x" + kMark + "a"},
          {"\x7f", kPrompt + "x" + kMark},
          {"\x94", kPrompt + "xΔ"},
          {"%w", kPrompt + "xΔ%w"},
          {"\x7f", kPrompt + "xΔ%"},
          {"\n", kPrompt + "xΔ%\r\n"}},
         "xΔ%"},
    };
    for (const Case& c : cases) runCase(c);
}

// Each character a terminal would not draw as itself is one mark of one
// column, so Backspace and the screen agree; the line keeps it as typed.
TEST(LineEditorScreen, CharactersNotDrawnAsThemselvesAreOneMarkAndSentAsTyped) {
    for (const termtest::TypedCharacter& c : termtest::typedCharacters()) {
        if (c.key) continue;
        const std::string drawn = c.marked ? kMark : c.utf8;
        runCase({c.what,
                 80,
                 kPrompt,
                 {},
                 {{"zzab" + c.utf8, kPrompt + "zzab" + drawn},
                  {"\x7f", kPrompt + "zzab"},
                  {c.utf8 + "cd", kPrompt + "zzab" + drawn + "cd"},
                  {"\n", kPrompt + "zzab" + drawn + "cd\r\n"}},
                 "zzab" + c.utf8 + "cd"});
    }
}

// `vktsec_cmd | tee log`: the line wraps where the terminal of the keys
// wraps it, at its width when the key comes.
TEST(LineEditorScreen, OutputThroughAPipeWrapsAtTheWidthOfTheKeysTerminal) {
    const std::string line = "zz0123456789ABCD";
    const std::string sixBack(6, '\x7f');
    const Case cases[] = {
        {"20 columns",
         20,
         kPrompt,
         {},
         {{line, kPrompt + line},
          {sixBack, kPrompt + "zz01234567"},
          {"\n", kPrompt + "zz01234567\r\n"}},
         "zz01234567",
         true},
        {"a wrapped line's wake redraw",
         20,
         kPrompt,
         {},
         {{line, kPrompt + line}, {"", kPrompt + line, "", true}, {"\n", kPrompt + line + "\r\n"}},
         line,
         true},
        {"resized to 20 columns before the keys",
         20,
         kPrompt,
         {},
         {{line, kPrompt + line, "", false, 20},
          {sixBack, kPrompt + "zz01234567"},
          {"\n", kPrompt + "zz01234567\r\n"}},
         "zz01234567",
         true,
         80},
    };
    for (const Case& c : cases) runCase(c);
}

// A wake redraw (after a signal the console survives, after a page printed
// over the prompt) takes away the rows the prompt and the line took first.
TEST(LineEditorScreen, WakeRedrawShowsAWrappedLineOnce) {
    const std::string line = "access mac -curmodel";
    const Case cases[] = {
        {"three rows",
         12,
         kPrompt,
         {},
         {{line, kPrompt + line},
          {"", kPrompt + line, "", true},
          {"\x7f", kPrompt + "access mac -curmode"},
          {"", kPrompt + "access mac -curmode", "", true},
          {"\n", kPrompt + "access mac -curmode\r\n"}},
         "access mac -curmode"},
        {"after an answer printed below it",
         12,
         kPrompt,
         {},
         {{line, kPrompt + line},
          {"", "answer\r\n" + kPrompt + line, "answer\n"},
          {"", "answer\r\n" + kPrompt + line, "", true},
          {"\n", "answer\r\n" + kPrompt + line + "\r\n"}},
         line},
        {"a dialog's prompt",
         20,
         "file absolute path:",
         {},
         {{"/etc/x", "file absolute path:/etc/x"},
          {"", "file absolute path:/etc/x", "", true},
          {"\n", "file absolute path:/etc/x\r\n"}},
         "/etc/x"},
    };
    for (const Case& c : cases) runCase(c);
}

// Stopped and brought back with fg, the console finds the cursor below the
// shell's lines: the line is drawn there, and the shell's lines stay.
TEST(LineEditorScreen, ContinueDrawsTheLineBelowTheShellsLines) {
    const std::string line = "access mac -curmodel";
    const std::string shell = "\r\n[1]+  Stopped\r\n$ fg\r\nvktsec_cmd\r\n";
    EditorOnScreen s(12);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.startRead(kPrompt));
    ASSERT_TRUE(s.pty.type(line));
    ASSERT_TRUE(s.shows(kPrompt + line)) << s.screen();
    // What an interactive shell does meanwhile: its lines and its own mode.
    const termios editorMode = s.pty.mode();
    termios shellMode = editorMode;
    shellMode.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(s.pty.slave(), TCSANOW, &shellMode), 0);
    ASSERT_EQ(write(s.pty.slave(), shell.data(), shell.size()), static_cast<ssize_t>(shell.size()));
    ASSERT_EQ(kill(getpid(), SIGCONT), 0);
    ASSERT_TRUE(s.pty.waitForRaw());
    EXPECT_TRUE(s.shows(kPrompt + line + shell + kPrompt + line)) << s.screen();
    ASSERT_TRUE(s.pty.type("\n"));
    EXPECT_EQ(s.result(), std::make_pair(0, line));
}

// Tab with several candidates on a wrapped line: the rows it took give way
// to one prompt row above the list; the line comes back below the list.
TEST(LineEditorScreen, TabWithSeveralCandidatesClearsAWrappedLineFirst) {
    FakeCmdTree tree;
    const std::vector<VktCompletion> candidates = {{"-curmodel", "-curmodel 查看当前访问控制模型"},
                                                   {"-curmode", "-curmode 查看当前模式"}};
    tree.answers["access mac -cur"] = candidates;
    ScopedTree registered(&tree);
    char* listed = nullptr;
    size_t size = 0;
    FILE* list = open_memstream(&listed, &size);
    ASSERT_NE(list, nullptr);
    showCompletions(candidates, list);
    fclose(list);
    std::string table;
    for (char c : std::string(listed, size))
        table += c == '\n' ? std::string("\r\n") : std::string(1, c);
    free(listed);
    const std::string below = kPrompt + "\r\n" + table + kPrompt;
    const Case cases[] = {
        {"two rows of 20 columns",
         20,
         kPrompt,
         {},
         {{"access mac -cur", kPrompt + "access mac -cur"},
          {"\t", below + "access mac -curmode"},
          {"\n", below + "access mac -curmode\r\n"}},
         "access mac -curmode"},
        {"a dialog's prompt of two rows",
         20,
         "file absolute path:",
         {},
         {{"access mac -cur", "file absolute path:access mac -cur"},
          {"\t", below + "access mac -curmode"},
          {"\n", below + "access mac -curmode\r\n"}},
         "access mac -curmode"},
    };
    for (const Case& c : cases) runCase(c);
}

}  // namespace
