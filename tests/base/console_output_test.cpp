// The console lock and the guard around output printed while a prompt read
// may be pending.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "base/VktConsoleOutput.h"
#include "tests/LockProbe.h"

namespace {

// A pending prompt that notes what is done to it in a journal that the
// guarded output writes into as well.
class JournalPrompt : public VktPendingPrompt {
  public:
    // Sets overlapping when a hide arrives while the prompt is already hidden, so a second hide
    // from a nested guard, or from another thread, shows up after the run.
    void hidePrompt() override {
        if (hidden) overlapping = true;
        hidden = true;
        journal.push_back("hide");
    }
    // Mirrors hidePrompt: showing a prompt that is not hidden also marks an overlap.
    void showPrompt() override {
        if (!hidden) overlapping = true;
        hidden = false;
        journal.push_back("show");
    }
    // These are plain members written by several threads in the interleaving test; only the
    // console lock, taken by each guard and by the echo loop, orders those writes.
    std::vector<std::string> journal;
    bool hidden = false;
    bool overlapping = false;
};

// Installs a pending prompt for one test and clears it on every exit, so a failed assertion cannot
// leave the global prompt pointing at a destroyed JournalPrompt.
class PendingPrompt {
  public:
    explicit PendingPrompt(VktPendingPrompt* prompt) { VktConsoleOutput::setPendingPrompt(prompt); }
    ~PendingPrompt() { VktConsoleOutput::setPendingPrompt(nullptr); }
};

// Only the outermost guard hides and shows the prompt. The inner guard, on the same thread, adds
// no second hide or show, which JournalPrompt would otherwise record.
TEST(BackgroundOutput, HidesAndShowsThePendingPromptOnceAroundNestedOutput) {
    JournalPrompt prompt;
    PendingPrompt pending(&prompt);
    {
        VktBackgroundOutput outer;
        prompt.journal.push_back("answer");
        {
            VktBackgroundOutput inner;
            prompt.journal.push_back("nested");
        }
        prompt.journal.push_back("more");
    }
    EXPECT_EQ(prompt.journal,
              (std::vector<std::string>{"hide", "answer", "nested", "more", "show"}));
}

TEST(BackgroundOutput, NothingIsDoneWithoutAPendingRead) {
    // No prompt is registered here, so the guard must not call it at all.
    JournalPrompt prompt;
    {
        VktBackgroundOutput output;
        prompt.journal.push_back("answer");
    }
    EXPECT_EQ(prompt.journal, (std::vector<std::string>{"answer"}));
    // A read that ends while output is printed is not brought back.
    VktConsoleOutput::setPendingPrompt(&prompt);
    {
        VktBackgroundOutput output;
        // The read ends inside the guard. The guard hid the prompt on entry, but at exit it finds
        // no pending prompt and shows nothing, which leaves a lone hide in the journal.
        VktConsoleOutput::setPendingPrompt(nullptr);
    }
    EXPECT_EQ(prompt.journal, (std::vector<std::string>{"answer", "hide"}));
    EXPECT_EQ(VktConsoleOutput::pendingPrompt(), nullptr);
}

// Only the reading thread ever has a stop signal open: a printing thread
// keeps the mask it had inside its guards, nested ones too, and after them.
TEST(BackgroundOutput, GuardsLeaveTheirThreadsSignalMaskAsItIs) {
    // Lists which of the three stop signals the calling thread does not block, reading the current
    // mask through pthread_sigmask with a null new set.
    auto stopsOpen = [] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        std::vector<int> open;
        for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
            if (sigismember(&mask, sig) == 0) open.push_back(sig);
        }
        return open;
    };
    // Runs once with the stop signals blocked and once with them unblocked, each on a fresh
    // thread, so a guard that forced either state would fail one round.
    for (const bool blocked : {true, false}) {
        std::vector<std::vector<int>> seen;
        std::thread([&] {
            sigset_t stops;
            sigemptyset(&stops);
            for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&stops, sig);
            pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
            {
                VktBackgroundOutput outer;
                seen.push_back(stopsOpen());
                {
                    VktBackgroundOutput inner;
                    seen.push_back(stopsOpen());
                }
                seen.push_back(stopsOpen());
            }
            seen.push_back(stopsOpen());
        }).join();
        const std::vector<int> expected =
            blocked ? std::vector<int>{} : std::vector<int>{SIGTSTP, SIGTTIN, SIGTTOU};
        // All four snapshots must equal the mask set before the guards: inside outer, inside
        // inner, after inner and after both.
        EXPECT_EQ(seen, std::vector<std::vector<int>>(4, expected)) << blocked;
    }
}

