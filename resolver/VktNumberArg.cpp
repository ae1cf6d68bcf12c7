#include "resolver/VktNumberArg.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

int readNumberArg(const std::string& word) {
    long value = std::strtol(word.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool readStrictNumberArg(const std::string& word, int& value) {
    value = readNumberArg(word);
    const char* text = word.c_str();
    char* end = nullptr;
    errno = 0;
    long wide = std::strtol(text, &end, 10);
    // strtol leaves end at the start when no digit follows the blanks and sign.
    if (end == text || errno == ERANGE) return false;
    return wide >= INT_MIN && wide <= INT_MAX;
}
