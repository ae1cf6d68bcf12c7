// System protection: the six protected lists (processes, kernel modules kept
// loaded and kept out, software kept installed, key directories and files) and
// the two signature checks. Their modes are the working-mode module's and
// their exception processes the exception module's.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.HostInfo.pb.h"
#include "Vkt.SystemProtect.pb.h"
#include "tools/standin/StandinModules.h"

namespace SP = Vkt::SystemProtect;
namespace Com = Vkt::ComDefine;

namespace standin {

// Holds the six protected lists, one per record type, and the two signature-check states.
struct ProtectState {
    std::vector<SP::ProProtectContent> progress;
    std::vector<SP::KernelContent> kernel;
    std::vector<SP::KernelBlkProtectContent> kernelBlk;
    std::vector<SP::SoftUnloadProtectContent> softUnload;
    std::vector<SP::DirProtectContent> dir;
    std::vector<SP::FileProtectContent> file;
    int appSign = 1;     // ".rpm.sig"
    int kernelSign = 0;  // ".mod.sig"

    // Seeds two entries per list, except the directory list, which gets twenty.
    ProtectState() {
        auto& sshd = progress.emplace_back();
        sshd.set_nstate(1);
        sshd.set_strpath("/usr/sbin/sshd");
        sshd.set_strproname("sshd");
        sshd.set_strdescription("remote login");
        auto& agent = progress.emplace_back();  // listed without a description
        agent.set_strpath("/usr/bin/vktsecd");
        agent.set_strproname("vktsecd");

        auto& vktsec = kernel.emplace_back();
        vktsec.set_nstate(1);
        vktsec.set_strpath("/lib/modules/vkt/vktsec.ko");
        vktsec.set_strmodename("vktsec");
        vktsec.set_strdescription("agent module");
        auto& ext4 = kernel.emplace_back();
        ext4.set_strpath("/lib/modules/vkt/ext4.ko");
        ext4.set_strmodename("ext4");

        auto& usb = kernelBlk.emplace_back();
        usb.set_strpath("/lib/modules/blk/usb-storage.ko");
        usb.set_strname("usb-storage");
        usb.set_strdesc("usb storage");
        auto& floppy = kernelBlk.emplace_back();  // its name never filled in
        floppy.set_strpath("/lib/modules/blk/floppy.ko");

        auto& soft = softUnload.emplace_back();
        soft.set_strsoftname("vktsec");
        soft.set_strsoftfullname("vktsec-agent-3.2");
        soft.set_strdesc("agent");
        auto& ssh = softUnload.emplace_back();
        ssh.set_strsoftname("openssh-server");
        ssh.set_strsoftfullname("openssh-server-8.4");

        // Twenty directories: two pages.
        auto& etc = dir.emplace_back();
        etc.set_nstate(1);
        etc.set_strpath("/etc");
        etc.set_strdesc("system config");
        etc.set_bisincludesubdir(true);
        // Adds "/opt/app/data02" to "/opt/app/data20", 19 entries with only a path, making 20 with
        // /etc.
        for (int i = 2; i <= 20; ++i) {
            char path[32];
            std::snprintf(path, sizeof path, "/opt/app/data%02d", i);
            dir.emplace_back().set_strpath(path);
        }

        auto& passwd = file.emplace_back();
        passwd.set_strpath("/etc/passwd");
        passwd.set_strdesc("accounts");
        // The file entries carry their own ids, 7 and 8.
        passwd.set_nid(7);
        auto& shadow = file.emplace_back();
        shadow.set_strpath("/etc/shadow");
        shadow.set_nid(8);
    }
};

}  // namespace standin

