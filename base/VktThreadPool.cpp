#include "base/VktThreadPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/VktAnswerWindow.h"
#include "base/VktNanolog.h"

VktThreadPool::VktThreadPool(size_t minCount, size_t maxCount, int idleMs)
    : minThreads(std::max<size_t>(1, minCount)),
      maxThreads(std::max(std::max<size_t>(1, minCount), maxCount)),
      maxIdleMs(idleMs) {
    sleeperId = VktAnswerWindow::instance().addSleeper([this] { wakeForAnswer(); });
}

VktThreadPool::~VktThreadPool() { stop(); }

void VktThreadPool::wakeForAnswer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped || spinnerActive || idleThreads == 0) return;
    }
    cond.notify_one();
}

void VktThreadPool::start(size_t threads) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    const size_t wanted = std::clamp(threads, minThreads, maxThreads);
    while (liveThreads < wanted) addThreadLocked();
}

void VktThreadPool::addThreadLocked() {
    workers.emplace_back();
    auto self = std::prev(workers.end());
    ++liveThreads;
    self->thread = std::thread(&VktThreadPool::run, this, self);
}

void VktThreadPool::reapFinishedLocked(std::list<std::thread>& toJoin) {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->finished) {
            toJoin.push_back(std::move(it->thread));
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool VktThreadPool::commit(std::function<void()> task) {
    std::list<std::thread> finished;
    bool wake = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return false;
        tasks.push_back(std::move(task));
        queuedTasks.store(tasks.size(), std::memory_order_release);
        reapFinishedLocked(finished);
        if (idleThreads < tasks.size() && liveThreads < maxThreads) addThreadLocked();
        // A polling thread takes one task without a wake-up; more need more
        // threads.
        wake = !spinnerActive || tasks.size() > 1;
    }
    if (wake) cond.notify_one();
    for (auto& t : finished) t.join();
    return true;
}

void VktThreadPool::run(std::list<Worker>::iterator self) {
    std::unique_lock<std::mutex> lock(mutex);
    const VktAnswerWindow& window = VktAnswerWindow::instance();
    for (;;) {
        ++idleThreads;
        const bool woke =
            cond.wait_for(lock, std::chrono::milliseconds(maxIdleMs), [this, &window] {
                return stopped || !tasks.empty() || (!spinnerActive && window.isOpen());
            });
        if (woke && !stopped && tasks.empty()) {
            // An answer is expected: poll for it rather than sleep, so its
            // hand-over needs no wake-up. Still counted idle.
            spinnerActive = true;
            lock.unlock();
            vktSpinWhileAnswerExpected([this] {
                return queuedTasks.load(std::memory_order_acquire) != 0 ||
                       stopRequested.load(std::memory_order_acquire);
            });
            lock.lock();
            spinnerActive = false;
            --idleThreads;
            continue;
        }
        --idleThreads;
        if (stopped) break;
        if (!woke) {
            if (liveThreads > minThreads) break;  // idle too long: retire
            continue;
        }
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        queuedTasks.store(tasks.size(), std::memory_order_release);
        lock.unlock();
        try {
            if (task) task();
        } catch (const std::exception& e) {
            VKT_LOG_ERROR << "pool task threw:" << std::string(e.what());
        } catch (...) {
            VKT_LOG_ERROR << "pool task threw";
        }
        task = nullptr;  // release what the task holds before waiting again
        lock.lock();
    }
    --liveThreads;
    self->finished = true;
}

void VktThreadPool::stop() {
    VktAnswerWindow::instance().removeSleeper(sleeperId);
    std::list<Worker> all;
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        stopRequested.store(true, std::memory_order_release);
        queuedTasks.store(0, std::memory_order_release);
        dropped.swap(tasks);
        all.swap(workers);
    }
    cond.notify_all();
    for (auto& w : all) {
        if (w.thread.joinable() && w.thread.get_id() != std::this_thread::get_id()) {
            w.thread.join();
        } else if (w.thread.joinable()) {
            w.thread.detach();
        }
    }
}

size_t VktThreadPool::threadCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return liveThreads;
}
