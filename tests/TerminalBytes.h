#pragma once

// Texts a hostile agent (or a file name) may carry, and a check that bytes on
// their way to the terminal cannot steer it: no control byte, no C1 code point
// and no invalid UTF-8, apart from line ends and the console's own colours.

#include <string>
#include <vector>

namespace termtest {

struct HostileText {
    const char* what;
    std::string raw;      // as the agent sends it
    std::string visible;  // as the terminal must get it
};

inline const std::vector<HostileText>& hostileTexts() {
    static const std::vector<HostileText> texts = {
        {"OSC 52 clipboard write", "a\x1b]52;c;cm0gLXJmIC8=\x07z",
         "a\\x1b]52;c;cm0gLXJmIC8=\\x07z"},
        {"CSI clear screen and home", "\x1b[2J\x1b[Hx", "\\x1b[2J\\x1b[Hx"},
        {"title set ended by ST", "\x1b]0;owned\x1b\\", "\\x1b]0;owned\\x1b\\"},
        {"fake [OK] line and prompt", "root\r\n[OK] done\nvktsec:# ",
         "root\\x0d\\x0a[OK] done\\x0avktsec:# "},
        {"tab, NUL, BEL, backspace, DEL", std::string("a\tb\0c\x07\x08\x7f", 8),
         "a\\x09b\\x00c\\x07\\x08\\x7f"},
        {"C1 CSI as UTF-8 (C2 9B)",
         "\xc2\x9b"
         "2J",
         "\\x9b2J"},
        {"C1 bounds (U+0080, U+009F)", "\xc2\x80\xc2\x9f", "\\x80\\x9f"},
        {"lone 8-bit CSI byte",
         "\x9b"
         "31m",
         "\\x9b31m"},
        {"invalid UTF-8: overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"invalid UTF-8: surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"invalid UTF-8: past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"invalid UTF-8: cut sequence", "\xe4\xb8", "\\xe4\\xb8"},
        {"text that stays", "张三 é € 😀 \xc2\xa0~", "张三 é € 😀 \xc2\xa0~"},
    };
    return texts;
}

// Length of the valid UTF-8 sequence at s[i], or 0 (independent of the code
// under test).
inline size_t utf8At(const std::string& s, size_t i) {
    auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned c = b(i);
    if (c < 0x80) return 1;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    unsigned cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Describes the first byte that could steer a terminal, or returns "".
inline std::string firstSteeringByte(const std::string& out) {
    static const char* const kOwnColours[] = {"\x1b[31m", "\x1b[0m", "\x1b[1;36m", "\x1b[1;35m"};
    for (size_t i = 0; i < out.size();) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            ++i;
            continue;
        }
        if (c == 0x1b) {
            size_t own = 0;
            for (const char* colour : kOwnColours) {
                if (out.compare(i, std::string(colour).size(), colour) == 0)
                    own = std::string(colour).size();
            }
            if (own != 0) {
                i += own;
                continue;
            }
        }
        size_t n = c >= 0x80 ? utf8At(out, i) : 0;
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0;
        if (n == 0 || c1) {
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in: " + out;
        }
        i += n;
    }
    return "";
}

}  // namespace termtest
