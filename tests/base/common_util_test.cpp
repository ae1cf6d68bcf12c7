/*
 * Table-driven checks of the string, paging, time and text helpers, each test feeding one helper
 * hand-picked inputs and comparing the result with the expected value. The time checks take clock
 * readings before and after the call, and accept any value in that window, so they still hold when
 * a second boundary falls between the reads. The file-time test writes a scratch file in the test
 * temp directory, sets its times with utime, and removes the file afterwards.
 */
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktCommonUtil.h"

namespace {

// The cases show that a delimiter at either end, or twice in a row, yields an empty piece: "a::b"
// gives three pieces with an empty middle, and "a:" gives a trailing empty one. A multi-character
// delimiter such as "<>" matches only as a whole.
TEST(SplitString, Pieces) {
    struct Case {
        const char* text;
        const char* delim;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a::b", ":", {"a", "", "b"}},
        {"a:", ":", {"a", ""}},
        {":", ":", {"", ""}},
        {"a b", " ", {"a", "b"}},
        {"a  b ", " ", {"a", "", "b", ""}},
        {"abc", " ", {"abc"}},
        {"1.2.3.4", ".", {"1", "2", "3", "4"}},
        {"x<>y<>", "<>", {"x", "y", ""}},
        // An empty delimiter must end: the whole text is one piece.
        {"a b", "", {"a b"}},
    };
    for (const Case& c : cases) {
        // Seeded with a stale entry, so each case also shows that splitString replaces the output
        // rather than appending to it.
        std::vector<std::string> out{"stale"};
        splitString(c.text, c.delim, out);
        EXPECT_EQ(out, c.expected) << "text '" << c.text << "' delim '" << c.delim << "'";
    }
}

// Unlike the cases above, empty text leaves the output vector exactly as it was, for every
// delimiter including the empty one, rather than clearing it or giving one empty piece.
TEST(SplitString, EmptyTextLeavesOutputUntouched) {
    for (const char* delim : {" ", ":", ""}) {
        std::vector<std::string> out{"kept", "too"};
        splitString("", delim, out);
        EXPECT_EQ(out, (std::vector<std::string>{"kept", "too"}));
    }
}

// The table expects ceiling division with a floor of one page: 16 items at 15 per page gives 2 and
// 31 gives 3, while zero or negative totals and zero or negative page sizes all give 1. The
// INT_MAX rows must not overflow, and INT_MAX at 15 per page gives INT_MAX / 15 + 1 because
// INT_MAX is not a multiple of 15.
TEST(PageCount, Table) {
    struct Case {
        int total, perPage, expected;
    };
    const Case cases[] = {
        {0, 15, 1},
        {1, 15, 1},
        {15, 15, 1},
        {16, 15, 2},
        {30, 15, 2},
        {31, 15, 3},
        {-1, 15, 1},
        {-20, 15, 1},
        {-31, 15, 1},
        {5, 0, 1},
        {0, 0, 1},
        {5, -3, 1},
        {1, 1, 1},
        {INT_MAX, 1, INT_MAX},
        {INT_MAX, 15, INT_MAX / 15 + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pageCount(c.total, c.perPage), c.expected)
            << "total " << c.total << " perPage " << c.perPage;
    }
}

// nowMicros must count microseconds since the epoch on the system clock, which is checked by
// requiring it to lie between two clock reads taken around the call.
TEST(TimeUtil, NowMicrosFollowsSystemClock) {
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t now = nowMicros();
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// Formats t as local time in the yyyymmdd_hhmmss shape that formatTimestamp is expected to
// produce. localtime_r fills the caller's tm instead of a shared static one.
std::string localStamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y%m%d_%H%M%S", &tm);
    return buf;
}

TEST(TimeUtil, FormatTimestampIsLocalTime) {
    const std::time_t before = std::time(nullptr);
    const std::string stamp = formatTimestamp();
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{8}_[0-9]{6}"))) << stamp;
    bool matches = false;
    // formatTimestamp may have read any second from before to after, so matching any one of them
    // passes; the range is usually one or two seconds.
    for (std::time_t t = before; t <= after; ++t) matches = matches || stamp == localStamp(t);
    EXPECT_TRUE(matches) << stamp;
}

TEST(TimeUtil, FileModTime) {
    // An empty path gives 0, whereas a path that does not exist gives -1.
    EXPECT_EQ(fileModTime(""), 0);
    EXPECT_EQ(fileModTime("/nonexistent/vkt/file"), -1);
    const std::string path = testing::TempDir() + "vkt_mtime_probe";
    std::ofstream(path) << "x";
    // utimbuf holds the access time first and the modification time second, so only 1234567890
    // should come back from fileModTime.
    struct utimbuf times {
        1000000000, 1234567890
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_EQ(fileModTime(path), 1234567890);
    std::remove(path.c_str());
}

TEST(TextUtil, DatesAndTimes) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // normalizeDate zero-pads each dash-separated field to two digits and leaves a four-digit year
    // as it is. Text with no dash, four fields or non-digits yields an empty string.
    const Case dates[] = {{"3-5", "03-05"},
                          {"2024-3-5", "2024-03-05"},
                          {"2024-1-2", "2024-01-02"},
                          {"20240102", ""},
                          {"1-2-3-4", ""},
                          {"x-y", ""}};
    for (const Case& c : dates) EXPECT_EQ(normalizeDate(c.text), c.expected) << c.text;

    std::string date = "keep", time = "keep";
    // The text is split at the T and the trailing Z is dropped. When there is no T, or the halves
    // are not a date and a time, both outputs keep their old values.
    splitIsoDateTime("2024-01-02T03:04:05Z", date, time);
    EXPECT_EQ(date, "2024-01-02");
    EXPECT_EQ(time, "03:04:05");
    date = time = "keep";
    splitIsoDateTime("2024-01-02", date, time);
    EXPECT_EQ(date, "keep");
    EXPECT_EQ(time, "keep");
    splitIsoDateTime("garbageTgarbage", date, time);
    EXPECT_EQ(date, "keep");
}

TEST(TextUtil, EscapesAndSpaces) {
    // Two escape sequences are counted, each running from ESC to its closing m; stripAnsi removes
    // both and also drops the trailing newline.
    EXPECT_EQ(countEscapes("\x1b[31mred\x1b[0m"), 2);
    EXPECT_EQ(stripAnsi("\x1b[31mred\x1b[0m\n"), "red");
    EXPECT_EQ(stripAnsi(""), "");
    EXPECT_EQ(stripAnsi("a\x1b"), "a");  // an ESC without 'm' stays, then the last char goes

    std::string s = "  a\t\nb ";
    // Leading and trailing whitespace is removed, and each inner run of spaces, tabs or newlines
    // becomes one space. A string of only blanks collapses to empty.
    EXPECT_EQ(collapseSpaces(s), "a b");
    std::string blanks = "   ";
    EXPECT_EQ(collapseSpaces(blanks), "");
    std::string r = "a-b-c";
    removeChar(r, '-');
    EXPECT_EQ(r, "abc");
}

}  // namespace
