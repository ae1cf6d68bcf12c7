/*
 * Tests promptField, which prints an ask line and a label, reads one answer from standard input,
 * runs a check over it and reports Accepted, Kept, Quit or TooManyErrors. It also tests the field
 * checks themselves and vktAbsolutePath. Each case feeds a whole input script through StdioCapture
 * and compares the result, the word, the error text and every byte printed. The PathChecks fixture
 * builds a temporary directory holding a subdirectory, a broken link, a link to itself and a link
 * to the subdirectory, and removes it afterwards. Tests that move the working directory move it
 * back before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "resolver/VktPromptField.h"
#include "tests/resolver/ShellTestUtil.h"

namespace {

namespace fs = std::filesystem;

// Printed before every try, retries included, so an expected output repeats it once per answer
// read.
const std::string kAsk = "输入quit退出当前输入\n";
// Printed when an answer does not come to exactly one word: the cases show it for two words and
// for blanks only.
const std::string kTooMany = "\033[31m [Error]  \033[0m params is too many\n";
// Printed after an answer that the check refused, that made the check throw, or that holds a
// control byte.
const std::string kRetype = "\033[31m [Tooltip]  \033[0m please retype\n";
// Lands in errorText, not in the output, after the third failed try of one field.
const std::string kGiveUp = "too many errors, end of current input";
// Printed for a line longer than one read takes; the 1030- and 1024-character cases echo only
// their first 1023 characters before it.
const std::string kTooLong = "[Error] The command is too long, please re-input.\n";

// All that one promptField call leaves behind; word starts as "unset", so a case can tell that the
// call never wrote it.
struct Outcome {
    PromptResult result;
    std::string word;
    std::string errorText;
    std::string output;
};

// The label defaults to "desc", which is why every expected output below holds "desc:".
Outcome ask(const std::string& input, bool keepOnEmpty, const VktFieldCheck& check,
            const std::string& label = "desc") {
    StdioCapture io(input);
    Outcome o{};
    o.word = "unset";
    o.result = promptField(label, keepOnEmpty, check, o.errorText, o.word);
    o.output = io.finish();
    return o;
}

// Refuses everything and prints "no ", so the output shows where the check ran relative to the
// messages around it.
bool refuseAll(std::string&) {
    printf("no ");
    return false;
}

TEST(PromptField, OutcomesOfOneField) {
    // A check that throws must count as a refusal: kRetype is printed and the try counts toward
    // the three.
    auto throwing = [](std::string&) -> bool { throw std::runtime_error("boom"); };
    struct Case {
        const char* what;
        std::string input;
        bool keepOnEmpty;
        VktFieldCheck check;
        PromptResult result;
        std::string word;
        std::string errorText;
        std::string output;
    } cases[] = {
        {"accepted", "abc\n", false, fieldCheckFreeText, PromptResult::Accepted, "abc", "",
         kAsk + "desc:abc\n"},
        {"quoted word with blanks", "\"a b\"\n", false, fieldCheckFreeText, PromptResult::Accepted,
         "a b", "", kAsk + "desc:\"a b\"\n"},
        {"quit", "quit\n", false, fieldCheckFreeText, PromptResult::Quit, "unset", "",
         kAsk + "desc:quit\n"},
        // The label's line is ended, so nothing printed next joins it.
        {"end of input ends like quit", "", false, fieldCheckFreeText, PromptResult::Quit, "unset",
         "", kAsk + "desc:\n"},
        {"end of input after a failed try", "a b\n", false, fieldCheckFreeText, PromptResult::Quit,
         "unset", "", kAsk + "desc:a b\n" + kTooMany + kAsk + "desc:\n"},
        {"kept on empty", "\n", true, fieldCheckFreeText, PromptResult::Kept, "unset", "",
         kAsk + "desc:\n\n"},
        {"empty answers never count", "\n\n\n\nok\n", false, refuseAll, PromptResult::Quit, "unset",
         "",
         kAsk + "desc:\n\n" + kAsk + "desc:\n\n" + kAsk + "desc:\n\n" + kAsk + "desc:\n\n" + kAsk +
             "desc:ok\nno " + kRetype + kAsk + "desc:\n"},
        {"three answers of two words", "a b\nc d\ne f\nlate\n", false, fieldCheckFreeText,
         PromptResult::TooManyErrors, "unset", kGiveUp,
         kAsk + "desc:a b\n" + kTooMany + kAsk + "desc:c d\n" + kTooMany + kAsk + "desc:e f\n" +
             kTooMany},
        {"blanks only have no words", "   \nx\n", false, fieldCheckFreeText, PromptResult::Accepted,
         "x", "", kAsk + "desc:   \n" + kTooMany + kAsk + "desc:x\n"},
        {"a control byte refuses a piped answer",
         "a\x04"
         "b\nok\n",
         false, fieldCheckFreeText, PromptResult::Accepted, "ok", "",
         kAsk + "desc:a\\x04b\n" + kRetype + kAsk + "desc:ok\n"},
        {"refused three times", "x\ny\nz\n", false, refuseAll, PromptResult::TooManyErrors, "unset",
         kGiveUp,
         kAsk + "desc:x\nno " + kRetype + kAsk + "desc:y\nno " + kRetype + kAsk + "desc:z\nno " +
             kRetype},
        {"a throwing check refuses", "x\ny\nz\n", false, throwing, PromptResult::TooManyErrors,
         "unset", kGiveUp,
         kAsk + "desc:x\n" + kRetype + kAsk + "desc:y\n" + kRetype + kAsk + "desc:z\n" + kRetype},
        {"an over-long answer is a failed try, not an empty one",
         std::string(1030, 'a') + "\n\"a b\" c\n" + std::string(1024, 'b') + "\n", true,
         fieldCheckFreeText, PromptResult::TooManyErrors, "unset", kGiveUp,
         kAsk + "desc:" + std::string(1023, 'a') + "\n" + kTooLong + kAsk + "desc:\"a b\" c\n" +
             kTooMany + kAsk + "desc:" + std::string(1023, 'b') + "\n" + kTooLong},
    };
    // Every case gives an expected output; an empty one would skip the byte comparison.
    for (const Case& c : cases) {
        Outcome o = ask(c.input, c.keepOnEmpty, c.check);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.word, c.word) << c.what;
        EXPECT_EQ(o.errorText, c.errorText) << c.what;
        if (!c.output.empty()) {
            EXPECT_EQ(o.output, c.output) << c.what;
        }
    }
}

// Each field fails twice before its answer; if failed tries carried over from the first field, the
// second would reach three and end as TooManyErrors. The shared error string stays empty
// throughout.
TEST(PromptField, FailedTriesAreCountedPerField) {
    StdioCapture io("a b\nc d\nfirst\na b\nc d\nsecond\n");
    std::string error;
    std::string first;
    std::string second;
    PromptResult r1 = promptField("one", false, fieldCheckFreeText, error, first);
    PromptResult r2 = promptField("two", false, fieldCheckFreeText, error, second);
    io.finish();
    EXPECT_EQ(r1, PromptResult::Accepted);
    EXPECT_EQ(r2, PromptResult::Accepted);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "second");
    EXPECT_EQ(error, "");
}

class PathChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so pattern names the created directory
        // afterwards.
        char pattern[] = "/tmp/vkt_shell_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir / "sub");
        // "broken" points to a name that is never created, and "loop" points to itself, so
        // resolving either fails.
        fs::create_symlink(dir / "missing", dir / "broken");
        fs::create_symlink(dir / "loop", dir / "loop");
        fs::create_symlink(dir / "sub", dir / "link");
    }
    // The error_code overload lets cleanup fail without throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// Both path checks must give the same verdict and the same message, and a 5000-character path or
// an empty one must be refused with the message rather than an exception.
TEST_F(PathChecks, ExistingPathsOnlyAndNeverAThrow) {
    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {
        {(dir / "sub").string(), true},
        {(dir / "link").string(), true},  // link followed
        {"/dev/null", true},              // any kind of object
        {(dir / "nothing").string(), false},
        {(dir / "broken").string(), false},  // broken link counts as missing
        {(dir / "loop").string(), false},    // status cannot be read
        {"/" + std::string(5000, 'a'), false},
        {"", false},
    };
    for (const Case& c : cases) {
        for (auto check : {fieldCheckPathExists, fieldCheckAbsolutePath}) {
            std::string word = c.path;
            StdioCapture io("");
            bool accepted = check(word);
            std::string shown = io.finish();
            // The path is cut to 80 characters in failure messages so the 5000-character case
            // stays readable.
            EXPECT_EQ(accepted, c.accepted) << c.path.substr(0, 80);
            EXPECT_EQ(shown, c.accepted ? "" : "path is not exist ") << c.path.substr(0, 80);
        }
    }
}

// With the working directory at dir, fieldCheckAbsolutePath rewrites the accepted word to dir/sub,
// while fieldCheckPathExists leaves "sub" as typed. The first answer, "nothing", is refused and
// asked again.
TEST_F(PathChecks, RelativePathIsMadeAbsoluteAgainstTheWorkingDirectory) {
    fs::path before = fs::current_path();
    fs::current_path(dir);
    Outcome absolute = ask("nothing\nsub\n", false, fieldCheckAbsolutePath, "file absolute path");
    Outcome asTyped = ask("sub\n", false, fieldCheckPathExists);
    // The directory is restored before the expectations, so a failure does not leave later tests
    // inside the temporary directory.
    fs::current_path(before);
    EXPECT_EQ(absolute.result, PromptResult::Accepted);
    EXPECT_EQ(absolute.word, (dir / "sub").string());
    EXPECT_EQ(absolute.output, kAsk + "file absolute path:nothing\npath is not exist " + kRetype +
                                   kAsk + "file absolute path:sub\n");
    EXPECT_EQ(asTyped.word, "sub");
}

// Absolute input comes back byte for byte. Relative input is joined to the working directory and
// made lexically normal: "." and ".." are resolved, repeated slashes collapse, and a trailing
// slash stays. Example: "./sub//./x" gives here + "/sub/x", and ".." past the root stops at "/".
TEST_F(PathChecks, AbsolutePathJoinsTheWorkingDirectoryAndKeepsAbsoluteBytes) {
    fs::path before = fs::current_path();
    fs::current_path(dir);
    const std::string here = dir.string();
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"/a//b/../c/", "/a//b/../c/"},  // exact bytes
        {"sub", here + "/sub"},
        {"sub/", here + "/sub/"},
        {".", here + "/"},
        {"./sub//./x", here + "/sub/x"},
        {"..", dir.parent_path().string() + "/"},
        {"link/../x", here + "/x"},  // by name: the link is not followed
        {"../../../../../../../../../../../../..", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(vktAbsolutePath(c.first), c.second) << c.first;
    // A working directory that is gone cannot anchor a relative path.
    fs::create_directory(dir / "gone");
    // The working directory is removed while it is still current, so it can no longer be resolved.
    fs::current_path(dir / "gone");
    fs::remove(dir / "gone");
    EXPECT_EQ(vktAbsolutePath("sub"), "");
    EXPECT_EQ(vktAbsolutePath("/sub"), "/sub");
    fs::current_path(before);
}

// Each check's verdict and exact printed message; fieldCheckFreeText accepts even an empty word.
TEST(FieldChecks, UserAndNameChecks) {
    struct Case {
        bool (*check)(std::string&);
        std::string word;
        bool accepted;
        std::string message;
    } cases[] = {
        {fieldCheckUserExists, "root", true, ""},
        {fieldCheckUserExists, "no_such_user_vkt_x", false, "user is not exist "},
        {fieldCheckUserExists, "", false, "user is not exist "},
        {fieldCheckNameNotEmpty, "n", true, ""},
        {fieldCheckNameNotEmpty, "", false, "name is empty "},
        {fieldCheckFullNameNotEmpty, "", false, "full name is empty "},
        {fieldCheckFreeText, "", true, ""},
    };
    for (const Case& c : cases) {
        std::string word = c.word;
        StdioCapture io("");
        bool accepted = c.check(word);
        std::string shown = io.finish();
        EXPECT_EQ(accepted, c.accepted) << c.word;
        EXPECT_EQ(shown, c.message) << c.word;
    }
    // printFieldError wraps its text in the same error prefix that kTooMany uses.
    StdioCapture io("");
    printFieldError("IP is not valid");
    EXPECT_EQ(io.finish(), "\033[31m [Error]  \033[0m IP is not valid\n");
}

}  // namespace
