#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "resolver/VktListPaging.h"

namespace {

struct PagingStep {
    const char* word;  // nullptr: no paging word
    bool accepted;
    int index;  // index after the step
};

struct PagingCase {
    const char* name;
    int64_t count;
    int startIndex;
    std::vector<PagingStep> steps;
};

TEST(ListPaging, PagingWordsAgainstTheCachedCount) {
    const PagingCase cases[] = {
        {"no count yet", 0, 0, {{"N", true, 0}, {"P", true, 0}, {"1", true, 0}, {"2", false, 0}}},
        {"31 rows, three pages",
         31,
         0,
         {{"N", true, 1},
          {"N", true, 2},
          {"N", true, 2},
          {"P", true, 1},
          {"3", true, 2},
          {"4", false, 2},
          {nullptr, true, 0}}},
        {"lower-case and non-positive words are page numbers",
         31,
         1,
         {{"n", false, 1}, {"p", false, 1}, {"0", false, 1}, {"-1", false, 1}, {"2x", true, 1}}},
        {"an index from a longer list is brought back first", 16, 7, {{"N", true, 1}}},
        {"an index from a longer list, going back", 16, 7, {{"P", true, 0}}},
        {"a count beyond an int",
         int64_t{1} << 40,
         0,
         {{"N", true, 1}, {"143165577", true, 143165576}}},
        {"a negative count is an empty list", -5, 3, {{"N", true, 0}, {"2", false, 0}}},
    };
    for (const PagingCase& c : cases) {
        int index = c.startIndex;
        for (const PagingStep& step : c.steps) {
            std::string word = step.word ? step.word : "";
            bool ok = choosePageIndex(step.word ? &word : nullptr, c.count, index);
            EXPECT_EQ(ok, step.accepted) << c.name << " word " << word;
            EXPECT_EQ(index, step.index) << c.name << " word " << word;
        }
    }
}

TEST(ListPaging, PageCountStartRowAndHeader) {
    EXPECT_EQ(listPageCount(0), 1);
    EXPECT_EQ(listPageCount(15), 1);
    EXPECT_EQ(listPageCount(16), 2);
    EXPECT_EQ(listPageCount(int64_t{1} << 40), INT_MAX / 15 + 1);
    EXPECT_EQ(pageStartRow(2), 30);
    EXPECT_EQ(clampPageIndex(5, 16), 1);
    EXPECT_EQ(clampPageIndex(-3, 16), 0);
    EXPECT_EQ(pageHeader(3, 1), "数据总页数:3\n当前页码:2\n");
    EXPECT_EQ(pageHeader(3, 1, true), "当前页码:2\n数据总页数:3\n");
    testing::internal::CaptureStdout();
    printPageHeader(31, 2, true);
    printPageHeader(0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "当前页码:3\n数据总页数:3\n数据总页数:1\n当前页码:1\n");
}

// A display cutting its page from the rows shows the clamped page; one whose
// rows were asked for apart heads the page asked for. Both keep the clamped
// index.
TEST(ListPaging, ShownPageIsClampedRequestedPageIsNotAndBothKeepTheClamp) {
    const struct {
        int64_t count;
        int kept;
        int shown;
        int requested;
    } cases[] = {{31, 1, 1, 1}, {31, 7, 2, 7}, {16, -2, 0, 0}, {0, 4, 0, 4}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        std::atomic<int> index{c.kept};
        EXPECT_EQ(shownPageIndex(index, c.count), c.shown) << c.count << " " << c.kept;
        EXPECT_EQ(index.load(), c.shown) << c.count << " " << c.kept;
        index = c.kept;
        EXPECT_EQ(requestedPageIndex(index, c.count), c.requested) << c.count << " " << c.kept;
        EXPECT_EQ(index.load(), c.shown) << c.count << " " << c.kept;
    }
}

// A display clamping the page while the prompt chooses the next one: every
// page the prompt stored is still there when it looks, whatever the display
// read before (an index beyond its count, or a page since replaced).
TEST(ListPaging, ShownPageNeverOverwritesAPageChosenMeanwhile) {
    const int64_t count = int64_t{15} * 100;  // pages 0..99
    std::atomic<int> index{0};
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread display([&] {
        started = true;
        while (!stop) shownPageIndex(index, count);
    });
    while (!started) std::this_thread::yield();
    int lost = 0;
    for (int i = 0; i < 1000000 && lost == 0; ++i) {
        index.store(100 + i % 50);  // beyond the display's count: it clamps this one
        int chosen = i % 100;
        index.store(chosen);
        if (index.load() != chosen) ++lost;
    }
    stop = true;
    display.join();
    EXPECT_EQ(lost, 0);
}

}  // namespace
