#pragma once

// A console link (connection manager + the factory's session manager) and an
// in-process stand-in agent on a private socket path.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "base/VktManagerFactory.h"
#include "base/VktThreadManager.h"
#include "net/VktBaseSession.h"
#include "net/VktSessionManager.h"
#include "net/VktTcpClientMgr.h"
#include "tests/net/NetTestSupport.h"
#include "tools/standin/StandinAgent.h"
#include "tools/standin/StandinCrypto.h"
#include "tools/standin/StandinFraming.h"

#ifndef VKT_TEST_SIGN_KEY
#define VKT_TEST_SIGN_KEY ""
#endif

namespace nettest {

inline Facades& facades() {
    static Facades* f = new Facades();
    return *f;
}

inline std::string effectiveUser() {
    struct passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : std::string();
}

// An encrypted packet as the agent would send it, built by hand.
inline std::string agentPacket(const std::string& keyIv, uint32_t seqId, int dataType,
                               const std::string& businessData) {
    Vkt::Business::MessageData msg;
    msg.set_strfromuserid("vktsecd");
    msg.set_nseqid(seqId);
    msg.set_ndatatype(static_cast<Vkt::ComDefine::EPackDataType>(dataType));
    msg.set_ncreate_time(1);
    if (!businessData.empty()) msg.set_bybusinessdata(businessData);
    return standin::frame(standin::sm4CbcEncrypt(keyIv, msg.SerializeAsString()));
}

class AgentLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(VKT_TEST_SIGN_KEY).empty()) {
            GTEST_SKIP() << "this build trusts a configured key; no development key to sign with";
        }
        facades();
        socketPath = dir.path("agent.sock");
        agent = std::make_unique<standin::Agent>(
            standin::Options{socketPath, VKT_TEST_SIGN_KEY, std::string()});
        baseNotify = facades().resolver->notifyCalls;
        baseInitAll = facades().resolver->initAllCalls;
        baseAnswers = facades().business->count();
    }
    // As the console would end: the link first, then the answers still queued
    // (each holds its session) finish on the pool, and only then may the
    // factory's objects go.
    void TearDown() override {
        if (client) client->stop();
        if (agent) agent->stop();
        auto pool = std::dynamic_pointer_cast<VktThreadManager>(
            VktManagerFactory::getInstance().getThreadManager());
        if (pool) {
            EXPECT_TRUE(pool->waitIdle(30000));
        }
    }

    void startAgent() {
        std::string error;
        ASSERT_TRUE(agent->start(&error)) << error;
    }
    void startConsole(VktReconnectSetting setting = fastReconnect()) {
        client = std::make_shared<VktTcpClientMgr>();
        client->setSocketPath(socketPath);
        client->setReconnectSetting(setting);
        client->initConn();
        client->setStarted();
    }
    static VktReconnectSetting fastReconnect() {
        VktReconnectSetting s;
        s.minDelay = 20;
        s.maxDelay = 80;
        return s;
    }
    std::shared_ptr<VktSessionManager> sessions() {
        return std::dynamic_pointer_cast<VktSessionManager>(
            VktManagerFactory::getInstance().getSessionManager());
    }
    // Waits for the key upload and hostInfo_setUser of connection `conn`;
    // longer than the widest back-off and a connect time-out added up, since
    // those, not this test, decide when the next attempt comes.
    bool waitKeyed(int conn = 1) {
        const auto bound =
            std::chrono::milliseconds(VktReconnectSetting().maxDelay + kVktConnectTimeoutMs) +
            std::chrono::seconds(10);
        return agent->waitFor(
            [&] {
                for (const auto& r : agent->received()) {
                    if (r.connection == conn && r.command == Vkt::ComDefine::hostInfo_setUser) {
                        return true;
                    }
                }
                return false;
            },
            bound);
    }
    std::vector<standin::Received> receivedOn(int conn) {
        std::vector<standin::Received> out;
        for (const auto& r : agent->received()) {
            if (r.connection == conn) out.push_back(r);
        }
        return out;
    }
    bool waitReceivedCount(size_t n) {
        return agent->waitFor([&] { return agent->received().size() >= n; });
    }

    TempDir dir;
    std::string socketPath;
    std::unique_ptr<standin::Agent> agent;
    std::shared_ptr<VktTcpClientMgr> client;
    int baseNotify = 0;
    int baseInitAll = 0;
    size_t baseAnswers = 0;
};

}  // namespace nettest
