#include "resolver/VktLineEditor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktLog.h"
#include "base/VktProcessUtil.h"
#include "base/VktVisibleText.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace {

constexpr const char* kCompletionTitle = "\033[1;35m当前tab健可以补全的命令如下:\033[0m";
constexpr const char* kTooLong = "[Error] The command is too long, please re-input.";
const std::string kOptionTitle = "OPTION";

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// How long a lone escape byte waits for the rest of a sequence: a terminal
// sends a key's whole sequence at once, a user pressing Esc sends nothing more.
constexpr int kEscapeWaitMs = 100;

bool isCsiParameter(int byte) { return byte >= 0x30 && byte <= 0x3f; }
bool isCsiIntermediate(int byte) { return byte >= 0x20 && byte <= 0x2f; }
bool isFinalByte(int byte) { return byte >= 0x40 && byte <= 0x7e; }

// True when the stream holds exactly these bytes unwritten: nothing was
// written to it since they were, and it was not flushed meanwhile.
bool onlyBuffered(FILE* stream, const std::string& bytes) {
    if (__fpending(stream) != bytes.size()) return false;
#ifdef __GLIBC__
    // The count alone also matches after a flush and as many other bytes.
    return std::memcmp(stream->_IO_write_ptr - bytes.size(), bytes.data(), bytes.size()) == 0;
#else
    return true;
#endif
}

int arrowKey(int finalByte) {
    switch (finalByte) {
        case 'A':
            return KeyUp;
        case 'B':
            return KeyDown;
        case 'C':
            return KeyRight;
        case 'D':
            return KeyLeft;
        default:
            return KeyNone;
    }
}

// The held mode, for the continue handler: plain data behind a lock-free flag.
std::atomic<bool> heldModeSet{false};
int heldModeFd = -1;
termios heldMode{};
int heldWakeFd = -1;
static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");
// The console stopped for Ctrl-Z, or found another mode on the terminal (a
// shell had it): the shell has written its lines below the prompt meanwhile.
// A continue alone tells nothing: bash's `bg; fg` sends two, and the second
// finds the line drawn afresh already.
std::atomic<bool> shellHadTheTerminal{false};

// Continues since the start, counted by the continue handler: a Ctrl-Z
// that none followed was dropped by the system.
std::atomic<unsigned> continues{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "read inside a signal handler");

// Ctrl-C presses since the start (SIGINT, from the terminal or another
// process), counted by their handler.
std::atomic<unsigned> interrupts{0};

// The bytes that waited on the terminal behind the last return read, as
// last counted (0: none, or no longer known to be there), and the terminal
// they wait on: a line feed that is the first of them is the rest of the
// return (a pasted CR LF). Only the console reads the terminal's input
// between that return and its next read, so fewer bytes waiting at any later
// look means that the terminal flushed them or another job read them. Looked
// at where that may have come between (Ctrl-C, a stop, a continue) and when
// the next read begins; more bytes become the count to hold. Not seen:
// bytes taken and as many new ones typed between two looks.
std::atomic<int> bytesBehindReturn{0};
std::atomic<int> behindReturnFd{-1};
std::atomic<unsigned> behindReturnEditor{0};
std::atomic<unsigned> editorsMade{0};
// 1 from the reading thread's read of a byte until it has weighed that byte
// against the note: a look meanwhile allows for the byte it took.
std::atomic<int> byteBeingTaken{0};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// Async-signal-safe. A look in the handler of a key's signal comes after
// that key's flush: the terminal sends the signal and flushes under the lock
// that the count takes.
void lookBehindReturn() {
    int held = bytesBehindReturn.load();
    if (held <= 0) return;
    int count = 0;
    if (ioctl(behindReturnFd.load(), FIONREAD, &count) != 0) count = 0;
    const int taken = byteBeingTaken.load();
    while (held > 0) {
        const int next = count + taken < held ? 0 : std::max(count, held);
        if (bytesBehindReturn.compare_exchange_weak(held, next)) return;
    }
}

// Puts the editor's mode on the terminal where it is not, in the
// foreground only: in the background the console stops until the shell's fg
// continues it (see VktStopWhileInBackground). Keys typed meanwhile are kept
// and read after the line is shown again. False when nothing changed.
// Reading thread only, outside any signal handler.
bool applyMode(int fd, const termios& mode) {
    return VktStopWhileInBackground(fd) && VktApplyTerminalMode(fd, mode);
}

// Wakes the read of the editor that holds the mode; false where it has no
// wake descriptor.
bool wakeHeldRead() {
    if (heldWakeFd < 0) return false;
    uint64_t one = 1;
    ssize_t written = ::write(heldWakeFd, &one, sizeof(one));
    (void)written;
    return true;
}

