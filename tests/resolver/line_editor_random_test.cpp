#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "base/VktVisibleText.h"
#include "resolver/VktLineEditor.h"
#include "tests/ShownOutput.h"
#include "tests/TerminalBytes.h"
#include "tests/TerminalScreen.h"
#include "tests/resolver/ShellTestUtil.h"

// Random keys at the editor: after every write the screen shows the prompt
// and the drawing of the line's bytes, whatever keys made them, and Enter
// sends those bytes.

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
// A few seconds' worth; a sanitizer slows every step several times.
#ifdef SANITIZED_BUILD
constexpr uint32_t kSeedCount = 300;
#else
constexpr uint32_t kSeedCount = 2000;
#endif

struct SeedRange {
    uint32_t first;
    uint32_t count;
};
// A seed that once found a fault can stay here as a range of its own.
const SeedRange kSeeds[] = {{1, kSeedCount}};

// A correct editor answers in microseconds, and within this on a machine
// under full load; a wrong screen fails its seed after it.
constexpr auto kPatience = std::chrono::seconds(10);
// Each failing seed costs the patience: a few show the fault.
constexpr int kMostFailures = 5;

const std::string kPrompt = kVktShellPrompt;
const std::string kMark = "\xef\xbf\xbd";  // U+FFFD
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kBackspace = "\x7f";
const std::string kTab = "\t";
const std::string kEnter = "\n";
// Past this the generator types nothing more: far from the longest line.
constexpr size_t kLongest = 500;

// Lines the tree completes, each with one candidate: the rest it adds.
struct Completion {
    std::string line;
    std::string rest;
};
const std::vector<Completion>& completions() {
    static const std::vector<Completion> table = {
        {"", "access"},
        {"ac", "cess"},
        {"access ma", "c"},
        {"x\xce", "\x94"},             // finishes Δ
        {"k\xe4", "\xb8"},             // a start the blank then cuts off
        {"\xf0\x9f", "\x98\x80"},      // finishes 😀
        {"描\xcc", "\x81"},            // a combining mark on a wide character
        {"z", "\xe2\x80\x8b"},         // zero-width space, a mark
        {"w", "\xe4"},                 // a lead byte alone
        {"中", "文\xe6"},              // a lead byte, then the blank
        {"q", std::string(150, 'q')},  // wraps
        {"\xe6\x8f", "\x8f" + std::string(60, '-')},
    };
    return table;
}

// The bytes at s[i] that start a UTF-8 sequence validly (its maximal
// subpart), at least 1.
size_t startLength(const std::string& s, size_t i) {
    const unsigned lead = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    size_t n = 1;
    for (; n <= more && i + n < s.size(); ++n) {
        const unsigned c = static_cast<unsigned char>(s[i + n]);
        if (c < (n == 1 ? low : 0x80u) || c > (n == 1 ? high : 0xBFu)) break;
    }
    return n;
}

// A character, or a start of one that shows as one mark.
size_t unitAt(const std::string& s, size_t i) {
    const size_t n = termtest::utf8At(s, i);
    return n > 0 ? n : startLength(s, i);
}

std::string drawing(const std::string& line) {
    std::string drawn;
    for (size_t i = 0; i < line.size();) {
        unsigned cp = 0;
        const size_t n = termtest::utf8At(line, i, &cp);
        if (n > 0 && termtest::drawnAsItself(cp)) {
            drawn.append(line, i, n);
        } else {
            drawn += kMark;
        }
        i += unitAt(line, i);
    }
    return drawn;
}

size_t unitCount(const std::string& line) {
    size_t units = 0;
    for (size_t i = 0; i < line.size(); i += unitAt(line, i)) ++units;
    return units;
}

// The line and the history ring as keys change them.
class Model {
  public:
    explicit Model(const std::vector<std::string>& entered) : ring(kVktHistorySize) {
        for (const std::string& line : entered) {
            ring[next] = line;
            next = (next + 1) % kVktHistorySize;
        }
        cursor = next;
    }
    void key(const std::string& key) {
        if (key == kBackspace) {
            size_t last = 0;
            for (size_t i = 0; i < line.size(); i += unitAt(line, i)) last = i;
            line.resize(last);
        } else if (key == kUp) {
            wrapped = wrapped || cursor == 0;
            cursor = cursor == 0 ? kVktHistorySize - 1 : cursor - 1;
            line = ring[cursor];
        } else if (key == kDown) {
            if (cursor == kVktHistorySize - 1) {
                cursor = 0;
                wrapped = false;
            } else if (++cursor > next && !wrapped) {
                cursor = next;
            }
            // The write position stands for the line not yet entered.
            line = cursor == next ? std::string() : ring[cursor];
        } else if (key == kTab) {
            for (const Completion& c : completions()) {
                if (c.line == line) {
                    line += c.rest + " ";
                    break;
                }
            }
        } else if (key != kEnter) {
            line += key;
        }
    }

