#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Whole-text match of a value against an ECMAScript pattern that comes from
// outside (a pattern file), with the standard library's own std::regex and
// std::regex_match, back-references included. Such a pattern can run for
// minutes or take gigabytes, so the match runs in a child process that the
// console ends: the child gets kVktPatternCpuLimit of processor time, counted
// on its own clock (a busy machine does not shorten it), and memory up to its
// own size at the fork plus kVktPatternMemory; it writes no core file. A child
// that runs out of its processor time is run once more. The console waits for
// the answers at most kVktPatternWallLimit in all (a child that gets no
// processor or is stuck), then kills and reaps the child. Only Match lets a
// value through.
enum class VktPatternVerdict {
    Match,
    NoMatch,
    Invalid,    // the library does not take the pattern (it throws)
    TimedOut,   // past its processor time or the wall limit
    NoVerdict,  // ended without an answer: a crash, out of memory, killed from outside
    NotRun,     // no child could be started
};

// The bound: processor time of the child, for each of at most two runs.
constexpr std::chrono::milliseconds kVktPatternCpuLimit{100};
// The outer limit on the wait, in wall time.
constexpr std::chrono::milliseconds kVktPatternWallLimit{1000};
// Memory the child may take above what it holds when it starts.
constexpr size_t kVktPatternMemory = size_t{256} << 20;

// The sanitizers' test builds run the same matcher many times slower; there
// the limits grow by that much, so that an ordinary pattern still passes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kVktPatternSlowdown = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kVktPatternSlowdown = 20;
#else
constexpr int kVktPatternSlowdown = 1;
#endif
#else
constexpr int kVktPatternSlowdown = 1;
#endif

struct VktPatternLimits {
    std::chrono::milliseconds cpu = kVktPatternCpuLimit * kVktPatternSlowdown;
    std::chrono::milliseconds wall = kVktPatternWallLimit * kVktPatternSlowdown;
    size_t memory = kVktPatternMemory;
};

VktPatternVerdict vktPatternCheck(const std::string& pattern, const std::string& value,
                                  const VktPatternLimits& limits = VktPatternLimits());
bool vktPatternMatch(const std::string& pattern, const std::string& value);
