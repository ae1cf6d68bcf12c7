#include <chrono>
#include <filesystem>
#include <random>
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

// The plain matcher's answer, or Refused where it does not compile.
VktRegexVerdict plainVerdict(const std::string& pattern, const std::string& value) {
    try {
        return std::regex_match(value, std::regex(pattern)) ? VktRegexVerdict::Match
                                                            : VktRegexVerdict::NoMatch;
    } catch (const std::regex_error&) {
        return VktRegexVerdict::Refused;
    }
}

// Escapes are read as the compiler reads them: "\c" takes the next
// character whatever it is, "\x" two hex digits, "\u" four, inside brackets
// too; so a bracket or a count right after one is an ordinary character and
// cannot hide what follows from the estimate. Each shape is refused or decided
// as the plain matcher decides it, on a short value and on a full line. (The
// estimate used to read "\c[" as an atom and a bracket expression: the two
// hostile shapes below took 9.9 s and minutes.)
TEST(BoundedRegex, EscapeShapesAreReadAsTheCompilerReadsThem) {
    const std::string line(1023, '[');
    using V = VktRegexVerdict;
    struct Case {
        std::string pattern;
        std::string value;
        bool decided;  // else refused, short value and line alike
    };
    const Case cases[] = {
        {"\\\\", "\\", true},  // an escaped backslash
        {"\\", "", false},     // a backslash at the end
        {"a\\", "a", false},
        {"\\c", "c", false},  // "\c" without a character
        {"\\cA", "A", true},
        {"\\c[", "[", true},
        {"\\c[a]", "[a]", true},
        {"\\c]", "]", true},
        {"\\c\\", "\\", true},
        {"\\c\\c", "\\c", true},
        {"\\c{3}", "{3}", true},
        {"a\\c{2}", "a{2}", true},
        {"(?:\\c))", ")", true},
        {"(?:\\c)", ")", false},
        {"\\x", "x", false},
        {"\\x4", "x4", false},
        {"\\x4g", "", false},
        {"\\x41", "A", true},
        {"\\x5b[a]", "[a", true},
        {"\\x41{2}", "AA", true},
        {"\\u", "u", false},
        {"\\u004", "", false},
        {"\\u0041", "A", true},
        {"\\u005B[", "[", false},  // the bracket after it opens and never closes
        {"\\[", "[", true},
        {"\\]", "]", true},
        {"\\{", "{", true},
        {"]", "]", true},
        {"}", "}", true},
        {"[\\", "", false},
        {"[\\]", "]", false},
        {"[\\]]", "]", true},
        {"[\\c]]", "]", true},
        {"[\\c]", "]", false},
        {"[\\c", "", false},
        {"[\\x5d]", "]", true},
        {"[\\x5]", "", false},
        {"[\\u005D-\\u0061]", "_", true},
        {"[\\b]", "\b", true},
        {"\\ba\\b", "a", true},
        {"[\\B]", "B", false},
        {"[\\1]", "1", false},
        {"\\1", "1", false},
        {"(a)\\1", "aa", false},
        {std::string("\\0", 2), std::string(1, '\0'), true},
        {"[\\d-z]", "-", false},
        {"[a-\\d]", "-", false},
        {"[\\d\\]]+", "1]", true},
        {"[[:alpha:]]", "q", true},
        {"[[:alpha:]", "q", false},
        {"[[:a]", "a", false},
        {"[]", "", true},
        {"[^]", "x", true},
        {"[]a]", "a]", true},
        {"{", "{", false},
        {"a{", "a", false},
        {"a{1", "a", false},
        {"a{,2}", "a", false},
        {"a{2,1}", "aa", false},
        {"a{2}{3}", "aaaaaa", true},
        {"\\c[?(?:(?:)){20000}]?", "[", false},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        for (const std::string& value : {c.value, line}) {
            const V got = vktBoundedRegexCheck(c.pattern, value);
            if (c.decided) {
                EXPECT_NE(got, V::Refused) << c.pattern << " on " << value.size() << " bytes";
                EXPECT_EQ(got, plainVerdict(c.pattern, value)) << c.pattern;
            } else {
                EXPECT_EQ(got, V::Refused) << c.pattern;
            }
        }
    }
    // The freeze: nested lookaheads behind "\\c[". Decided on a short value,
    // refused where the work for the value would pass the bound.
    const std::string hidden = "\\c[?(?:(?=(?:(?=(?:(?=.*).)*).)*).)*]?";
    EXPECT_EQ(vktBoundedRegexCheck(hidden, "[ab"), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck(hidden, std::string(400, 'a')), V::Refused);
    EXPECT_EQ(vktBoundedRegexCheck(hidden, line), V::Refused);
    // A guard against a freeze, not a measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Counted repeats are charged for the work they make on this value, not a
// fixed cap on copies: these were refused for every value.
TEST(BoundedRegex, OrdinaryCountedPatternsAreAccepted) {
    using V = VktRegexVerdict;
    const std::string host = "(?:[a-z0-9-]{1,63}\\.){1,30}[a-z]{2,6}";
    EXPECT_EQ(vktBoundedRegexCheck(host, "www.example.com"), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck(host, "www..com"), V::NoMatch);
    EXPECT_EQ(vktBoundedRegexCheck(host, std::string(64, 'a') + ".com"), V::NoMatch);
    EXPECT_EQ(vktBoundedRegexCheck("[0-9]{1,2046}", "5"), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck("[0-9]{1,2046}", std::string(1023, '7')), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck("[0-9]{1,2046}", "5x"), V::NoMatch);
    EXPECT_EQ(vktBoundedRegexCheck(".{0,4096}", "x"), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck(".{0,4096}", std::string(1023, 'x')), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck("(?:a|b){2,3}", "abab"), V::NoMatch);
}

// Every lookahead call sets up arrays as large as the whole automaton: a chain
// of them is charged for that, not for its own states only.
TEST(BoundedRegex, LookaheadsAreChargedForTheWholeAutomaton) {
    using V = VktRegexVerdict;
    std::string chain = ".*";
    for (int i = 0; i < 1021; ++i) chain += "(?=)";
    ASSERT_EQ(chain.size(), 4086u);
    EXPECT_EQ(vktBoundedRegexCheck(chain, std::string(68, 'a')), V::Refused);
    EXPECT_EQ(vktBoundedRegexCheck(".*(?=)(?=)", std::string(68, 'a')), V::Match);
    // A lookahead that reads a bounded stretch runs that many steps only.
    EXPECT_EQ(vktBoundedRegexCheck("(?:(?=[0-9]{3})[0-9]{3}-)*", "123-456-"), V::Match);
    EXPECT_EQ(vktBoundedRegexCheck("(?:(?=[0-9]{3})[0-9]{3}-)*", "12-"), V::NoMatch);
}

// Patterns of a random shape and their plain meaning: the reading never
// refuses a small pattern that compiles, and never decides otherwise than the
// plain matcher.
TEST(BoundedRegex, RandomPatternsKeepThePlainMeaning) {
    const char* pieces[] = {
        "a", "b",   "\\",    "c",    "x",  "u",   "[",           "]",       "^",       "-",
        "(", ")",   "?:",    "?=",   "?!", "|",   "*",           "+",       "?",       "{",
        "}", ",",   "1",     "2",    "0",  "9",   ".",           ":",       "=",       "$",
        "d", "D",   "w",     "B",    "f",  "(?:", "[[:alpha:]]", "[[.a.]]", "[[=a=]]", "\\x4",
        "F", "{2}", "{0,3}", "{1,}", "[^", "\\c", "\\u00"};
    std::mt19937 rng(25);
    const std::string values[] = {"", "a", "ab", "a1", "[c]", "aaa"};
    int decided = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string pattern;
        const int length = static_cast<int>(rng() % 10) + 1;
        for (int j = 0; j < length; ++j)
            pattern += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        if (pattern.find('\\') != std::string::npos &&
            std::regex_search(pattern, std::regex("\\\\[1-9]")))
            continue;  // back-references are refused on purpose
        for (const std::string& value : values) {
            const VktRegexVerdict plain = plainVerdict(pattern, value);
            const VktRegexVerdict got = vktBoundedRegexCheck(pattern, value);
            ASSERT_EQ(got, plain) << "'" << pattern << "' on '" << value << "'";
            decided += got != VktRegexVerdict::Refused;
        }
    }
    EXPECT_GT(decided, 2500);
}

}  // namespace
