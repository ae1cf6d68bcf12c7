#include "base/VktCmdHandleCenter.h"

#include <chrono>
#include <exception>
#include <string>

#include "base/VktAnswerWindow.h"
#include "base/VktNanolog.h"
#include "base/VktSignalBinder.h"

VktCmdHandleCenter::~VktCmdHandleCenter() { stop(); }

bool VktCmdHandleCenter::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (running.load()) return false;
    VktSignalBinder::getInstance().connectSignals();
    running.store(true);
    sleeperId = VktAnswerWindow::instance().addSleeper([this] {
        std::lock_guard<std::mutex> lock(queueMutex);
        queueCond.notify_all();
    });
    worker = std::thread(&VktCmdHandleCenter::centerRun, this);
    return true;
}

bool VktCmdHandleCenter::stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    VktAnswerWindow::instance().removeSleeper(sleeperId);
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
    std::lock_guard<std::mutex> lock(queueMutex);
    cmdQueue.push_back(std::move(cmd));
    queuedCount.store(cmdQueue.size(), std::memory_order_release);
    queueCond.notify_all();
}

size_t VktCmdHandleCenter::pendingCount() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return cmdQueue.size();
}

void VktCmdHandleCenter::centerRun() {
    while (running.load()) {
        std::unique_lock<std::mutex> lock(queueMutex);
        if (cmdQueue.empty()) {
            if (VktAnswerWindow::instance().isOpen()) {
                // An answer is expected: poll for it, so its post needs no wake-up.
                lock.unlock();
                vktSpinWhileAnswerExpected([this] {
                    return queuedCount.load(std::memory_order_acquire) != 0 || !running.load();
                });
                continue;
            }
            queueCond.wait_for(lock, std::chrono::seconds(1));
            continue;
        }
        std::shared_ptr<IVktBaseCmd> cmd = std::move(cmdQueue.front());
        cmdQueue.pop_front();
        queuedCount.store(cmdQueue.size(), std::memory_order_release);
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
