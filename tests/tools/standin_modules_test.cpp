// The stand-in agent's module handlers, called directly: what they refuse and
// that a change is seen by the next list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vkt.AccessControl.pb.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.DevControl.pb.h"
#include "Vkt.HostInfo.pb.h"
#include "Vkt.NetControl.pb.h"
#include "Vkt.SystemProtect.pb.h"
#include "tools/standin/StandinModules.h"

namespace {

namespace cd = Vkt::ComDefine;
namespace acc = Vkt::AccessControl;
namespace net = Vkt::NetControl;
namespace dev = Vkt::DevControl;
using standin::Reply;

// Fixture that calls a handler the way the agent does, against one StateStore that lives as long
// as the test. Each change a handler makes is seen by the next request in the same test. gtest
// builds a fresh fixture for each TEST_F, so no two tests share that state.
class StandinModules : public ::testing::Test {
  protected:
    // The one reply of a request; its kind is checked by the callers.
    Reply send(int module, int command, const std::string& data = {}) {
        standin::Request req{7, module, command, data};
        std::vector<Reply> out;
        standin::Context ctx(store, req, out);
        // The handler is looked up by command only, never by module. The module a request came
        // under is therefore checked by the handler itself, which is what the "belongs to module"
        // cases below rely on.
        const standin::Handler* handler = standin::findHandler(command);
        EXPECT_NE(handler, nullptr) << command;
        if (handler != nullptr) (*handler)(ctx, req);
        // Every request is expected to yield exactly one reply. With none, an empty Reply is
        // returned, and its data type then fails the caller's own check as well.
        EXPECT_EQ(out.size(), 1u) << command;
        return out.empty() ? Reply{} : out[0];
    }
    void expectAck(int module, int command, const std::string& data) {
        Reply r = send(module, command, data);
        EXPECT_EQ(r.dataType, cd::PackDataAck) << command << ": " << r.data;
    }
    void expectError(int module, int command, const std::string& data, const std::string& text) {
        Reply r = send(module, command, data);
        EXPECT_EQ(r.dataType, cd::PackDataErr) << command;
        // Only a fragment of the error text has to appear, so a case may give just a prefix such
        // as "request lacks".
        EXPECT_NE(r.data.find(text), std::string::npos) << command << ": " << r.data;
    }
    // Checks for an answer and parses its data as Msg. ParseFromString also fails when a required
    // field is missing, so a reply lacking required fields fails here too.
    template <class Msg>
    Msg answer(int module, int command, const std::string& data = {}) {
        Reply r = send(module, command, data);
        EXPECT_EQ(r.dataType, cd::PackDataAsr) << command << ": " << r.data;
        Msg msg;
        EXPECT_TRUE(msg.ParseFromString(r.data));
        return msg;
    }

