// The bring-up as main runs it: every component registered in its place, the
// top-level words in the command tree, the command centre started with the
// answer signal reaching the access parser's display, the connection manager
// and the thread pool the only objects the factory made. The connection goes to a socket path no
// agent listens on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <future>
#include <memory>
#include <vector>

#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktResolverFacade.h"
#include "Interface/IVktTcpClientMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "base/VktSignal.h"
#include "base/VktThreadManager.h"
#include "resolver/VktResolverFacade.h"

namespace Com = Vkt::ComDefine;

namespace {

bool registered(const std::string& interfaceName) {
    return VktInterfaceMgr::getInstance().getObject(interfaceName + "_Vkt_ORG", kVktObjectId) !=
           nullptr;
}

class BringUpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        VktManagerFactory& factory = VktManagerFactory::getInstance();
        std::string path = "/tmp/vkt-bringup-" + std::to_string(getpid()) + "/no-agent";
        factory.getTcpClientMgr()->setSocketPath(path);
        factory.init();
    }
    static void TearDownTestSuite() {
        if (VktInterfacePtr<IVktCmdHandleCenter> center; center) center->stop();
    }
};

TEST_F(BringUpTest, RegistersEveryComponent) {
    const char* const names[] = {"IVktAccessControlMgr",
                                 "IVktCompleteProtectMgr",
                                 "IVktProtectMgr",
                                 "IVktAuditMgr",
                                 "IVktHostInfoMgr",
                                 "IVktOneReinforceMgr",
                                 "IVktLineScanMgr",
                                 "IVktNetControlMgr",
                                 "IVktSystemConfigMgr",
                                 "IVktCmdTreeMgr",
                                 "IVktDevCtlMgr",
                                 "IVktProExceptionMgr",
                                 "IVktAccessControlBusiness",
                                 "IVktCompleteMeasureBusiness",
                                 "IVktProtectBusiness",
                                 "IVktAuditBusiness",
                                 "IVktHostInfoBusiness",
                                 "IVktLineScanBusiness",
                                 "IVktNetControlBusiness",
                                 "IVktSystemConfigBusiness",
                                 "IVktDevControlBusiness",
                                 "IVktBusinessFacade",
                                 "IVktAccessResolver",
                                 "IVktParamsResolver",
                                 "IVktResolverFacade",
                                 "IVktCmdHandleCenter"};
    for (const char* name : names) EXPECT_TRUE(registered(name)) << name;
    // The factory's own components are reached through it, never the registry.
    for (const char* name : {"IVktThreadManager", "IVktSessionManager", "IVktTcpClientMgr"})
        EXPECT_FALSE(registered(name)) << name;

    auto* facade = dynamic_cast<VktResolverFacade*>(
        VktInterfaceMgr::getInstance().getObject("IVktResolverFacade_Vkt_ORG", kVktObjectId));
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(facade->resolvers.count("access"), 1u);
}

TEST_F(BringUpTest, TopLevelWordsInOrder) {
    VktInterfacePtr<IVktCmdTreeMgr> tree;
    ASSERT_TRUE(tree);
    VktCmdCandidateList top = tree->complete("");
    const VktCmdCandidateList expected = {{"access", "access 访问控制模块"},
                                          {"protect", "protect 系统保护模块"},
                                          {"log", "log 审计日志模块"},
                                          {"ima", "ima 完整性度量模块"},
                                          {"reinforce", "reinforce 加固方案模块"},
                                          {"config", "config 系统配置模块"},
                                          {"help", "help 帮助文档"}};
    EXPECT_EQ(top, expected);
    EXPECT_TRUE(tree->complete("ex").empty());  // "exit" is no word of the tree
}

// The pool's first thread is made at start-up, before any session: an
// answer always finds one.
TEST_F(BringUpTest, FactoryMadeTheConnectionManagerAndThePool) {
    VktManagerFactory& factory = VktManagerFactory::getInstance();
    EXPECT_TRUE(factory.findObject("TcpClientMgr"));
    auto manager = std::dynamic_pointer_cast<VktThreadManager>(factory.findObject("ThreadManager"));
    ASSERT_TRUE(manager);
    EXPECT_GE(manager->threadPool->threadCount(), 1u);
}

TEST_F(BringUpTest, AnswerSignalReachesTheAccessDisplay) {
    VktInterfacePtr<IVktAccessControlMgr> cache;
    ASSERT_TRUE(cache);
    Vkt::Base::CommandStateAsr state;
    state.set_ntype(Com::State_mac);
    state.set_nvalue(1);
    cache->setCommandStateAsr(state);
    testing::internal::CaptureStdout();
    cmdAnswerSignal.Emit(Com::base_State);
    // Commands run in posting order: once this one ran, the display has too.
    std::promise<void> drained;
    VktInterfacePtr<IVktCmdHandleCenter> center;
    ASSERT_TRUE(center);
    center->postCmd(std::make_shared<IVktBaseCmd>([&drained] { drained.set_value(); }));
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cache->getCommandStateAsr().ntype(), Com::State_unknow);
    EXPECT_NE(out.find("当前模式:审计模式\n"), std::string::npos) << out;
}

}  // namespace
