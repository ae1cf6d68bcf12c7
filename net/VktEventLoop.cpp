#include "net/VktEventLoop.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <vector>

#include "base/VktConsoleOutput.h"
#include "base/VktNanolog.h"
#include "base/VktOutsideThread.h"

namespace {

// Sends from data[sent] on as far as the socket takes it without blocking
// (never raising SIGPIPE); false when the connection failed.
bool sendAvailable(int fd, const char* data, size_t len, size_t& sent) {
    while (sent < len) {
        ssize_t n = ::send(fd, data + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}
constexpr size_t kReadBufferSize = 64 * 1024;
}  // namespace

// ---------------------------------------------------------------- loop

VktEventLoop::VktEventLoop() = default;

VktEventLoop::~VktEventLoop() { stop(); }

void VktEventLoop::start() {
    if (running.exchange(true)) return;
    // Stopped by one of its handlers, the previous loop thread may still run
    // it, on its own context: one loop thread at a time.
    std::shared_future<void> previous;
    if (ranOnce) {
        previous = core->ended;
        core = std::make_shared<Core>();
    }
    guard.emplace(asio::make_work_guard(core->ctx));
    std::promise<void> up;
    std::future<void> upFuture = up.get_future();
    try {
        thread = std::thread([held = core, &up, previous] {
            held->loopThreadId = std::this_thread::get_id();
            up.set_value();
            if (previous.valid()) previous.wait();
            // Handlers never throw; should one do so anyway, keep the loop alive.
            for (;;) {
                try {
                    held->ctx.run();
                    break;
                } catch (...) {
                }
            }
            held->endedPromise.set_value();
        });
    } catch (...) {
        // The fresh context never ran: the next start takes it as it is.
        ranOnce = false;
        guard.reset();
        running = false;
        throw;
    }
    ranOnce = true;
    upFuture.wait();
}

void VktEventLoop::Core::cancelTimers() {
    for (auto& entry : timers) entry.second->cancel();
    timers.clear();
}

void VktEventLoop::stop() {
    if (!running.exchange(false)) return;
    Core* c = core.get();
    if (isInLoopThread()) {
        // The caller returns into the loop, maybe with this loop freed: no
        // later handler may run.
        c->cancelTimers();
        c->ctx.stop();
    } else {
        asio::post(c->ctx, [c] {
            c->cancelTimers();
            // Runs after the cancelled handlers queued just now.
            asio::post(c->ctx, [c] { c->ctx.stop(); });
        });
    }
    guard.reset();
    std::vector<std::thread> threads;
    if (thread.joinable()) threads.push_back(std::move(thread));
    vktJoinOrHandOff(std::move(threads));
}

bool VktEventLoop::isInLoopThread() const {
    return std::this_thread::get_id() == core->loopThreadId;
}

void VktEventLoop::post(std::function<void()> fn) {
    // Held: Asio wakes the loop after unlocking, when a handler may already
    // have stopped and freed this loop.
    std::shared_ptr<Core> held = core;
    asio::post(held->ctx, std::move(fn));
}

VktEventLoop::TimerID VktEventLoop::setTimeout(int ms, std::function<void()> fn) {
    TimerID id = nextTimerId++;
    std::shared_ptr<Core> held = core;  // as in post()
    Core* c = held.get();
    asio::post(c->ctx, [c, id, ms, fn = std::move(fn)]() mutable {
        auto timer = std::make_shared<asio::steady_timer>(c->ctx, std::chrono::milliseconds(ms));
        c->timers[id] = timer;
        timer->async_wait([c, id, fn = std::move(fn)](const asio::error_code& ec) {
            auto it = c->timers.find(id);
            if (ec || it == c->timers.end()) return;
            c->timers.erase(it);
            fn();
        });
    });
    return id;
}

void VktEventLoop::killTimer(TimerID id) {
    std::shared_ptr<Core> held = core;  // as in post()
    Core* c = held.get();
    asio::post(c->ctx, [c, id] {
        auto it = c->timers.find(id);
        if (it == c->timers.end()) return;
        it->second->cancel();
        c->timers.erase(it);
    });
}

// ---------------------------------------------------------------- channel

VktSocketChannel::VktSocketChannel(VktEventLoop& loop, int fd)
    : eventLoop(loop),
      fdNumber(fd),
      socket(std::make_unique<asio::local::stream_protocol::socket>(loop.context())),
      readBuffer(kReadBufferSize) {
    asio::error_code ec;
    socket->assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        // Without a socket, connect() reports the attempt as failed at once;
        // an unassigned one would be opened anew by Asio, behind our back.
        ::close(fd);
        socket.reset();
        status = CLOSED;
    }
}

VktSocketChannel::~VktSocketChannel() = default;

bool VktSocketChannel::isConnected() const { return status == CONNECTED && !closing; }

int VktSocketChannel::write(const char* data, size_t len) {
    std::lock_guard<std::mutex> lock(writeMutex);
    if (status != CONNECTED || closing) return -1;
    size_t sent = 0;
    if (pending.empty()) {
        if (!sendAvailable(fdNumber, data, len, sent)) {
            close();
            return -1;
        }
    }
    if (sent < len) {
        pending.append(data + sent, len - sent);
        if (!flushScheduled) {
            flushScheduled = true;
            auto self = shared_from_this();
            eventLoop.post([self] { self->waitWritable(); });
        }
    }
    return static_cast<int>(len);
}

void VktSocketChannel::flushPending() {
    bool again = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (status != CONNECTED) return;
        size_t sent = 0;
        failed = !sendAvailable(fdNumber, pending.data(), pending.size(), sent);
        pending.erase(0, sent);
        again = !failed && !pending.empty();
        if (!again) flushScheduled = false;
    }
    if (failed) {
        close();
    } else if (again) {
        waitWritable();
    }
}

