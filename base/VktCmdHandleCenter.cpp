#include "base/VktCmdHandleCenter.h"

#include <exception>
#include <string>

#include "base/VktNanolog.h"
#include "base/VktSignalBinder.h"

VktCmdHandleCenter::~VktCmdHandleCenter() { stop(); }

bool VktCmdHandleCenter::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (running.load()) return false;
    VktSignalBinder::getInstance().connectSignals();
    running.store(true);
    worker = std::thread(&VktCmdHandleCenter::centerRun, this);
    return true;
}

bool VktCmdHandleCenter::stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    running.store(false);
    {
        // Under the queue lock so the wake-up cannot slip in before the wait.
        std::lock_guard<std::mutex> lock(queueMutex);
        queueCond.notify_all();
    }
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // a command stopping its own centre: the loop ends after it
        } else {
            worker.join();
        }
    }
    return true;
}

void VktCmdHandleCenter::postCmd(std::shared_ptr<IVktBaseCmd> cmd) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        cmdQueue.push_back(std::move(cmd));
        std::swap(wake, workerAsleep);
    }
    // Outside the lock, so the worker does not wake only to wait for it.
    if (wake) queueCond.notify_one();
}

size_t VktCmdHandleCenter::pendingCount() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return cmdQueue.size();
}

void VktCmdHandleCenter::centerRun() {
    while (running.load()) {
        std::unique_lock<std::mutex> lock(queueMutex);
        if (cmdQueue.empty()) {
            // stop() notifies under the lock: no deadline is needed to see it.
            workerAsleep = true;
            queueCond.wait(lock, [this] { return !cmdQueue.empty() || !running.load(); });
            workerAsleep = false;
            continue;
        }
        std::shared_ptr<IVktBaseCmd> cmd = std::move(cmdQueue.front());
        cmdQueue.pop_front();
        lock.unlock();
        if (!cmd) continue;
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
    }
}
