#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>

namespace VktNanolog {

enum class LogLevel : uint8_t { INFO = 0, DEBUG = 1, WARN = 2, ERROR = 3 };

// Printed name of a level; "XXXX" for any value above 3.
const char* levelName(LogLevel level);

// One log line: raw values and pointers, formatted later on the writer thread.
class LogLine {
  public:
    static constexpr size_t kHeaderSize = 37;
    static constexpr size_t kInlineSize = 216;

    LogLine(LogLevel level, const char* file, const char* function, uint32_t line);
    ~LogLine();
    LogLine(LogLine&& other) noexcept;
    LogLine& operator=(LogLine&& other) noexcept;
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    // An independent copy (lines are otherwise move-only).
    LogLine clone() const;

    LogLine& operator<<(char arg);
    LogLine& operator<<(uint32_t arg);
    LogLine& operator<<(uint64_t arg);
    LogLine& operator<<(int32_t arg);
    LogLine& operator<<(int64_t arg);
    LogLine& operator<<(double arg);
    LogLine& operator<<(const std::string& arg);

    // String literal: only the pointer is stored; the text must outlive the line.
    template <size_t N>
    LogLine& operator<<(const char (&arg)[N]) {
        encodeLiteral(arg);
        return *this;
    }
    // A character pointer that is not a literal: the text is copied.
    template <class Arg>
    std::enable_if_t<std::is_same_v<Arg, const char*> || std::is_same_v<Arg, char*>, LogLine&>
    operator<<(const Arg& arg) {
        encode(arg);
        return *this;
    }
    // Other integers, bools and enums are widened to the nearest stored form.
    template <class Arg>
    std::enable_if_t<(std::is_integral_v<Arg> || std::is_enum_v<Arg>)&&!std::is_same_v<Arg, char> &&
                         !std::is_same_v<Arg, uint32_t> && !std::is_same_v<Arg, uint64_t> &&
                         !std::is_same_v<Arg, int32_t> && !std::is_same_v<Arg, int64_t>,
                     LogLine&>
    operator<<(Arg arg) {
        if constexpr (std::is_enum_v<Arg>) {
            return *this << static_cast<int64_t>(arg);
        } else if constexpr (std::is_signed_v<Arg>) {
            return *this << static_cast<int64_t>(arg);
        } else {
            return *this << static_cast<uint64_t>(arg);
        }
    }
    LogLine& operator<<(float arg) { return *this << static_cast<double>(arg); }

    // Null or empty text adds nothing; otherwise stored as copied text.
    void encode(const char* arg);
    void encode(char* arg);
    // Length 0 adds nothing; otherwise the bytes and a NUL as copied text.
    void encodeCString(const char* arg, size_t length);

    void resizeBufferIfNeeded(size_t additional);
    char* buffer();
    size_t getLevel() const { return level; }
    size_t size() const { return bytesUsed; }
    size_t capacity() const { return bufferSize; }
    bool onHeap() const { return heapBuffer != nullptr; }

    void stringify(std::ostream& os);
    void stringifyArgs(std::ostream& os, const char* start, const char* end);
    std::string toString();

  private:
    template <class T>
    void encodeValue(T value, uint8_t tag);
    void encodeLiteral(const char* arg);

    size_t bytesUsed;
    size_t bufferSize;
    size_t level;
    char* heapBuffer;
    char inlineBuffer[kInlineSize];
};

struct Config {
    int32_t flushIntervalSec;
    int32_t flushThresholdKB;
    int32_t fileCount;
    int32_t minLevel;
};

// The level test of every statement. The console writes no records.
inline bool isLogged(LogLevel /*level*/) { return false; }

// Hands a finished line to the line callback and the main logger; always true.
bool submit(LogLine& line);
bool submitSecond(LogLine& line);
void setLineCallback(const std::function<void(std::string)>& callback);
void setConfig(Config config);
Config getConfig();
void setLogLevel(LogLevel level);
void setForwardToMain(bool forward);

// Lets a statement end in "== line << a << b" so that nothing right of the
// level test is evaluated when the test fails.
struct LineSink {
    bool operator==(LogLine& line) const { return submit(line); }
    bool operator==(LogLine&& line) const { return submit(line); }
};

// A line pushed into the main logger when it goes out of scope.
class ScopedLine {
  public:
    explicit ScopedLine(bool skipLine);
    ~ScopedLine();
    LogLine& line() { return logLine; }

  private:
    LogLine logLine;
    bool skip;
};

}  // namespace VktNanolog

#define VKT_LOG(level)             \
    VktNanolog::isLogged(level) && \
        VktNanolog::LineSink() ==  \
            VktNanolog::LogLine(level, __FILE__, __func__, static_cast<uint32_t>(__LINE__))
#define VKT_LOG_INFO VKT_LOG(VktNanolog::LogLevel::INFO)
#define VKT_LOG_DEBUG VKT_LOG(VktNanolog::LogLevel::DEBUG)
#define VKT_LOG_WARN VKT_LOG(VktNanolog::LogLevel::WARN)
#define VKT_LOG_ERROR VKT_LOG(VktNanolog::LogLevel::ERROR)
