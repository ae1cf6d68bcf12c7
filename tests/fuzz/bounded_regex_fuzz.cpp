// libFuzzer target of the bounded matcher of pattern files.
//
// Input: the pattern up to the first line end, the value after it (cut to a
// full input line). Whatever the bytes, the matcher refuses or decides at
// once (scripts/fuzz runs it with a per-input time limit), and the pattern
// is read as the compiler reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <regex>
#include <string>

#include "base/VktBoundedRegex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string pattern = input.substr(0, cut);
    const std::string value =
        cut == std::string::npos ? std::string() : input.substr(cut + 1, 1023);
    const VktRegexVerdict verdict = vktBoundedRegexCheck(pattern, value);
    // The reading never refuses a small pattern the compiler takes, nor
    // decides otherwise than the plain matcher (the same non-back-tracking
    // one, on a short value), unless the estimate is over the budget.
    if (pattern.size() <= 24 && value.size() <= 4) {
        bool compiles = true;
        bool plain = false;
        try {
            std::regex re;
            re.imbue(std::locale::classic());
            re.assign(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
            plain = std::regex_match(value, re);
        } catch (const std::regex_error&) {
            compiles = false;
        }
        const double cost = vktBoundedRegexCost(pattern, value.size());
        if (compiles && cost <= kVktRegexBudgetMicros &&
            verdict != (plain ? VktRegexVerdict::Match : VktRegexVerdict::NoMatch))
            abort();
    }
    return 0;
}
