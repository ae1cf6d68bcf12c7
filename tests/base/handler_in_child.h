#pragma once

// Whether a signal handler of the caller's runs in a child that a function
// starts. A signal can reach a child between its creation and the reset of its
// actions (one sent to the console's group, or to the child's id); a fork
// handler is the caller's one hook in that window, so there it raises a signal
// the caller handles.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Exit statuses of the process runWithSignalInChildren starts.
constexpr int kNoHandlerInChild = 0;
constexpr int kHandlerRanInChild = 1;
constexpr int kWorkFailed = 2;

// Runs work() in a process of its own (a fork handler cannot be taken back),
// in which SIGUSR2 has a handler that reports the process it runs in and every
// fork raises SIGUSR2 in the child. Result: that process's exit status, one of
// the above, or more when the set-up failed.
inline int runWithSignalInChildren(bool (*work)()) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t helper = fork();
    if (helper < 0) return -1;
    if (helper == 0) {
        static int reportFd = report[1];
        struct sigaction handler {};
        handler.sa_handler = [](int) {
            const pid_t self = getpid();
            if (write(reportFd, &self, sizeof(self)) < 0) _exit(3);
        };
        sigemptyset(&handler.sa_mask);
        if (sigaction(SIGUSR2, &handler, nullptr) != 0) _exit(4);
        if (pthread_atfork(nullptr, nullptr, [] { raise(SIGUSR2); }) != 0) _exit(5);
        const bool worked = work();
        // Every report is in the pipe: work() reaped its children.
        close(report[1]);
        pid_t ran = 0;
        while (read(report[0], &ran, sizeof(ran)) == sizeof(ran)) {
            if (ran != getpid()) _exit(kHandlerRanInChild);
        }
        _exit(worked ? kNoHandlerInChild : kWorkFailed);
    }
    close(report[0]);
    close(report[1]);
    int status = 0;
    while (waitpid(helper, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
