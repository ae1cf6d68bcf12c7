#include "base/VktCmdHandleCenter.h"

#include <exception>
#include <string>
#include <vector>

#include "base/VktNanolog.h"
#include "base/VktOutsideThread.h"
#include "base/VktSignalBinder.h"

VktCmdHandleCenter::~VktCmdHandleCenter() { stop(); }

bool VktCmdHandleCenter::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (running.load()) return false;
    VktSignalBinder::getInstance().connectSignals();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(queue->queueMutex);
        generation = queue->generation;
        ++queue->workers;
    }
    try {
        worker = std::thread([held = queue, generation] { centerRun(held, generation); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(queue->queueMutex);
        --queue->workers;
        throw;
    }
    running.store(true);
    return true;
}

bool VktCmdHandleCenter::stop() {
    std::vector<std::thread> stopping;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
        running.store(false);
        {
            // Under the queue lock so the wake-up cannot slip in before the wait.
            std::lock_guard<std::mutex> lock(queue->queueMutex);
            ++queue->generation;
            queue->queueCond.notify_all();
        }
        if (worker.joinable()) stopping.push_back(std::move(worker));
    }
    // Outside the lifecycle lock: the command running may stop the centre too.
    vktJoinOrHandOff(std::move(stopping));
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
    std::unique_lock<std::mutex> lock(queue->queueMutex);
    auto current = [&] { return queue->generation == generation; };
    // One worker at a time: the one stopped by its own command may still run it.
    queue->queueCond.wait(lock, [&] { return queue->workers == 1 || !current(); });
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
    --queue->workers;
    queue->queueCond.notify_all();
}
