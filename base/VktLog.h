#pragma once

#include <signal.h>
#include <termios.h>

#include <map>
#include <mutex>
#include <string>

// Log set-up of the console and its crash-signal handlers.
class VktLog {
  public:
    static VktLog& getInstance();

    // Installs the signal handlers, switches the console echo, sets the
    // logger's configuration, prepares the directory (only with the echo off)
    // and starts the logger with a file named from the local start time.
    void init(const bool& console, const std::string& directory);
    void setConsoleOutput(const bool& enable);
    // The echo: the record up to its first NUL, without its last character,
    // then a newline, on standard output.
    void printLine(std::string record);
    // Also gives every other signal whose default action ends the process, and
    // that is still at its default, a handler that puts the terminal back and
    // then ends the process by that signal. Not the C library's own signals.
    // The calling thread, which takes the asynchronous signals from now on,
    // gets every signal open, whatever its parent blocked, once its handler
    // is in place: those of the line editor's (Ctrl-C, Ctrl-Z, the continue)
    // stay as the parent left them until VktOpenEditorSignals; SIGTTIN and
    // SIGTTOU open at their default stop. An ignored one stays ignored.
    void installSignals();
    // Puts back the action a signal had before installSignals (the default
    // with the terminal put back first).
    void restoreSignal(int signal);
    // Keeps the `keep` newest non-directory entries of the directory.
    static void cleanOldLogs(const std::string& directory, const int& keep);
    // The handler of SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGTERM,
    // SIGQUIT and SIGPIPE (the last two unless ignored, so the terminal is put
    // back before the console ends); runs on an alternate stack on the thread
    // that installed it, which takes every asynchronous signal; a fault is
    // handled on the thread that raised it, and a SIGPIPE from another
    // thread's write is handed to that one. Async-signal-safe. `info` tells a
    // signal sent by another process, which the console survives, from one
    // that ends it.
    static void onSignal(int signal, const siginfo_t* info = nullptr);

  private:
    VktLog();

    std::recursive_mutex mutex;
    int keepFiles = 30;
    bool fileLogging = true;
    bool consoleOutput = true;
    std::map<int, std::string> signalNames;
};

