// Key exchange, wire order and the handling of what the agent sends, over a
// real socket against the stand-in agent.
#include <google/protobuf/unknown_field_set.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "Vkt.Base.pb.h"
#include "Vkt.EncAndDec.pb.h"
#include "Vkt.HostInfo.pb.h"
#include "net/VktEventLoop.h"
#include "tests/LockProbe.h"
#include "tests/TerminalBytes.h"
#include "tests/net/AgentLinkFixture.h"

namespace {

using nettest::AgentLinkTest;
using nettest::facades;
using standin::KeyPacket;
namespace cd = Vkt::ComDefine;

std::string businessData(int module, int command, const std::string& commandData) {
    Vkt::Business::Businessdata data;
    data.set_nmoduletype(static_cast<cd::EModuleType>(module));
    data.mutable_moduledata()->set_ncommandid(static_cast<cd::ECmdType>(command));
    data.mutable_moduledata()->set_commanddata(commandData);
    return data.SerializeAsString();
}

TEST_F(AgentLinkTest, HandshakeThenEncryptedRequestsInOrder) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    auto r = agent->received();
    ASSERT_EQ(r.size(), 2u);
    // The key upload leaves in plain with number 1 ...
    EXPECT_FALSE(r[0].encrypted);
    EXPECT_EQ(r[0].seqId, 1u);
    EXPECT_EQ(r[0].module, cd::Module_Base);
    EXPECT_EQ(r[0].command, cd::base_cmsKeyUp);
    EXPECT_EQ(r[0].dataType, cd::PackDataReq);
    // ... the user report is the first encrypted request, number 2.
    EXPECT_TRUE(r[1].encrypted);
    EXPECT_EQ(r[1].seqId, 2u);
    EXPECT_EQ(r[1].module, cd::Module_HostInfo);
    Vkt::HostInfo::SystemUserReq user;
    ASSERT_TRUE(user.ParseFromString(r[1].data));
    EXPECT_EQ(user.struser(), nettest::effectiveUser());
    for (const auto& rec : r) EXPECT_EQ(rec.toSession, "vktsecd");
    ASSERT_TRUE(
        nettest::waitUntil([&] { return facades().resolver->initAllCalls == baseInitAll + 1; }));

    // A command's request travels unchanged; the stand-in acknowledges it.
    sessions()->sendMsg(std::string("\0req\xff", 5), cd::access_GetMode, cd::Module_AccessControl);
    ASSERT_TRUE(waitReceivedCount(3));
    r = agent->received();
    EXPECT_TRUE(r[2].encrypted);
    EXPECT_EQ(r[2].seqId, 3u);
    EXPECT_EQ(r[2].command, cd::access_GetMode);
    EXPECT_EQ(r[2].module, cd::Module_AccessControl);
    EXPECT_EQ(r[2].data, std::string("\0req\xff", 5));
    EXPECT_TRUE(nettest::waitUntil([&] { return facades().resolver->notifyCalls > baseNotify; }));
    EXPECT_TRUE(agent->violations().empty());
}

// The start-up work prints and sends: under the session lock it met the
// console lock of a display that sends, in the other order.
TEST_F(AgentLinkTest, StartUpWorkRunsWithTheSessionLockReleased) {
    std::atomic<int> sessionFree{-1};
    facades().resolver->initHook = [this, &sessionFree] {
        std::shared_ptr<VktBaseSession> session = sessions()->getSession(0);
        sessionFree = locktest::freeForAnotherThread(session->mutex) ? 1 : 0;
    };
    startAgent();
    startConsole();
    EXPECT_TRUE(nettest::waitUntil([&] { return sessionFree != -1; }));
    facades().resolver->initHook = nullptr;
    EXPECT_EQ(sessionFree, 1);
}

