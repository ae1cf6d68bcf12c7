/*
 * Encodes each log record into a byte buffer on the calling thread and turns it back into text on
 * the writer thread. A LogLine begins with a fixed header (time, thread, file, function, source
 * line, level), followed by one tag byte per argument and that argument's raw bytes. The buffer
 * grows from the inline buffer into a heap buffer as needed. stringify decodes the header and the
 * tags into the printed record. submit, submitSecond and ScopedLine's destructor hand finished
 * lines to the installed loggers after a minimum-level check, and an optional callback receives
 * the formatted text.
 */
#include "base/VktNanolog.h"

#include <pthread.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <ostream>
#include <sstream>

#include "base/VktNanoLogger.h"

namespace VktNanolog {
namespace {

// The tag byte is written before each argument's payload; stringifyArgs stops at any other value,
// so a new tag needs a case there too.
enum ArgTag : uint8_t {
    kChar = 0,
    kUint32 = 1,
    kUint64 = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 5,
    kLiteral = 6,
    kCopiedText = 7,
};

// pthread_self is read once per thread and cached in a thread_local.
uint64_t threadIdentifier() {
    thread_local const uint64_t id = static_cast<uint64_t>(pthread_self());
    return id;
}

uint64_t nowMicrosSinceEpoch() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// memcpy is used because fields sit at arbitrary byte offsets in the buffer, with no alignment.
template <class T>
T readAt(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// The numeric level below which lines are not queued; the starting value 0 admits any level whose
// value is at least 0.
std::atomic<unsigned> minLevel{0};
std::atomic<bool> forwardToMain{false};
std::function<void(std::string)> lineCallback;
std::mutex configMutex;
Config config{3, 10, 30, 0};

}  // namespace

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::WARN:
            return "WARN";
        case LogLevel::ERROR:
            return "ERROR";
    }
    // Returned for a level byte outside the four named values.
    return "XXXX";
}

LogLine::LogLine(LogLevel lvl, const char* file, const char* function, uint32_t line)
    : bytesUsed(0), bufferSize(kInlineSize), level(static_cast<size_t>(lvl)), heapBuffer(nullptr) {
    // Header bytes: 0–7 timestamp in µs, 8–15 thread id, 16–23 file pointer, 24–31 function
    // pointer, 32–35 source line, 36 level; stringify reads the same offsets. File and function
    // are kept as pointers, so their text must stay valid until the writer formats the line.
    char* b = inlineBuffer;
    const uint64_t timestamp = nowMicrosSinceEpoch();
    const uint64_t tid = threadIdentifier();
    const uint8_t levelByte = static_cast<uint8_t>(lvl);
    std::memcpy(b, &timestamp, 8);
    std::memcpy(b + 8, &tid, 8);
    std::memcpy(b + 16, &file, 8);
    std::memcpy(b + 24, &function, 8);
    std::memcpy(b + 32, &line, 4);
    std::memcpy(b + 36, &levelByte, 1);
    bytesUsed = kHeaderSize;
}

LogLine::~LogLine() { delete[] heapBuffer; }

LogLine::LogLine(LogLine&& other) noexcept
    : bytesUsed(other.bytesUsed),
      bufferSize(other.bufferSize),
      level(other.level),
      heapBuffer(other.heapBuffer) {
    std::memcpy(inlineBuffer, other.inlineBuffer, kInlineSize);
    // A moved-from line keeps only its inline bytes, so it must not claim more.
    other.heapBuffer = nullptr;
    other.bufferSize = kInlineSize;
    // A moved-from line whose data was on the heap ends with bytesUsed 0, so stringify prints
    // nothing for it; one with only inline data still prints its copy.
    if (other.bytesUsed > kInlineSize) other.bytesUsed = 0;
}