// A shell puts its own mode back when the console stops (Ctrl-Z) and does
// not restore ours on fg; continued in the background (bg), the console
// must not go on there. The reading thread, which takes every asynchronous
// signal, is woken to put the held mode on again, or to stop until the
// shell's fg, and to show its line again below what the shell printed.
void onContinue(int) {
    const int savedErrno = errno;
    continues.fetch_add(1);
    lookBehindReturn();  // the shell may have read what waited
    if (heldModeSet.load() && !wakeHeldRead()) VktApplyTerminalMode(heldModeFd, heldMode);
    errno = savedErrno;
}

// The terminal on fd opened again for reading without blocking, or -1. A
// description of its own: the non-blocking flag never reaches the shell or
// the console's output on the same terminal. By its path, or, where that is
// refused (a terminal of another user, after su), as the controlling
// terminal when fd is that.
int openReader(int fd) {
    // Opening a pseudo-terminal's master side again makes a new terminal.
    int number = 0;
    struct stat given {};
    if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGPTN, &number) == 0 || fstat(fd, &given) != 0)
        return -1;
    char path[32];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    int reader = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (reader >= 0 && (fstat(reader, &opened) != 0 || opened.st_rdev != given.st_rdev ||
                        opened.st_dev != given.st_dev || opened.st_ino != given.st_ino)) {
        close(reader);  // another device: poll would see input this never gets
        reader = -1;
    }
    pid_t session = getsid(0);
    if (reader < 0 && session != -1 && tcgetsid(fd) == session) {
        reader = open("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    return reader;
}

// The bytes from pos that the editor takes as one character: see
// vktUtf8PartLength. Where a character starts is a matter of the bytes
// alone, never of the keys that brought them.
size_t characterAt(const std::string& text, size_t pos) {
    return vktUtf8PartLength(text, pos, text.size());
}

// Where the last character of the line starts (0 for an empty line).
size_t lastCharacterAt(const std::string& text) {
    size_t last = 0;
    for (size_t i = 0; i < text.size(); i += characterAt(text, i)) last = i;
    return last;
}

// The line as the editor draws it, a function of its bytes. Terminals draw a
// byte that is no part of a UTF-8 character in 0 or 1 columns, and act on a
// C1 control, hide a format character or draw an unknown one in a width of
// their own: each is drawn as one mark of one column, and so is the start of
// a character that the next byte cut off, or that is still coming in at the
// end, until its last byte makes it the character: no byte of the line is
// ever hidden.
std::string drawnForm(const std::string& text) {
    static const std::string kMark = "\xef\xbf\xbd";  // U+FFFD
    std::string drawn;
    drawn.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = characterAt(text, i);
        if (vktUtf8Length(text, i) == n && vktDrawnAsItself(text, i)) {
            drawn.append(text, i, n);
        } else {
            drawn += kMark;
        }
        i += n;
    }
    return drawn;
}

// The width of the terminal the output goes to; where that is no terminal
// (`vktsec_cmd | tee log`), of the one the keys come from, where the output is
// shown. Read at every redraw, so a resize counts from the next key. Where no
// terminal tells its width, nothing wraps.
int terminalWidth(FILE* out, int keysFd) {
    winsize size{};
    int fd = fileno(out);
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0) return size.ws_col;
    if (keysFd >= 0 && ioctl(keysFd, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}

// The end of the input on a terminal the session left, where nothing more
// of the console may show.
int endOnLostTerminal(int key) {
    VktSilenceLostTerminal();
    return key;
}

void onStop(int, siginfo_t*, void*);

struct sigaction stopAction() {
    return VktStopSignalAction(onStop);
}

// Every stop by a signal (Ctrl-Z, SIGTTIN or SIGTTOU, whoever sends it) stops
// the console as the default action does, with the shell's mode put back
// first, as editors do: not every shell restores its own. Stops that come
// while one is handled are one with it, as the system merges pending stops:
// one continue brings the console back. A stop the system drops (an
// orphaned group: the console first in its session) changes nothing, on
// every path: the mode (and, where this handler changed them, the actions)
// go back at once, and the screen stays as it was. Only a stop that
// happened has the line drawn again below what the shell printed meanwhile.
void onStop(int sig, siginfo_t*, void*) {
    const int savedErrno = errno;
    lookBehindReturn();  // Ctrl-Z may have flushed what waited
    const unsigned before = continues.load();
    // Under the terminal lock (a change of mode met the background, or a
    // stop came meanwhile) only the mode goes back; whatever else the lock's
    // holder blocks stays blocked.
    const bool prepared = VktPrepareStop();
    // Only for the length of the stop: its shell's end continues it. Whether
    // anything else would is the system's to say: in an orphaned group it
    // drops the stop below, and the line stays as it was.
    VktParentsEndContinues parentsEnd;
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(sig, &stop, nullptr);
    // Raised while still blocked: one of its kind that came meanwhile is
    // one with it. The other kinds stay blocked while stopped, and the
    // continue discards them.
    raise(sig);
    sigset_t mask, open;
    sigemptyset(&mask);
    sigemptyset(&open);
    if (prepared) {
        // Nothing a handler below this one blocks is held back while
        // stopped: an ending signal must be taken once continued. Another
        // thread's ask for a stop waits until the stop signals are open.
        for (int other : {SIGTSTP, SIGTTIN, SIGTTOU, kVktWakeSignal}) {
            if (other != sig) sigaddset(&mask, other);
        }
        // Asked of the kernel, and opened with no call between: a runtime
        // that runs handlers late (ThreadSanitizer) runs the continue's as
        // the next call it watches returns, and keeps the mask it finds
        // there for when this handler is done; the stop signals stayed
        // blocked for good. The rest runs open; the kinds held back
        // meanwhile the continue discarded.
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, _NSIG / 8);  // stopped here
        pthread_sigmask(SIG_SETMASK, &open, nullptr);
    } else {
        sigaddset(&mask, sig);
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);  // stopped here until continued
    }
    // SIGTTIN and SIGTTOU get their handler back with the foreground actions
    // (VktTakeStopSignals), where the stop was prepared.
    if (sig == SIGTSTP || !prepared) {
        const struct sigaction again = stopAction();
        sigaction(sig, &again, nullptr);
    }
    const bool stopped = continues.load() != before;
    lookBehindReturn();  // the shell had the terminal meanwhile
    if (stopped) {
        // Under the lock the mode the shell left is found by the next wait.
        if (prepared) shellHadTheTerminal.store(true);
    } else {
        VktUndoStop(heldModeFd, heldModeSet.load() ? &heldMode : nullptr);
    }
    errno = savedErrno;
}

