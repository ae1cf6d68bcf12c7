// Network access control: the interfaces that may be used and the filtering
// rules, handed out a page at a time. The working mode is in
// WorkingModeModule.cpp.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.NetControl.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

// Keeps the device list as the same message the get command returns, and the rules in the order
// they are paged.
struct NetControlState {
    Vkt::NetControl::NetDeviceInfos devices;
    std::vector<Vkt::NetControl::NetRuleInfo> rules;  // in listing order

    // Seeds lo and eth0 with state 1 and eth1 with state 0.
    NetControlState() {
        for (const auto& d :
             {std::make_pair("lo", 1), std::make_pair("eth0", 1), std::make_pair("eth1", 0)}) {
            auto* device = devices.add_deviceinfos();
            device->set_strdevicename(d.first);
            device->set_nstate(d.second);
        }
        // Three pages of rules; the first one is bound to a process and
        // carries every optional field.
        auto& ssh = addRule("ssh-in", 1, 0, 10, 1, "22-22", "*");
        ssh.set_strprogress("sshd");
        ssh.set_strdesc("remote-login");
        ssh.set_nprocess(1);
        addRule("dns-out", 1, 1, 20, 2, "53-53", "*");
        addRule("web-in", 1, 0, 30, 1, "80-443", "*");
        addRule("lan-any", 1, 2, 40, 0, "*", "192.168.1.1-192.168.1.254").set_strdesc("office");
        addRule("telnet-block", 0, 0, 5, 1, "23-23", "*");
        for (int i = 6; i <= 31; ++i) {
            char name[20], ports[20], ips[40];
            std::snprintf(name, sizeof(name), "block-%02d", i);
            std::snprintf(ports, sizeof(ports), "%d-%d", 1000 + i * 10, 1009 + i * 10);
            std::snprintf(ips, sizeof(ips), "10.0.%d.1-10.0.%d.254", i, i);
            addRule(name, 0, 2, 50 + i, i % 3, ports, ips);
        }
    }

    // Builds a rule from its required fields, appends it, and returns the stored copy so the
    // caller can set optional fields. The reference is valid only until the next push_back.
    Vkt::NetControl::NetRuleInfo& addRule(const std::string& name, int state, int direction,
                                          int level, int protocol, const std::string& ports,
                                          const std::string& ips) {
        Vkt::NetControl::NetRuleInfo rule;
        rule.set_strrulename(name);
        rule.set_nstate(state);
        rule.set_ndirection(direction);
        rule.set_nlevel(level);
        rule.set_nprotocol(protocol);
        rule.set_strportscope(ports);
        rule.set_stripscope(ips);
        rules.push_back(rule);
        return rules.back();
    }
};

}  // namespace standin

