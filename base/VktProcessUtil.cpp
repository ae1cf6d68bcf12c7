#include "base/VktProcessUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Vkt.SystemLog.pb.h"

extern char** environ;

const char* const kVktTrustedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

namespace {

constexpr int kMaxCommands = 10;
constexpr size_t kMaxReadBack = 108;

std::vector<std::string> splitCommands(const char* cmdline, size_t max) {
    std::vector<std::string> pieces;
    const char* p = cmdline;
    while (*p != '\0' && pieces.size() < max) {
        while (*p == '|') ++p;
        if (*p == '\0') break;
        const char* end = std::strchr(p, '|');
        if (end == nullptr) end = p + std::strlen(p);
        pieces.emplace_back(p, static_cast<size_t>(end - p));
        p = end;
    }
    return pieces;
}

// The caller's environment with the trusted PATH and without the variables
// that change what a shell or the loader runs.
std::vector<std::string> childEnvironment() {
    static const char* const dropped[] = {
        "PATH=",   "IFS=",        "ENV=",      "BASH_ENV=",
        "CDPATH=", "LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="};
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool keep = true;
        for (const char* prefix : dropped) {
            if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) keep = false;
        }
        if (keep) env.emplace_back(*e);
    }
    env.push_back(std::string("PATH=") + kVktTrustedPath);
    return env;
}

void closeAll(std::vector<int>& fds) {
    for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// Moves fd to `target` in a child; where it is there already it loses its
// close-on-exec flag, so the command still gets it.
bool moveTo(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

// Starts "/bin/sh -c command" with its standard descriptors from the given
// ones (the pipes are closed at exec). A child whose shell cannot run writes
// the message to its standard error and exits 127. -1 (errno) when no child
// was made.
pid_t startChild(const char* command, int inFd, int outFd, int errFd, char* const* envp,
                 bool ownGroup) {
    const char* const argv[] = {"sh", "-c", command, nullptr};
    const pid_t pid = vktForkChild(ownGroup);
    if (pid != 0) return pid;
    if (moveTo(inFd, STDIN_FILENO) && moveTo(outFd, STDOUT_FILENO) &&
        moveTo(errFd, STDERR_FILENO)) {
        vktOpenSignalsInChild();
        execve("/bin/sh", const_cast<char* const*>(argv), envp);
    }
    static const char msg[] = "execl: cannot run /bin/sh\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof(msg) - 1);
    (void)ignored;
    _exit(127);
}

struct Captured {
    std::string head;  // the first bytes, up to the read-back limit + 1
    size_t total = 0;
};

void readInto(int fd, Captured& captured, bool& eof) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            const size_t room = kMaxReadBack + 1 - std::min(captured.head.size(), kMaxReadBack + 1);
            captured.head.append(chunk, std::min(room, static_cast<size_t>(n)));
            captured.total += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) eof = true;
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN or an error
    }
}