// Ctrl-C neither ends the console nor touches the line, but the terminal
// flushes what it holds, both ways. Caught rather than ignored: a writer
// that the flush leaves waiting for room that is there (a pseudo-terminal
// wakes no writer when it drops its output) is woken, the reading thread by
// this signal, a printing thread by wakePrinter, and writes again. The
// pending read shows its line again on a row of its own.
void onInterrupt(int) {
    const int savedErrno = errno;
    interrupts.fetch_add(1);
    lookBehindReturn();  // the key may have flushed what waited
    VktConsoleOutput::wakePrinter();
    if (heldModeSet.load()) wakeHeldRead();
    errno = savedErrno;
}

void installContinueHandler() {
    struct sigaction action {};
    action.sa_handler = onContinue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);
    // An ignored Ctrl-Z stays ignored.
    struct sigaction current {};
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL) {
        const struct sigaction suspend = stopAction();
        sigaction(SIGTSTP, &suspend, nullptr);
    }
    VktTakeStopSignals(onStop);
}

// The editor's terminal mode for one whole line (or longer, while a hold is
// on): switching it around every key let keys typed meanwhile be echoed by
// the terminal as well.
class EditorTerminalMode {
  public:
    explicit EditorTerminalMode(VktLineEditor& editor) : editor(editor) {
        editor.holdTerminalMode();
    }
    ~EditorTerminalMode() { editor.releaseTerminalMode(); }
    EditorTerminalMode(const EditorTerminalMode&) = delete;
    EditorTerminalMode& operator=(const EditorTerminalMode&) = delete;

  private:
    VktLineEditor& editor;
};

}  // namespace