void VktSocketChannel::waitWritable() {
    if (socket == nullptr) return;
    auto self = shared_from_this();
    socket->async_wait(asio::socket_base::wait_write, [self](const asio::error_code& ec) {
        if (!ec) self->flushPending();
    });
}

void VktSocketChannel::close() {
    if (closing.exchange(true)) return;
    auto self = shared_from_this();
    eventLoop.post([self] { self->closeNow(); });
}

void VktSocketChannel::open() {
    int expected = CONNECTING;
    if (!status.compare_exchange_strong(expected, CONNECTED)) return;
    auto self = shared_from_this();
    eventLoop.post([self] { self->startRead(); });
}

void VktSocketChannel::closeNow() {
    if (closeReported) return;
    closeReported = true;
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        status = CLOSED;
        closing = true;
        pending.clear();
    }
    // Pending operations complete as aborted and hold this channel, not the
    // socket or the timer; dropping both here, on the loop, lets the channel
    // (held by a session a pool thread may still run) outlive its loop.
    connectTimer.reset();
    if (socket) {
        asio::error_code ec;
        socket->close(ec);
        socket.reset();
    }
    if (onclose) onclose();
}

void VktSocketChannel::connect(const std::string& path, int timeoutMs,
                               std::function<void()> onConnected) {
    auto self = shared_from_this();
    if (socket == nullptr) {
        eventLoop.post([self] { self->closeNow(); });
        return;
    }
    asio::local::stream_protocol::endpoint endpoint;
    try {
        endpoint = asio::local::stream_protocol::endpoint(path);
    } catch (...) {  // path too long for a Unix-domain address
        eventLoop.post([self] { self->closeNow(); });
        return;
    }
    connectTimer = std::make_unique<asio::steady_timer>(eventLoop.context(),
                                                        std::chrono::milliseconds(timeoutMs));
    connectTimer->async_wait([self](const asio::error_code& ec) {
        if (!ec && self->status == CONNECTING) self->closeNow();
    });
    socket->async_connect(endpoint,
                          [self, onConnected = std::move(onConnected)](const asio::error_code& ec) {
                              if (self->status != CONNECTING || self->closing) return;
                              if (ec) {
                                  self->closeNow();
                                  return;
                              }
                              self->connectTimer->cancel();
                              self->status = CONNECTED;
                              onConnected();
                          });
}

