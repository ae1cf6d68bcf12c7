// Policy import and export (module 9). An export writes the reinforcement
// settings and baseline values into a file of this stand-in's own format,
// "vktsec_policy.conf" in the directory asked for; an import reads such a
// file back and applies it whole, or nothing of it. Both stay inside the
// directory given by the setting policy-dir; without it they are refused.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemConfig.pb.h"
#include "tools/standin/StandinModules.h"
#include "tools/standin/modules/ReinforceState.h"

namespace standin {
// Set only by the policy-dir setting.
struct PolicyState {
    std::string dir;  // canonical; empty: import and export refused
};
}  // namespace standin

namespace {

namespace Com = Vkt::ComDefine;
namespace fs = std::filesystem;
using standin::Context;
using standin::PolicyState;
using standin::ReinforceState;
using standin::Request;

// The first line of a policy file must equal this exactly.
const char* const kHeader = "vktsec-standin-policy 1";
const char* const kFileName = "vktsec_policy.conf";
// Import refuses files larger than 1 MiB.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// The path, links resolved, when it lies inside the policy directory.
bool insidePolicyDir(const PolicyState& policy, const std::string& path, fs::path& resolved,
                     std::string& error) {
    if (policy.dir.empty()) {
        error = "no policy directory configured";
        return false;
    }
    if (path.empty() || path[0] != '/') {
        error = "policy path must be absolute";
        return false;
    }
    std::error_code ec;
    // weakly_canonical resolves the links and dot segments of the existing part of the path, so
    // "/dir/../x" is judged by where it really leads.
    resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        error = "policy path cannot be resolved";
        return false;
    }
    fs::path root(policy.dir);
    auto r = resolved.begin();
    // Compares whole path components: with root "/srv/pol", "/srv/pol/a" passes but "/srv/policy"
    // does not. A path equal to the root passes too.
    for (auto part = root.begin(); part != root.end(); ++part, ++r) {
        if (r == resolved.end() || *r != *part) {
            error = "policy path outside the policy directory";
            return false;
        }
    }
    return true;
}

// Base-10 parsing of the whole text, within low to high: "" and "2 " fail, "07" gives 7, and a
// value beyond the range of long fails through errno.
bool readNumber(const std::string& text, int low, int high, int& out) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

// Type 1 takes 1 to 9 digits ("123456789" passes, "1234567890" does not), type 2 takes "true" or
// "false", and any other type takes any text without a newline, since a newline would break the
// line format.
bool validItemValue(const standin::BaselineItemState& item, const std::string& value) {
    if (item.type == 1)
        return !value.empty() && value.size() <= 9 &&
               value.find_first_not_of("0123456789") == std::string::npos;
    if (item.type == 2) return value == "true" || value == "false";
    return value.find('\n') == std::string::npos;
}

// Writes the header, then the three levels, then one line per item in the form that
// applyPolicyText reads back.
std::string policyText(const ReinforceState& state) {
    std::ostringstream out;
    out << kHeader << "\n";
    out << "reinforce.policy-level " << state.policyLevel << "\n";
    out << "reinforce.three-role " << state.threeState << "\n";
    out << "baseline.security-level " << state.securityLevel << "\n";
    for (const auto& item : state.items)
        out << "baseline.item " << item.id << " " << item.value << "\n";
    return out.str();
}

// Parses the whole file into a copy of the state; false names the bad line.
bool applyPolicyText(const std::string& text, ReinforceState& state, std::string& error) {
    std::istringstream in(text);
    std::string line;
    // The header check happens before anything else, so any file without it fails at once.
    if (!std::getline(in, line) || line != kHeader) {
        error = "not a policy file of this agent";
        return false;
    }
    int lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        // Blank lines are skipped but still counted in lineNo.
        if (line.empty()) continue;
        // The key runs up to the first space. A line with no space gives an empty rest, which
        // readNumber rejects.
        std::string key = line.substr(0, line.find(' '));
        std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        bool ok = false;
        if (key == "reinforce.policy-level") {
            ok = readNumber(rest, 1, 3, state.policyLevel);
        } else if (key == "reinforce.three-role") {
            ok = readNumber(rest, 0, 1, state.threeState);
        } else if (key == "baseline.security-level") {
            ok = readNumber(rest, 1, 3, state.securityLevel);
        } else if (key == "baseline.item") {
            int id = 0;
            // The item line is an id, then its value after the next space; the value may contain
            // spaces, so "baseline.item 12 a b" sets item 12 to "a b".
            std::string value = rest.substr(0, rest.find(' '));
            standin::BaselineItemState* item =
                readNumber(value, INT_MIN, INT_MAX, id) ? state.findItem(id) : nullptr;
            std::string itemValue =
                rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
            if (item != nullptr && validItemValue(*item, itemValue)) {
                item->value = itemValue;
                ok = true;
            }
        }
        // An unknown key also ends up here. Lines read before the failure have already changed
        // state, which is why onImport passes a copy.
        if (!ok) {
            error = "not a policy file of this agent (line " + std::to_string(lineNo) + ")";
            return false;
        }
    }
    return true;
}

