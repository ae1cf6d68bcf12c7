#pragma once

#include <cstdint>
#include <string>

// Lists kept by the agent are shown 15 rows a page. A list command ends in an
// optional paging word; its list's parser keeps a page index (0-based) from
// one command to the next.
constexpr int kVktPageSize = 15;

inline constexpr const char* kPageOutOfRange = "page number param out of range";
inline constexpr const char* kPageTotalLabel = "数据总页数:";
inline constexpr const char* kPageCurrentLabel = "当前页码:";

// Pages of a list of `count` rows: at least 1. Counts beyond an int are
// clamped first, so an agent's count never overflows the arithmetic.
int listPageCount(int64_t count);

// The index a paging word chooses, against the cached count of the same list:
// no word (nullptr) the first page, "P" one back (not below 0), "N" one on (not
// past the last page), anything else a page number 1..pages. False for a page
// number out of range: `index` is then left as it was.
bool choosePageIndex(const std::string* word, int64_t count, int& index);

// An index kept from before, brought back into 0..pages-1 of `count` rows.
int clampPageIndex(int index, int64_t count);

// First row (agent side, from 0) of page `index`.
inline int pageStartRow(int index) { return index * kVktPageSize; }

// "数据总页数:N\n当前页码:M\n", or the two lines the other way round.
std::string pageHeader(int pages, int index, bool currentFirst = false);
