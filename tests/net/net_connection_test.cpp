// The connection's life over a real socket: reconnection, agent restarts,
// streams that cannot be framed, peers that vanish mid-write.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/VktEventLoop.h"
#include "tests/net/AgentLinkFixture.h"

extern char** environ;

namespace {

using nettest::AgentLinkTest;
using nettest::facades;
namespace cd = Vkt::ComDefine;
using Clock = std::chrono::steady_clock;

std::string rawHeader(uint32_t length) {
    std::string head(kVktMsgHeadSize, '\0');
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return head;
}

TEST(VktReconnect, DefaultSettingsAndDelaySequence) {
    VktReconnectSetting s;
    std::vector<uint32_t> delays;
    for (uint32_t retry = 1; retry <= 7; ++retry) delays.push_back(vktReconnectDelay(s, retry));
    EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
    EXPECT_EQ(s.maxRetryCount, 0u);  // unlimited
    EXPECT_EQ(kVktConnectTimeoutMs, 10000);
    EXPECT_STREQ(kVktAgentSocketPath, "/tmp/.vktsec_1000");
}

TEST(VktReconnect, FailedAttemptsWaitLongerEachTime) {
    nettest::TempDir dir;
    VktUnixClient client;
    VktReconnectSetting s;
    s.minDelay = 30;
    s.maxDelay = 120;
    client.setReconnect(s);
    client.setPeerPath(dir.path("nobody-listens"));
    std::mutex m;
    std::vector<Clock::time_point> failures;
    client.onConnection = [&](const std::shared_ptr<VktSocketChannel>& ch) {
        EXPECT_FALSE(ch->isConnected());
        std::lock_guard<std::mutex> lock(m);
        failures.push_back(Clock::now());
    };
    client.start();
    ASSERT_TRUE(nettest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return failures.size() >= 6;
    }));
    client.stop();
    std::lock_guard<std::mutex> lock(m);
    const int expected[] = {30, 60, 120, 120, 120};
    for (int i = 0; i < 5; ++i) {
        auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(failures[i + 1] - failures[i]);
        EXPECT_GE(gap.count(), expected[i] - 2) << "retry " << i + 1;
    }
}

TEST_F(AgentLinkTest, AgentAbsentThenStartedWithTheDefaultDelays) {
    nettest::StreamCapture out(1);
    startConsole(VktReconnectSetting());
    ASSERT_TRUE(out.waitFor("disconnected to ! connfd="));
    const auto firstFailure = Clock::now();
    startAgent();
    ASSERT_TRUE(waitKeyed());
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstFailure);
    // The retry after a failed attempt comes one second later.
    EXPECT_GE(waited.count(), 900);
    EXPECT_EQ(agent->connectionCount(), 1);
}

TEST_F(AgentLinkTest, OversizeHeaderDropsTheConnectionAndReconnects) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed(1));
    int conn = 1;
    for (uint32_t length : {kVktMaxKeyedBodyLength + 1, 0xffffffffu}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(agent->sendRaw(rawHeader(length) + std::string(64, 'x')));
        ASSERT_TRUE(waitKeyed(++conn));
        // A fresh session numbers from 1 again.
        auto r = receivedOn(conn);
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(r[0].seqId, 1u);
        EXPECT_EQ(r[1].seqId, 2u);
    }
    sessions()->sendMsg("still fine", cd::access_GetMode, cd::Module_AccessControl);
    ASSERT_TRUE(agent->waitFor([&] { return receivedOn(conn).size() == 3; }));
    EXPECT_TRUE(agent->violations().empty());
}

TEST_F(AgentLinkTest, AgentClosingRightAfterTheConsoleWrites) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed(1));
    agent->setCloseAfterRequest(true);
    // Keep writing while the agent closes: no SIGPIPE, no crash.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) sessions()->sendMsg("more", cd::access_GetMode, cd::Module_AccessControl);
    });
    ASSERT_TRUE(waitKeyed(2));
    stop = true;
    writer.join();
    sessions()->sendMsg("after", cd::access_ObjectCount, cd::Module_AccessControl);
    ASSERT_TRUE(agent->waitFor([&] {
        for (const auto& r : receivedOn(2)) {
            if (r.data == "after") return true;
        }
        return false;
    }));
}

// Holds the first answer on its pool thread until opened, so that the answers
// after it wait in the thread manager's queue, each holding its session.
struct PoolGate {
    PoolGate() {
        facades().business->hook = [this] {
            if (entered++ != 0) return;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return released; });
        };
    }
    ~PoolGate() {
        open();
        facades().business->hook = nullptr;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> entered{0};
};

