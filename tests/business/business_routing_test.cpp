/*
 * Checks that each business answer lands in the right manager cache and raises the right answer
 * signals. A global environment registers a hand-driven command centre and loads the data and
 * business plug-ins, and tests then reach every interface through the registry by type. Each
 * delivery takes a byte snapshot of every listed cache, posts the body through the facade,
 * confirms that exactly one task is queued and no slot has run, then runs the queue and compares
 * the two snapshots. Tests share the centre, the registry and both signals, so each one clears or
 * restores what it replaces.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Interface/IVktAccessControlBusiness.h"
#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktAuditBusiness.h"
#include "Interface/IVktAuditMgr.h"
#include "Interface/IVktBusinessFacade.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktCompleteMeasureBusiness.h"
#include "Interface/IVktCompleteProtectMgr.h"
#include "Interface/IVktDevControlBusiness.h"
#include "Interface/IVktDevCtlMgr.h"
#include "Interface/IVktHostInfoBusiness.h"
#include "Interface/IVktHostInfoMgr.h"
#include "Interface/IVktLineScanBusiness.h"
#include "Interface/IVktLineScanMgr.h"
#include "Interface/IVktNetControlBusiness.h"
#include "Interface/IVktNetControlMgr.h"
#include "Interface/IVktOneReinforceMgr.h"
#include "Interface/IVktProExceptionMgr.h"
#include "Interface/IVktProtectBusiness.h"
#include "Interface/IVktProtectMgr.h"
#include "Interface/IVktSystemConfigBusiness.h"
#include "Interface/IVktSystemConfigMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktSignal.h"
#include "business/VktBusinessFacade.h"
#include "business/VktBusinessPlugin.h"
#include "business_test_util.h"
#include "data/VktDataPlugin.h"

using namespace Vkt::ComDefine;
using Vkt::SystemProtect::EContentType;
using vkttest::businessBody;
using vkttest::fillMessage;

namespace {

// Shared by all tests and set only when the global environment runs; it is never deleted.
vkttest::ManualCenter* center = nullptr;

// The bring-up of the two lower plug-ins, with a command centre the test drives.
class BringUp : public ::testing::Environment {
  public:
    // The centre is registered before either plug-in loads, so it is already in the registry when
    // the plug-ins come up.
    void SetUp() override {
        center = new vkttest::ManualCenter();
        vktRegisterObject<IVktCmdHandleCenter>(center);
        VktDataPlugin().loadPlugin();
        VktBusinessPlugin().loadPlugin();
    }
};
// Registration happens during static initialisation of this constant; gtest owns the environment
// and runs its SetUp before the first test.
const auto* const bringUp = ::testing::AddGlobalTestEnvironment(new BringUp());

template <class I>
I* lookup() {
    return VktInterfacePtr<I>(kVktObjectId).get();
}

// Every cache of every manager, as bytes, keyed by its getter.
using Snapshot = std::map<std::string, std::string>;
// Builds one table entry: the label "Interface::getter", which is the same form ROW produces, and
// a lambda that serialises the getter's result. Partial serialisation skips protobuf's
// initialisation check, so a cache that still lacks fields can be compared too.
#define VKT_CACHE(I, getter)                                                             \
    {                                                                                    \
#I "::" #getter, [] { return lookup<I>()->getter().SerializePartialAsString(); } \
    }
// Only the caches listed here take part in snapshots, so a write to any other cache would never
// show up in Outcome::changed.
const std::vector<std::pair<std::string, std::function<std::string()>>> allCaches = {
    VKT_CACHE(IVktAccessControlMgr, getLookUserAsr),
    VKT_CACHE(IVktAccessControlMgr, getPriDetailAsr),
    VKT_CACHE(IVktAccessControlMgr, getObjectCountAsr),
    VKT_CACHE(IVktAccessControlMgr, getObjectDetailAsr),
    VKT_CACHE(IVktAccessControlMgr, getAccessModeConfig),
    VKT_CACHE(IVktAccessControlMgr, getCommandStateAsr),
    VKT_CACHE(IVktAuditMgr, getAuditCountAsr),
    VKT_CACHE(IVktAuditMgr, getAuditContentAsr),
    VKT_CACHE(IVktAuditMgr, getAuditTypeCountAsr),
    VKT_CACHE(IVktAuditMgr, getAuditMonthCountAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getStaticCurPathAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getSystemScanStateAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getImaCountAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getImaContentAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getImaInitStateAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getSingleScanAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getDyGetScanStateAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getDyTimeInterval),
    VKT_CACHE(IVktCompleteProtectMgr, getCompleteMeasureAsr),
    VKT_CACHE(IVktCompleteProtectMgr, getCommandStateAsr),
    VKT_CACHE(IVktProtectMgr, getKernelContentAsr),
    VKT_CACHE(IVktProtectMgr, getProProtectContentAsr),
    VKT_CACHE(IVktProtectMgr, getDirProtectContentAsr),
    VKT_CACHE(IVktProtectMgr, getFileProtectContentAsr),
    VKT_CACHE(IVktProtectMgr, getCommandStateAsr),
    VKT_CACHE(IVktProtectMgr, getContentCountAsr),
    VKT_CACHE(IVktProtectMgr, getKernelBlkCountAsr),
    VKT_CACHE(IVktProtectMgr, getKernelBlkProtectContentAsr),
    VKT_CACHE(IVktProtectMgr, getSoftUnloadCountAsr),
    VKT_CACHE(IVktProtectMgr, getSoftUnloadProtectContentAsr),
    VKT_CACHE(IVktDevCtlMgr, getDevUsbInfoList),
    VKT_CACHE(IVktDevCtlMgr, getDevFuncEnableInfo),
    VKT_CACHE(IVktHostInfoMgr, getResourceInfoAsr),
    VKT_CACHE(IVktHostInfoMgr, getSystemFileStateAsr),
    VKT_CACHE(IVktLineScanMgr, getLineScanContentAsr),
    VKT_CACHE(IVktLineScanMgr, getLineCountAsr),
    VKT_CACHE(IVktLineScanMgr, getLineScanStateAsr),
    VKT_CACHE(IVktLineScanMgr, getLineScanItemConfigErr),
    VKT_CACHE(IVktLineScanMgr, getLineScanLevelState),
    VKT_CACHE(IVktNetControlMgr, getNetControlCountAsr),
    VKT_CACHE(IVktNetControlMgr, getCommandStateAsr),
    VKT_CACHE(IVktNetControlMgr, getNetDeviceInfos),
    VKT_CACHE(IVktNetControlMgr, getNetRuleInfoAsr),
    VKT_CACHE(IVktOneReinforceMgr, getReinforceMode),
    VKT_CACHE(IVktOneReinforceMgr, getOneThreeConfig),
    VKT_CACHE(IVktOneReinforceMgr, getOneReforcePolicy),
    VKT_CACHE(IVktOneReinforceMgr, getOneReforceFinishState),
    VKT_CACHE(IVktProExceptionMgr, getPriExceptionAsr),
    VKT_CACHE(IVktSystemConfigMgr, getSystemServerInfo),
    VKT_CACHE(IVktSystemConfigMgr, getCommdOnlineState),
};
#undef VKT_CACHE

// Calls every getter once; the map keeps its keys sorted, so two snapshots can be compared key by
// key.
Snapshot snapshot() {
    Snapshot snap;
    for (const auto& cache : allCaches) snap[cache.first] = cache.second();
    return snap;
}

// What one answer did: which caches changed and which slots ran, in order.
struct Outcome {
    // Labels whose serialised bytes differ between the snapshots taken before and after the
    // delivery.
    std::set<std::string> changed;
    // Entries that the logging slots appended while the queue ran.
    std::vector<std::string> slots;
};

class RoutingTest : public ::testing::Test {
  protected:
    // A task still pending here would be left over from an earlier test. Clearing the slots
    // removes anything connected elsewhere before the two logging slots are connected, and those
    // slots capture this fixture.
    void SetUp() override {
        ASSERT_EQ(center->pending(), 0u);
        cmdAnswerSignal.slots.clear();
        contentAnswerSignal.slots.clear();
        cmdAnswerSignal.connect(
            [this](ECmdType cmd) { slotLog.push_back("cmd " + std::to_string(cmd)); });
        contentAnswerSignal.connect([this](ECmdType cmd, EContentType type) {
            slotLog.push_back("content " + std::to_string(cmd) + "/" + std::to_string(type));
        });
    }
    void TearDown() override {
        // Flushes work that a failed assertion may have left queued. It then disconnects the slots
        // that capture this, because the fixture is destroyed after TearDown.
        center->runAll();
        cmdAnswerSignal.slots.clear();
        contentAnswerSignal.slots.clear();
    }

    Outcome deliver(const std::string& body) {
        slotLog.clear();
        Snapshot before = snapshot();
        lookup<IVktBusinessFacade>()->processBusinessData(body);
        // The body is only queued here, and the empty log confirms that nothing ran synchronously.
        // runAll then runs the dispatch together with whatever tasks it queues.
        EXPECT_EQ(center->pending(), 1u) << "the facade only posts";
        EXPECT_TRUE(slotLog.empty());
        center->runAll();
        Snapshot after = snapshot();
        Outcome out;
        // Both snapshots come from the same table, so indexing before with operator[] finds every
        // key and inserts none.
        for (const auto& entry : after) {
            if (before[entry.first] != entry.second) out.changed.insert(entry.first);
        }
        out.slots = slotLog;
        return out;
    }

    std::vector<std::string> slotLog;
};

// The first call returns 1001, and each later call returns a number never used before in this
// process. Payloads built from successive seeds therefore differ from whatever a cache already
// holds.
int nextSeed() {
    static int seed = 1000;
    return ++seed;
}

std::string cmdSlot(int cmd) { return "cmd " + std::to_string(cmd); }

// One row per plain handler: an answer whose every field carries a fresh
// marker must land whole in exactly one cache, and raise exactly one answer
// signal.
struct PlainRow {
    // Module number written into the body next to the command.
    int module;
    int cmd;
    // Snapshot label of the only cache this answer may change.
    std::string cache;
    // Builds a fresh serialised answer from a seed, so each call gives new bytes.
    std::function<std::string(int seed)> payload;  // serialized answer
};

// The member-function pointer is used only to deduce Msg, so the payload has exactly the type the
// cache getter returns.
template <class Mgr, class Msg>
PlainRow plain(int module, int cmd, const char* cache, Msg (Mgr::*)()) {
    return {module, cmd, cache, [](int seed) {
                Msg msg;
                fillMessage(msg, seed);
                return msg.SerializeAsString();
            }};
}
// Stringises the interface and getter into the same label that VKT_CACHE builds, so row.cache is a
// key of Snapshot.
#define ROW(module, cmd, I, getter) plain(module, cmd, #I "::" #getter, &I::getter)

TEST_F(RoutingTest, EveryPlainHandlerStoresInItsOwnCache) {
    const std::vector<PlainRow> rows = {
        ROW(4, access_getAllUsers, IVktAccessControlMgr, getLookUserAsr),
        ROW(4, access_ObjectDetail, IVktAccessControlMgr, getObjectDetailAsr),
        ROW(4, access_ObjectCount, IVktAccessControlMgr, getObjectCountAsr),
        ROW(4, access_GetMode, IVktAccessControlMgr, getAccessModeConfig),
        ROW(4, access_GetPriProcess, IVktProExceptionMgr, getPriExceptionAsr),
        ROW(6, audit_AuditCount, IVktAuditMgr, getAuditCountAsr),
        ROW(6, audit_Content, IVktAuditMgr, getAuditContentAsr),
        ROW(6, audit_TypeCount, IVktAuditMgr, getAuditTypeCountAsr),
        ROW(6, audit_MonthCount, IVktAuditMgr, getAuditMonthCountAsr),
        ROW(3, measure_StaticCurPath, IVktCompleteProtectMgr, getStaticCurPathAsr),
        ROW(3, measure_SystemScanState, IVktCompleteProtectMgr, getSystemScanStateAsr),
        ROW(3, measure_ImaCount, IVktCompleteProtectMgr, getImaCountAsr),
        ROW(3, measure_ImaContent, IVktCompleteProtectMgr, getImaContentAsr),
        ROW(3, measure_ImaInitState, IVktCompleteProtectMgr, getImaInitStateAsr),
        ROW(3, measure_ImaSingleScan, IVktCompleteProtectMgr, getSingleScanAsr),
        ROW(3, measure_DyGetTimeInterval, IVktCompleteProtectMgr, getDyTimeInterval),
        ROW(3, measure_completeMeasure, IVktCompleteProtectMgr, getCompleteMeasureAsr),
        ROW(16, devcontrol_getFuncEnable, IVktDevCtlMgr, getDevFuncEnableInfo),
        ROW(16, devcontrol_getUsbDev, IVktDevCtlMgr, getDevUsbInfoList),
        ROW(1, hostInfo_getSystemRes, IVktHostInfoMgr, getResourceInfoAsr),
        ROW(2, lineScan_GetCount, IVktLineScanMgr, getLineCountAsr),
        ROW(2, lineScan_GetScanContent, IVktLineScanMgr, getLineScanContentAsr),
        ROW(2, lineScan_ConfigScanContent, IVktLineScanMgr, getLineScanItemConfigErr),
        ROW(2, lineScan_ScanState, IVktLineScanMgr, getLineScanStateAsr),
        ROW(2, lineScan_LevelState, IVktLineScanMgr, getLineScanLevelState),
        ROW(2, reinforce_GetReforceMode, IVktOneReinforceMgr, getReinforceMode),
        ROW(2, reinforce_GetReforcePolicy, IVktOneReinforceMgr, getOneReforcePolicy),
        ROW(2, reinforce_GetThreeState, IVktOneReinforceMgr, getOneThreeConfig),
        ROW(2, reinforce_GetReforceFinishState, IVktOneReinforceMgr, getOneReforceFinishState),
        ROW(8, netcontrol_ruleCount, IVktNetControlMgr, getNetControlCountAsr),
        ROW(8, netcontrol_getRuleList, IVktNetControlMgr, getNetRuleInfoAsr),
        ROW(8, netcontrol_getNetDevice, IVktNetControlMgr, getNetDeviceInfos),
        ROW(9, systemconfig_getServerInfo, IVktSystemConfigMgr, getSystemServerInfo),
        ROW(9, systemconfig_getServerOnline, IVktSystemConfigMgr, getCommdOnlineState),
        ROW(5, protect_Count, IVktProtectMgr, getContentCountAsr),
        ROW(5, protect_systemFileState, IVktHostInfoMgr, getSystemFileStateAsr),
    };
    std::map<std::string, std::string> lastStored;
    for (const PlainRow& row : rows) {
        SCOPED_TRACE(row.cache + " via " + std::to_string(row.module) + "/" +
                     std::to_string(row.cmd));
        // A new seed for every row keeps this payload different from the bytes already cached
        // under the same label.
        const std::string payload = row.payload(nextSeed());
        Outcome out = deliver(businessBody(row.module, row.cmd, payload));
        // Exactly one cache changes; any other cache changing, or none at all, fails the row.
        EXPECT_EQ(out.changed, std::set<std::string>{row.cache});
        // The stored bytes equal the sent bytes, which shows the whole answer was kept rather than
        // part of it.
        EXPECT_EQ(snapshot()[row.cache], payload);
        // Plain handlers raise only the command signal, and they raise it once, with the row's
        // command.
        EXPECT_EQ(out.slots, std::vector<std::string>{cmdSlot(row.cmd)});
        lastStored[row.cache] = payload;
    }
    // A second round replaces each cache again: nothing above was a one-off.
    for (const PlainRow& row : rows) {
        // Fresh seeds make these bytes differ from the first round's, so the equality below can
        // only hold if the cache was replaced.
        const std::string payload = row.payload(nextSeed());
        deliver(businessBody(row.module, row.cmd, payload));
        EXPECT_EQ(snapshot()[row.cache], payload) << row.cache;
    }
}

// A row of the special rules: what the answer must change and signal.
struct SpecialRow {
    const char* label;
    int module;
    int cmd;
    // Serialised answer placed in the body as its command data; an empty string tests decoding of
    // empty data.
    std::string commandData;
    // Exact set of Snapshot labels this row must change, measured against the state the earlier
    // rows left.
    std::set<std::string> changed;
    std::vector<std::string> slots;  // in run order
};

// Builds a serialised command-state answer carrying the given type and value.
std::string stateAnswer(EStateType type, uint32_t value) {
    Vkt::Base::CommandStateAsr msg;
    msg.set_ntype(type);
    msg.set_nvalue(value);
    return msg.SerializeAsString();
}

// Fills `records` entries with fresh seeds, serialises the list, and wraps those bytes in a
// ContentAsr. With withType false, ntype stays unset, and partial serialisation means that unset
// field cannot fail the encoding.
template <class List>
std::string contentAnswer(int kind, int records, bool withType = true) {
    List list;
    for (int i = 0; i < records; ++i) fillMessage(*list.add_protectcontent(), nextSeed());
    Vkt::SystemProtect::ContentAsr msg;
    if (withType) msg.set_ntype(static_cast<EContentType>(kind));
    msg.set_bycontents(list.SerializeAsString());
    return msg.SerializePartialAsString();
}

// Builds a serialised count answer for the given content kind.
std::string countAnswer(int kind, uint32_t n) {
    Vkt::SystemProtect::ContentCountAsr msg;
    msg.set_ntype(static_cast<EContentType>(kind));
    msg.set_ncount(n);
    return msg.SerializeAsString();
}

// Labels of the three command-state caches, spelled exactly as Snapshot keys.
const std::string kAccessState = "IVktAccessControlMgr::getCommandStateAsr";
const std::string kMeasureState = "IVktCompleteProtectMgr::getCommandStateAsr";
const std::string kProtectState = "IVktProtectMgr::getCommandStateAsr";

TEST_F(RoutingTest, SpecialRulesAndNegativeRows) {
    using namespace Vkt::SystemProtect;
    // add_pridetails copies pridetails(0), so this relies on fillMessage having filled at least
    // one detail. The ranked message then holds two details and nRank 3, and the unranked copy
    // differs only in nRank 0.
    Vkt::AccessControl::PriDetailAsr ranked;
    fillMessage(ranked, nextSeed());
    ranked.add_pridetails()->CopyFrom(ranked.pridetails(0));
    ranked.set_nrank(3);
    Vkt::AccessControl::PriDetailAsr unranked = ranked;
    unranked.set_nrank(0);
    // Each call builds a freshly seeded scan-state answer with the chosen nState; the rows show
    // nState 3 stored and nState 4 dropped.
    auto dy = [](int state) {
        Vkt::Measure::DyGetScanStateAsr msg;
        fillMessage(msg, nextSeed());
        msg.set_nstate(state);
        return msg.SerializeAsString();
    };
    Vkt::SystemConfig::LoginCheckAsr login;
    fillMessage(login, nextSeed());
    // A valid answer reused by the negative rows, where its content must not matter.
    const std::string someAnswer = stateAnswer(State_mac, 9);

    // The state rows show the routing: access keeps only mac states, measure keeps only ima
    // states, netcontrol stores its net state in the access cache, and protect keeps every type.
    // Content rows expect the content slot text ahead of the command slot. An out-of-range command
    // number is reported as policy_min.
    const std::vector<SpecialRow> rows = {
        // State answers: each business keeps only its own type; protect keeps all.
        {"mac state under access",
         4,
         base_State,
         stateAnswer(State_mac, 1),
         {kAccessState},
         {cmdSlot(257)}},
        {"ima state under access", 4, base_State, stateAnswer(State_ima, 2), {}, {cmdSlot(257)}},
        {"net state under access",
         4,
         base_State,
         stateAnswer(State_netAccess, 2),
         {},
         {cmdSlot(257)}},
        {"ima state under measure",
         3,
         base_State,
         stateAnswer(State_ima, 3),
         {kMeasureState},
         {cmdSlot(257)}},
        {"mac state under measure", 3, base_State, stateAnswer(State_mac, 3), {}, {cmdSlot(257)}},
        {"net state under netcontrol",
         8,
         base_State,
         stateAnswer(State_netAccess, 4),
         {kAccessState},
         {cmdSlot(257)}},
        {"mac state under netcontrol",
         8,
         base_State,
         stateAnswer(State_mac, 5),
         {},
         {cmdSlot(257)}},
        {"mac state replaces net state",
         4,
         base_State,
         stateAnswer(State_mac, 6),
         {kAccessState},
         {cmdSlot(257)}},
        {"ima state under protect",
         5,
         base_State,
         stateAnswer(State_ima, 7),
         {kProtectState},
         {cmdSlot(257)}},
        {"unknown state under protect",
         5,
         base_State,
         stateAnswer(State_kenerl, 8),
         {kProtectState},
         {cmdSlot(257)}},
        {"empty state under access", 4, base_State, "", {}, {cmdSlot(257)}},
        {"state under host info", 1, base_State, stateAnswer(State_mac, 9), {}, {cmdSlot(257)}},
        {"state under reinforce", 2, base_State, stateAnswer(State_mac, 9), {}, {cmdSlot(257)}},
        {"state under config", 9, base_State, stateAnswer(State_mac, 9), {}, {cmdSlot(257)}},
        {"state under devcontrol", 16, base_State, stateAnswer(State_mac, 9), {}, {cmdSlot(257)}},
        // nRank and nState 4.
        {"ranked subject list",
         4,
         access_PriDetail,
         ranked.SerializeAsString(),
         {"IVktAccessControlMgr::getPriDetailAsr"},
         {cmdSlot(access_PriDetail)}},
        {"unranked subject list",
         4,
         access_PriDetail,
         unranked.SerializeAsString(),
         {"IVktAccessControlMgr::getPriDetailAsr"},
         {cmdSlot(access_PriDetail)}},
        {"dynamic scan state 3",
         3,
         measure_DyGetScanState,
         dy(3),
         {"IVktCompleteProtectMgr::getDyGetScanStateAsr"},
         {cmdSlot(measure_DyGetScanState)}},
        {"dynamic scan state 4 dropped",
         3,
         measure_DyGetScanState,
         dy(4),
         {},
         {cmdSlot(measure_DyGetScanState)}},
        {"login check dropped",
         9,
         systemconfig_loginCheck,
         login.SerializeAsString(),
         {},
         {cmdSlot(systemconfig_loginCheck)}},
        // Protection lists: the content signal runs before the answer fan-out.
        {"kernel list",
         5,
         protect_GetContent,
         contentAnswer<KernelContentAsr>(1, 2),
         {"IVktProtectMgr::getKernelContentAsr"},
         {"content 66564/1", cmdSlot(protect_GetContent)}},
        {"dir list",
         5,
         protect_GetContent,
         contentAnswer<DirProtectContentAsr>(2, 2),
         {"IVktProtectMgr::getDirProtectContentAsr"},
         {"content 66564/2", cmdSlot(protect_GetContent)}},
        {"file list",
         5,
         protect_GetContent,
         contentAnswer<FileProtectContentAsr>(3, 3),
         {"IVktProtectMgr::getFileProtectContentAsr"},
         {"content 66564/3", cmdSlot(protect_GetContent)}},
        {"process list",
         5,
         protect_GetContent,
         contentAnswer<ProProtectContentAsr>(4, 1),
         {"IVktProtectMgr::getProProtectContentAsr"},
         {"content 66564/4", cmdSlot(protect_GetContent)}},
        {"kernelblk kind under GetContent",
         5,
         protect_GetContent,
         contentAnswer<KernelBlkProtectContentAsr>(5, 1),
         {},
         {"content 66564/5", cmdSlot(protect_GetContent)}},
        {"softunload kind under GetContent",
         5,
         protect_GetContent,
         contentAnswer<SoftUnloadProtectContentAsr>(6, 1),
         {},
         {"content 66564/6", cmdSlot(protect_GetContent)}},
        {"list without kind is the kernel list",
         5,
         protect_GetContent,
         contentAnswer<KernelContentAsr>(0, 1, false),
         {"IVktProtectMgr::getKernelContentAsr"},
         {"content 66564/1", cmdSlot(protect_GetContent)}},
        {"empty kernel list replaces the cached one",
         5,
         protect_GetContent,
         contentAnswer<KernelContentAsr>(1, 0),
         {"IVktProtectMgr::getKernelContentAsr"},
         {"content 66564/1", cmdSlot(protect_GetContent)}},
        {"kernelblk list",
         5,
         protect_GetContent2,
         contentAnswer<KernelBlkProtectContentAsr>(5, 2),
         {"IVktProtectMgr::getKernelBlkProtectContentAsr"},
         {"content 66674/5", cmdSlot(protect_GetContent2)}},
        {"softunload list",
         5,
         protect_GetContent2,
         contentAnswer<SoftUnloadProtectContentAsr>(6, 2),
         {"IVktProtectMgr::getSoftUnloadProtectContentAsr"},
         {"content 66674/6", cmdSlot(protect_GetContent2)}},
        {"dir kind under GetContent2",
         5,
         protect_GetContent2,
         contentAnswer<DirProtectContentAsr>(2, 1),
         {},
         {cmdSlot(protect_GetContent2)}},
        {"kernelblk count",
         5,
         protect_GetCount2,
         countAnswer(5, 21),
         {"IVktProtectMgr::getKernelBlkCountAsr"},
         {cmdSlot(protect_GetCount2)}},
        {"softunload count",
         5,
         protect_GetCount2,
         countAnswer(6, 22),
         {"IVktProtectMgr::getSoftUnloadCountAsr"},
         {cmdSlot(protect_GetCount2)}},
        {"kernel count under GetCount2",
         5,
         protect_GetCount2,
         countAnswer(1, 23),
         {},
         {cmdSlot(protect_GetCount2)}},
        // Negative rows: no handler runs, the answer signal still goes out once.
        {"module 7", 7, access_getAllUsers, someAnswer, {}, {cmdSlot(access_getAllUsers)}},
        {"module 0", 0, base_State, someAnswer, {}, {cmdSlot(base_State)}},
        {"module 256", 256, access_GetMode, someAnswer, {}, {cmdSlot(access_GetMode)}},
        {"module 99 (no such value)",
         99,
         access_GetMode,
         someAnswer,
         {},
         {cmdSlot(access_GetMode)}},
        {"audit module, access command",
         6,
         access_getAllUsers,
         someAnswer,
         {},
         {cmdSlot(access_getAllUsers)}},
        {"access module, audit command",
         4,
         audit_Content,
         someAnswer,
         {},
         {cmdSlot(audit_Content)}},
        {"protect module, ima command",
         5,
         measure_ImaCount,
         someAnswer,
         {},
         {cmdSlot(measure_ImaCount)}},
        {"unknown command number", 4, 12345678, someAnswer, {}, {cmdSlot(policy_min)}},
    };
    // Rows run in sequence against shared caches, so each changed set is measured from what
    // earlier rows left. For example, "mac state replaces net state" changes the access cache only
    // because the netcontrol row stored a net state there first.
    for (const SpecialRow& row : rows) {
        SCOPED_TRACE(row.label);
        Outcome out = deliver(businessBody(row.module, row.cmd, row.commandData));
        EXPECT_EQ(out.changed, row.changed);
        EXPECT_EQ(out.slots, row.slots);
    }
}

TEST_F(RoutingTest, SpecialRulesStoreTheRightContent) {
    Vkt::AccessControl::PriDetailAsr ranked;
    fillMessage(ranked, nextSeed());
    ranked.set_nrank(3);
    // With nRank 3, the stored answer keeps the rank but has no details; the nRank 0 answer below
    // keeps its single detail.
    deliver(businessBody(4, access_PriDetail, ranked.SerializeAsString()));
    auto stored = lookup<IVktAccessControlMgr>()->getPriDetailAsr();
    EXPECT_EQ(stored.nrank(), 3);
    EXPECT_EQ(stored.pridetails_size(), 0);
    ranked.set_nrank(0);
    deliver(businessBody(4, access_PriDetail, ranked.SerializeAsString()));
    EXPECT_EQ(lookup<IVktAccessControlMgr>()->getPriDetailAsr().pridetails_size(), 1);

    Vkt::Measure::DyGetScanStateAsr three;
    fillMessage(three, nextSeed());
    three.set_nstate(3);
    deliver(businessBody(3, measure_DyGetScanState, three.SerializeAsString()));
    Vkt::Measure::DyGetScanStateAsr four = three;
    four.set_nstate(4);
    // Clearing the details makes this answer's bytes differ from three's, so storing it would
    // change the cache even apart from nState.
    four.clear_details();
    deliver(businessBody(3, measure_DyGetScanState, four.SerializeAsString()));
    // The cache still holds the nState 3 answer byte for byte, so the nState 4 answer was dropped.
    EXPECT_EQ(lookup<IVktCompleteProtectMgr>()->getDyGetScanStateAsr().SerializePartialAsString(),
              three.SerializeAsString());

    // Empty command data: an empty message is stored (nState 0 passes the rule).
    deliver(businessBody(3, measure_DyGetScanState, ""));
    // Zero bytes shows that an empty message replaced the earlier nState 3 answer.
    EXPECT_EQ(lookup<IVktCompleteProtectMgr>()->getDyGetScanStateAsr().ByteSizeLong(), 0u);
    deliver(businessBody(16, devcontrol_getUsbDev, ""));
    // An empty answer leaves the USB list empty.
    EXPECT_EQ(lookup<IVktDevCtlMgr>()->getDevUsbInfoList().usblist_size(), 0);

    // Three records of the file list replace the cache by exactly these three.
    std::string answer = contentAnswer<Vkt::SystemProtect::FileProtectContentAsr>(3, 3);
    deliver(businessBody(5, protect_GetContent, answer));
    Vkt::SystemProtect::ContentAsr sent;
    sent.ParseFromString(answer);
    // The cache holds exactly the inner list bytes, which shows the wrapper ContentAsr was not
    // stored.
    EXPECT_EQ(lookup<IVktProtectMgr>()->getFileProtectContentAsr().SerializePartialAsString(),
              sent.bycontents());
}

TEST_F(RoutingTest, BodiesThatDoNotDecode) {
    struct Row {
        const char* label;
        std::string body;
        // True rows must report policy_min; false rows decode part of a command, so only the
        // signal count is checked for them.
        bool defaultCommand;  // false: whatever the partial parse left
    };
    const std::vector<Row> rows = {
        {"empty body", "", true},
        {"garbage", std::string("\xff\xff\xff\xff\x0f\x00\x12", 7), true},
        {"module only", std::string("\x08\x04", 2), true},
        {"truncated module data", std::string("\x08\x04\x12\x10\x08", 5), false},
        {"module data cut in a length", std::string("\x08\x07\x12\x04\x08\x84\x88\x04\x12\xff", 10),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Outcome out = deliver(row.body);
        EXPECT_TRUE(out.changed.empty());
        // ASSERT stops the row before slots[0] could be read from an empty vector.
        ASSERT_EQ(out.slots.size(), 1u);
        if (row.defaultCommand) {
            EXPECT_EQ(out.slots[0], cmdSlot(policy_min));
        }
    }
}

TEST_F(RoutingTest, NoSlotConnectedPostsNothing) {
    cmdAnswerSignal.slots.clear();
    contentAnswerSignal.slots.clear();
    // No slots are connected, yet the dispatch itself is still queued.
    lookup<IVktBusinessFacade>()->processBusinessData(businessBody(
        5, protect_GetContent, contentAnswer<Vkt::SystemProtect::KernelContentAsr>(1, 1)));
    ASSERT_EQ(center->pending(), 1u);
    center->runAll();  // the dispatch itself
    // Running the dispatch queued nothing further, so slot tasks are posted only while slots are
    // connected.
    EXPECT_EQ(center->pending(), 0u);
}

// The content slot reads the list after the dispatch stored it, and before the
// answer fan-out; a second answer queued in between is what it then shows.
TEST_F(RoutingTest, ContentSignalRunsAfterStoreAndBeforeFanOut) {
    std::vector<int> seenRecords;
    contentAnswerSignal.connect([&seenRecords](ECmdType, EContentType) {
        seenRecords.push_back(
            lookup<IVktProtectMgr>()->getFileProtectContentAsr().protectcontent_size());
    });
    auto* facade = lookup<IVktBusinessFacade>();
    facade->processBusinessData(businessBody(
        5, protect_GetContent, contentAnswer<Vkt::SystemProtect::FileProtectContentAsr>(3, 2)));
    facade->processBusinessData(businessBody(
        5, protect_GetContent, contentAnswer<Vkt::SystemProtect::FileProtectContentAsr>(3, 5)));
    slotLog.clear();
    center->runAll();
    EXPECT_EQ(slotLog, (std::vector<std::string>{"content 66564/3", "cmd 66564", "content 66564/3",
                                                 "cmd 66564"}));
    // Both counts are 5 because the two dispatch tasks ran first, and each stored its list, before
    // either one's slot tasks ran from the queue.
    EXPECT_EQ(seenRecords, (std::vector<int>{5, 5}));

    seenRecords.clear();
    facade->processBusinessData(businessBody(
        5, protect_GetContent, contentAnswer<Vkt::SystemProtect::FileProtectContentAsr>(3, 1)));
    center->runAll();
    // A single answer with nothing queued behind it shows its own one record.
    EXPECT_EQ(seenRecords, std::vector<int>{1});
}

TEST(Registration, EveryNameResolvesToItsInterface) {
    EXPECT_NE(lookup<IVktAccessControlMgr>(), nullptr);
    EXPECT_NE(lookup<IVktCompleteProtectMgr>(), nullptr);
    EXPECT_NE(lookup<IVktProtectMgr>(), nullptr);
    EXPECT_NE(lookup<IVktAuditMgr>(), nullptr);
    EXPECT_NE(lookup<IVktHostInfoMgr>(), nullptr);
    EXPECT_NE(lookup<IVktOneReinforceMgr>(), nullptr);
    EXPECT_NE(lookup<IVktLineScanMgr>(), nullptr);
    EXPECT_NE(lookup<IVktNetControlMgr>(), nullptr);
    EXPECT_NE(lookup<IVktSystemConfigMgr>(), nullptr);
    EXPECT_NE(lookup<IVktCmdTreeMgr>(), nullptr);
    EXPECT_NE(lookup<IVktDevCtlMgr>(), nullptr);
    EXPECT_NE(lookup<IVktProExceptionMgr>(), nullptr);
    EXPECT_NE(lookup<IVktAccessControlBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktCompleteMeasureBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktProtectBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktAuditBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktHostInfoBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktLineScanBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktNetControlBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktSystemConfigBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktDevControlBusiness>(), nullptr);
    EXPECT_NE(lookup<IVktBusinessFacade>(), nullptr);
    // The names are the interface names plus the suffix, with the system id.
    EXPECT_NE(VktInterfaceMgr::getInstance().getObject("IVktLineScanMgr_Vkt_ORG", -9999), nullptr);
    EXPECT_NE(VktInterfaceMgr::getInstance().getObject("IVktBusinessFacade_Vkt_ORG", -9999),
              nullptr);
    // The same name under id 0 finds nothing, so the id is part of the key.
    EXPECT_EQ(VktInterfaceMgr::getInstance().getObject("IVktBusinessFacade_Vkt_ORG", 0), nullptr);
}

TEST(Registration, FreshManagersHoldNothingYet) {
    // Completing the empty string yields nothing, and an item number with no template gives a
    // default item with id 0 and an empty name.
    EXPECT_TRUE(lookup<IVktCmdTreeMgr>()->complete("").empty());
    VktBaselineItem item = lookup<IVktLineScanMgr>()->getTemplateItem(1);
    EXPECT_EQ(item.itemId, 0);
    EXPECT_TRUE(item.name.empty());
}

// A facade built before its business objects exist routes nothing and still
// raises the answer signal.
TEST(FacadeWithoutBusinesses, MissingLookupsRunNoHandler) {
    auto* saved = VktInterfaceMgr::getInstance().getObject(
        vktRegistryName<IVktAccessControlBusiness>(), kVktObjectId);
    // The entry is null only while the facade is constructed. Restoring it right after and still
    // routing nothing shows that the facade takes its business objects at construction.
    VktInterfaceMgr::getInstance().addObject(
        VktObjectKey{kVktObjectId, vktRegistryName<IVktAccessControlBusiness>()}, nullptr, true);
    VktBusinessFacade facade;
    VktInterfaceMgr::getInstance().addObject(
        VktObjectKey{kVktObjectId, vktRegistryName<IVktAccessControlBusiness>()}, saved, true);

    std::vector<int> cmds;
    cmdAnswerSignal.slots.clear();
    cmdAnswerSignal.connect([&cmds](ECmdType cmd) { cmds.push_back(cmd); });
    Snapshot before = snapshot();
    // Calls the dispatch directly, without queuing it, and runAll then runs only the signal tasks
    // it posted.
    facade.dispatchBusinessData(businessBody(4, access_GetMode, stateAnswer(State_mac, 1)));
    center->runAll();
    EXPECT_EQ(snapshot(), before);
    // Even with no handler, the command signal goes out once, with the body's command.
    EXPECT_EQ(cmds, std::vector<int>{access_GetMode});
    cmdAnswerSignal.slots.clear();
}

// Lookups that find nothing are skipped: a missing data manager loses the
// store, a missing command centre loses the answer, nothing crashes.
TEST(MissingComponents, LookupsThatFindNothingAreSkipped) {
    auto& registry = VktInterfaceMgr::getInstance();
    const VktObjectKey auditKey{kVktObjectId, vktRegistryName<IVktAuditMgr>()};
    IVktObject* audit = registry.getObject(auditKey);
    registry.addObject(auditKey, nullptr, true);
    std::vector<int> cmds;
    // This test has no fixture, so the slots are cleared to leave only its own recorder connected.
    cmdAnswerSignal.slots.clear();
    cmdAnswerSignal.connect([&cmds](ECmdType cmd) { cmds.push_back(cmd); });
    Vkt::SecureLog::AuditCountAsr count;
    count.set_ncount(77);
    lookup<IVktBusinessFacade>()->processBusinessData(
        businessBody(6, audit_AuditCount, count.SerializeAsString()));
    center->runAll();
    registry.addObject(auditKey, audit, true);
    EXPECT_EQ(cmds, std::vector<int>{audit_AuditCount});
    EXPECT_NE(lookup<IVktAuditMgr>()->getAuditCountAsr().ncount(), 77);

    const VktObjectKey centerKey{kVktObjectId, vktRegistryName<IVktCmdHandleCenter>()};
    // With no command centre registered, processBusinessData has nowhere to post, which is why
    // pending stays 0 once the real centre is back.
    registry.addObject(centerKey, nullptr, true);
    lookup<IVktBusinessFacade>()->processBusinessData(
        businessBody(6, audit_AuditCount, count.SerializeAsString()));
    registry.addObject(centerKey, center, true);
    EXPECT_EQ(center->pending(), 0u);
    // The slot captures the local cmds vector, so it must be disconnected before this test
    // returns.
    cmdAnswerSignal.slots.clear();
}

}  // namespace
