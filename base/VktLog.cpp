#include "base/VktLog.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

#include "base/VktCommonUtil.h"
#include "base/VktNanoLogger.h"
#include "base/VktNanolog.h"

namespace fs = std::filesystem;

namespace {

// State the signal handler reads: plain arrays and lock-free atomics only.
struct sigaction savedActions[NSIG];
volatile sig_atomic_t hasSavedAction[NSIG];
volatile sig_atomic_t firstTermSeen = 0;
std::atomic<bool> outsideFaultSeen[NSIG];
const char* signalText[NSIG];

std::atomic<bool> terminalSet{false};
int terminalFd = -1;
termios terminalMode;
int terminalWakeFd = -1;
static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");

// The thread that takes the asynchronous signals: it installed the handlers
// and reads the keys.
std::atomic<pid_t> signalThread{0};

// A signal is ending the console: no stop for the background may hold it up,
// and nothing puts the editor's mode on again.
std::atomic<bool> endingNow{false};

// While the console is in the background, a signal that would only end it
// is at its default action: a stopped console then ends by it as soon as it
// is continued, in the system, before any of its threads runs again (where
// handlers run late, as under a sanitizer that defers them, the stop for the
// background would come first). There the terminal is the shell's, so
// nothing is lost. So it is with SIGTTIN and SIGTTOU, the system's own stop
// for the background: their handler, which puts the mode back first, is on
// in the foreground only. A fault signal keeps its handler there (one from outside
// is survived once), with the default action put on as it is delivered: a
// second one ends the console in the system, even where the stop for the
// background holds the first one's handler on another thread halfway.
enum : sig_atomic_t { OwnNone = 0, OwnEnding = 1, OwnTrampoline = 2, OwnFault = 3, OwnStop = 4 };
VktStopHandler stopHandler = nullptr;
volatile sig_atomic_t ownAction[NSIG];
std::atomic<bool> backgroundActions{false};

// Signals that come from outside or from the terminal rather than from a
// thread's own fault or write. Real-time ones are added where the set is made.
// SIGTTIN and SIGTTOU are among them: the system sends them to the whole
// group, and the reading thread is the one that puts the shell's mode back
// before the stop.
constexpr int kAsyncSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,  SIGUSR2, SIGALRM,
                                 SIGTERM, SIGSTKFLT, SIGCONT, SIGTSTP,  SIGTTIN, SIGTTOU,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO,   SIGPWR};

// The signals a parent's blocked mask holds back until the first prompt,
// when the line editor's handlers are in place: Ctrl-C, Ctrl-Z and the
// continue. SIGTTIN and SIGTTOU open at once: before the prompt nothing of
// the editor's mode is on the terminal, and their default stop is the one
// the system owes a program that meets the terminal from the background.
constexpr int kEditorSignals[] = {SIGINT, SIGTSTP, SIGCONT};

// A thread's own fault: it recurs, or abort raises it again, on that thread.
bool isFault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
           sig == SIGTRAP || sig == SIGSYS;
}

// A signal that is no fault of this thread's (SIGPIPE or SIGXFSZ from its own
// write, or one that reached a thread made without the asynchronous signals
// blocked) goes to the signal thread, which decides; this thread goes on
// (its write fails). False where this is that thread, or it is gone.
bool handOver(int sig) {
    const pid_t target = signalThread.load();
    if (isFault(sig) || target == 0 || target == VktOwnThreadId()) return false;
    return syscall(SYS_tgkill, getpid(), target, sig) == 0;
}

sigset_t onlyTtou() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    return ttou;
}

// The mode and the actions change from the reading thread and from handlers
// on other threads (a fault); each change is made whole under this lock, with its
// holder's signals blocked, so that no handler on the holder's own thread
// ever waits for it, and a mode applied never comes after the restore of an
// ending. SIGTTOU stays open: a change made in the background stops the
// console rather than take the shell's terminal; its handler, which may so
// run under the lock, knows it by the owner. Held for a few system
// calls; a waiter sleeps on the futex (0 free, 1 held, 2 held with a waiter).
std::atomic<int> terminalLockWord{0};
std::atomic<pid_t> terminalLockOwner{0};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "waited on as a futex");

