#pragma once

// Under a limit on processes no thread can be made. Root is not held to the
// limit, so a test binary runs such checks again in a child process of its
// own, as an unprivileged user. The checks are disabled tests, so that only
// that child runs them.

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

class ProcessLimit {
  public:
    ProcessLimit() { getrlimit(RLIMIT_NPROC, &saved); }
    ~ProcessLimit() { lift(); }
    // With the user's processes at 1 or more, no thread can be made.
    bool impose() {
        rlimit one = saved;
        one.rlim_cur = 1;
        return setrlimit(RLIMIT_NPROC, &one) == 0;
    }
    bool lift() { return setrlimit(RLIMIT_NPROC, &saved) == 0; }

  private:
    rlimit saved{};
};

// True in the child that runDisabledAsUnprivilegedUser started with `env`.
inline bool inUnprivilegedChild(const char* env) {
    return std::getenv(env) != nullptr && getuid() != 0;
}

// Runs this binary again with `env` set, with only the disabled tests that
// `pattern` (a gtest filter) names, as uid and gid 65534 when run as root,
// and expects it to pass. Skips the calling test where it cannot drop its
// privileges, and in that child itself.
inline void runDisabledAsUnprivilegedUser(const char* env, const std::string& pattern) {
    constexpr int kCannotDropPrivileges = 77;
    if (std::getenv(env) != nullptr) GTEST_SKIP() << "the child itself";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // Everything the child needs is made before the fork: between fork and
    // exec it only drops its privileges.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    envText.push_back(std::string(env) + "=1");
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + pattern;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    const bool root = getuid() == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(kCannotDropPrivileges);
        }
        execve(self, argv, envp.data());
        _exit(kCannotDropPrivileges);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    if (WEXITSTATUS(status) == kCannotDropPrivileges) {
        GTEST_SKIP() << "cannot run this binary as an unprivileged user";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks under the limit failed (output above)";
}