TEST_F(AgentLinkTest, NothingLeavesInPlainBeforeTheExchange) {
    agent->setKeyPackets({});
    startAgent();
    nettest::StreamCapture out(1);
    startConsole();
    ASSERT_TRUE(agent->waitFor([&] { return agent->connectionCount() == 1; }));
    ASSERT_TRUE(nettest::waitUntil([&] { return sessions()->getSession(0) != nullptr; }));
    auto session = sessions()->getSession(0);
    sessions()->sendMsg("early", cd::access_GetMode, cd::Module_AccessControl);
    EXPECT_FALSE(session->sendBusinessData("early", cd::access_GetMode, cd::Module_AccessControl));
    VktReqMsg req;
    req.nCommandId = cd::access_GetMode;
    req.nModuleType = cd::Module_AccessControl;
    sessions()->sendReqMsgWithCallback(req);
    sessions()->sendRaw("raw body");

    // A bad key packet, then a good one, each on its own.
    ASSERT_TRUE(agent->sendKeyPacket(KeyPacket::WrongKey));
    ASSERT_TRUE(out.waitFor("verify failed\n"));
    EXPECT_FALSE(session->isEncrypted());
    ASSERT_TRUE(agent->sendKeyPacket(KeyPacket::Good));
    ASSERT_TRUE(waitKeyed());
    auto r = agent->received();
    ASSERT_GE(r.size(), 2u);
    // Had anything gone out before, it would be ahead of the upload and would
    // have taken its number.
    EXPECT_EQ(r[0].command, cd::base_cmsKeyUp);
    EXPECT_EQ(r[0].seqId, 1u);
    EXPECT_EQ(r[1].seqId, 2u);
    EXPECT_TRUE(agent->violations().empty());
    EXPECT_EQ(out.count("verify failed\n"), 1u);
}

TEST_F(AgentLinkTest, RejectedKeyPacketsLeaveTheSessionPlain) {
    startAgent();
    nettest::StreamCapture out(1);
    const std::vector<KeyPacket> rejected = {KeyPacket::WrongKey, KeyPacket::Tampered,
                                             KeyPacket::ShortKey, KeyPacket::IdentitySigned};
    agent->setKeyPackets({});
    startConsole();
    ASSERT_TRUE(agent->waitFor([&] { return agent->connectionCount() == 1; }));
    ASSERT_TRUE(nettest::waitUntil([&] { return sessions()->getSession(0) != nullptr; }));
    size_t failures = 0;
    for (KeyPacket kind : rejected) {
        SCOPED_TRACE(static_cast<int>(kind));
        ASSERT_TRUE(agent->sendKeyPacket(kind));
        ASSERT_TRUE(out.waitFor("verify failed\n", ++failures));
        EXPECT_FALSE(sessions()->getSession(0)->isEncrypted());
    }
    EXPECT_TRUE(agent->received().empty());
    ASSERT_TRUE(agent->sendKeyPacket(KeyPacket::Good));
    ASSERT_TRUE(waitKeyed());
    EXPECT_EQ(agent->received()[0].seqId, 1u);
    EXPECT_EQ(out.count("verify failed\n"), rejected.size());
}

