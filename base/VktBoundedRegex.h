#pragma once

#include <string>

// Whole-text match of value against an ECMAScript pattern that comes from
// outside (a file), compiled and run so that neither the stack nor the time
// grows without bound: the standard library's non-back-tracking executor
// (back-references are refused), at most kVktPatternNesting levels of groups,
// no lookahead inside a lookahead, and an upper estimate of the work for this
// value that must stay within a fixed budget. A pattern that is invalid or
// over a bound matches nothing.
bool vktBoundedRegexMatch(const std::string& pattern, const std::string& value);

constexpr int kVktPatternNesting = 16;
