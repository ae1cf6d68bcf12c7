#include "base/VktThreadPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/VktNanolog.h"

namespace {
thread_local const VktThreadPool* currentPool = nullptr;
}  // namespace

VktThreadPool::VktThreadPool(size_t minCount, size_t maxCount, int idleMs)
    : minThreads(std::max<size_t>(1, minCount)),
      maxThreads(std::max(std::max<size_t>(1, minCount), maxCount)),
      maxIdleMs(idleMs) {}

VktThreadPool::~VktThreadPool() { stop(); }

void VktThreadPool::start(size_t threads) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    const size_t wanted = std::clamp(threads, minThreads, maxThreads);
    while (liveThreads < wanted) addThreadLocked();
}

void VktThreadPool::addThreadLocked() {
    auto worker = std::make_shared<Worker>();
    workers.push_back(worker);
    ++liveThreads;
    worker->thread = std::thread(&VktThreadPool::run, this, worker);
}

void VktThreadPool::reapFinishedLocked(std::list<std::thread>& toJoin) {
    for (auto it = workers.begin(); it != workers.end();) {
        if ((*it)->finished) {
            toJoin.push_back(std::move((*it)->thread));
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool VktThreadPool::commit(std::function<void()> task) {
    std::list<std::thread> finished;
    WorkerPtr woken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return false;
        tasks.push_back(std::move(task));
        if (!idle.empty()) {
            woken = std::move(idle.back());
            idle.pop_back();
            woken->signalled = true;
        } else {
            // Every thread is busy: the task waits for the first one free,
            // or for a new thread while there is room.
            if (liveThreads < maxThreads) addThreadLocked();
            reapFinishedLocked(finished);
        }
    }
    if (woken) woken->wake.notify_one();
    for (auto& t : finished) t.join();
    return true;
}

bool VktThreadPool::onOwnThread() const { return currentPool == this; }

void VktThreadPool::run(WorkerPtr self) {
    currentPool = this;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopped) break;
        if (!tasks.empty()) {
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            ++runningTasks;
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
            if (--runningTasks == 0 && tasks.empty()) idleWake.notify_all();
            continue;
        }
        self->signalled = false;
        idle.push_back(self);
        auto signalled = [&self] { return self->signalled; };
        if (liveThreads > minThreads) {
            if (self->wake.wait_for(lock, std::chrono::milliseconds(maxIdleMs), signalled)) {
                continue;
            }
            // Idle too long: retire, unless the others retired first.
            idle.erase(std::find(idle.begin(), idle.end(), self));
            if (liveThreads > minThreads) break;
            continue;
        }
        // The last threads wait without a deadline: they never retire.
        self->wake.wait(lock, signalled);
    }
    --liveThreads;
    self->finished = true;
}

void VktThreadPool::stop() {
    std::list<WorkerPtr> all;
    std::vector<WorkerPtr> sleeping;
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        dropped.swap(tasks);
        all.swap(workers);
        sleeping.swap(idle);
        for (auto& w : sleeping) w->signalled = true;
    }
    for (auto& w : sleeping) w->wake.notify_one();
    idleWake.notify_all();
    for (auto& w : all) {
        if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id()) {
            w->thread.join();
        } else if (w->thread.joinable()) {
            w->thread.detach();
        }
    }
}

bool VktThreadPool::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return idleWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return stopped || (runningTasks == 0 && tasks.empty());
    }) && !stopped;
}

size_t VktThreadPool::threadCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return liveThreads;
}