TEST(BackgroundOutput, OutputOfSeveralThreadsIsNeverInterleaved) {
    JournalPrompt prompt;
    PendingPrompt pending(&prompt);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&prompt, t] {
            for (int i = 0; i < kLines; ++i) {
                VktBackgroundOutput output;
                prompt.journal.push_back("a" + std::to_string(t));
                std::this_thread::yield();
                prompt.journal.push_back("b" + std::to_string(t));
            }
        });
    }
    // The prompt's own writes take the same lock.
    for (int i = 0; i < kLines; ++i) {
        // Holds the console's recursive mutex the way a prompt echo would. While it is held no
        // guard can be between its hide and its show, so the prompt must be seen as shown.
        std::lock_guard<std::recursive_mutex> lock(VktConsoleOutput::mutex());
        EXPECT_FALSE(prompt.hidden);
        prompt.journal.push_back("echo");
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(prompt.overlapping);
    // Each guarded line adds four entries: hide, a, b and show. So 4 threads × 200 lines × 4 plus
    // 200 echoes gives 3400 entries.
    ASSERT_EQ(prompt.journal.size(), static_cast<size_t>(kThreads * kLines * 4 + kLines));
    // Walks the journal in blocks. An echo is skipped on its own; anything else must be a whole
    // hide, aN, bN, show block from a single thread N, which proves that no other output or echo
    // came in between.
    for (size_t i = 0; i < prompt.journal.size();) {
        if (prompt.journal[i] == "echo") {
            ++i;
            continue;
        }
        ASSERT_EQ(prompt.journal[i], "hide") << i;
        const std::string who = prompt.journal[i + 1].substr(1);
        EXPECT_EQ(prompt.journal[i + 1], "a" + who) << i;
        EXPECT_EQ(prompt.journal[i + 2], "b" + who) << i;
        EXPECT_EQ(prompt.journal[i + 3], "show") << i;
        i += 4;
    }
}

TEST(BackgroundOutput, WorkLeftUnderAGuardRunsInOrderOnceTheLockIsFree) {
    std::vector<std::string> journal;
    // Probes from another thread whether the console mutex is free, because a recursive mutex
    // would let this thread lock it again even while it is held.
    auto lockFree = [] { return locktest::freeForAnotherThread(VktConsoleOutput::mutex()); };
    // Outside any guard, work passed to afterOutput runs at once.
    VktConsoleOutput::afterOutput([&] { journal.push_back("now"); });
    {
        VktBackgroundOutput outer;
        EXPECT_TRUE(VktConsoleOutput::insideGuard());
        // Queued inside the guard, this work runs only after the outermost guard ends and releases
        // the lock, and it records whether the lock was free by then.
        VktConsoleOutput::afterOutput([&] {
            journal.push_back(lockFree() ? "first, free" : "first, held");
            // A guard of the work's own runs what it leaves when it ends.
            VktBackgroundOutput again;
            VktConsoleOutput::afterOutput([&] { journal.push_back("nested"); });
        });
        {
            VktBackgroundOutput inner;
            // Queued under the inner guard, yet it does not run when that guard ends: deferred
            // work waits for the outermost guard, so it comes after printed.
            VktConsoleOutput::afterOutput([&] { journal.push_back("second"); });
        }
        journal.push_back("printed");
    }
    EXPECT_FALSE(VktConsoleOutput::insideGuard());
    // Expected order: now ran at once; printed came before any deferred work; the first deferred
    // work found the lock free; its own guard ran nested as that guard ended; and second ran last,
    // in queue order.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"now", "printed", "first, free", "nested", "second"}));
}

}  // namespace
