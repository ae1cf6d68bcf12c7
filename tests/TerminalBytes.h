#pragma once

// Texts a hostile agent (or a file name) may carry, and a check that bytes on
// their way to the terminal cannot steer it: no control byte, no C1 code
// point, no invalid UTF-8 and no other character a terminal does not draw as
// itself, apart from line ends and the console's own colours.

#include <locale.h>
#include <wchar.h>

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

// Characters as typed at the prompt: a terminal draws none of the marked
// ones as itself (it acts on a C1 control, gives a format character no column
// and lets it hide or reorder the text around it, draws a character the C
// library does not know in a width of its own), so the editor draws each as
// one mark of one column and an error line shows its bytes as "\xNN"; the
// others stay as they are.
struct TypedCharacter {
    const char* what;
    std::string utf8;
    bool marked;
    std::string visible;  // in a line that prints it back
    bool key = false;     // a key of the editor, never a character of the line
};

inline const std::vector<TypedCharacter>& typedCharacters() {
    static const std::vector<TypedCharacter> characters = {
        {"C1 next line U+0085", "\xc2\x85", true, "\\x85"},
        {"C1 CSI U+009B", "\xc2\x9b", true, "\\x9b"},
        {"line separator U+2028", "\xe2\x80\xa8", true, "\\xe2\\x80\\xa8"},
        {"zero-width space U+200B", "\xe2\x80\x8b", true, "\\xe2\\x80\\x8b"},
        {"right-to-left override U+202E", "\xe2\x80\xae", true, "\\xe2\\x80\\xae"},
        {"byte order mark U+FEFF", "\xef\xbb\xbf", true, "\\xef\\xbb\\xbf"},
        {"unassigned U+0378", "\xcd\xb8", true, "\\xcd\\xb8"},
        {"noncharacter U+FFFF", "\xef\xbf\xbf", true, "\\xef\\xbf\\xbf"},
        {"tag letter U+E0041", "\xf3\xa0\x81\x81", true, "\\xf3\\xa0\\x81\\x81"},
        {"DEL", "\x7f", true, "\\x7f", true},
        {"combining acute U+0301, no column", "\xcc\x81", false, "\xcc\x81"},
        {"CJK 描, two columns", "描", false, "描"},
    };
    return characters;
}

// Length of the valid UTF-8 sequence at s[i], or 0 (independent of the code
// under test); its code point in *codePoint when asked.
inline size_t utf8At(const std::string& s, size_t i, unsigned* codePoint = nullptr) {
    auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned c = b(i);
    if (c < 0x80) {
        if (codePoint != nullptr) *codePoint = c;
        return 1;
    }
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

// Whether a terminal draws the code point as itself: not a C0 or C1 control
// or DEL, not one of the format characters that hide or reorder the text
// around them, and known to the C library (a width under a UTF-8 locale of
// this test's own).
inline bool drawnAsItself(unsigned cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    const bool format = cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
                        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
                        (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF ||
                        (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x13430 && cp <= 0x1343F) ||
                        (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) ||
                        (cp >= 0xE0000 && cp <= 0xE007F);
    if (format) return false;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return true;
    const locale_t previous = uselocale(utf8);
    const int columns = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return columns >= 0;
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
        if (n == 0 || !drawnAsItself(cp)) {
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in: " + out;
        }
        i += n;
    }
    return "";
}

}  // namespace termtest
