#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/VktLogBuffer.h"
#include "base/VktNanolog.h"

namespace VktNanolog {

// Writes records to one file, opened (append) before the first record.
class FileWriter {
  public:
    FileWriter(const std::string& directory, const std::string& fileName, uint32_t rollSizeMB);
    void write(LogLine& line);
    void flush();
    void close();
    const std::string& path() const { return fileName; }

  private:
    uint32_t fileNumber = 0;
    uint64_t bytesWritten = 0;
    uint32_t rollSizeBytes;
    std::string fileName;
    std::unique_ptr<std::ofstream> stream;
    int fileCount;
    std::string directory;
    int flushIntervalSec;
    std::chrono::steady_clock::time_point lastFlush;
    int64_t flushThresholdBytes;
    uint64_t unflushedBytes = 0;
};

// One logger: a line buffer, a file writer and the writer thread.
class NanoLogger {
  public:
    enum class State : int { Init = 0, Ready = 1, Shutdown = 2 };

    NanoLogger(std::unique_ptr<BufferBase> buffer, const std::string& directory,
               const std::string& fileName, uint32_t rollSizeMB);
    ~NanoLogger();
    NanoLogger(const NanoLogger&) = delete;
    NanoLogger& operator=(const NanoLogger&) = delete;

    // Producer side: never waits for the writer.
    void add(LogLine&& line);
    // Stops the writer (the lines already queued are written first) and
    // closes the file. A call on the writer thread itself only marks it.
    void stop();
    // Only an atomic store: usable inside a signal handler.
    void markShutdown() noexcept { state.store(static_cast<int>(State::Shutdown)); }
    State getState() const { return static_cast<State>(state.load()); }
    const std::string& filePath() const { return fileWriter.path(); }

  private:
    void pop();

    std::mutex mutex;
    std::condition_variable cond;
    std::atomic<int> state{static_cast<int>(State::Init)};
    std::unique_ptr<BufferBase> buffer;
    FileWriter fileWriter;
    std::mutex joinMutex;
    std::thread writerThread;
};

static_assert(std::atomic<int>::is_always_lock_free, "signal-safe stop needs a lock-free state");

// Installs a new logger with a QueueBuffer (main slot unless `second`).
void initialize(const std::string& directory, const std::string& fileName, uint32_t rollSizeMB,
                bool second);
// The same with a RingBuffer of max(1, ringMB) * 4096 slots, main slot.
void initializeRing(uint32_t ringMB, const std::string& directory, const std::string& fileName,
                    uint32_t rollSizeMB);
// Stops the installed loggers; the writer threads are joined.
void shutdown();
// Async-signal-safe: tells the installed loggers' writers to end, joins nothing.
void shutdownFromSignal() noexcept;
// The logger of a slot, or null.
NanoLogger* installedLogger(bool second);

}  // namespace VktNanolog
