#include "base/VktThreadManager.h"

#include <exception>
#include <thread>
#include <utility>

#include "base/VktNanolog.h"

size_t vktPoolThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

VktThreadManager::VktThreadManager() : VktThreadManager(vktPoolThreads(), 1) {}

VktThreadManager::VktThreadManager(size_t threads) : VktThreadManager(threads, threads) {}

VktThreadManager::VktThreadManager(size_t maxThreads, size_t started)
    : threadPool(std::make_shared<VktThreadPool>(1, maxThreads, kMaxIdleMs)) {
    threadPool->start(started);
}

VktThreadManager::~VktThreadManager() {
    {
        std::lock_guard<std::mutex> lock(lane->mutex);
        lane->stopping = true;
    }
    // On one of the pool's own threads, the pool hands the joining to a
    // thread outside it.
    threadPool->stop();
    threadPool.reset();
}

void VktThreadManager::addPacket(std::shared_ptr<STLogPacket> packet) {
    size_t own = 0;
    {
        std::lock_guard<std::mutex> lock(lane->mutex);
        if (lane->stopping) return;
        own = lane->packets.size();
        lane->packets.push_back(std::move(packet));
        if (lane->draining) return;  // the running lane picks it up in order
        lane->draining = true;
    }
    bool committed = false;
    try {
        committed = threadPool->commit([held = lane] { drainPackets(held); });
    } catch (...) {
        // No thread to drain the lane: this packet is not kept, as the caller
        // learns. Those other threads added meanwhile were accepted: they stay,
        // in order, for the next drain. Nothing pops while no drain runs, so
        // this packet is still where it was put.
        std::lock_guard<std::mutex> lock(lane->mutex);
        lane->packets.erase(lane->packets.begin() + static_cast<std::ptrdiff_t>(own));
        lane->draining = false;
        throw;
    }
    if (!committed) {
        std::lock_guard<std::mutex> lock(lane->mutex);
        lane->draining = false;
    }
}

bool VktThreadManager::isStopping() {
    std::lock_guard<std::mutex> lock(lane->mutex);
    return lane->stopping;
}

bool VktThreadManager::waitIdle(int timeoutMs) { return threadPool->waitIdle(timeoutMs); }

void VktThreadManager::drainPackets(const std::shared_ptr<Lane>& lane) {
    for (;;) {
        std::shared_ptr<STLogPacket> packet;
        {
            std::lock_guard<std::mutex> lock(lane->mutex);
            if (lane->packets.empty() || lane->stopping) {
                lane->draining = false;
                return;
            }
            packet = std::move(lane->packets.front());
            lane->packets.pop_front();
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