// Runs the pipeline; with `captured`, the last command's standard output and
// error go to a pipe that the parent reads while waiting. With a limit
// (captured runs only), commands still running when it has passed are killed
// with everything they started, reaped, and their output is dropped. Every
// descriptor the parent opens here is closed before it returns, on every path.
int runCommands(const char* cmdline, Captured* captured, bool split = true,
                std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    if (cmdline == nullptr) return -1;
    const std::vector<std::string> commands =
        split ? splitCommands(cmdline, kMaxCommands) : std::vector<std::string>{cmdline};
    if (commands.empty()) return -1;
    const size_t n = commands.size();

    // The pipes between neighbouring commands, then the capture pipe.
    std::vector<int> fds;
    const size_t pipes = n - 1 + (captured != nullptr ? 1 : 0);
    for (size_t i = 0; i < pipes; ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            std::perror("pipe");
            closeAll(fds);
            return -1;
        }
        fds.push_back(ends[0]);
        fds.push_back(ends[1]);
    }
    const int captureRead = captured != nullptr ? fds[2 * (n - 1)] : -1;
    const int captureWrite = captured != nullptr ? fds[2 * (n - 1) + 1] : -1;
    if (captureRead >= 0) fcntl(captureRead, F_SETFL, fcntl(captureRead, F_GETFL) | O_NONBLOCK);

    // Everything the children need is built before the first one starts.
    const std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    std::vector<pid_t> pids(n, -1);
    std::vector<int> status(n, 0);
    std::vector<bool> reaped(n, false);
    // A bounded run kills the whole group: what the shell started goes too.
    const bool ownGroup = limit.count() > 0 && captured != nullptr;
    for (size_t i = 0; i < n; ++i) {
        const int inFd = i > 0 ? fds[2 * (i - 1)] : -1;
        int outFd = i + 1 < n ? fds[2 * i + 1] : -1;
        int errFd = -1;
        if (i + 1 == n && captureWrite >= 0) outFd = errFd = captureWrite;
        const pid_t pid =
            startChild(commands[i].c_str(), inFd, outFd, errFd, envp.data(), ownGroup);
        if (pid < 0) {
            std::perror("fork");
            closeAll(fds);
            for (pid_t other : pids) {
                if (other > 0) kill(other, SIGKILL);
            }
            for (pid_t other : pids) {
                if (other <= 0) continue;
                while (waitpid(other, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            return -1;
        }
        // Either side may run first: the group is set before the parent goes on.
        if (ownGroup) setpgid(pid, pid);
        pids[i] = pid;
    }
    // The parent keeps only the capture pipe's reading end.
    for (int& fd : fds) {
        if (fd == captureRead) continue;
        ::close(fd);
        fd = -1;
    }

    size_t left = n;
    if (captureRead >= 0) {
        // Read while the commands run (a full pipe would stall them); stop at
        // end of output, or once every child has ended (a background process
        // of theirs may keep the pipe open). With a limit, a child that closed
        // its output but goes on running is waited for only up to the limit:
        // it hangs like one that never printed, so it counts as no output.
        bool eof = false;
        const bool bounded = limit.count() > 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool timedOut = false;
        while ((!eof || bounded) && left > 0) {
            if (bounded && std::chrono::steady_clock::now() >= deadline) {
                for (size_t i = 0; i < n; ++i) {
                    if (reaped[i]) continue;
                    kill(-pids[i], SIGKILL);
                    kill(pids[i], SIGKILL);
                }
                timedOut = true;
                break;
            }
            if (!eof) {
                pollfd pfd{captureRead, POLLIN, 0};
                const int ready = poll(&pfd, 1, 100);
                if (ready > 0) readInto(captureRead, *captured, eof);
            } else {
                // Nothing left to read; the pipe would poll ready at once.
                poll(nullptr, 0, 10);
            }
            for (size_t i = 0; i < n; ++i) {
                if (reaped[i]) continue;
                if (waitpid(pids[i], &status[i], WNOHANG) == pids[i]) {
                    reaped[i] = true;
                    --left;
                }
            }
        }
        if (!eof && !timedOut) readInto(captureRead, *captured, eof);
        if (timedOut) *captured = Captured();
        closeAll(fds);
    }
    for (size_t i = 0; i < n; ++i) {
        if (reaped[i]) continue;
        while (waitpid(pids[i], &status[i], 0) < 0) {
            if (errno != EINTR) {
                status[i] = -1;
                break;
            }
        }
    }
    const int last = status[n - 1];
    if (last != -1 && WIFEXITED(last)) return WEXITSTATUS(last);
    return -1;
}

// Foreground run with the output read back by the rules of execShellCmd.
int captureOutput(const std::string& cmd, std::string& out, bool split,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    Captured captured;
    runCommands(cmd.c_str(), &captured, split, limit);
    if (captured.total == 0 || captured.total > kMaxReadBack) return -1;
    out.assign(captured.head, 0, captured.total - 1);
    return 0;
}

}  // namespace

int runPipeline(const char* cmdline, char* buf, size_t size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    return runCommands(cmdline, nullptr);
}

int execShellCmd(const std::string& cmd, std::string& out, bool background) {
    if (background) {
        // Nothing is read back: the last command runs detached from the console.
        const std::string line = cmd + " >/dev/null 2>&1 &";
        runCommands(line.c_str(), nullptr);
        return 0;
    }
    return captureOutput(cmd, out, true);
}

int runShellCmd(const std::string& cmd, std::string& out, std::chrono::milliseconds limit) {
    const std::string command(cmd.c_str());
    std::string result;
    captureOutput(command, result, true, limit);
    out = result;
    return -1;
}

VktFileRead readRegularFile(const std::string& path, size_t maxBytes, std::string& text) {
    // Looked at before opening, so that no device or FIFO is ever opened; the
    // open itself never waits, and the descriptor is checked again in case
    // the path changed in between.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VktFileRead::NotReadable;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return VktFileRead::NotReadable;
    VktFileRead result = VktFileRead::Ok;
    std::string content;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = VktFileRead::NotReadable;
    } else if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
        result = VktFileRead::TooLarge;
    } else {
        // One byte more than allowed tells a file that grew since fstat.
        content.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (result == VktFileRead::Ok) {
            if (got == content.size()) {
                if (got > maxBytes) break;
                content.resize(std::min(maxBytes + 1, got * 2 + 1));
            }
            const ssize_t n = ::read(fd, &content[got], content.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = VktFileRead::NotReadable;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        content.resize(got);
        if (result == VktFileRead::Ok && got > maxBytes) result = VktFileRead::TooLarge;
    }
    ::close(fd);
    if (result == VktFileRead::Ok) text.swap(content);
    return result;
}

std::string readFileToString(const std::string& path, size_t maxBytes) {
    std::string content;
    if (readRegularFile(path, maxBytes, content) != VktFileRead::Ok) return std::string();
    static const char* const kBlanks = " \t\n\v\f\r";
    const size_t start = content.find_first_not_of(kBlanks);
    if (start == std::string::npos) return std::string();
    return content.substr(start, content.find_first_of(kBlanks, start) - start);
}

int fileSize(const std::string& path) {
    if (path.empty()) return 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_size);
}

