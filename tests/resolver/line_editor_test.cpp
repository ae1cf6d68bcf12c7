#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "resolver/VktLineEditor.h"
#include "tests/resolver/ShellTestUtil.h"

namespace {

const std::string kPrompt = "vktsec:#";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
// Where no terminal tells its width, a step clears the cursor's row.
const std::string kStepRedraw = "\r\033[K" + kPrompt;

// An editor over a file holding the keys (end of file after them), writing
// into a memory stream.
class EditorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        out = open_memstream(&outData, &outSize);
        inFile = tmpfile();
        editor = std::make_unique<VktLineEditor>(fileno(inFile), out);
    }
    void TearDown() override {
        editor.reset();
        fclose(inFile);
        fclose(out);
        free(outData);
    }
    void keys(const std::string& bytes) {
        long pos = lseek(fileno(inFile), 0, SEEK_CUR);
        lseek(fileno(inFile), 0, SEEK_END);
        ssize_t n = write(fileno(inFile), bytes.data(), bytes.size());
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
        lseek(fileno(inFile), pos, SEEK_SET);
    }
    std::string read(int expectedStatus = 0) {
        std::string line;
        EXPECT_EQ(editor->readLine(line), expectedStatus);
        return line;
    }
    // Output written since the last call.
    std::string output() {
        fflush(out);
        std::string text(outData + taken, outSize - taken);
        taken = outSize;
        return text;
    }
    void feedLines(int count) {
        std::string all;
        for (int i = 0; i < count; ++i) all += "line" + std::to_string(i) + "\n";
        keys(all);
        for (int i = 0; i < count; ++i) ASSERT_EQ(read(), "line" + std::to_string(i));
        output();
    }

    FILE* inFile = nullptr;
    FILE* out = nullptr;
    char* outData = nullptr;
    size_t outSize = 0;
    size_t taken = 0;
    std::unique_ptr<VktLineEditor> editor;
};

TEST_F(EditorFixture, EchoesTypedLineAndStoresIt) {
    keys("ab c\n");
    EXPECT_EQ(read(), "ab c");
    EXPECT_EQ(output(), "ab c\n");
    EXPECT_EQ(editor->historyNext(), 1);
    EXPECT_EQ(editor->historySlot(0), "ab c");
}

// The echoed keys are out at once; the line break of Enter waits in the
// buffer for the caller's next output, so no terminal write of its own delays
// the request.
TEST_F(EditorFixture, LineBreakOfEnterLeavesWithTheNextOutput) {
    keys("ab\n");
    EXPECT_EQ(read(), "ab");
    ASSERT_NE(outData, nullptr);
    EXPECT_EQ(std::string(outData, outSize), "ab");
    EXPECT_EQ(output(), "ab\n");
}

// Keys that arrive together are echoed with one write, made before Enter;
// keys that arrive one by one are each echoed at once.
TEST(LineEditorInput, KeysArrivingTogetherAreEchoedWithOneWrite) {
    struct Counted {
        std::string text;
        std::atomic<int> writes{0};
    } sink;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* bytes, size_t n) -> ssize_t {
        auto* s = static_cast<Counted*>(cookie);
        s->text.append(bytes, n);
        ++s->writes;
        return static_cast<ssize_t>(n);
    };
    FILE* out = fopencookie(&sink, "w", io);
    ASSERT_NE(out, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        VktLineEditor editor(fds[0], out);
        const std::string typed = "access mac -curmodel";
        ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        std::thread enter([&] {
            // Enter comes alone, once the echo is out.
            for (int i = 0; i < 5000 && sink.writes == 0; ++i) usleep(1000);
            ASSERT_EQ(write(fds[1], "\n", 1), 1);
        });
        std::string line;
        EXPECT_EQ(editor.readLine(line), 0);
        enter.join();
        EXPECT_EQ(line, typed);
        EXPECT_EQ(sink.text, typed);
        EXPECT_EQ(sink.writes, 1);
        // A paste that ends with Enter: its echo is out before the line ends
        // (after the line break of the last line, which the next read sends).
        ASSERT_EQ(write(fds[1], "ab\n", 3), 3);
        EXPECT_EQ(editor.readLine(line), 0);
        EXPECT_EQ(line, "ab");
        EXPECT_EQ(sink.text, typed + "\n" + "ab");
        EXPECT_EQ(sink.writes, 3);
    }
    fclose(out);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(EditorFixture, EnterAloneIsNotStoredButAnEmptiedLineIs) {
    keys("\n");
    EXPECT_EQ(read(), "");
    EXPECT_EQ(output(), "\n");
    EXPECT_EQ(editor->historyNext(), 0);

    keys("x\x7f\n");
    EXPECT_EQ(read(), "");
    EXPECT_EQ(output(), "x\b \b\n");
    EXPECT_EQ(editor->historyNext(), 1);
    EXPECT_EQ(editor->historySlot(0), "");
}