void futexCall(std::atomic<int>& word, int op, int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), op, value, nullptr, nullptr, 0);
}

class TerminalLock {
  public:
    TerminalLock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved);
        int seen = 0;
        if (!terminalLockWord.compare_exchange_strong(seen, 1)) {
            if (seen != 2) seen = terminalLockWord.exchange(2);
            while (seen != 0) {
                futexCall(terminalLockWord, FUTEX_WAIT_PRIVATE, 2);
                seen = terminalLockWord.exchange(2);
            }
        }
        // SIGTTOU opens once its handler can tell that this thread holds the lock.
        terminalLockOwner.store(VktOwnThreadId());
        setTtou(SIG_UNBLOCK);
    }
    ~TerminalLock() {
        setTtou(SIG_BLOCK);
        terminalLockOwner.store(0);
        if (terminalLockWord.exchange(0) == 2) futexCall(terminalLockWord, FUTEX_WAKE_PRIVATE, 1);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    TerminalLock(const TerminalLock&) = delete;
    TerminalLock& operator=(const TerminalLock&) = delete;

  private:
    // Only where the holder had it open before.
    void setTtou(int how) {
        if (sigismember(&saved, SIGTTOU) == 1) return;
        const sigset_t ttou = onlyTtou();
        pthread_sigmask(how, &ttou, nullptr);
    }

    sigset_t saved;
};

void writeAll(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Signal-safe stand-in for perror("sigaction - " + name).
void reportSigactionFailure(int sig) {
    const int saved = errno;
    writeAll("sigaction - ");
    if (sig > 0 && sig < NSIG && signalText[sig] != nullptr) writeAll(signalText[sig]);
    writeAll(": sigaction failed\n");
    errno = saved;
}

// Under TerminalLock. In the background the shell owns the mode, and a
// change would only stop the console (SIGTTOU) instead of letting it end. A
// terminal that is no longer the controlling one (its session ended under
// the console) gets the caller's mode back all the same.
void putModeBackLocked() {
    if (!terminalSet.load()) return;
    const pid_t foreground = tcgetpgrp(terminalFd);
    if (foreground != -1 && foreground != getpgrp()) return;
    tcsetattr(terminalFd, TCSANOW, &terminalMode);
}

// The console is ending: the mode goes back, and stays.
void restoreTerminal() {
    TerminalLock lock;
    endingNow.store(true);
    putModeBackLocked();
}

// The console goes on: its editor applies its mode again and shows its line.
void wakeEditor() {
    if (!terminalSet.load() || terminalWakeFd < 0) return;
    const uint64_t one = 1;
    ssize_t written = ::write(terminalWakeFd, &one, sizeof(one));
    (void)written;
}

struct sigaction plainAction(void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return action;
}

// The default action with the terminal put back first, so the process still
// ends by the signal, with the status it always had.
void endBySignal(int sig) {
    if (handOver(sig)) return;
    restoreTerminal();
    const struct sigaction fallback = plainAction(SIG_DFL, 0);
    sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

struct sigaction endingAction() {
    return plainAction(endBySignal, SA_ONSTACK | SA_RESTART);
}

bool isDefault(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

void handlerTrampoline(int sig, siginfo_t* info, void*);

// Where the console may hold the terminal, the handler stays on while it
// runs: a second signal of the kind that comes from outside meanwhile, on
// another thread, meets this handler, never the default action before the
// mode is back. A fault that recurs within the handler, where its signal is
// blocked, has the system end the process. The handler puts the restored
// action on itself. `resetOnDelivery`: see OwnFault.
struct sigaction trampolineAction(bool resetOnDelivery = false) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = handlerTrampoline;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | (resetOnDelivery ? SA_RESETHAND : 0);
    return action;
}

// Gives an own signal its action: the default one in the background (a
// fault its handler, put off as it is delivered).
int applyOwnAction(int sig) {
    struct sigaction action = plainAction(SIG_DFL, 0);
    if (ownAction[sig] == OwnFault) {
        action = trampolineAction(backgroundActions.load());
    } else if (!backgroundActions.load()) {
        if (ownAction[sig] == OwnEnding) action = endingAction();
        if (ownAction[sig] == OwnTrampoline) action = trampolineAction();
        if (ownAction[sig] == OwnStop) action = VktStopSignalAction(stopHandler);
    }
    return sigaction(sig, &action, nullptr);
}

// A signal ignored or handled by someone else since (SIGINT at the prompt)
// is theirs from then on.
bool stillOwn(int sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0) {
        return current.sa_sigaction == handlerTrampoline ||
               (stopHandler != nullptr && current.sa_sigaction == stopHandler);
    }
    return current.sa_handler == SIG_DFL || current.sa_handler == endBySignal;
}

// The background actions, or the foreground ones. Under TerminalLock.
void applyActions(bool background) {
    backgroundActions.store(background);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (ownAction[sig] == OwnNone) continue;
        if (stillOwn(sig)) {
            applyOwnAction(sig);
        } else {
            ownAction[sig] = OwnNone;
        }
    }
}