// Registered by the line editor with the terminal mode it saved before going
// raw and the descriptor that wakes its read: a signal that ends the process
// puts that mode back on `fd` first; after one the console survives, an
// 8-byte count written to `wakeFd` has the editor show its line again.
void VktSetTerminalRestore(int fd, const termios& mode, int wakeFd = -1);
// Forgets the registered mode (the editor restored it itself).
void VktClearTerminalRestore();
// The calling thread's id. Async-signal-safe.
pid_t VktOwnThreadId();
// Whether the console's process group is the foreground one of the
// terminal `fd` (or `fd` is no terminal, or a terminal that never was the
// console's controlling one). A terminal seen as its controlling one that
// is no longer so (the session's leader ended, or it hung up) is not held.
// Async-signal-safe.
bool VktHoldsTerminal(int fd);
// Whether the terminal `fd` is out of the console's reach for good: it was
// the console's controlling terminal and is no longer, or a stop for the
// background found the console's group orphaned (nothing can stop it or
// give it the foreground) or the terminal hung up. A terminal is the same
// one only where it is the same node (device and inode of the file, not
// only its number). Async-signal-safe.
bool VktTerminalLost(int fd);
// No byte goes to a terminal the session left: standard output and error,
// where they write to a lost one (VktTerminalLost), write to /dev/null from
// then on. Async-signal-safe.
void VktSilenceLostTerminal();
// Opens, on the thread that installed the signals and once only, the line
// editor's signals (Ctrl-C, Ctrl-Z, the continue) once their handlers are
// in place: one its parent blocked and that came before is then handled as
// one that comes later.
void VktOpenEditorSignals();
// For the length of one of the console's own stops: its parent's end
// continues it, as a stop under way as its shell ends would else never be
// continued. Outside them the parent's end (a parent thread's too) changes
// nothing. Async-signal-safe.
class VktParentsEndContinues {
  public:
    VktParentsEndContinues();
    ~VktParentsEndContinues();
    VktParentsEndContinues(const VktParentsEndContinues&) = delete;
    VktParentsEndContinues& operator=(const VktParentsEndContinues&) = delete;
};
// Where another process group has the terminal `fd` (the console runs in the
// background), has the system stop the console's process group, as it does
// full-screen programs, until a continue finds it in the foreground; the
// shell reports it stopped. Meanwhile a signal that would only end the
// console is at its default action. False when it stays in the background: it is
// ending by a signal, or cannot be stopped (SIGTTOU ignored or blocked, an
// orphaned group, which the system says: it refuses the stop), or its
// terminal is lost (VktTerminalLost). Asks for the continue at the parent's
// end while it stops (VktParentsEndContinues). Reading thread only.
bool VktStopWhileInBackground(int fd);
// Where the terminal `fd` stops output from the background (TOSTOP) and
// another process group has it, has the system stop the console, as it
// stops any program that writes from the background, until a continue finds
// it in the foreground or it cannot be stopped (an orphaned group); then,
// or at once, silences a lost terminal (VktSilenceLostTerminal). The stop
// is the reading thread's, the one thread with the stop signals open: from
// another thread it is asked of that one (kVktWakeSignal) and this thread
// sleeps until it is done. Else returns at once. Any thread; never under
// the console lock.
void VktStopToWriteInBackground(int fd);
// The console's own wake-up call (ignored by default): the thread it reaches
// leaves the call it waits in, which is made again; on the reading thread it
// also takes the stop that another thread's output asks for. Its handler is
// on from VktLog::installSignals; threads keep it open.
constexpr int kVktWakeSignal = SIGURG;
// Puts `mode` on the terminal `fd` where the console holds it, the mode is
// another and the console is not ending; true when it changed the mode.
// Pending input is kept: keys typed meanwhile are type-ahead.
bool VktApplyTerminalMode(int fd, const termios& mode);
// Before a stop by a signal (Ctrl-Z, SIGTTIN, SIGTTOU, from the terminal, the
// system or another process): puts the registered mode back where the
// console holds the terminal, and has a signal that would only end the
// console end it at its default action until the console next finds itself
// in the foreground (VktStopWhileInBackground). False on the thread that
// holds the terminal lock (a change of mode met the background, or a stop
// came meanwhile): there only the mode is put back. Async-signal-safe.
bool VktPrepareStop();
// A handler of stop signals; it is told who sent the signal.
using VktStopHandler = void (*)(int, siginfo_t*, void*);
// The action of a handler of stop signals: the other stop signals wait
// while it runs, so that stops that come together are one stop.
struct sigaction VktStopSignalAction(VktStopHandler handler);
// Gives SIGTTIN and SIGTTOU, where they are at their default action, the
// handler of the reading thread's own stops while the console's actions are
// the foreground ones; in the background the system stops the console by
// their default action. Reading thread only.
void VktTakeStopSignals(VktStopHandler handler);
// After a stop that the system dropped (an orphaned group: nothing would
// continue it): the foreground actions back and, where given, `mode` on `fd`
// again, where the console holds the terminal; on the thread that holds the
// terminal lock only the mode (see VktPrepareStop). Async-signal-safe.
void VktUndoStop(int fd, const termios* mode);

// Blocks the console's asynchronous signals (the ending ones that come from
// outside, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH) on the calling thread
// for its scope,
// so that a thread made meanwhile never takes one. They all reach the thread
// that installed the handlers and reads keys, so that stop, continue, mode,
// restore and end happen there in one order.
class VktAsyncSignalsBlocked {
  public:
    VktAsyncSignalsBlocked();
    ~VktAsyncSignalsBlocked();
    VktAsyncSignalsBlocked(const VktAsyncSignalsBlocked&) = delete;
    VktAsyncSignalsBlocked& operator=(const VktAsyncSignalsBlocked&) = delete;

  private:
    sigset_t saved;
};
// Ends the process with `status` at once, running no exit handlers (from a
// thread they would join), the registered terminal mode put back first.
[[noreturn]] void VktQuickExit(int status);
