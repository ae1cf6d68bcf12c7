#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Lists kept by the agent are shown 15 rows a page. A list command ends in an
// optional paging word; its list's parser keeps a page index (0-based) from
// one command to the next.
constexpr int kVktPageSize = 15;

inline constexpr const char* kPageOutOfRange = "page number param out of range";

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

// The page a display shows of `count` rows when it cuts that page from the
// rows itself: the kept index brought into 0..pages-1 (0 for an empty list).
// The display runs on the answer thread while the prompt may already have
// chosen the page of the next command: the clamped value is stored only while
// `index` still holds what was read, so the prompt's newer choice is never
// overwritten.
int shownPageIndex(std::atomic<int>& index, int64_t count);

// The page a display heads when its rows were asked for apart from `count`:
// the kept index as read, the page those rows are of, even beyond a count that
// shrank meanwhile. The kept index is then brought within `count` as
// shownPageIndex does, so "P" and "N" go on from a page that exists.
int requestedPageIndex(std::atomic<int>& index, int64_t count);

// "数据总页数:N\n当前页码:M\n", or the two lines the other way round.
std::string pageHeader(int pages, int index, bool currentFirst = false);
// The header of page `index` of `count` rows, printed.
void printPageHeader(int64_t count, int index, bool currentFirst = false);
