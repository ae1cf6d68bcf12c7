#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

// Growing thread pool: at least minThreads, at most maxThreads (both at least
// 1); a thread above the minimum ends after maxIdleMs without work. A task
// that throws is dropped and its thread goes on. Idle threads sleep; a task
// wakes the one that went idle last, whose stack and cache are still warm,
// so threads that are not needed stay asleep and retire.
//
// The threads hold the pool's state, not the pool: a task may stop or free its
// own pool; its thread then finishes the task and ends, and a thread outside
// the pool joins them all.
//
// The minimum threads are made by start() and kept until stop(), so a task
// committed meanwhile always has a thread, made or waited for.
class VktThreadPool {
  public:
    VktThreadPool(size_t minThreads, size_t maxThreads, int maxIdleMs);
    ~VktThreadPool();
    VktThreadPool(const VktThreadPool&) = delete;
    VktThreadPool& operator=(const VktThreadPool&) = delete;

    // Starts `threads` threads, clamped to the minimum and maximum; those
    // above the minimum as far as threads can be made (commit makes them
    // later). Throws std::system_error when the minimum cannot be made, and
    // then leaves the pool as it was: the threads it made end, and start()
    // may be called again.
    void start(size_t threads);
    // Queues a task; false once the pool is stopped. Throws std::system_error,
    // keeping nothing of the task, when no thread exists nor can be made to
    // run it.
    bool commit(std::function<void()> task);
    // Wakes and joins every thread; tasks still queued are not run. Returns
    // once every thread has ended, whichever stop joins it; on one of the
    // pool's own threads, once their joining is handed off.
    void stop();

    // Waits until no task is queued or running, up to `timeoutMs`; false on
    // time-out or once stopped.
    bool waitIdle(int timeoutMs);

    // Threads that exist and have not begun to retire.
    size_t threadCount();
    size_t maxThreadCount() const;

  private:
    struct Worker {
        std::thread thread;
        // Each idle worker sleeps on its own, so a wake-up reaches exactly
        // the one chosen. Shared so that a waker may notify after unlocking.
        std::condition_variable wake;
        bool signalled = false;  // a task is meant for it (or the pool stops)
        bool finished = false;
        bool undone = false;  // made by a start() that failed: ends at once
    };
    using WorkerPtr = std::shared_ptr<Worker>;

    struct Core;
    std::shared_ptr<Core> core;
};
