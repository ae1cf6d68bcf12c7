#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Counts events from any thread; tests wait for a number of them.
class EventCounter {
  public:
    void add() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        cond.notify_all();
    }
    bool waitFor(int expected, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, timeout, [&] { return count >= expected; });
    }
    int value() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

  private:
    std::mutex mutex;
    std::condition_variable cond;
    int count = 0;
};

// Adds to `counter` when the calling thread ends, after everything it runs
// has returned: a test waits for a worker to be gone.
inline void addWhenThreadEnds(EventCounter& counter) {
    struct AtExit {
        EventCounter* counter = nullptr;
        ~AtExit() {
            if (counter != nullptr) counter->add();
        }
    };
    thread_local AtExit atExit;
    atExit.counter = &counter;
}