namespace {

using standin::Context;
using standin::ProtectState;
using standin::Request;

// Per record type: its list, what an add must carry, and the record without
// its description (a change may alter the description only).
template <class Record>
struct Traits;

// For each specialisation, list returns the ProtectState vector that onConfig edits, and key
// decides duplicates on add.
template <>
struct Traits<SP::ProProtectContent> {
    static auto& list(ProtectState& s) { return s.progress; }
    static bool complete(const SP::ProProtectContent& r) { return r.strpath()[0] == '/'; }
    static void strip(SP::ProProtectContent& r) { r.clear_strdescription(); }
    static const std::string& key(const SP::ProProtectContent& r) { return r.strpath(); }
};
template <>
struct Traits<SP::KernelContent> {
    static auto& list(ProtectState& s) { return s.kernel; }
    // Kernel modules must also carry a module name to be added.
    static bool complete(const SP::KernelContent& r) {
        return r.strpath()[0] == '/' && !r.strmodename().empty();
    }
    static void strip(SP::KernelContent& r) { r.clear_strdescription(); }
    static const std::string& key(const SP::KernelContent& r) { return r.strpath(); }
};
template <>
struct Traits<SP::KernelBlkProtectContent> {
    static auto& list(ProtectState& s) { return s.kernelBlk; }
    static bool complete(const SP::KernelBlkProtectContent& r) { return r.strpath()[0] == '/'; }
    static void strip(SP::KernelBlkProtectContent& r) { r.clear_strdesc(); }
    static const std::string& key(const SP::KernelBlkProtectContent& r) { return r.strpath(); }
};
template <>
struct Traits<SP::SoftUnloadProtectContent> {
    static auto& list(ProtectState& s) { return s.softUnload; }
    // Software is keyed by its short name rather than a path, and both names are required.
    static bool complete(const SP::SoftUnloadProtectContent& r) {
        return !r.strsoftname().empty() && !r.strsoftfullname().empty();
    }
    static void strip(SP::SoftUnloadProtectContent& r) { r.clear_strdesc(); }
    static const std::string& key(const SP::SoftUnloadProtectContent& r) { return r.strsoftname(); }
};
template <>
struct Traits<SP::DirProtectContent> {
    static auto& list(ProtectState& s) { return s.dir; }
    static bool complete(const SP::DirProtectContent& r) { return r.strpath()[0] == '/'; }
    static void strip(SP::DirProtectContent& r) { r.clear_strdesc(); }
    static const std::string& key(const SP::DirProtectContent& r) { return r.strpath(); }
};
template <>
struct Traits<SP::FileProtectContent> {
    static auto& list(ProtectState& s) { return s.file; }
    static bool complete(const SP::FileProtectContent& r) { return r.strpath()[0] == '/'; }
    static void strip(SP::FileProtectContent& r) { r.clear_strdesc(); }
    static const std::string& key(const SP::FileProtectContent& r) { return r.strpath(); }
};

// Takes a copy, so the listed record keeps its description.
template <class Record>
Record stripped(Record r) {
    Traits<Record>::strip(r);
    return r;
}

// Handles all six config commands; Config is the request message and Record its content type,
// chosen at registration.
template <class Config, class Record>
void onConfig(Context& ctx, const Request& req) {
    Config config;
    if (!standin::readRequest(ctx, req, Com::Module_SystemProtect, config)) return;
    // Exactly one item per request.
    if (config.contents_size() != 1) {
        ctx.error("exactly one protected item is changed at a time");
        return;
    }
    const Record& sent = config.contents(0);
    auto& list = Traits<Record>::list(ctx.state<ProtectState>());
    switch (config.nop()) {
        // An add must pass complete and must not share a key with a listed item.
        case Com::Op_add: {
            // An empty path reads as "\0" here, which is no "/".
            if (!Traits<Record>::complete(sent)) {
                ctx.error("protected item incomplete or its path not absolute");
                return;
            }
            bool listed = std::any_of(list.begin(), list.end(), [&](const Record& r) {
                return Traits<Record>::key(r) == Traits<Record>::key(sent);
            });
            if (listed) {
                ctx.error("protected item already listed");
                return;
            }
            list.push_back(sent);
            break;
        }
        case Com::Op_del:
            // The record as sent is handed to eraseListed, which reports its own error.
            if (!standin::eraseListed(ctx, list, sent, "no such protected item")) return;
            break;
        // Finds the first listed record that sameRecord matches once both copies lose their
        // description, so a change that alters any other field finds no match.
        case Com::Op_change: {
            auto same = std::find_if(list.begin(), list.end(), [&](const Record& r) {
                return standin::sameRecord(stripped(r), stripped(sent));
            });
            if (same == list.end()) {
                ctx.error("no such protected item");
                return;
            }
            *same = sent;
            break;
        }
        default:
            ctx.error("unknown operation");
            return;
    }
    ctx.ack();
}

// Copies rows start to start+count-1 that exist; a count of 0 gives an empty page, which
// answerCount relies on.
template <class List, class Record>
std::string pageOf(const std::vector<Record>& items, int start, int count) {
    List page;
    for (int i = start; i < static_cast<int>(items.size()) && i - start < count; ++i)
        *page.add_protectcontent() = items[static_cast<size_t>(i)];
    return page.SerializeAsString();
}

// Count and page of a type; false for a type outside the command's family.
bool listOf(ProtectState& s, int type, bool secondFamily, int start, int count, size_t& total,
            std::string& page) {
    // kernelBlk and softunload belong to the second family and all other types to the first; a
    // type asked through the wrong family's command is refused, for example kernelBlk through
    // protect_Count.
    if ((type == SP::Content_kernelBlk || type == SP::Content_softunload) != secondFamily)
        return false;
    switch (type) {
        case SP::Content_pro:
            total = s.progress.size();
            page = pageOf<SP::ProProtectContentAsr>(s.progress, start, count);
            return true;
        case SP::Content_kernel:
            total = s.kernel.size();
            page = pageOf<SP::KernelContentAsr>(s.kernel, start, count);
            return true;
        case SP::Content_dir:
            total = s.dir.size();
            page = pageOf<SP::DirProtectContentAsr>(s.dir, start, count);
            return true;
        case SP::Content_file:
            total = s.file.size();
            page = pageOf<SP::FileProtectContentAsr>(s.file, start, count);
            return true;
        case SP::Content_kernelBlk:
            total = s.kernelBlk.size();
            page = pageOf<SP::KernelBlkProtectContentAsr>(s.kernelBlk, start, count);
            return true;
        case SP::Content_softunload:
            total = s.softUnload.size();
            page = pageOf<SP::SoftUnloadProtectContentAsr>(s.softUnload, start, count);
            return true;
        default:
            return false;
    }
}

// Passes start 0 and count 0, so only the total is used and the page stays empty.
void answerCount(Context& ctx, const Request& req, bool secondFamily) {
    SP::ContentCountReq query;
    if (!standin::readRequest(ctx, req, Com::Module_SystemProtect, query)) return;
    size_t total = 0;
    std::string page;
    if (!listOf(ctx.state<ProtectState>(), query.ntype(), secondFamily, 0, 0, total, page)) {
        ctx.error("content type " + std::to_string(query.ntype()) + " not counted here");
        return;
    }
    SP::ContentCountAsr answer;
    answer.set_ntype(query.ntype());
    answer.set_ncount(static_cast<uint32_t>(total));
    ctx.answer(answer.SerializeAsString());
}

void answerContent(Context& ctx, const Request& req, bool secondFamily) {
    SP::ContentReq query;
    if (!standin::readRequest(ctx, req, Com::Module_SystemProtect, query)) return;
    // A start past the end is not an error; it gives an empty page.
    if (query.nstart() < 0 || query.ncount() < 1) {
        ctx.error("page out of range");
        return;
    }
    size_t total = 0;
    SP::ContentAsr answer;
    if (!listOf(ctx.state<ProtectState>(), query.ntype(), secondFamily, query.nstart(),
                query.ncount(), total, *answer.mutable_bycontents())) {
        ctx.error("content type " + std::to_string(query.ntype()) + " not listed here");
        return;
    }
    answer.set_ntype(query.ntype());
    ctx.answer(answer.SerializeAsString());
}

// The signature check a file name stands for; null for another name.
int* signState(ProtectState& s, const std::string& file) {
    if (file == ".rpm.sig") return &s.appSign;
    if (file == ".mod.sig") return &s.kernelSign;
    return nullptr;
}

// Reads one signature check by its file name; the answer message comes from HostInfo.
void onSystemFileState(Context& ctx, const Request& req) {
    Vkt::Base::SystemFileStateReq query;
    if (!standin::readRequest(ctx, req, Com::Module_SystemProtect, query)) return;
    int* state = signState(ctx.state<ProtectState>(), query.strfilename());
    if (state == nullptr) {
        ctx.error("no signature check " + query.strfilename());
        return;
    }
    Vkt::HostInfo::SystemFileStateAsr answer;
    answer.set_strfilename(query.strfilename());
    answer.set_nstate(*state);
    ctx.answer(answer.SerializeAsString());
}

void onConfigSystemFileState(Context& ctx, const Request& req) {
    Vkt::HostInfo::ConfigSystemFileStateReq config;
    if (!standin::readRequest(ctx, req, Com::Module_SystemProtect, config)) return;
    int* state = signState(ctx.state<ProtectState>(), config.strfilename());
    if (state == nullptr) {
        ctx.error("no signature check " + config.strfilename());
        return;
    }
    // Only 0 and 1 are stored.
    if (config.nstate() != 0 && config.nstate() != 1) {
        ctx.error("signature check state out of range");
        return;
    }
    *state = config.nstate();
    ctx.ack();
}

}  // namespace

