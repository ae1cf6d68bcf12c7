// Reinforcement (module 2): one-key reinforcement (policy level, three-role
// switch, progress of the last setting) and the security baseline (scan,
// items of the baseline template with values that change and reset, the
// security level). Settings: reinforce-ms, scan-ms (durations), baseline
// (the template file).
#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.Reinforce.pb.h"
#include "tools/standin/StandinModules.h"
#include "tools/standin/modules/ReinforceState.h"

namespace standin {

namespace {

// Gives the string member named by key, or an empty string when the member is absent, is not a
// string, or has no text.
std::string stringMember(const cJSON* element, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(element, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

}  // namespace

// Once a load succeeds, later calls return true without reading the file again, until the
// "baseline" setting clears baselineLoaded. If the file cannot be opened or has no enableConfig
// array, items keeps whatever an earlier load left, and the call reports false.
bool ReinforceState::loadBaseline(std::string& error) {
    if (baselineLoaded) return true;
    std::ifstream file(baselinePath, std::ios::binary);
    if (!file) {
        error = "baseline template not readable";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The tree is freed through cJSON_Delete on every return. Text that does not parse leaves root
    // null, and cJSON_GetObjectItem on null yields null, so it is reported as a missing
    // enableConfig.
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_ParseWithLength(text.data(), text.size()),
                                                  cJSON_Delete);
    const cJSON* list = cJSON_GetObjectItem(root.get(), "enableConfig");
    if (!cJSON_IsArray(list)) {
        error = "baseline template without enableConfig";
        return false;
    }
    // Items are cleared only after the template has proved usable, so a bad file never empties a
    // list that was loaded before.
    items.clear();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list) {
        const cJSON* id = cJSON_GetObjectItem(element, "itemId");
        const cJSON* type = cJSON_GetObjectItem(element, "type");
        // Entries without a numeric itemId are dropped. A missing type becomes 0, which neither
        // the number rule nor the true/false rule in onConfigItem checks.
        if (!cJSON_IsNumber(id)) continue;
        BaselineItemState item;
        item.id = id->valueint;
        item.type = cJSON_IsNumber(type) ? type->valueint : 0;
        item.standardValue = stringMember(element, "standardValue");
        // The installed template has no current values; the fixture names them.
        const cJSON* initial = cJSON_GetObjectItem(element, "defaultValue");
        // Example: {"itemId":7,"standardValue":"5"} gives initialValue "5", and so value "5".
        // Adding "defaultValue":"0" gives initialValue "0" and value "0".
        item.initialValue =
            cJSON_IsString(initial) ? stringMember(element, "defaultValue") : item.standardValue;
        item.value = item.initialValue;
        items.push_back(item);
    }
    // Sorting by id gives the order that onContent pages through. Duplicate ids are kept, and
    // findItem returns the first of them.
    std::sort(items.begin(), items.end(),
              [](const BaselineItemState& a, const BaselineItemState& b) { return a.id < b.id; });
    baselineLoaded = true;
    return true;
}

// Linear search over the loaded items. It returns null for an unknown id and does not load the
// template itself.
BaselineItemState* ReinforceState::findItem(int id) {
    for (BaselineItemState& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

}  // namespace standin

namespace {

namespace Com = Vkt::ComDefine;
namespace Rf = Vkt::Reinforce;
using standin::Context;
using standin::ReinforceState;
using standin::Request;
using Clock = ReinforceState::Clock;

// Milliseconds since the given time on the steady clock, so changes to the wall clock do not shift
// scan or reinforcement progress.
int elapsedMs(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Handlers of this module take requests of module 2 only, and requests with
// every required field.
using Handler = void (*)(Context&, const Request&, ReinforceState&);

// Wraps each handler so a request filed under another module is refused before the handler runs.
// Otherwise it hands the handler this module's shared ReinforceState from the context.
void add(int command, Handler handler) {
    standin::addHandler(command, [handler](Context& ctx, const Request& req) {
        if (req.module != Com::Module_Reinforce) {
            ctx.error("command " + std::to_string(req.command) + " belongs to module 2");
            return;
        }
        handler(ctx, req, ctx.state<ReinforceState>());
    });
}

// Reports an error and returns false when the body does not parse as Message. Callers then return
// without answering again.
template <class Message>
bool parseWhole(Context& ctx, const Request& req, Message& msg) {
    if (msg.ParseFromString(req.data)) return true;
    ctx.error("request without its required fields");
    return false;
}

// The member pointer chooses which duration field is set. Accepted values are whole decimal
// numbers from 0 to INT_MAX. "1500" is stored, while "", "15ms", "-1" and numbers past INT_MAX are
// refused and leave the field unchanged.
bool durationSetting(int ReinforceState::*field, ReinforceState& state, const std::string& value,
                     std::string& error) {
    errno = 0;
    char* end = nullptr;
    long ms = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || ms < 0 || ms > INT_MAX) {
        error = "a duration in milliseconds";
        return false;
    }
    state.*field = static_cast<int>(ms);
    return true;
}

// ------------------------------------------------------------ one-key

void onGetMode(Context& ctx, const Request&, ReinforceState& state) {
    Rf::ReinforceMode mode;
    // Levels 2 and 3 both give mode 1. Only level 1 gives 0.
    mode.set_nmode(state.policyLevel == 1 ? 0 : 1);  // strict at the high level
    ctx.answer(mode.SerializeAsString());
}

void onGetPolicy(Context& ctx, const Request&, ReinforceState& state) {
    Rf::OneReforcePolicy policy;
    policy.set_nlevel(state.policyLevel);
    ctx.answer(policy.SerializeAsString());
}

// The console's follow-up query carries the setting's bytes; any body is taken.
void onGetThree(Context& ctx, const Request&, ReinforceState& state) {
    Rf::OneThreeConfig three;
    three.set_nstate(state.threeState);
    ctx.answer(three.SerializeAsString());
}

// Any accepted level marks the state configured and restarts the progress clock. The finish query
// then reads "in progress" again, even when the level did not change.
void onSetPolicy(Context& ctx, const Request& req, ReinforceState& state) {
    Rf::OneReforcePolicy policy;
    if (!parseWhole(ctx, req, policy)) return;
    if (policy.nlevel() < 1 || policy.nlevel() > 3) {
        ctx.error("policy level out of range");
        return;
    }
    state.policyLevel = policy.nlevel();
    state.configured = true;
    state.configuredAt = Clock::now();
    ctx.ack();
}

// Only 0 and 1 are accepted. Like a policy change, this restarts the single progress clock shared
// by both kinds of setting.
void onSetThree(Context& ctx, const Request& req, ReinforceState& state) {
    Rf::OneThreeConfig three;
    if (!parseWhole(ctx, req, three)) return;
    if (three.nstate() != 0 && three.nstate() != 1) {
        ctx.error("three-role state out of range");
        return;
    }
    state.threeState = three.nstate();
    state.configured = true;
    state.configuredAt = Clock::now();
    ctx.ack();
}

// The kind (2 or 3) is only validated. Both kinds read the same clock. The answer is 0 before any
// setting, 1 within reinforceMs of the last setting, and 2 after that. With reinforceMs 1500, a
// query 400 ms after a change gives 1, and one at 2000 ms gives 2.
void onFinishState(Context& ctx, const Request& req, ReinforceState& state) {
    Rf::OneReforceFinishReq query;
    if (!parseWhole(ctx, req, query)) return;
    if (query.ntype() != 2 && query.ntype() != 3) {
        ctx.error("unknown configuration kind");
        return;
    }
    Rf::OneReforceFinishState answer;
    if (!state.configured) {
        answer.set_nstate(0);
    } else {
        answer.set_nstate(elapsedMs(state.configuredAt) < state.reinforceMs ? 1 : 2);
    }
    ctx.answer(answer.SerializeAsString());
}

// ------------------------------------------------------------ baseline

bool baselineReady(Context& ctx, ReinforceState& state) {
    // Loads the template on demand and turns a load failure into the request's error answer.
    std::string error;
    if (state.loadBaseline(error)) return true;
    ctx.error(error);
    return false;
}

// Starting again while a scan runs restarts its timer from now.
void onStartScan(Context& ctx, const Request&, ReinforceState& state) {
    if (!baselineReady(ctx, state)) return;
    state.scanStarted = true;
    state.scanStartedAt = Clock::now();
    ctx.ack();
}

// Needs no template. The state is 2 only for scanMs after the last start, and 3 otherwise,
// including before the first scan.
void onScanState(Context& ctx, const Request&, ReinforceState& state) {
    Rf::LineScanStateAsr answer;
    bool running = state.scanStarted && elapsedMs(state.scanStartedAt) < state.scanMs;
    answer.set_nstate(running ? 2 : 3);
    ctx.answer(answer.SerializeAsString());
}

void onCount(Context& ctx, const Request&, ReinforceState& state) {
    if (!baselineReady(ctx, state)) return;
    Rf::LineCountAsr answer;
    answer.set_ncount(static_cast<int>(state.items.size()));
    ctx.answer(answer.SerializeAsString());
}

// nstart is an index into the id-sorted items, not an item id. With 10 items, nstart 8 and ncount
// 5 return items 8 and 9. A start past the end returns an empty list.
void onContent(Context& ctx, const Request& req, ReinforceState& state) {
    Rf::LineScanContentReq query;
    if (!parseWhole(ctx, req, query) || !baselineReady(ctx, state)) return;
    if (query.nstart() < 0 || query.ncount() < 0) {
        ctx.error("item range out of bounds");
        return;
    }
    Rf::LineScanContentAsr answer;
    size_t start = static_cast<size_t>(query.nstart());
    for (size_t i = start; i < state.items.size() && i - start < size_t(query.ncount()); ++i) {
        Rf::LineScanItem* item = answer.add_items();
        item->set_nid(state.items[i].id);
        item->set_strvalue(state.items[i].value);
        item->set_ntype(state.items[i].type);
    }
    ctx.answer(answer.SerializeAsString());
}

// A value the item cannot take is answered with a reason, as the agent does.
void onConfigItem(Context& ctx, const Request& req, ReinforceState& state) {
    // Checks run in order: the item is known, the type matches the item, then the value fits the
    // type. Type 1 takes 1 to 9 digits, so the value always fits an int. Type 2 takes only "true"
    // or "false". On success strerr stays unset and the value is stored. Either way the answer is
    // a LineScanItemConfigErr, not an error.
    Rf::LineScanItem change;
    if (!parseWhole(ctx, req, change) || !baselineReady(ctx, state)) return;
    Rf::LineScanItemConfigErr answer;
    standin::BaselineItemState* item = state.findItem(change.nid());
    const std::string& value = change.strvalue();
    if (item == nullptr) {
        answer.set_strerr("no baseline item " + std::to_string(change.nid()));
    } else if (change.ntype() != item->type) {
        answer.set_strerr("wrong value type for this item");
    } else if (item->type == 1 && (value.empty() || value.size() > 9 ||
                                   value.find_first_not_of("0123456789") != std::string::npos)) {
        answer.set_strerr("item value must be a number");
    } else if (item->type == 2 && value != "true" && value != "false") {
        answer.set_strerr("item value must be true or false");
    } else {
        item->value = value;
    }
    ctx.answer(answer.SerializeAsString());
}

// Template 1 puts every item back to its standard value. Template 2 puts it back to the value the
// item had when loaded. Neither reloads the file.
void onConfigTemplate(Context& ctx, const Request& req, ReinforceState& state) {
    Rf::ConfigLineScanTempReq query;
    if (!parseWhole(ctx, req, query) || !baselineReady(ctx, state)) return;
    if (query.ntemplage() != 1 && query.ntemplage() != 2) {
        ctx.error("unknown template");
        return;
    }
    for (standin::BaselineItemState& item : state.items)
        item.value = query.ntemplage() == 1 ? item.standardValue : item.initialValue;
    ctx.ack();
}

void onLevel(Context& ctx, const Request&, ReinforceState& state) {
    Rf::LineScanLevelState answer;
    answer.set_ntype(state.securityLevel);
    ctx.answer(answer.SerializeAsString());
}

// Only levels 1 to 3 are stored. Anything else leaves the current level unchanged.
void onConfigLevel(Context& ctx, const Request& req, ReinforceState& state) {
    Rf::LineScanLevelState level;
    if (!parseWhole(ctx, req, level)) return;
    if (level.ntype() < 1 || level.ntype() > 3) {
        ctx.error("security level out of range");
        return;
    }
    state.securityLevel = level.ntype();
    ctx.ack();
}

}  // namespace

// Registers all fourteen commands through add, so each one is checked against module 2. The three
// settings then reach the same ReinforceState through the state store.
VKT_STANDIN_MODULE(reinforce) {
    add(Com::reinforce_GetReforceMode, onGetMode);
    add(Com::reinforce_GetReforcePolicy, onGetPolicy);
    add(Com::reinforce_GetThreeState, onGetThree);
    add(Com::reinforce_SetReforcePolicy, onSetPolicy);
    add(Com::reinforce_SetThreeState, onSetThree);
    add(Com::reinforce_GetReforceFinishState, onFinishState);
    add(Com::lineScan_StartScan, onStartScan);
    add(Com::lineScan_ScanState, onScanState);
    add(Com::lineScan_GetCount, onCount);
    add(Com::lineScan_GetScanContent, onContent);
    add(Com::lineScan_ConfigScanContent, onConfigItem);
    add(Com::lineScan_ConfigTemplate, onConfigTemplate);
    add(Com::lineScan_LevelState, onLevel);
    add(Com::lineScan_ConfigLevel, onConfigLevel);

    // Fetches this module's state from a store, for settings applied outside any request.
    auto state = [](standin::StateStore& store) -> ReinforceState& {
        return store.get<ReinforceState>();
    };
    standin::addSetting("reinforce-ms", [state](standin::StateStore& store,
                                                const std::string& value, std::string& error) {
        return durationSetting(&ReinforceState::reinforceMs, state(store), value, error);
    });
    standin::addSetting("scan-ms", [state](standin::StateStore& store, const std::string& value,
                                           std::string& error) {
        return durationSetting(&ReinforceState::scanMs, state(store), value, error);
    });
    // The path is not opened here. An unreadable file shows up only when a baseline command next
    // calls loadBaseline.
    standin::addSetting("baseline", [state](standin::StateStore& store, const std::string& value,
                                            std::string& error) {
        if (value.empty()) {
            error = "a template file";
            return false;
        }
        ReinforceState& s = state(store);
        s.baselinePath = value;
        s.baselineLoaded = false;  // read again on next use
        return true;
    });
}