LogLine& LogLine::operator=(LogLine&& other) noexcept {
    if (this == &other) return *this;
    // The own heap buffer is freed before the other's is taken; the self-move check above keeps it
    // from being freed and then adopted.
    delete[] heapBuffer;
    bytesUsed = other.bytesUsed;
    bufferSize = other.bufferSize;
    level = other.level;
    heapBuffer = other.heapBuffer;
    std::memcpy(inlineBuffer, other.inlineBuffer, kInlineSize);
    other.heapBuffer = nullptr;
    other.bufferSize = kInlineSize;
    if (other.bytesUsed > kInlineSize) other.bytesUsed = 0;
    return *this;
}

// The copy's fresh header is overwritten by the original's bytes, so it keeps the original
// timestamp, thread and source position; a heap copy gets the same capacity but only bytesUsed
// bytes are copied.
LogLine LogLine::clone() const {
    LogLine copy(LogLevel::INFO, nullptr, nullptr, 0);
    copy.level = level;
    if (heapBuffer != nullptr) {
        copy.heapBuffer = new char[bufferSize];
        copy.bufferSize = bufferSize;
        std::memcpy(copy.heapBuffer, heapBuffer, bytesUsed);
    } else {
        std::memcpy(copy.inlineBuffer, inlineBuffer, kInlineSize);
    }
    copy.bytesUsed = bytesUsed;
    return copy;
}

// The write position: the first unused byte of whichever buffer is active.
char* LogLine::buffer() { return (heapBuffer != nullptr ? heapBuffer : inlineBuffer) + bytesUsed; }

// The first spill to the heap allocates max(512, required) and copies the inline bytes; later
// growth doubles or jumps to required. From 512, needing 600 gives 1024, and needing 1500 gives
// 1500.
void LogLine::resizeBufferIfNeeded(size_t additional) {
    const size_t required = bytesUsed + additional;
    if (required <= bufferSize) return;
    if (heapBuffer == nullptr) {
        bufferSize = std::max<size_t>(512, required);
        heapBuffer = new char[bufferSize];
        std::memcpy(heapBuffer, inlineBuffer, bytesUsed);
        return;
    }
    bufferSize = std::max(2 * bufferSize, required);
    char* grown = new char[bufferSize];
    std::memcpy(grown, heapBuffer, bytesUsed);
    delete[] heapBuffer;
    heapBuffer = grown;
}

// Writes the tag and sizeof(T) raw bytes: a uint32_t takes 5 bytes and a double 9.
template <class T>
void LogLine::encodeValue(T value, uint8_t tag) {
    resizeBufferIfNeeded(sizeof(T) + 1);
    char* b = buffer();
    b[0] = static_cast<char>(tag);
    std::memcpy(b + 1, &value, sizeof(T));
    bytesUsed += sizeof(T) + 1;
}

// Only the pointer is stored; its text is read when the writer formats the line, so it must
// outlive that moment.
void LogLine::encodeLiteral(const char* arg) { encodeValue(arg, kLiteral); }

// Stores copied text; the text is cut at an embedded NUL so that the record
// never reads the rest of it as further tags.
static size_t textLength(const char* arg, size_t length) {
    // For example, "ab\0cd" with length 5 yields 2.
    const void* nul = std::memchr(arg, '\0', length);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - arg) : length;
}

// Null or zero-length text adds nothing; otherwise the tag, the text and a NUL take length + 2
// bytes, so "abc" takes 5.
void LogLine::encodeCString(const char* arg, size_t length) {
    if (arg == nullptr || length == 0) return;
    length = textLength(arg, length);
    resizeBufferIfNeeded(length + 2);
    char* b = buffer();
    b[0] = static_cast<char>(kCopiedText);
    std::memcpy(b + 1, arg, length);
    b[length + 1] = '\0';
    bytesUsed += length + 2;
}

void LogLine::encode(const char* arg) {
    // strlen needs a NUL-terminated argument; an empty string adds nothing.
    if (arg == nullptr || *arg == '\0') return;
    encodeCString(arg, std::strlen(arg));
}

