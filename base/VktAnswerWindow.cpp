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
    endNs.store(nowNs() + std::chrono::nanoseconds(kLength).count(), std::memory_order_release);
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
