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

}  // namespace