// The count and content commands share their code and differ only in the family flag; each config
// command gets its own onConfig instance.
VKT_STANDIN_MODULE(protect) {
    standin::addHandler(Com::protect_Count,
                        [](Context& ctx, const Request& req) { answerCount(ctx, req, false); });
    standin::addHandler(Com::protect_GetCount2,
                        [](Context& ctx, const Request& req) { answerCount(ctx, req, true); });
    standin::addHandler(Com::protect_GetContent,
                        [](Context& ctx, const Request& req) { answerContent(ctx, req, false); });
    standin::addHandler(Com::protect_GetContent2,
                        [](Context& ctx, const Request& req) { answerContent(ctx, req, true); });
    standin::addHandler(Com::protect_ConfigProContent,
                        onConfig<SP::ConfigProContentReq, SP::ProProtectContent>);
    standin::addHandler(Com::protect_ConfigKernelContent,
                        onConfig<SP::ConfigKernelContentReq, SP::KernelContent>);
    standin::addHandler(Com::protect_configKernelBlkContent,
                        onConfig<SP::ConfigKernelBlkContentReq, SP::KernelBlkProtectContent>);
    standin::addHandler(Com::protect_configSoftUnloadContent,
                        onConfig<SP::ConfigSoftUnloadContentReq, SP::SoftUnloadProtectContent>);
    standin::addHandler(Com::protect_ConfigDirContent,
                        onConfig<SP::ConfigDirContentReq, SP::DirProtectContent>);
    standin::addHandler(Com::protect_ConfigFileContent,
                        onConfig<SP::ConfigFileContentReq, SP::FileProtectContent>);
    standin::addHandler(Com::protect_systemFileState, onSystemFileState);
    standin::addHandler(Com::protect_configSystemFileState, onConfigSystemFileState);
}
