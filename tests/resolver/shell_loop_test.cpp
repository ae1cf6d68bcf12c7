/*
 * Drives VktParamsResolver's read loop end to end with scripted standard input and compares the
 * captured output byte for byte. Each fixture test registers a FakeFacade as the
 * IVktResolverFacade object before the run and clears it afterwards. The loop's dispatch calls
 * therefore land in the fake, which records every word list and accepts only lists of two or more
 * words that start with a known module. Expected output is built from the help block, the prompt,
 * the line as typed, and then either the fake's marker or the red not-found message. The last test
 * runs with no facade registered at all.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Interface/IVktResolverFacade.h"
#include "resolver/VktParamsResolver.h"
#include "resolver/VktUiTexts.h"
#include "tests/TerminalBytes.h"
#include "tests/resolver/ShellTestUtil.h"

namespace {

// Takes lines whose first word is a module word followed by more words.
class FakeFacade : public IVktObject, public IVktResolverFacade {
  public:
    void initAll() override {}
    void showAllHelp() override { printf("<all help>\n"); }
    void notifyAnswer() override {}
    // Records the words before deciding, so tests can check how the loop split even refused lines.
    // {"access"} is refused for having one word, while {"access", "mac"} prints <access> and
    // returns true.
    bool dispatch(std::vector<std::string> words) override {
        dispatched.push_back(words);
        if (words.size() < 2 || modules.count(words[0]) == 0) return false;
        printf("<%s>\n", words[0].c_str());
        return true;
    }
    void onCmdAnswer(const Vkt::ComDefine::ECmdType&) override {}
    void onThreeState(bool) override {}

    // The only module words the fake accepts; matching is exact, so "EXIT" or "Access" would be
    // refused.
    std::set<std::string> modules{"access", "log"};
    std::vector<std::vector<std::string>> dispatched;
};

// Help block expected at start and after every refused line or a lone "help". Its "<all help>"
// part is what FakeFacade::showAllHelp prints, so the block differs when no facade is registered.
const std::string kHelp =
    "\nshow help infomation.\n\n<all help>\npress exit to quit.\n" + helpHint + "\n";
const std::string kPrompt = "vktsec:#";

// Expected output for a refused line: the help block, then the error line in red (ESC[31m ...
// ESC[0m) naming the word passed in.
std::string notFound(const std::string& word) {
    return kHelp + "\033[31m [Error] " + word + ": command not found \033[0m\n";
}

struct ShellRun {
    int status;
    std::string output;
};

// Builds a fresh resolver on each call and routes standard input and output through StdioCapture
// while run() executes. finish() is read only after run() returns, so the output holds everything
// the loop wrote.
ShellRun runShell(const std::string& input) {
    VktParamsResolver shell;
    StdioCapture io(input);
    int status = shell.run();
    return {status, io.finish()};
}

class ShellLoop : public ::testing::Test {
  protected:
    // The facade must be registered before runShell constructs and runs the resolver. TearDown
    // clears the registration so the fake, which dies with the fixture, is not left registered for
    // later tests.
    void SetUp() override { vktRegisterObject<IVktResolverFacade>(&facade); }
    void TearDown() override { vktRegisterObject<IVktResolverFacade>(nullptr); }
    FakeFacade facade;
};

TEST_F(ShellLoop, HelpOnceThenPromptUntilExit) {
    // The line after exit must never reach the facade, so an empty dispatched list shows the loop
    // stops at exit.
    ShellRun run = runShell("exit\nnever read\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kHelp + kPrompt + "exit\n");
    EXPECT_TRUE(facade.dispatched.empty());
}

TEST_F(ShellLoop, EachKindOfLine) {
    ShellRun run = runShell(
        "\n"
        "   \n"
        "help\n"
        "access mac -curmodel\n"
        "access\tmac\t-curmodel\n"
        "access \"a\tb\"\n"
        "access\n"
        "EXIT\n"
        "quit\n"
        "help x\n"
        "\"log\" sec\n"
        "exit now\n");
    EXPECT_EQ(run.status, 0);
    // Blank and whitespace-only lines print only the next prompt. Tabs and quoted Tabs become
    // single blanks. "help" with extra words and a lone module word are refused. "exit now" ends
    // the loop with no further output.
    EXPECT_EQ(run.output, kHelp + kPrompt + "\n" +                            // empty line
                              kPrompt + "   \n" +                             // blanks only
                              kPrompt + "help\n" + kHelp +                    // help alone
                              kPrompt + "access mac -curmodel\n<access>\n" +  // taken
                              kPrompt + "access mac -curmodel\n<access>\n" +  // Tab: a blank
                              kPrompt + "access \"a b\"\n<access>\n" +        // quoted, too
                              kPrompt + "access\n" + notFound("access") +     // module alone
                              kPrompt + "EXIT\n" + notFound("EXIT") +         // case matters
                              kPrompt + "quit\n" + notFound("quit") + kPrompt + "help x\n" +
                              notFound("help") + kPrompt +
                              "\"log\" sec\n<log>\n" +  // quotes removed
                              kPrompt + "exit now\n");
    // Blank lines, the lone "help" and the final "exit now" are absent: only other lines reach
    // dispatch, while "help x", "EXIT" and "quit" are dispatched and then refused.
    std::vector<std::vector<std::string>> expected{{"access", "mac", "-curmodel"},
                                                   {"access", "mac", "-curmodel"},
                                                   {"access", "a b"},
                                                   {"access"},
                                                   {"EXIT"},
                                                   {"quit"},
                                                   {"help", "x"},
                                                   {"log", "sec"}};
    EXPECT_EQ(facade.dispatched, expected);
}

// printf 'access mac -curmodel' | vktsec_cmd: the last line is run, then the
// console ends.
TEST_F(ShellLoop, EndOfInputRunsTheLastLineThenEndsWithStatusZero) {
    // The last line has no newline but is still dispatched. The loop then prints one more prompt,
    // ends at end of input and returns 0.
    ShellRun run = runShell("access mac -curmode\naccess mac -curmodel");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kHelp + kPrompt + "access mac -curmode\n<access>\n" + kPrompt +
                              "access mac -curmodel\n<access>\n" + kPrompt + "\n");
    EXPECT_EQ(facade.dispatched,
              (std::vector<std::vector<std::string>>{{"access", "mac", "-curmode"},
                                                     {"access", "mac", "-curmodel"}}));
}

// Input that is no terminal holds no keys: a Ctrl-D byte neither ends the
// loop nor goes unseen; its line is refused whole, showing the byte.
TEST_F(ShellLoop, PipedControlByteRefusesItsLineAndEndsNothing) {
    // Each line holding a 0x04 byte is refused without dispatch, and the byte is echoed as the
    // four characters \x04.
    ShellRun run = runShell(
        "log\x04 sec\n\x04"
        "exit\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kHelp + kPrompt + "log\\x04 sec\n" + notFound("log\\x04 sec") + kPrompt +
                              "\\x04exit\n" + notFound("\\x04exit") + kPrompt + "\n");
    EXPECT_TRUE(facade.dispatched.empty());
}

// The unknown word comes back as the agent's texts do: what a terminal would
// not draw as itself is shown as its bytes, never written raw.
TEST_F(ShellLoop, UnknownWordIsPrintedBackAsVisibleText) {
    // Each character not flagged as a key is placed inside "zz...q" so that it sits within the
    // unknown word.
    for (const termtest::TypedCharacter& c : termtest::typedCharacters()) {
        if (c.key) continue;
        ShellRun run = runShell("zz" + c.utf8 + "q x\nexit\n");
        const std::string line =
            "\033[31m [Error] zz" + c.visible + "q: command not found \033[0m\n";
        EXPECT_NE(run.output.find(kHelp + line + kPrompt + "exit\n"), std::string::npos)
            << c.what << ": " << run.output;
        // For marked characters the raw bytes must appear nowhere in the output, not just nowhere
        // in the error line.
        if (c.marked) {
            EXPECT_EQ(run.output.find(c.utf8), std::string::npos) << c.what;
        }
    }
}

TEST(ShellLoopWithoutFacade, EveryLineIsUnknown) {
    // A plain TEST with no fixture, so it clears the registration itself. Every line is refused,
    // and the help block lacks the fake's "<all help>" line.
    vktRegisterObject<IVktResolverFacade>(nullptr);
    ShellRun run = runShell("access mac\nexit\n");
    std::string help = "\nshow help infomation.\n\npress exit to quit.\n" + helpHint + "\n";
    EXPECT_EQ(run.output, help + kPrompt + "access mac\n" + help +
                              "\033[31m [Error] access: command not found \033[0m\n" + kPrompt +
                              "exit\n");
}

}  // namespace