int splitPipeline(const char* cmdline, char** out, int max) {
    if (cmdline == nullptr || out == nullptr || max <= 0) return 0;
    const std::vector<std::string> pieces = splitCommands(cmdline, static_cast<size_t>(max));
    int count = 0;
    for (const std::string& piece : pieces) out[count++] = strdup(piece.c_str());
    return count;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

void zipFiles(const std::vector<std::string>& files, const std::string& archive, bool junkPaths) {
    std::string cmd = "zip -q -r ";
    if (junkPaths) cmd += " -j ";
    cmd += shellQuote(archive) + " ";
    for (const std::string& file : files) cmd += " " + shellQuote(file);
    // One command: a "|" inside a quoted path must not split it.
    std::string ignored;
    captureOutput(cmd, ignored, false);
}

void saveLogContent(const std::string& dir, const std::string& fileName,
                    const Vkt::SystemLog::SystemLogContentAsr& content) {
    if (!dir.empty() && !std::filesystem::exists(dir)) std::filesystem::create_directories(dir);
    std::ofstream file(dir + "/" + fileName, std::ios::out | std::ios::trunc);
    for (const auto& line : content.logcontent()) {
        for (const std::string& item : line.stritem()) file << item << ' ';
        file << '\n';
    }
}

std::string effectiveUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return (found && found->pw_name) ? std::string(found->pw_name) : std::string();
}

namespace {

// Signals whose children keep them ignored, one bit each.
std::atomic<uint64_t> ignoredInChildren{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "read after fork");

uint64_t signalBit(int sig) { return sig > 0 && sig <= 64 ? uint64_t{1} << (sig - 1) : 0; }

// The action a child takes for sig: the default where the caller has a
// handler (or ignores SIGPIPE), ignored where vktChildrenIgnore asks it.
void setChildAction(int sig, const struct sigaction& current) {
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!handled && !(sig == SIGPIPE && current.sa_handler == SIG_IGN)) return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = (ignoredInChildren.load() & signalBit(sig)) != 0 ? SIG_IGN : SIG_DFL;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void vktChildrenIgnore(int sig) { ignoredInChildren.fetch_or(signalBit(sig)); }

pid_t vktForkChild(bool ownGroup) {
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = fork();
    if (pid != 0) {
        const int forkErrno = errno;
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        errno = forkErrno;
        return pid;
    }
    if (ownGroup) setpgid(0, 0);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &current) != 0) continue;
        setChildAction(sig, current);
    }
    if (ownGroup) {
        // Ignoring a signal drops it where it waits; the action it takes
        // here is put back after.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (sig == SIGKILL || sig == SIGSTOP || sigismember(&pending, sig) != 1 ||
                sigaction(sig, nullptr, &current) != 0) {
                continue;
            }
            struct sigaction ignore {};
            sigemptyset(&ignore.sa_mask);
            ignore.sa_handler = SIG_IGN;
            sigaction(sig, &ignore, nullptr);
            sigaction(sig, &current, nullptr);
        }
    }
    return 0;
}

void vktOpenSignalsInChild() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void vktForbidCoreDump() {
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
