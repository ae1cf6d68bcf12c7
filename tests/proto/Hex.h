// Hex helpers for comparing wire bytes with readable expectations.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace vkt_proto_test {

// "08 a2 86" -> "\x08\xa2\x86"; blanks are ignored, case does not matter.
inline std::string fromHex(const std::string& hex) {
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    }
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Canonical form: upper case, one blank between bytes.
inline std::string toHex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

inline std::string normalizeHex(const std::string& hex) { return toHex(fromHex(hex)); }

}  // namespace vkt_proto_test
