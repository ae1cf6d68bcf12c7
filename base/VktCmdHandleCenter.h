#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
//
// A command may stop, restart or free its own centre: the worker holds the
// queue, not the centre, ends after that command, and a worker started
// meanwhile takes no command before it has ended.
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
    struct Queue {
        std::mutex queueMutex;
        std::condition_variable queueCond;
        std::deque<std::shared_ptr<IVktBaseCmd>> cmdQueue;
        // Bumped by every stop: a worker started before it ends.
        uint64_t generation = 0;
        // Workers not yet ended, the one of the current generation included.
        size_t workers = 0;
        // The worker sleeps and nobody has woken it yet, so the next post,
        // and only that one, notifies.
        bool workerAsleep = false;
    };
    static void centerRun(const std::shared_ptr<Queue>& queue, uint64_t generation);

    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::thread worker;
    std::atomic<bool> running{false};
    std::mutex lifecycleMutex;  // start and stop one at a time
};
