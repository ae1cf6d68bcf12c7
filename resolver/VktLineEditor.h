#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/VktConsoleOutput.h"

// The only way the console reads input: the prompt and every dialog field.
// One process-wide editor reads standard input and echoes on standard output;
// commands and dialog answers share its history of 100 lines.

// Size of a caller's line buffer; a line handed back holds at most 1023 bytes.
constexpr size_t kVktLineBufferSize = 1024;
constexpr size_t kVktMaxLineLength = kVktLineBufferSize - 1;
constexpr int kVktHistorySize = 100;

// The prompt of the shell, also written by the history and completion redraws.
inline constexpr const char* kVktShellPrompt = "vktsec:#";

// Key codes: ordinary bytes stand for themselves.
enum VktKeyCode : int {
    KeyNone = 0,  // a key or escape sequence the editor does not handle
    KeyEof = 4,   // Ctrl-D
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
// standard input, Ctrl-D on an empty line), in which case the buffer is empty.
// Input that is no terminal and ends without a line feed hands back its last
// line first.
// A line longer than kVktMaxLineLength is refused whole: everything up to its
// line feed is dropped and the "too long" error is written.
int readCommandLine(char* buffer, uint32_t* length);
// The same into a string; the caller has written "vktsec:#" already.
int readCommandLine(std::string& line);
// Writes the prompt itself once the read is pending, so output printed by
// other threads meanwhile can take the prompt away and bring it back.
int readCommandLine(const std::string& prompt, std::string& line);

// True when the last line read was refused as too long (it came back empty).
bool lastLineRefused();

// True when the line holds a control byte other than Tab (C0, DEL). No key
// puts one into a line; only text read from input that is no terminal can
// hold one, and no command or answer takes such a line.
bool lineHoldsControl(const std::string& line);

// Makes a pending line read show itself again: the rows the prompt and
// whatever was typed took are cleared and both are written again there (after
// a stop, below the shell's lines, where the cursor stands), and reading goes
// on; a wake never ends the read. Wakes that arrive while no read
// is pending are dropped when the next read starts. Any thread;
// async-signal-safe. Output printed through VktBackgroundOutput needs no wake
// (the guard redraws the prompt); a wake brings the prompt back in-process
// where that cannot be relied on, never by writing to an input device.
void wakePromptRead();

// Ctrl-C (SIGINT) from now on: it neither ends the console nor adds to the
// line; the terminal drops what it holds, and the console goes on at once,
// drawing the next prompt (or the pending line again) on a row of its own.
// The children the console starts ignore it, as they did while the console
// ignored it. Called by the shell on every turn.
void catchInterruptKey();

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

// How an editor reads its input: key by key, or as text, lines of bytes up to
// the line feed (a carriage return right before it dropped) in which no byte
// is a key and a Tab is a blank. The process-wide editor reads text where
// standard input is no terminal (a pipe, a file).
enum class VktInputKind { Keys, Text };

// A line editor over one input descriptor and one output stream. The
// process-wide editor behind readCommandLine uses descriptor 0 and stdout;
// tests build their own over a pipe or a pseudo-terminal. While a read is
// pending the editor is the console's pending prompt: its writes take the
// console lock, and background output hides and redraws its line.
class VktLineEditor : private VktPendingPrompt {
  public:
    VktLineEditor(int inputFd, FILE* out, VktInputKind kind = VktInputKind::Keys);
    ~VktLineEditor();
    VktLineEditor(const VktLineEditor&) = delete;
    VktLineEditor& operator=(const VktLineEditor&) = delete;

    static VktLineEditor& instance();

    // The editor's terminal mode (no canonical input, no echo by the
    // terminal, a return as typed) from now until the matching release;
    // holds nest. Every read holds it for its line; the shell holds it for
    // its whole loop, so keys typed while a command runs are echoed once, by
    // the editor, and no line pays for switching the mode. Every stop by a
    // signal (Ctrl-Z, SIGTTIN, SIGTTOU) puts the caller's mode back before it
    // stops; when the console continues, a held mode is applied again at
    // once and a pending read shows its line again; so after a signal the
    // console survives, and when keys come while the terminal is in another
    // mode (those keys are read after the line is shown again, none is
    // discarded). In the background the change stops the console until the
    // shell's fg. Reading thread only.
    void holdTerminalMode();
    void releaseTerminalMode();

