// Mandatory access control: the model, the system's users, the subjects
// placed on levels 1 to 10 and the objects (files and directories) per level
// and type. A change is seen by the next query; a restarted agent starts again
// from the defaults below. Its working mode lives with every other module's in
// WorkingModeModule.cpp, its exception processes in ExceptionModule.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Vkt.AccessControl.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "tools/standin/StandinModules.h"

namespace standin {

// The handlers reach this through ctx.state and the users setting through store.get.
struct AccessState {
    int model = Vkt::AccessControl::AccessMode_BLP;
    Vkt::AccessControl::LookUserAsr users;
    std::map<int, std::vector<Vkt::AccessControl::PriDetail>> subjects;  // by level
    // By level and type (1 file, 2 directory), in listing order.
    std::map<std::pair<int, int>, std::vector<Vkt::AccessControl::ObjectDetail>> objects;

    // Starts with four users and root alone as a subject on level 10. It also holds seventeen
    // directories on level 3 and three files on level 5; no other level holds anything.
    AccessState() {
        const struct {
            const char* name;
            const char* full;
            int id;
        } known[] = {{"root", "root", 0},
                     {"secadm", "Security Admin", 1001},
                     {"alice", "Alice Liu", 1002},
                     {"bob", "Bob Wang", 1003}};
        for (const auto& k : known) {
            auto* user = users.add_users();
            user->set_strusername(k.name);
            user->set_strfullname(k.full);
            user->set_nuserid(k.id);
        }
        Vkt::AccessControl::PriDetail root;
        root.set_strusername("root");
        root.set_strfullname("root");
        root.set_nuserid(0);
        root.set_nrank(10);
        subjects[10].push_back(root);

        // Level 3 holds more directories than one page of 15 shows.
        addObject(3, 2, "/etc/");
        // With /etc/ at index 0, level 3 lists 17 directories, with dept01 to dept16 at indices 1
        // to 16. A second page starting at 15 therefore holds dept15 and dept16.
        for (int i = 1; i <= 16; ++i) {
            char path[40];
            std::snprintf(path, sizeof(path), "/srv/share/dept%02d", i);
            addObject(3, 2, path);
        }
        for (const char* path : {"/etc/passwd", "/etc/shadow", "/etc/ssh/sshd_config"}) {
            addObject(5, 1, path);
        }
    }

    // Appends in listing order without the duplicate and absolute-path checks that onConfigObject
    // applies. The type only forms half of the key and is not stored in the record.
    void addObject(int level, int type, const std::string& path) {
        Vkt::AccessControl::ObjectDetail object;
        object.set_strpath(path);
        object.set_nrank(level);
        objects[{level, type}].push_back(object);
    }
};

}  // namespace standin

