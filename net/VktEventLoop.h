#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/VktMessage.h"

// The small event-loop layer of the agent link, over Asio: a loop thread with
// one-shot timers, a stream channel whose writes may come from any thread and
// a Unix-domain client that reconnects by itself. Sends never raise SIGPIPE.

// An event loop running on a thread of its own. The loop thread holds the
// context and the timers, not the loop: a handler may stop, restart or free
// its own loop; the handlers still queued then never run, and a thread
// outside the loop joins it.
//
// Start and stop are ordered under one lock and may come from any thread,
// the loop's own included, also at once. Precondition: nothing starts a loop
// while it is being freed.
class VktEventLoop {
  public:
    using TimerID = uint64_t;

    VktEventLoop();
    ~VktEventLoop();
    VktEventLoop(const VktEventLoop&) = delete;
    VktEventLoop& operator=(const VktEventLoop&) = delete;

    // Starts the loop thread; returns once it runs. Started again after a
    // stop, it runs on a fresh context, once the previous loop thread has
    // ended. When no thread can be made, throws std::system_error and leaves
    // the loop as it was: not started, and startable later.
    void start();
    // Cancels the timers, lets pending work finish and returns once no
    // thread of this loop runs anything, also one that a handler stopped
    // before; on a loop thread itself, stops at once and returns once the
    // joining is handed to another thread. Precondition: not called under a
    // lock that a handler of this loop (of this start or of an earlier one)
    // takes, as a thread is not joined under a lock it needs: the stop
    // waits for that handler, which waits for the lock.
    void stop();
    bool isInLoopThread() const;

    // Runs fn on the loop thread, after what is already queued. Called on a
    // loop thread, this, the two below and context() keep to that thread's
    // own start, also once it was stopped (its later work never runs then)
    // and another thread started the loop anew; a loop thread that started
    // it anew itself keeps to that new start.
    void post(std::function<void()> fn);
    // One-shot timer: fn runs on the loop thread after `ms` milliseconds
    // unless killTimer comes first. Callable from any thread.
    TimerID setTimeout(int ms, std::function<void()> fn);
    void killTimer(TimerID id);

    // The context of the current (or last) start; on a loop thread, as for
    // post(), and it lives as long as that thread.
    asio::io_context& context() { return workCore()->ctx; }

  private:
    friend class VktUnixClient;
    // What the loop shares with its threads and with the stops under way, so
    // that neither needs the loop once it may have been freed.
    struct Lifecycle {
        std::mutex mutex;  // start and stop one at a time; guards the loop's state too
        std::condition_variable cond;
        // Loop threads that have not ended, oldest first: a new one runs only
        // after its predecessors. The ticket orders them; the id is known once
        // the thread is made.
        struct LiveThread {
            uint64_t ticket;
            std::thread::id id;
        };
        std::vector<LiveThread> live;
        uint64_t lastTicket = 0;
        // Loop threads that a stop() joins or hands off right now.
        std::vector<std::thread::id> stopping;
    };
    // One start's context and timers, held by its loop thread.
    struct Core {
        explicit Core(std::shared_ptr<Lifecycle> l) : lifecycle(std::move(l)) {}
        std::shared_ptr<Lifecycle> lifecycle;
        asio::io_context ctx;
        // Loop thread only; declared after the context, so freed before it.
        std::map<TimerID, std::shared_ptr<asio::steady_timer>> timers;
        std::atomic<std::thread::id> loopThreadId{};
        // Under the lifecycle lock: stopped, maybe before its thread ran.
        bool stopRequested = false;
        void cancelTimers();
    };

    // start() and stop() with a step of the owner's under the lifecycle lock,
    // so that the owner's state changes with the loop's. `started` runs once
    // the loop runs (not when start fails or the loop already ran). `stopping`
    // runs when this call is the one that stops the loop, before its context
    // is told to stop; it is told whether the caller is the loop thread, and
    // what it returns runs after the lock is released, before the stop is
    // done; it may free the loop.
    void startWith(const std::function<void()>& started);
    void stopWith(const std::function<std::function<void()>(bool onLoopThread)>& stopping);
    std::shared_ptr<Core> currentCore() const;
    // Where work made on the calling thread goes: a loop thread's own core
    // (or the one it started), else the current one.
    std::shared_ptr<Core> workCore() const;
    // Under the lifecycle lock: to the current core, also from a loop thread
    // of an older start.
    void postToCurrent(std::function<void()> fn);
    // On a loop thread: the core it works for, held so that no later start
    // frees it under that thread.
    static thread_local std::shared_ptr<Core> threadCore;

    std::shared_ptr<Lifecycle> lifecycle = std::make_shared<Lifecycle>();
    mutable std::mutex coreMutex;  // guards the pointer `core`
    std::shared_ptr<Core> core = std::make_shared<Core>(lifecycle);
    // Under the lifecycle lock.
    bool running = false;
    bool ranOnce = false;  // a thread ran the current core
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    // Set once by a client that owns this loop: start() and stop() are its own.
    bool ownedByClient = false;

    std::atomic<TimerID> nextTimerId{1};
};