TEST_F(EditorFixture, BackspaceRemovesOneCharacterOnEmptyNothing) {
    keys(
        "\x7f"
        "a\x7f\x7f"
        "b\n");  // nothing to remove first and third time
    EXPECT_EQ(read(), "b");
    EXPECT_EQ(output(), "a\b \bb\n");
}

// Backspace takes the whole last character, never leaving half of one in the
// line, and erases the columns the terminal gave it (here no terminal tells
// its width, so nothing wraps).
TEST_F(EditorFixture, BackspaceRemovesTheWholeLastCharacter) {
    const std::string erase1 = "\b \b";
    const std::string mark = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string typed;  // each followed by one backspace and x
        std::string line;
        std::string shown;  // the echo of all keys before Enter
    };
    const Case cases[] = {
        {"wide character", "描述", "描x", "描述" + erase1 + erase1 + "x"},
        {"accented letter", "abé", "abx", "abé" + erase1 + "x"},
        {"four-byte wide character", "a\xf0\xa0\x80\x80", "ax",
         "a\xf0\xa0\x80\x80" + erase1 + erase1 + "x"},
        // Nothing to step back over: the line is drawn again.
        {"combining mark", "a\xcc\x81", "ax", "a\xcc\x81\r\033[K" + kPrompt + "ax"},
        // Not drawn as itself: one mark, erased as one.
        {"zero-width space", "a\xe2\x80\x8b", "ax", "a" + mark + erase1 + "x"},
        // No character: one mark stands for the byte.
        {"stray continuation byte", "a\xbf", "ax", "a" + mark + erase1 + "x"},
        // A start still coming in is one mark until it is whole; it goes whole.
        {"sequence still coming in", "a\xe6\x8f", "ax", "a" + mark + erase1 + "x"},
        // Cut off by the letter: one mark. The letter goes and comes back:
        // the same bytes, the same drawing, and nothing to write.
        {"lead byte before a letter", "a\xe9x", "a\xe9x", "a" + mark + "x"},
    };
    for (const Case& c : cases) {
        keys(c.typed + "\x7fx\n");
        EXPECT_EQ(read(), c.line) << c.name;
        EXPECT_EQ(output(), c.shown + "\n") << c.name;
    }
}

const std::string kTooLongLine = "[Error] The command is too long, please re-input.\n";

