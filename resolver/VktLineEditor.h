#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The only way the console reads input: the prompt and every dialog field.
// One process-wide editor reads standard input and echoes on standard output;
// commands and dialog answers share its history of 100 lines.

// Size of a caller's line buffer; a line handed back holds at most 1023 bytes.
constexpr size_t kVktLineBufferSize = 1024;
constexpr size_t kVktMaxLineLength = kVktLineBufferSize - 1;
constexpr int kVktHistorySize = 100;

// The prompt of the shell, also written by every redraw of the editor.
inline constexpr const char* kVktShellPrompt = "vktsec:#";

// Key codes: ordinary bytes stand for themselves.
enum VktKeyCode : int {
    KeyNone = 0,
    KeyBackspace = 8,
    KeyTab = 9,
    KeyEnter = 10,
    KeyUp = 10200,
    KeyDown = 10201,
    KeyLeft = 10202,
    KeyRight = 10203,
};

using VktCompletion = std::pair<std::string, std::string>;  // word (or its rest), help line

// Reads one line into a buffer of kVktLineBufferSize bytes, zero-terminated,
// without the line break; *length is its length (0 for an empty or a rejected
// line). Returns 0, or -1 at the end of input (end of file, closed or failed
// standard input), in which case the buffer is empty.
int readCommandLine(char* buffer, uint32_t* length);
// The same into a string.
int readCommandLine(std::string& line);

// Makes a pending line read come back: with nothing typed it returns an empty
// line as if Enter was pressed; with text typed the prompt and the text are
// written again and reading goes on. Wakes that arrive while no read is
// pending are dropped when the next read starts. Any thread; async-signal-safe.
void wakePromptRead();

// Splits a line at white space; a word that begins with a double quote runs to
// the double quote that is followed by white space or the end of the line
// (quotes dropped, blanks kept). A line of blanks gives no words. False only
// when the line cannot be copied (words is then empty).
bool splitWords(const char* line, std::vector<std::string>& words);
bool splitWords(const std::string& line, std::vector<std::string>& words);

// Steps of the Tab key, writing to out.
void showCompletions(const std::vector<VktCompletion>& candidates, FILE* out = stdout);
// Extends the line by the bytes that every candidate shares after the typed
// part of its last word.
void completeCommonPrefix(const std::vector<VktCompletion>& candidates, std::string& line);

// A line editor over one input descriptor and one output stream. The
// process-wide editor behind readCommandLine uses descriptor 0 and stdout;
// tests build their own over a pipe or a pseudo-terminal.
class VktLineEditor {
  public:
    VktLineEditor(int inputFd, FILE* out);
    ~VktLineEditor();
    VktLineEditor(const VktLineEditor&) = delete;
    VktLineEditor& operator=(const VktLineEditor&) = delete;

    static VktLineEditor& instance();

    // See readCommandLine: 0 with the line, -1 at the end of input.
    int readLine(std::string& line);
    void wake();

    int historyNext() const { return nextSlot; }
    const std::string& historySlot(int slot) const { return history[slot]; }

  private:
    static constexpr int KeyWake = -2;
    static constexpr int KeyEnd = -1;

    int readByte(bool wakeable);
    int readKey();
    void write(const char* bytes, size_t n);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void drainWakes();
    void stepHistory(int key);
    void complete();
    int finishLine(std::string& line);

    int inFd;
    FILE* out;
    int wakeFd = -1;
    std::string history[kVktHistorySize];
    int nextSlot = 0;
    // Per call.
    std::string work;
    int cursor = 0;
    bool wrapped = false;
};
