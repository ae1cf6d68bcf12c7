#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Interface/IVktBaseCmd.h"
#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/IVktObject.h"

// A queue with one worker thread that runs the posted commands one at a time,
// in posting order. A command that throws is dropped; the worker goes on.
// The idle worker sleeps until a command is posted or the centre stops.
class VktCmdHandleCenter : public IVktObject, public IVktCmdHandleCenter {
  public:
    VktCmdHandleCenter() = default;
    ~VktCmdHandleCenter() override;

    bool start() override;
    bool stop() override;
    void postCmd(std::shared_ptr<IVktBaseCmd> cmd) override;

    // Commands queued and not yet taken by the worker.
    size_t pendingCount();

  private:
    void centerRun();

    std::mutex queueMutex;
    std::thread worker;
    std::deque<std::shared_ptr<IVktBaseCmd>> cmdQueue;
    std::atomic<bool> running{false};
    std::condition_variable queueCond;
    std::mutex lifecycleMutex;  // start and stop one at a time
    // Under queueMutex: the worker sleeps and nobody has woken it yet, so
    // the next post, and only that one, notifies.
    bool workerAsleep = false;
};
