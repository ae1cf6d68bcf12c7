#pragma once

#include <mutex>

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
std::recursive_mutex& mutex();
// Called with the lock held: the prompt read now pending, or nullptr when
// none is.
void setPendingPrompt(VktPendingPrompt* prompt);
VktPendingPrompt* pendingPrompt();

}  // namespace VktConsoleOutput

// Holds the console lock around output that does not come from the prompt;
// with a prompt read pending it hides the prompt first and brings it back
// below the output when the guard ends. When nothing was printed inside,
// nothing reaches the terminal. Output printed inside should end with a line
// break. A no-op apart from the lock when no read is pending.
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