// Keys the editor does not handle, cut-off and unknown escape sequences, the
// line limit and Ctrl-D: what each read returns and what is echoed.
TEST(LineEditorKeys, TableOfKeySequences) {
    struct Read {
        int status;
        std::string line;
    };
    struct Case {
        const char* name;
        std::string keys;
        std::vector<Read> reads;
        std::string echo;
    };
    const std::string full(kVktMaxLineLength, 'a');
    const Case cases[] = {
        {"over-long line, then a command on the same line",
         full + "b" + "access mac -setmode 0\nnext\n",
         {{0, ""}, {0, "next"}},
         full + "\n" + kTooLongLine + "next\n"},
        {"a line of exactly the limit", full + "\n", {{0, full}}, full + "\n"},
        {"over-long: backspace does not bring it back",
         full + "bc\x7f\x7f\x7f\x1b[A\t\x04x\n",
         {{0, ""}},
         full + "\n" + kTooLongLine},
        {"backspace at the limit still edits",
         full + "\x7f" + "z\n",
         {{0, full.substr(1) + "z"}},
         full + "\b \bz\n"},
        {"Ctrl-D on an empty line ends the input",
         "\x04"
         "x\n",
         {{-1, ""}, {0, "x"}},
         "x\n"},
        {"Ctrl-D after backspace emptied the line", "a\x7f\x04", {{-1, ""}}, "a\b \b"},
        {"Ctrl-D with text typed is ignored",
         "ab\x04"
         "c\n",
         {{0, "abc"}},
         "abc\n"},
        {"Ctrl-U and other control bytes",
         std::string("a\x15\x01\x02\x03\x07\x0b\x0c\x0e\x0f", 10) +
             std::string("\x10\x11\x12\x13\x14\x16\x17\x18\x19\x1a\x1c\x1d\x1e\x1f\0b\n", 17),
         {{0, "ab"}},
         "ab\n"},
        // Typed ahead while a shell's line editor had the terminal, Enter
        // arrives as it was typed; a line feed right after it is its rest.
        {"Enter as a carriage return", "a\rb\r\nc\n", {{0, "a"}, {0, "b"}, {0, "c"}}, "a\nb\nc\n"},
        {"Home, End, Delete, Insert, PageUp",
         "a\x1b[Hb\x1b[Fc\x1b[3~d\x1b[1~e\x1b[4~f\x1b[2~g\x1b[5~\n",
         {{0, "abcdefg"}},
         "abcdefg\n"},
        {"Ctrl- and Shift-arrows",
         "a\x1b[1;5Cb\x1b[1;5Dc\x1b[1;2A\x1b[1;5B\n",
         {{0, "abc"}},
         "abc\n"},
        {"function keys", "a\x1b[15~b\x1b[24~c\x1bOP\x1b[[A\x1b[11;2~\n", {{0, "abc"}}, "abc\n"},
        {"SS3 Home and End", "a\x1bOHb\x1bOF\n", {{0, "ab"}}, "ab\n"},
        {"left and right arrows", "a\x1b[Db\x1b[C\x1bOD\x1bOC\n", {{0, "ab"}}, "ab\n"},
        {"a lone ESC before Enter", "a\x1b\nb\n", {{0, "a"}, {0, "b"}}, "a\nb\n"},
        {"ESC with a printable key", "a\x1bxb\n", {{0, "ab"}}, "ab\n"},
        {"ESC before a sequence", "a\x1b\x1b[Cb\n", {{0, "ab"}}, "ab\n"},
        {"sequence cut off by Enter", "a\x1b[1;\nb\n", {{0, "a"}, {0, "b"}}, "a\nb\n"},
        {"end of input inside a sequence", "ab\x1b[1;5", {{0, "ab"}, {-1, ""}}, "ab\n"},
        {"UTF-8 characters stay", "中文\n", {{0, "中文"}}, "中文\n"},
    };
    for (const Case& c : cases) {
        FILE* in = tmpfile();
        fwrite(c.keys.data(), 1, c.keys.size(), in);
        fflush(in);
        lseek(fileno(in), 0, SEEK_SET);
        char* data = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&data, &size);
        {
            VktLineEditor editor(fileno(in), out);
            for (const Read& expected : c.reads) {
                std::string line = "stale";
                EXPECT_EQ(editor.readLine(line), expected.status) << c.name;
                EXPECT_EQ(line, expected.line) << c.name;
            }
            // Refused lines and Ctrl-D leave the history alone.
            for (int slot = 0; slot < editor.historyNext(); ++slot)
                EXPECT_LE(editor.historySlot(slot).size(), kVktMaxLineLength) << c.name;
        }
        fclose(out);
        EXPECT_EQ(std::string(data, size), c.echo) << c.name;
        free(data);
        fclose(in);
    }
}

TEST_F(EditorFixture, RefusedLineIsNotStoredInTheHistory) {
    keys(std::string(kVktMaxLineLength + 5, 'j') + "\n" + kUp + "\n");
    EXPECT_EQ(read(), "");
    EXPECT_EQ(editor->historyNext(), 0);
    EXPECT_EQ(read(), "");  // slot 99 of an empty history
}

TEST_F(EditorFixture, ArrowKeysInApplicationModeStepTheHistory) {
    feedLines(2);
    keys("\x1bOA\x1bOA\x1bOB\n");
    EXPECT_EQ(read(), "line1");
}

