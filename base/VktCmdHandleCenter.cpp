#include "base/VktCmdHandleCenter.h"

#include <exception>
#include <string>
#include <vector>

#include "base/VktNanolog.h"
#include "base/VktOutsideThread.h"
#include "base/VktSignalBinder.h"

namespace {

// The queue and generation of the worker running on this thread, if any: a
// stop from a command does not wait for its own worker.
struct OwnWorker {
    const void* queue = nullptr;
    uint64_t generation = 0;
};
thread_local OwnWorker ownWorker;

}  // namespace

VktCmdHandleCenter::~VktCmdHandleCenter() { stop(); }

bool VktCmdHandleCenter::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (running.load()) return false;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(queue->queueMutex);
        generation = queue->generation;
        queue->workers.insert(generation);
    }
    try {
        worker = vktMakeThread([held = queue, generation] { centerRun(held, generation); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(queue->queueMutex);
        queue->workers.erase(generation);
        queue->queueCond.notify_all();
        throw;
    }
    // The new worker waits for `open`: no emission reads the slots meanwhile.
    if (!signalsConnected) {
        VktSignalBinder::getInstance().connectSignals();
        signalsConnected = true;
    }
    {
        std::lock_guard<std::mutex> lock(queue->queueMutex);
        queue->open = true;
        queue->queueCond.notify_all();
    }
    running.store(true);
    return true;
}

bool VktCmdHandleCenter::stop() {
    // Local: the centre may be freed while this waits (by a command of its own).
    std::shared_ptr<Queue> held = queue;
    std::vector<std::thread> stopping;
    uint64_t stoppedBefore = 0;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
        running.store(false);
        {
            // Under the queue lock so the wake-up cannot slip in before the wait.
            std::lock_guard<std::mutex> lock(held->queueMutex);
            stoppedBefore = ++held->generation;
            held->open = false;
            held->queueCond.notify_all();
        }
        if (worker.joinable()) stopping.push_back(std::move(worker));
    }
    // Outside the lifecycle lock: the command running may stop the centre too.
    vktJoinOrHandOff(std::move(stopping));
    // Another stop may be joining the worker: wait for it to end all the same.
    const bool own = ownWorker.queue == held.get();
    std::unique_lock<std::mutex> lock(held->queueMutex);
    held->queueCond.wait(lock, [&] {
        for (uint64_t g : held->workers) {
            if (g >= stoppedBefore) break;
            if (!own || g != ownWorker.generation) return false;
        }
        return true;
    });
    return true;
}

void VktCmdHandleCenter::postCmd(std::shared_ptr<IVktBaseCmd> cmd) {
    std::lock_guard<std::mutex> lock(queue->queueMutex);
    queue->cmdQueue.push_back(std::move(cmd));
    // Under the lock: once it is released, the worker may run the command,
    // and its owner stop and free the centre.
    if (queue->workerAsleep) {
        queue->workerAsleep = false;
        queue->queueCond.notify_all();
    }
}

size_t VktCmdHandleCenter::pendingCount() {
    std::lock_guard<std::mutex> lock(queue->queueMutex);
    return queue->cmdQueue.size();
}

void VktCmdHandleCenter::centerRun(const std::shared_ptr<Queue>& queue, uint64_t generation) {
    ownWorker = OwnWorker{queue.get(), generation};
    std::unique_lock<std::mutex> lock(queue->queueMutex);
    auto current = [&] { return queue->generation == generation; };
    // One worker at a time: the one stopped by its own command may still run
    // it. And none before its start has connected the signals.
    queue->queueCond.wait(
        lock, [&] { return (queue->workers.size() == 1 && queue->open) || !current(); });
    while (current()) {
        if (queue->cmdQueue.empty()) {
            // stop() notifies under the lock: no deadline is needed to see it.
            queue->workerAsleep = true;
            queue->queueCond.wait(lock, [&] { return !queue->cmdQueue.empty() || !current(); });
            queue->workerAsleep = false;
            continue;
        }
        std::shared_ptr<IVktBaseCmd> cmd = std::move(queue->cmdQueue.front());
        queue->cmdQueue.pop_front();
        lock.unlock();
        if (cmd) {
            try {
                cmd->exec();
                if (cmd->execResultHandle()) {
                    VKT_LOG_ERROR << "execResultHandle falil";
                }
            } catch (const std::exception& e) {
                VKT_LOG_ERROR << "command threw:" << std::string(e.what());
            } catch (...) {
                VKT_LOG_ERROR << "command threw";
            }
            cmd.reset();  // what it holds goes before the next wait
        }
        lock.lock();
    }
    queue->workers.erase(generation);
    ownWorker = OwnWorker{};
    queue->queueCond.notify_all();
}
