// vktsec_standin: plays the product's agent for the console.
//
//   vktsec_standin [--socket PATH] [--sign-key PEM] [--log FILE|-] [--control PATH]
//                  [--key-packets LIST] [--split N] [--coalesce] [--close-after-request]
//                  [--set NAME=VALUE]...
//
// The control socket (default: the socket path followed by ".ctl") takes one
// command per line and answers "ok" or "error ...":
//   drop | raw HEX | keys LIST | key KIND | split N | coalesce on|off | close-after-request on|off
//   reply CMD ack|none|error TEXT|answer HEX | clear-replies | reset | set NAME VALUE
//   push TYPE MODULE CMD SEQ HEX | status | quit
// and the modules' own verbs (users N).
// LIST is a comma list of good, wrong, tampered, short, identity ("none":
// no key packet); "keys" sets the opening of later connections, "key" sends
// one more key packet on the current one.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/StandinAgent.h"
#include "tools/standin/StandinFraming.h"

#ifndef VKT_STANDIN_DEFAULT_SIGN_KEY
// Empty unless the build defines it; used as the sign key path when --sign-key is absent.
#define VKT_STANDIN_DEFAULT_SIGN_KEY ""
#endif

namespace {

// Set by onSignal and by the quit command; the main loop tests it between control clients and at
// least every 200 ms while it waits in poll.
volatile sig_atomic_t quitRequested = 0;

void onSignal(int) { quitRequested = 1; }

// Decodes pairs of hex digits, so "0a1F" gives the bytes 0x0a and 0x1f. An odd length fails, but
// an empty string succeeds with no bytes, so raw, push and answer without hex go on with empty
// data.
bool fromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string byte = hex.substr(i, 2);
        long v = std::strtol(byte.c_str(), &end, 16);
        // strtol must consume both characters, so a pair such as "1g", where it stops after one
        // digit, is rejected.
        if (end != byte.c_str() + 2) return false;
        out.push_back(static_cast<char>(v));
    }
    return true;
}

// Answers one control line, without its newline. The first word picks the verb and later fields
// are read with operator>>, so a missing field leaves arg empty. When the agent returns false on
// drop, raw, key or push, the answer is error no connection.
std::string handleCommand(standin::Agent& agent, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string arg;
    if (verb == "drop") return agent.dropConnection() ? "ok" : "error no connection";
    if (verb == "raw") {
        std::string bytes;
        in >> arg;
        if (!fromHex(arg, bytes)) return "error bad hex";
        return agent.sendRaw(bytes) ? "ok" : "error no connection";
    }
    if (verb == "keys") {
        std::vector<standin::KeyPacket> packets;
        in >> arg;
        if (!standin::parseKeyPackets(arg, packets)) return "error bad key list";
        agent.setKeyPackets(packets);
        return "ok";
    }
    if (verb == "key") {
        std::vector<standin::KeyPacket> packets;
        in >> arg;
        // key sends a single packet, so a list naming two or more packets is rejected.
        if (!standin::parseKeyPackets(arg, packets) || packets.size() != 1) return "error bad key";
        return agent.sendKeyPacket(packets[0]) ? "ok" : "error no connection";
    }
    if (verb == "split") {
        size_t n = 0;
        if (!(in >> n)) return "error bad size";
        agent.setSplitWrites(n);
        return "ok";
    }
    if (verb == "coalesce" || verb == "close-after-request") {
        in >> arg;
        if (arg != "on" && arg != "off") return "error on or off";
        if (verb == "coalesce") agent.setCoalesce(arg == "on");
        if (verb == "close-after-request") agent.setCloseAfterRequest(arg == "on");
        return "ok";
    }
    if (verb == "reply") {
        int command = 0;
        std::string kind;
        // After CMD and KIND, the rest of the line with leading spaces skipped is the text, so an
        // error text may hold spaces.
        if (!(in >> command >> kind)) return "error reply CMD KIND [TEXT]";
        std::string text;
        std::getline(in >> std::ws, text);
        std::string bytes;
        // The hex is decoded before the kind check, so "reply 7 answer zz" reports bad hex.
        if (kind == "answer") {
            if (!fromHex(text, bytes)) return "error bad hex";
            text.swap(bytes);
        }
        if (kind != "ack" && kind != "none" && kind != "error" && kind != "answer") {
            return "error kind is ack, none, error or answer";
        }
        agent.setReply(command, kind, text);
        return "ok";
    }
    if (verb == "set") {
        std::string name, value, error;
        if (!(in >> name)) return "error set NAME VALUE";
        // Unlike --set NAME=VALUE on the command line, the value here is the whole rest of the
        // line and may hold spaces or be empty.
        std::getline(in >> std::ws, value);
        return agent.setSetting(name, value, error) ? "ok" : "error " + error;
    }
    if (verb == "clear-replies") {
        agent.clearReplies();
        return "ok";
    }
    if (verb == "reset") {
        agent.resetState();
        return "ok";
    }
    if (verb == "push") {
        standin::Reply reply;
        std::string hex;
        // The hex body may be left off, and then the payload is empty.
        if (!(in >> reply.dataType >> reply.module >> reply.command >> reply.seqId)) {
            return "error push TYPE MODULE CMD SEQ [HEX]";
        }
        in >> hex;
        if (!fromHex(hex, reply.data)) return "error bad hex";
        return agent.push(reply) ? "ok" : "error no connection";
    }
    if (verb == "status") {
        // Answers one line such as "ok connections=2 keyed=1 received=5 violations=0".
        return "ok connections=" + std::to_string(agent.connectionCount()) +
               " keyed=" + (agent.isKeyed() ? "1" : "0") +
               " received=" + std::to_string(agent.received().size()) +
               " violations=" + std::to_string(agent.violations().size());
    }
    // Only raises the flag: serveControl keeps reading this client, so the program ends only after
    // the client closes.
    if (verb == "quit") {
        quitRequested = 1;
        return "ok";
    }
    return "error unknown command";
}

