#include "net/VktEventLoop.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <future>
#include <utility>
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

VktEventLoop::~VktEventLoop() {
    stopWith(nullptr);
#ifndef NDEBUG
    std::lock_guard<std::mutex> lock(lifecycle->mutex);
    assert(!running && "started while being freed");
#endif
}

thread_local std::shared_ptr<VktEventLoop::Core> VktEventLoop::threadCore;

std::shared_ptr<VktEventLoop::Core> VktEventLoop::currentCore() const {
    std::lock_guard<std::mutex> lock(coreMutex);
    return core;
}

std::shared_ptr<VktEventLoop::Core> VktEventLoop::workCore() const {
    // A loop thread still draining a stopped start must not build on a newer
    // start's context: that one may be freed first.
    if (threadCore != nullptr && threadCore->lifecycle == lifecycle) return threadCore;
    return currentCore();
}

void VktEventLoop::postToCurrent(std::function<void()> fn) {
    // Under the lifecycle lock no stop frees the core meanwhile.
    asio::post(currentCore()->ctx, std::move(fn));
}

void VktEventLoop::start() {
    assert(!ownedByClient && "a client's loop starts through the client");
    startWith(nullptr);
}

void VktEventLoop::startWith(const std::function<void()>& started) {
    // Both freed after the lock: their handlers may own anything.
    std::shared_ptr<Core> replaced;
    std::shared_ptr<Core> leftByThisThread;
    std::unique_lock<std::mutex> lock(lifecycle->mutex);
    if (running) return;
    // A core that never ran keeps what was posted to it; one that ran is
    // stopped, and its thread may still run the handler that stopped it.
    std::shared_ptr<Core> fresh = ranOnce ? std::make_shared<Core>(lifecycle) : currentCore();
    guard.emplace(asio::make_work_guard(fresh->ctx));
    std::promise<void> up;
    std::future<void> upFuture = up.get_future();
    const uint64_t ticket = ++lifecycle->lastTicket;
    lifecycle->live.push_back({ticket, {}});
    try {
        thread = vktMakeThread([held = fresh, ticket, &up] {
            Lifecycle& l = *held->lifecycle;
            held->loopThreadId = std::this_thread::get_id();
            threadCore = held;
            up.set_value();
            std::unique_lock<std::mutex> lock(l.mutex);
            // One loop thread at a time; one stopped before its turn leaves
            // without running.
            l.cond.wait(lock, [&] { return l.live.size() == 1 || held->stopRequested; });
            bool run = l.live.size() == 1;
            lock.unlock();
            // Handlers never throw; should one do so anyway, keep the loop alive.
            while (run) {
                try {
                    held->ctx.run();
                    run = false;
                } catch (...) {
                }
            }
            // The core is freed after this, its leftover handlers with it: what
            // they post must not reach it.
            threadCore.reset();
            // Last: once this is seen, the loop may be freed.
            lock.lock();
            l.live.erase(
                std::find_if(l.live.begin(), l.live.end(),
                             [&](const Lifecycle::LiveThread& t) { return t.ticket == ticket; }));
            l.cond.notify_all();
        });
    } catch (...) {
        lifecycle->live.pop_back();
        // Releasing the guard stopped the context; the next start runs it.
        guard.reset();
        fresh->ctx.restart();
        throw;
    }
    lifecycle->live.back().id = thread.get_id();
    // The thread waits for the lock only after this.
    upFuture.wait();
    ranOnce = true;
    running = true;
    {
        std::lock_guard<std::mutex> coreLock(coreMutex);
        replaced = std::exchange(core, fresh);
    }
    // A handler that starts its own loop anew goes on with the new start.
    if (threadCore != nullptr && threadCore->lifecycle == lifecycle) {
        leftByThisThread = std::exchange(threadCore, fresh);
    }
    if (started) started();
}

void VktEventLoop::Core::cancelTimers() {
    for (auto& entry : timers) entry.second->cancel();
    timers.clear();
}

void VktEventLoop::stop() {
    assert(!ownedByClient && "a client's loop stops through the client");
    stopWith(nullptr);
}

void VktEventLoop::stopWith(
    const std::function<std::function<void()>(bool onLoopThread)>& stopHook) {
    const auto self = std::this_thread::get_id();
    // Held: what runs after the lock may free this loop.
    std::shared_ptr<Lifecycle> shared = lifecycle;
    Lifecycle& l = *shared;
    std::unique_lock<std::mutex> lock(l.mutex);
    // A loop thread waits for none: it would wait for itself, or for a stop
    // that waits for it. The others wait for every loop thread made before
    // this stop, also one whose handler stopped it and goes on.
    const bool onAnyLoopThread = std::any_of(
        l.live.begin(), l.live.end(), [&](const Lifecycle::LiveThread& t) { return t.id == self; });
    const uint64_t lastBefore = l.lastTicket;
    auto earlierEnded = [&] {
        return onAnyLoopThread || l.live.empty() || l.live.front().ticket > lastBefore;
    };
    if (!running) {
        // Another stop may be under way: done once it is.
        l.cond.wait(lock,
                    [&] { return onAnyLoopThread || (l.stopping.empty() && earlierEnded()); });
        return;
    }
    running = false;
    std::shared_ptr<Core> c = currentCore();
    const bool onLoopThread = c->loopThreadId.load() == self;
    c->stopRequested = true;
    l.cond.notify_all();
    std::function<void()> then = stopHook ? stopHook(onLoopThread) : nullptr;
    Core* raw = c.get();
    if (onLoopThread) {
        // The caller returns into the loop, maybe with this loop freed: no
        // later handler may run.
        raw->cancelTimers();
        raw->ctx.stop();
    } else {
        asio::post(raw->ctx, [raw] {
            raw->cancelTimers();
            // Runs after the cancelled handlers queued just now.
            asio::post(raw->ctx, [raw] { raw->ctx.stop(); });
        });
    }
    guard.reset();
    const auto joined = thread.get_id();
    std::vector<std::thread> threads;
    threads.push_back(std::move(thread));
    l.stopping.push_back(joined);
    lock.unlock();
    c.reset();
    if (then) then();
    // Joins, or hands the joining of this very thread to another one.
    vktJoinOrHandOff(std::move(threads));
    lock.lock();
    l.stopping.erase(std::find(l.stopping.begin(), l.stopping.end(), joined));
    l.cond.notify_all();
    l.cond.wait(lock, earlierEnded);
}

