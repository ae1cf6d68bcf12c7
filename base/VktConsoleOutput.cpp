#include "base/VktConsoleOutput.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace VktConsoleOutput

VktBackgroundOutput::VktBackgroundOutput() : lock(VktConsoleOutput::mutex()) {
    if (ownGuards++ == 0) {
        // A thread that blocks SIGTTOU may write from the background even
        // where the terminal stops background output (TOSTOP): open for the
        // guard, its writes stop the console as the system stops any
        // program, and go out after fg. Neither the prompt nor the line is
        // taken away before then.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_UNBLOCK, &ttou, &savedMask);
        VktStopToWriteInBackground(STDOUT_FILENO);
    }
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
    if (sigismember(&savedMask, SIGTTOU) == 1) {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
    }
    lock.unlock();
    // Work queued under the lock, run without it; it may queue more behind
    // guards of its own, which run it when they end.
    std::vector<std::function<void()>> work;
    work.swap(afterRelease);
    for (auto& step : work) step();
}
