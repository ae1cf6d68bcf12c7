#pragma once

#include <cstddef>
#include <string>

// Whole-text match of value against an ECMAScript pattern that comes from
// outside (a file), on the standard library's non-back-tracking executor
// (back-references are refused). Before compiling, the pattern is read the
// way libstdc++'s compiler reads it, into the same automaton, and the work of
// compiling it and of matching a value of this length is estimated from that
// automaton; a pattern it cannot read, one nested deeper than
// kVktPatternNesting groups, one longer than kVktPatternBytes, or one whose
// estimate passes the budget is refused (matches nothing).
//
// The bound: compiling and matching together take well under 0.1 s on the
// reference machine (one core of a 2020s x86-64 server) for any pattern of at
// most 4 KiB and any value of a full input line (1023 bytes); the estimate
// refuses above 50 ms. bench/regex_bench.cpp measures the worst shapes known.
bool vktBoundedRegexMatch(const std::string& pattern, const std::string& value);

enum class VktRegexVerdict { Match, NoMatch, Refused };
VktRegexVerdict vktBoundedRegexCheck(const std::string& pattern, const std::string& value);

// The estimate in microseconds (one above kVktRegexBudgetMicros may leave
// parts out), or -1 when the pattern is refused whatever the value.
double vktBoundedRegexCost(const std::string& pattern, size_t valueLength);

constexpr int kVktPatternNesting = 16;
// The estimate above which a pattern is refused for a value.
constexpr double kVktRegexBudgetMicros = 50000;
constexpr size_t kVktPatternBytes = 4096;