void LogLine::encode(char* arg) { encode(static_cast<const char*>(arg)); }

LogLine& LogLine::operator<<(char arg) {
    encodeValue(arg, kChar);
    return *this;
}
LogLine& LogLine::operator<<(uint32_t arg) {
    encodeValue(arg, kUint32);
    return *this;
}
LogLine& LogLine::operator<<(uint64_t arg) {
    encodeValue(arg, kUint64);
    return *this;
}
LogLine& LogLine::operator<<(int32_t arg) {
    encodeValue(arg, kInt32);
    return *this;
}
LogLine& LogLine::operator<<(int64_t arg) {
    encodeValue(arg, kInt64);
    return *this;
}
LogLine& LogLine::operator<<(double arg) {
    encodeValue(arg, kDouble);
    return *this;
}

// Unlike C strings, a std::string also stores a trailing space, taking length + 3 bytes ("abc"
// takes 6), and an empty one still adds its tag, space and NUL.
LogLine& LogLine::operator<<(const std::string& arg) {
    const size_t length = textLength(arg.data(), arg.size());
    const size_t n = length + 1;  // the text and one space
    resizeBufferIfNeeded(n + 2);
    char* b = buffer();
    b[0] = static_cast<char>(kCopiedText);
    std::memcpy(b + 1, arg.data(), length);
    b[n] = ' ';
    b[n + 1] = '\0';
    bytesUsed += n + 2;
    return *this;
}

void LogLine::stringify(std::ostream& os) {
    const char* b = heapBuffer != nullptr ? heapBuffer : inlineBuffer;
    const char* end = b + bytesUsed;
    // A buffer shorter than the header, such as an emptied moved-from line, produces no output.
    if (bytesUsed < kHeaderSize) return;

    const uint64_t timestamp = readAt<uint64_t>(b);
    const uint64_t tid = readAt<uint64_t>(b + 8);
    const char* file = readAt<const char*>(b + 16);
    const char* function = readAt<const char*>(b + 24);
    const uint32_t line = readAt<uint32_t>(b + 32);
    const uint8_t levelByte = readAt<uint8_t>(b + 36);

    // A timestamp of 1500000 µs gives second 1 and micros "500000"; the padding turns 42 µs into
    // "000042".
    const std::time_t seconds = static_cast<std::time_t>(timestamp / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char timeText[40];
    // strftime returns 0 when the text does not fit, and then only the microseconds are printed.
    const size_t n = std::strftime(timeText, sizeof(timeText), "%Y-%m-%d %T.", &local);
    char micros[24];
    std::snprintf(micros, sizeof(micros), "%06llu",
                  static_cast<unsigned long long>(timestamp % 1000000));

    os << '[' << std::string(timeText, n) << micros << ']';
    os << '[' << levelName(static_cast<LogLevel>(levelByte)) << ']';
    os << '[';
    // A zero id is printed as a fixed text instead of a number.
    if (tid == 0) {
        os << "thread::id of a non-executing thread";
    } else {
        os << tid;
    }
    os << ']';
    // A null pointer would put the stream into its failed state and lose every
    // later record, so it prints as nothing.
    os << '[' << (file != nullptr ? file : "") << ':' << (function != nullptr ? function : "")
       << ':' << line << "行" << ']' << '\n';

    stringifyArgs(os, b + kHeaderSize, end);
    os << "\n\n";
    // Levels whose numeric value is above WARN's flush the stream right after their record.
    if (levelByte > static_cast<uint8_t>(LogLevel::WARN)) os.flush();
}

void LogLine::stringifyArgs(std::ostream& os, const char* start, const char* end) {
    const char* p = start;
    // Each argument is printed followed by a space, except copied text, which is written exactly
    // as stored.
    while (p < end) {
        const uint8_t tag = static_cast<uint8_t>(*p++);
        // The payload length is checked before reading, so a truncated argument ends the output
        // instead of reading past the end.
        auto fits = [&](size_t n) { return static_cast<size_t>(end - p) >= n; };
        switch (tag) {
            case kChar:
                if (!fits(1)) return;
                os << *p << ' ';
                p += 1;
                break;
            case kUint32:
                if (!fits(4)) return;
                os << readAt<uint32_t>(p) << ' ';
                p += 4;
                break;
            case kUint64:
                if (!fits(8)) return;
                os << readAt<uint64_t>(p) << ' ';
                p += 8;
                break;
            case kInt32:
                if (!fits(4)) return;
                os << readAt<int32_t>(p) << ' ';
                p += 4;
                break;
            case kInt64:
                if (!fits(8)) return;
                os << readAt<int64_t>(p) << ' ';
                p += 8;
                break;
            case kDouble:
                if (!fits(8)) return;
                os << readAt<double>(p) << ' ';
                p += 8;
                break;
            case kLiteral: {
                if (!fits(8)) return;
                const char* text = readAt<const char*>(p);
                os << (text != nullptr ? text : "") << ' ';
                p += 8;
                break;
            }
            case kCopiedText: {
                // Copied text ends at its stored NUL; without one, decoding stops.
                const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
                if (nul == nullptr) return;
                const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - p);
                os.write(p, static_cast<std::streamsize>(len));
                p += len + 1;
                break;
            }
            default:
                return;
        }
    }
}