// Twenty answers in one write; true once the first one holds its pool thread.
bool sendHeldBurst(standin::Agent& agent, PoolGate& gate) {
    const std::string keyIv = agent.sessionKeyIv();
    std::string burst;
    Vkt::Business::Businessdata data;
    data.set_nmoduletype(cd::Module_HostInfo);
    data.mutable_moduledata()->set_ncommandid(cd::hostInfo_getSystemRes);
    for (uint32_t i = 0; i < 20; ++i) {
        burst += nettest::agentPacket(keyIv, 100 + i, cd::PackDataAsr, data.SerializeAsString());
    }
    return agent.sendRaw(burst) && nettest::waitUntil([&] { return gate.entered >= 1; });
}

TEST_F(AgentLinkTest, QueuedPacketsKeepTheirSessionAlive) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    PoolGate gate;
    ASSERT_TRUE(sendHeldBurst(*agent, gate));
    // Drop the connection while packets wait for the blocked pool thread.
    auto old = sessions()->getSession(0);
    ASSERT_TRUE(agent->dropConnection());
    ASSERT_TRUE(nettest::waitUntil([&] { return sessions()->getSession(0) != old; }));
    old.reset();
    gate.open();
    ASSERT_TRUE(
        nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 20; }));
}

TEST_F(AgentLinkTest, QueuedPacketsOutliveTheStoppedLink) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    PoolGate gate;
    ASSERT_TRUE(sendHeldBurst(*agent, gate));
    std::weak_ptr<VktBaseSession> session = sessions()->getSession(0);
    // The client and its loop go while the pool still holds the session; the
    // last packet then releases session and channel on the pool thread.
    client->stop();
    EXPECT_EQ(sessions()->getSession(0), nullptr);
    gate.open();
    ASSERT_TRUE(
        nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 20; }));
    ASSERT_TRUE(nettest::waitUntil([&] { return session.expired(); }));
}

TEST_F(AgentLinkTest, SocketThatCannotBeMadeIsRetried) {
    nettest::StreamCapture err(2);
    nettest::StreamCapture out(1);
    startConsole();
    const std::string closed = "disconnected to ! connfd=";
    ASSERT_TRUE(out.waitFor(closed));
    // Cap the descriptor table below the slot the client's sockets take, so
    // the next socket() fails. Probing the lowest free slot alone is not
    // enough: a retry in flight holds that slot, and the cap would then sit
    // above it, leaving the slot free for every later socket() once the
    // attempt closes it.
    const std::string text = out.text();
    const char* number = text.c_str() + text.find(closed) + closed.size();
    char* numberEnd = nullptr;
    const long clientSlot = std::strtol(number, &numberEnd, 10);
    ASSERT_TRUE(numberEnd != number && clientSlot > 2) << text;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(std::min<long>(probe, clientSlot));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &capped), 0);
    // Two failed sockets: the first failure was retried.
    bool sawFailure = err.waitFor("socket: ", 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(sawFailure) << err.text();
    startAgent();
    ASSERT_TRUE(waitKeyed());
}

