#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Interface/IVktObject.h"
#include "Interface/IVktThreadManager.h"
#include "base/VktThreadPool.h"

// Hands received messages and request callbacks from the connection's
// event-loop thread to a thread pool. Packets go through one lane: they are
// handled one after the other in the order they were added, so the answers of
// a connection reach the business layer in arrival order. Works run freely.
//
// A task may hold the last reference to its own manager (a queued packet holds
// a session, and a session its manager). Its tasks reach only the lane they
// hold, never the manager itself, and its pool may be freed on its own thread.
class VktThreadManager : public IVktThreadManager, public IVktObject {
  public:
    static constexpr int kMaxIdleMs = 60000;

    // Both throw std::system_error when the pool's first thread cannot be
    // made: an answer must always find a thread. This one starts only that
    // thread, so that the pool takes no thread another part needs to start:
    // the bring-up grows it once every other thread is made, and busy
    // moments grow it up to vktPoolThreads().
    VktThreadManager();
    // Pool size as given, all started (tests); clamped to at least one thread.
    explicit VktThreadManager(size_t threads);
    ~VktThreadManager() override;

    // Both throw std::system_error, keeping nothing of what they were given,
    // when no pool thread exists nor can be made (never while the pool keeps
    // the thread its construction made). Packets other threads added
    // meanwhile stay queued, for the next packet's drain.
    void addPacket(std::shared_ptr<STLogPacket> packet) override;
    void addWork(std::function<void()> work) override;
    // True once destruction has begun: packets still queued are dropped.
    bool isStopping();
    // Waits until nothing is queued or running, up to `timeoutMs`; false on
    // time-out or once stopped. Teardown uses it before releasing what the
    // tasks hold.
    bool waitIdle(int timeoutMs);

    std::shared_ptr<VktThreadPool> threadPool;

  private:
    VktThreadManager(size_t maxThreads, size_t started);

    struct Lane {
        std::mutex mutex;
        std::deque<std::shared_ptr<STLogPacket>> packets;
        bool draining = false;
        bool stopping = false;
    };
    static void drainPackets(const std::shared_ptr<Lane>& lane);

    std::shared_ptr<Lane> lane = std::make_shared<Lane>();
};

// std::thread::hardware_concurrency(), or 1 when it reports 0.
size_t vktPoolThreads();
