#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktBoundedRegex.h"
#include "base/VktProcessUtil.h"

namespace {

// The fixture's pattern files accept and refuse exactly what the plain
// ECMAScript matcher does.
TEST(BoundedRegex, FixturePatternsKeepTheirMeaning) {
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
        bool valid = true;
        std::regex plain;
        try {
            plain = std::regex(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            valid = false;
        }
        for (const std::string& value : values) {
            const bool expected = valid && std::regex_match(value, plain);
            EXPECT_EQ(vktBoundedRegexMatch(pattern, value), expected)
                << entry.path().filename() << " '" << pattern << "' on '" << value << "'";
        }
    }
    EXPECT_GE(patterns, 10);
}

TEST(BoundedRegex, OrdinaryShapesMatchAsEcmaScript) {
    struct Case {
        const char* pattern;
        const char* value;
        bool match;
    };
    const Case cases[] = {
        {"(?:ab|a)c", "ac", true},    {"[]a]", "a", false},        {"[^]", "x", true},
        {"a{2,3}", "aaa", true},      {"a{2,3}", "aaaa", false},   {"a{2,}", "aaaaa", true},
        {"a{2}b", "aab", true},       {"(?=\\d)\\w+", "1a", true}, {"(?!a)\\w", "a", false},
        {"[[:digit:]]+", "42", true}, {"\\u0041", "A", true},      {"(a)|b", "b", true},
        {"x*?y", "xxy", true},        {"\\(", "(", true},          {"[\\]]", "]", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vktBoundedRegexMatch(c.pattern, c.value), c.match) << c.pattern << " " << c.value;
        EXPECT_EQ(std::regex_match(c.value, std::regex(c.pattern)), c.match) << c.pattern;
    }
}

// Patterns that recurse once per character, back-track exponentially or
// multiply the work by the input length: each is refused or answered at
// once, never a crash. (Before, the first two took 14 s and a stack overflow.)
TEST(BoundedRegex, HostilePatternsEndQuickly) {
    const std::string line(1023, 'a');  // the longest line the prompt reads
    const std::string digits = std::string(29, '1') + "x";
    struct Case {
        std::string pattern;
        std::string value;
    };
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += '(';
    deep += 'a';
    for (int i = 0; i < 10000; ++i) deep += ')';
    std::string groups;
    for (int i = 0; i < 600; ++i) groups += "(a?)";
    const Case cases[] = {
        {"([0-9]+)+", digits},
        {std::string(100000, 'a'), "a"},
        {deep, "a"},
        {groups + "a*", line},
        {"(?:a?){5000}", line},
        {"(?:(?:a?){100}){100}", line},
        {"(a{1000}){1000}", line},
        {"(?:(?=a*(?:(?=a*b)a)*)a)*c", line},
        {"(?:(?=(?:a?){300}a*$)a)*c", line},
        {"(?:(a|aa)+)+b", line},
        {"(a)\\1", "aa"},  // back-references need back-tracking
        {"a{99999999999999999999}", "a"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        EXPECT_FALSE(vktBoundedRegexMatch(c.pattern, c.value)) << c.pattern.substr(0, 40);
    }
    // A guard against a freeze, not a measurement: the whole table takes
    // milliseconds, even under a sanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Nesting up to the bound still compiles and matches.
    std::string nested(kVktPatternNesting, '(');
    nested += 'a';
    nested += std::string(kVktPatternNesting, ')');
    EXPECT_TRUE(vktBoundedRegexMatch(nested, "a"));
    EXPECT_FALSE(vktBoundedRegexMatch("(" + nested + ")", "a"));
    // The same pattern stays usable on a short value.
    EXPECT_TRUE(vktBoundedRegexMatch("(?:(?=a*$)a)*", "aaaa"));
    EXPECT_TRUE(vktBoundedRegexMatch("([0-9]+)+", "123"));
}

}  // namespace
