// access nac: mode, network interfaces and the rule list.

#include <cstdio>
#include <string>
#include <vector>

#include "Interface/IVktNetControlMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.NetControl.pb.h"
#include "resolver/VktAccessResolver.h"
#include "resolver/VktListPaging.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace Net = Vkt::NetControl;
using Args = VktAccessResolver::Args;

namespace {

// Message put in errorText when the second argument of the set-device command is neither exactly
// "true" nor exactly "false"; case matters, so "True" is refused.
const char* const kDevStateWord = "dev states can only be true and false";

}  // namespace

// The arguments are ignored, and it always returns true because the reply comes later: the
// base_State answer is shown by showCurMode through resultHandlers.
bool VktAccessResolver::onNacCurMode(const Args&) {
    Vkt::Base::CommandStateReq req;
    req.set_ntype(Com::State_netAccess);
    sendRequest(requestBytes(req), Com::base_State, Com::Module_NetControl);
    return true;
}

bool VktAccessResolver::onNacSetMode(const Args& args) {
    int mode = 0;
    // On refusal readSwitchArg leaves its message in errorText and nothing is sent.
    if (!readSwitchArg(args, 3, mode, errorText)) return false;
    Vkt::Base::ConfigCommandStateReq req;
    req.set_ntype(Com::State_netAccess);
    // The mode read from the argument goes out unchanged as the unsigned state value for the
    // net-access type.
    req.set_nvalue(static_cast<uint32_t>(mode));
    sendRequest(requestBytes(req), Com::base_StateConfig, Com::Module_NetControl);
    return true;
}

bool VktAccessResolver::onDevList(const Args&) {
    // The request has an empty payload, and the interface list it brings back is shown by
    // showDevList.
    sendRequest(std::string(), Com::netcontrol_getNetDevice, Com::Module_NetControl);
    return true;
}

// Sends the whole interface list as last listed, with only that row changed.
bool VktAccessResolver::onSetDev(const Args& args) {
    // This is a local copy, so changing one row below sends the edit without altering the cached
    // answer.
    Net::NetDeviceInfos devices = cachedAnswer(&IVktNetControlMgr::getNetDeviceInfos);
    int row = 0;
    // Row numbers are 1-based, as in showDevList's index column, hence row - 1 below; the row is
    // checked before the state word, so a bad row is reported first.
    if (!readRowArgs(args, 2, devices.deviceinfos_size(), row, errorText)) return false;
    if (args[1] != "true" && args[1] != "false") {
        errorText = kDevStateWord;
        return false;
    }
    // 1 means allowed and 0 means disabled, matching showDevList, which shows any nonzero state as
    // allowed; for example row 2 with "false" clears only the second interface's state.
    devices.mutable_deviceinfos(row - 1)->set_nstate(args[1] == "true" ? 1 : 0);
    sendRequest(requestBytes(devices), Com::netcontrol_configDevice, Com::Module_NetControl);
    return true;
}

bool VktAccessResolver::onRuleList(const Args& args) {
    // A page word counts against the list as last shown: read before the
    // count request, whose answer may replace it at any moment after.
    int64_t count = cachedAnswer(&IVktNetControlMgr::getNetControlCountAsr).ncount();
    // The count goes out first, whatever the arguments turn out to be.
    sendRequest(std::string(), Com::netcontrol_ruleCount, Com::Module_NetControl);
    // This starts from the page shown last; choosePageIndex gets nullptr when no page word was
    // given.
    int index = rulePageIndex;
    // At most one page word is accepted, and the count request above has already gone out even
    // when this refuses.
    if (args.size() > 1) {
        errorText = kParamsNumError;
        return false;
    }
    if (!choosePageIndex(args.empty() ? nullptr : &args[0], count, index)) {
        errorText = kPageOutOfRange;
        return false;
    }
    // The page is stored only after a valid choice; showRuleList reads it on the worker to label
    // the header.
    rulePageIndex = index;
    Net::NetRuleInfoReq req;
    // pageStartRow turns the page index into the first row asked for, and each request asks for
    // kVktPageSize rules.
    req.set_nstart(pageStartRow(index));
    req.set_ncount(kVktPageSize);
    sendRequest(requestBytes(req), Com::netcontrol_getRuleList, Com::Module_NetControl);
    return true;
}