bool VktEventLoop::isInLoopThread() const {
    return std::this_thread::get_id() == currentCore()->loopThreadId.load();
}

void VktEventLoop::post(std::function<void()> fn) {
    // Held: Asio wakes the loop after unlocking, when a handler may already
    // have stopped and freed this loop.
    std::shared_ptr<Core> held = workCore();
    asio::post(held->ctx, std::move(fn));
}

VktEventLoop::TimerID VktEventLoop::setTimeout(int ms, std::function<void()> fn) {
    TimerID id = nextTimerId++;
    std::shared_ptr<Core> held = workCore();  // as in post()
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
    std::shared_ptr<Core> held = workCore();  // as in post()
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

VktUnixClient::VktUnixClient() { eventLoop.ownedByClient = true; }

VktUnixClient::~VktUnixClient() { stop(); }

void VktUnixClient::setPeerPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    peerPath = path;
}

void VktUnixClient::setConnectTimeout(int ms) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    connectTimeoutMs = ms;
}

void VktUnixClient::setReconnect(const VktReconnectSetting& setting) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    reconnect = setting;
}

void VktUnixClient::start() {
    eventLoop.startWith([this] {
        auto next = std::make_shared<Link>();
        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            next->peerPath = peerPath;
            next->connectTimeoutMs = connectTimeoutMs;
            next->reconnect = reconnect;
        }
        link = next;
        eventLoop.postToCurrent([this, next] { startConnect(next); });
    });
}

void VktUnixClient::closeChannel(Link& l) {
    std::shared_ptr<VktSocketChannel> closing = std::move(l.channel);
    // Calls the connection handler, which may free this client.
    if (closing) closing->closeNow();
}

void VktUnixClient::stop() {
    eventLoop.stopWith([this](bool onLoopThread) -> std::function<void()> {
        std::shared_ptr<Link> stopping = std::move(link);
        if (!stopping) return nullptr;
        stopping->stopped = true;
        if (onLoopThread) {
            // The loop stops at once: closed right after the lock.
            return [stopping] { closeChannel(*stopping); };
        }
        // Ahead of the loop's own stop.
        eventLoop.postToCurrent([stopping] { closeChannel(*stopping); });
        return nullptr;
    });
}

void VktUnixClient::startConnect(const std::shared_ptr<Link>& l) {
    if (l->stopped) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        VktBackgroundOutput output;
        errno = error;
        std::perror("socket");
        // A socket that cannot be made counts as a failed attempt.
        scheduleReconnect(l);
        return;
    }
    auto next = std::make_shared<VktSocketChannel>(eventLoop, fd);
    l->channel = next;
    std::weak_ptr<Link> weakLink = l;
    std::weak_ptr<VktSocketChannel> weak = next;
    next->onclose = [this, weakLink, weak] {
        auto lk = weakLink.lock();
        auto ch = weak.lock();
        if (lk && ch) onChannelClosed(lk, ch);
    };
    next->connect(l->peerPath, l->connectTimeoutMs, [this, weakLink, weak] {
        auto lk = weakLink.lock();
        auto ch = weak.lock();
        if (!lk || !ch) return;
        lk->upSince = std::chrono::steady_clock::now();
        if (onConnection) onConnection(ch);
        ch->startRead();
    });
}

void VktUnixClient::onChannelClosed(const std::shared_ptr<Link>& l,
                                    const std::shared_ptr<VktSocketChannel>& closed) {
    if (l->channel == closed) l->channel.reset();
    if (l->upSince != std::chrono::steady_clock::time_point{}) {
        // Only a connection that lasted starts the delays again.
        const auto lasted = std::chrono::steady_clock::now() - l->upSince;
        if (lasted >= std::chrono::milliseconds(l->reconnect.minDelay)) l->retryCount = 0;
        l->upSince = {};
    }
    scheduleReconnect(l);
    // Last: the handler may stop and free this client.
    if (onConnection) onConnection(closed);
}

void VktUnixClient::scheduleReconnect(const std::shared_ptr<Link>& l) {
    if (l->stopped) return;
    const VktReconnectSetting& setting = l->reconnect;
    if (setting.maxRetryCount != 0 && l->retryCount >= setting.maxRetryCount) return;
    ++l->retryCount;
    // The loop's stop cancels it.
    std::weak_ptr<Link> weakLink = l;
    eventLoop.setTimeout(static_cast<int>(vktReconnectDelay(setting, l->retryCount)),
                         [this, weakLink] {
                             if (auto lk = weakLink.lock()) startConnect(lk);
                         });
}
