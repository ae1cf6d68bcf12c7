#include "base/VktVisibleText.h"

namespace {

void appendHex(std::string& out, unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

}  // namespace

size_t vktUtf8Length(const std::string& text, size_t i) {
    if (i >= text.size()) return 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return n;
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
