// Side-by-side measurement of the answer path: the console and floor_console
// (one thread, same libraries, same work) each on a pseudo-terminal against
// its own stand-in agent. For every command it types the line, waits a
// person's pause, then times Enter -> the last byte of the printed answer,
// alternating between the two programs, and reports medians, p90s, their
// ratio and each program's processor time per command; once on a quiet
// machine and once with all cores but one kept busy; then the console's
// resident memory at idle and after a 50,000-row list. Run by hand, as root
// (it needs a private mount namespace for the console's compiled-in socket
// path); see bench/README.md.
//
//   answer_bench --console PATH --floor PATH --standin PATH [--sign-key PEM]
//                [--runs N] [--rows N] [--pause-ms N] [--busy N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAgentSocket = "/tmp/.vktsec_1000";
constexpr const char* kFloorSocket = "/tmp/floor_agent.sock";
constexpr const char* kPrompt = "vktsec:#";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "answer_bench: %s\n", what.c_str());
    std::exit(1);
}

pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setsid();
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string control(const std::string& socketPath, const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s.ctl", socketPath.c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string text = line + "\n";
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            char buf[256];
            ssize_t n;
            while (reply.find('\n') == std::string::npos &&
                   (n = ::read(fd, buf, sizeof(buf))) > 0) {
                reply.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    return reply;
}

void startAgent(const std::string& standin, const std::string& key, const std::string& path) {
    std::vector<std::string> args = {standin, "--socket", path};
    if (!key.empty()) args.insert(args.end(), {"--sign-key", key});
    spawn(args);
    for (int i = 0; i < 200; ++i) {
        if (control(path, "status").rfind("ok", 0) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    die("the stand-in at " + path + " did not start");
}

// A program on a pseudo-terminal and what it printed.
struct Terminal {
    pid_t pid = -1;
    int master = -1;
    std::string out;

    void start(const std::vector<std::string>& args) {
        winsize ws{};
        ws.ws_row = 50;
        ws.ws_col = 200;
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) die("forkpty");
        if (pid == 0) {
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Reads what is there; waits at most `ms` for the first byte.
    Clock::time_point pump(int ms) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return Clock::time_point();
        char buf[1 << 16];
        ssize_t n = ::read(master, buf, sizeof(buf));
        auto at = Clock::now();
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        return at;
    }
    // Waits for `text` after position `from`; returns when the read that
    // completed it happened. Dies after `seconds`.
    Clock::time_point waitFor(const std::string& text, size_t from, double seconds = 20) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        Clock::time_point last = Clock::now();
        while (out.find(text, std::min(from, out.size())) == std::string::npos) {
            if (Clock::now() > end) die("timed out waiting for '" + text + "'");
            auto at = pump(50);
            if (at != Clock::time_point()) last = at;
        }
        return last;
    }
    void type(const std::string& keys) {
        if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            die("write to the terminal");
        }
    }
    void drain() {
        while (pump(0) != Clock::time_point()) {
        }
    }
};

long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Types a command and, once it is echoed, Enter; returns Enter -> the last
// byte of its answer in microseconds, then waits for the next prompt.
double timeCommand(Terminal& t, const std::string& command, const std::string& answerEnd,
                   int pauseMs) {
    t.drain();
    // The line is typed first and echoed; the clock starts with Enter, a
    // person's pause later.
    const size_t typed = t.out.size();
    t.type(command);
    t.waitFor(command, typed);
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    t.drain();
    const size_t from = t.out.size();
    const auto start = Clock::now();
    t.type("\r");
    const auto done = t.waitFor(answerEnd, from);
    // An answer later than the console's 200 ms wait follows its prompt.
    t.waitFor(kPrompt, from);
    return std::chrono::duration<double, std::micro>(done - start).count();
}

double percentile(std::vector<double> v, int pct) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(pct) / 100)];
}

// Processor time of every thread of `pid` so far, in nanoseconds, from the
// scheduler's own account (finer than the tick counts of /proc/PID/stat).
// Threads that ended are not counted: the console keeps its threads.
double cpuNs(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    double total = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    ::closedir(d);
    return total;
}

// One process per core but one, each spinning, until stopped.
struct BusyMachine {
    std::vector<pid_t> spinners;
    explicit BusyMachine(int count) {
        const pid_t bench = getpid();
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // Ends with the bench, also when it dies halfway.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != bench) _exit(0);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) spinners.push_back(pid);
        }
    }
    ~BusyMachine() {
        for (pid_t pid : spinners) kill(pid, SIGKILL);
        for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
    }
};

struct Case {
    const char* name;
    std::string command;
    std::string answerEnd;
    int rows;  // user rows served; 0: leave as is
};

void enterPrivateMounts() {
    if (unshare(CLONE_NEWNS) != 0) die("unshare (run as root)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("mount private");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) die("mount /tmp");
    // The console writes its log under /var/log/vktsec_cmd: keep it private.
    struct stat st {};
    const char* logDir =
        ::stat("/var/log/vktsec_cmd", &st) == 0 ? "/var/log/vktsec_cmd" : "/var/log";
    if (mount("tmpfs", logDir, "tmpfs", 0, nullptr) != 0) die(std::string("mount ") + logDir);
}

}  // namespace

