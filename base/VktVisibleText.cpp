#include "base/VktVisibleText.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <climits>

namespace {

void appendHex(std::string& out, unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

struct CodeRange {
    char32_t first;
    char32_t last;
};

bool inRanges(char32_t cp, const CodeRange* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (cp >= ranges[i].first && cp <= ranges[i].last) return true;
    }
    return false;
}

// Format characters that reorder or hide text: a right-to-left override
// makes a name read backwards, zero-width ones hide characters. The
// zero-width ones of the format category; combining marks are not among them.
const CodeRange kFormat[] = {
    {0x061C, 0x061C},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// The code point of the valid n-byte UTF-8 sequence at text[pos].
char32_t codePointAt(const std::string& text, size_t pos, size_t n) {
    static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(text[pos]) & kLeadMask[n];
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    return cp;
}

// Only where the C library has no UTF-8 locale to give widths.
const CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x2069}, {0x20D0, 0x20FF}, {0xD7B0, 0xD7FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

const CodeRange kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

int tableColumns(char32_t cp) {
    if (inRanges(cp, kZeroWidth, sizeof(kZeroWidth) / sizeof(kZeroWidth[0]))) return 0;
    if (inRanges(cp, kWide, sizeof(kWide) / sizeof(kWide[0]))) return 2;
    return 1;
}

// A UTF-8 character-type locale of our own: the process's locale stays "C".
locale_t utf8Locale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t loaded = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (loaded != static_cast<locale_t>(nullptr)) return loaded;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

// The C library's width, or -1 for what it calls unprintable; the table's
// where no UTF-8 locale can be loaded.
int libraryColumns(char32_t cp) {
    const locale_t utf8 = utf8Locale();
    if (utf8 == static_cast<locale_t>(nullptr)) return tableColumns(cp);
    const locale_t previous = uselocale(utf8);  // this thread only
    const int columns = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return columns;
}

int codePointColumns(char32_t cp) {
    const int columns = libraryColumns(cp);
    return columns < 0 ? 1 : columns;  // unknown to the library: one mark, as most terminals draw
}

}  // namespace

bool vktDrawnAsItself(const std::string& text, size_t pos) {
    const size_t n = vktUtf8Length(text, pos);
    if (n == 0) return false;
    const char32_t cp = codePointAt(text, pos, n);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp < 0x7F) return true;
    if (inRanges(cp, kFormat, sizeof(kFormat) / sizeof(kFormat[0]))) return false;
    return libraryColumns(cp) >= 0;
}

int vktTerminalColumns(const std::string& text, size_t pos) {
    const size_t n = vktUtf8Length(text, pos);
    if (n <= 1) return 1;
    return codePointColumns(codePointAt(text, pos, n));
}

VktTerminalCursor vktTerminalCursorAfter(const std::string& text, int width) {
    VktTerminalCursor at;
    if (width <= 0) width = INT_MAX;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B) {
            // A control sequence (colours): ESC [ parameters and a final byte.
            ++i;
            if (i < text.size() && text[i] == '[') {
                ++i;
                while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
            }
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            ++i;
            continue;
        }
        const size_t n = vktUtf8Length(text, i);
        const int columns = n == 0 ? 1 : vktTerminalColumns(text, i);
        i += n == 0 ? 1 : n;
        if (columns == 0) continue;
        if (at.column > width - columns) {
            ++at.row;
            at.column = 0;
        }
        at.column += columns;
    }
    return at;
}

namespace {

// The bytes at text[i], up to `end`, that begin a UTF-8 sequence validly (at
// least the first byte); `whole` is the length its first byte asks for, 0
// when no sequence starts with it.
size_t utf8Start(const std::string& text, size_t i, size_t end, size_t& whole) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    whole = 1;
    if (lead < 0x80) return 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        whole = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        whole = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        whole = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        whole = 0;
        return 1;
    }
    size_t n = 1;
    while (n < whole && i + n < end) {
        const unsigned char next = at(i + n);
        if (n == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
        ++n;
    }
    return n;
}

}  // namespace

size_t vktUtf8Length(const std::string& text, size_t i) {
    if (i >= text.size()) return 0;
    size_t whole = 0;
    const size_t n = utf8Start(text, i, text.size(), whole);
    return n == whole ? n : 0;
}

size_t vktUtf8PartLength(const std::string& text, size_t pos, size_t end) {
    end = std::min(end, text.size());
    if (pos >= end) return 0;
    size_t whole = 0;
    return utf8Start(text, pos, end, whole);
}

void vktAppendVisible(std::string& out, const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        // Runs of printable ASCII go across in one piece.
        size_t plain = i;
        while (plain < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c >= 0x7F) break;
            ++plain;
        }
        out.append(text, i, plain - i);
        i = plain;
        if (i >= text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {  // C0 or DEL
            appendHex(out, c);
            ++i;
            continue;
        }
        size_t n = vktUtf8Length(text, i);
        if (n == 0) {
            appendHex(out, c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            appendHex(out, static_cast<unsigned char>(text[i + 1]));  // C1: its code point
            i += 2;
        } else if (!vktDrawnAsItself(text, i)) {
            for (size_t k = 0; k < n; ++k) appendHex(out, static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
}

std::string vktVisibleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    vktAppendVisible(out, text);
    return out;
}

std::string vktAgentErrorLine(const std::string& text) {
    std::string line = "\033[31m [Error]:  \033[0m ";
    vktAppendVisible(line, text.substr(0, text.find('\0')));
    line += '\n';
    return line;
}
