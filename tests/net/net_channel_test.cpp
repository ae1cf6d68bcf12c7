// The stream channel's writes: from several threads at once and well beyond
// what the socket buffer holds, every write arrives whole and each thread's
// writes keep their order.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/VktEventLoop.h"
#include "tests/base/own_thread_release.h"
#include "tests/base/wait_helper.h"
#include "tests/net/NetTestSupport.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRecords = 48;
constexpr size_t kRecordSize = 24 * 1024;

// Record: writer, index, then its fill byte over the rest.
std::string record(int writer, int index) {
    std::string r(kRecordSize, static_cast<char>('a' + writer * kRecords % 26 + index % 7));
    r[0] = static_cast<char>(writer);
    r[1] = static_cast<char>(index);
    return r;
}

TEST(VktSocketChannel, WritesBeyondTheSocketBufferArriveWholeAndInOrder) {
    VktEventLoop loop;
    loop.start();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int small = 8 * 1024;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // A queue that is never flushed fails the read instead of hanging it.
    timeval patience{20, 0};
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    auto channel = std::make_shared<VktSocketChannel>(loop, fds[0]);
    channel->open();
    ASSERT_TRUE(nettest::waitUntil([&] { return channel->isConnected(); }));

    // The far end reads slowly while the writers run, so that the socket
    // alternately takes bytes and refuses them and the queue fills and drains.
    const size_t total = kThreads * kRecords * kRecordSize;
    std::string got;
    bool readFailed = false;
    std::thread reader([&] {
        std::vector<char> buf(3000);
        while (got.size() < total) {
            ssize_t n = ::read(fds[1], buf.data(), buf.size());
            if (n <= 0) {
                readFailed = true;
                return;
            }
            got.append(buf.data(), static_cast<size_t>(n));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRecords; ++i) {
                std::string r = record(w, i);
                EXPECT_EQ(channel->write(r), static_cast<int>(r.size()));
            }
        });
    }
    for (auto& t : writers) t.join();
    reader.join();
    ASSERT_FALSE(readFailed) << got.size() << " of " << total << " bytes arrived";

    std::vector<int> next(kThreads, 0);
    for (size_t at = 0; at < got.size(); at += kRecordSize) {
        int w = got[at];
        ASSERT_TRUE(w >= 0 && w < kThreads) << "record at " << at;
        int i = got[at + 1];
        ASSERT_EQ(i, next[w]) << "writer " << w;
        ASSERT_EQ(got.compare(at, kRecordSize, record(w, i)), 0)
            << "writer " << w << " record " << i;
        ++next[w];
    }
    for (int w = 0; w < kThreads; ++w) EXPECT_EQ(next[w], kRecords);

    channel->close();
    ASSERT_TRUE(nettest::waitUntil([&] { return !channel->isConnected(); }));
    loop.stop();
    ::close(fds[1]);
}

TEST(VktEventLoop, StoppedOrFreedByItsOwnHandler) {
    checkStoppedOrFreedOnItsOwnThread<VktEventLoop>(
        [](std::function<void()> freed) {
            std::shared_ptr<VktEventLoop> loop(new VktEventLoop, [freed](VktEventLoop* l) {
                delete l;
                freed();
            });
            loop->start();
            return loop;
        },
        [](VktEventLoop& loop, std::function<void()> task) { loop.post(std::move(task)); });
}

// A handler stops its loop and starts it again: the handlers posted then run
// on the new loop thread, once the handler has returned.
TEST(VktEventLoop, StoppedAndStartedAgainByItsOwnHandler) {
    VktEventLoop loop;
    loop.start();
    std::atomic<bool> returned{false};
    std::atomic<bool> overlapped{false};
    EventCounter ranAfter;
    EventCounter firedAfter;
    loop.post([&] {
        loop.stop();
        loop.start();
        loop.post([&] {
            if (!returned.load()) overlapped.store(true);
            ranAfter.add();
        });
        loop.setTimeout(1, [&] { firedAfter.add(); });
        returned.store(true);
    });
    EXPECT_TRUE(ranAfter.waitFor(1));
    EXPECT_TRUE(firedAfter.waitFor(1));
    EXPECT_FALSE(overlapped.load());
    loop.stop();
}

// The client's handler frees the client on its loop thread when an attempt
// fails (nobody listens there).
TEST(VktUnixClient, FreedByItsOwnConnectionHandler) {
    EventCounter called;
    EventCounter ended;
    auto client = std::make_unique<VktUnixClient>();
    client->setPeerPath("/nonexistent/vkt-nobody-listens");
    VktReconnectSetting fast;
    fast.minDelay = 1;
    fast.maxDelay = 1;
    client->setReconnect(fast);
    VktUnixClient* raw = client.get();
    std::mutex handOver;
    std::unique_ptr<VktUnixClient> held;
    client->onConnection = [&](const std::shared_ptr<VktSocketChannel>&) {
        EventCounter& done = called;  // this handler is freed with the client
        addWhenThreadEnds(ended);
        std::unique_ptr<VktUnixClient> last;
        {
            std::lock_guard<std::mutex> lock(handOver);
            last = std::move(held);
        }
        last.reset();
        done.add();
    };
    {
        std::lock_guard<std::mutex> lock(handOver);
        held = std::move(client);
        raw->start();
    }
    ASSERT_TRUE(called.waitFor(1));
    ASSERT_TRUE(ended.waitFor(1));
    EXPECT_EQ(called.value(), 1);
}

// A read handler that throws (its message has nowhere to go) closes the
// connection instead of leaving it unread and open.
TEST(VktSocketChannel, ReadHandlerThatThrowsClosesTheConnection) {
    VktEventLoop loop;
    loop.start();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto channel = std::make_shared<VktSocketChannel>(loop, fds[0]);
    EventCounter closed;
    loop.post([&] {
        channel->onread = [](HBuf&) { throw std::system_error(EAGAIN, std::generic_category()); };
        channel->onclose = [&] { closed.add(); };
        channel->open();
    });
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_TRUE(closed.waitFor(1));
    EXPECT_FALSE(channel->isConnected());
    loop.stop();
    ::close(fds[1]);
}

}  // namespace