// Puts a signal's saved action back; the default one as endBySignal.
void putBack(int sig) {
    TerminalLock lock;
    if (hasSavedAction[sig] == 0) return;
    if (isDefault(savedActions[sig])) {
        ownAction[sig] = OwnEnding;
        if (applyOwnAction(sig) != 0) reportSigactionFailure(sig);
    } else {
        ownAction[sig] = OwnNone;
        if (sigaction(sig, &savedActions[sig], nullptr) != 0) reportSigactionFailure(sig);
    }
    hasSavedAction[sig] = 0;
}

// Signals whose default action ends the process, besides real-time ones.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

// A fault or abort signal sent by another process (kill -SEGV): nothing
// recurs, so the console goes on. A real fault recurs, and abort raises
// again, both into the restored action.
bool sentByAnotherProcess(const siginfo_t* info) {
    return info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
}

// A stack overflow leaves no stack to run the handler on: it runs on one of
// its own. Only for the calling thread; one set up already (a sanitizer's)
// is kept.
void useAlternateSignalStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    stack_t stack{};
    stack.ss_sp = new (std::nothrow) char[size];  // kept for the life of the process
    if (stack.ss_sp == nullptr) return;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) delete[] static_cast<char*>(stack.ss_sp);
}

}  // namespace

VktAsyncSignalsBlocked::VktAsyncSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kAsyncSignals) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved);
}

VktAsyncSignalsBlocked::~VktAsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

void VktSetTerminalRestore(int fd, const termios& mode, int wakeFd) {
    terminalSet.store(false);
    terminalFd = fd;
    terminalMode = mode;
    terminalWakeFd = wakeFd;
    terminalSet.store(true);
}

void VktClearTerminalRestore() { terminalSet.store(false); }

pid_t VktOwnThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