// A last line without its line feed is handed back like any other; the
// read after it sees the end.
TEST_F(EditorFixture, EndOfInputHandsBackTheLastLineThenReturnsMinusOne) {
    keys("abc");
    EXPECT_EQ(read(), "abc");
    EXPECT_EQ(output(), "abc\n");
    EXPECT_EQ(editor->historyNext(), 1);
    EXPECT_EQ(read(-1), "");
    EXPECT_EQ(read(-1), "");  // stays at the end
    EXPECT_EQ(editor->historyNext(), 1);
}

TEST_F(EditorFixture, EndOfInputInsideAnEscapeSequence) {
    keys("ab\x1b[");
    EXPECT_EQ(read(), "ab");
    EXPECT_EQ(read(-1), "");
}

TEST(LineEditorInput, ReadErrorsReturnMinusOne) {
    int directory = open("/", O_RDONLY | O_DIRECTORY);  // read fails with EISDIR
    ASSERT_GE(directory, 0);
    int unused = 1000;  // a descriptor that is not open
    ASSERT_EQ(fcntl(unused, F_GETFD), -1);
    for (int fd : {directory, unused}) {
        char* data = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&data, &size);
        {
            VktLineEditor editor(fd, out);
            std::string line;
            EXPECT_EQ(editor.readLine(line), -1) << fd;
        }
        fclose(out);
        free(data);
    }
    close(directory);
}

TEST_F(EditorFixture, HistoryStepsAsTheRingDescribes) {
    feedLines(3);  // slots 0..2, next slot 3
    keys(kUp + kUp + kUp + kUp + kDown + "\n");
    EXPECT_EQ(read(), "line0");
    EXPECT_EQ(output(), kStepRedraw + "line2" + kStepRedraw + "line1" + kStepRedraw + "line0" +
                            kStepRedraw + kStepRedraw + "line0" + "\n");
    // Slot 99 was empty; the recalled line was stored again in slot 3.
    EXPECT_EQ(editor->historySlot(3), "line0");

    // Down at the start shows the next (empty) slot and stays there.
    keys(kDown + kDown + "z\n");
    EXPECT_EQ(read(), "z");
    EXPECT_EQ(output(), kStepRedraw + kStepRedraw + "z\n");
}

TEST_F(EditorFixture, UpOnAnEmptyHistoryWrapsToSlot99ThenDownShowsSlot0) {
    keys(kUp + kDown + "q\n");
    EXPECT_EQ(read(), "q");
    EXPECT_EQ(output(), kStepRedraw + kStepRedraw + "q\n");
}

TEST_F(EditorFixture, RingHoldsOneHundredLines) {
    feedLines(99);
    ASSERT_EQ(editor->historyNext(), 99);
    keys(kDown + "\n");  // from slot 99 down goes to slot 0
    EXPECT_EQ(read(), "line0");
    EXPECT_EQ(editor->historyNext(), 0);
    EXPECT_EQ(editor->historySlot(99), "line0");
    keys("new\n" + kUp + "\n");
    EXPECT_EQ(read(), "new");
    EXPECT_EQ(editor->historySlot(0), "new");  // the oldest line was overwritten
    EXPECT_EQ(read(), "new");
    // The ring turns: 101 steps up lead back to the newest line.
    std::string ups;
    for (int i = 0; i < 101; ++i) ups += kUp;
    keys(ups + "\n");
    EXPECT_EQ(read(), "new");
}

TEST_F(EditorFixture, TabWithOneCandidateAppendsItsRestAndABlank) {
    FakeCmdTree tree;
    tree.answers["re"] = {{"inforce", "reinforce 加固方案模块"}};
    ScopedTree registered(&tree);
    keys("re\tx\n");
    EXPECT_EQ(read(), "reinforce x");
    EXPECT_EQ(output(), "re\r\033[K" + kPrompt + "reinforce x\n");
}

