#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace Vkt {
namespace SystemLog {
class SystemLogContentAsr;
}
}  // namespace Vkt

// Trusted search path of every command the console runs (it runs as root with
// the caller's environment).
extern const char* const kVktTrustedPath;

// Runs the "|"-separated commands of cmdline (at most 10) as a pipeline of
// "/bin/sh -c" children; the last one writes to the inherited standard output.
// Sets buf to the empty text. Result: exit status of the last command, -1 when
// it was killed by a signal, when nothing could be started or when the line
// holds no command.
int runPipeline(const char* cmdline, char* buf, size_t size);
// Runs cmd and captures the last command's standard output and error through
// a pipe. Foreground: 1 to 108 bytes of output -> out = all but the last byte,
// result 0; no output, more than 108 bytes or a failure -> -1, out unchanged.
// Background: the command is left running detached from the console, 0.
int execShellCmd(const std::string& cmd, std::string& out, bool background);
// How long runShellCmd lets a command run: a hung tool must not hang the
// console.
constexpr std::chrono::milliseconds kShellCmdLimit{3000};
// execShellCmd in the foreground (cmd cut at its first NUL); out becomes the
// read-back output or the empty text. A command still running after `limit`
// is killed with what it started and counts as no output, even when it had
// printed and closed its output before it hung. Always -1; callers use only
// out.
int runShellCmd(const std::string& cmd, std::string& out,
                std::chrono::milliseconds limit = kShellCmdLimit);
// What readRegularFile found.
enum class VktFileRead { Ok, NotReadable, TooLarge };
// The whole content of a regular file (a link is followed) of at most
// maxBytes bytes, read without blocking. Anything else (missing, unreadable,
// a directory, FIFO, socket or device) is NotReadable and never blocks; a
// longer file is TooLarge. text is changed only on Ok.
VktFileRead readRegularFile(const std::string& path, size_t maxBytes, std::string& text);
// Pattern files hold one word; a longer file counts as unreadable.
constexpr size_t kVktWordFileLimit = 4096;
// The first white-space-delimited word of the file; empty when none or when
// readRegularFile refuses the file.
std::string readFileToString(const std::string& path, size_t maxBytes = kVktWordFileLimit);
// Size in bytes; 0 for the empty path, -1 when it cannot be examined.
int fileSize(const std::string& path);
// Copies (strdup) up to max "|"-separated pieces into out; the caller frees them.
int splitPipeline(const char* cmdline, char** out, int max);
// zip -q -r [-j] archive files... (arguments quoted for the shell).
void zipFiles(const std::vector<std::string>& files, const std::string& archive, bool junkPaths);
// Writes one line per log record: every item followed by a blank.
void saveLogContent(const std::string& dir, const std::string& fileName,
                    const Vkt::SystemLog::SystemLogContentAsr& content);
// Single-quotes text for "/bin/sh".
std::string shellQuote(const std::string& text);

// Forks with every signal of the calling thread held across the fork, so that
// none is taken in the child before its actions are its own: there each signal
// with a handler of the caller's, and SIGPIPE, takes its default action, and
// one marked by vktChildrenIgnore is ignored. With `ownGroup` the child first
// leaves for a process group of its own and drops what came to the caller's
// group until then (a Ctrl-Z meant for the console). In the child (0) every
// signal stays held until vktOpenSignalsInChild; the parent gets its mask back
// at once and never waits for the child. -1 (errno) when no child was made.
// Only async-signal-safe calls run in the child.
pid_t vktForkChild(bool ownGroup);
// In a child of vktForkChild, once its own set-up is done: every signal open.
void vktOpenSignalsInChild();
// A signal the console catches only to be woken by it, where it used to ignore
// it: the children it starts keep ignoring it. Async-signal-safe.
void vktChildrenIgnore(int sig);

// Login name of the effective user; empty when the user database has no entry
// for it.
std::string effectiveUserName();

// No core file of this process, and no other process of its user may read its
// memory (ptrace, /proc/<pid>/mem): its core limit becomes 0 for good and it
// is marked not dumpable. Its memory holds the session key and typed keys. A
// change of the effective user sets the mark back to the system's default
// (fs.suid_dumpable): call it after one. Async-signal-safe (a child after
// fork).
void vktForbidCoreDump();
