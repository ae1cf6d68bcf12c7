#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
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
//
// start() connects the answer signals on the first start that made its worker
// and never again in the centre's life: emissions read the slots without a
// lock, so they are not touched while answers may be emitted. A start that
// cannot make its worker throws std::system_error and leaves the centre
// stopped, its signals as they were, ready to be started again.
//
// stop() returns once every worker started before it has ended, whichever
// stop joins it; on a worker's own thread, once the joining of that worker
// is handed off.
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
        // Generations of the workers not yet ended, the current one included.
        std::set<uint64_t> workers;
        // The start that made the current worker has finished: it may take
        // commands (and so emit) once the signals are connected.
        bool open = false;
        // The worker sleeps and nobody has woken it yet, so the next post,
        // and only that one, notifies.
        bool workerAsleep = false;
    };
    static void centerRun(const std::shared_ptr<Queue>& queue, uint64_t generation);

    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::thread worker;
    std::atomic<bool> running{false};
    bool signalsConnected = false;  // under lifecycleMutex
    std::mutex lifecycleMutex;      // start and stop one at a time
};
