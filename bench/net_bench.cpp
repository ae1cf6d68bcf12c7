// The agent link's cost per packet against the SM4 work it cannot avoid:
//   SendPath     envelope, number, encryption, framing and the socket write;
//   ReceivePath  reassembly, decryption, envelope parsing and the hand-over
//                to the pool;
//   *BareSm4     SM4-CBC alone over the same number of bytes.
// The ratio of a path to its bare SM4 figure is the overhead of the link.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "net/VktEventLoop.h"
#include "tests/net/KeyedSession.h"

namespace {

std::string payload(size_t n) { return std::string(n, 'p'); }

// A keyed session writing into a socket pair whose far end is drained.
struct SendRig {
    VktEventLoop loop;
    int fds[2] = {-1, -1};
    std::shared_ptr<VktSocketChannel> channel;
    std::shared_ptr<nettest::KeyedSession> session;
    std::atomic<bool> stop{false};
    std::thread drain;

    SendRig() {
        loop.start();
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        channel = std::make_shared<VktSocketChannel>(loop, fds[0]);
        channel->open();
        session = std::make_shared<nettest::KeyedSession>(fds[0], channel);
        session->createEncDecUtil();
        session->keyUp();
        // The far end empties the socket every 50 us without waiting on it:
        // waking a reader that sleeps on the socket is the reader's cost, which
        // a blocking drain would charge to every send.
        drain = std::thread([this] {
            std::vector<char> buf(1 << 16);
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                while (::recv(fds[1], buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
                }
            }
        });
    }
    ~SendRig() {
        channel->close();
        loop.stop();
        stop = true;
        ::shutdown(fds[1], SHUT_RDWR);
        drain.join();
        ::close(fds[1]);
    }
};

void SendPath(benchmark::State& state) {
    SendRig rig;
    const std::string data = payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.session->sendBusinessData(
            data, Vkt::ComDefine::access_ObjectDetail, Vkt::ComDefine::Module_AccessControl));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The send path's parts: the envelope and its encryption without the write,
// and the bare write of a packet of that size into the same socket.
struct UnwrittenSession : nettest::KeyedSession {
    using nettest::KeyedSession::KeyedSession;
    std::string last;
    bool writeBody(const std::string& body) override {
        last.clear();
        return encDecUtil->encryptData(body.data(), body.size(), last);
    }
};

void SendPathEnvelopeAndSm4(benchmark::State& state) {
    auto session = std::make_shared<UnwrittenSession>(-1, nullptr);
    session->createEncDecUtil();
    session->keyUp();
    const std::string data = payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(session->sendBusinessData(
            data, Vkt::ComDefine::access_ObjectDetail, Vkt::ComDefine::Module_AccessControl));
    }
}

void SendPathSocketWrite(benchmark::State& state) {
    SendRig rig;
    const std::string packet(kVktMsgHeadSize + state.range(0) + 64, 'w');
    for (auto _ : state) benchmark::DoNotOptimize(rig.channel->write(packet));
}

// The envelope of a request with this payload is about this long.
size_t envelopeSize(size_t payloadSize) {
    return nettest::answerEnvelope(1, payload(payloadSize)).size();
}

void SendPathBareSm4(benchmark::State& state) {
    const std::string key(32, 'k');
    const std::string plain(envelopeSize(static_cast<size_t>(state.range(0))), 'e');
    std::vector<unsigned char> out(plain.size() + 16);
    for (auto _ : state) {
        size_t len = 0;
        benchmark::DoNotOptimize(sm4CbcEncrypt(reinterpret_cast<const unsigned char*>(key.data()),
                                               reinterpret_cast<const unsigned char*>(plain.data()),
                                               plain.size(), out.data(), &len));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// SM4-CBC with the key expanded once, only the IV set per packet: what the
// session's crypto does since it keeps its contexts.
void SendPathBareSm4KeptKey(benchmark::State& state) {
    VktEncDecUtil util;
    const std::string plain(envelopeSize(static_cast<size_t>(state.range(0))), 'e');
    std::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(util.encryptData(plain.data(), plain.size(), out));
    }
}

void ReceivePath(benchmark::State& state) {
    auto session = std::make_shared<nettest::KeyedSession>(-1, nullptr);
    session->createEncDecUtil();
    // The loop outruns the pool by design here: measure the path, not the
    // bound on what may wait.
    VktLinkLimits unbounded;
    unbounded.maxPendingPackets = SIZE_MAX;
    unbounded.maxPendingBytes = SIZE_MAX;
    session->setLinkLimits(unbounded);
    const std::string keyBlock = session->keyUp();
    const std::string packet = nettest::agentFrame(
        keyBlock, nettest::answerEnvelope(1, payload(static_cast<size_t>(state.range(0)))));
    for (auto _ : state) {
        HBuf chunk{packet.data(), packet.size()};
        session->append(chunk);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ReceivePathBareSm4(benchmark::State& state) {
    const std::string key(32, 'k');
    const std::string packet = nettest::agentFrame(
        key, nettest::answerEnvelope(1, payload(static_cast<size_t>(state.range(0)))));
    const std::string cipher = packet.substr(kVktMsgHeadSize);
    std::vector<unsigned char> out(cipher.size() + 16);
    for (auto _ : state) {
        size_t len = 0;
        benchmark::DoNotOptimize(
            sm4CbcDecrypt(reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(),
                          out.data(), &len));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(SendPath)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(SendPathBareSm4)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(SendPathBareSm4KeptKey)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(SendPathEnvelopeAndSm4)->Arg(64);
BENCHMARK(SendPathSocketWrite)->Arg(64);
BENCHMARK(ReceivePath)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(ReceivePathBareSm4)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
