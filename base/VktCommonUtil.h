#pragma once

#include <cstdint>
#include <string>
#include <vector>

// System clock, microseconds since the epoch.
int64_t nowMicros();
// Pages needed for `total` items, `perPage` a page: ceiling division, never
// below 1 (also for totals below 1 and for perPage 0 or less).
int pageCount(int total, int perPage);
// Cuts text at every delim, empty pieces kept. An empty text leaves `out`
// untouched; an empty delim gives the whole text as one piece.
void splitString(const std::string& text, const std::string& delim, std::vector<std::string>& out);
// Local time now as YYYYMMDD_HHMMSS.
std::string formatTimestamp();
// Modification time in whole seconds; 0 for the empty path, -1 when it cannot
// be examined.
int fileModTime(const std::string& path);
// "3-5" -> "03-05", "2024-3-5" -> "2024-03-05"; empty for any other form.
std::string normalizeDate(const std::string& text);
// "2024-01-02T03:04:05Z" -> date "2024-01-02", time "03:04:05"; outputs left
// unchanged when the text is not of that form.
void splitIsoDateTime(const std::string& text, std::string& date, std::string& time);
void removeChar(std::string& text, char c);
// Number of ESC characters.
int countEscapes(const std::string& text);
// Removes colour sequences (ESC up to the next 'm'), then the last character.
std::string stripAnsi(const std::string& text);
// Trims blanks at both ends, then turns every run of white space into one blank.
std::string& collapseSpaces(std::string& text);