// Serves one control client until it closes or a read or send fails. Input is buffered, so a
// command split over reads, or several packed into one read, are answered line by line in order. A
// last line with no newline is dropped.
void serveControl(standin::Agent& agent, int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string reply = handleCommand(agent, pending.substr(0, eol)) + "\n";
            pending.erase(0, eol + 1);
            // MSG_NOSIGNAL turns a client that has gone away into an error return instead of a
            // SIGPIPE that would end the process.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
        }
    }
}

// Prints the flag summary to stderr; 2 is the exit status for bad arguments.
int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--socket PATH] [--sign-key PEM] [--log FILE|-] [--control PATH]\n"
                 "          [--key-packets LIST] [--split N] [--coalesce] "
                 "[--close-after-request]\n"
                 "          [--set NAME=VALUE]...\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    standin::Options options;
    options.socketPath = "/tmp/.vktsec_1000";
    options.signKeyPath = VKT_STANDIN_DEFAULT_SIGN_KEY;
    std::string controlPath;
    std::vector<standin::KeyPacket> keyPackets{standin::KeyPacket::Good};
    size_t split = 0;
    bool coalesce = false;
    bool closeAfterRequest = false;
    std::vector<std::pair<std::string, std::string>> settings;
    // An unknown flag falls through to usage and status 2, and so does a flag whose value is
    // missing or refused, such as --key-packets with a bad list or --set without '='.
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (flag == "--socket" && value(options.socketPath)) continue;
        if (flag == "--sign-key" && value(options.signKeyPath)) continue;
        if (flag == "--log" && value(options.logPath)) continue;
        if (flag == "--control" && value(controlPath)) continue;
        if (flag == "--key-packets" && value(v) && standin::parseKeyPackets(v, keyPackets))
            continue;
        if (flag == "--split" && value(v)) {
            split = std::strtoul(v.c_str(), nullptr, 10);
            continue;
        }
        if (flag == "--set" && value(v) && v.find('=') != std::string::npos) {
            // Splits at the first '=', so "--set a=b=c" sets a to "b=c".
            settings.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
            continue;
        }
        if (flag == "--coalesce") {
            coalesce = true;
            continue;
        }
        if (flag == "--close-after-request") {
            closeAfterRequest = true;
            continue;
        }
        return usage(argv[0]);
    }
    // By default the control socket sits beside the agent socket, for example
    // /tmp/.vktsec_1000.ctl.
    if (controlPath.empty()) controlPath = options.socketPath + ".ctl";

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // Flags and settings are given to the agent before start is called. A setting the agent
    // refuses ends the program with status 2 and names the setting.
    standin::Agent agent(options);
    agent.setKeyPackets(keyPackets);
    agent.setSplitWrites(split);
    agent.setCoalesce(coalesce);
    agent.setCloseAfterRequest(closeAfterRequest);
    std::string error;
    for (const auto& setting : settings) {
        if (!agent.setSetting(setting.first, setting.second, error)) {
            std::fprintf(stderr, "vktsec_standin: --set %s: %s\n", setting.first.c_str(),
                         error.c_str());
            return 2;
        }
    }
    // A start failure exits with 1 before any control socket exists; a control socket failure
    // stops the started agent before exiting with 1.
    if (!agent.start(&error)) {
        std::fprintf(stderr, "vktsec_standin: %s\n", error.c_str());
        return 1;
    }
    int control = standin::listenUnix(controlPath, 4, &error);
    if (control < 0) {
        std::fprintf(stderr, "vktsec_standin: control socket %s: %s\n", controlPath.c_str(),
                     error.c_str());
        agent.stop();
        return 1;
    }
    std::printf("vktsec_standin listening on %s (control %s)\n", options.socketPath.c_str(),
                controlPath.c_str());
    // Flushed at once because stdout is fully buffered on a pipe, where a process waiting for this
    // line would otherwise not see it.
    std::fflush(stdout);

    while (!quitRequested) {
        pollfd p{control, POLLIN, 0};
        // The 200 ms timeout keeps quitRequested tested. A timeout returns 0 and an interrupted
        // poll returns -1; both are skipped.
        int r = ::poll(&p, 1, 200);
        if (r <= 0) continue;
        // Clients are served one at a time; another waits to be accepted until serveControl
        // returns.
        int fd = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serveControl(agent, fd);
        ::close(fd);
    }
    ::close(control);
    ::unlink(controlPath.c_str());
    // The control path was unlinked just above, so a later run can bind it again.
    agent.stop();
    return 0;
}
