#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/VktPatternCheck.h"
#include "base/VktProcessUtil.h"
#include "tests/PatternCases.h"

namespace {

using V = VktPatternVerdict;
using std::chrono::milliseconds;

// The children of this process, from /proc.
std::vector<pid_t> ownChildren() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text;
        std::getline(stat, text);
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// No child left, not even a zombie.
void expectNoChildLeft() {
    EXPECT_TRUE(ownChildren().empty());
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Processor time of this thread and of the children reaped so far.
double processorTime() {
    rusage own{};
    rusage children{};
    getrusage(RUSAGE_THREAD, &own);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(own.ru_utime) + seconds(own.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

// Each value is decided exactly as the plain matcher decides it, within the
// bound (before, every one of these was refused from a few hundred bytes on,
// and the back-reference always). A refusal is tried again, twice at most: a
// processor clock that counts time its virtual machine's host took away can
// pass the bound under heavy load; a wrong answer fails at once.
void expectDecidedAsPlain(const std::vector<VktPatternCase>& cases,
                          const VktPatternLimits& limits = VktPatternLimits()) {
    for (const VktPatternCase& c : cases) {
        for (const std::string& value : {c.value, c.value + "!", c.value.substr(0, 40)}) {
            const V expected = plainVerdict(c.pattern, value);
            ASSERT_NE(expected, V::Invalid) << c.name;
            V got = V::TimedOut;
            for (int attempt = 0; attempt < 3 && got == V::TimedOut; ++attempt)
                got = vktPatternCheck(c.pattern, value, limits);
            EXPECT_EQ(got, expected) << c.name << " on " << value.size() << " bytes";
        }
    }
}

TEST(PatternCheck, OrdinaryPatternsAreDecidedAsThePlainMatcherDecides) {
    expectDecidedAsPlain(ordinaryPatternCases());
    expectNoChildLeft();
}

// Shapes that run for minutes or take gigabytes in the plain matcher. Each is
// decided as the plain matcher decides it or refused, never matched falsely,
// with no more than the bound of processor time spent and the console free
// again within the wall limit; no child is left.
TEST(PatternCheck, HostilePatternsAreDecidedWithinTheBound) {
    const VktPatternLimits limits;
    for (const VktPatternCase& c : hostilePatternCases()) {
        ASSERT_LE(c.pattern.size(), kVktWordFileLimit) << c.name;
        const double cpuBefore = processorTime();
        const auto start = std::chrono::steady_clock::now();
        const V got = vktPatternCheck(c.pattern, c.value);
        const auto wall = std::chrono::steady_clock::now() - start;
        const double cpu = processorTime() - cpuBefore;
        if (got != V::TimedOut && got != V::NoVerdict) {
            EXPECT_EQ(got, c.truth) << c.name;
        }
        EXPECT_NE(got, V::NotRun) << c.name;
        // The bound, with room for the fork, the timer's tick and the exit.
        EXPECT_LT(cpu, 2 * std::chrono::duration<double>(limits.cpu).count()) << c.name;
        EXPECT_LT(wall, limits.wall + milliseconds(500)) << c.name;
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

    // Some 100 MB of bracket expressions, with time enough to take them.
    // (Under AddressSanitizer the child's own out-of-memory report blocks it
    // until the wall limit.)
    VktPatternLimits little;
    little.cpu = std::chrono::seconds(10);
    little.wall = std::chrono::seconds(5);
    little.memory = 1 << 20;
    const V outOfMemory = vktPatternCheck("[" + rep("\\W", 2043) + "]{9642}", "a", little);
    EXPECT_TRUE(outOfMemory == V::NoVerdict || outOfMemory == V::TimedOut)
        << ::testing::PrintToString(outOfMemory);
    expectNoChildLeft();
    // The next check is answered as usual.
    EXPECT_EQ(vktPatternCheck("(a)\\1", "aa"), V::Match);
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

    limits.wall = VktPatternLimits().wall;
    EXPECT_EQ(checkWithChild(limits, [](pid_t child) { kill(child, SIGSTOP); }), V::TimedOut);
    expectNoChildLeft();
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

// Busy processes beside the check do not shorten the bound: it is counted on
// the child's own clock, so ordinary patterns are still accepted.
TEST(PatternCheck, OrdinaryPatternsAreAcceptedBesideBusyProcesses) {
    std::vector<pid_t> busy;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit cap = {120, 120};  // ends by itself if the test does not end it
            setrlimit(RLIMIT_CPU, &cap);
            for (volatile unsigned spin = 0;; spin = spin + 1) {
            }
        }
        if (pid > 0) busy.push_back(pid);
    }
    EXPECT_EQ(busy.size(), 4u);
    expectDecidedAsPlain(ordinaryPatternCases());
    for (pid_t pid : busy) kill(pid, SIGKILL);
    for (pid_t pid : busy) waitpid(pid, nullptr, 0);
    expectNoChildLeft();
}

}  // namespace
