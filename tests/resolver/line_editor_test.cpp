#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "resolver/VktLineEditor.h"
#include "tests/resolver/ShellTestUtil.h"

namespace {

const std::string kPrompt = "vktsec:#";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kUpRedraw = "\r" + std::string(54, ' ') + "\r" + kPrompt;
const std::string kDownRedraw = "\r" + std::string(47, ' ') + "\r" + kPrompt;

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

TEST_F(EditorFixture, BackspaceRemovesOneByte) {
    keys(
        "\x7f"
        "a\x7f\x7f"
        "b\n");  // nothing to remove first and third time
    EXPECT_EQ(read(), "b");
    EXPECT_EQ(output(), "a\b \bb\n");
    keys("中\x7f\n");
    EXPECT_EQ(read(), "\xe4\xb8");
}

TEST_F(EditorFixture, EscapeSequencesOtherThanUpAndDownChangeNothing) {
    keys("a\x1b[Db\x1b[C\x1bxc\x1b[Zd\x1b[3~\n");
    // ESC x: x is swallowed; the delete key's final "~" arrives as a character.
    EXPECT_EQ(read(), "abcd~");
    EXPECT_EQ(output(), "abcd~\n");
}

TEST_F(EditorFixture, LineEndsAtLimitAndKeyAfterIsEchoedNotAdded) {
    std::string full(kVktMaxLineLength, 'a');
    keys(full + "bX\n");
    EXPECT_EQ(read(), full);
    EXPECT_EQ(output(), full + "b");  // no line break
    EXPECT_EQ(editor->historySlot(0), full);
    EXPECT_EQ(read(), "X");
}

TEST_F(EditorFixture, EndOfInputReturnsMinusOneAndDropsThePartialLine) {
    keys("abc");
    EXPECT_EQ(read(-1), "");
    EXPECT_EQ(editor->historyNext(), 0);
    EXPECT_EQ(read(-1), "");  // stays at the end
}

TEST_F(EditorFixture, EndOfInputInsideAnEscapeSequence) {
    keys("ab\x1b[");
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
    EXPECT_EQ(output(), kUpRedraw + "line2" + kUpRedraw + "line1" + kUpRedraw + "line0" +
                            kUpRedraw + kDownRedraw + "line0" + "\n");
    // Slot 99 was empty; the recalled line was stored again in slot 3.
    EXPECT_EQ(editor->historySlot(3), "line0");

    // Down at the start shows the next (empty) slot and stays there.
    keys(kDown + kDown + "z\n");
    EXPECT_EQ(read(), "z");
    EXPECT_EQ(output(), kDownRedraw + kDownRedraw + "z\n");
}

TEST_F(EditorFixture, UpOnAnEmptyHistoryWrapsToSlot99ThenDownShowsSlot0) {
    keys(kUp + kDown + "q\n");
    EXPECT_EQ(read(), "q");
    EXPECT_EQ(output(), kUpRedraw + kDownRedraw + "q\n");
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
    EXPECT_EQ(output(), "re\r" + kPrompt + "reinforce x\n");
}

TEST_F(EditorFixture, TabWithSeveralCandidatesListsThemAndAddsTheSharedPart) {
    FakeCmdTree tree;
    tree.answers[""] = {{"access", "access 访问控制模块"}, {"help", "help 帮助文档"}};
    tree.answers["m -s"] = {{"-setmodel", "-setmodel 设置当前模型 后接模型类型数字"},
                            {"-setmode", "-setmode 设置当前模式 0:关闭"}};
    ScopedTree registered(&tree);

    keys("\t\n");
    EXPECT_EQ(read(), "");
    EXPECT_EQ(output(), std::string(34, ' ') + "\r" + kPrompt + "\n" +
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
    keys(typed + "\tknext\n");
    EXPECT_EQ(read(), "");
    std::string shown = output();
    EXPECT_EQ(shown.substr(shown.size() - 51),
              "k[Error] The command is too long, please re-input.\n");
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
