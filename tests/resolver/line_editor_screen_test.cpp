#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/VktConsoleOutput.h"
#include "base/VktVisibleText.h"
#include "resolver/VktLineEditor.h"
#include "tests/ShownOutput.h"
#include "tests/resolver/ShellTestUtil.h"

namespace {

// What a terminal `width` columns wide shows after the given output: the
// control sequences the editor writes (\r, \n, \b, ESC[K, ESC[J, ESC[nA),
// wrapping after the last column and characters of two columns. A byte that
// is no UTF-8 takes no column, as in tmux.
class Screen {
  public:
    explicit Screen(int width) : width(width) { rows.emplace_back(width, " "); }

    Screen& feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size();) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) {
                i = control(bytes, i + 1);
                continue;
            }
            if (c < 0x20 || c == 0x7f) {
                if (c == '\r') column = 0;
                if (c == '\n') down();
                // From a full row the cursor stands on the last column.
                if (c == '\b') column = column == width ? width - 2 : std::max(0, column - 1);
                ++i;
                continue;
            }
            const size_t n = vktUtf8Length(bytes, i);
            if (n == 0) {
                ++i;
                continue;
            }
            put(bytes.substr(i, n), vktTerminalColumns(bytes, i));
            i += n;
        }
        return *this;
    }

    // The rows without trailing blanks, and where the cursor stands.
    std::string state() const {
        std::vector<std::string> lines;
        for (const auto& cells : rows) {
            std::string line;
            for (const std::string& cell : cells) line += cell;
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        while (lines.size() > 1 && lines.back().empty() && lines.size() - 1 > size_t(row))
            lines.pop_back();
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all + "cursor " + std::to_string(row) + "," + std::to_string(column);
    }

  private:
    void down() {
        if (++row == static_cast<int>(rows.size())) rows.emplace_back(width, " ");
    }
    void put(const std::string& character, int columns) {
        if (columns == 0) {
            if (column > 0) rows[row][column - 1] += character;
            return;
        }
        if (column + columns > width) {
            down();
            column = 0;
        }
        rows[row][column] = character;
        for (int k = 1; k < columns; ++k) rows[row][column + k] = "";
        column += columns;
    }
    void clearRowFromCursor() {
        for (int k = std::min(column, width - 1); k < width; ++k) rows[row][k] = " ";
    }
    // ESC [ number final; returns the index after it.
    size_t control(const std::string& bytes, size_t i) {
        if (i >= bytes.size() || bytes[i] != '[') return i + 1;
        int number = 0;
        for (++i; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
            number = number * 10 + (bytes[i] - '0');
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
        if (i >= bytes.size()) return i;
        switch (bytes[i]) {
            case 'K':
                clearRowFromCursor();
                break;
            case 'J':
                clearRowFromCursor();
                rows.resize(row + 1);
                break;
            case 'A':
                row = std::max(0, row - std::max(1, number));
                column = std::min(column, width - 1);
                break;
            default:
                break;  // colours
        }
        return i + 1;
    }

    int width;
    std::vector<std::vector<std::string>> rows;
    int row = 0;
    int column = 0;
};

// The editor on a pseudo-terminal of `columns` columns, its mode held as the
// shell holds it, below a row printed before the prompt.
class EditorOnScreen {
  public:
    explicit EditorOnScreen(unsigned short columns) : pty(columns), width(columns) {
        out = fdopen(dup(pty.slave()), "w");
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
    }
    bool ok() const { return pty.ok() && out != nullptr; }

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
        if (!pty.output.showsAtEnd("notice\r\n")) return false;
        above = pty.output.shown();
        read = std::async(std::launch::async, [this, prompt] {
            std::string line;
            int status = editor->readLine(prompt, line);
            fflush(out);
            return std::make_pair(status, line);
        });
        return shows(prompt) && pty.waitForRaw();
    }
    // Waits until the screen shows the rows above, then `text` written from
    // the first column, with the cursor where writing it leaves it.
    bool shows(const std::string& text) {
        const std::string expected = Screen(width).feed(above + text).state();
        return pty.output.showsWhen([&](const std::string& shown) {
            return Screen(width).feed(shown).state() == expected;
        });
    }
    // Output of another thread, as an answer is printed while a line is typed.
    void print(const std::string& rows) {
        VktBackgroundOutput guard;
        fputs(rows.c_str(), out);
    }
    // The last rows of the screen, for a failure.
    std::string screen() const {
        const std::string all = Screen(width).feed(pty.output.shown()).state();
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
    int width;
    FILE* out = nullptr;
    std::string above;
    std::future<std::pair<int, std::string>> read;
};

const std::string kPrompt = kVktShellPrompt;
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kMark = "\xef\xbf\xbd";  // U+FFFD

struct Step {
    std::string keys;
    std::string shows;         // prompt and line as drawn from the prompt's first column
    std::string printed = {};  // printed by another thread instead of keys
};
struct Case {
    const char* what;
    unsigned short columns;
    std::string prompt;
    std::vector<std::string> history;
    std::vector<Step> steps;  // the last one is Enter
    std::string sent;
};

// After each step the screen shows exactly the rows above, the prompt and
// the line the editor holds, with the cursor at its end; Enter sends the line.
void runCase(const Case& c) {
    SCOPED_TRACE(c.what);
    EditorOnScreen s(c.columns);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.enterLines(c.history));
    ASSERT_TRUE(s.startRead(c.prompt));
    for (const Step& step : c.steps) {
        if (step.printed.empty()) {
            ASSERT_TRUE(s.pty.type(step.keys));
        } else {
            s.print(step.printed);
        }
        ASSERT_TRUE(s.shows(step.shows))
            << "after " << vktVisibleText(step.keys + step.printed) << ":\n"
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
        {"a character cut off",
         80,
         kPrompt,
         {},
         {{"a\xe6\x8f"
           "x",
           kPrompt + "a" + kMark + kMark + "x"},
          // What is left may still become a character: it is drawn at Enter.
          {"\x7f", kPrompt + "a"},
          {"\n", kPrompt + "a" + kMark + kMark + "\r\n"}},
         "a\xe6\x8f"},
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
         {{"a\xe6", kPrompt + "a"}, {"\x8f\x8f", kPrompt + "a描"}, {"\n", kPrompt + "a描\r\n"}},
         "a描"},
        {"a character unfinished at Enter",
         80,
         kPrompt,
         {},
         {{"ab\xe6", kPrompt + "ab"}, {"\n", kPrompt + "ab" + kMark + "\r\n"}},
         "ab\xe6"},
        {"recalled from the history",
         80,
         kPrompt,
         {"x\xffy"},
         {{kUp, kPrompt + "x" + kMark + "y"},
          {"\x7f\x7f", kPrompt + "x"},
          {"\n", kPrompt + "x\r\n"}},
         "x"},
    };
    for (const Case& c : cases) runCase(c);
}

}  // namespace