// The stand-in agent as its own process: started by one command, killed,
// started again.
class StandinProcess {
  public:
    StandinProcess(const std::string& socket, const std::string& log) {
        std::vector<std::string> args = {VKT_STANDIN_EXE, "--socket", socket, "--log", log};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, VKT_STANDIN_EXE, nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }
    ~StandinProcess() { kill(SIGKILL); }
    void kill(int sig) {
        if (pid <= 0) return;
        ::kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    pid_t pid = -1;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string control(const std::string& path, const std::string& command) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string line = command + "\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buf[256];
        ssize_t n;
        while (reply.find('\n') == std::string::npos && (n = ::read(fd, buf, sizeof(buf))) > 0) {
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

TEST_F(AgentLinkTest, AgentProcessKilledAndRestarted) {
    const std::string firstLog = dir.path("first.log");
    const std::string secondLog = dir.path("second.log");
    nettest::StreamCapture out(1);
    startConsole();
    auto first = std::make_unique<StandinProcess>(socketPath, firstLog);
    ASSERT_GT(first->pid, 0);
    ASSERT_TRUE(nettest::waitUntil(
        [&] { return readFile(firstLog).find("module=1 cmd=67089") != std::string::npos; }));
    EXPECT_EQ(control(socketPath + ".ctl", "status"),
              "ok connections=1 keyed=1 received=2 violations=0\n");
    const size_t disconnectsBefore = out.count("disconnected to ! connfd=");
    first->kill(SIGKILL);
    ASSERT_TRUE(out.waitFor("disconnected to ! connfd=", disconnectsBefore + 1));
    EXPECT_EQ(sessions()->getSession(0), nullptr);

    StandinProcess second(socketPath, secondLog);
    ASSERT_GT(second.pid, 0);
    ASSERT_TRUE(nettest::waitUntil(
        [&] { return readFile(secondLog).find("module=1 cmd=67089") != std::string::npos; }));
    const std::string log = readFile(secondLog);
    EXPECT_NE(log.find("recv conn=1 enc=0 seq=1 type=1 module=0 cmd=2 "), std::string::npos) << log;
    EXPECT_NE(log.find("recv conn=1 enc=1 seq=2 type=1 module=1 cmd=67089 "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("violation"), std::string::npos) << log;
    EXPECT_EQ(control(socketPath + ".ctl", "quit"), "ok\n");
}

// The control line "reply CMD answer HEX" installs the bytes the hex spells.
TEST_F(AgentLinkTest, ControlReplyAnswerCarriesItsBytes) {
    const std::string log = dir.path("standin.log");
    StandinProcess standin(socketPath, log);
    ASSERT_GT(standin.pid, 0);
    const std::string ctl = socketPath + ".ctl";
    ASSERT_TRUE(nettest::waitUntil([&] { return control(ctl, "status").rfind("ok", 0) == 0; }));
    EXPECT_EQ(control(ctl, "reply 66338 answer 0802ff00"), "ok\n");
    EXPECT_EQ(control(ctl, "reply 66338 answer 0g"), "error bad hex\n");
    startConsole();
    ASSERT_TRUE(nettest::waitUntil(
        [&] { return readFile(log).find("module=1 cmd=67089") != std::string::npos; }));
    const size_t before = facades().business->count();
    sessions()->sendMsg("", cd::access_GetMode, cd::Module_AccessControl);
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == before + 1; }));
    Vkt::Business::Businessdata data;
    ASSERT_TRUE(data.ParsePartialFromString(facades().business->received().back()));
    EXPECT_EQ(data.moduledata().ncommandid(), cd::access_GetMode);
    EXPECT_EQ(data.moduledata().commanddata(), std::string("\x08\x02\xff\x00", 4));
    EXPECT_EQ(control(ctl, "quit"), "ok\n");
}

// What a connection to `path` made as `uid` reads until the agent closes it
// or a key packet's head has come: the byte count, or -1 where it could not
// connect. In a child, so that the test keeps its own user.
ssize_t bytesReadAs(uid_t uid, const std::string& path) {
    int result[2];
    if (pipe(result) != 0) return -2;
    const pid_t child = fork();
    if (child == 0) {
        ssize_t got = -1;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (setuid(uid) == 0 && fd >= 0 &&
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            got = 0;
            char buffer[kVktMsgHeadSize];
            pollfd p{fd, POLLIN, 0};
            while (got < static_cast<ssize_t>(sizeof(buffer)) && poll(&p, 1, 20000) == 1) {
                const ssize_t n = read(fd, buffer, sizeof(buffer) - got);
                if (n <= 0) break;
                got += n;
            }
        }
        _exit(write(result[1], &got, sizeof(got)) == sizeof(got) ? 0 : 1);
    }
    close(result[1]);
    ssize_t got = -2;
    if (child < 0 || read(result[0], &got, sizeof(got)) != sizeof(got)) got = -2;
    close(result[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return got;
}

// The stand-in serves the users the console runs as, as a real agent does:
// anyone may reach its socket, and a connection of a user it does not serve
// is closed before the key exchange, while root's gets its key packet.
TEST(StandinAgentPeers, ServesOnlyTheUsersTheConsoleRunsAs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    if (std::string(VKT_TEST_SIGN_KEY).empty()) GTEST_SKIP() << "no development key to sign with";
    nettest::TempDir dir;
    ASSERT_EQ(chmod(dir.path("").c_str(), 0711), 0);
    const std::string path = dir.path("agent.sock");
    standin::Agent agent(standin::Options{path, VKT_TEST_SIGN_KEY, std::string()});
    ASSERT_TRUE(agent.start());
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u);
    uid_t stranger = 54321;
    if (const passwd* secadm = getpwnam("secadm")) {
        if (secadm->pw_uid == stranger) ++stranger;
    }
    EXPECT_EQ(bytesReadAs(stranger, path), 0);
    EXPECT_EQ(agent.connectionCount(), 0);
    EXPECT_EQ(bytesReadAs(0, path), static_cast<ssize_t>(kVktMsgHeadSize));
    EXPECT_EQ(agent.connectionCount(), 1);
}

}  // namespace
