/*
 * Small helpers that share no state: the clock, page arithmetic, splitting and trimming text,
 * stripping colour codes, and dates parsed with strptime and written again with strftime or
 * snprintf so their fields come out zero-padded.
 */
#include "base/VktCommonUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>

int64_t nowMicros() {
    // The nanosecond count is divided by 1000, so any part of a microsecond is dropped.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           1000;
}

int pageCount(int total, int perPage) {
    if (perPage <= 0 || total <= 0) return 1;
    // Ceiling division: for example, total 25 and perPage 10 give 2 full pages plus 1 for the
    // remainder of 5, which makes 3.
    return total / perPage + (total % perPage > 0 ? 1 : 0);
}

void splitString(const std::string& text, const std::string& delim, std::vector<std::string>& out) {
    if (text.empty()) return;
    out.clear();
    if (delim.empty()) {
        out.push_back(text);
        return;
    }
    // Each delimiter found ends one piece and the search goes on just past it. For example, "a,,b"
    // with "," gives "a", "" and "b", and a text that ends in the delimiter gives an empty last
    // piece.
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(delim, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + delim.size();
    }
}

std::string formatTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

int fileModTime(const std::string& path) {
    if (path.empty()) return 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mtime);
}

std::string normalizeDate(const std::string& text) {
    const auto dashes = std::count(text.begin(), text.end(), '-');
    // The number of dashes picks the format. Three or more dashes, or none, give no format and an
    // empty result.
    const char* format = dashes == 1 ? "%m-%d" : dashes == 2 ? "%Y-%m-%d" : nullptr;
    if (format == nullptr) return "";
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    // strptime must use up the whole text. For example, "12-1x" stops at 'x' and gives "".
    if (end == nullptr || *end != '\0') return "";
    char out[32];
    const size_t n = std::strftime(out, sizeof(out), format, &tm);
    return std::string(out, n);
}

void splitIsoDateTime(const std::string& text, std::string& date, std::string& time) {
    // Without a 'T' the text is not parsed at all. After the date and time fields, the pattern
    // still needs the trailing 'Z' to match.
    if (text.find('T') == std::string::npos) return;
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (end == nullptr) return;
    char d[32];
    char t[16];
    const size_t dn = std::strftime(d, sizeof(d), "%Y-%m-%d", &tm);
    std::snprintf(t, sizeof(t), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    date.assign(d, dn);
    time = t;
}

void removeChar(std::string& text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

int countEscapes(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\x1b'));
}

std::string stripAnsi(const std::string& text) {
    const int escapes = countEscapes(text);
    std::string result = text;
    size_t p = result.find('\x1b');
    // The loop runs once for each ESC at most. An ESC with no 'm' after it is not erased and is
    // found again each time, and the count ends the loop. For example, "\x1b[31mred\x1b[0m\n"
    // becomes "red\n" and then "red".
    for (int i = 0; i < escapes && p != std::string::npos; ++i) {
        const size_t m = result.find('m', p);
        if (m != std::string::npos) result.erase(p, m - p + 1);
        p = result.find('\x1b');
    }
    if (!result.empty()) result.pop_back();
    return result;
}

std::string& collapseSpaces(std::string& text) {
    if (text.empty()) return text;
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    const size_t last = text.find_last_not_of(' ');
    // Only blanks are trimmed here. Tabs at the ends stay until the regex turns them into one
    // blank, so "  a\t\tb  " gives "a\t\tb" and then "a b".
    text = text.substr(first, last - first + 1);
    // A function-local static is compiled once, on the first call; C++ makes that first
    // initialisation thread-safe.
    static const std::regex spaces("[\\s]+", std::regex::ECMAScript);
    text = std::regex_replace(text, spaces, " ");
    return text;
}
