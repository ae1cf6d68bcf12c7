// Integrity measurement: a full static scan that runs over a few state
// queries and then completes, single scans with their own task numbers, the
// list of measured files, the dynamic measurement's interval and report, and
// the trusted-boot report. Settings: ima.init N (initial state), ima.dynamic N
// (report state), ima.dynamicCount N (report entries), ima.boot R,R,R,R,R (the
// five boot-chain results).
#include <sstream>
#include <string>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.Measure.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

// Holds all the state the measure handlers share through ctx.state, and the settings reach the
// same object through StateStore::get. A full scan is tracked by initState, fullScanLeft and
// fullScanDone together: onStart sets them to 2, kFullScanQueries and 0, and onScanState counts
// down and marks completion.
struct MeasureState {
    // The value 2 is set by onStart while a scan runs, and the setting ima.init can store any
    // integer here.
    int initState = 1;      // 1 initial, 3 a full scan has completed
    int fullScanLeft = -1;  // state queries until the running full scan completes; -1 none
    int fullScanDone = 0;   // files measured by the running full scan
    // The task number the next single scan receives; it is incremented after each one, so single
    // scans get 101, 102 and so on, and 0 is never issued because onScanState reads task 0 as the
    // full scan.
    int nextTask = 101;
    // onScanState accepts a nonzero task number only if it is listed here.
    std::vector<int> singleTasks;  // finished at once
    // The size of this list is the full scan's total, the ImaCount answer and the range
    // onImaContent pages over; single scans of new paths append to it, so all three grow together.
    std::vector<std::string> files;
    // onSetInterval keeps this value within 0 to 4.
    int interval = 2;
    // When this is 1 or 2 the dynamic report carries no details; with the default 3 it carries
    // every entry.
    int dynamicState = 3;
    // Starts with 20 entries; ima.dynamicCount can only shorten the list.
    std::vector<Vkt::Measure::DyReportDetail> dynamic;
    // Sent back unchanged by onBootReport; ima.boot overwrites only the nResult of each node.
    Vkt::Measure::CompleteMeasureAsr boot;

    // Seeds 23 file paths, 20 dynamic entries and five boot nodes.
    MeasureState() {
        const char* paths[] = {
            "/usr/bin/ls",       "/usr/bin/bash",      "/usr/bin/cat",
            "/usr/bin/cp",       "/usr/bin/mv",        "/usr/bin/rm",
            "/usr/bin/ps",       "/usr/bin/top",       "/usr/bin/sudo",
            "/usr/bin/passwd",   "/usr/sbin/sshd",     "/usr/sbin/cron",
            "/usr/sbin/useradd", "/usr/sbin/iptables", "/usr/lib/systemd/systemd",
            "/usr/bin/login",    "/usr/bin/su",        "/usr/bin/mount",
            "/usr/bin/umount",   "/usr/bin/chmod",     "/usr/bin/chown",
            "/etc/passwd",       "/etc/shadow"};
        // With these 23 paths, a full scan reports a total of 23.
        files.assign(std::begin(paths), std::end(paths));
        // Every fourth entry (i = 3, 7, 11, 15, 19) has type 8 and a process name, and the others
        // have type 2 and a module name; for example, i = 0 gives "mod1.ko" and i = 3 gives
        // "proc4".
        for (int i = 0; i < 20; ++i) {
            Vkt::Measure::DyReportDetail d;
            // The timestamps step by 60 from a fixed base, so entry i is i*60 after the first.
            d.set_ntime(1717200000 + i * 60);
            d.set_ntype(i % 4 == 3 ? 8 : 2);
            d.set_strname(i % 4 == 3 ? "proc" + std::to_string(i + 1)
                                     : "mod" + std::to_string(i + 1) + ".ko");
            // The tags run from h1000 to h1019.
            d.set_strtag("h" + std::to_string(1000 + i));
            // Only entry i = 6 ("mod7.ko") differs, with "hash changed" and result 2; every other
            // entry has "ok" and result 1.
            d.set_strdesc(i == 6 ? "hash changed" : "ok");
            d.set_nresult(i == 6 ? 2 : 1);
            dynamic.push_back(d);
        }
        // Codes as the agent writes them: with one colon, none, two, and an
        // empty one right after a one-colon code.
        const struct {
            Vkt::Measure::ECompleteMeasureType type;
            const char* code;
        } nodes[] = {{Vkt::Measure::EMeasure_tcm, "tcm:ready"},
                     {Vkt::Measure::EMeasure_bios, "sm3:9a0b7c1d"},
                     {Vkt::Measure::EMeasure_grub, ""},
                     {Vkt::Measure::EMeasure_kernel, "sm3:ab:cd"},
                     {Vkt::Measure::EMeasure_vktsec, "c0ffee1234"}};
        // One info is added per node in the order listed, each with result 1 until ima.boot
        // changes it.
        for (const auto& node : nodes) {
            auto* info = boot.add_infos();
            info->set_ntype(node.type);
            info->set_strmeasurecode(node.code);
            info->set_nresult(1);
        }
    }
};

}  // namespace standin

