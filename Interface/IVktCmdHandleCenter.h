#pragma once

#include <memory>

#include "Interface/IVktBaseCmd.h"
#include "Interface/IVktObject.h"

// The single command-centre worker: posted commands run one at a time, in
// posting order.
class IVktCmdHandleCenter {
    VKT_INTERFACE(IVktCmdHandleCenter)
    virtual ~IVktCmdHandleCenter() = default;

    // True when it started the worker (and connected the signals), false when
    // it was already running.
    virtual bool start() = 0;
    // Always true; harmless when never started or already stopped.
    virtual bool stop() = 0;
    // Never waits for the work.
    virtual void postCmd(std::shared_ptr<IVktBaseCmd> cmd) = 0;
};
