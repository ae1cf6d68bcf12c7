#pragma once

#include <functional>
#include <memory>

#include "Interface/IVktObject.h"
#include "Interface/VktReqMsg.h"

// Thread pool of the agent link. Packets are handled in the order they were
// added; works may run concurrently with each other.
class IVktThreadManager {
    VKT_INTERFACE(IVktThreadManager)
    virtual ~IVktThreadManager() = default;

    // Calls packet->handler(packet->message) on a pool thread when the handler
    // is set; returns at once.
    virtual void addPacket(std::shared_ptr<STLogPacket> packet) = 0;
    // Runs the work on a pool thread when it is not empty; returns at once.
    virtual void addWork(std::function<void()> work) = 0;
};