namespace {

namespace Com = Vkt::ComDefine;
namespace Msr = Vkt::Measure;
using standin::Context;
using standin::MeasureState;
using standin::Request;

// The module number given to checkNoBody and readRequest.
constexpr int kModule = Com::Module_Measure;
// With 23 files, the first query raises processed to 23/2 = 11 and the second sets it to the full
// 23.
constexpr int kFullScanQueries = 2;  // the scan completes on the second state query

MeasureState& measure(Context& ctx) { return ctx.state<MeasureState>(); }

// Starts a full scan. Calling it again during a scan, or after one has completed, resets the
// counters, and initState drops from 3 back to 2.
void onStart(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    measure(ctx).initState = 2;  // no longer initial while the scan runs
    measure(ctx).fullScanLeft = kFullScanQueries;
    measure(ctx).fullScanDone = 0;
    ctx.ack();
}

// Reports 1 before any scan, 2 while one runs and 3 after one completes, or whatever ima.init last
// stored.
void onInitState(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    Msr::ImaInitStateAsr answer;
    answer.set_nstate(measure(ctx).initState);
    ctx.answer(answer.SerializeAsString());
}

void onScanState(Context& ctx, const Request& req) {
    Msr::SystemScanStateReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    // Both fields must be present and nSessionTask must be 0. An nTaskId of 0 asks about the full
    // scan; any other value asks about a single scan task.
    if (!query.has_ntaskid() || !query.has_nsessiontask() || query.nsessiontask() != 0) {
        ctx.error("scan state request needs nTaskId and nSessionTask 0");
        return;
    }
    MeasureState& s = measure(ctx);
    Msr::SystemScanStateAsr answer;
    answer.set_ntaskid(query.ntaskid());
    // The default total is the file count; the single-task branch overrides it with 1.
    answer.set_ntotal(static_cast<int>(s.files.size()));
    // A single task must be one onSingleScan issued. Such tasks are always reported finished:
    // state 4, with 1 of 1 processed.
    if (query.ntaskid() != 0) {
        bool known = false;
        for (int task : s.singleTasks) known = known || task == query.ntaskid();
        if (!known) {
            ctx.error("no single scan task " + std::to_string(query.ntaskid()));
            return;
        }
        answer.set_ncurscanstate(4);
        answer.set_ntotal(1);
        answer.set_nprocessed(1);
    } else if (s.fullScanLeft > 0) {
        --s.fullScanLeft;
        // Integer division, so with 23 files the partial step is 11 and the rounding gap is closed
        // on completion.
        s.fullScanDone += static_cast<int>(s.files.size()) / kFullScanQueries;
        // On the last counted query the scan is closed: fullScanLeft goes back to -1, processed is
        // set to the whole list, and initState becomes 3.
        if (s.fullScanLeft == 0) {
            s.fullScanLeft = -1;
            s.fullScanDone = static_cast<int>(s.files.size());
            s.initState = 3;
            answer.set_ncurscanstate(4);
        } else {
            // State 2 is reported while the scan is still in progress.
            answer.set_ncurscanstate(2);
        }
        answer.set_nprocessed(s.fullScanDone);
    } else {
        // With no scan running, the answer is 4 with every file processed if initState is 3,
        // whether a scan completed or ima.init set it; otherwise it is 0 and 0.
        answer.set_ncurscanstate(s.initState == 3 ? 4 : 0);
        answer.set_nprocessed(s.initState == 3 ? static_cast<int>(s.files.size()) : 0);
    }
    ctx.answer(answer.SerializeAsString());
}

// Answers the current length of files, including paths added by single scans.
void onImaCount(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    Msr::ImaCountAsr answer;
    answer.set_ncount(static_cast<int>(measure(ctx).files.size()));
    ctx.answer(answer.SerializeAsString());
}

void onImaContent(Context& ctx, const Request& req) {
    Msr::ImaContentReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    // The start must be non-negative, between 1 and 15 rows may be asked for, and no search string
    // is accepted. A start past the end is not an error; it yields an empty page.
    if (query.nstart() < 0 || query.ncount() < 1 || query.ncount() > 15 || query.has_strsearch()) {
        ctx.error("content request out of range");
        return;
    }
    const std::vector<std::string>& files = measure(ctx).files;
    Msr::ImaContentAsr answer;
    // Stops at whichever comes first, the list end or start+count; for example, start 20 and count
    // 15 over 23 files returns entries 20, 21 and 22.
    for (size_t i = static_cast<size_t>(query.nstart());
         i < files.size() && i < static_cast<size_t>(query.nstart() + query.ncount()); ++i) {
        auto* entry = answer.add_imacontent();
        entry->set_strpath(files[i]);
        // A fixed four-byte value built with an explicit length so that its embedded zero byte is
        // kept.
        entry->set_strhashcode(std::string("\x5f\x1c\x00\x9e", 4));
        // The size is 4096 plus the row index, so every row differs.
        entry->set_nfilesize(4096 + static_cast<int>(i));
        entry->set_nstate(1);
    }
    ctx.answer(answer.SerializeAsString());
}

void onSingleScan(Context& ctx, const Request& req) {
    Msr::SingleScanReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    // Exactly one path is accepted, and it must be non-empty and begin with '/'.
    if (query.strpath_size() != 1 || query.strpath(0).empty() || query.strpath(0)[0] != '/') {
        ctx.error("single scan takes one absolute path");
        return;
    }
    MeasureState& s = measure(ctx);
    bool listed = false;
    // The path is appended only if it is not already listed, so scanning a listed file leaves the
    // count unchanged.
    for (const std::string& f : s.files) listed = listed || f == query.strpath(0);
    if (!listed) s.files.push_back(query.strpath(0));
    Msr::SingleScanAsr answer;
    // Hands out the current number, then increments it; the first call returns 101.
    answer.set_ntaskid(s.nextTask++);
    // Recording the task here is what lets onScanState accept it.
    s.singleTasks.push_back(answer.ntaskid());
    ctx.answer(answer.SerializeAsString());
}

// Accepts 0 to 4 and stores the value for onGetInterval.
void onSetInterval(Context& ctx, const Request& req) {
    Msr::DyTimeInterval config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    if (config.nvalue() < 0 || config.nvalue() > 4) {
        ctx.error("interval out of range");
        return;
    }
    measure(ctx).interval = config.nvalue();
    ctx.ack();
}

void onGetInterval(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    Msr::DyTimeInterval answer;
    answer.set_nvalue(measure(ctx).interval);
    ctx.answer(answer.SerializeAsString());
}

// The details are omitted when dynamicState is 1 or 2 and sent in full for any other value.
void onDynamicReport(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    const MeasureState& s = measure(ctx);
    Msr::DyGetScanStateAsr answer;
    answer.set_nstate(s.dynamicState);
    if (s.dynamicState != 1 && s.dynamicState != 2) {
        for (const auto& d : s.dynamic) *answer.add_details() = d;
    }
    ctx.answer(answer.SerializeAsString());
}

// Serialises the stored report as it stands, including any results ima.boot set.
void onBootReport(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    ctx.answer(measure(ctx).boot.SerializeAsString());
}

// Succeeds only when the whole text is one integer: "12" passes, while "12x", "12 " and "" fail
// because extraction fails or stops short of the end.
bool readInt(const std::string& text, int& out) {
    std::istringstream in(text);
    return static_cast<bool>(in >> out) && in.eof();
}

}  // namespace