TEST_F(EditorFixture, TabWithSeveralCandidatesListsThemAndAddsTheSharedPart) {
    FakeCmdTree tree;
    tree.answers[""] = {{"access", "access 访问控制模块"}, {"help", "help 帮助文档"}};
    tree.answers["m -s"] = {{"-setmodel", "-setmodel 设置当前模型 后接模型类型数字"},
                            {"-setmode", "-setmode 设置当前模式 0:关闭"}};
    ScopedTree registered(&tree);

    keys("\t\n");
    EXPECT_EQ(read(), "");
    EXPECT_EQ(output(), "\r\033[K" + kPrompt + "\n" +
                            "\033[1;35m当前tab健可以补全的命令如下:\033[0m\n" +
                            " OPTION          功能                 \n"
                            " access          访问控制模块         \n"
                            " help            帮助文档             \n"
                            "\n" +
                            kPrompt + "\n");

    keys("m -s\t\n");
    EXPECT_EQ(read(), "m -setmode");
    std::string shown = output();
    EXPECT_NE(shown.find(" OPTION          功能                 描述"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" -setmodel       设置当前模型         后接模型类型数字"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.substr(shown.size() - kPrompt.size() - 12), "\n" + kPrompt + "m -setmode\n");
}

TEST_F(EditorFixture, TabWithoutCandidatesOrTreeWritesNothing) {
    FakeCmdTree tree;
    {
        ScopedTree registered(&tree);
        keys("zz\t\n");
        EXPECT_EQ(read(), "zz");
        EXPECT_EQ(output(), "zz\n");
    }
    keys("yy\t\n");  // no tree registered now
    EXPECT_EQ(read(), "yy");
    EXPECT_EQ(output(), "yy\n");
}

TEST_F(EditorFixture, CompletionPastTheLimitIsRejected) {
    FakeCmdTree tree;
    std::string typed(1020, 'a');
    tree.answers[typed] = {{"bcdefghij", "x"}};
    ScopedTree registered(&tree);
    keys(typed + "\tknot\x7f\x7f\x7f\x7f\nnext\n");
    EXPECT_EQ(read(), "");
    // Keys after it are dropped up to the line feed.
    EXPECT_EQ(output(), typed + "\r\033[K" + kPrompt + typed + "bcdefghij \n" + kTooLongLine);
    EXPECT_EQ(editor->historyNext(), 0);
    EXPECT_EQ(read(), "next");
}

TEST(LineEditorBuffer, BufferFormTerminatesAndReportsLength) {
    StdioCapture io("hello\n");
    char buffer[kVktLineBufferSize];
    memset(buffer, 'x', sizeof(buffer));
    uint32_t length = 99;
    int status = readCommandLine(buffer, &length);
    std::string first(buffer);
    uint32_t firstLength = length;
    int endStatus = readCommandLine(buffer, &length);
    io.finish();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first, "hello");
    EXPECT_EQ(firstLength, 5u);
    EXPECT_EQ(endStatus, -1);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(CommonPrefix, ExtendsOnlyWhileEveryCandidateAgrees) {
    struct Case {
        std::string line;
        std::vector<VktCompletion> candidates;
        std::string result;
    } cases[] = {
        {"a -cur", {{"-curmodel", ""}, {"-curmode", ""}}, "a -curmode"},
        {"a ", {{"mac", ""}, {"mbc", ""}}, "a m"},
        {"", {{"access", ""}, {"help", ""}}, ""},
        // The typed part is taken as the start of every name, unchecked.
        {"x -c", {{"-ab", ""}}, "x -cb"},
        {"q", {}, "q"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        completeCommonPrefix(c.candidates, line);
        EXPECT_EQ(line, c.result) << c.line;
    }
}

TEST(SplitWords, CasesOfTheWordSplitter) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   \t  ", {}},
        {"access mac -curmodel", {"access", "mac", "-curmodel"}},
        {"  a   b  ", {"a", "b"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"\"\"", {""}},
        {"\"\" x", {"", "x"}},
        {"\"abc def", {"abc def"}},
        {"\"a\"b c\"", {"a\"b c"}},
        {"x\"y z", {"x\"y", "z"}},
        {"a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}},
        {"中文 词", {"中文", "词"}},
        {"\"p q\"\t", {"p q"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"stale"};
        EXPECT_TRUE(splitWords(c.line, words));
        EXPECT_EQ(words, c.words) << "line: [" << c.line << "]";
    }
    std::vector<std::string> words{"stale"};
    EXPECT_FALSE(splitWords(static_cast<const char*>(nullptr), words));
    EXPECT_TRUE(words.empty());
}

}  // namespace
