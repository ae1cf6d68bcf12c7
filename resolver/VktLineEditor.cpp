#include "resolver/VktLineEditor.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktLog.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace {

constexpr const char* kCompletionTitle = "\033[1;35m当前tab健可以补全的命令如下:\033[0m";
constexpr const char* kTooLong = "[Error] The command is too long, please re-input.";
const std::string kOptionTitle = "OPTION";

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

VktLineEditor::VktLineEditor(int inputFd, FILE* output) : inFd(inputFd), out(output) {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

VktLineEditor::~VktLineEditor() {
    if (wakeFd >= 0) close(wakeFd);
}

VktLineEditor& VktLineEditor::instance() {
    // Never destroyed: other threads may still wake it while the process exits.
    static VktLineEditor* editor = new VktLineEditor(STDIN_FILENO, stdout);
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

int VktLineEditor::readByte(bool wakeable) {
    fflush(out);
    // Raw mode only while this one key is read; the caller's mode is put back
    // right after, and the crash handler can put it back meanwhile.
    termios saved{};
    bool terminal = tcgetattr(inFd, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        VktSetTerminalRestore(inFd, saved);
        tcsetattr(inFd, TCSANOW, &raw);
    }
    int result = KeyEnd;
    for (;;) {
        pollfd fds[2] = {{inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        nfds_t count = (wakeable && wakeFd >= 0) ? 2 : 1;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            if (fds[0].revents & POLLNVAL) break;
            unsigned char byte = 0;
            ssize_t n = ::read(inFd, &byte, 1);
            if (n == 1) {
                result = byte;
                break;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;  // end of file, or a read error
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            drainWakes();
            result = KeyWake;
            break;
        }
    }
    if (terminal) {
        tcsetattr(inFd, TCSANOW, &saved);
        VktClearTerminalRestore();
    }
    return result;
}

int VktLineEditor::readKey() {
    int byte = readByte(true);
    if (byte < 0) return byte;
    if (byte == 127 || byte == KeyBackspace) return KeyBackspace;
    if (byte == KeyTab) return KeyTab;
    if (byte == 27) {
        int second = readByte(false);
        if (second < 0) return second;
        if (second != '[') return KeyNone;
        int third = readByte(false);
        switch (third) {
            case 'A':
                return KeyUp;
            case 'B':
                return KeyDown;
            case 'D':
                return KeyLeft;
            case 'C':
                return KeyRight;
            default:
                return third < 0 ? third : KeyNone;
        }
    }
    char echo = static_cast<char>(byte);
    write(&echo, 1);
    return byte;
}

void VktLineEditor::stepHistory(int key) {
    if (key == KeyUp) {
        write("\r" + std::string(54, ' ') + "\r" + kVktShellPrompt);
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
        write("\r" + std::string(47, ' ') + "\r" + kVktShellPrompt);
    }
    work = history[cursor];
    write(work);
}

void VktLineEditor::complete() {
    VktInterfacePtr<IVktCmdTreeMgr> treePtr;
    IVktCmdTreeMgr* tree = treePtr.operator->();  // logs a missing tree
    if (tree == nullptr) return;
    VktCmdCandidateList candidates = tree->complete(work);
    if (candidates.size() == 1) {
        write(std::string("\r") + kVktShellPrompt);
        work += candidates[0].first + " ";
        write(work);
    } else if (candidates.size() > 1) {
        write(std::string(34, ' ') + "\r" + kVktShellPrompt + "\n");
        showCompletions(candidates, out);
        completeCommonPrefix(candidates, work);
        write(kVktShellPrompt + work);
    }
}

int VktLineEditor::finishLine(std::string& line) {
    line.clear();
    if (work.size() > kVktMaxLineLength) {
        write(std::string(kTooLong) + "\n");
        return 0;
    }
    history[nextSlot] = work;
    nextSlot = nextSlot == kVktHistorySize - 1 ? 0 : nextSlot + 1;
    line = work;
    return 0;
}

int VktLineEditor::readLine(std::string& line) {
    line.clear();
    // A wake is meant for a read that is pending when it comes.
    drainWakes();
    work.clear();
    cursor = nextSlot;
    wrapped = false;

    int key = readKey();
    if (key == KeyEnd) return -1;
    if (key == KeyWake) {
        write("\n", 1);
        fflush(out);
        return 0;
    }
    if (key == KeyEnter) return 0;
    for (;;) {
        switch (key) {
            case KeyBackspace:
                if (!work.empty()) {
                    write("\b \b", 3);
                    work.pop_back();
                }
                break;
            case KeyUp:
            case KeyDown:
                stepHistory(key);
                break;
            case KeyTab:
                complete();
                break;
            case KeyLeft:
            case KeyRight:
            case KeyNone:
                break;
            default:
                work.push_back(static_cast<char>(key));
                break;
        }
        for (;;) {
            key = readKey();
            if (key == KeyEnd) {
                work.clear();
                return -1;
            }
            if (key != KeyWake) break;
            if (work.empty()) {
                write("\n", 1);
                return finishLine(line);
            }
            write(std::string("\r") + kVktShellPrompt + work);
        }
        if (work.size() >= kVktMaxLineLength || key == KeyEnter) return finishLine(line);
    }
}

int readCommandLine(std::string& line) { return VktLineEditor::instance().readLine(line); }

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

void wakePromptRead() { VktLineEditor::instance().wake(); }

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