// Registers ten command handlers and four settings, all working on MeasureState.
VKT_STANDIN_MODULE(measure) {
    standin::addHandler(Com::measure_Start, onStart);
    standin::addHandler(Com::measure_ImaInitState, onInitState);
    standin::addHandler(Com::measure_SystemScanState, onScanState);
    standin::addHandler(Com::measure_ImaCount, onImaCount);
    standin::addHandler(Com::measure_ImaContent, onImaContent);
    standin::addHandler(Com::measure_ImaSingleScan, onSingleScan);
    standin::addHandler(Com::measure_DyConfigTimeInterval, onSetInterval);
    standin::addHandler(Com::measure_DyGetTimeInterval, onGetInterval);
    standin::addHandler(Com::measure_DyGetScanState, onDynamicReport);
    standin::addHandler(Com::measure_completeMeasure, onBootReport);

    // Any integer is accepted, with no range check.
    standin::addSetting("ima.init",
                        [](standin::StateStore& store, const std::string& v, std::string& why) {
                            int n = 0;
                            // The comma expression stores the reason and then returns false.
                            if (!readInt(v, n)) return why = "a number", false;
                            store.get<MeasureState>().initState = n;
                            return true;
                        });
    standin::addSetting("ima.dynamic",
                        [](standin::StateStore& store, const std::string& v, std::string& why) {
                            int n = 0;
                            if (!readInt(v, n)) return why = "a number", false;
                            store.get<MeasureState>().dynamicState = n;
                            return true;
                        });
    // Accepts 0 up to the current length, so the list can only shrink; after a setting of 5, a
    // later value of 10 is refused with "0 to 5".
    standin::addSetting("ima.dynamicCount",
                        [](standin::StateStore& store, const std::string& v, std::string& why) {
                            int n = 0;
                            auto& list = store.get<MeasureState>().dynamic;
                            if (!readInt(v, n) || n < 0 || n > static_cast<int>(list.size()))
                                return why = "0 to " + std::to_string(list.size()), false;
                            list.resize(static_cast<size_t>(n));
                            return true;
                        });
    standin::addSetting("ima.boot",
                        [](standin::StateStore& store, const std::string& v, std::string& why) {
                            auto& boot = store.get<MeasureState>().boot;
                            std::istringstream in(v);
                            std::vector<int> results;
                            // Splits the value on commas; "1,1,2,1,1" gives five results, and an
                            // empty piece such as in "1,,1" fails readInt.
                            for (std::string piece; std::getline(in, piece, ',');) {
                                int n = 0;
                                if (!readInt(piece, n)) return why = "results R,R,R,R,R", false;
                                results.push_back(n);
                            }
                            // Every piece must parse and the count must equal the number of nodes
                            // (five) before any result is written, so a bad value changes nothing.
                            if (results.size() != static_cast<size_t>(boot.infos_size()))
                                return why = "one result per node", false;
                            for (size_t i = 0; i < results.size(); ++i)
                                boot.mutable_infos(static_cast<int>(i))->set_nresult(results[i]);
                            return true;
                        });
}
