#include "base/VktAnswerWindow.h"

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VktAnswerWindow& VktAnswerWindow::instance() {
    // Never destroyed: workers may still look at it while the process exits.
    static VktAnswerWindow* window = new VktAnswerWindow();
    return *window;
}

void VktAnswerWindow::open() {
    const int64_t now = nowNs();
    const int64_t length = std::chrono::nanoseconds(kLength).count();
    // The polling workers read the end all the time: while more than half of
    // the window is left it is not written, so a burst of requests does not
    // keep pulling that cache line away from them.
    const int64_t end = endNs.load(std::memory_order_acquire);
    if (end - now > length / 2) return;
    const int64_t previousEnd = endNs.exchange(now + length, std::memory_order_acq_rel);
    // Workers woken for an open window poll until it closes: moving its end
    // is enough.
    if (now < previousEnd) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& sleeper : sleepers) sleeper.second();
}

bool VktAnswerWindow::isOpen() const { return nowNs() < endNs.load(std::memory_order_acquire); }

int VktAnswerWindow::addSleeper(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex);
    const int id = nextId++;
    sleepers[id] = std::move(wake);
    return id;
}

void VktAnswerWindow::removeSleeper(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    sleepers.erase(id);
}