namespace {

namespace Net = Vkt::NetControl;
namespace Com = Vkt::ComDefine;
using standin::Context;
using standin::Request;

constexpr int kModule = Com::Module_NetControl;

void onGetNetDevice(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    ctx.answer(ctx.state<standin::NetControlState>().devices.SerializeAsString());
}

// The console sends back the whole list as it was listed, one state changed.
void onConfigDevice(Context& ctx, const Request& req) {
    Net::NetDeviceInfos config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    auto& devices = ctx.state<standin::NetControlState>().devices;
    // The names must match in number and order; the states are taken as sent, with no range check.
    bool sameNames = config.deviceinfos_size() == devices.deviceinfos_size();
    for (int i = 0; sameNames && i < config.deviceinfos_size(); ++i) {
        sameNames = config.deviceinfos(i).strdevicename() == devices.deviceinfos(i).strdevicename();
    }
    if (!sameNames) {
        ctx.error("interface list does not match the agent's");
        return;
    }
    // The whole list is replaced, so any state in it may change in one request.
    devices = config;
    ctx.ack();
}

// Counts every rule, including added ones.
void onRuleCount(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    Net::NetControlCountAsr answer;
    answer.set_ncount(static_cast<int>(ctx.state<standin::NetControlState>().rules.size()));
    ctx.answer(answer.SerializeAsString());
}

void onGetRuleList(Context& ctx, const Request& req) {
    Net::NetRuleInfoReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    // Unlike the IMA file paging there is no upper limit on the row count; a start past the end
    // gives an empty page.
    if (query.nstart() < 0 || query.ncount() < 1) {
        ctx.error("rule rows out of range");
        return;
    }
    const auto& rules = ctx.state<standin::NetControlState>().rules;
    Net::NetRuleInfoAsr answer;
    for (size_t i = static_cast<size_t>(query.nstart());
         i < rules.size() && i < static_cast<size_t>(query.nstart()) + query.ncount(); ++i) {
        *answer.add_ruleinfos() = rules[i];
    }
    ctx.answer(answer.SerializeAsString());
}

// Requires state 0 to 1, direction 0 to 2 and protocol 0 to 2, and each scope must be "*" or
// contain '-': "22-22" passes and "22" fails. It reports the error itself, so callers just return.
bool checkRuleValues(Context& ctx, const Net::NetRuleInfo& rule) {
    auto range = [](const std::string& scope) {
        return scope == "*" || scope.find('-') != std::string::npos;
    };
    if (rule.nstate() < 0 || rule.nstate() > 1 || rule.ndirection() < 0 || rule.ndirection() > 2 ||
        rule.nprotocol() < 0 || rule.nprotocol() > 2 || !range(rule.strportscope()) ||
        !range(rule.stripscope())) {
        ctx.error("rule value out of range");
        return false;
    }
    return true;
}

void onConfigRule(Context& ctx, const Request& req) {
    Net::ConfigRuleInfo config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    // Exactly one rule per request.
    if (config.ruleinfos_size() != 1) {
        ctx.error("exactly one rule is changed at a time");
        return;
    }
    const Net::NetRuleInfo& rule = config.ruleinfos(0);
    auto& rules = ctx.state<standin::NetControlState>().rules;
    // Looks the rule up by name for add and change; delete goes through eraseListed.
    auto byName = std::find_if(rules.begin(), rules.end(), [&](const Net::NetRuleInfo& r) {
        return r.strrulename() == rule.strrulename();
    });
    switch (config.nop()) {
        // A new rule needs an unused name, no process number and valid values; it is appended, so
        // it appears at the end of the last page.
        case Com::Op_add:
            if (byName != rules.end()) {
                ctx.error("rule name already used");
                return;
            }
            if (rule.has_nprocess()) {
                ctx.error("a new rule carries no process number");
                return;
            }
            if (!checkRuleValues(ctx, rule)) return;
            rules.push_back(rule);
            break;
        case Com::Op_del:
            // The rule as sent is handed to eraseListed, which reports its own error.
            if (!standin::eraseListed(ctx, rules, rule, "no such rule")) return;
            break;
        case Com::Op_change:
            // Named by its name; the process number is the agent's and comes back as listed.
            if (byName == rules.end() || byName->has_nprocess() != rule.has_nprocess() ||
                byName->nprocess() != rule.nprocess()) {
                ctx.error("no such rule");
                return;
            }
            // The stored rule is replaced whole by the one sent.
            if (!checkRuleValues(ctx, rule)) return;
            *byName = rule;
            break;
        default:
            ctx.error("unknown operation");
            return;
    }
    ctx.ack();
}

}  // namespace

// Registers the five network control commands.
VKT_STANDIN_MODULE(netControl) {
    standin::addHandler(Com::netcontrol_getNetDevice, onGetNetDevice);
    standin::addHandler(Com::netcontrol_configDevice, onConfigDevice);
    standin::addHandler(Com::netcontrol_ruleCount, onRuleCount);
    standin::addHandler(Com::netcontrol_getRuleList, onGetRuleList);
    standin::addHandler(Com::netcontrol_configRule, onConfigRule);
}