    // Handler state shared by every request of one test; requests here see it in the order they
    // are sent.
    standin::StateStore store;
};

// Count query for the objects of one level (nRank) and type under the BLP access model.
acc::ObjectCountReq objectCount(int level, int type) {
    acc::ObjectCountReq q;
    q.set_mode(acc::AccessMode_BLP);
    q.set_nrank(level);
    q.set_ntype(type);
    return q;
}

// One page of at most 15 objects starting at offset start; with 17 objects, start 15 yields the
// last 2.
acc::ObjectDetailReq objectPage(int level, int type, int start) {
    acc::ObjectDetailReq q;
    q.set_nstart(start);
    q.set_ncount(15);
    q.set_nrank(level);
    q.set_ntype(type);
    q.set_mode(acc::AccessMode_BLP);
    return q;
}

// One page of at most 15 network rules starting at offset start.
net::NetRuleInfoReq rulePage(int start) {
    net::NetRuleInfoReq q;
    q.set_nstart(start);
    q.set_ncount(15);
    return q;
}

// Each case names the command, the module it is sent under, the body and a fragment of the
// expected error text.
TEST_F(StandinModules, RefusesWrongModuleMissingFieldsAndStrayBodies) {
    // The count query is also reused as the body of an object detail request, which has no start
    // or count and must be refused as lacking fields.
    const std::string objectQuery = objectCount(3, 2).SerializeAsString();
    const std::string ruleQuery = rulePage(0).SerializeAsString();
    struct Case {
        int command;
        int module;
        std::string body;
        const char* text;
    } cases[] = {
        {cd::access_ObjectCount, cd::Module_NetControl, objectQuery, "belongs to module 4, not 8"},
        {cd::access_ObjectCount, cd::Module_AccessControl, "", "request lacks nRank, nType"},
        {cd::access_ObjectDetail, cd::Module_AccessControl, objectQuery, "request lacks"},
        {cd::access_GetPriProcess, cd::Module_SystemProtect, "", "belongs to module 4, not 5"},
        {cd::access_ConfigPriProcess, cd::Module_AccessControl, "", "request lacks"},
        {cd::netcontrol_getRuleList, cd::Module_AccessControl, ruleQuery, "belongs to module 8"},
        {cd::netcontrol_getRuleList, cd::Module_NetControl, "", "request lacks nStart, nCount"},
        {cd::netcontrol_ruleCount, cd::Module_NetControl, ruleQuery, "takes no request body"},
        {cd::netcontrol_getNetDevice, cd::Module_DevControl, "", "belongs to module 8"},
        {cd::devcontrol_getUsbDev, cd::Module_NetControl, "", "belongs to module 16"},
        {cd::devcontrol_getFuncEnable, cd::Module_DevControl, "", "request lacks"},
        {cd::base_State, cd::Module_AccessControl, "", "request lacks nType"},
    };
    // Every case must be refused with an error reply, and none may be acknowledged or answered.
    for (const auto& c : cases) expectError(c.module, c.command, c.body, c.text);

    // A working mode is served under the module of its state type only.
    Vkt::Base::ConfigCommandStateReq set;
    // The same StateConfig body is sent under two modules. It is refused under access control and
    // accepted under network control, the module of State_netAccess.
    set.set_ntype(cd::State_netAccess);
    set.set_nvalue(3);
    expectError(cd::Module_AccessControl, cd::base_StateConfig, set.SerializeAsString(),
                "belongs to module 8, not 4");
    expectAck(cd::Module_NetControl, cd::base_StateConfig, set.SerializeAsString());
    // Reading the value back shows that the accepted config was stored, not just acknowledged.
    Vkt::Base::CommandStateReq get;
    get.set_ntype(cd::State_netAccess);
    EXPECT_EQ(answer<Vkt::Base::CommandStateAsr>(cd::Module_NetControl, cd::base_State,
                                                 get.SerializeAsString())
                  .nvalue(),
              3u);
}

// The initial store holds 17 objects at level 3 and type 2. A page from offset 15 therefore
// returns 17 - 15 = 2 entries.
TEST_F(StandinModules, ObjectsArePagedAndDeletedOnlyAsListed) {
    const int m = cd::Module_AccessControl;
    EXPECT_EQ(answer<acc::ObjectCountAsr>(m, cd::access_ObjectCount,
                                          objectCount(3, 2).SerializeAsString())
                  .ncount(),
              17);
    auto second = answer<acc::ObjectDetailAsr>(m, cd::access_ObjectDetail,
                                               objectPage(3, 2, 15).SerializeAsString());
    ASSERT_EQ(second.arrdetail_size(), 2);

    // The entry is copied as it was listed, so only the fields changed below can make it mismatch.
    acc::ConfigObjectReq del;
    del.set_nop(2);
    del.set_ntype(2);
    del.set_mode(acc::AccessMode_BLP);
    *del.add_objectdetails() = second.arrdetail(1);
    // A single differing field is enough to find no object, so a request must name an entry
    // exactly.
    del.mutable_objectdetails(0)->set_nrank(4);  // not as listed
    expectError(m, cd::access_ConfigObject, del.SerializeAsString(), "no such object");
    // The rank is back as listed, but the request's type is now 1. The object is listed under type
    // 2, so it is still not found.
    del.set_ntype(1);
    del.mutable_objectdetails(0)->set_nrank(3);
    expectError(m, cd::access_ConfigObject, del.SerializeAsString(), "no such object");
    del.set_ntype(2);
    // The exact copy is accepted, which leaves 16 objects at this level and type.
    expectAck(m, cd::access_ConfigObject, del.SerializeAsString());

    // Starts from the removal request, so the add keeps the same level, type and model.
    acc::ConfigObjectReq add = del;
    add.set_nop(1);
    add.mutable_objectdetails(0)->set_strpath("relative/dir");
    // A path must start with a slash to be added.
    expectError(m, cd::access_ConfigObject, add.SerializeAsString(), "not absolute");
    add.mutable_objectdetails(0)->set_strpath("/srv/new");
    expectAck(m, cd::access_ConfigObject, add.SerializeAsString());
    // Adding the same path a second time is refused.
    expectError(m, cd::access_ConfigObject, add.SerializeAsString(), "already");
    // Without a mode the request is refused for having no access model.
    add.clear_mode();
    expectError(m, cd::access_ConfigObject, add.SerializeAsString(), "without an access model");

    // After one removal and one addition there are again 17 - 1 + 1 = 17 objects. The second page
    // holds 2 entries, and the new path is last.
    second = answer<acc::ObjectDetailAsr>(m, cd::access_ObjectDetail,
                                          objectPage(3, 2, 15).SerializeAsString());
    ASSERT_EQ(second.arrdetail_size(), 2);
    EXPECT_EQ(second.arrdetail(1).strpath(), "/srv/new");
}

// Exception lists are kept per kind (nType) and per owner name. A query for kind 1 must carry a
// model.
TEST_F(StandinModules, ExceptionProcessesPerKindAndOwner) {
    const int m = cd::Module_AccessControl;
    Vkt::Base::PriProcessReq query;
    query.add_strnamelist("root");
    query.set_ntype(1);
    expectError(m, cd::access_GetPriProcess, query.SerializeAsString(), "without an access model");
    query.set_model(1);
    auto listed =
        answer<Vkt::Base::PriExceptionAsr>(m, cd::access_GetPriProcess, query.SerializeAsString());
    // With model 1 there is one list for "root", holding 3 processes. The third of them has no
    // description.
    ASSERT_EQ(listed.exceptionlist_size(), 1);
    ASSERT_EQ(listed.exceptionlist(0).listprocess_size(), 3);
    const auto cron = listed.exceptionlist(0).listprocess(2);
    ASSERT_FALSE(cron.has_strdesc());

    Vkt::Base::PriProcessConfig config;
    config.set_nope(2);
    config.set_ntype(1);
    config.set_model(1);
    config.mutable_exception()->set_strname("root");
    *config.mutable_exception()->add_listprocess() = cron;
    // An empty description is present on the wire, while the listed entry has none. Matching
    // therefore tells a missing field apart from an empty one.
    config.mutable_exception()->mutable_listprocess(0)->set_strdesc("");  // present, unlike listed
    // Refused because of the present-but-empty description alone.
    expectError(m, cd::access_ConfigPriProcess, config.SerializeAsString(), "no such");
    config.mutable_exception()->mutable_listprocess(0)->clear_strdesc();
    config.set_ntype(6);  // another kind's list
    config.clear_model();
    // The same entry under kind 6 is still not found, because it belongs to the kind-1 list.
    expectError(m, cd::access_ConfigPriProcess, config.SerializeAsString(), "no such");
    config.set_ntype(1);
    config.set_model(1);
    // The exact listed entry, under kind 1 with model 1, is accepted.
    expectAck(m, cd::access_ConfigPriProcess, config.SerializeAsString());

    config.set_nope(3);
    config.mutable_exception()->mutable_listprocess(0)->set_strfilename("/usr/bin/passwd");
    config.mutable_exception()->mutable_listprocess(0)->set_strdesc("changed");
    // A second config with nOpe 3, a new file name and a new description is also accepted.
    expectAck(m, cd::access_ConfigPriProcess, config.SerializeAsString());

    listed =
        answer<Vkt::Base::PriExceptionAsr>(m, cd::access_GetPriProcess, query.SerializeAsString());
    // After both accepted configs the list holds 2 entries, and the second one carries the new
    // description.
    ASSERT_EQ(listed.exceptionlist(0).listprocess_size(), 2);
    EXPECT_EQ(listed.exceptionlist(0).listprocess(1).strdesc(), "changed");
}

// The initial store holds 31 rules. The page from 30 returns 31 - 30 = 1 rule, and the first page
// is full at 15.
TEST_F(StandinModules, RulesAreNamedExactlyAsListed) {
    const int m = cd::Module_NetControl;
    EXPECT_EQ(answer<net::NetControlCountAsr>(m, cd::netcontrol_ruleCount).ncount(), 31);
    EXPECT_EQ(
        answer<net::NetRuleInfoAsr>(m, cd::netcontrol_getRuleList, rulePage(30).SerializeAsString())
            .ruleinfos_size(),
        1);
    auto first =
        answer<net::NetRuleInfoAsr>(m, cd::netcontrol_getRuleList, rulePage(0).SerializeAsString());
    ASSERT_EQ(first.ruleinfos_size(), 15);
    const net::NetRuleInfo ssh = first.ruleinfos(0);
    ASSERT_TRUE(ssh.has_nprocess());

    net::ConfigRuleInfo config;
    config.set_nop(cd::Op_change);
    *config.add_ruleinfos() = ssh;
    // Dropping nProcess from an exact copy is enough to find no rule. A change must name a rule
    // with every field as listed.
    config.mutable_ruleinfos(0)->clear_nprocess();
    expectError(m, cd::netcontrol_configRule, config.SerializeAsString(), "no such rule");
    // A delete is held to the same exact match.
    config.set_nop(cd::Op_del);
    expectError(m, cd::netcontrol_configRule, config.SerializeAsString(), "no such rule");
    config.mutable_ruleinfos(0)->clear_strprogress();
    config.mutable_ruleinfos(0)->set_nprocess(ssh.nprocess());
    // Restoring nProcess but now lacking strProgress still matches nothing.
    expectError(m, cd::netcontrol_configRule, config.SerializeAsString(), "no such rule");
    config.mutable_ruleinfos(0)->clear_stripscope();
    // strIPScope is required, so only SerializePartialAsString can build this body. The handler
    // reports the missing field by its path before it looks for a rule.
    expectError(m, cd::netcontrol_configRule, config.SerializePartialAsString(),
                "request lacks ruleInfos[0].strIPScope");

    config.set_nop(cd::Op_change);
    *config.mutable_ruleinfos(0) = ssh;
    config.mutable_ruleinfos(0)->set_nlevel(3);
    // A change may alter fields beyond those that name the rule. The exact copy with nLevel 3 is
    // accepted, and that level is read back at the end.
    expectAck(m, cd::netcontrol_configRule, config.SerializeAsString());
    config.set_nop(cd::Op_add);
    config.mutable_ruleinfos(0)->set_strrulename("new");
    // An added rule that still carries nProcess is refused with the "no process number" text.
    expectError(m, cd::netcontrol_configRule, config.SerializeAsString(), "no process number");
    config.mutable_ruleinfos(0)->clear_nprocess();
    config.mutable_ruleinfos(0)->set_ndirection(3);
    // Direction 3 is refused as out of range, while 2 is accepted below.
    expectError(m, cd::netcontrol_configRule, config.SerializeAsString(), "out of range");
    config.mutable_ruleinfos(0)->set_ndirection(2);
    expectAck(m, cd::netcontrol_configRule, config.SerializeAsString());

    // With 32 rules the page from 30 now returns 2, and the added rule is last.
    auto last = answer<net::NetRuleInfoAsr>(m, cd::netcontrol_getRuleList,
                                            rulePage(30).SerializeAsString());
    ASSERT_EQ(last.ruleinfos_size(), 2);
    EXPECT_EQ(last.ruleinfos(1).strrulename(), "new");
    first =
        answer<net::NetRuleInfoAsr>(m, cd::netcontrol_getRuleList, rulePage(0).SerializeAsString());
    EXPECT_EQ(first.ruleinfos(0).nlevel(), 3);
}

TEST_F(StandinModules, InterfacesAndUsbDevicesChangeOnlyAsListed) {
    auto devices = answer<net::NetDeviceInfos>(cd::Module_NetControl, cd::netcontrol_getNetDevice);
    // The initial store lists 3 network interfaces.
    ASSERT_EQ(devices.deviceinfos_size(), 3);
    devices.mutable_deviceinfos(2)->set_nstate(1);
    net::NetDeviceInfos shorter = devices;
    shorter.mutable_deviceinfos()->RemoveLast();
    // A device config must carry the whole list as listed. One interface short, the request is
    // refused.
    expectError(cd::Module_NetControl, cd::netcontrol_configDevice, shorter.SerializeAsString(),
                "does not match");
    // The full list, with only the third state changed, is accepted, and that state is read back
    // as 1.
    expectAck(cd::Module_NetControl, cd::netcontrol_configDevice, devices.SerializeAsString());
    EXPECT_EQ(answer<net::NetDeviceInfos>(cd::Module_NetControl, cd::netcontrol_getNetDevice)
                  .deviceinfos(2)
                  .nstate(),
              1);

    const int m = cd::Module_DevControl;
    // The initial store lists 3 USB devices. The second is edited below.
    auto usb = answer<dev::DevUsbInfoList>(m, cd::devcontrol_getUsbDev);
    ASSERT_EQ(usb.usblist_size(), 3);
    dev::DevUsbInfo one = usb.usblist(1);
    one.set_npass(1);
    one.set_nuse(1);  // not as listed
    // A changed nUse no longer names a listed device, so the whitelist change is refused.
    expectError(m, cd::devcontrol_configUsbWhilelist, one.SerializeAsString(), "no such USB");
    one.set_nuse(usb.usblist(1).nuse());
    // Only nPass differs from the listing, and the device is updated.
    expectAck(m, cd::devcontrol_configUsbWhilelist, one.SerializeAsString());
    EXPECT_EQ(answer<dev::DevUsbInfoList>(m, cd::devcontrol_getUsbDev).usblist(1).npass(), 1);

    dev::DevFuncEnableInfo mode;
    mode.set_ndevtype(0);
    mode.set_nsubtype(8);
    mode.set_nopen(4);
    // nOpen 4 is out of range for this device type and subtype.
    expectError(m, cd::devcontrol_configFuncEnable, mode.SerializeAsString(), "out of range");
    // A query must not carry a mode, so the same body with nOpen set is refused as a query.
    expectError(m, cd::devcontrol_getFuncEnable, mode.SerializeAsString(), "carries no mode");
    mode.set_nopen(3);
    expectAck(m, cd::devcontrol_configFuncEnable, mode.SerializeAsString());
    mode.clear_nopen();
    // Once nOpen is cleared the query is accepted and returns the 3 stored by the accepted config.
    EXPECT_EQ(
        answer<dev::DevFuncEnableInfo>(m, cd::devcontrol_getFuncEnable, mode.SerializeAsString())
            .nopen(),
        3);
}

namespace sp = Vkt::SystemProtect;

// One page of at most 15 protected items of one content type.
sp::ContentReq contentPage(sp::EContentType type, int start) {
    sp::ContentReq q;
    q.set_ntype(type);
    q.set_nstart(start);
    q.set_ncount(15);
    return q;
}

// Cases name a command, its module, a body and a fragment of the expected text. Directory content
// is not counted by protect_GetCount2, and kernel-block content is not listed by
// protect_GetContent.
TEST_F(StandinModules, ProtectRefusesWrongModuleFamilyAndMissingFields) {
    const int m = cd::Module_SystemProtect;
    sp::ContentCountReq dirCount;
    dirCount.set_ntype(sp::Content_dir);
    sp::ConfigDirContentReq noPath;
    noPath.set_nop(cd::Op_add);
    noPath.add_contents()->set_strdesc("x");
    Vkt::Base::SystemFileStateReq sig;
    sig.set_strfilename(".rpm.sig");
    struct Case {
        int command;
        int module;
        std::string body;
        const char* text;
    } cases[] = {
        {cd::protect_Count, cd::Module_AccessControl, dirCount.SerializeAsString(),
         "belongs to module 5, not 4"},
        {cd::protect_GetCount2, m, dirCount.SerializeAsString(), "not counted here"},
        {cd::protect_GetContent, m, contentPage(sp::Content_kernelBlk, 0).SerializeAsString(),
         "not listed here"},
        {cd::protect_GetContent, m, "", "request lacks"},
        {cd::protect_ConfigDirContent, m, noPath.SerializePartialAsString(),
         "request lacks contents[0].strPath"},
        {cd::protect_ConfigDirContent, cd::Module_AccessControl, noPath.SerializePartialAsString(),
         "belongs to module 5"},
        {cd::protect_systemFileState, cd::Module_AccessControl, sig.SerializeAsString(),
         "belongs to module 5"},
        {cd::access_GetPriProcess, m, "", "belongs to module 4, not 5"},
    };
    // Every case must be refused. The last one shows that module 5 does not serve an
    // access-control command either.
    for (const auto& c : cases) expectError(c.module, c.command, c.body, c.text);

    // A protect working mode is served under module 5 only.
    Vkt::Base::CommandStateReq mode;
    mode.set_ntype(cd::State_dir);
    expectError(cd::Module_AccessControl, cd::base_State, mode.SerializeAsString(),
                "belongs to module 5, not 4");

    Vkt::HostInfo::ConfigSystemFileStateReq set;
    set.set_strfilename(".mod.sig");
    set.set_nstate(2);
    // A file state of 2 is out of range, while 1 is accepted.
    expectError(m, cd::protect_configSystemFileState, set.SerializeAsString(), "out of range");
    set.set_nstate(1);
    expectAck(m, cd::protect_configSystemFileState, set.SerializeAsString());
    set.set_strfilename(".other");
    // A file name that is not a listed signature file is refused.
    expectError(m, cd::protect_configSystemFileState, set.SerializeAsString(), "no signature");
    sig.set_strfilename(".mod.sig");
    // Reading the accepted name back returns the stored state 1.
    EXPECT_EQ(answer<Vkt::HostInfo::SystemFileStateAsr>(m, cd::protect_systemFileState,
                                                        sig.SerializeAsString())
                  .nstate(),
              1);
}

TEST_F(StandinModules, ProtectedItemsChangeOnlyAsListed) {
    const int m = cd::Module_SystemProtect;
    sp::ContentCountReq dirCount;
    dirCount.set_ntype(sp::Content_dir);
    // The initial store holds 20 protected directories, so a page from 0 is full at 15.
    EXPECT_EQ(
        answer<sp::ContentCountAsr>(m, cd::protect_Count, dirCount.SerializeAsString()).ncount(),
        20u);
    auto page = answer<sp::ContentAsr>(m, cd::protect_GetContent,
                                       contentPage(sp::Content_dir, 0).SerializeAsString());
    sp::DirProtectContentAsr first;
    // The answer carries the item list as a nested serialized message in byContents, which must be
    // parsed on its own.
    ASSERT_TRUE(first.ParseFromString(page.bycontents()));
    ASSERT_EQ(first.protectcontent_size(), 15);
    const sp::DirProtectContent etc = first.protectcontent(0);

    sp::ConfigDirContentReq edit;
    edit.set_nop(cd::Op_del);
    *edit.add_contents() = etc;
    // Differs from the listing only in the subdirectory flag.
    edit.mutable_contents(0)->set_bisincludesubdir(false);  // not as listed
    expectError(m, cd::protect_ConfigDirContent, edit.SerializeAsString(), "no such");
    edit.set_nop(cd::Op_change);
    // A change is refused for the same mismatch, so the flag is part of what names an item.
    expectError(m, cd::protect_ConfigDirContent, edit.SerializeAsString(), "no such");
    *edit.mutable_contents(0) = etc;
    edit.mutable_contents(0)->set_strdesc("changed");
    // An exact copy that differs only in its description is accepted as a change.
    expectAck(m, cd::protect_ConfigDirContent, edit.SerializeAsString());
    edit.set_nop(cd::Op_del);
    *edit.mutable_contents(0) = etc;  // the old description is no longer listed
    expectError(m, cd::protect_ConfigDirContent, edit.SerializeAsString(), "no such");
    edit.mutable_contents(0)->set_strdesc("changed");
    // The delete matches the item as now listed and is accepted, which leaves 19 items.
    expectAck(m, cd::protect_ConfigDirContent, edit.SerializeAsString());

    edit.set_nop(cd::Op_add);
    edit.mutable_contents(0)->set_strpath("relative");
    expectError(m, cd::protect_ConfigDirContent, edit.SerializeAsString(), "not absolute");
    edit.mutable_contents(0)->set_strpath("/opt/app/data02");
    // This path is already in the list, so adding it is refused.
    expectError(m, cd::protect_ConfigDirContent, edit.SerializeAsString(), "already listed");
    edit.mutable_contents(0)->set_strpath("/srv/new");
    // The accepted add brings the count back to 20.
    expectAck(m, cd::protect_ConfigDirContent, edit.SerializeAsString());

    page = answer<sp::ContentAsr>(m, cd::protect_GetContent,
                                  contentPage(sp::Content_dir, 15).SerializeAsString());
    sp::DirProtectContentAsr second;
    ASSERT_TRUE(second.ParseFromString(page.bycontents()));
    // The page from 15 returns 20 - 15 = 5 items, and the new path is at index 4.
    ASSERT_EQ(second.protectcontent_size(), 5);
    EXPECT_EQ(second.protectcontent(4).strpath(), "/srv/new");

    sp::ConfigSoftUnloadContentReq soft;
    soft.set_nop(cd::Op_add);
    soft.add_contents()->set_strsoftname("x");
    // An empty full name is set explicitly. Present but empty, it still makes the item incomplete.
    soft.mutable_contents(0)->set_strsoftfullname("");
    expectError(m, cd::protect_configSoftUnloadContent, soft.SerializeAsString(), "incomplete");
    sp::ConfigKernelContentReq kernel;
    kernel.set_nop(cd::Op_add);
    kernel.add_contents()->set_strpath("/lib/x.ko");
    kernel.mutable_contents(0)->set_strmodename("");
    // A kernel item with an empty module name is refused the same way.
    expectError(m, cd::protect_ConfigKernelContent, kernel.SerializeAsString(), "incomplete");
}

}  // namespace
