#include "base/VktConsoleOutput.h"

#include <cstdio>

namespace {

VktPendingPrompt* pending = nullptr;  // guarded by the console lock
int guardDepth = 0;                   // guarded by the console lock
bool hidden = false;                  // guarded by the console lock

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

}  // namespace VktConsoleOutput

VktBackgroundOutput::VktBackgroundOutput() : lock(VktConsoleOutput::mutex()) {
    outermost = guardDepth++ == 0;
    if (outermost && pending != nullptr) {
        pending->hidePrompt();
        hidden = true;
    }
}

VktBackgroundOutput::~VktBackgroundOutput() {
    --guardDepth;
    if (!outermost) return;
    // The prompt is written to standard output: what was printed goes out
    // with the redraw, and a guard that printed nothing writes nothing.
    if (hidden && pending != nullptr) pending->showPrompt();
    hidden = false;
    std::fflush(stdout);
}
