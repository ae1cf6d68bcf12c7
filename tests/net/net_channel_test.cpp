// The stream channel's writes: from several threads at once and well beyond
// what the socket buffer holds, every write arrives whole and each thread's
// writes keep their order.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/VktEventLoop.h"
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

}  // namespace