void VktSocketChannel::startRead() {
    if (socket == nullptr || status != CONNECTED || closing) return;
    auto self = shared_from_this();
    socket->async_read_some(asio::buffer(readBuffer), [self](const asio::error_code& ec, size_t n) {
        if (self->status != CONNECTED || self->closing) return;
        if (ec) {
            self->closeNow();
            return;
        }
        HBuf chunk{self->readBuffer.data(), n};
        try {
            if (self->onread) self->onread(chunk);
        } catch (const std::exception& e) {
            // A reader that cannot go on (no thread to hand the message to):
            // closed, so that the client reconnects.
            VKT_LOG_ERROR << "read handler threw:" << std::string(e.what());
            self->closeNow();
            return;
        } catch (...) {
            VKT_LOG_ERROR << "read handler threw";
            self->closeNow();
            return;
        }
        self->startRead();
    });
}

// ---------------------------------------------------------------- client

uint32_t vktReconnectDelay(const VktReconnectSetting& setting, uint32_t retry) {
    uint64_t delay = setting.minDelay;
    for (uint32_t i = 1; i < retry && delay < setting.maxDelay; ++i) {
        delay *= setting.delayPolicy;
    }
    return static_cast<uint32_t>(delay < setting.maxDelay ? delay : setting.maxDelay);
}

VktUnixClient::VktUnixClient() = default;

VktUnixClient::~VktUnixClient() { stop(); }

void VktUnixClient::start() {
    if (started) return;
    started = true;
    eventLoop.start();
    eventLoop.post([this] { startConnect(); });
}

void VktUnixClient::stop() {
    if (!started) return;
    started = false;
    auto shutdown = [this] {
        stopped = true;
        if (reconnectTimer != 0) eventLoop.killTimer(reconnectTimer);
        reconnectTimer = 0;
        if (channel) channel->closeNow();
        channel.reset();
    };
    if (eventLoop.isInLoopThread()) {
        shutdown();
    } else {
        std::promise<void> done;
        std::future<void> doneFuture = done.get_future();
        eventLoop.post([&shutdown, &done] {
            shutdown();
            done.set_value();
        });
        doneFuture.wait();
    }
    eventLoop.stop();
}

void VktUnixClient::startConnect() {
    reconnectTimer = 0;
    if (stopped) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        VktBackgroundOutput output;
        errno = error;
        std::perror("socket");
        // A socket that cannot be made counts as a failed attempt.
        scheduleReconnect();
        return;
    }
    auto next = std::make_shared<VktSocketChannel>(eventLoop, fd);
    channel = next;
    std::weak_ptr<VktSocketChannel> weak = next;
    next->onclose = [this, weak] {
        if (auto ch = weak.lock()) onChannelClosed(ch);
    };
    next->connect(peerPath, connectTimeoutMs, [this, weak] {
        auto ch = weak.lock();
        if (!ch) return;
        retryCount = 0;
        if (onConnection) onConnection(ch);
        ch->startRead();
    });
}

void VktUnixClient::onChannelClosed(const std::shared_ptr<VktSocketChannel>& closed) {
    if (channel == closed) channel.reset();
    scheduleReconnect();
    // Last: the handler may stop and free this client.
    if (onConnection) onConnection(closed);
}

void VktUnixClient::scheduleReconnect() {
    if (stopped) return;
    if (reconnect.maxRetryCount != 0 && retryCount >= reconnect.maxRetryCount) return;
    ++retryCount;
    reconnectTimer = eventLoop.setTimeout(
        static_cast<int>(vktReconnectDelay(reconnect, retryCount)), [this] { startConnect(); });
}
