#include "base/VktThreadPool.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/VktNanolog.h"
#include "base/VktOutsideThread.h"

struct VktThreadPool::Core : std::enable_shared_from_this<Core> {
    Core(size_t minCount, size_t maxCount, int idleMs)
        : minThreads(std::max<size_t>(1, minCount)),
          maxThreads(std::max(std::max<size_t>(1, minCount), maxCount)),
          maxIdleMs(idleMs) {}

    static void run(const std::shared_ptr<Core>& core, const WorkerPtr& self);
    // The system's error when the thread cannot be made; then nothing is counted.
    std::error_code addThreadLocked();
    void reapFinishedLocked(std::vector<std::thread>& toJoin);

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
    std::condition_variable allEnded;  // liveThreads fell to 0
    bool stopped = false;
};

namespace {
// The pool state of the pool thread running here, if any.
thread_local const void* ownCore = nullptr;
}  // namespace

VktThreadPool::VktThreadPool(size_t minCount, size_t maxCount, int idleMs)
    : core(std::make_shared<Core>(minCount, maxCount, idleMs)) {}

VktThreadPool::~VktThreadPool() { stop(); }

size_t VktThreadPool::maxThreadCount() const { return core->maxThreads; }

void VktThreadPool::start(size_t threads) {
    std::vector<std::thread> undone;
    std::error_code failed;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->stopped) return;
        const size_t wanted = std::clamp(threads, core->minThreads, core->maxThreads);
        std::vector<WorkerPtr> made;
        while (core->liveThreads < wanted) {
            failed = core->addThreadLocked();
            if (failed) break;
            made.push_back(core->workers.back());
        }
        if (core->liveThreads >= core->minThreads) return;
        // Short of the minimum: what this start made ends before it looks at
        // the pool (it waits for this lock).
        for (auto& w : made) {
            w->undone = true;
            undone.push_back(std::move(w->thread));
            core->workers.remove(w);
            --core->liveThreads;
        }
    }
    for (auto& t : undone) t.join();
    throw std::system_error(failed, "pool thread");
}

std::error_code VktThreadPool::Core::addThreadLocked() {
    auto worker = std::make_shared<Worker>();
    workers.push_back(worker);
    try {
        // It waits for this lock before it looks at the pool.
        worker->thread = vktMakeThread([core = shared_from_this(), worker] { run(core, worker); });
    } catch (const std::system_error& e) {
        workers.pop_back();
        VKT_LOG_ERROR << "pool thread not made:" << std::string(e.what());
        return e.code();
    }
    ++liveThreads;
    return {};
}

void VktThreadPool::Core::reapFinishedLocked(std::vector<std::thread>& toJoin) {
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
    std::vector<std::thread> finished;
    WorkerPtr woken;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->stopped) return false;
        if (!core->idle.empty()) {
            woken = std::move(core->idle.back());
            core->idle.pop_back();
            woken->signalled = true;
        } else {
            // Every thread is busy: the task waits for the first one free,
            // or for a new thread while there is room.
            if (core->liveThreads < core->maxThreads && core->addThreadLocked() &&
                core->liveThreads == 0) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again),
                    "no pool thread to run the task");
            }
            core->reapFinishedLocked(finished);
        }
        core->tasks.push_back(std::move(task));
    }
    if (woken) woken->wake.notify_one();
    for (auto& t : finished) t.join();
    return true;
}

void VktThreadPool::Core::run(const std::shared_ptr<Core>& core, const WorkerPtr& self) {
    std::unique_lock<std::mutex> lock(core->mutex);
    if (self->undone) return;
    ownCore = core.get();
    for (;;) {
        if (core->stopped) break;
        if (!core->tasks.empty()) {
            std::function<void()> task = std::move(core->tasks.front());
            core->tasks.pop_front();
            ++core->runningTasks;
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
            if (--core->runningTasks == 0 && core->tasks.empty()) core->idleWake.notify_all();
            continue;
        }
        self->signalled = false;
        core->idle.push_back(self);
        auto signalled = [&self] { return self->signalled; };
        if (core->liveThreads > core->minThreads) {
            if (self->wake.wait_for(lock, std::chrono::milliseconds(core->maxIdleMs), signalled)) {
                continue;
            }
            // Idle too long: retire, unless the others retired first.
            core->idle.erase(std::find(core->idle.begin(), core->idle.end(), self));
            if (core->liveThreads > core->minThreads) break;
            continue;
        }
        // The last threads wait without a deadline: they never retire.
        self->wake.wait(lock, signalled);
    }
    --core->liveThreads;
    self->finished = true;
    ownCore = nullptr;
    if (core->liveThreads == 0) core->allEnded.notify_all();
}

void VktThreadPool::stop() {
    // Local: dropping the tasks may free this pool.
    std::shared_ptr<Core> held = core;
    std::list<WorkerPtr> all;
    std::vector<WorkerPtr> sleeping;
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->stopped = true;
        dropped.swap(held->tasks);
        all.swap(held->workers);
        sleeping.swap(held->idle);
        for (auto& w : sleeping) w->signalled = true;
    }
    for (auto& w : sleeping) w->wake.notify_one();
    held->idleWake.notify_all();
    std::vector<std::thread> threads;
    for (auto& w : all) threads.push_back(std::move(w->thread));
    vktJoinOrHandOff(std::move(threads));
    // Another stop may be joining them: wait for them to end all the same.
    if (ownCore == held.get()) return;
    std::unique_lock<std::mutex> lock(held->mutex);
    held->allEnded.wait(lock, [&held] { return held->liveThreads == 0; });
}

bool VktThreadPool::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(core->mutex);
    return core->idleWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return core->stopped || (core->runningTasks == 0 && core->tasks.empty());
    }) && !core->stopped;
}

size_t VktThreadPool::threadCount() {
    std::lock_guard<std::mutex> lock(core->mutex);
    return core->liveThreads;
}