TEST_F(AgentLinkTest, AnswersAcknowledgementsAndErrors) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    const std::string keyIv = agent->sessionKeyIv();
    ASSERT_EQ(keyIv.size(), 32u);
    // The stand-in acknowledges hostInfo_setUser: that wakes the shell once.
    ASSERT_TRUE(
        nettest::waitUntil([&] { return facades().resolver->notifyCalls == baseNotify + 1; }));
    baseNotify = facades().resolver->notifyCalls;
    nettest::StreamCapture out(1);

    // An answer reaches the business layer byte for byte.
    const std::string answer = businessData(cd::Module_AccessControl, cd::access_GetMode, "mode=2");
    ASSERT_TRUE(agent->sendRaw(nettest::agentPacket(keyIv, 7, cd::PackDataAsr, answer)));
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 1; }));
    EXPECT_EQ(facades().business->received().back(), answer);

    // An acknowledgement only wakes the shell.
    ASSERT_TRUE(agent->sendRaw(nettest::agentPacket(keyIv, 8, cd::PackDataAck, answer)));
    ASSERT_TRUE(
        nettest::waitUntil([&] { return facades().resolver->notifyCalls == baseNotify + 1; }));

    // Errors print the agent's text, up to a NUL, in red.
    auto error = [&](const std::string& text) {
        Vkt::Base::MsgError e;
        e.set_errcode(5);
        e.set_nid(9);
        e.set_errmsg(text);
        return nettest::agentPacket(keyIv, 9, cd::PackDataErr, e.SerializeAsString());
    };
    ASSERT_TRUE(agent->sendRaw(error("denied by policy")));
    ASSERT_TRUE(out.waitFor("\033[31m [Error]:  \033[0m denied by policy\n"));
    ASSERT_TRUE(agent->sendRaw(error(std::string("cut\0hidden", 10))));
    ASSERT_TRUE(out.waitFor("\033[31m [Error]:  \033[0m cut\n"));
    ASSERT_TRUE(agent->sendRaw(error("")));
    ASSERT_TRUE(out.waitFor("\033[31m [Error]:  \033[0m \n"));
    // Whatever the agent writes is shown, never obeyed by the terminal.
    size_t hostile = 0;
    for (const termtest::HostileText& t : termtest::hostileTexts()) {
        if (t.raw.find('\0') != std::string::npos) continue;  // the text ends there
        ASSERT_TRUE(agent->sendRaw(error(t.raw))) << t.what;
        ASSERT_TRUE(out.waitFor("\033[31m [Error]:  \033[0m " + t.visible + "\n")) << t.what;
        ++hostile;
    }
    EXPECT_EQ(termtest::firstSteeringByte(out.text()), "");

    // Not for the business layer: an empty answer, a request, plain bytes and
    // a body that does not decrypt. A last answer shows they were passed.
    ASSERT_TRUE(agent->sendRaw(nettest::agentPacket(keyIv, 10, cd::PackDataAsr, "")));
    ASSERT_TRUE(agent->sendRaw(nettest::agentPacket(keyIv, 11, cd::PackDataReq, answer)));
    ASSERT_TRUE(agent->sendRaw(standin::frame("plain after the exchange")));
    ASSERT_TRUE(agent->sendRaw(standin::frame(std::string(32, 'z'))));
    ASSERT_TRUE(agent->sendRaw(standin::frame("")));
    const std::string last = businessData(cd::Module_HostInfo, cd::hostInfo_getSystemRes, "last");
    ASSERT_TRUE(agent->sendRaw(nettest::agentPacket(keyIv, 12, cd::PackDataAsr, last)));
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 2; }));
    EXPECT_EQ(facades().business->received().back(), last);
    EXPECT_EQ(facades().resolver->notifyCalls, baseNotify + 1);
    EXPECT_EQ(out.count("[Error]"), 3u + hostile);
}

// The stand-in sends the numbers it is told, known to the schema or not: a
// test of how the console takes bad numbers needs them on the wire.
TEST_F(AgentLinkTest, StandinSendsUnknownNumbersAsTold) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    standin::Reply odd;
    odd.dataType = 9;  // no packet kind
    odd.module = cd::Module_AccessControl;
    odd.command = cd::access_GetMode;
    ASSERT_TRUE(agent->push(odd));
    standin::Reply unknown;
    unknown.dataType = cd::PackDataAsr;
    unknown.module = 999;
    unknown.command = 123456;
    unknown.seqId = 4;
    unknown.data = "raw";
    ASSERT_TRUE(agent->push(unknown));
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 1; }));
    // The schema's enums are closed: the numbers land in the unknown fields.
    Vkt::Business::Businessdata data;
    ASSERT_TRUE(data.ParsePartialFromString(facades().business->received().back()));
    const auto& moduleField = data.GetReflection()->GetUnknownFields(data);
    ASSERT_EQ(moduleField.field_count(), 1);
    EXPECT_EQ(moduleField.field(0).number(), 1);
    EXPECT_EQ(moduleField.field(0).varint(), 999u);
    const auto& commandField =
        data.moduledata().GetReflection()->GetUnknownFields(data.moduledata());
    ASSERT_EQ(commandField.field_count(), 1);
    EXPECT_EQ(commandField.field(0).varint(), 123456u);
    EXPECT_EQ(data.moduledata().commanddata(), "raw");
}