namespace {
// A terminal known by its node: the same device number can name another
// terminal (pts/K of a second devpts instance). Written by one thread at a
// time; read anywhere, in signal handlers too, where a reader never waits:
// a note being written is not taken yet.
class TerminalNote {
  public:
    bool matches(int fd) const {
        struct stat status;
        if (empty() || fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
        // A writer on another thread may change it between two reads.
        for (int tries = 0; tries < 4; ++tries) {
            const unsigned before = version.load();
            if (before == 0 || (before & 1) != 0) return false;
            const bool same = device.load() == status.st_dev && node.load() == status.st_ino &&
                              number.load() == status.st_rdev;
            if (version.load() == before) return same;
        }
        return false;
    }
    // `once`: only where nothing was noted yet.
    void note(int fd, bool once) {
        struct stat status;
        if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return;
        unsigned seen = version.load();
        if ((seen & 1) != 0 || (once && seen != 0) ||
            !version.compare_exchange_strong(seen, seen + 1)) {
            return;
        }
        device.store(status.st_dev);
        node.store(status.st_ino);
        number.store(status.st_rdev);
        version.store(seen + 2);
    }
    bool empty() const { return version.load() == 0; }

  private:
    std::atomic<unsigned> version{0};  // odd while written
    std::atomic<dev_t> device{0};
    std::atomic<ino_t> node{0};
    std::atomic<dev_t> number{0};
    static_assert(std::atomic<dev_t>::is_always_lock_free &&
                      std::atomic<ino_t>::is_always_lock_free,
                  "read inside a signal handler");
};

// The console's controlling terminal once one was seen, and a terminal a
// stop for the background found out of reach: both are lost for good.
TerminalNote controllingTerminal;
TerminalNote unreachableTerminal;

// How many of the console's own stops are under way: the system continues
// it at its parent's end only meanwhile.
std::atomic<int> stopsUnderWay{0};
}  // namespace

bool VktHoldsTerminal(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    // Asked of a terminal that is not the session's (or hung up): held where
    // it never was the controlling one (the console without one reads it
    // as before), never where it no longer is.
    if (foreground == -1) return !controllingTerminal.matches(fd);
    if (controllingTerminal.empty()) controllingTerminal.note(fd, true);
    return foreground == getpgrp();
}

bool VktTerminalLost(int fd) {
    return unreachableTerminal.matches(fd) ||
           (tcgetpgrp(fd) == -1 && controllingTerminal.matches(fd));
}

void VktSilenceLostTerminal() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (!VktTerminalLost(fd)) continue;
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        dup2(null, fd);
        close(null);
    }
}

VktParentsEndContinues::VktParentsEndContinues() {
    stopsUnderWay.fetch_add(1);
    prctl(PR_SET_PDEATHSIG, SIGCONT);
}

VktParentsEndContinues::~VktParentsEndContinues() {
    if (stopsUnderWay.fetch_sub(1) == 1) prctl(PR_SET_PDEATHSIG, 0);
}

namespace {
void handlerTrampoline(int sig, siginfo_t* info, void*) { VktLog::onSignal(sig, info); }
}  // namespace

namespace {
// A wait for the output, which changes nothing: the system checks the
// foreground and stops the group (SIGTTOU) in one step, as for a change of
// the mode, and makes the call again once the console is continued, so a
// stop never comes after a fg. A handler run on this thread meanwhile cuts
// it short. False where it came back in the background: not stopped.
bool stopForTerminal(int fd) {
    if (tcdrain(fd) != 0) {
        if (errno == EINTR) return true;
        // Refused rather than stopped: the group is orphaned, so nothing
        // would continue it nor give it the foreground, or the terminal hung
        // up. Out of reach for good.
        if (errno == EIO) unreachableTerminal.note(fd, false);
    }
    return VktHoldsTerminal(fd);
}

// Where output to the terminal `fd` must wait: another process group has it
// and it stops output from the background (TOSTOP). A lost terminal
// never gives the console the foreground again: nothing waits for it.
bool outputStopsInBackground(int fd) {
    termios mode{};
    return !endingNow.load() && !VktHoldsTerminal(fd) && !VktTerminalLost(fd) &&
           tcgetattr(fd, &mode) == 0 && (mode.c_lflag & TOSTOP) != 0;
}

// See VktStopWhileInBackground; `forOutput`: only where the terminal stops
// output from the background, and true at once where it does not.
bool stopWhileInBackground(int fd, bool forOutput) {
    for (;;) {
        {
            // The check and the change are one step: no Ctrl-Z comes between.
            TerminalLock lock;
            const bool holds = VktHoldsTerminal(fd);
            if (holds || (forOutput && !outputStopsInBackground(fd))) {
                if (holds && backgroundActions.load()) applyActions(false);
                return true;
            }
            if (endingNow.load() || VktTerminalLost(fd)) return false;
            if (!backgroundActions.load()) applyActions(true);
        }
        bool stopped = false;
        {
            VktParentsEndContinues parentsEnd;
            stopped = stopForTerminal(fd);
        }
        if (stopped) continue;
        // Not stopped: SIGTTOU ignored or blocked, where it runs on as
        // before, or an orphaned group, which nothing would continue: its
        // terminal counts as lost from now on.
        return false;
    }
}

// Another thread's asks of the reading thread to take that stop: each round
// ends once the console is in the foreground again or cannot be stopped.
std::atomic<bool> writeStopAsked{false};
std::atomic<int> writeStopRounds{0};
std::atomic<bool> writeStopImpossible{false};
std::atomic<int> writeStopFd{-1};

void onWake(int) {
    const int savedErrno = errno;
    if (VktOwnThreadId() == signalThread.load() && writeStopAsked.exchange(false)) {
        // The system's stop needs SIGTTOU open, as this thread has it outside
        // handlers; a sanitizer runs handlers with every signal blocked. Set
        // by the kernel call, which no runtime watches.
        const sigset_t ttou = onlyTtou();
        sigset_t saved;
        syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &ttou, &saved, _NSIG / 8);
        writeStopImpossible.store(!stopWhileInBackground(writeStopFd.load(), true));
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, _NSIG / 8);
        writeStopRounds.fetch_add(1);
        futexCall(writeStopRounds, FUTEX_WAKE_PRIVATE, INT_MAX);
    }
    errno = savedErrno;
}

}  // namespace

