#include "base/VktProcessUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The signals with a handler of this process's, and SIGPIPE (which the
// console ignores): the child takes their default actions.
void signalsToDefault(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) sigaddset(&set, sig);
    }
}

// What startChild made of a command.
enum class Start { Running, ShellNotRun, NoProcess };

// The attributes and descriptor actions of a child, built before the spawn.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int error = 0;  // the first that came

    SpawnSetup() {
        error = posix_spawnattr_init(&attr);
        const int actionsError = posix_spawn_file_actions_init(&actions);
        if (error == 0) error = actionsError;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    void keep(int result) {
        if (error == 0) error = result;
    }
};

// Starts "/bin/sh -c command" with its standard descriptors from the given
// ones. Every signal waits in the child, from before it exists, until its
// actions are the defaults: no handler of the console's runs there.
// ShellNotRun: a process was made but could not run /bin/sh (or set up its
// descriptors) and has ended; the message it would have written is written to
// its standard error. NoProcess: errno tells why.
Start startChild(const char* command, const std::vector<int>& pipeFds, int inFd, int outFd,
                 int errFd, char* const* envp, bool ownGroup, pid_t& pid) {
    SpawnSetup setup;
    sigset_t defaults;
    signalsToDefault(defaults);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A bounded run kills the whole group: what the shell started goes too.
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (setup.error == 0) {
        setup.keep(posix_spawnattr_setflags(&setup.attr, flags));
        setup.keep(posix_spawnattr_setsigdefault(&setup.attr, &defaults));
        setup.keep(posix_spawnattr_setsigmask(&setup.attr, &none));
        if (ownGroup) setup.keep(posix_spawnattr_setpgroup(&setup.attr, 0));
        posix_spawn_file_actions_t* actions = &setup.actions;
        if (inFd >= 0) setup.keep(posix_spawn_file_actions_adddup2(actions, inFd, STDIN_FILENO));
        if (outFd >= 0) setup.keep(posix_spawn_file_actions_adddup2(actions, outFd, STDOUT_FILENO));
        if (errFd >= 0) setup.keep(posix_spawn_file_actions_adddup2(actions, errFd, STDERR_FILENO));
        for (int fd : pipeFds) {
            if (fd > STDERR_FILENO) setup.keep(posix_spawn_file_actions_addclose(actions, fd));
        }
    }
    if (setup.error != 0) {
        errno = setup.error;
        return Start::NoProcess;
    }
    const char* const argv[] = {"sh", "-c", command, nullptr};
    const int error = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attr,
                                  const_cast<char* const*>(argv), envp);
    if (error == 0) return Start::Running;
    // The library also reports what failed in the child, once the child has
    // ended; only these mean that no child was made.
    if (error == EAGAIN || error == ENOMEM || error == ENOSPC || error == ENOSYS) {
        errno = error;
        return Start::NoProcess;
    }
    static const char msg[] = "execl: cannot run /bin/sh\n";
    ssize_t ignored = ::write(errFd >= 0 ? errFd : STDERR_FILENO, msg, sizeof(msg) - 1);
    (void)ignored;
    return Start::ShellNotRun;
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

    // A command whose shell could not run has no id (-1) and is reaped, with
    // the status of a child that exits 127.
    std::vector<pid_t> pids(n, -1);
    std::vector<int> status(n, 0);
    std::vector<bool> reaped(n, false);
    const bool ownGroup = limit.count() > 0 && captured != nullptr;
    for (size_t i = 0; i < n; ++i) {
        const int inFd = i > 0 ? fds[2 * (i - 1)] : -1;
        int outFd = i + 1 < n ? fds[2 * i + 1] : -1;
        int errFd = -1;
        if (i + 1 == n && captureWrite >= 0) outFd = errFd = captureWrite;
        pid_t pid = -1;
        const Start started =
            startChild(commands[i].c_str(), fds, inFd, outFd, errFd, envp.data(), ownGroup, pid);
        if (started == Start::NoProcess) {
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
        if (started == Start::ShellNotRun) {
            status[i] = W_EXITCODE(127, 0);
            reaped[i] = true;
            continue;
        }
        // Where the library forks, it may return before the child has its
        // group; setting it from both sides leaves no moment without it.
        if (ownGroup) setpgid(pid, pid);
        pids[i] = pid;
    }
    // The parent keeps only the capture pipe's reading end.
    for (int& fd : fds) {
        if (fd == captureRead) continue;
        ::close(fd);
        fd = -1;
    }

    size_t left = static_cast<size_t>(std::count(reaped.begin(), reaped.end(), false));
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

void vktForbidCoreDump() {
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
