/*
 * Runs each logger's writer thread, which moves lines from a buffer into a file, and keeps two
 * process-wide logger slots, main and second. Producers call add, which pushes and wakes the
 * writer. pop writes lines through FileWriter, which flushes by byte count or elapsed time; after
 * a stop it writes what remains, up to a bound. initialize and initializeRing build a logger and
 * install it, stopping and retiring the one it replaces. shutdown joins the writers, while
 * shutdownFromSignal only marks them.
 */
#include "base/VktNanoLogger.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/VktOutsideThread.h"

namespace VktNanolog {
namespace {

struct LoggerSlot {
    // The destructor body runs before owner is destroyed, so installedLogger yields null from then
    // on rather than a logger about to be freed.
    ~LoggerSlot() { current.store(nullptr); }
    std::unique_ptr<NanoLogger> owner;
    std::atomic<NanoLogger*> current{nullptr};
};

LoggerSlot mainLogger;
LoggerSlot secondLogger;
std::mutex installMutex;
// Replaced loggers are stopped but kept until exit: a submitter may still hold
// the pointer it loaded just before the replacement.
std::vector<std::unique_ptr<NanoLogger>> retiredLoggers;

// At most 1 << 20 = 1048576 lines are written after a stop.
constexpr size_t kMaxDrainedLines = size_t{1} << 20;

// An empty directory leaves the bare file name; otherwise the two parts are joined with the path
// separator.
std::string joinPath(const std::string& directory, const std::string& fileName) {
    if (directory.empty()) return fileName;
    return (std::filesystem::path(directory) / fileName).string();
}

// The lock serializes installs, so two concurrent installs into one slot cannot lose a logger; the
// new one is published before the old one is stopped.
void install(LoggerSlot& slot, std::unique_ptr<NanoLogger> logger) {
    std::lock_guard<std::mutex> lock(installMutex);
    std::unique_ptr<NanoLogger> old = std::move(slot.owner);
    slot.owner = std::move(logger);
    slot.current.store(slot.owner.get());
    if (old) {
        old->stop();
        retiredLoggers.push_back(std::move(old));
    }
}

}  // namespace

// A roll size of 0 MB is raised to 1, giving 1048576 bytes.
FileWriter::FileWriter(const std::string& dir, const std::string& name, uint32_t rollSizeMB)
    : rollSizeBytes(std::max<uint32_t>(1, rollSizeMB) * 1048576u),
      fileName(joinPath(dir, name)),
      directory(dir) {
    const Config cfg = getConfig();
    fileCount = cfg.fileCount;
    flushIntervalSec = cfg.flushIntervalSec;
    // The threshold is kept in bytes: a flushThresholdKB of 4 gives 4096.
    flushThresholdBytes = static_cast<int64_t>(cfg.flushThresholdKB) * 1024;
    lastFlush = std::chrono::steady_clock::now();
}

void FileWriter::write(LogLine& line) {
    // The file is opened on the first write, in append mode; if it cannot be opened, each line is
    // dropped without any report.
    if (!stream) {
        stream = std::make_unique<std::ofstream>(fileName, std::ios::out | std::ios::app);
    }
    if (!stream->is_open()) return;

    // Bytes are counted from the put position before and after formatting; if tellp fails and
    // returns a negative value, the line counts as 0.
    const std::streampos before = stream->tellp();
    line.stringify(*stream);
    const std::streampos after = stream->tellp();
    const uint32_t written =
        (before >= 0 && after >= before) ? static_cast<uint32_t>(after - before) : 0;
    bytesWritten += written;
    unflushedBytes += written;

    if (static_cast<int64_t>(unflushedBytes) >= flushThresholdBytes) flush();
    const auto sinceFlush = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - lastFlush);
    // The interval is checked only here, when a line is written, so an idle logger does not flush
    // on time alone.
    if (sinceFlush.count() >= flushIntervalSec) flush();
}

void FileWriter::flush() {
    if (!stream) return;
    stream->flush();
    unflushedBytes = 0;
    lastFlush = std::chrono::steady_clock::now();
}