TEST_F(AgentLinkTest, CallbackTakesTheFirstMessageWithItsNumber) {
    agent->setReply(cd::access_getAllUsers, "answer", "users");
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    std::mutex m;
    std::vector<std::string> payloads;
    VktReqMsg req;
    req.commandData = "q";
    req.nCommandId = cd::access_getAllUsers;
    req.nModuleType = cd::Module_AccessControl;
    req.callback =
        std::make_shared<std::function<void(const std::string&)>>([&](const std::string& p) {
            std::lock_guard<std::mutex> lock(m);
            payloads.push_back(p);
        });
    sessions()->sendReqMsgWithCallback(req);
    ASSERT_TRUE(nettest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return payloads.size() == 1;
    }));
    EXPECT_EQ(payloads[0], "users");
    EXPECT_EQ(facades().business->count(), baseAnswers);

    // A second message with the same number goes the ordinary way.
    const uint32_t seq = agent->received().back().seqId;
    const std::string again = businessData(cd::Module_AccessControl, cd::access_getAllUsers, "x");
    ASSERT_TRUE(
        agent->sendRaw(nettest::agentPacket(agent->sessionKeyIv(), seq, cd::PackDataAsr, again)));
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 1; }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(payloads.size(), 1u);
}

TEST_F(AgentLinkTest, SplitAndCoalescedWritesFromTheAgent) {
    struct Case {
        const char* name;
        size_t split;
        bool coalesce;
    };
    for (Case c : {Case{"split in 7-byte pieces", 7, false}, Case{"coalesced", 0, true}}) {
        SCOPED_TRACE(c.name);
        agent = std::make_unique<standin::Agent>(
            standin::Options{socketPath, VKT_TEST_SIGN_KEY, std::string()});
        agent->setSplitWrites(c.split);
        agent->setCoalesce(c.coalesce);
        agent->setKeyPackets({KeyPacket::WrongKey, KeyPacket::Good});
        agent->setReply(cd::access_GetMode, "answer", "split-or-not");
        startAgent();
        nettest::StreamCapture out(1);
        startConsole();
        ASSERT_TRUE(waitKeyed());
        // Printed once the read that held both key packets is done; the
        // capture reads the pipe on a thread of its own.
        ASSERT_TRUE(out.waitFor("verify failed\n"));
        EXPECT_EQ(out.count("verify failed\n"), 1u);
        size_t before = facades().business->count();
        sessions()->sendMsg("", cd::access_GetMode, cd::Module_AccessControl);
        ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == before + 1; }));
        EXPECT_EQ(facades().business->received().back(),
                  businessData(cd::Module_AccessControl, cd::access_GetMode, "split-or-not"));
        EXPECT_TRUE(agent->violations().empty());
        client->stop();
        client.reset();
        agent->stop();
    }
}

TEST_F(AgentLinkTest, ReadChunkLimitIsTenMebibytes) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    const std::string keyIv = agent->sessionKeyIv();
    auto chunkOf = [&](size_t total, const std::string& tag) {
        std::string chunk =
            nettest::agentPacket(keyIv, 50, cd::PackDataAsr,
                                 businessData(cd::Module_HostInfo, cd::hostInfo_getSystemRes, tag));
        // Fill up with packets the session drops (they do not decrypt).
        while (chunk.size() < total) {
            size_t remaining = total - chunk.size();
            size_t body = remaining - kVktMsgHeadSize <= kVktMaxBodyLength
                              ? remaining - kVktMsgHeadSize
                              : kVktMaxBodyLength / 2;
            chunk += standin::frame(std::string(body, '\0'));
        }
        return chunk;
    };
    const std::string exact = chunkOf(kVktMaxReadChunk, "exact");
    std::string over = chunkOf(kVktMaxReadChunk, "over");
    over += std::string(1, '\0');
    ASSERT_EQ(exact.size(), kVktMaxReadChunk);
    auto channel = sessions()->getSession(0)->getChannel();
    std::atomic<bool> fed{false};
    channel->loop().post([channel, &exact, &over, &fed] {
        HBuf a{over.data(), over.size()};
        channel->onread(a);  // ignored whole
        HBuf b{exact.data(), exact.size()};
        channel->onread(b);
        fed = true;
    });
    ASSERT_TRUE(nettest::waitUntil([&] { return fed.load(); }));
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().business->count() == baseAnswers + 1; }));
    EXPECT_NE(facades().business->received().back().find("exact"), std::string::npos);
}

