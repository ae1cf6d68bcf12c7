// The manager factory: one component per name, made on first use.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>
#include <vector>

#include "Interface/IVktSessionManager.h"
#include "Interface/IVktTcpClientMgr.h"
#include "Interface/IVktThreadManager.h"
#include "base/VktManagerFactory.h"
#include "net/VktEventLoop.h"
#include "net/VktSessionManager.h"
#include "net/VktTcpClientMgr.h"
#include "tests/net/NetTestSupport.h"

namespace {

TEST(VktManagerFactory, RacingFirstCallsMakeOneSessionManager) {
    VktManagerFactory& factory = VktManagerFactory::getInstance();
    std::vector<std::shared_ptr<IVktSessionManager>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot of `seen`, so no lock is needed; the joins below
        // come before any slot is read.
        threads.emplace_back([&, i] { seen[i] = factory.getSessionManager(); });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    // Every racing caller must have received the same pointer as the first, so exactly one session
    // manager was made.
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(factory.getSessionManager(), seen[0]);
    auto found = factory.findObject("SessionManager");
    // `findObject` hands back the object under a different pointer type, so it is cast back to the
    // interface before the pointers are compared.
    EXPECT_EQ(std::dynamic_pointer_cast<IVktSessionManager>(found), seen[0]);
    // Different names are different objects; a made connection manager is
    // idle until initConn.
    auto client = factory.getTcpClientMgr();
    ASSERT_NE(client, nullptr);
    // Both sides are cast to the same base before comparing, so the check means the two names give
    // two different objects.
    EXPECT_NE(std::dynamic_pointer_cast<IVktObject>(client), found);
    // The object made for the connection-manager name has the concrete type `VktTcpClientMgr`.
    EXPECT_NE(std::dynamic_pointer_cast<VktTcpClientMgr>(client), nullptr);
    // An unknown name gives null; lookup does not make an object.
    EXPECT_EQ(factory.findObject("nothing"), nullptr);
}

TEST(VktManagerFactory, ThreadPoolAppearsWithTheFirstSession) {
    VktManagerFactory& factory = VktManagerFactory::getInstance();
    // The thread manager is made only when a session is created, so the lookup is still empty at
    // this point.
    EXPECT_EQ(factory.findObject("ThreadManager"), nullptr);
    VktEventLoop loop;
    loop.start();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The channel wraps `fds[0]` on the loop. `fds[1]` stays open as the peer until the end of the
    // test.
    auto channel = std::make_shared<VktSocketChannel>(loop, fds[0]);
    auto manager = std::dynamic_pointer_cast<VktSessionManager>(factory.getSessionManager());
    ASSERT_NE(manager, nullptr);
    std::atomic<bool> done{false};
    // `createSession` runs on the loop's own thread. The atomic flag tells the test thread when
    // that work is done.
    loop.post([&] {
        manager->createSession(channel->fd(), channel);
        done = true;
    });
    ASSERT_TRUE(nettest::waitUntil([&] { return done.load(); }));
    EXPECT_NE(factory.findObject("ThreadManager"), nullptr);
    EXPECT_EQ(factory.getThreadManager(),
              std::dynamic_pointer_cast<IVktThreadManager>(factory.findObject("ThreadManager")));
    channel->close();
    // Closing the channel removes session 0. The test waits for that before stopping the loop, so
    // the removal finishes first.
    ASSERT_TRUE(nettest::waitUntil([&] { return manager->getSession(0) == nullptr; }));
    loop.stop();
    ::close(fds[1]);
}

// A fake that implements both the manager interface and `IVktObject` so it can be installed. It
// keeps each body passed to `sendMsg`.
class RecordingSessionManager : public IVktSessionManager, public IVktObject {
  public:
    void createSession(int, std::shared_ptr<VktSocketChannel>) override {}
    bool sendMsg(const std::string& data, int, int) override {
        sent.push_back(data);
        return true;
    }
    void sendRaw(const std::string&) override {}
    void sendReqMsgWithCallback(VktReqMsg&) override {}
    std::vector<std::string> sent;
};

TEST(VktManagerFactory, InstalledObjectStandsInBeforeFirstUse) {
    VktManagerFactory& factory = VktManagerFactory::getInstance();
    auto fake = std::make_shared<RecordingSessionManager>();
    // The first install under a name succeeds, and a second install under the same name is
    // refused. `getSessionManager` then hands out the installed fake.
    ASSERT_TRUE(factory.installObject("SessionManager", fake));
    EXPECT_FALSE(
        factory.installObject("SessionManager", std::make_shared<RecordingSessionManager>()));
    factory.getSessionManager()->sendMsg("via factory", 1, 0);
    EXPECT_EQ(fake->sent, std::vector<std::string>{"via factory"});
    // Installing sets the object's `name` to the key it was installed under.
    EXPECT_EQ(fake->name, "SessionManager");
}

}  // namespace
