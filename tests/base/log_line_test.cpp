/*
 * Unit tests of LogLine and the log statement helpers. They cover header size and the growth from
 * the inline buffer to the heap, the encoding of each argument kind, the text produced by
 * stringify and toString, level names and flushing, timestamp padding, and a submit without a
 * logger. Sizes are asserted exactly, so any change to the header layout or to the per-argument
 * encoding changes these numbers.
 */
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/VktNanolog.h"

namespace {

using VktNanolog::LogLevel;
using VktNanolog::LogLine;

// A fixed file, function and line, so every header has the same size.
LogLine makeLine(LogLevel level = LogLevel::INFO) { return LogLine(level, "base/f.cpp", "fn", 12); }

// Overwrites the header's time of a line that holds only its header.
void setTimestamp(LogLine& line, uint64_t micros) {
    // A size equal to the header means no arguments were added, so buffer() minus kHeaderSize is
    // the header start, and micros overwrites its first bytes as the line's time.
    ASSERT_EQ(line.size(), LogLine::kHeaderSize);
    std::memcpy(line.buffer() - LogLine::kHeaderSize, &micros, sizeof(micros));
}

TEST(LogLine, HeaderAndGrowth) {
    LogLine line = makeLine();
    // Before any argument, the line holds a 37-byte header in a 216-byte inline buffer.
    EXPECT_EQ(line.size(), 37u);
    EXPECT_EQ(line.capacity(), 216u);
    EXPECT_FALSE(line.onHeap());

    line << std::string();  // tag, one space, NUL
    EXPECT_EQ(line.size(), 40u);

    // 40 + (172 + 1 + 2) = 215 still inline; reaching 217 moves to the heap.
    line << std::string(172, 'a');
    EXPECT_EQ(line.size(), 215u);
    EXPECT_FALSE(line.onHeap());
    line << 'x';  // 2 bytes: 217 needed
    EXPECT_TRUE(line.onHeap());
    // The first move to the heap takes 512 bytes, more than the 217 needed.
    EXPECT_EQ(line.capacity(), 512u);

    line << std::string(400, 'b');  // 217 + 403 = 620 > 512 -> doubles
    EXPECT_EQ(line.capacity(), 1024u);
    line << std::string(5000, 'c');  // required beyond the doubled size
    // When doubling is not enough, the capacity becomes exactly the required size.
    EXPECT_EQ(line.capacity(), line.size());

    const std::string text = line.toString();
    // Each argument is written followed by a space, and the record ends with a space, newline,
    // newline tail.
    EXPECT_NE(text.find(std::string(172, 'a') + " x " + std::string(400, 'b') + " "),
              std::string::npos);
    EXPECT_NE(text.find(std::string(5000, 'c') + " \n\n"), std::string::npos);

    // A moved, heap-backed line must still render the same text.
    LogLine moved(std::move(line));
    EXPECT_EQ(moved.toString(), text);
}

TEST(LogLine, EncodeOfNothingAddsNothing) {
    LogLine line = makeLine();
    // A null pointer, an empty string and a zero length each add no bytes, while "ab" adds 4
    // bytes.
    line.encode(static_cast<const char*>(nullptr));
    line.encode("");
    line.encodeCString("abc", 0);
    EXPECT_EQ(line.size(), 37u);
    line.encode("ab");
    EXPECT_EQ(line.size(), 37u + 4u);
}

TEST(LogLine, TextForm) {
    LogLine line = makeLine(LogLevel::ERROR);
    std::string copied = "abc";
    int32_t seven = 7;
    line << "code err 1" << copied << seven;
    const std::string text = line.toString();
    // The header is the time to the microsecond, the level name, a numeric field, then
    // file:function:line followed by 行, and a newline before the arguments.
    const std::regex form(
        "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\\]"
        "\\[ERROR\\]\\[[0-9]+\\]\\[base/f.cpp:fn:12行\\]\n"
        "code err 1 abc 7 \n\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(LogLine, EveryArgumentKind) {
    LogLine line = makeLine();
    const char* pointer = "ptr";
    // The uint32_t and uint64_t maxima print unsigned, 1.5 prints without trailing zeros, true
    // prints as 1, and a char pointer prints its text.
    line << 'x' << uint32_t{4294967295u} << uint64_t{18446744073709551615ull} << int32_t{-3}
         << int64_t{-5} << 1.5 << "lit" << std::string("str") << pointer << true << 9LL;
    const std::string text = line.toString();
    const std::string args = text.substr(text.find("行]\n") + std::strlen("行]\n"));
    EXPECT_EQ(args, "x 4294967295 18446744073709551615 -3 -5 1.5 lit str ptr1 9 \n\n");
}

TEST(LogLine, LevelNamesAndFlush) {
    struct CountingBuf : std::stringbuf {
        int syncs = 0;
        int sync() override {
            ++syncs;
            return std::stringbuf::sync();
        }
    };
    struct Case {
        uint8_t level;
        const char* name;
        bool flushed;
    };
    // Levels 3 and above flush the stream and 0 to 2 do not; every value above 3 is named XXXX.
    const Case cases[] = {{0, "INFO", false}, {1, "DEBUG", false}, {2, "WARN", false},
                          {3, "ERROR", true}, {4, "XXXX", true},   {255, "XXXX", true}};
    for (const Case& c : cases) {
        LogLine line = makeLine(static_cast<LogLevel>(c.level));
        CountingBuf buf;
        std::ostream os(&buf);
        line.stringify(os);
        // CountingBuf counts calls to sync, so flushed is judged by whether stringify triggered
        // one.
        EXPECT_NE(buf.str().find(std::string("][") + c.name + "]["), std::string::npos) << c.name;
        EXPECT_EQ(buf.syncs > 0, c.flushed) << static_cast<int>(c.level);
    }
}

TEST(LogLine, MicrosecondsArePadded) {
    struct Case {
        uint64_t micros;
        const char* shown;
    };
    const Case cases[] = {
        {5, ".000005]"}, {120000, ".120000]"}, {999999, ".999999]"}, {0, ".000000]"}};
    for (const Case& c : cases) {
        LogLine line = makeLine();
        // Microseconds are shown zero-padded to six digits, so 5 appears as .000005.
        setTimestamp(line, 1700000000ull * 1000000ull + c.micros);
        EXPECT_NE(line.toString().find(c.shown), std::string::npos) << c.micros;
    }
}

TEST(LogLine, NullPositionDoesNotBreakTheStream) {
    LogLine line(LogLevel::INFO, nullptr, nullptr, 0);
    std::ostringstream os;
    line.stringify(os);
    EXPECT_TRUE(os.good());
    os << "after";
    // Null file and function render as empty fields, giving [::0行], and the stream stays usable
    // for later writes.
    EXPECT_NE(os.str().find("[::0行]\n\n\nafter"), std::string::npos) << os.str();
}

TEST(LogLine, EmbeddedNulIsCut) {
    LogLine line = makeLine();
    // The string holds five bytes with a NUL at index 2; only the ab before it reaches the text.
    line << std::string("ab\0cd", 5) << int32_t{1};
    const std::string text = line.toString();
    EXPECT_NE(text.find("ab 1 \n\n"), std::string::npos) << text;
}

TEST(LogStatement, LevelTestFailsAndArgumentsAreNotEvaluated) {
    for (int level : {0, 1, 2, 3, 255}) {
        // Every level, including the out-of-range 255, is reported as not logged here.
        EXPECT_FALSE(VktNanolog::isLogged(static_cast<LogLevel>(level)));
    }
    int evaluated = 0;
    auto arg = [&evaluated] {
        ++evaluated;
        return 1;
    };
    // The level test fails first, so the streamed expressions, arg() calls included, must never be
    // evaluated.
    VKT_LOG_INFO << arg();
    VKT_LOG_DEBUG << "x" << arg();
    VKT_LOG_WARN << arg();
    VKT_LOG_ERROR << arg() << std::string("y");
    EXPECT_EQ(evaluated, 0);
}

TEST(LogStatement, SubmitWithoutLoggerOnlyCallsTheCallback) {
    std::string seen;
    VktNanolog::setLineCallback([&seen](std::string record) { seen = std::move(record); });
    LogLine line = makeLine(LogLevel::WARN);
    line << "hello";
    // submit succeeds with only a line callback set, handing that callback the full text record.
    EXPECT_TRUE(VktNanolog::submit(line));
    // Clears the callback so later tests cannot write into this test's local seen.
    VktNanolog::setLineCallback({});
    EXPECT_NE(seen.find("[WARN]"), std::string::npos);
    EXPECT_NE(seen.find("hello \n\n"), std::string::npos);
}

}  // namespace
