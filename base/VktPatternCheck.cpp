#include "base/VktPatternCheck.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <regex>

#include "base/VktProcessUtil.h"

namespace {

// The child's answer, one byte on the pipe.
constexpr char kMatch = 'M';
constexpr char kNoMatch = 'N';
constexpr char kInvalid = 'I';

// Bytes mapped by this process, from /proc/self/statm; 0 when unknown.
size_t mappedBytes(long pageSize) {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof(text));
    ::close(fd);
    size_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<size_t>(text[i] - '0');
    return pages * static_cast<size_t>(pageSize);
}

// A child pays a page fault for every page it first writes, its parent's
// pages included (copied on write), and the matcher's automaton spans
// thousands of pages: on a virtual machine that costs far more processor time
// than compiling and matching. Before its clock starts the child gets a fresh
// heap top in huge pages, where the system gives them, for the automaton to
// grow into; nothing of it is touched here.
void prepareHeap() {
    constexpr size_t kHuge = size_t{2} << 20;
    constexpr size_t kBlock = size_t{32} << 20;
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 16 << 20);
    char* block = static_cast<char*>(malloc(kBlock));
    if (block == nullptr) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(block) + kBlock;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    free(block);
}

// In the child of a process with other threads: only this thread exists, and
// whatever lock another thread held at the fork stays held. So nothing here
// takes a lock of the console, writes to the terminal or starts a thread;
// malloc is safe (the C library resets its locks in the child), and the
// locale the matcher copies is the global one, never set by the console, so
// copying it takes no lock either. Whatever still blocks is ended by the
// parent's wall limit and refused.
[[noreturn]] void runChild(const std::string& pattern, const std::string& value,
                           const VktPatternLimits& limits, long pageSize, int out) {
    // A crash here must not leave the console's memory (the template, typed
    // keys, the session key) in a core file; the console itself forbids it
    // too, and this holds wherever the check runs.
    vktForbidCoreDump();
    // A crash report of a sanitizer or the library goes nowhere.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
    }
    // No handler of the console's runs here (vktForkChild), and the timers'
    // signals end the child even where the console ignores them.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPROF, &dfl, nullptr);
    ::sigaction(SIGXCPU, &dfl, nullptr);
    vktOpenSignalsInChild();

    // The kernel's own stop, in whole seconds, behind the profiling timer.
    const rlim_t backstop =
        static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.cpu).count()) + 1;
    const struct rlimit cpu = {backstop, backstop};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const size_t mapped = mappedBytes(pageSize);
    if (mapped > 0) {
        const struct rlimit memory = {mapped + limits.memory, mapped + limits.memory};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    prepareHeap();
    struct itimerval timer {};
    const long long micros = std::chrono::microseconds(limits.cpu).count();
    timer.it_value.tv_sec = static_cast<time_t>(micros / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    ::setitimer(ITIMER_PROF, &timer, nullptr);

    char verdict = kInvalid;
    try {
        const std::regex re(pattern, std::regex::ECMAScript);
        verdict = std::regex_match(value, re) ? kMatch : kNoMatch;
    } catch (const std::regex_error&) {
        verdict = kInvalid;
    } catch (...) {  // out of memory
        ::_exit(1);
    }
    while (::write(out, &verdict, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

// One byte from the child, or none once it has closed the pipe or the
// deadline has passed (timedOut).
bool readVerdict(int fd, std::chrono::steady_clock::time_point deadline, char& verdict,
                 bool& timedOut) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) continue;  // the deadline is checked above
        const ssize_t got = ::read(fd, &verdict, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1;
    }
}

}  // namespace

namespace {

// One child, waited for until the deadline at most, then ended and reaped.
// cpuOut: it was ended by its own processor-time limit.
VktPatternVerdict runOnce(const std::string& pattern, const std::string& value,
                          const VktPatternLimits& limits,
                          std::chrono::steady_clock::time_point deadline, bool& cpuOut) {
    cpuOut = false;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return VktPatternVerdict::NotRun;
    // No handler of the console's (one takes the terminal lock as it stood
    // at the fork) ever runs in the child.
    const pid_t pid = vktForkChild(false);
    if (pid == 0) {
        ::close(ends[0]);
        runChild(pattern, value, limits, pageSize, ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return VktPatternVerdict::NotRun;
    }
    char verdict = 0;
    bool timedOut = false;
    const bool answered = readVerdict(ends[0], deadline, verdict, timedOut);
    ::close(ends[0]);
    // Ended in every case (it may be stopped, or still on its way out), then
    // reaped: this pid only, so no other child of the console is taken.
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);

    if (answered && verdict == kMatch) return VktPatternVerdict::Match;
    if (answered && verdict == kNoMatch) return VktPatternVerdict::NoMatch;
    if (answered && verdict == kInvalid) return VktPatternVerdict::Invalid;
    if (timedOut) return VktPatternVerdict::TimedOut;
    if (reaped == pid && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGPROF || WTERMSIG(status) == SIGXCPU)) {
        cpuOut = true;
        return VktPatternVerdict::TimedOut;
    }
    return VktPatternVerdict::NoVerdict;
}

}  // namespace

VktPatternVerdict vktPatternCheck(const std::string& pattern, const std::string& value,
                                  const VktPatternLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.wall;
    bool cpuOut = false;
    VktPatternVerdict verdict = runOnce(pattern, value, limits, deadline, cpuOut);
    // A child's processor time also grows with what its neighbours cost it
    // (page faults, forks beside it), so running out of it once does not yet
    // refuse the value; the second run gets what is left of the same wall time.
    if (cpuOut && std::chrono::steady_clock::now() < deadline)
        verdict = runOnce(pattern, value, limits, deadline, cpuOut);
    return verdict;
}

bool vktPatternMatch(const std::string& pattern, const std::string& value) {
    return vktPatternCheck(pattern, value) == VktPatternVerdict::Match;
}
