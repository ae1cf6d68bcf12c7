/*
 * Supplies named pattern-and-value pairs for the pattern check, with plain std::regex_match as the
 * reference verdict. Ordinary cases are built from composed sub-patterns for IPv4 octets, CIDR
 * blocks, IPv6 groups and host names. Their values are grown to just under a 1023-byte line. Each
 * hostile case carries in truth the verdict the plain matcher finally reaches. PrintTo lets a
 * failing test print a verdict by name.
 */
#pragma once

// Pattern files and typed values for the pattern check: ordinary ones as an
// administrator writes them, and hostile ones that run for minutes or take
// gigabytes in the plain matcher. Shared by the tests and the benchmark.

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "base/VktPatternCheck.h"

// Names in failure messages.
inline void PrintTo(VktPatternVerdict v, std::ostream* out) {
    // The array is indexed by the enum's integer value, so the names must stay in the enumerators'
    // declared order, one per enumerator.
    static const char* const names[] = {"Match",    "NoMatch",   "Invalid",
                                        "TimedOut", "NoVerdict", "NotRun"};
    *out << names[static_cast<int>(v)];
}

// What plain std::regex_match decides; Invalid where the pattern throws.
inline VktPatternVerdict plainVerdict(const std::string& pattern, const std::string& value) {
    try {
        // regex_match needs the whole value to match, not a substring, and the pattern is compiled
        // anew on each call.
        return std::regex_match(value, std::regex(pattern)) ? VktPatternVerdict::Match
                                                            : VktPatternVerdict::NoMatch;
    } catch (const std::regex_error&) {
        // A pattern that fails to compile throws regex_error, so a bad pattern comes back as
        // Invalid instead of ending the test.
        return VktPatternVerdict::Invalid;
    }
}

// Joins n copies of s: rep("ab", 3) gives "ababab", and an n of zero or less gives an empty
// string.
inline std::string rep(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Ordinary cases leave truth at its default of Match.
struct VktPatternCase {
    const char* name;
    std::string pattern;
    std::string value;
    // Hostile cases: what the plain matcher answers, given minutes.
    VktPatternVerdict truth = VktPatternVerdict::Match;
};

// Each with a value near a full input line (1023 bytes).
inline std::vector<VktPatternCase> ordinaryPatternCases() {
    // The alternatives cover 250-255, 200-249, 100-199 and 0-99 without leading zeros. So "256"
    // has no full match, because [1-9]?[0-9] only takes "25".
    const std::string octet = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
    const std::string ip4 = octet + "(\\." + octet + "){3}";
    const std::string host = "[a-z0-9.-]{1,253}";
    const std::string address = "(" + ip4 + "|" + host + ")";
    const std::string cidr = ip4 + "/(3[0-2]|[12]?[0-9])";
    const std::string h16 = "[0-9a-fA-F]{1,4}";
    const std::string ip6 = "((" + h16 + ":){7}" + h16 + "|((" + h16 + ":){0,6}" + h16 + ")?::((" +
                            h16 + ":){0,6}" + h16 + ")?)";
    std::string path;
    // 32 segments, each a slash and 30 letters, give 992 bytes and reach the most segments the
    // path pattern allows.
    for (int i = 0; i < 32; ++i) path += "/" + std::string(30, static_cast<char>('a' + i % 26));
    std::string addresses = "192.168.100.200";
    for (int i = 0; i < 7; ++i)
        addresses += i % 2 ? " 10.0.0.1" : " host-" + std::to_string(i) + ".example.com";
    std::string cidrs = "10.0.0.0/8";
    while (cidrs.size() < 1000) cidrs += ",192.168.100.0/24";
    std::string ip4s = "255.255.255.255";
    while (ip4s.size() < 1000) ip4s += ",192.168.1.254";
    std::string ip6s = "fe80::1";
    while (ip6s.size() < 990) ip6s += ",2001:db8:85a3:0:0:8a2e:370:7334";
    // Several values sit exactly at a pattern's repeat limit: "words" has ten 99-byte words, the
    // first plus the nine repeats allowed, and "host-count" has exactly 30 labels.
    return {
        {"path", "^(/[A-Za-z0-9._-]{1,255}){1,32}$", path},
        {"names", "([A-Za-z0-9_-]{1,32})(,[A-Za-z0-9_-]{1,32}){0,99}",
         rep("abcdefghij,", 85) + "abcdefghij"},
        {"addresses", address + "( " + address + "){0,7}", addresses},
        {"cidrs", cidr + "(," + cidr + ")*", cidrs},
        {"words", "[^\\s]{1,255}(\\s[^\\s]{1,255}){0,9}",
         rep(std::string(99, 'x') + " ", 9) + std::string(99, 'y')},
        {"ipv4", ip4 + "(," + ip4 + ")*", ip4s},
        {"ipv6", ip6 + "(," + ip6 + ")*", ip6s},
        {"host", "([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63}",
         rep("abcdefghij-klmnopq.", 52) + "com"},
        {"mail", "[A-Za-z0-9._%+-]{1,64}@([A-Za-z0-9-]{1,63}\\.)+[A-Za-z]{2,63}",
         std::string(64, 'u') + "@" + rep("abcdefghijklmnop.", 56) + "org"},
        {"host-count", "(?:[a-z0-9-]{1,63}\\.){1,30}[a-z]{2,6}",
         rep("abcdefghijklmnopqrstuvwxyz0123.", 30) + "com"},
        {"digit-list", "(\\d+,)*\\d+", rep("123456789,", 100) + "42"},
        {"digits", "[0-9]{1,2046}", std::string(1023, '7')},
        {"any", ".{0,4096}", std::string(1023, 'x')},
        {"back-reference", "^(a+)-\\1$", std::string(500, 'a') + "-" + std::string(500, 'a')},
    };
}

// Each at most 4 KiB, the largest pattern file read.
inline std::vector<VktPatternCase> hostilePatternCases() {
    using V = VktPatternVerdict;
    // One full 1023-byte input line, used as the value for the alternation and counted-brackets
    // cases.
    const std::string line(1023, 'a');
    return {
        {"word-classes", "[" + rep("\\W", 2043) + "]{9642}", "a", V::NoMatch},
        {"equivalence-classes", "[" + rep("[=a=]", 817) + "]{9642}", "a", V::NoMatch},
        {"ranges", "[" + rep("a-z", 1361) + "]{9642}", "a", V::NoMatch},
        {"nested-lookaheads", "(?:(?:a?){3000}){0}(?:" + rep("(?=", 15) + rep(")", 15) + "a)*",
         std::string(26, 'a'), V::Match},
        {"hidden-count", "\\c[?(?:(?:)){20000}]?", "[", V::Match},
        {"back-reference", "^(a+)+\\1$", std::string(30, 'a') + "b", V::NoMatch},
        {"alternation", "(a|a)*c", line, V::NoMatch},
        {"nested-groups", std::string(2000, '(') + "a" + std::string(2000, ')'), "a", V::Match},
        {"counted-brackets", rep("[a-z]{1,50}", 372), line, V::Match},
    };
}