int main(int argc, char** argv) {
    std::string console, floor, standin, key;
    int runs = 300;
    int rows = 10000;
    int pauseMs = 3;
    int busy = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--console")
            console = value;
        else if (flag == "--floor")
            floor = value;
        else if (flag == "--standin")
            standin = value;
        else if (flag == "--sign-key")
            key = value;
        else if (flag == "--runs")
            runs = std::atoi(value.c_str());
        else if (flag == "--rows")
            rows = std::atoi(value.c_str());
        else if (flag == "--pause-ms")
            pauseMs = std::max(0, std::atoi(value.c_str()));
        else if (flag == "--busy")
            busy = std::max(0, std::atoi(value.c_str()));
        else
            die("unknown flag " + flag);
    }
    if (console.empty() || floor.empty() || standin.empty()) {
        die("usage: answer_bench --console PATH --floor PATH --standin PATH [--sign-key PEM] "
            "[--runs N] [--rows N] [--pause-ms N] [--busy N]");
    }
    signal(SIGPIPE, SIG_IGN);
    enterPrivateMounts();
    startAgent(standin, key, kAgentSocket);
    startAgent(standin, key, kFloorSocket);

    Terminal con, flo;
    con.start({console});
    flo.start({floor, kFloorSocket});
    con.waitFor(kPrompt, 0);
    flo.waitFor(kPrompt, 0);
    // The console's link is keyed once its start-up query has been answered.
    for (int i = 0;
         i < 200 && control(kAgentSocket, "status").find("received=3") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The last row of a user list: name, blanks to the column width, the
    // row's closing blank and line break, then the table's closing line break.
    auto lastRow = [](int n) {
        char name[32];
        std::snprintf(name, sizeof(name), "user%05d", n);
        return std::string(name) + std::string(11, ' ') + " \r\n\r\n";
    };
    long idle = -1;
    const std::vector<Case> cases = {
        {"access mac -curmodel (one line)", "access mac -curmodel", "BLP模型\r\n", 0},
        {"access mac -userlist", "access mac -userlist", lastRow(rows), rows},
    };
    struct Setting {
        const char* name;
        int pauseMs;
        int busy;  // spinning processes
        bool lists;
    };
    const std::vector<Setting> settings = {
        {"quiet", pauseMs, 0, true},
        {"busy", pauseMs, busy, false},
        {"back to back", 0, 0, false},
    };
    std::printf(
        "pause before Enter %d ms; busy run: %d spinning processes; times in us, "
        "cpu = processor time per command of all the program's threads\n",
        pauseMs, busy);
    for (const Setting& setting : settings) {
        BusyMachine machine(setting.busy);
        for (const Case& c : cases) {
            if (c.rows > 0 && !setting.lists) continue;
            if (c.rows > 0) {
                const std::string users = "set users " + std::to_string(c.rows);
                control(kAgentSocket, users);
                control(kFloorSocket, users);
            }
            // Warm-up: the first answers of each program are not counted.
            const int caseRuns = c.rows > 0 ? std::max(20, runs / 3) : runs;
            for (int i = 0; i < 5; ++i) {
                timeCommand(con, c.command, c.answerEnd, setting.pauseMs);
                timeCommand(flo, c.command, c.answerEnd, setting.pauseMs);
            }
            std::vector<double> tc, tf;
            const double cpuCon = cpuNs(con.pid), cpuFlo = cpuNs(flo.pid);
            for (int i = 0; i < caseRuns; ++i) {
                tc.push_back(timeCommand(con, c.command, c.answerEnd, setting.pauseMs));
                tf.push_back(timeCommand(flo, c.command, c.answerEnd, setting.pauseMs));
            }
            const double perCon = (cpuNs(con.pid) - cpuCon) / 1000.0 / caseRuns;
            const double perFlo = (cpuNs(flo.pid) - cpuFlo) / 1000.0 / caseRuns;
            const double mc = percentile(tc, 50), mf = percentile(tf, 50);
            const std::string name =
                std::string(setting.name) + ": " + c.name +
                (c.rows > 0 ? " " + std::to_string(c.rows) + " rows" : std::string());
            std::printf(
                "%-50s %4d runs\n  console median %8.1f p90 %8.1f cpu %7.1f | floor median "
                "%8.1f p90 %8.1f cpu %7.1f | ratio %.2f\n",
                name.c_str(), caseRuns, mc, percentile(tc, 90), perCon, mf, percentile(tf, 90),
                perFlo, mc / mf);
            std::fflush(stdout);
            if (idle < 0) idle = rssKb(con.pid);  // after small answers only
        }
    }

    control(kAgentSocket, "set users 50000");
    timeCommand(con, "access mac -userlist", lastRow(50000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long afterList = rssKb(con.pid);
    // The list stays cached (the user list is the latest answer of its kind);
    // a one-row list in its place shows what the cache itself held.
    control(kAgentSocket, "set users 1");
    timeCommand(con, "access mac -userlist", lastRow(1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long afterSmall = rssKb(con.pid);
    std::printf(
        "console RSS: %ld KiB before the 50,000-row list, %ld KiB after it (%+ld KiB), "
        "%ld KiB once a 1-row list replaced it in the cache (%+ld KiB)\n",
        idle, afterList, afterList - idle, afterSmall, afterSmall - idle);

    con.type("exit\r");
    flo.type("exit\r");
    for (pid_t pid : {con.pid, flo.pid}) {
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGTERM);
    }
    control(kAgentSocket, "quit");
    control(kFloorSocket, "quit");
    return 0;
}