TEST_F(AgentLinkTest, RequestsFromManyThreadsKeepTheirNumbersInOrder) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                sessions()->sendMsg(std::to_string(t) + ":" + std::to_string(i), cd::access_GetMode,
                                    cd::Module_AccessControl);
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(waitReceivedCount(2 + kThreads * kEach));
    std::set<std::string> bodies;
    for (const auto& r : agent->received()) {
        if (r.command == cd::access_GetMode) bodies.insert(r.data);
    }
    EXPECT_EQ(bodies.size(), static_cast<size_t>(kThreads * kEach));
    // The stand-in flags any number out of order.
    EXPECT_TRUE(agent->violations().empty());
}

// Lines typed without waiting for their answers while the agent restarts:
// on every connection the user report is the first encrypted request. A
// request that waited for the session lock during the exchange used to leave
// before it, in the pause ahead of the report.
TEST_F(AgentLinkTest, UserReportLeavesFirstOnEveryReconnection) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed(1));
    std::atomic<bool> typing{true};
    std::thread typist([this, &typing] {
        while (typing) {
            sessions()->sendMsg("", cd::access_GetMode, cd::Module_AccessControl);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop() {
            flag = false;
            thread.join();
        }
    } stop{typing, typist};
    constexpr int kConnections = 6;
    for (int conn = 2; conn <= kConnections; ++conn) {
        ASSERT_TRUE(agent->dropConnection());
        ASSERT_TRUE(waitKeyed(conn));
    }
    for (int conn = 1; conn <= kConnections; ++conn) {
        SCOPED_TRACE(conn);
        int first = -1;
        for (const auto& r : receivedOn(conn)) {
            if (r.encrypted) {
                first = r.command;
                break;
            }
        }
        EXPECT_EQ(first, cd::hostInfo_setUser);
    }
    EXPECT_TRUE(agent->violations().empty());
}

// An agent's client made by hand, so it can break the order the console
// keeps: the key exchange, then requests in the order a test gives.
class HandClient {
  public:
    explicit HandClient(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HandClient() {
        if (fd >= 0) ::close(fd);
    }
    // Takes the agent's key packet and uploads a session key, in plain.
    bool keyUp() {
        std::string body;
        if (fd < 0 || !standin::readPacket(fd, body, 1 << 20)) return false;
        Vkt::Business::MessageData msg;
        Vkt::Business::Businessdata data;
        Vkt::EncAndDec::PubKeyInfo info;
        if (!msg.ParseFromString(body) || !data.ParseFromString(msg.bybusinessdata()) ||
            !info.ParseFromString(data.moduledata().commanddata())) {
            return false;
        }
        standin::Key agentKey = standin::publicKeyFromPoint(info.bypubkey());
        if (!agentKey) return false;
        keyIv = std::string(32, '\x5a');
        Vkt::EncAndDec::EncMsgData upload;
        upload.set_bymsg(standin::sm2Encrypt(agentKey.get(), keyIv));
        return write(standin::frame(
            envelope(cd::Module_Base, cd::base_cmsKeyUp, upload.SerializeAsString())));
    }
    bool send(int module, int command, const std::string& commandData = {}) {
        return write(
            standin::frame(standin::sm4CbcEncrypt(keyIv, envelope(module, command, commandData))));
    }
    // The next packet's kind and number, decrypted; false when none came.
    bool reply(int& dataType, uint32_t& seqId) {
        std::string body;
        std::string plain;
        Vkt::Business::MessageData msg;
        if (!standin::readPacket(fd, body, 1 << 20) ||
            !standin::sm4CbcDecrypt(keyIv, body, plain) || !msg.ParseFromString(plain)) {
            return false;
        }
        dataType = msg.ndatatype();
        seqId = msg.nseqid();
        return true;
    }

  private:
    std::string envelope(int module, int command, const std::string& commandData) {
        Vkt::Business::MessageData msg;
        msg.set_strfromuserid("vktsecCommd");
        msg.set_strtosessionid("vktsecd");
        msg.set_nseqid(nextSeq++);
        msg.set_ndatatype(cd::PackDataReq);
        msg.set_ncreate_time(1);
        msg.set_bybusinessdata(businessData(module, command, commandData));
        return msg.SerializeAsString();
    }
    bool write(const std::string& packet) {
        return standin::writeAll(fd, packet.data(), packet.size());
    }

    int fd = -1;
    uint32_t nextSeq = 1;
    std::string keyIv;
};

// The stand-in ties a connection to its user as a real agent would: a request
// before hostInfo_setUser is refused and reported, one after it is served.
TEST_F(AgentLinkTest, StandinRefusesRequestsBeforeTheUserReport) {
    startAgent();
    HandClient hand(socketPath);
    ASSERT_TRUE(hand.keyUp());
    ASSERT_TRUE(agent->waitFor([&] { return agent->isKeyed(); }));
    int type = 0;
    uint32_t seq = 0;
    struct Step {
        int module;
        int command;
        int replyType;
        size_t violations;
    };
    const Step steps[] = {
        {cd::Module_AccessControl, cd::access_GetMode, cd::PackDataErr, 1},
        {cd::Module_HostInfo, cd::hostInfo_setUser, cd::PackDataAck, 1},
        {cd::Module_AccessControl, cd::access_GetMode, cd::PackDataAsr, 1},
    };
    uint32_t expectedSeq = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_TRUE(hand.send(step.module, step.command));
        ASSERT_TRUE(hand.reply(type, seq));
        EXPECT_EQ(type, step.replyType);
        EXPECT_EQ(seq, expectedSeq++);
        EXPECT_EQ(agent->violations().size(), step.violations);
    }
    EXPECT_NE(agent->violations()[0].find("before hostInfo_setUser"), std::string::npos);
}

// Threads of this process, other than the caller, that are running or
// runnable now.
int runningOthers() {
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    int running = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
            ++running;
        }
    }
    closedir(dir);
    return running;
}

