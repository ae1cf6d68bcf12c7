#include "resolver/VktNumberArg.h"

#include <climits>
#include <cstdlib>

int readNumberArg(const std::string& word) {
    long value = std::strtol(word.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
