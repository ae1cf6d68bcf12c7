#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// A request has just left and its answer is on its way: for a few
// milliseconds the workers on the answer path (a pool thread, the
// command-centre worker) stay awake and poll for work instead of sleeping on
// their condition variables. Waking a sleeping thread costs tens of
// microseconds per hand-over, and an answer takes two; woken here, in
// parallel with the agent's round trip, they are ready when it arrives. The
// window closes by itself; nothing waits for it.
class VktAnswerWindow {
  public:
    static constexpr std::chrono::milliseconds kLength{5};

    static VktAnswerWindow& instance();

    // Opens the window (or moves its end) and wakes the registered sleepers.
    void open();
    bool isOpen() const;

    // A worker's wake-up, called by open(); the id removes it again. A
    // worker must be removed before it goes away.
    int addSleeper(std::function<void()> wake);
    void removeSleeper(int id);

  private:
    std::atomic<int64_t> endNs{0};
    std::mutex mutex;  // the sleepers
    std::map<int, std::function<void()>> sleepers;
    int nextId = 1;
};

inline void vktCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `ready` (cheap, lock-free) while the window is open, yielding the
// processor between polls. True when ready() held.
template <class Ready>
bool vktSpinWhileAnswerExpected(Ready&& ready) {
    const VktAnswerWindow& window = VktAnswerWindow::instance();
    while (window.isOpen()) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            vktCpuRelax();
        }
    }
    return ready();
}
