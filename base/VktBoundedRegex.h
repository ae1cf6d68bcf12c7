#pragma once

#include <cstddef>
#include <string>

// Whole-text match of value against an ECMAScript pattern that comes from
// outside (a file), on the standard library's non-back-tracking executor
// (back-references are refused). Before compiling, the pattern is read the
// way libstdc++'s compiler reads it, into the same automaton, and the work of
// compiling it and of matching a value of this length is estimated from that
// automaton. A pattern it cannot read, one nested deeper than
// kVktPatternNesting groups, one longer than kVktPatternBytes, or one whose
// estimate passes kVktRegexBudgetMicros is refused (matches nothing).
//
// The bound: reading, compiling and matching together take well under 0.1 s
// on one core of this kind of machine (a current x86-64 server) for any
// pattern of at most 4 KiB and any value of a full input line (1023 bytes).
// The estimate refuses above kVktRegexBudgetMicros (50 ms) and came out at
// about twice the time measured or more for each shape of
// bench/regex_bench.cpp, the worst known; reading the pattern for it takes
// at most about 12 ms more (100,000 states, the compiler's own limit).
bool vktBoundedRegexMatch(const std::string& pattern, const std::string& value);

enum class VktRegexVerdict { Match, NoMatch, Refused };
VktRegexVerdict vktBoundedRegexCheck(const std::string& pattern, const std::string& value);

// The estimate in microseconds (one above kVktRegexBudgetMicros may leave
// parts out; infinite where the executor's recursion would pass its bound),
// or -1 for a pattern that is not read: not valid, a back-reference, nested
// too deep or too long.
double vktBoundedRegexCost(const std::string& pattern, size_t valueLength);

constexpr int kVktPatternNesting = 16;
// The estimate above which a pattern is refused for a value.
constexpr double kVktRegexBudgetMicros = 50000;
constexpr size_t kVktPatternBytes = 4096;
