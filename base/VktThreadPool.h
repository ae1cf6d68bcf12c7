#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Growing thread pool: at least minThreads, at most maxThreads (both at least
// 1); a thread above the minimum ends after maxIdleMs without work. A task
// that throws is dropped and its thread goes on. While an answer is expected
// (VktAnswerWindow) one idle thread polls for tasks instead of sleeping.
class VktThreadPool {
  public:
    VktThreadPool(size_t minThreads, size_t maxThreads, int maxIdleMs);
    ~VktThreadPool();
    VktThreadPool(const VktThreadPool&) = delete;
    VktThreadPool& operator=(const VktThreadPool&) = delete;

    // Starts `threads` threads, clamped to the minimum and maximum.
    void start(size_t threads);
    // Queues a task; false once the pool is stopped.
    bool commit(std::function<void()> task);
    // Wakes and joins every thread; tasks still queued are not run.
    void stop();

    size_t threadCount();
    size_t maxThreadCount() const { return maxThreads; }

  private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void run(std::list<Worker>::iterator self);
    void addThreadLocked();
    void reapFinishedLocked(std::list<std::thread>& toJoin);
    void wakeForAnswer();

    const size_t minThreads;
    const size_t maxThreads;
    const int maxIdleMs;

    std::mutex mutex;
    std::condition_variable cond;
    std::deque<std::function<void()>> tasks;
    std::list<Worker> workers;
    size_t liveThreads = 0;
    size_t idleThreads = 0;
    bool stopped = false;
    bool spinnerActive = false;  // one idle thread polls while an answer is expected
    // Read by the polling thread without the lock.
    std::atomic<size_t> queuedTasks{0};
    std::atomic<bool> stopRequested{false};
    int sleeperId = 0;
};
