#include "base/VktThreadManager.h"

#include <exception>
#include <thread>
#include <utility>

#include "base/VktNanolog.h"

size_t vktPoolThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

VktThreadManager::VktThreadManager() : VktThreadManager(vktPoolThreads()) {}

VktThreadManager::VktThreadManager(size_t threads)
    : threadPool(std::make_shared<VktThreadPool>(1, threads, kMaxIdleMs)) {
    threadPool->start(threads);
}

VktThreadManager::~VktThreadManager() {
    {
        std::lock_guard<std::mutex> lock(packetMutex);
        stopping = true;
    }
    threadPool->stop();
    threadPool.reset();
}

void VktThreadManager::addPacket(std::shared_ptr<STLogPacket> packet) {
    {
        std::lock_guard<std::mutex> lock(packetMutex);
        if (stopping) return;
        packets.push_back(std::move(packet));
        if (draining) return;  // the running lane picks it up in order
        draining = true;
    }
    if (!threadPool->commit([this] { drainPackets(); })) {
        std::lock_guard<std::mutex> lock(packetMutex);
        draining = false;
    }
}

bool VktThreadManager::isStopping() {
    std::lock_guard<std::mutex> lock(packetMutex);
    return stopping;
}

void VktThreadManager::drainPackets() {
    for (;;) {
        std::shared_ptr<STLogPacket> packet;
        {
            std::lock_guard<std::mutex> lock(packetMutex);
            if (packets.empty() || stopping) {
                draining = false;
                return;
            }
            packet = std::move(packets.front());
            packets.pop_front();
        }
        try {
            if (packet && packet->handler) packet->handler(packet->message);
        } catch (const std::exception& e) {
            VKT_LOG_ERROR << "packet handler threw:" << std::string(e.what());
        } catch (...) {
            VKT_LOG_ERROR << "packet handler threw";
        }
    }
}

void VktThreadManager::addWork(std::function<void()> work) {
    // The pool runs a task only when it is set: no wrapper to allocate.
    threadPool->commit(std::move(work));
}