namespace {

namespace Acc = Vkt::AccessControl;
namespace Com = Vkt::ComDefine;
using standin::Context;
using standin::Request;

constexpr int kModule = Com::Module_AccessControl;

void onGetMode(Context& ctx, const Request& req) {
    if (!standin::checkModule(ctx, req, kModule)) return;
    Acc::AccessModeConfig config;
    // The model starts as BLP and only onConfigMode changes it, accepting BLP and Biba alone, so
    // the cast stays within the enum.
    config.set_nmode(static_cast<Acc::EAccessMode>(ctx.state<standin::AccessState>().model));
    ctx.answer(config.SerializeAsString());
}

void onConfigMode(Context& ctx, const Request& req) {
    Acc::AccessModeConfig config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    if ((config.nmode() != Acc::AccessMode_BLP && config.nmode() != Acc::AccessMode_Biba)) {
        ctx.error("unknown access control model");
        return;
    }
    ctx.state<standin::AccessState>().model = config.nmode();
    ctx.ack();
}

// Takes no body; the answer is the whole user list, which the users setting replaces wholesale.
void onAllUsers(Context& ctx, const Request& req) {
    if (!standin::checkNoBody(ctx, req, kModule)) return;
    ctx.answer(ctx.state<standin::AccessState>().users.SerializeAsString());
}

void onPriDetail(Context& ctx, const Request& req) {
    Acc::PriDetailReq query;
    if (!standin::readRequest(ctx, req, kModule, query)) return;
    // Levels run from 1 to 10. Indexing subjects creates an empty entry for a level never set,
    // which answers with no rows.
    if (query.nrank() < 1 || query.nrank() > 10) {
        ctx.error("level out of range");
        return;
    }
    Acc::PriDetailAsr answer;  // its own nRank stays unset, as the agent sends it
    for (const auto& subject : ctx.state<standin::AccessState>().subjects[query.nrank()]) {
        *answer.add_pridetails() = subject;
    }
    ctx.answer(answer.SerializeAsString());
}

void onConfigPriUser(Context& ctx, const Request& req) {
    Acc::ConfigPriUserReq config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    auto& state = ctx.state<standin::AccessState>();
    // Changes apply in order and each is kept at once, so when a later change fails, the earlier
    // ones of the same request stay applied.
    for (const auto& change : config.pridetails()) {
        if (change.nrank() < 1 || change.nrank() > 10) {
            ctx.error("level out of range");
            return;
        }
        auto& level = state.subjects[change.nrank()];
        // Subjects match by user name within one level only, so the same user may stand on several
        // levels.
        auto same = std::find_if(level.begin(), level.end(), [&](const Acc::PriDetail& s) {
            return s.strusername() == change.strusername();
        });
        // nope 1 adds and nope 2 removes. The op field is cleared before storing, so listed
        // subjects never carry it.
        if (change.nope() == 1) {
            if (same != level.end()) {
                ctx.error("subject already on this level");
                return;
            }
            Acc::PriDetail added = change;
            added.clear_nope();
            level.push_back(added);
        } else if (change.nope() == 2) {
            if (same == level.end()) {
                ctx.error("no such subject on this level");
                return;
            }
            level.erase(same);
        } else {
            ctx.error("unknown operation");
            return;
        }
    }
    ctx.ack();
}

// The checks the three object commands share: the model the console works
// with, a level and a type it can name.
bool checkObjectScope(Context& ctx, bool hasMode, int mode, int level, int type) {
    // The model must be present and be BLP or Biba, but it is used for nothing else: objects are
    // kept per level and type only and are shared by both models.
    if (!hasMode || (mode != Acc::AccessMode_BLP && mode != Acc::AccessMode_Biba)) {
        ctx.error("object request without an access model");
        return false;
    }
    if (level < 1 || level > 10) {
        ctx.error("level out of range");
        return false;
    }
    if (type != 1 && type != 2) {
        ctx.error("object type out of range");
        return false;
    }
    return true;
}

void onObjectCount(Context& ctx, const Request& req) {
    Acc::ObjectCountReq query;
    if (!standin::readRequest(ctx, req, kModule, query) ||
        !checkObjectScope(ctx, query.has_mode(), query.mode(), query.nrank(), query.ntype())) {
        return;
    }
    Acc::ObjectCountAsr answer;
    // Indexing the map adds an empty entry for an unseen level and type, so the count is 0 rather
    // than an error.
    answer.set_ncount(static_cast<int>(
        ctx.state<standin::AccessState>().objects[{query.nrank(), query.ntype()}].size()));
    answer.set_nrank(query.nrank());
    answer.set_ntype(query.ntype());
    ctx.answer(answer.SerializeAsString());
}

void onObjectDetail(Context& ctx, const Request& req) {
    Acc::ObjectDetailReq query;
    if (!standin::readRequest(ctx, req, kModule, query) ||
        !checkObjectScope(ctx, query.has_mode(), query.mode(), query.nrank(), query.ntype())) {
        return;
    }
    if (query.nstart() < 0 || query.ncount() < 1) {
        ctx.error("object rows out of range");
        return;
    }
    const auto& level = ctx.state<standin::AccessState>().objects[{query.nrank(), query.ntype()}];
    Acc::ObjectDetailAsr answer;
    answer.set_ntype(query.ntype());
    // Rows run from nstart up to nstart + ncount, cut off at the list's end. nstart 15 with ncount
    // 15 on level 3 directories gives dept15 and dept16, and a start past the end gives an empty
    // answer.
    for (size_t i = static_cast<size_t>(query.nstart());
         i < level.size() && i < static_cast<size_t>(query.nstart()) + query.ncount(); ++i) {
        *answer.add_arrdetail() = level[i];
    }
    ctx.answer(answer.SerializeAsString());
}

void onConfigObject(Context& ctx, const Request& req) {
    Acc::ConfigObjectReq config;
    if (!standin::readRequest(ctx, req, kModule, config)) return;
    // A request naming no object is an error, not a silent ack.
    if (config.objectdetails_size() == 0) {
        ctx.error("no object named");
        return;
    }
    auto& state = ctx.state<standin::AccessState>();
    // The level comes from each object and the type from the request as a whole. As in
    // onConfigPriUser, objects handled before a failing one stay changed.
    for (const auto& object : config.objectdetails()) {
        if (!checkObjectScope(ctx, config.has_mode(), config.mode(), object.nrank(),
                              config.ntype())) {
            return;
        }
        auto& level = state.objects[{object.nrank(), config.ntype()}];
        if (config.nop() == 1) {
            // Added paths must start with '/' and be new on their level; the same path may still
            // sit on several levels or under both types.
            if (object.strpath().empty() || object.strpath()[0] != '/') {
                ctx.error("object path is not absolute");
                return;
            }
            auto same = std::find_if(level.begin(), level.end(), [&](const Acc::ObjectDetail& o) {
                return o.strpath() == object.strpath();
            });
            if (same != level.end()) {
                ctx.error("object already on this level");
                return;
            }
            level.push_back(object);
        } else if (config.nop() == 2) {
            // Removal is left to eraseListed, with the whole object record the request names.
            if (!standin::eraseListed(ctx, level, object, "no such object on this level")) return;
        } else {
            ctx.error("unknown operation");
            return;
        }
    }
    ctx.ack();
}

// Setting "users N": the user list becomes N generated users user00001,
// user00002, ... (short records, so a list near the console's body limit holds
// many rows).
bool setUsers(standin::StateStore& store, const std::string& value, std::string& why) {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    // Accepts only a whole decimal number from 0 to 1000000. An empty value, trailing text or an
    // out-of-range count changes nothing and says why.
    if (value.empty() || *end != '\0' || n < 0 || n > 1000000) {
        why = "users takes a count from 0 to 1000000";
        return false;
    }
    auto& users = store.get<standin::AccessState>().users;
    // The list is replaced, not extended: for n 3 it holds user00001 to user00003 with ids 10001
    // to 10003 and empty full names, and n 0 leaves it empty.
    users.Clear();
    char name[16];
    for (long i = 1; i <= n; ++i) {
        std::snprintf(name, sizeof(name), "user%05ld", i);
        auto* user = users.add_users();
        user->set_strusername(name);
        user->set_strfullname("");
        user->set_nuserid(static_cast<int>(10000 + i));
    }
    return true;
}

}  // namespace

// Registers the users setting and the eight access command handlers.
VKT_STANDIN_MODULE(access) {
    standin::addSetting("users", setUsers);
    standin::addHandler(Com::access_GetMode, onGetMode);
    standin::addHandler(Com::access_ConfigMode, onConfigMode);
    standin::addHandler(Com::access_getAllUsers, onAllUsers);
    standin::addHandler(Com::access_PriDetail, onPriDetail);
    standin::addHandler(Com::access_ConfigPriUser, onConfigPriUser);
    standin::addHandler(Com::access_ObjectCount, onObjectCount);
    standin::addHandler(Com::access_ObjectDetail, onObjectDetail);
    standin::addHandler(Com::access_ConfigObject, onConfigObject);
}
