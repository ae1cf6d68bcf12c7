#pragma once

// The access parser in a test: a recorder of sent requests standing in for the
// factory's session manager, answer caches the tests fill directly, and a
// command tree.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktDevCtlMgr.h"
#include "Interface/IVktNetControlMgr.h"
#include "Interface/IVktProExceptionMgr.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "data/VktCmdTreeMgr.h"
#include "data/VktDevCtlMgr.h"
#include "data/VktNetControlMgr.h"
#include "data/VktProExceptionMgr.h"
#include "resolver/VktAccessResolver.h"
#include "tests/resolver/ShellTestUtil.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace Com = Vkt::ComDefine;
namespace Acc = Vkt::AccessControl;
using Words = std::vector<std::string>;

// Stands in for the factory's session manager before anything asks for it;
// the factory keeps it for the rest of the process.
class AccessResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VktManagerFactory::getInstance().getSessionManager().get(),
                  static_cast<IVktSessionManager*>(session.get()));
        session->taken();
        vktRegisterObject<IVktAccessControlMgr>(&cache);
        vktRegisterObject<IVktNetControlMgr>(&net);
        vktRegisterObject<IVktDevCtlMgr>(&dev);
        vktRegisterObject<IVktProExceptionMgr>(&exceptions);
        tree = std::make_unique<VktCmdTreeMgr>();
        tree->addItem("access", "access 访问控制模块");
        vktRegisterObject<IVktCmdTreeMgr>(tree.get());
        parser = std::make_unique<VktAccessResolver>();
    }
    void TearDown() override {
        vktRegisterObject<IVktAccessControlMgr>(nullptr);
        vktRegisterObject<IVktNetControlMgr>(nullptr);
        vktRegisterObject<IVktDevCtlMgr>(nullptr);
        vktRegisterObject<IVktProExceptionMgr>(nullptr);
        vktRegisterObject<IVktCmdTreeMgr>(nullptr);
    }
    void addUser(const std::string& name, const std::string& full, int id) {
        auto* u = cache.users.add_users();
        u->set_strusername(name);
        u->set_strfullname(full);
        u->set_nuserid(id);
    }
    // One command line, with `input` as what the dialog reads; everything it
    // printed goes to `printed` when asked for.
    bool run(const std::string& line, const std::string& input = "",
             std::string* printed = nullptr) {
        parser->errorText.clear();
        StdioCapture io(input);
        bool accepted = parser->parseCommand(splitBlank(line));
        std::string out = io.finish();
        if (printed) *printed = out;
        return accepted;
    }
    std::vector<std::string> completions(const std::string& line) {
        std::vector<std::string> names;
        for (const auto& c : tree->complete(line)) names.push_back(c.first);
        return names;
    }

    FakeAccessControlMgr cache;
    VktNetControlMgr net;
    VktDevCtlMgr dev;
    VktProExceptionMgr exceptions;
    std::unique_ptr<VktCmdTreeMgr> tree;
    std::shared_ptr<RecordingSessionManager> session = factorySessionRecorder();
    std::unique_ptr<VktAccessResolver> parser;
};

// One command and what it must do: accepted or refused with its message, and
// the requests sent, each as (command, module, body in hex).
struct SentHex {
    int command;
    int module;
    std::string hex;
};
struct CommandStep {
    std::string line;
    bool accepted;
    std::string error;
    std::vector<SentHex> sent;
    std::string input = "";  // what a dialog reads
};

inline void expectSent(const std::vector<SentRequest>& sent, const std::vector<SentHex>& expected,
                       const std::string& what) {
    ASSERT_EQ(sent.size(), expected.size()) << what;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].command, expected[i].command) << what << " #" << i;
        EXPECT_EQ(sent[i].module, expected[i].module) << what << " #" << i;
        EXPECT_EQ(toHex(sent[i].data), expected[i].hex) << what << " #" << i;
    }
}
