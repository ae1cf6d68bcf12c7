#pragma once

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
    void installSignals();
    // Puts back the action a signal had before installSignals.
    void restoreSignal(int signal);
    // Keeps the `keep` newest non-directory entries of the directory.
    static void cleanOldLogs(const std::string& directory, const int& keep);
    // The handler of SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGTERM,
    // SIGQUIT and SIGPIPE (the last two unless ignored, so the terminal is put
    // back before the console ends); runs on an alternate stack on the thread that installed it;
    // async-signal-safe.
    static void onSignal(int signal);

  private:
    VktLog();

    std::recursive_mutex mutex;
    int keepFiles = 30;
    bool fileLogging = true;
    bool consoleOutput = true;
    std::map<int, std::string> signalNames;
};

// Registered by the line editor with the terminal mode it saved before going
// raw: a crash signal puts that mode back on `fd` before the process ends.
void VktSetTerminalRestore(int fd, const termios& mode);
// Forgets the registered mode (the editor restored it itself).
void VktClearTerminalRestore();
// Ends the process with `status` at once, running no exit handlers (from a
// thread they would join), the registered terminal mode put back first.
[[noreturn]] void VktQuickExit(int status);