// Sends the rule at that row of the page shown last, as the agent listed it.
bool VktAccessResolver::onRuleDel(const Args& args) {
    // The row refers to the page currently cached, numbered from 1 on each page as showRuleList
    // prints it.
    Net::NetRuleInfoAsr page = cachedAnswer(&IVktNetControlMgr::getNetRuleInfoAsr);
    int row = 0;
    if (!readRowArgs(args, 1, page.ruleinfos_size(), row, errorText)) return false;
    Net::ConfigRuleInfo req;
    // The whole rule is copied as listed, so the agent gets back every field it sent.
    req.set_nop(Com::Op_del);
    *req.add_ruleinfos() = page.ruleinfos(row - 1);
    sendRequest(requestBytes(req), Com::netcontrol_configRule, Com::Module_NetControl);
    return true;
}

// This runs on the worker when a netcontrol_getNetDevice answer arrives, and shows the cached
// interface list.
void VktAccessResolver::showDevList() {
    Net::NetDeviceInfos devices = cachedAnswer(&IVktNetControlMgr::getNetDeviceInfos);
    VktTextTable table;
    table.build(VktTableColumns{3, {10, 20, 20}, {titleIndex, titleNicName, titleState}});
    for (int i = 0; i < devices.deviceinfos_size(); ++i) {
        const auto& device = devices.deviceinfos(i);
        // The index column is 1-based so it matches the row argument of the set-device command.
        table.addRow(AlignLeft, {std::to_string(i + 1), device.strdevicename(),
                                 device.nstate() != 0 ? "允许" : "禁用"});
    }
    table.print();
    table.destroy();
}

void VktAccessResolver::showRuleList() {
    // Both vectors are built on the first call and never destroyed, so the references stay valid
    // at exit. Each vector's position is the value looked up, for example ndirection 1 shows
    // wordOutbound and nprotocol 2 shows UDP.
    static const std::vector<std::string>& ruleDirectionNames =
        *new std::vector<std::string>{wordInbound, wordOutbound, wordAll};
    static const std::vector<std::string>& ruleProtocolNames =
        *new std::vector<std::string>{wordAll, "TCP", "UDP"};

    int64_t count = cachedAnswer(&IVktNetControlMgr::getNetControlCountAsr).ncount();
    // The page number in the header comes from rulePageIndex checked against the latest count.
    printPageHeader(count, requestedPageIndex(rulePageIndex, count));

    Net::NetRuleInfoAsr page = cachedAnswer(&IVktNetControlMgr::getNetRuleInfoAsr);
    VktTextTable table;
    table.build(
        VktTableColumns{10,
                        {10, 20, 6, 6, 6, 6, 10, 30, 20, 20},
                        {titleIndex, titleRuleName, titlePolicy, titleDirection, titlePriority,
                         titleProtocol, titlePort, "IP", titleProcess, titleDescription}});
    // Row numbers restart at 1 on every page, which is what -ruledel and -rulechange count
    // against.
    for (int i = 0; i < page.ruleinfos_size(); ++i) {
        const Net::NetRuleInfo& rule = page.ruleinfos(i);
        // Labels the tables do not hold (from the agent) show an empty cell.
        table.addRow(
            AlignLeft,
            {std::to_string(i + 1), rule.strrulename(), rule.nstate() == 0 ? wordBlock : wordAllow,
             vktModeName(ruleDirectionNames, rule.ndirection()), std::to_string(rule.nlevel()),
             vktModeName(ruleProtocolNames, rule.nprotocol()), rule.strportscope(),
             rule.stripscope(), rule.strprogress(), rule.strdesc()});
    }
    table.print();
    table.destroy();
}