// One stream connection. Reads, the handlers and closing happen on the loop
// thread; write() may be called from any thread and keeps the order of its
// calls. onread and onclose are set and replaced on the loop thread only.
class VktSocketChannel : public std::enable_shared_from_this<VktSocketChannel> {
  public:
    enum Status { CONNECTING, CONNECTED, CLOSED };

    // Takes over the socket descriptor `fd`.
    VktSocketChannel(VktEventLoop& loop, int fd);
    // Once closed, the channel holds nothing of its loop and may outlive it.
    ~VktSocketChannel();

    int fd() const { return fdNumber; }
    // Text of the peer address; empty for a Unix-domain peer.
    std::string peeraddr() const { return std::string(); }
    // Connected and not being closed.
    bool isConnected() const;

    // Writes now on the calling thread as far as the socket takes it; the rest
    // goes out from the loop in order. The byte count, or -1 when closed.
    int write(const char* data, size_t len);
    int write(const std::string& data) { return write(data.data(), data.size()); }
    // Closes from the loop thread (later, also when called on it); onclose
    // runs there once.
    void close();
    // For a descriptor that is connected already (a socket pair, an accepted
    // socket): marks the channel connected and starts reading on the loop.
    void open();

    std::function<void(HBuf&)> onread;
    std::function<void()> onclose;

    VktEventLoop& loop() { return eventLoop; }

  private:
    friend class VktUnixClient;
    // Loop thread only.
    void connect(const std::string& path, int timeoutMs, std::function<void()> onConnected);
    void startRead();
    void closeNow();
    // Sends what is queued once the socket takes more.
    void waitWritable();
    void flushPending();

    VktEventLoop& eventLoop;
    const int fdNumber;
    std::atomic<int> status{CONNECTING};
    std::atomic<bool> closing{false};
    std::unique_ptr<asio::local::stream_protocol::socket> socket;
    std::unique_ptr<asio::steady_timer> connectTimer;
    // Loop thread only: onclose has run.
    bool closeReported = false;
    std::vector<char> readBuffer;
    // Guards the write queue and the switch to CLOSED, so that no thread
    // writes on a descriptor number that has been closed.
    std::mutex writeMutex;
    std::string pending;
    bool flushScheduled = false;
};

// Reconnection: after a failed attempt or a lost connection, the n-th retry
// waits minDelay * delayPolicy^(n-1), at most maxDelay; maxRetryCount 0 means
// without limit. A connection that stayed up for minDelay starts the sequence
// again; one closed sooner counts as a failed attempt, so that a peer that
// drops every connection at once is not tried again at once.
struct VktReconnectSetting {
    uint32_t minDelay = 1000;
    uint32_t maxDelay = 10000;
    uint32_t delayPolicy = 2;
    uint32_t maxRetryCount = 0;
};
uint32_t vktReconnectDelay(const VktReconnectSetting& setting, uint32_t retry);

// Unix-domain stream client with its own loop thread. Start and stop are
// ordered under the loop's lifecycle lock and may come from any thread, the
// connection handler included, which may also free the client. Precondition:
// its loop is started and stopped through the client only.
class VktUnixClient {
  public:
    VktUnixClient();
    ~VktUnixClient();

    // Settings take effect from the next start().
    void setPeerPath(const std::string& path);
    void setConnectTimeout(int ms);
    void setReconnect(const VktReconnectSetting& setting);

    // Loop thread: the connection came up, or an attempt failed, or the
    // connection was lost or closed by stop() (channel no longer connected).
    // Set before the first start().
    std::function<void(const std::shared_ptr<VktSocketChannel>&)> onConnection;

    // Starts the loop thread and the first attempt; does not wait for it.
    // When no thread can be made, throws std::system_error and leaves the
    // client not started, and startable later.
    void start();
    // Closes the connection, stops reconnecting and returns once no thread of
    // its loop runs anything (on a loop thread: once its joining is handed
    // off).
    void stop();

    // For posting and timers; started and stopped by the client only.
    VktEventLoop& loop() { return eventLoop; }

  private:
    // One start's connection state; what the loop thread of that start uses.
    struct Link {
        std::string peerPath;
        int connectTimeoutMs = 0;
        VktReconnectSetting reconnect;
        std::atomic<bool> stopped{false};
        // Loop thread only.
        uint32_t retryCount = 0;
        std::shared_ptr<VktSocketChannel> channel;
        std::chrono::steady_clock::time_point upSince{};  // the channel came up
    };
    void startConnect(const std::shared_ptr<Link>& link);
    void onChannelClosed(const std::shared_ptr<Link>& link,
                         const std::shared_ptr<VktSocketChannel>& closed);
    void scheduleReconnect(const std::shared_ptr<Link>& link);
    static void closeChannel(Link& link);

    VktEventLoop eventLoop;
    std::mutex settingsMutex;  // guards the three settings
    std::string peerPath;
    int connectTimeoutMs = 10000;
    VktReconnectSetting reconnect;
    // Under the loop's lifecycle lock: the running start's state.
    std::shared_ptr<Link> link;
};