    std::string line;

  private:
    std::vector<std::string> ring;
    int next = 0;
    int cursor = 0;
    bool wrapped = false;
};

std::string utf8(unsigned cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// One write is one or more keys; a key is one of the editor's keys or bytes
// typed into the line.
using Write = std::vector<std::string>;

struct Sequence {
    uint32_t seed = 0;
    unsigned short width = 80;
    std::vector<std::string> history;  // entered before
    std::vector<Write> writes;         // the last one ends with Enter
    std::vector<std::string> shows;    // the prompt and the line as drawn, after each write
    std::string sent;
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : random(seed) {}

    // The distributions of <random> differ between libraries; a seed must
    // give the same keys everywhere.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(random() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

    std::string ascii() { return std::string(1, static_cast<char>(0x20 + below(0x5F))); }
    std::string asciiRun(uint32_t most) {
        std::string run;
        for (uint32_t n = 1 + below(most); n > 0; --n) run += ascii();
        return run;
    }
    std::string byte() { return std::string(1, static_cast<char>(0x80 + below(0x80))); }
    // A character of two to four bytes.
    std::string character() {
        static const unsigned kKnown[] = {
            0xE9,    0x394,   0xF1,   0x301,  0x308,  0x85,    0x9B,    0xA0,    0x378,
            0x4E2D,  0x63CF,  0x20AC, 0x200B, 0x2028, 0x202E,  0xFEFF,  0xFFFF,  0xE34,
            0x1160,  0xFF21,  0x3000, 0xD7FF, 0x800,  0x1F600, 0x1D11E, 0xE0041, 0x10FFFF,
            0x20000, 0x1F469, 0x200D, 0xFE0F, 0x0E01, 0x7FF,   0xFFFD,
        };
        static const unsigned kRanges[][2] = {
            {0xA0, 0x7FF},      {0x800, 0xD7FF},     {0xE000, 0xFFFD},
            {0x10000, 0x1FFFF}, {0x20000, 0x10FFFF},
        };
        if (chance(60)) return utf8(kKnown[below(sizeof(kKnown) / sizeof(kKnown[0]))]);
        const auto& range = kRanges[below(5)];
        return utf8(range[0] + below(range[1] - range[0] + 1));
    }
    // Text as an earlier line held it: no key among it.
    std::string text() {
        std::string line;
        for (uint32_t pieces = 1 + below(10); pieces > 0 && line.size() < 300; --pieces) {
            const uint32_t kind = below(10);
            if (kind < 3) {
                line += asciiRun(40);
            } else if (kind < 6) {
                line += character();
            } else if (kind < 8) {
                line += byte();
            } else if (kind < 9) {
                line += completions()[below(completions().size())].line;
            } else {
                line += ascii();
            }
        }
        return line.empty() ? ascii() : line;
    }
    // Bytes as one to three writes, cut anywhere.
    std::vector<Write> split(const std::string& bytes) {
        std::vector<Write> writes;
        size_t from = 0;
        for (int cuts = 1 + static_cast<int>(below(2)); cuts > 0 && bytes.size() - from > 1;
             --cuts) {
            const size_t at = from + 1 + below(static_cast<uint32_t>(bytes.size() - from - 1));
            writes.push_back({bytes.substr(from, at - from)});
            from = at;
        }
        if (from < bytes.size()) writes.push_back({bytes.substr(from)});
        return writes;
    }

    // The next keys, by what the line holds now.
    std::vector<Write> keys(const std::string& line) {
        const uint32_t kind = below(100);
        const bool full = line.size() >= kLongest;
        if (kind < 66 && full) return {{kBackspace}};
        if (kind < 14) return {{ascii()}};
        if (kind < 24) return {{asciiRun(80)}};
        if (kind < 38) return {{character()}};
        if (kind < 52) return split(character());
        if (kind < 66) return {{byte()}};
        if (kind < 80) return {{kBackspace}};
        if (kind < 84) return {Write(2 + below(3), kBackspace)};
        if (kind < 89) return {{kUp}};
        if (kind < 93) return {{kDown}};
        if (kind < 96) return {{kTab}};
        return reachCompletion(line);
    }

  private:
    // Types a line the tree completes, then Tab.
    std::vector<Write> reachCompletion(const std::string& line) {
        std::vector<const Completion*> reachable;
        for (const Completion& c : completions()) {
            if (c.line.compare(0, line.size(), line) == 0 && c.line.size() >= line.size())
                reachable.push_back(&c);
        }
        std::vector<Write> writes;
        std::string from = line;
        if (reachable.empty()) {
            writes.push_back(Write(unitCount(line), kBackspace));
            from.clear();
            for (const Completion& c : completions()) reachable.push_back(&c);
        }
        const std::string rest = reachable[below(reachable.size())]->line.substr(from.size());
        if (!rest.empty()) {
            for (Write& w : split(rest)) writes.push_back(std::move(w));
        }
        writes.push_back({kTab});
        return writes;
    }

    std::mt19937 random;
};

Sequence generate(uint32_t seed) {
    Generator g(seed);
    Sequence s;
    s.seed = seed;
    s.width = static_cast<unsigned short>(20 + g.below(181));
    for (uint32_t n = g.below(5); n > 0; --n) s.history.push_back(g.text());
    Model model(s.history);
    for (uint32_t n = 1 + g.below(30); n > 0; --n) {
        for (const Write& w : g.keys(model.line)) {
            // Now and then keys go together in one write.
            if (!s.writes.empty() && g.chance(10)) {
                s.writes.back().insert(s.writes.back().end(), w.begin(), w.end());
                s.shows.pop_back();
            } else {
                s.writes.push_back(w);
            }
            for (const std::string& key : w) model.key(key);
            s.shows.push_back(kPrompt + drawing(model.line));
        }
    }
    if (g.chance(30)) {
        s.writes.back().push_back(kEnter);
        s.shows.back() += "\r\n";
    } else {
        s.writes.push_back({kEnter});
        s.shows.push_back(kPrompt + drawing(model.line) + "\r\n");
    }
    s.sent = model.line;
    return s;
}

std::string joined(const Write& keys) {
    std::string bytes;
    for (const std::string& key : keys) bytes += key;
    return bytes;
}

// The editor reading keys from a pipe, so a test can tell when it took them,
// and writing to a pseudo-terminal, which gives it its width.
class PipedEditor {
  public:
    explicit PipedEditor(unsigned short width) : pty(width), width(width) {
        if (!pty.ok() || pipe(keys) != 0) return;
        out = fdopen(dup(pty.slave()), "w");
        if (out != nullptr)
            editor = std::make_unique<VktLineEditor>(keys[0], out, VktInputKind::Keys);
    }
    ~PipedEditor() {
        // A read still pending ends with the input.
        if (keys[1] >= 0) close(keys[1]);
        if (read.valid()) read.wait();
        editor.reset();
        if (out != nullptr) fclose(out);
        if (keys[0] >= 0) close(keys[0]);
    }
    bool ok() const { return editor != nullptr; }

    // Reads `count` lines on a thread of its own.
    void startReading(size_t count) {
        read = std::async(std::launch::async, [this, count] {
            std::vector<std::string> lines;
            for (size_t i = 0; i < count; ++i) {
                std::string line;
                const int status = editor->readLine(kPrompt, line);
                fflush(out);
                if (status != 0) break;
                lines.push_back(line);
            }
            return lines;
        });
    }
    std::vector<std::string> linesRead() {
        if (read.wait_for(kPatience) != std::future_status::ready) return {"(still reading)"};
        return read.get();
    }
    bool type(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(keys[1], bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Whether the editor has read every byte typed, so that the next write
    // comes to it apart. A pipe tells no one when it is empty: asked until
    // it is, mostly once, as a changed screen comes after the read.
    bool taken() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            int pending = 0;
            if (ioctl(keys[0], FIONREAD, &pending) != 0) return false;
            if (pending == 0) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }
    // A row printed while no read is pending: the rows the line takes
    // start below it, and nothing of the line may reach it.
    bool printAbove() {
        fputs("notice\n", out);
        fflush(out);
        if (!pty.output.showsAtEnd("notice\r\n", kPatience)) return false;
        above = pty.output.shown();
        return true;
    }
    std::string expected(const std::string& text) const {
        return termtest::Screen(width).feed(above + text).state();
    }
    bool shows(const std::string& text) {
        const std::string wanted = expected(text);
        return pty.output.showsWhen(
            [&](const std::string& shown) {
                return termtest::Screen(width).feed(shown).state() == wanted;
            },
            kPatience);
    }
    std::string screen() const {
        return lastRows(termtest::Screen(width).feed(pty.output.shown()).state());
    }
    static std::string lastRows(const std::string& all) {
        size_t from = all.size();
        for (int rows = 0; rows < 12 && from != std::string::npos && from > 0; ++rows)
            from = all.rfind('\n', from - 1);
        return from == std::string::npos ? all : all.substr(from + 1);
    }

  private:
    termtest::PtyTerminal pty;
    unsigned short width;
    int keys[2] = {-1, -1};
    FILE* out = nullptr;
    std::unique_ptr<VktLineEditor> editor;
    std::future<std::vector<std::string>> read;
    std::string above;
};

std::string visibleKeys(const Sequence& s, size_t failedAt) {
    std::string keys;
    for (size_t i = 0; i < s.writes.size(); ++i) {
        if (i > 0) keys += " | ";
        keys += vktVisibleText(joined(s.writes[i]));
        if (i == failedAt) keys += " <- here";
    }
    return keys;
}

// Runs one sequence; an empty answer when the editor did as the rule says.
std::string run(const Sequence& s) {
    auto failure = [&](const std::string& what, size_t at) {
        std::string history;
        for (const std::string& line : s.history) history += "\n  " + vktVisibleText(line);
        return "seed " + std::to_string(s.seed) + ", " + std::to_string(s.width) +
               " columns: " + what + "\nhistory:" + history + "\nkeys: " + visibleKeys(s, at);
    };
    PipedEditor e(s.width);
    if (!e.ok()) return failure("no editor", s.writes.size());
    if (!s.history.empty()) {
        std::string typed;
        for (const std::string& line : s.history) typed += line + kEnter;
        e.startReading(s.history.size());
        if (!e.type(typed) || e.linesRead() != s.history)
            return failure("the history was not entered", s.writes.size());
    }
    if (!e.printAbove()) return failure("the row above never showed", s.writes.size());
    e.startReading(1);
    if (!e.shows(kPrompt)) return failure("no prompt\nscreen:\n" + e.screen(), s.writes.size());
    for (size_t i = 0; i < s.writes.size(); ++i) {
        if (!e.type(joined(s.writes[i]))) return failure("the keys could not be written", i);
        if (!e.shows(s.shows[i])) {
            return failure("wrong screen\nexpected:\n" +
                               PipedEditor::lastRows(e.expected(s.shows[i])) + "\nscreen:\n" +
                               e.screen(),
                           i);
        }
        if (!e.taken()) return failure("the keys were not taken", i);
    }
    const std::vector<std::string> lines = e.linesRead();
    if (lines != std::vector<std::string>{s.sent}) {
        return failure("sent " + (lines.empty() ? "nothing" : vktVisibleText(lines[0])) + ", not " +
                           vktVisibleText(s.sent),
                       s.writes.size() - 1);
    }
    return "";
}

TEST(LineEditorRandom, EveryWriteShowsTheDrawingOfTheLinesBytes) {
    FakeCmdTree tree;
    for (const Completion& c : completions()) tree.answers[c.line] = {{c.rest, c.line + c.rest}};
    ScopedTree registered(&tree);
    uint32_t ran = 0;
    int failed = 0;
    for (const SeedRange& range : kSeeds) {
        for (uint32_t seed = range.first; seed - range.first < range.count; ++seed) {
            if (failed == kMostFailures) break;
            ++ran;
            const std::string failure = run(generate(seed));
            if (!failure.empty()) {
                ++failed;
                ADD_FAILURE() << failure;
            }
        }
    }
    EXPECT_EQ(failed, 0) << "seeds run: " << ran;
}

}  // namespace
