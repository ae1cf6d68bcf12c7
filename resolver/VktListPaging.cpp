/*
 * Turns a list's row count and a paging word into a 0-based page index, and prints the page
 * header. listPageCount clamps the count into the int range before pageCount splits it into pages
 * of kVktPageSize rows. clampPageIndex and choosePageIndex build on that page count.
 * requestedPageIndex and shownPageIndex work on one atomic index that the prompt thread and the
 * answer thread share.
 */
#include "resolver/VktListPaging.h"

#include <climits>
#include <cstdio>

#include "base/VktCommonUtil.h"
#include "resolver/VktNumberArg.h"
#include "resolver/VktUiTexts.h"

int listPageCount(int64_t count) {
    // Clamping before the cast keeps an oversized or negative agent count from wrapping when it is
    // narrowed to int.
    if (count > INT_MAX) count = INT_MAX;
    if (count < 0) count = 0;
    return pageCount(static_cast<int>(count), kVktPageSize);
}

int clampPageIndex(int index, int64_t count) {
    int last = listPageCount(count) - 1;
    if (index > last) return last;
    return index < 0 ? 0 : index;
}

bool choosePageIndex(const std::string* word, int64_t count, int& index) {
    int pages = listPageCount(count);
    int current = clampPageIndex(index, count);
    if (word == nullptr) {
        index = 0;
    } else if (*word == "P") {
        index = current > 0 ? current - 1 : 0;
    } else if (*word == "N") {
        // At the last page "N" stays put: with 3 pages and current index 2 the index stays 2.
        index = current + 1 < pages ? current + 1 : pages - 1;
    } else {
        // Any word other than "P" or "N" is read as a 1-based page number, so "2" gives index 1.
        int page = readNumberArg(*word);
        if (page < 1 || page > pages) return false;
        index = page - 1;
    }
    return true;
}

int requestedPageIndex(std::atomic<int>& index, int64_t count) {
    const int seen = index.load();
    int expected = seen;
    int kept = clampPageIndex(seen, count);
    // Fails, and leaves the index alone, when the prompt stored a newer one.
    if (kept != seen) index.compare_exchange_strong(expected, kept);
    // The caller gets the index as read, never below 0, even when the stored one was just clamped
    // lower.
    return seen < 0 ? 0 : seen;
}

int shownPageIndex(std::atomic<int>& index, int64_t count) {
    return clampPageIndex(requestedPageIndex(index, count), count);
}

std::string pageHeader(int pages, int index, bool currentFirst) {
    std::string total = labelPageTotal + std::to_string(pages) + "\n";
    std::string current = labelPageCurrent + std::to_string(index + 1) + "\n";
    return currentFirst ? current + total : total + current;
}

void printPageHeader(int64_t count, int index, bool currentFirst) {
    std::fputs(pageHeader(listPageCount(count), index, currentFirst).c_str(), stdout);
}
