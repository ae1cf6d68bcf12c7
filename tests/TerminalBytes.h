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
        {"right-to-left override in a user name", "adm\xe2\x80\xaetoor", "adm\\xe2\\x80\\xaetoor"},
        {"zero-width space and byte order mark", "ro\xe2\x80\x8bot\xef\xbb\xbf",
         "ro\\xe2\\x80\\x8bot\\xef\\xbb\\xbf"},
        {"format ranges at their bounds (U+200F, U+202A, U+2060)",
         "\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa0", "\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa0"},
        {"format ranges at their bounds (U+2064, U+2066, U+2069)",
         "\xe2\x81\xa4\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa4\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"neighbours of the format ranges stay",
         "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xef\xbb\xbc",
         "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xef\xbb\xbc"},
        {"text that stays", "张三 é € 😀 \xc2\xa0~", "张三 é € 😀 \xc2\xa0~"},
    };
    return texts;
}

// Length of the valid UTF-8 sequence at s[i], or 0 (independent of the code
// under test); its code point in *codePoint when asked.
inline size_t utf8At(const std::string& s, size_t i, unsigned* codePoint = nullptr) {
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
    if (codePoint != nullptr) *codePoint = cp;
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
        unsigned cp = 0;
        size_t n = c >= 0x80 ? utf8At(out, i, &cp) : 0;
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0;
        // Characters that reorder or hide the text around them.
        bool format = (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) ||
                      cp == 0xFEFF;
        if (n == 0 || c1 || format) {
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in: " + out;
        }
        i += n;
    }
    return "";
}

}  // namespace termtest