VktLineEditor::VktLineEditor(int inputFd, FILE* output, VktInputKind kind)
    : fromTerminal(isatty(inputFd) == 1),
      inFd(inputFd),
      readFd(openReader(inputFd)),
      out(output),
      textInput(kind == VktInputKind::Text),
      editorId(++editorsMade) {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

VktLineEditor::~VktLineEditor() {
    {
        std::lock_guard<std::recursive_mutex> lock(VktConsoleOutput::mutex());
        if (VktConsoleOutput::pendingPrompt() == this) VktConsoleOutput::setPendingPrompt(nullptr);
    }
    if (wakeFd >= 0) close(wakeFd);
    if (readFd >= 0) close(readFd);
}

void VktLineEditor::holdTerminalMode() {
    if (modeHolds++ > 0) return;
    // Started in the background (&): the mode to give back is the shell's
    // once it hands the terminal over.
    VktStopWhileInBackground(inFd);
    modeSaved = tcgetattr(inFd, &savedMode) == 0;
    if (!modeSaved) return;
    termios raw = savedMode;
    raw.c_lflag &= ~(ICANON | ECHO);
    // A return arrives as typed, so that one that comes with its line feed
    // (a pasted CR LF) is one Enter.
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    editorMode = raw;
    // A crash while it is on puts the caller's mode back.
    VktSetTerminalRestore(inFd, savedMode, wakeFd);
    heldModeSet.store(false);
    heldModeFd = inFd;
    heldMode = raw;
    heldWakeFd = wakeFd;
    heldModeSet.store(true);
    // The stop and continue handlers are on before the mode is: a stop
    // meanwhile gives the caller its mode back.
    static const bool continueHandled = (installContinueHandler(), true);
    (void)continueHandled;
    VktApplyTerminalMode(inFd, raw);
}

void VktLineEditor::releaseTerminalMode() {
    if (modeHolds == 0 || --modeHolds > 0 || !modeSaved) return;
    heldModeSet.store(false);
    tcsetattr(inFd, TCSANOW, &savedMode);
    VktClearTerminalRestore();
    modeSaved = false;
}

// Something else put its own mode on the terminal (a shell that brought the
// console back, a stop of its own), or the console waits for keys in the
// background: see applyMode.
bool VktLineEditor::modeLost() {
    if (modeHolds == 0 || !modeSaved || !applyMode(inFd, editorMode)) return false;
    shellHadTheTerminal.store(true);
    return true;
}

VktLineEditor& VktLineEditor::instance() {
    // Never destroyed: other threads may still wake it while the process exits.
    static VktLineEditor* editor = new VktLineEditor(
        STDIN_FILENO, stdout, isatty(STDIN_FILENO) == 1 ? VktInputKind::Keys : VktInputKind::Text);
    return *editor;
}

void VktLineEditor::wake() {
    if (wakeFd < 0) return;
    uint64_t one = 1;
    ssize_t written = ::write(wakeFd, &one, sizeof(one));
    (void)written;
}

void VktLineEditor::drainWakes() {
    if (wakeFd < 0) return;
    uint64_t count = 0;
    while (::read(wakeFd, &count, sizeof(count)) == sizeof(count)) {
    }
}

void VktLineEditor::write(const char* bytes, size_t n) { fwrite(bytes, 1, n, out); }

void VktLineEditor::releaseEcho() {
    std::lock_guard<std::recursive_mutex> lock(VktConsoleOutput::mutex());
    showLine();
    fflush(out);
    echoHeld = false;
}

// Never waits with echo held, and never blocks outside poll where the
// terminal can be read without blocking.
int VktLineEditor::readByte(bool wakeable, int timeoutMs) {
    if (pushedBack >= 0) {
        int byte = pushedBack;
        pushedBack = -1;
        return byte;
    }
    for (;;) {
        pollfd fds[2] = {{inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        nfds_t count = (wakeable && wakeFd >= 0) ? 2 : 1;
        const bool waits = !echoHeld;
        // A terminal lost for good (its session ended, or nothing can give
        // the console the foreground again) ends the input: no key read
        // there is the console's.
        if (wakeable && waits && VktTerminalLost(inFd)) return endOnLostTerminal(KeyClosed);
        // Keys are waited for in the foreground and in the editor's mode. The
        // redraw that follows serves the continue signal's wake as well.
        if (wakeable && waits && modeLost()) {
            drainWakes();
            return KeyWake;
        }
        // Or found so by the wait for the foreground (its group orphaned).
        if (wakeable && waits && VktTerminalLost(inFd)) return endOnLostTerminal(KeyClosed);
        int ready = poll(fds, count, waits ? timeoutMs : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return KeyEnd;
        }
        if (ready == 0) {
            if (!echoHeld) return KeyTimeout;
            releaseEcho();  // nothing more there: the echo goes out, then wait
            continue;
        }
        // Input comes before a wake.
        if (fds[0].revents != 0) {
            if (fds[0].revents & POLLNVAL) return KeyEnd;
            // Keys that came in another mode are read once the line is shown
            // again in the editor's. Asked once per wait, not per key of a paste.
            if (wakeable && waits && modeLost()) {
                drainWakes();
                return KeyWake;
            }
            unsigned char byte = 0;
            byteBeingTaken.store(1);
            ssize_t n = ::read(readFd >= 0 ? readFd : inFd, &byte, 1);
            if (n == 1) return byte;
            byteBeingTaken.store(0);
            // Gone since poll saw it: back to poll.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n == 0 ? KeyClosed : KeyEnd;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            drainWakes();
            modeLost();
            return KeyWake;
        }
    }
}

// Fills `ahead` with at most `most` bytes of text input: the count read, or
// KeyWake, KeyClosed (the end of the input) or KeyEnd (a failed read).
int VktLineEditor::readAhead(size_t most) {
    for (;;) {
        pollfd fds[2] = {{inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        nfds_t count = wakeFd >= 0 ? 2 : 1;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return KeyEnd;
        }
        if (fds[0].revents != 0) {
            if (fds[0].revents & POLLNVAL) return KeyEnd;
            ahead.resize(most);
            aheadPos = 0;
            ssize_t n = ::read(inFd, &ahead[0], most);
            ahead.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (n > 0) return static_cast<int>(n);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n == 0 ? KeyClosed : KeyEnd;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            drainWakes();
            return KeyWake;
        }
    }
}

// The bytes up to the line feed are the line, whatever they are. A line past
// the limit is refused whole, never cut, and only the limit's worth of it is
// ever held. Within the limit a byte is read at a time, so no more of the
// input is taken than the lines handed back; the rest of an over-long line
// goes in blocks.
int VktLineEditor::readText(std::string& line) {
    constexpr size_t kDropBlock = 65536;
    std::string text;
    bool dropped = false;  // past the limit: the rest up to the line feed goes
    for (;;) {
        if (aheadPos == ahead.size()) {
            const int got = readAhead(dropped ? kDropBlock : 1);
            if (got > 0) continue;
            std::lock_guard<std::recursive_mutex> lock(VktConsoleOutput::mutex());
            if (got == KeyWake) {
                showAfterWake();
                continue;
            }
            // A last line without its line feed is run; the next read sees the end.
            if (got == KeyClosed && (!text.empty() || dropped)) {
                return finishText(text, dropped, false, line);
            }
            return -1;
        }
        const size_t lineFeed = ahead.find('\n', aheadPos);
        const size_t end = lineFeed == std::string::npos ? ahead.size() : lineFeed;
        // One byte past the limit is kept: the carriage return before a line feed.
        const size_t take = std::min(end - aheadPos, kVktMaxLineLength + 1 - text.size());
        text.append(ahead, aheadPos, take);
        if (take < end - aheadPos) dropped = true;
        aheadPos = lineFeed == std::string::npos ? ahead.size() : lineFeed + 1;
        if (lineFeed != std::string::npos) {
            std::lock_guard<std::recursive_mutex> lock(VktConsoleOutput::mutex());
            return finishText(text, dropped, true, line);
        }
    }
}

// Echoes a line of text input and hands it back. A line holding a control byte
// is echoed as the shell's refusal shows it; an over-long one shows as much
// as a typed one would before it is refused.
int VktLineEditor::finishText(std::string& text, bool dropped, bool lineFeed, std::string& line) {
    if (lineFeed && !text.empty() && text.back() == '\r') text.pop_back();
    // A Tab is a blank, inside a quoted word too: what is echoed is what the
    // command gets.
    std::replace(text.begin(), text.end(), '\t', ' ');
    overLong = dropped || text.size() > kVktMaxLineLength;
    work = text.substr(0, kVktMaxLineLength);
    write(lineHoldsControl(work) ? vktVisibleText(work) : drawnForm(work));
    write("\n", 1);
    if (work.empty() && !overLong) return 0;
    return finishLine(line);
}

// The bytes already waiting on the input, read nothing.
int VktLineEditor::bytesWaiting() const {
    int count = 0;
    return ioctl(readFd >= 0 ? readFd : inFd, FIONREAD, &count) == 0 ? count : 0;
}

int VktLineEditor::readKey() {
    lookBehindReturn();
    int byte = readByte(true, -1);
    if (byte < 0) return byte;  // a wake: the note holds for the next byte
    // A line feed that came with the return before it (a pasted CR LF) is
    // the rest of that Enter; one that comes later, Enter or Ctrl-J, is a
    // key of its own. Known at the return without reading past it: the
    // byte past it may belong to the shell once the console ends.
    const bool behindReturn =
        bytesBehindReturn.exchange(0) > 0 && behindReturnEditor.load() == editorId;
    byteBeingTaken.store(0);
    if (behindReturn && byte == '\n') {
        byte = readByte(true, -1);
        byteBeingTaken.store(0);
        if (byte < 0) return byte;
    }
    switch (byte) {
        case '\r':
            behindReturnFd.store(readFd >= 0 ? readFd : inFd);
            behindReturnEditor.store(editorId);
            bytesBehindReturn.store(bytesWaiting());
            return KeyEnter;
        case 127:
        case KeyBackspace:
            return KeyBackspace;
        case KeyTab:
        case KeyEnter:
        case KeyEof:
            return byte;
        case 27:
            return readEscape();
        default:
            // Other control bytes would only put junk into the line.
            return byte < 0x20 ? KeyNone : byte;
    }
}

// Reads an escape sequence to its end, so that none of its bytes reaches the
// line; only the plain arrow keys mean something.
int VktLineEditor::readEscape() {
    int byte = readByte(false, kEscapeWaitMs);
    if (byte == KeyTimeout) return KeyNone;  // the Esc key alone
    if (byte < 0) return byte;
    if (byte != '[' && byte != 'O') {
        // Esc with a printable key (Alt) is one ignored key; before any other
        // byte the escape stands alone and that byte is a key of its own.
        if (!(byte >= 0x20 && byte <= 0x7e)) pushedBack = byte;
        return KeyNone;
    }
    bool ss3 = byte == 'O';
    byte = readByte(false, -1);
    if (byte < 0) return byte;
    if (!ss3 && byte == '[') {
        // The Linux console's function keys: ESC [ [ A to ESC [ [ E.
        byte = readByte(false, -1);
        return byte < 0 ? byte : KeyNone;
    }
    bool plain = true;
    while (isCsiParameter(byte) || isCsiIntermediate(byte)) {
        plain = false;
        byte = readByte(false, -1);
        if (byte < 0) return byte;
    }
    if (isFinalByte(byte)) return plain ? arrowKey(byte) : KeyNone;
    // Cut off by a byte no sequence holds: that byte is a key of its own.
    pushedBack = byte;
    return KeyNone;
}

void VktLineEditor::stepHistory(int key) {
    if (key == KeyUp) {
        if (cursor == 0) {
            wrapped = true;
            cursor = kVktHistorySize - 1;
        } else {
            --cursor;
        }
    } else {
        if (cursor == kVktHistorySize - 1) {
            cursor = 0;
            wrapped = false;
        } else {
            ++cursor;
            if (!wrapped && cursor > nextSlot) cursor = nextSlot;
        }
    }
    // Once the ring is full the write position holds the oldest line, the
    // next to be overwritten: stepping down onto it comes back to an empty line.
    replaceLine(key == KeyDown && cursor == nextSlot ? std::string() : history[cursor]);
}

void VktLineEditor::complete() {
    VktInterfacePtr<IVktCmdTreeMgr> treePtr;
    IVktCmdTreeMgr* tree = treePtr.operator->();  // logs a missing tree
    if (tree == nullptr) return;
    VktCmdCandidateList candidates = tree->complete(work);
    if (candidates.size() == 1) {
        replaceLine(work + candidates[0].first + " ");
    } else if (candidates.size() > 1) {
        write(clearingOf(shown) + kVktShellPrompt + "\n");
        showCompletions(candidates, out);
        completeCommonPrefix(candidates, work);
        prompt = kVktShellPrompt;
        drawAfresh("");
    }
}

// A whole character goes, so no request carries half of one; so does the
// start of one that was cut off or is still coming in: each is one mark.
void VktLineEditor::eraseLastCharacter() { work.resize(lastCharacterAt(work)); }

std::string VktLineEditor::drawnLine() const { return prompt + drawnForm(work); }

// Brings the screen from what it shows to the drawing of the line: a
// drawing that only grows is written on; where the cursor can step back
// over what goes on the same row (no mark of no width first, no full last
// column), it does; else the line is drawn again from its first row.
void VktLineEditor::showLine() {
    const std::string target = drawnLine();
    if (target == shown) return;
    size_t common = 0;
    while (common < shown.size() && common < target.size()) {
        const size_t n = characterAt(shown, common);
        if (target.compare(common, n, shown, common, n) != 0) break;
        common += n;
    }
    std::string change;
    if (common < shown.size()) {
        const int width = terminalWidth(out, inFd);
        const VktTerminalCursor before = vktTerminalCursorAfter(shown, width);
        const VktTerminalCursor after = vktTerminalCursorAfter(shown.substr(0, common), width);
        const int columns = before.column - after.column;
        if (after.row != before.row || columns <= 0 || (width > 0 && before.column >= width) ||
            vktTerminalColumns(shown, common) == 0) {
            drawAfresh(clearingOf(shown));
            return;
        }
        for (int i = 0; i < columns; ++i) change += "\b \b";
    }
    write(change + target.substr(common));
    shown = target;
}

// Writes `before` (a clearing, or nothing where the cursor stands at the
// start of a free row), then the prompt and the line.
void VktLineEditor::drawAfresh(const std::string& before) {
    shown = drawnLine();
    write(before + shown);
}

// History and completion show "vktsec:#" in front of the line they put in,
// in dialogs too.
void VktLineEditor::replaceLine(const std::string& line) {
    const std::string clearing = clearingOf(shown);
    prompt = kVktShellPrompt;
    work = line;
    drawAfresh(clearing);
}

void VktLineEditor::redrawLine() {
    drawAfresh("\r");
    fflush(out);
}

// The prompt and what was typed are shown again. After a stop that happened
// the cursor stands below the shell's lines, which stay, on the row where the
// terminal echoed keys typed before the mode came back: that row goes.
// Else in place, whose rows give way first. In the background the screen is
// the shell's: nothing is drawn until the console is back, and then below
// the shell's lines.
void VktLineEditor::showAfterWake() {
    if (!VktHoldsTerminal(inFd)) {
        shellHadTheTerminal.store(true);
        return;
    }
    const unsigned pressed = interrupts.load();
    std::string before = "\r\033[J";
    if (!shellHadTheTerminal.exchange(false)) {
        // After Ctrl-C the rows of the line may have lost their end with the
        // terminal's output: it is drawn below them.
        before = pressed != interruptsDrawn ? "\r\n" : clearingOf(shown);
    }
    interruptsDrawn = pressed;
    drawAfresh(before);
    fflush(out);
}

// Takes `drawn` (the prompt and a line, the cursor at its end) off the
// screen, leaving the cursor at the start of its first row.
std::string VktLineEditor::clearingOf(const std::string& drawn) {
    const int rows = vktTerminalCursorAfter(drawn, terminalWidth(out, inFd)).row;
    return rows > 0 ? "\033[" + std::to_string(rows) + "A\r\033[J" : "\r\033[K";
}

void VktLineEditor::hidePrompt() {
    // Only the clearing is left in the buffer, so showPrompt can tell whether
    // anything was printed after it.
    fflush(out);
    hideBytes.clear();
    // The shell's row is no prompt's: see showAfterWake.
    if (!VktHoldsTerminal(inFd)) return;
    hideBytes = clearingOf(shown);
    write(hideBytes);
    if (!onlyBuffered(out, hideBytes)) hideBytes.clear();  // it went out already
}

void VktLineEditor::showPrompt() {
    // Nothing printed: the clearing never reaches the terminal and the prompt
    // stays as it is (no redraw, and no extra prompt in redirected output).
    if (!hideBytes.empty() && onlyBuffered(out, hideBytes)) {
        __fpurge(out);
    } else if (VktHoldsTerminal(inFd)) {
        redrawLine();
    } else {
        shellHadTheTerminal.store(true);
    }
    hideBytes.clear();
}

int VktLineEditor::finishLine(std::string& line) {
    line.clear();
    if (work.size() > kVktMaxLineLength || overLong) {
        write(std::string(kTooLong) + "\n");
        refused = true;
        return 0;
    }
    history[nextSlot] = work;
    nextSlot = nextSlot == kVktHistorySize - 1 ? 0 : nextSlot + 1;
    line = work;
    return 0;
}

// Handles one key with the console lock held; returns the status of the read
// once the line is done, else KeepReading. A key that only changes the line
// shows on the screen once the echo goes out (showLine).
int VktLineEditor::handleKey(int key, bool first, std::string& line) {
    if (key == KeyClosed && !fromTerminal && (!work.empty() || overLong)) {
        // A last line without its line feed; the next read sees the end.
        showLine();
        write("\n", 1);
        return finishLine(line);
    }
    if (key == KeyEnd || key == KeyClosed) {
        work.clear();
        return -1;
    }
    if (key == KeyWake) {
        // The read goes on (ending it would make the caller write a second
        // prompt).
        showAfterWake();
        return KeepReading;
    }
    if (key == KeyEnter) {
        showLine();
        write("\n", 1);
        if (first) return 0;
        return finishLine(line);
    }
    // Past the limit every key up to the line feed is dropped.
    if (overLong) return KeepReading;
    switch (key) {
        case KeyEof:
            // Ctrl-D ends the input only on an empty line.
            if (work.empty()) return -1;
            break;
        case KeyBackspace:
            eraseLastCharacter();
            break;
        case KeyUp:
        case KeyDown:
            stepHistory(key);
            break;
        case KeyTab:
            complete();
            if (work.size() > kVktMaxLineLength) overLong = true;
            break;
        case KeyLeft:
        case KeyRight:
        case KeyNone:
            break;
        default:
            if (work.size() >= kVktMaxLineLength) {
                overLong = true;
                break;
            }
            work.push_back(static_cast<char>(key));
            break;
    }
    return KeepReading;
}

int VktLineEditor::readLine(std::string& line) { return readPrompted(nullptr, line); }

int VktLineEditor::readLine(const std::string& promptText, std::string& line) {
    return readPrompted(&promptText, line);
}

int VktLineEditor::readPrompted(const std::string* promptText, std::string& line) {
    line.clear();
    // A wake is meant for a read that is pending when it comes.
    drainWakes();
    EditorTerminalMode mode(*this);
    modeLost();                        // changed while a command ran
    shellHadTheTerminal.store(false);  // the prompt is written afresh below
    std::recursive_mutex& consoleLock = VktConsoleOutput::mutex();
    {
        std::lock_guard<std::recursive_mutex> lock(consoleLock);
        work.clear();
        overLong = false;
        refused = false;
        cursor = nextSlot;
        wrapped = false;
        prompt = promptText != nullptr ? *promptText : kVktShellPrompt;
        shown = prompt;
        // After Ctrl-C the output that came before may have lost its line
        // break with the terminal's output: the prompt starts a row.
        const unsigned pressed = interrupts.load();
        if (promptText != nullptr) write((pressed != interruptsDrawn ? "\r\n" : "") + prompt);
        interruptsDrawn = pressed;
        fflush(out);
        VktConsoleOutput::setPendingPrompt(this);
    }
    // Every handler is in place: a Ctrl-C that came before shows a new prompt.
    VktOpenEditorSignals();
    if (textInput) {
        int status = readText(line);
        std::lock_guard<std::recursive_mutex> lock(consoleLock);
        VktConsoleOutput::setPendingPrompt(nullptr);
        return status;
    }
    // A wake is no key: Enter right after one still ends an untouched line.
    for (bool first = true;;) {
        int key = readKey();
        std::lock_guard<std::recursive_mutex> lock(consoleLock);
        // Held echo is written before any key but a plain one: Enter, Tab,
        // an arrow or a wake never waits behind it.
        if (echoHeld && !(key >= 0x20 && key <= 0xff && key != 127)) {
            showLine();
            fflush(out);
            echoHeld = false;
        }
        int status = handleKey(key, first, line);
        if (key != KeyWake) first = false;
        if (status == KeepReading) {
            // Out once nothing more is there to read (readByte).
            echoHeld = true;
            continue;
        }
        // The line break that ends the line goes out with whatever the caller
        // prints next (the answer, the next prompt): a write of its own sits
        // between Enter and the request and costs the answer a terminal
        // round of its own.
        VktConsoleOutput::setPendingPrompt(nullptr);
        if (status != 0) line.clear();
        return status;
    }
}

int readCommandLine(std::string& line) { return VktLineEditor::instance().readLine(line); }

int readCommandLine(const std::string& prompt, std::string& line) {
    return VktLineEditor::instance().readLine(prompt, line);
}

int readCommandLine(char* buffer, uint32_t* length) {
    std::string line;
    int status = readCommandLine(line);
    if (length != nullptr) *length = static_cast<uint32_t>(line.size());
    if (buffer != nullptr) {
        // finishLine never hands back more than kVktMaxLineLength bytes.
        memcpy(buffer, line.data(), line.size());
        buffer[line.size()] = '\0';
    }
    return status;
}

bool lastLineRefused() { return VktLineEditor::instance().lineRefused(); }

bool lineHoldsControl(const std::string& line) {
    for (unsigned char byte : line) {
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return true;
    }
    return false;
}

void wakePromptRead() { VktLineEditor::instance().wake(); }

void catchInterruptKey() {
    vktChildrenIgnore(SIGINT);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool splitWords(const char* line, std::vector<std::string>& words) {
    words.clear();
    if (line == nullptr) return false;
    try {
        std::string copy(line);
        size_t i = 0;
        const size_t n = copy.size();
        while (true) {
            while (i < n && isSeparator(copy[i])) ++i;
            if (i >= n) break;
            size_t start;
            size_t end;
            if (copy[i] == '"') {
                start = i + 1;
                end = start;
                while (end < n &&
                       !(copy[end] == '"' && (end + 1 == n || isSeparator(copy[end + 1]))))
                    ++end;
                words.push_back(copy.substr(start, end - start));
                i = end < n ? end + 2 : n;  // past the quote and its separator
            } else {
                start = i;
                end = i;
                while (end < n && !isSeparator(copy[end])) ++end;
                words.push_back(copy.substr(start, end - start));
                i = end + 1;
            }
        }
    } catch (const std::bad_alloc&) {
        words.clear();
        return false;
    }
    return true;
}

bool splitWords(const std::string& line, std::vector<std::string>& words) {
    return splitWords(line.c_str(), words);
}

void showCompletions(const std::vector<VktCompletion>& candidates, FILE* out) {
    if (candidates.empty()) return;
    fprintf(out, "%s\n", kCompletionTitle);
    VktTableColumns columns;
    if (!candidates[0].first.empty() && candidates[0].first[0] == '-') {
        columns = {3, {15, 20, 66}, {kOptionTitle, titleFunction, titleDescription}};
    } else {
        columns = {2, {15, 20}, {kOptionTitle, titleFunction}};
    }
    VktTextTable table;
    table.build(columns);
    for (const VktCompletion& candidate : candidates) table.addLine(AlignLeft, candidate.second);
    table.print(out);
    table.destroy();
}

void completeCommonPrefix(const std::vector<VktCompletion>& candidates, std::string& line) {
    if (candidates.empty()) return;
    size_t blank = line.rfind(' ');
    size_t i = blank == std::string::npos ? line.size() : line.size() - blank - 1;
    const std::string& first = candidates[0].first;
    while (i < first.size()) {
        for (const VktCompletion& candidate : candidates) {
            if (candidate.first.size() <= i || candidate.first[i] != first[i]) return;
        }
        line.push_back(first[i]);
        ++i;
    }
}