bool VktStopWhileInBackground(int fd) { return stopWhileInBackground(fd, false); }

namespace {
// See VktStopToWriteInBackground, which silences a lost terminal after it.
void stopToWriteInBackground(int fd) {
    if (!outputStopsInBackground(fd)) return;
    const pid_t reader = signalThread.load();
    if (reader == 0 || reader == VktOwnThreadId()) {
        stopWhileInBackground(fd, true);
        return;
    }
    // Only the reading thread has the stop signals open: it is asked to take
    // the stop, and this thread sleeps until it has.
    do {
        const int round = writeStopRounds.load();
        writeStopFd.store(fd);
        writeStopAsked.store(true);
        if (syscall(SYS_tgkill, getpid(), reader, kVktWakeSignal) != 0) return;
        while (writeStopRounds.load() == round) {
            futexCall(writeStopRounds, FUTEX_WAIT_PRIVATE, round);
        }
        if (writeStopImpossible.load()) return;
    } while (outputStopsInBackground(fd));
}
}  // namespace

void VktStopToWriteInBackground(int fd) {
    // Every guard comes here: the foreground costs one call, no lock.
    if (VktHoldsTerminal(fd)) return;
    stopToWriteInBackground(fd);
    // The session may have ended meanwhile, the stop's continue with it.
    VktSilenceLostTerminal();
}

namespace {
// Under TerminalLock.
bool applyModeLocked(int fd, const termios& mode) {
    if (endingNow.load() || !VktHoldsTerminal(fd)) return false;
    termios now{};
    if (tcgetattr(fd, &now) == 0 && now.c_lflag == mode.c_lflag && now.c_iflag == mode.c_iflag &&
        now.c_oflag == mode.c_oflag && now.c_cc[VMIN] == mode.c_cc[VMIN] &&
        now.c_cc[VTIME] == mode.c_cc[VTIME]) {
        return false;
    }
    return tcsetattr(fd, TCSANOW, &mode) == 0;
}
}  // namespace

bool VktApplyTerminalMode(int fd, const termios& mode) {
    TerminalLock lock;
    return applyModeLocked(fd, mode);
}

bool VktPrepareStop() {
    if (terminalLockOwner.load() == VktOwnThreadId()) {
        // The stop came while this thread held the lock: the mode goes back
        // all the same (in the background it is the shell's and stays); the
        // actions are the holder's to change.
        putModeBackLocked();
        return false;
    }
    TerminalLock lock;
    putModeBackLocked();
    if (!backgroundActions.load()) applyActions(true);
    return true;
}

