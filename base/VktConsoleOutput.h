#pragma once

#include <functional>
#include <mutex>
#include <string>

// The terminal is shared by the line being typed at the prompt (main thread)
// and output printed from other threads: answers on the command-centre
// worker, notices of the connection on the event-loop thread and of the
// thread pool. One lock orders all of them; while a prompt read is pending,
// output printed from elsewhere first clears the prompt line and afterwards
// has the prompt and the half-typed line written again below it.

// Implemented by the line editor: both run with the console lock held.
class VktPendingPrompt {
  public:
    // Clears the prompt and the typed text from the screen, leaving the
    // cursor at the start of the cleared line. What it writes may stay
    // buffered until something is printed after it.
    virtual void hidePrompt() = 0;
    // Writes the prompt and the typed text again, cursor at its end; when
    // nothing was printed since hidePrompt, takes back its still-buffered
    // clearing instead, so the screen stays as it was.
    virtual void showPrompt() = 0;

  protected:
    ~VktPendingPrompt() = default;
};

namespace VktConsoleOutput {

// The console lock. Recursive: output guards may nest.
//
// Lock order: the console lock is the innermost lock of the console. While
// holding it, nothing sends a request, looks up a component in the factory or
// takes a session, factory, client, channel or pool lock; only the leaf locks
// of the registry and the answer caches, which take nothing further, are read
// through under it. Nothing takes it while holding another lock: work a lock
// holder triggers (the start-up queries after the key exchange, the link's
// notices, the follow-up requests of a display) runs once that lock is
// released, see afterOutput.
std::recursive_mutex& mutex();
// Called with the lock held: the prompt read now pending, or nullptr when
// none is.
void setPendingPrompt(VktPendingPrompt* prompt);
VktPendingPrompt* pendingPrompt();

// Whether the calling thread is inside an output guard.
bool insideGuard();
// Runs `work` on the calling thread once it holds no output guard: at once
// when it holds none, else right after its outermost guard has released the
// console lock, in the order queued.
void afterOutput(std::function<void()> work);
// Prints `text` (whole lines) as background output, through a guard.
void printBackground(const std::string& text);
// Wakes the thread that prints through a guard now, where that is another
// than the caller, from a wait for room on the terminal (kVktWakeSignal): a
// terminal flushed by Ctrl-C can leave a writer waiting for good although
// room is there. The write is made again. Async-signal-safe.
void wakePrinter();

}  // namespace VktConsoleOutput

// Holds the console lock around output that does not come from the prompt;
// with a prompt read pending it hides the prompt first and brings it back
// below the output when the guard ends. When nothing was printed inside,
// nothing reaches the terminal. Output printed inside should end with a line
// break. A no-op apart from the lock when no read is pending. A thread's
// first guard waits, before it takes the lock, where the terminal stops
// output from the background (VktStopToWriteInBackground); the thread's
// signal mask stays as it is.
class VktBackgroundOutput {
  public:
    VktBackgroundOutput();
    ~VktBackgroundOutput();
    VktBackgroundOutput(const VktBackgroundOutput&) = delete;
    VktBackgroundOutput& operator=(const VktBackgroundOutput&) = delete;

  private:
    std::unique_lock<std::recursive_mutex> lock;
    bool outermost = false;
};
