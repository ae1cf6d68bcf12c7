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
// While an answer is expected (VktAnswerWindow) the idle worker polls the
// queue instead of sleeping.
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
    std::mutex lifecycleMutex;           // start and stop one at a time
    std::atomic<size_t> queuedCount{0};  // read by the polling worker without the lock
    int sleeperId = 0;
};