struct sigaction VktStopSignalAction(VktStopHandler handler) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, kVktWakeSignal}) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    return action;
}

void VktTakeStopSignals(VktStopHandler handler) {
    TerminalLock lock;
    stopHandler = handler;
    for (int sig : {SIGTTIN, SIGTTOU}) {
        struct sigaction current;
        if (ownAction[sig] == OwnNone &&
            (sigaction(sig, nullptr, &current) != 0 || !isDefault(current))) {
            continue;  // ignored or handled by someone else: theirs
        }
        ownAction[sig] = OwnStop;
        applyOwnAction(sig);
    }
}

void VktUndoStop(int fd, const termios* mode) {
    if (terminalLockOwner.load() == VktOwnThreadId()) {
        // Dropped under this thread's own lock: VktPrepareStop changed only
        // the mode there.
        if (mode != nullptr) applyModeLocked(fd, *mode);
        return;
    }
    TerminalLock lock;
    if (!VktHoldsTerminal(fd)) return;
    if (backgroundActions.load()) applyActions(false);
    if (mode != nullptr) applyModeLocked(fd, *mode);
}

void VktQuickExit(int status) {
    std::fflush(stdout);
    restoreTerminal();
    _exit(status);
}

VktLog::VktLog()
    : signalNames{{SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
                  {SIGFPE, "SIGFPE"},   {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"},
                  {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}} {
    for (const auto& [sig, name] : signalNames) signalText[sig] = name.c_str();
}

VktLog& VktLog::getInstance() {
    // Never destroyed: the signal handler reads the names it owns.
    static VktLog* instance = new VktLog();
    return *instance;
}

void VktLog::init(const bool& console, const std::string& directory) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The event loop of this build writes no log lines of its own, so there is
    // no library logger to silence here.
    installSignals();
    consoleOutput = console;
    setConsoleOutput(console);
    fileLogging = true;
    keepFiles = 30;
    VktNanolog::setConfig(VktNanolog::Config{0, 10, 30, 0});
    const std::string dir = directory;
    if (!consoleOutput) {
        if (!fs::exists(dir)) fs::create_directories(dir);
        cleanOldLogs(dir, keepFiles);
        if (!fs::exists(dir)) fs::create_directory(dir);
    }
    if (fileLogging) {
        VktNanolog::initialize(dir, formatTimestamp() + ".log", 5, false);
        VktNanolog::setForwardToMain(false);
    }
}

void VktLog::setConsoleOutput(const bool& enable) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (enable) {
        VktNanolog::setLineCallback([this](std::string record) { printLine(std::move(record)); });
    } else {
        VktNanolog::setLineCallback({});
    }
}

void VktLog::printLine(std::string record) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!consoleOutput) return;
    const size_t nul = record.find('\0');
    if (nul != std::string::npos) record.resize(nul);
    if (!record.empty()) record.pop_back();
    std::cout << record << '\n';
    std::cout.flush();
}