    // See readCommandLine: 0 with the line, -1 at the end of input. Without a
    // prompt the caller has written "vktsec:#" already.
    int readLine(std::string& line);
    int readLine(const std::string& prompt, std::string& line);
    void wake();

    bool lineRefused() const { return refused; }
    int historyNext() const { return nextSlot; }
    const std::string& historySlot(int slot) const { return history[slot]; }

  private:
    int modeHolds = 0;
    bool modeSaved = false;
    termios savedMode{};
    termios editorMode{};
    // A terminal's end of input means it went away (Ctrl-D is a key): the
    // half-typed line goes with it. Elsewhere a last line is run.
    bool fromTerminal = false;
    bool modeLost();
    static constexpr int KeyTimeout = -3;
    static constexpr int KeyWake = -2;
    static constexpr int KeyEnd = -1;
    static constexpr int KeyClosed = -4;  // the end of the input; KeyEnd: a failed read
    // What handling a key asks of the read loop.
    static constexpr int KeepReading = 1;

    int readPrompted(const std::string* prompt, std::string& line);
    int readText(std::string& line);
    int readAhead(size_t most);
    int finishText(std::string& text, bool dropped, bool lineFeed, std::string& line);
    int readByte(bool wakeable, int timeoutMs);
    void releaseEcho();
    int readKey();
    int bytesWaiting() const;
    int readEscape();
    int handleKey(int key, bool first, std::string& line);
    void write(const char* bytes, size_t n);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void drainWakes();
    void stepHistory(int key);
    void complete();
    void eraseLastCharacter();
    void showLine();
    void drawAfresh(const std::string& before);
    void redrawLine();
    void showAfterWake();
    std::string drawnLine() const;
    void replaceLine(const std::string& line);
    std::string clearingOf(const std::string& shown);
    int finishLine(std::string& line);
    void hidePrompt() override;
    void showPrompt() override;

    int inFd;
    // The terminal opened again without blocking, for reading only: what
    // poll saw there can be gone by the read (Ctrl-C and Ctrl-Z flush the
    // terminal's input; a read stopped in the background resumes after fg
    // with the keys gone to the shell), and the read must then come back to
    // poll, where wakes are seen. -1 where inFd is read (no terminal, or it
    // cannot be opened again).
    int readFd = -1;
    FILE* out;
    int wakeFd = -1;
    int pushedBack = -1;  // a byte read past a cut-off escape sequence
    // Ctrl-C presses as of the last drawing of the prompt: one since has the
    // next one start a row of its own.
    unsigned interruptsDrawn = 0;
    bool textInput = false;
    // Tells this editor's note of the bytes behind a return from another's.
    const unsigned editorId;
    // Text input read but not yet taken into a line.
    std::string ahead;
    size_t aheadPos = 0;
    // Echo held back while more typed keys are there to be read (a paste,
    // fast typing), so that they go out with one write; it goes out before
    // the editor waits for anything.
    bool echoHeld = false;
    std::string history[kVktHistorySize];
    int nextSlot = 0;
    // Per call; written by the reading thread under the console lock, read by
    // background output under it.
    std::string prompt;
    std::string work;
    // The prompt and line as the screen shows them (or will, once the
    // buffered echo is out): a drawing of the line's bytes alone
    // (drawnLine), brought up to date by showLine.
    std::string shown;
    std::string hideBytes;  // the clearing of hidePrompt while still buffered
    bool overLong = false;  // past the limit: dropped up to the line feed
    bool refused = false;   // the last line was over-long
    int cursor = 0;
    bool wrapped = false;
};

// Holds the process-wide editor's terminal mode for a scope.
class VktTerminalModeHold {
  public:
    explicit VktTerminalModeHold(VktLineEditor& editor = VktLineEditor::instance())
        : editor(editor) {
        editor.holdTerminalMode();
    }
    ~VktTerminalModeHold() { editor.releaseTerminalMode(); }
    VktTerminalModeHold(const VktTerminalModeHold&) = delete;
    VktTerminalModeHold& operator=(const VktTerminalModeHold&) = delete;

  private:
    VktLineEditor& editor;
};
