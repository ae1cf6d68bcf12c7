#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/VktVisibleText.h"
#include "tests/TerminalBytes.h"

namespace {

TEST(VisibleText, HostileTextsAreShownAndCannotSteerTheTerminal) {
    for (const termtest::HostileText& t : termtest::hostileTexts()) {
        std::string shown = vktVisibleText(t.raw);
        EXPECT_EQ(shown, t.visible) << t.what;
        EXPECT_EQ(termtest::firstSteeringByte(shown), "") << t.what;
        // The check itself sees the raw text for what it is.
        EXPECT_EQ(termtest::firstSteeringByte(t.raw).empty(), t.raw == t.visible) << t.what;
    }
}

// One rule with the line editor: what a terminal would not draw as itself
// shows as its bytes, whatever the text's source.
TEST(VisibleText, CharactersNotDrawnAsThemselvesAreShown) {
    for (const termtest::TypedCharacter& c : termtest::typedCharacters()) {
        const std::string text = "a" + c.utf8 + "b";
        EXPECT_EQ(vktVisibleText(text), "a" + c.visible + "b") << c.what;
        EXPECT_EQ(termtest::firstSteeringByte(text).empty(), !c.marked) << c.what;
    }
}

TEST(VisibleText, EveryControlAndEveryLoneHighByteIsEscaped) {
    for (int b = 0; b < 256; ++b) {
        std::string shown = vktVisibleText(std::string(1, static_cast<char>(b)));
        bool printable = b >= 0x20 && b < 0x7F;
        if (printable) {
            EXPECT_EQ(shown, std::string(1, static_cast<char>(b)));
        } else {
            char expected[5];
            std::snprintf(expected, sizeof(expected), "\\x%02x", b);
            EXPECT_EQ(shown, expected) << b;
        }
    }
    // Every C1 code point shows as its number; the character after them stays.
    for (int cp = 0x80; cp <= 0x9F; ++cp) {
        std::string utf8 = {static_cast<char>(0xC2), static_cast<char>(cp)};
        char expected[5];
        std::snprintf(expected, sizeof(expected), "\\x%02x", cp);
        EXPECT_EQ(vktVisibleText(utf8), expected) << cp;
    }
    EXPECT_EQ(vktVisibleText("\xc2\xa0"), "\xc2\xa0");
}

TEST(VisibleText, AppendsAfterWhatIsThere) {
    std::string line = "\x1b[31m [Error]  \x1b[0m";
    vktAppendVisible(line, "\x1b[2J");
    EXPECT_EQ(line, "\x1b[31m [Error]  \x1b[0m\\x1b[2J");
}

TEST(VisibleText, AgentErrorLineEndsAtTheFirstZeroByte) {
    const std::string prefix = "\033[31m [Error]:  \033[0m ";
    const std::pair<std::string, std::string> cases[] = {
        {"denied", "denied"},
        {"", ""},
        {std::string("cut\0\033[2Jhidden", 14), "cut"},
        {std::string("\0late", 5), ""},
        {"no\033[2Jpe\nline", "no\\x1b[2Jpe\\x0aline"},
    };
    for (const auto& c : cases) EXPECT_EQ(vktAgentErrorLine(c.first), prefix + c.second + "\n");
}

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// The columns the cursor really moves, one character at a time.
TEST(TerminalWidth, ColumnsOfOneCharacter) {
    const std::pair<std::string, int> cases[] = {
        {"a", 1},
        {"é", 1},
        {"描", 2},
        {"\xf0\x9f\x98\x80", 2},  // emoji U+1F600
        {"\xf0\xa0\x80\x80", 2},  // U+20000
        {"\xcc\x81", 0},          // combining acute U+0301
        {"\xe0\xb8\xb4", 0},      // Thai vowel mark U+0E34
        {"\xe0\xa4\xbc", 0},      // Devanagari nukta U+093C
        {"\xe1\x84\x80", 2},      // Hangul initial U+1100
        {"\xe1\x85\xa1", 0},      // Hangul medial U+1161
        {"\xe1\x86\xa8", 0},      // Hangul final U+11A8
        {"\xe2\x80\x8b", 0},      // zero-width space
        {"\xe0\xb8\x81", 1},      // Thai ko kai U+0E01
    };
    for (const auto& [text, columns] : cases)
        EXPECT_EQ(vktTerminalColumns(text, 0), columns) << text;
}

// Where the cursor ends after the prompt and a line on an 80-column terminal.
TEST(TerminalWidth, CursorAfterTextWrapsAsTheTerminalDoes) {
    const std::string prompt = "vktsec:#";
    struct Case {
        const char* what;
        std::string text;
        int row;
        int column;
    };
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"40 é take 40 columns", prompt + repeat("é", 40), 0, 48},
        {"a full row waits in its last column", prompt + repeat("x", 72), 0, 80},
        {"the next character wraps", prompt + repeat("x", 73), 1, 1},
        // 8 + 1 + 35 * 2 = 79: the 36th does not fit in the last column.
        {"a wide character skips the last column", prompt + "a" + repeat("描", 75) + "b", 2, 1},
        {"wide characters filling rows exactly", repeat("描", 80), 1, 80},
        {"marks take no column", prompt + repeat("\xe0\xb8\x81\xe0\xb8\xb4", 72), 0, 80},
        {"colours take no column", "\033[1;35m" + prompt + "\033[0m" + repeat("x", 73), 1, 1},
        {"bytes that are no UTF-8 take one each", prompt + "\xe6\x8f" + repeat("x", 70), 0, 80},
    };
    for (const Case& c : cases) {
        const VktTerminalCursor at = vktTerminalCursorAfter(c.text, 80);
        EXPECT_EQ(at.row, c.row) << c.what;
        EXPECT_EQ(at.column, c.column) << c.what;
    }
}

}  // namespace