void FileWriter::close() {
    if (!stream) return;
    flush();
    stream->close();
}

NanoLogger::NanoLogger(std::unique_ptr<BufferBase> buf, const std::string& directory,
                       const std::string& fileName, uint32_t rollSizeMB)
    : buffer(std::move(buf)), fileWriter(directory, fileName, rollSizeMB) {
    // The thread starts before the state becomes Ready; pop polls every 50 µs until the store
    // below.
    writerThread = vktMakeThread([this] { pop(); });
    state.store(static_cast<int>(State::Ready));
}

NanoLogger::~NanoLogger() { stop(); }

void NanoLogger::add(LogLine&& line) {
    buffer->push(std::move(line));
    cond.notify_one();
}

void NanoLogger::stop() {
    // Shutdown is stored first so that the writer leaves its loop, either at the loop test or at
    // the re-check under the mutex.
    state.store(static_cast<int>(State::Shutdown));
    {
        // Taken so that the wake-up cannot fall between the writer's test and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        cond.notify_all();
    }
    // Concurrent stops wait here; once the thread is joined it is no longer joinable, so later
    // calls, the destructor's included, return at 523.
    std::lock_guard<std::mutex> lock(joinMutex);
    if (!writerThread.joinable()) return;
    // On the writer thread itself only the state changes; the file is not closed.
    if (writerThread.get_id() == std::this_thread::get_id()) return;  // cannot join itself
    writerThread.join();
    fileWriter.close();
}

void NanoLogger::pop() {
    while (state.load() == static_cast<int>(State::Init)) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    LogLine line(LogLevel::INFO, nullptr, nullptr, 0);
    while (state.load() == static_cast<int>(State::Ready)) {
        if (buffer->tryPop(line)) {
            fileWriter.write(line);
            continue;
        }
        // The state is re-checked under the mutex that stop notifies under; the one-second timeout
        // also bounds a missed notify from add.
        std::unique_lock<std::mutex> lock(mutex);
        if (state.load() != static_cast<int>(State::Ready)) break;
        cond.wait_for(lock, std::chrono::seconds(1));
    }
    // Lines queued before the stop are still written (bounded, so a producer
    // that never stops cannot keep the writer alive).
    for (size_t n = 0; n < kMaxDrainedLines && buffer->tryPop(line); ++n) {
        fileWriter.write(line);
    }
    // A final flush after draining, because time-based flushing happens only on write.
    fileWriter.flush();
}

void initialize(const std::string& directory, const std::string& fileName, uint32_t rollSizeMB,
                bool second) {
    auto logger = std::make_unique<NanoLogger>(std::make_unique<QueueBuffer>(), directory, fileName,
                                               rollSizeMB);
    install(second ? secondLogger : mainLogger, std::move(logger));
}

void initializeRing(uint32_t ringMB, const std::string& directory, const std::string& fileName,
                    uint32_t rollSizeMB) {
    // Each megabyte is 4096 items of 256 bytes: ringMB 2 gives 8192 items, and 0 gives 4096.
    const size_t slots = static_cast<size_t>(std::max<uint32_t>(1, ringMB)) * 4096;
    auto logger = std::make_unique<NanoLogger>(std::make_unique<RingBuffer>(slots), directory,
                                               fileName, rollSizeMB);
    install(mainLogger, std::move(logger));
}

void shutdown() {
    for (LoggerSlot* slot : {&mainLogger, &secondLogger}) {
        // stop joins each writer, so this returns only after the queued lines are written.
        if (NanoLogger* logger = slot->current.load()) logger->stop();
    }
}

void shutdownFromSignal() noexcept {
    for (LoggerSlot* slot : {&mainLogger, &secondLogger}) {
        // Only the state store: the writers are neither joined nor flushed.
        if (NanoLogger* logger = slot->current.load()) logger->markShutdown();
    }
}

NanoLogger* installedLogger(bool second) {
    return (second ? secondLogger : mainLogger).current.load();
}

}  // namespace VktNanolog