void VktLog::installSignals() {
    // A blocked mask is inherited (bash hands its own to its jobs): this
    // thread must take every signal the console handles, and every thread
    // the wake-up call, whatever the parent blocked. Each opens once its
    // handler is in place, so that one pending since the start is handled
    // as one that comes later: below, all but the line editor's.
    sigset_t given;
    pthread_sigmask(SIG_SETMASK, nullptr, &given);
    signalThread.store(VktOwnThreadId());
    useAlternateSignalStack();
    for (const auto& [sig, name] : signalNames) {
        const struct sigaction action = trampolineAction();
        // Ctrl-\ and a closed output pipe are caught only to put the terminal
        // back; an ignored one stays ignored.
        struct sigaction current;
        if ((sig == SIGQUIT || sig == SIGPIPE) && sigaction(sig, nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction previous;
        std::memset(&previous, 0, sizeof(previous));
        if (sigaction(sig, &action, &previous) != 0) {
            std::perror(("sigaction - " + name).c_str());
            continue;
        }
        // A second installation must not save our own handler as "previous".
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction == handlerTrampoline) {
            continue;
        }
        savedActions[sig] = previous;
        hasSavedAction[sig] = 1;
        // These two only ever end the console.
        if (sig == SIGQUIT || sig == SIGPIPE) ownAction[sig] = OwnTrampoline;
        if (isFault(sig)) ownAction[sig] = OwnFault;
    }
    // The rest of the ending signals put the terminal back before they end
    // the console. Ignored or handled ones stay as they are, and so do the
    // C library's own, below SIGRTMIN.
    const struct sigaction ending = endingAction();
    auto endWithTerminal = [&](int sig) {
        struct sigaction current;
        if (signalNames.count(sig) != 0 || sigaction(sig, nullptr, &current) != 0 ||
            !isDefault(current)) {
            return;
        }
        if (sigaction(sig, &ending, nullptr) == 0) ownAction[sig] = OwnEnding;
    };
    for (int sig : kEndingSignals) endWithTerminal(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) endWithTerminal(sig);
    const struct sigaction wake = plainAction(onWake, SA_RESTART);
    sigaction(kVktWakeSignal, &wake, nullptr);
    // Threads made from now on start from this mask.
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kEditorSignals) {
        if (sigismember(&given, sig) == 1) sigaddset(&held, sig);
    }
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
}

void VktOpenEditorSignals() {
    static std::atomic<bool> opened{false};
    if (VktOwnThreadId() != signalThread.load() || opened.exchange(true)) return;
    sigset_t editors;
    sigemptyset(&editors);
    for (int sig : kEditorSignals) sigaddset(&editors, sig);
    pthread_sigmask(SIG_UNBLOCK, &editors, nullptr);
}

void VktLog::restoreSignal(int sig) {
    if (sig <= 0 || sig >= NSIG) return;
    putBack(sig);
}

void VktLog::onSignal(int sig, const siginfo_t* info) {
    const int savedErrno = errno;
    if (sig <= 0 || sig >= NSIG) return;
    if (handOver(sig)) {
        errno = savedErrno;
        return;
    }
    // Only atomic stores: joining the writer or flushing streams is not
    // allowed here. Records are flushed as they are written.
    VktNanolog::shutdownFromSignal();
    if (sig == SIGTERM && firstTermSeen == 0) {
        // The first SIGTERM is absorbed; the console keeps running, terminal
        // included. The next one meets the restored action.
        firstTermSeen = 1;
        putBack(sig);
        wakeEditor();
        errno = savedErrno;
        return;
    }
    const bool ends = sig == SIGTERM || sig == SIGQUIT || sig == SIGPIPE;
    if (!ends && sentByAnotherProcess(info)) {
        // Sent from outside, a fault signal is an ending one, survived once
        // as SIGTERM is. Which one is the first is decided as it arrives, on
        // whatever thread: a handler a stop holds halfway (another thread's)
        // leaves the next one no second survival.
        if (!outsideFaultSeen[sig].exchange(true)) {
            // Nothing recurs: the terminal stays in the editor's mode, and
            // the editor shows its line again.
            putBack(sig);
            wakeEditor();
        } else {
            endBySignal(sig);
        }
        errno = savedErrno;
        return;
    }
    restoreTerminal();
    putBack(sig);
    // A fault recurs on return and meets the restored action; abort raises
    // again by itself; a second SIGTERM, a SIGQUIT and a SIGPIPE are raised
    // again here, delivered once the handler returns.
    if (ends) raise(sig);
    errno = savedErrno;
}

void VktLog::cleanOldLogs(const std::string& directory, const int& keep) {
    std::vector<std::pair<int, std::string>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.is_directory()) continue;
        const std::string path = entry.path().string();
        files.emplace_back(fileModTime(path), path);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = static_cast<size_t>(std::max(0, keep)); i < files.size(); ++i) {
        fs::remove(files[i].second);
    }
}
