#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/procfs.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktPatternCheck.h"
#include "base/VktProcessUtil.h"
#include "tests/PatternCases.h"
#include "tests/base/handler_in_child.h"
#include "tests/base/pattern_children.h"

namespace {

using V = VktPatternVerdict;
using std::chrono::milliseconds;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Processor time of the children reaped so far.
double childrenTime() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Limits of the tests' own where a case reaches them, the same in every tree:
// such a case then costs a few tenths of a second, also under a sanitizer.
VktPatternLimits smallLimits() {
    VktPatternLimits limits;
    limits.cpu = milliseconds(50);
    limits.wall = milliseconds(1000);
    return limits;
}

// Shapes that run for minutes or take gigabytes in the plain matcher. Each is
// decided as the plain matcher decides it or refused, never matched falsely,
// within two runs of the bound of processor time (a child that ran out of it
// is run once more) and the wall limit; no child is left.
TEST(PatternCheck, HostilePatternsAreDecidedWithinTheBound) {
    const VktPatternLimits limits = smallLimits();
    const double bound = std::chrono::duration<double>(limits.cpu).count();
    for (const VktPatternCase& c : hostilePatternCases()) {
        ASSERT_LE(c.pattern.size(), kVktWordFileLimit) << c.name;
        const double cpuBefore = childrenTime();
        const auto start = std::chrono::steady_clock::now();
        const V got = vktPatternCheck(c.pattern, c.value, limits);
        const auto wall = std::chrono::steady_clock::now() - start;
        const double cpu = childrenTime() - cpuBefore;
        if (got != V::TimedOut && got != V::NoVerdict) {
            EXPECT_EQ(got, c.truth) << c.name;
        }
        EXPECT_NE(got, V::NotRun) << c.name;
        // The bound, with room for the fork, the timer's tick and the exit
        // (a sanitizer's child pays for its shadow memory before its clock).
        EXPECT_LT(cpu, 2 * bound + (kVktPatternSlowdown == 1 ? 0.2 : 1.0)) << c.name;
        EXPECT_LT(wall, limits.wall + milliseconds(500)) << c.name;
        // Ended by its processor time before the wall limit: run twice.
        if (got == V::TimedOut && wall < limits.wall) {
            EXPECT_GE(cpu, 1.8 * bound) << c.name;
        }
    }
    expectNoChildLeft();
}

// Runs f on a thread of its own with a stack of `bytes`.
template <class F>
void onThreadWithStack(size_t bytes, F f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto call = [](void* arg) -> void* {
        (*static_cast<F*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A child that crashes (its stack overflows while it back-tracks) or runs out
// of memory gives no verdict: the value is refused, the caller goes on, and
// no child is left.
TEST(PatternCheck, ChildThatCrashesOrRunsOutOfMemoryIsRefused) {
    V crashed = V::Match;
    onThreadWithStack(128 * 1024,
                      [&] { crashed = vktPatternCheck("(?:a|b)*", std::string(20000, 'a')); });
    EXPECT_EQ(crashed, V::NoVerdict);
    expectNoChildLeft();

    // Some 100 MB of bracket expressions, with processor time enough to take
    // them. (Under AddressSanitizer the child's own out-of-memory report
    // blocks it until the wall limit.)
    VktPatternLimits little = smallLimits();
    little.cpu = std::chrono::seconds(10);
    little.memory = 1 << 20;
    const V outOfMemory = vktPatternCheck("[" + rep("\\W", 2043) + "]{9642}", "a", little);
    EXPECT_TRUE(outOfMemory == V::NoVerdict || outOfMemory == V::TimedOut)
        << ::testing::PrintToString(outOfMemory);
    expectNoChildLeft();
    // The next check is answered as usual.
    EXPECT_EQ(vktPatternCheck("(a)\\1", "aa"), V::Match);
}

// Where the system writes core files (a folder; relative to the crashing
// process's working folder); empty when it hands them to a program.
std::string coreFolder() {
    std::ifstream file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(file, pattern);
    if (pattern.empty() || pattern[0] == '|') return std::string();
    const size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : pattern.substr(0, slash);
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the file is the core file of a child of this process: its process
// note names the dumped process's parent. A core folder may be shared; only
// such files are this test's to remove.
bool coreOfOurChild(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ours = false;
    ElfW(Ehdr) header{};
    if (pread(fd, &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header)) &&
        memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_type == ET_CORE &&
        header.e_phentsize == sizeof(ElfW(Phdr))) {
        for (size_t i = 0; i < header.e_phnum && !ours; ++i) {
            ElfW(Phdr) segment{};
            const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof(segment));
            if (pread(fd, &segment, sizeof(segment), at) != static_cast<ssize_t>(sizeof(segment)) ||
                segment.p_type != PT_NOTE)
                continue;
            std::vector<char> notes(std::min<size_t>(segment.p_filesz, size_t{1} << 20));
            if (pread(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)) !=
                static_cast<ssize_t>(notes.size()))
                continue;
            for (size_t note = 0; note + sizeof(ElfW(Nhdr)) <= notes.size();) {
                ElfW(Nhdr) head{};
                memcpy(&head, notes.data() + note, sizeof(head));
                if (head.n_namesz > notes.size() || head.n_descsz > notes.size()) break;
                const size_t desc = note + sizeof(head) + ((head.n_namesz + 3) & ~size_t{3});
                if (desc + head.n_descsz > notes.size()) break;
                if (head.n_type == NT_PRPSINFO && head.n_descsz >= sizeof(prpsinfo_t)) {
                    prpsinfo_t info{};
                    memcpy(&info, notes.data() + desc, sizeof(info));
                    ours = info.pr_ppid == getpid();
                    break;
                }
                note = desc + ((head.n_descsz + 3) & ~size_t{3});
            }
        }
    }
    close(fd);
    return ours;
}

// A child that crashes writes no core file, which would hold the console's
// memory (the template, typed keys, the session key). Here its stack
// overflows on the main thread's stack, as in the console; core files are
// enabled, and a shell that crashes the same way leaves one where the test
// looks.
TEST(PatternCheck, CrashingChildWritesNoCoreFile) {
    const std::string folder = coreFolder();
    if (folder.empty()) GTEST_SKIP() << "core files go to a program, not to a folder";
    char scratch[] = "/tmp/vkt_core_XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(chdir(scratch), 0);
    rlimit saved{};
    getrlimit(RLIMIT_CORE, &saved);
    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    const bool enabled = setrlimit(RLIMIT_CORE, &unlimited) == 0;
    const std::string where = folder == "." ? std::string(scratch) : folder;

    // The core files of this test's children that came since `before`,
    // removed; whatever else came (another program's core) stays.
    auto newEntries = [&](const std::vector<std::string>& before) {
        std::vector<std::string> after = entries(where), added, ours;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        for (const std::string& name : added) {
            if (!coreOfOurChild(where + "/" + name)) continue;
            unlink((where + "/" + name).c_str());
            ours.push_back(name);
        }
        return ours;
    };
    std::vector<std::string> before = entries(where);
    // Stands for another program's file that comes meanwhile.
    const std::string other = where + "/vkt_not_ours_" + std::to_string(getpid());
    const int otherFd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (otherFd >= 0) {
        EXPECT_EQ(write(otherFd, "core", 4), 4);
        close(otherFd);
    }
    const int shell = system("exec /bin/sh -c 'kill -s SEGV $$' 2>/dev/null");
    const bool controlDumped = WIFSIGNALED(shell) && WCOREDUMP(shell);
    const bool controlLeftOne = !newEntries(before).empty();

    V got = V::Match;
    before = entries(where);
    if (enabled && controlDumped && controlLeftOne) {
        VktPatternLimits limits = smallLimits();
        limits.cpu = std::chrono::seconds(2);
        limits.wall = std::chrono::seconds(2);
        got = vktPatternCheck("(){30000}\\d*", "1", limits);
    }
    const std::vector<std::string> left = newEntries(before);
    const bool otherKept = otherFd < 0 || access(other.c_str(), F_OK) == 0;
    if (otherFd >= 0) unlink(other.c_str());

    setrlimit(RLIMIT_CORE, &saved);
    EXPECT_EQ(fchdir(home), 0);
    close(home);
    rmdir(scratch);
    if (!enabled || !controlDumped || !controlLeftOne)
        GTEST_SKIP() << "no core file can be made here";
    // A sanitizer's matcher may not reach the crash within the limits.
    if (kVktPatternSlowdown == 1 || got != V::TimedOut) {
        EXPECT_EQ(got, V::NoVerdict);
    }
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(otherKept) << "removed " << other;
    expectNoChildLeft();
}

// Waits until the check started by `run` has a child, acts on it, and returns
// the check's verdict.
template <class Act>
V checkWithChild(const VktPatternLimits& limits, Act act) {
    auto check = std::async(std::launch::async, [&] {
        return vktPatternCheck("(a|a)*c", std::string(1000, 'a'), limits);
    });
    // The fork is the event; /proc is the only place that shows it.
    std::vector<pid_t> children;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (children.empty() && std::chrono::steady_clock::now() < giveUp) {
        children = ownChildren();
        if (children.empty()) std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(children.size(), 1u);
    if (children.size() == 1) act(children[0]);
    return check.get();
}

// A child killed from outside is refused at once; a stopped one is ended at
// the wall limit; neither is left behind.
TEST(PatternCheck, ChildEndedOrStoppedFromOutsideIsRefused) {
    VktPatternLimits limits;
    limits.cpu = std::chrono::seconds(60);  // so that only the test ends it
    limits.wall = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(checkWithChild(limits, [](pid_t child) { kill(child, SIGTERM); }), V::NoVerdict);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    expectNoChildLeft();

    limits.wall = smallLimits().wall;
    EXPECT_EQ(checkWithChild(limits, [](pid_t child) { kill(child, SIGSTOP); }), V::TimedOut);
    expectNoChildLeft();
}

// A signal that reaches the child between the fork and the reset of its
// actions (here raised in it right after the fork, where a signal to the
// console's group could land) waits until the actions are the defaults: no
// handler of the caller's runs in the child. In a process of its own, as a
// fork handler cannot be taken back.
TEST(PatternCheck, NoHandlerOfTheCallersRunsInTheChild) {
    EXPECT_EQ(runWithSignalInChildren([] {
                  vktPatternCheck("a", "a", smallLimits());
                  return true;
              }),
              kNoHandlerInChild)
        << "a handler of the caller's ran in the child";
}

// The child of a process whose other threads allocate, format text and take
// locks all the time: what it needs of the C and C++ libraries (malloc, the
// locale) is usable after the fork, so every value is still decided. The
// limits are ten times the usual ones here: three spinning threads beside the
// check slow it on a machine whose cores share their units; a child blocked
// on a lock would still show, as a refusal at the wall limit.
// This compiler's AddressSanitizer does not take its allocator's lock around
// fork: a child forked while another thread allocates can wait on it until
// the wall limit, and its value is refused.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChildMayBlock = true;
#else
constexpr bool kChildMayBlock = false;
#endif

TEST(PatternCheck, ChildOfABusyMultiThreadedProcessDecides) {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                std::ostringstream text;
                text << std::vector<char>(4096).size() << ' ' << 3.25;
                std::lock_guard<std::mutex> held(lock);
                std::string copy = text.str() + std::string(512, 'x');
            }
        });
    }
    VktPatternLimits roomy;
    roomy.cpu *= 10;
    roomy.wall = kChildMayBlock ? std::chrono::milliseconds(5000) : roomy.wall * 10;
    for (const VktPatternCase& c : ordinaryPatternCases()) {
        const V got = vktPatternCheck(c.pattern, c.value, roomy);
        if (kChildMayBlock && got == V::TimedOut) continue;  // refused, never matched falsely
        EXPECT_EQ(got, plainVerdict(c.pattern, c.value)) << c.name;
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    expectNoChildLeft();
}

}  // namespace
