/*
 * Stress tests of the logging path with several writer threads. One test drives QueueBuffer
 * directly, with a single reader popping while the producers push. The other sends lines through a
 * NanoLogger into a file. Every line is tagged with its producer and a per-producer sequence
 * number, and the reading side checks that each producer's numbers arrive complete and in order,
 * while lines of different producers may interleave.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktLogBuffer.h"
#include "base/VktNanoLogger.h"
#include "base/VktNanolog.h"

namespace fs = std::filesystem;

namespace {

using VktNanolog::LogLevel;
using VktNanolog::LogLine;

// Builds an INFO line whose arguments are the marker p, the producer and the number, so its text
// reads as those three values separated by spaces.
LogLine tagged(int producer, int n) {
    LogLine line(LogLevel::INFO, "c.cpp", "fn", 1);
    line << "p" << int32_t{producer} << int32_t{n};
    return line;
}

// Producer and number of a tagged() line.
std::pair<int, int> tagOf(LogLine& line) {
    // Reads past the end of the header marker; operator>> skips any whitespace left before p.
    std::istringstream in(line.toString().substr(line.toString().find("行]\n") + 4));
    std::string p;
    int producer = -1, n = -1;
    in >> p >> producer >> n;
    return {producer, n};
}

TEST(QueueBufferConcurrency, ProducersAcrossBlocksWhileReading) {
    VktNanolog::QueueBuffer buffer;
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;  // 80000 lines: three blocks
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&buffer, p] {
            for (int i = 0; i < kPerProducer; ++i) buffer.push(tagged(p, i));
        });
    }
    std::vector<int> next(kProducers, 0);
    LogLine out(LogLevel::INFO, nullptr, nullptr, 0);
    int received = 0;
    // The deadline stops a lost line from spinning this loop forever, and the count check after
    // the loop then reports the shortfall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (received < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
        if (!buffer.tryPop(out)) {
            std::this_thread::yield();
            continue;
        }
        const auto [p, n] = tagOf(out);
        ASSERT_GE(p, 0);
        ASSERT_LT(p, kProducers);
        // Each producer's numbers must come out as 0, 1, 2 and so on without gaps; the order
        // between producers is not checked.
        ASSERT_EQ(n, next[p]) << "producer " << p;
        ++next[p];
        ++received;
    }
    // The producers are joined only after the read loop, so pops run concurrently with pushes,
    // across block boundaries too.
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, kProducers * kPerProducer);
    // With every producer joined and every line read, the buffer must be empty.
    EXPECT_FALSE(buffer.tryPop(out));
}

TEST(NanoLoggerConcurrency, EveryLineOfEveryThreadReachesTheFile) {
    VktNanolog::setConfig(VktNanolog::Config{0, 10, 30, 0});
    const fs::path dir = fs::path(testing::TempDir()) / "vkt_log_concurrency";
    // Starts from an empty directory so lines from an earlier run cannot be counted.
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    {
        VktNanolog::NanoLogger logger(std::make_unique<VktNanolog::QueueBuffer>(), dir.string(),
                                      "c.log", 5);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kPerThread; ++i) logger.add(tagged(t, i));
            });
        }
        for (auto& t : threads) t.join();
        // The logger is stopped and then destroyed at the end of this scope, and only after that
        // is the file read.
        logger.stop();
    }
    std::ifstream in(dir / "c.log");
    std::vector<int> next(kThreads, 0);
    std::string line;
    int records = 0;
    while (std::getline(in, line)) {
        // Only tagged records count; header lines and the blank lines between records are skipped.
        if (line.rfind("p ", 0) != 0) continue;
        std::istringstream fields(line.substr(2));
        int t = -1, n = -1;
        fields >> t >> n;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(n, next[t]);
        ++next[t];
        ++records;
    }
    EXPECT_EQ(records, kThreads * kPerThread);
}

}  // namespace
