#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Growing thread pool: at least minThreads, at most maxThreads (both at least
// 1); a thread above the minimum ends after maxIdleMs without work. A task
// that throws is dropped and its thread goes on. Idle threads sleep; a task
// wakes the one that went idle last, whose stack and cache are still warm,
// so threads that are not needed stay asleep and retire.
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

    // Waits until no task is queued or running, up to `timeoutMs`; false on
    // time-out or once stopped.
    bool waitIdle(int timeoutMs);
    // True on one of this pool's threads.
    bool onOwnThread() const;

    size_t threadCount();
    size_t maxThreadCount() const { return maxThreads; }

  private:
    struct Worker {
        std::thread thread;
        // Each idle worker sleeps on its own, so a wake-up reaches exactly
        // the one chosen. Shared so that a waker may notify after unlocking.
        std::condition_variable wake;
        bool signalled = false;  // a task is meant for it (or the pool stops)
        bool finished = false;
    };
    using WorkerPtr = std::shared_ptr<Worker>;

    void run(WorkerPtr self);
    void addThreadLocked();
    void reapFinishedLocked(std::list<std::thread>& toJoin);

    const size_t minThreads;
    const size_t maxThreads;
    const int maxIdleMs;

    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::list<WorkerPtr> workers;
    std::vector<WorkerPtr> idle;  // sleeping workers, the latest at the back
    size_t liveThreads = 0;
    size_t runningTasks = 0;
    std::condition_variable idleWake;  // runningTasks fell to 0, queue empty
    bool stopped = false;
};