// Both commands must arrive as module systemConfig.
bool fromModule9(Context& ctx, const Request& req) {
    if (req.module == Com::Module_systemConfig) return true;
    ctx.error("command " + std::to_string(req.command) + " belongs to module 9");
    return false;
}

// The checks run in order: module, request parse, path inside the policy directory, path is a
// directory, baseline loaded, target not a link; only then is the file written.
void onExport(Context& ctx, const Request& req) {
    Vkt::SystemConfig::PolicyExportReq query;
    if (!fromModule9(ctx, req)) return;
    // ParseFromString fails on malformed data or on missing required fields.
    if (!query.ParseFromString(req.data)) {
        ctx.error("request without its required fields");
        return;
    }
    fs::path dir;
    std::string error;
    if (!insidePolicyDir(ctx.state<PolicyState>(), query.strpath(), dir, error)) {
        ctx.error(error);
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        ctx.error("export path is not a directory");
        return;
    }
    ReinforceState& state = ctx.state<ReinforceState>();
    if (!state.loadBaseline(error)) {
        ctx.error(error);
        return;
    }
    fs::path target = dir / kFileName;
    // symlink_status examines the link itself, so a link at the target name is refused instead of
    // being written through.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        ctx.error("export file is a link");
        return;
    }
    // trunc replaces any earlier export at the same name.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << policyText(state);
    out.close();
    // Checking after close catches write and flush failures as well.
    if (!out) {
        ctx.error("policy file not written");
        return;
    }
    ctx.ack();
}

void onImport(Context& ctx, const Request& req) {
    Vkt::SystemConfig::PolicyInportReq query;
    if (!fromModule9(ctx, req)) return;
    if (!query.ParseFromString(req.data)) {
        ctx.error("request without its required fields");
        return;
    }
    fs::path file;
    std::string error;
    if (!insidePolicyDir(ctx.state<PolicyState>(), query.strpath(), file, error)) {
        ctx.error(error);
        return;
    }
    std::error_code ec;
    // status yields "not found" with an error code instead of throwing, and exists then reports
    // false.
    fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) {
        ctx.error("policy file not found");
        return;
    }
    if (fs::is_directory(status)) {
        ctx.error("policy path is a directory");
        return;
    }
    std::uintmax_t size = fs::file_size(file, ec);
    // Only regular files are accepted, and only when their size could be read and is at most
    // kMaxFileSize.
    if (!fs::is_regular_file(status) || ec || size > kMaxFileSize) {
        ctx.error("not a policy file of this agent");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReinforceState& state = ctx.state<ReinforceState>();
    if (!state.loadBaseline(error)) {
        ctx.error(error);
        return;
    }
    // The text is applied to a copy and copied back only on full success, so a bad line anywhere
    // leaves the state untouched.
    ReinforceState updated = state;
    if (!applyPolicyText(text, updated, error)) {
        ctx.error(error);
        return;
    }
    state = updated;
    ctx.ack();
}

}  // namespace

// Registers export and import, and the policy-dir setting without which both are refused.
VKT_STANDIN_MODULE(policy) {
    standin::addHandler(Com::systemconfig_policyOutput, onExport);
    standin::addHandler(Com::systemconfig_policyImport, onImport);
    standin::addSetting(
        "policy-dir", [](standin::StateStore& store, const std::string& value, std::string& error) {
            std::error_code ec;
            // canonical requires the path to exist, and stores the resolved form that
            // insidePolicyDir compares against.
            fs::path dir = fs::canonical(value, ec);
            if (ec || !fs::is_directory(dir, ec)) {
                error = "policy-dir must be an existing directory";
                return false;
            }
            store.get<PolicyState>().dir = dir.string();
            return true;
        });
}