// Once an answer has been handled every thread of the link sleeps until the
// next one: none stays awake polling for it.
TEST_F(AgentLinkTest, ThreadsSleepWhileAnAnswerIsAwaited) {
    startAgent();
    startConsole();
    ASSERT_TRUE(waitKeyed());
    ASSERT_TRUE(nettest::waitUntil([&] { return facades().resolver->notifyCalls > baseNotify; }));
    constexpr int kRounds = 40;
    constexpr int kSamples = 5;
    int busySamples = 0;
    auto handled = [] { return facades().resolver->notifyCalls + facades().business->count(); };
    for (int round = 0; round < kRounds; ++round) {
        const auto before = handled();
        sessions()->sendMsg("", cd::access_GetMode, cd::Module_AccessControl);
        ASSERT_TRUE(nettest::waitUntil([&] { return handled() > before; }));
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (runningOthers() > 0) ++busySamples;
        }
    }
    // A thread woken late by a busy machine may be caught now and then; one
    // that polls is caught nearly every time.
    EXPECT_LT(busySamples, kRounds * kSamples / 4);
}

TEST(VktSessionManager, LaterSessionSurvivesTheCloseOfAnEarlierConnection) {
    nettest::facades();
    VktEventLoop loop;
    loop.start();
    int a[2];
    int b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    auto first = std::make_shared<VktSocketChannel>(loop, a[0]);
    auto second = std::make_shared<VktSocketChannel>(loop, b[0]);
    auto manager = std::make_shared<VktSessionManager>();
    std::atomic<bool> done{false};
    loop.post([&] {
        manager->createSession(first->fd(), first);
        auto s1 = manager->getSession(0);
        manager->createSession(second->fd(), second);
        EXPECT_NE(manager->getSession(0), s1);
        done = true;
    });
    ASSERT_TRUE(nettest::waitUntil([&] { return done.load(); }));
    auto current = manager->getSession(0);
    first->close();
    std::atomic<bool> closedFirst{false};
    loop.post([&] { closedFirst = true; });
    ASSERT_TRUE(nettest::waitUntil([&] { return closedFirst.load(); }));
    EXPECT_EQ(manager->getSession(0), current);
    second->close();
    ASSERT_TRUE(nettest::waitUntil([&] { return manager->getSession(0) == nullptr; }));
    loop.stop();
    ::close(a[1]);
    ::close(b[1]);
}

}  // namespace
