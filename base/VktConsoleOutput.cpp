#include "base/VktConsoleOutput.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/VktLog.h"

namespace {

VktPendingPrompt* pending = nullptr;  // guarded by the console lock
int guardDepth = 0;                   // guarded by the console lock
bool hidden = false;                  // guarded by the console lock

// The guards the calling thread holds, and the work it left for after them.
thread_local int ownGuards = 0;
thread_local std::vector<std::function<void()>> afterRelease;

// The thread that holds the console lock through its guards, or 0.
std::atomic<pid_t> printingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read inside a signal handler");

}  // namespace

namespace VktConsoleOutput {

std::recursive_mutex& mutex() {
    // Never destroyed: threads may print while the process exits.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

void setPendingPrompt(VktPendingPrompt* prompt) {
    std::lock_guard<std::recursive_mutex> guard(mutex());
    pending = prompt;
    hidden = false;
}

VktPendingPrompt* pendingPrompt() {
    std::lock_guard<std::recursive_mutex> guard(mutex());
    return pending;
}

bool insideGuard() { return ownGuards > 0; }

void afterOutput(std::function<void()> work) {
    if (!work) return;
    if (ownGuards > 0) {
        afterRelease.push_back(std::move(work));
    } else {
        work();
    }
}

void printBackground(const std::string& text) {
    if (text.empty()) return;
    VktBackgroundOutput output;
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void wakePrinter() {
    const int savedErrno = errno;
    const pid_t printer = printingThread.load();
    if (printer != 0 && printer != VktOwnThreadId())
        syscall(SYS_tgkill, getpid(), printer, kVktWakeSignal);
    errno = savedErrno;
}

}  // namespace VktConsoleOutput

VktBackgroundOutput::VktBackgroundOutput() : lock(VktConsoleOutput::mutex(), std::defer_lock) {
    if (ownGuards == 0) {
        // A thread that blocks SIGTTOU would write from the background even
        // where the terminal stops background output (TOSTOP): the console
        // stops first, as the system stops any program, and the output goes
        // out after fg. Neither the prompt nor the line is taken away before
        // then.
        VktStopToWriteInBackground(STDOUT_FILENO);
    }
    lock.lock();
    if (ownGuards++ == 0) printingThread.store(VktOwnThreadId());
    outermost = guardDepth++ == 0;
    if (outermost && pending != nullptr) {
        pending->hidePrompt();
        hidden = true;
    }
}

VktBackgroundOutput::~VktBackgroundOutput() {
    --guardDepth;
    if (outermost) {
        // The prompt is written to standard output: what was printed goes out
        // with the redraw, and a guard that printed nothing writes nothing.
        if (hidden && pending != nullptr) pending->showPrompt();
        hidden = false;
        std::fflush(stdout);
    }
    if (--ownGuards > 0) return;
    printingThread.store(0);
    lock.unlock();
    // Work queued under the lock, run without it; it may queue more behind
    // guards of its own, which run it when they end.
    std::vector<std::function<void()>> work;
    work.swap(afterRelease);
    for (auto& step : work) step();
}
