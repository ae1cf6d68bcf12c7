#pragma once

#include <asio.hpp>

#include <atomic>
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
// context and the timers, not the loop: a handler may stop or free its own
// loop; the handlers still queued then never run, and a thread outside the
// loop joins it.
class VktEventLoop {
  public:
    using TimerID = uint64_t;

    VktEventLoop();
    ~VktEventLoop();
    VktEventLoop(const VktEventLoop&) = delete;
    VktEventLoop& operator=(const VktEventLoop&) = delete;

    // Starts the loop thread; returns once it runs. Started again after a
    // stop, it runs on a fresh context.
    void start();
    // Cancels the timers, lets pending work finish and joins the thread.
    void stop();
    bool isInLoopThread() const;

    // Runs fn on the loop thread, after what is already queued.
    void post(std::function<void()> fn);
    // One-shot timer: fn runs on the loop thread after `ms` milliseconds
    // unless killTimer comes first. Callable from any thread.
    TimerID setTimeout(int ms, std::function<void()> fn);
    void killTimer(TimerID id);

    asio::io_context& context() { return core->ctx; }

  private:
    struct Core {
        asio::io_context ctx;
        // Loop thread only; declared after the context, so freed before it.
        std::map<TimerID, std::shared_ptr<asio::steady_timer>> timers;
        std::thread::id loopThreadId;
        // Set when its loop thread has left the loop.
        std::promise<void> endedPromise;
        std::shared_future<void> ended = endedPromise.get_future().share();
        void cancelTimers();
    };

    std::shared_ptr<Core> core = std::make_shared<Core>();
    bool ranOnce = false;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
    std::atomic<bool> running{false};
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
// without limit. A successful connection starts the sequence again.
struct VktReconnectSetting {
    uint32_t minDelay = 1000;
    uint32_t maxDelay = 10000;
    uint32_t delayPolicy = 2;
    uint32_t maxRetryCount = 0;
};
uint32_t vktReconnectDelay(const VktReconnectSetting& setting, uint32_t retry);

// Unix-domain stream client with its own loop thread.
class VktUnixClient {
  public:
    VktUnixClient();
    ~VktUnixClient();

    // Settings take effect from the next attempt; set them before start().
    void setPeerPath(const std::string& path) { peerPath = path; }
    void setConnectTimeout(int ms) { connectTimeoutMs = ms; }
    void setReconnect(const VktReconnectSetting& setting) { reconnect = setting; }

    // Loop thread: the connection came up, or an attempt failed, or the
    // connection was lost (channel no longer connected).
    std::function<void(const std::shared_ptr<VktSocketChannel>&)> onConnection;

    // Starts the loop thread and the first attempt; does not wait for it.
    void start();
    // Closes the connection, stops reconnecting and joins the loop thread.
    void stop();

    VktEventLoop& loop() { return eventLoop; }

  private:
    void startConnect();
    void onChannelClosed(const std::shared_ptr<VktSocketChannel>& channel);
    void scheduleReconnect();

    VktEventLoop eventLoop;
    std::string peerPath;
    int connectTimeoutMs = 10000;
    VktReconnectSetting reconnect;
    bool started = false;
    // Loop thread only.
    uint32_t retryCount = 0;
    bool stopped = false;
    std::shared_ptr<VktSocketChannel> channel;
    VktEventLoop::TimerID reconnectTimer = 0;
};
