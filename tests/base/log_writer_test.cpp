/*
 * Tests the log writer's parts. QueueBuffer keeps lines in blocks of slots, pops them in order and
 * frees each block once it has been read. RingBuffer has a fixed number of slots and overwrites
 * once it is lapped. NanoLogger opens its file in a folder when the first record comes, and drains
 * its buffer when stopped. Through submit, lines reach whichever logger initialize installed last,
 * subject to the minimum level. setConfig changes a setting that every logger shares, so each test
 * sets it first and the threshold test puts the usual values back.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/VktLogBuffer.h"
#include "base/VktNanoLogger.h"
#include "base/VktNanolog.h"

namespace fs = std::filesystem;

namespace {

using VktNanolog::LogLevel;
using VktNanolog::LogLine;

// The stream writes "n= ", then the number, then a space, which is the shape numberOf looks for.
LogLine numbered(int n) {
    LogLine line(LogLevel::INFO, "w.cpp", "fn", 1);
    line << "n=" << int32_t{n};
    return line;
}

// The number a line of numbered() carries, or -1.
int numberOf(LogLine& line) {
    const std::string text = line.toString();
    const size_t at = text.find("n= ");
    // stoi stops at the space after the number; a line without "n= " gives -1.
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 3));
}

fs::path freshDir(const std::string& name) {
    fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    // Unlike an empty removal alone, this helper also creates the folder, since NanoLogger expects
    // it to exist.
    fs::create_directories(dir);
    return dir;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(QueueBuffer, PopsInOrderAcrossBlocks) {
    VktNanolog::QueueBuffer buffer;
    LogLine out(LogLevel::INFO, nullptr, nullptr, 0);
    // An empty buffer gives nothing and leaves out as it was.
    EXPECT_FALSE(buffer.tryPop(out));
    buffer.push(numbered(-7));
    ASSERT_TRUE(buffer.tryPop(out));
    EXPECT_EQ(numberOf(out), -7);
    EXPECT_FALSE(buffer.tryPop(out));

    // The first block has one slot used; fill past its end.
    const int total = static_cast<int>(VktNanolog::QueueBlock::kSlots) + 5;
    // Slot 0 of the first block held -7, so that block takes kSlots − 1 of these lines and the
    // remaining 6 open a second block.
    for (int i = 0; i < total; ++i) buffer.push(numbered(i));
    EXPECT_EQ(buffer.blockCount(), 2u);
    for (int i = 0; i < total; ++i) {
        ASSERT_TRUE(buffer.tryPop(out)) << i;
        ASSERT_EQ(numberOf(out), i);
        // Line kSlots − 2 sits in the last slot of the first block, so popping it finishes that
        // block.
        if (i == static_cast<int>(VktNanolog::QueueBlock::kSlots) - 2) {
            EXPECT_EQ(buffer.blockCount(), 1u);  // the fully read block was freed
        }
    }
    EXPECT_FALSE(buffer.tryPop(out));
}

TEST(QueueBuffer, FreesUnreadLinesWithHeapBuffers) {
    // Run under a leak checker this shows lines still queued are freed.
    VktNanolog::QueueBuffer buffer;
    for (int i = 0; i < 10; ++i) {
        // The 1000-character text is appended, so each queued line holds a large payload that must
        // be freed with the buffer.
        LogLine line = numbered(i);
        line << std::string(1000, 'z');
        buffer.push(std::move(line));
    }
    LogLine out(LogLevel::INFO, nullptr, nullptr, 0);
    ASSERT_TRUE(buffer.tryPop(out));
    EXPECT_EQ(numberOf(out), 0);
}

TEST(RingBuffer, OverwritesWhenLapped) {
    VktNanolog::RingBuffer ring(4096);
    for (int i = 1; i <= 4097; ++i) ring.push(numbered(i));
    LogLine out(LogLevel::INFO, nullptr, nullptr, 0);
    ASSERT_TRUE(ring.tryPop(out));
    EXPECT_EQ(numberOf(out), 4097);
    ASSERT_TRUE(ring.tryPop(out));
    EXPECT_EQ(numberOf(out), 2);
}

TEST(NanoLogger, WritesSubmittedLinesIntoDirectoryFile) {
    VktNanolog::setConfig(VktNanolog::Config{0, 10, 30, 0});
    const fs::path dir = freshDir("vkt_writer_direct");
    {
        VktNanolog::NanoLogger logger(std::make_unique<VktNanolog::QueueBuffer>(), dir.string(),
                                      "run.log", 5);
        // The path is the folder joined with the name.
        EXPECT_EQ(logger.filePath(), (dir / "run.log").string());
        EXPECT_FALSE(fs::exists(dir / "run.log"));  // opened only for the first record
        for (int i = 0; i < 100; ++i) logger.add(numbered(i));
        // stop writes every queued line before the state becomes Shutdown.
        logger.stop();
        EXPECT_EQ(logger.getState(), VktNanolog::NanoLogger::State::Shutdown);
    }
    ASSERT_TRUE(fs::exists(dir / "run.log"));
    // Guards against joining folder and name without a separator.
    EXPECT_FALSE(fs::exists(dir.string() + "run.log"));
    const std::string text = readAll(dir / "run.log");
    size_t pos = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string expected = "n= " + std::to_string(i) + " \n\n";
        // Searching from the end of the previous match proves the records appear in the order they
        // were added.
        const size_t at = text.find(expected, pos);
        ASSERT_NE(at, std::string::npos) << "record " << i;
        pos = at + expected.size();
    }
}

TEST(NanoLogger, SubmitReachesTheInstalledLogger) {
    VktNanolog::setConfig(VktNanolog::Config{0, 10, 30, 0});
    const fs::path dir = freshDir("vkt_writer_submit");
    VktNanolog::initialize(dir.string(), "first.log", 5, false);
    VktNanolog::NanoLogger* first = VktNanolog::installedLogger(false);
    ASSERT_NE(first, nullptr);

    LogLine line = numbered(42);
    // true means an installed logger took the line.
    EXPECT_TRUE(VktNanolog::submit(line));

    // Replacing the logger stops the first one after it wrote what it had.
    VktNanolog::initialize(dir.string(), "second.log", 5, false);
    EXPECT_EQ(first->getState(), VktNanolog::NanoLogger::State::Shutdown);
    EXPECT_NE(VktNanolog::installedLogger(false), first);
    EXPECT_NE(readAll(dir / "first.log").find("n= 42 "), std::string::npos);

    // Below the minimum level: offered to nobody, queued nowhere.
    VktNanolog::setLogLevel(LogLevel::ERROR);
    LogLine low = numbered(1);
    VktNanolog::submit(low);
    VktNanolog::setLogLevel(LogLevel::INFO);
    LogLine kept = numbered(2);
    VktNanolog::submit(kept);
    VktNanolog::shutdown();
    const std::string second = readAll(dir / "second.log");
    EXPECT_EQ(second.find("n= 1 "), std::string::npos);
    EXPECT_NE(second.find("n= 2 "), std::string::npos);
    VktNanolog::shutdown();  // twice is harmless
}

TEST(NanoLogger, FlushesByThresholdWithoutInterval) {
    // A long interval: only the byte threshold (1 KB) makes records visible.
    VktNanolog::setConfig(VktNanolog::Config{3600, 1, 30, 0});
    const fs::path dir = freshDir("vkt_writer_threshold");
    VktNanolog::NanoLogger logger(std::make_unique<VktNanolog::QueueBuffer>(), dir.string(),
                                  "t.log", 5);
    LogLine big = numbered(1);
    big << std::string(2000, 'q');
    logger.add(std::move(big));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    // Polls for up to 30 seconds; the error-code form of file_size does not throw while the file
    // does not exist yet.
    while ((!fs::exists(dir / "t.log") || fs::file_size(dir / "t.log", ec) < 2000) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(fs::file_size(dir / "t.log"), 2000u);
    logger.stop();
    // Puts the shared settings back for the tests that follow.
    VktNanolog::setConfig(VktNanolog::Config{0, 10, 30, 0});
}

}  // namespace