// Formats into a string, which is how the line callback receives text.
std::string LogLine::toString() {
    std::ostringstream os;
    stringify(os);
    return os.str();
}

void setLineCallback(const std::function<void(std::string)>& callback) { lineCallback = callback; }

// setConfig also resets minLevel from cfg.minLevel, whereas setLogLevel changes only minLevel and
// leaves the stored config as it was.
void setConfig(Config cfg) {
    {
        std::lock_guard<std::mutex> lock(configMutex);
        config = cfg;
    }
    minLevel.store(static_cast<unsigned>(cfg.minLevel));
}

// Returns a copy under the lock; FileWriter reads it once when constructed, so later changes reach
// only loggers created afterwards.
Config getConfig() {
    std::lock_guard<std::mutex> lock(configMutex);
    return config;
}

void setLogLevel(LogLevel lvl) { minLevel.store(static_cast<unsigned>(lvl)); }

void setForwardToMain(bool forward) { forwardToMain.store(forward); }

static bool passesMinLevel(const LogLine& line) { return line.getLevel() >= minLevel.load(); }

// The callback gets the text of every submitted line, before the level check and even with no
// logger installed. The line is moved out only when queued, otherwise it stays with the caller,
// and the result is always true.
bool submit(LogLine& line) {
    if (lineCallback) lineCallback(line.toString());
    if (NanoLogger* logger = installedLogger(false); logger != nullptr && passesMinLevel(line)) {
        logger->add(std::move(line));
    }
    return true;
}

bool submitSecond(LogLine& line) {
    if (forwardToMain.load()) {
        // The main logger gets its own copy: the second logger takes the line by move.
        LogLine copy = line.clone();
        if (NanoLogger* second = installedLogger(true); second != nullptr && passesMinLevel(line)) {
            second->add(std::move(line));
        }
        // The copy also goes through the line callback inside submit.
        return submit(copy);
    }
    if (NanoLogger* second = installedLogger(true); second != nullptr && passesMinLevel(line)) {
        second->add(std::move(line));
    }
    return true;
}

// The header is stamped with level INFO and null file and function.
ScopedLine::ScopedLine(bool skipLine)
    : logLine(LogLevel::INFO, nullptr, nullptr, 0), skip(skipLine) {}

// Unless skipped, the line goes only to the main logger, without the callback and without the
// second logger.
ScopedLine::~ScopedLine() {
    if (skip) return;
    if (NanoLogger* logger = installedLogger(false); logger != nullptr && passesMinLevel(logLine)) {
        logger->add(std::move(logLine));
    }
}

}  // namespace VktNanolog
