#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktPatternCheck.h"
#include "base/VktProcessUtil.h"
#include "tests/PatternCases.h"
#include "tests/base/pattern_children.h"

namespace {

using V = VktPatternVerdict;

// Each value is decided exactly as the plain matcher decides it, within the
// bound (before, every one of these was refused from a few hundred bytes on,
// and the back-reference always). A refusal is tried again, twice at most: a
// processor clock that counts time its virtual machine's host took away can
// pass the bound under heavy load; a wrong answer fails at once.
void expectDecidedAsPlain(const std::vector<VktPatternCase>& cases,
                          const VktPatternLimits& limits = VktPatternLimits()) {
    for (const VktPatternCase& c : cases) {
        for (const std::string& value : {c.value, c.value + "!", c.value.substr(0, 40)}) {
            const V expected = plainVerdict(c.pattern, value);
            ASSERT_NE(expected, V::Invalid) << c.name;
            V got = V::TimedOut;
            for (int attempt = 0; attempt < 3 && got == V::TimedOut; ++attempt)
                got = vktPatternCheck(c.pattern, value, limits);
            EXPECT_EQ(got, expected) << c.name << " on " << value.size() << " bytes";
        }
    }
}

TEST(PatternCheck, OrdinaryPatternsAreDecidedAsThePlainMatcherDecides) {
    expectDecidedAsPlain(ordinaryPatternCases());
    expectNoChildLeft();
}

// Busy processes beside the check do not shorten the bound: it is counted on
// the child's own clock, so ordinary patterns are still accepted.
TEST(PatternCheck, OrdinaryPatternsAreAcceptedBesideBusyProcesses) {
    std::vector<pid_t> busy;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit cap = {120, 120};  // ends by itself if the test does not end it
            setrlimit(RLIMIT_CPU, &cap);
            for (volatile unsigned spin = 0;; spin = spin + 1) {
            }
        }
        if (pid > 0) busy.push_back(pid);
    }
    EXPECT_EQ(busy.size(), 4u);
    expectDecidedAsPlain(ordinaryPatternCases());
    for (pid_t pid : busy) kill(pid, SIGKILL);
    for (pid_t pid : busy) waitpid(pid, nullptr, 0);
    expectNoChildLeft();
}

// The shapes of the library's own grammar: escapes, brackets, counts,
// lookaheads, back-references; each decided exactly as the plain matcher
// decides it, an invalid pattern as Invalid.
TEST(PatternCheck, GrammarShapesAreTheLibrarys) {
    const std::pair<std::string, std::string> cases[] = {
        {"(?:ab|a)c", "ac"},
        {"[]a]", "a"},
        {"[^]", "x"},
        {"a{2,3}", "aaaa"},
        {"a{2}{3}", "aaaaaa"},
        {"(?=\\d)\\w+", "1a"},
        {"(?!a)\\w", "a"},
        {"[[:digit:]]+", "42"},
        {"\\u0041", "A"},
        {"x*?y", "xxy"},
        {"[\\]]", "]"},
        {"\\c[", "\x1b"},
        {"\\c", "c"},
        {"\\x4g", "x4g"},
        {"[\\d-z]", "-"},
        {"[[:alpha:]", "q"},
        {"a{2,1}", "aa"},
        {"{", "{"},
        {"\\1", "1"},
        {"(a)\\1", "aa"},
        {"(a)\\1", "ab"},
        {"([ab])\\1+", "aaa"},
        {"(", ""},
        {"\\", ""},
        {std::string("\\0", 2), std::string(1, '\0')},
        {"a\\0b", std::string("a\0b", 3)},
    };
    bool sawInvalid = false;
    for (const auto& c : cases) {
        const V expected = plainVerdict(c.first, c.second);
        sawInvalid |= expected == V::Invalid;
        EXPECT_EQ(vktPatternCheck(c.first, c.second), expected) << c.first;
    }
    EXPECT_TRUE(sawInvalid);
}

// The fixture's pattern files accept and refuse exactly what the plain
// matcher does.
TEST(PatternCheck, FixturePatternsKeepTheirMeaning) {
    const std::vector<std::string> values = {
        "",      "0",  "1",  "2",   "7",    "9",     "10",     "11",      "12",    "022",
        "64",    "65", "99", "999", "9999", "99999", "100000", "true",    "false", "TRUE",
        "truex", "x",  "-1", " 1",  "1 ",   "077",   "8",      "1234567", "６",    "1\n",
    };
    int patterns = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(VKT_FIXTURE_DIR "/baseline/baselineScript")) {
        const std::string pattern = readFileToString(entry.path().string());
        ++patterns;
        for (const std::string& value : values) {
            const bool expected = plainVerdict(pattern, value) == V::Match;
            EXPECT_EQ(vktPatternMatch(pattern, value), expected)
                << entry.path().filename() << " '" << pattern << "' on '" << value << "'";
        }
    }
    EXPECT_GE(patterns, 10);
}

}  // namespace
