/*
 * Tests command-line completion in VktCmdTreeMgr. addItem puts top-level words under a root node
 * named "vktsec", and addSubItem attaches a word under the node that bears a given parent word.
 * complete walks the words of a line down the tree and returns (text, description) candidates for
 * the last word. When several children match, each candidate carries the full word; when exactly
 * one matches, it carries only the missing suffix. A dash word that matches no child is passed
 * over in the middle of a line, while one that matches is descended into.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/VktCmdTreeMgr.h"

namespace {

// Built as start-up builds it: top-level words first, then each module's
// words, submodule before its options.
class CmdTreeTest : public ::testing::Test {
  protected:
    // Order matters here: addSubItem finds its parent by word, so "mac", "nac" and "sec" must
    // exist before their options are attached.
    void SetUp() override {
        for (const char* word :
             {"access", "protect", "log", "ima", "reinforce", "config", "help"}) {
            tree.addItem(word, std::string(word) + " desc");
        }
        tree.addSubItem("access", "help", "help 帮助");
        tree.addSubItem("access", "mac", "mac 强制访问子模块");
        tree.addSubItem("access", "nac", "nac 网络控制子模块");
        tree.addSubItem("access", "usb", "usb usb存储设备子模块");
        for (const char* opt : {"-curmodel", "-setmodel", "-curmode", "-setmode", "-userlist"}) {
            tree.addSubItem("mac", opt, std::string("mac ") + opt);
        }
        for (const char* opt : {"-curmode", "-setmode", "-devlist"}) {
            tree.addSubItem("nac", opt, std::string("nac ") + opt);
        }
        tree.addSubItem("log", "sec", "sec 安全日志");
        for (const char* opt : {"--time", "--audit", "--user", "--result", "--page"}) {
            tree.addSubItem("sec", opt, std::string("sec ") + opt);
        }
    }

    VktCmdTreeMgr tree;
};

using Cands = VktCmdCandidateList;

TEST_F(CmdTreeTest, CompletionTable) {
    // Candidates come out in insertion order, which is why each expected list follows the order of
    // the SetUp calls.
    const Cands top = {
        {"access", "access desc"}, {"protect", "protect desc"},     {"log", "log desc"},
        {"ima", "ima desc"},       {"reinforce", "reinforce desc"}, {"config", "config desc"},
        {"help", "help desc"}};
    const Cands macOpts = {{"-curmodel", "mac -curmodel"},
                           {"-setmodel", "mac -setmodel"},
                           {"-curmode", "mac -curmode"},
                           {"-setmode", "mac -setmode"},
                           {"-userlist", "mac -userlist"}};
    const Cands secOpts = {{"--time", "sec --time"},
                           {"--audit", "sec --audit"},
                           {"--user", "sec --user"},
                           {"--result", "sec --result"},
                           {"--page", "sec --page"}};
    struct Row {
        std::string line;
        Cands expected;
    };
    // "access mac -curmode" matches both -curmodel and -curmode and so returns full words, while
    // "access nac -cur" has the single match -curmode and returns "mode". A second space yields an
    // empty word that matches nothing, and matching is case-sensitive.
    const std::vector<Row> rows = {
        {"", top},
        {"re", {{"inforce", "reinforce desc"}}},
        {"h", {{"elp", "help desc"}}},
        {"access", {{"", "access desc"}}},
        {"access ",
         {{"help", "help 帮助"},
          {"mac", "mac 强制访问子模块"},
          {"nac", "nac 网络控制子模块"},
          {"usb", "usb usb存储设备子模块"}}},
        {"access m", {{"ac", "mac 强制访问子模块"}}},
        {"access mac -curmode", {{"-curmodel", "mac -curmodel"}, {"-curmode", "mac -curmode"}}},
        {"access mac -curmodel", {{"", "mac -curmodel"}}},
        {"access mac -", macOpts},
        {"access mac ", macOpts},
        {"access nac -cur", {{"mode", "nac -curmode"}}},  // same word under another parent
        {"access  mac", {}},
        {" ", {}},
        {"  ", {}},
        {std::string(100000, ' '), {}},
        {"access mac -curmodel ", {}},
        {"help ", {}},
        {"Access", {}},
        {"-", {}},
        {"--", {}},
        {"log --x sec", {{"", "sec 安全日志"}}},
        {"log --x --y sec", {{"", "sec 安全日志"}}},
        {"--x log --y --z sec", {{"", "sec 安全日志"}}},
        {"log -- sec", {{"", "sec 安全日志"}}},
        {"access --m", {}},
        {"log --", {}},
        {"log sec --", secOpts},
        {"log sec --u", {{"ser", "sec --user"}}},
        {"log sec --time 2024 --u", {}},  // a value word stays and matches nothing
        {"access mac -curmodel x", {}},
        {"nosuch ", {}},
    };
    for (const Row& row : rows) {
        // Only the first 40 characters of the line are printed, which keeps the 100000-space row
        // readable in a failure message.
        EXPECT_EQ(tree.complete(row.line), row.expected)
            << "line: \"" << row.line.substr(0, 40) << "\" (" << row.line.size() << " bytes)";
    }
}

TEST(CmdTreeBuild, FreshTreeCompletesNothing) {
    VktCmdTreeMgr tree;
    EXPECT_TRUE(tree.complete("").empty());
    EXPECT_TRUE(tree.complete("vktsec").empty());  // the root is no candidate
}

TEST(CmdTreeBuild, AddSubItemAttachesUnderFirstMatchInPreOrder) {
    VktCmdTreeMgr tree;
    EXPECT_TRUE(tree.addItem("a", "a"));
    EXPECT_TRUE(tree.addItem("b", "b"));
    EXPECT_TRUE(tree.addSubItem("a", "x", "x under a"));
    EXPECT_TRUE(tree.addSubItem("b", "x", "x under b"));
    // "x" is borne by two nodes: only the first in pre-order (under a) receives.
    EXPECT_TRUE(tree.addSubItem("x", "leaf", "leaf"));
    // The leaf went under the first "x" in pre-order, the one below a, so only the path through a
    // reaches it.
    EXPECT_EQ(tree.complete("a x "), (Cands{{"leaf", "leaf"}}));
    EXPECT_TRUE(tree.complete("b x ").empty());

    EXPECT_FALSE(tree.addSubItem("missing", "y", "y"));
    // An empty parent word matches no node, not even the root.
    EXPECT_FALSE(tree.addSubItem("", "y", "y"));
    EXPECT_EQ(tree.complete("y"), Cands{});
    EXPECT_EQ(tree.complete("a "), (Cands{{"x", "x under a"}}));

    // The root's own word reaches it, so "c" becomes a top-level word beside those added with
    // addItem.
    EXPECT_TRUE(tree.addSubItem("vktsec", "c", "c root"));
    EXPECT_EQ(tree.complete(""), (Cands{{"a", "a"}, {"b", "b"}, {"c", "c root"}}));
}

// addSubItem always reaches the first of two equal siblings, so the second
// one gets its child by hand here.
class ShapedTree : public VktCmdTreeMgr {
  public:
    // Exposes the protected root so a test can attach a child to a node that addSubItem would
    // never select.
    VktCmdTreeNode& root() { return rootNode(); }
};

TEST(CmdTreeBuild, DuplicateWordsFallBackToTheNextNode) {
    ShapedTree tree;
    tree.addItem("m", "first m");
    tree.addItem("m", "second m");
    EXPECT_EQ(tree.complete(""), (Cands{{"m", "first m"}, {"m", "second m"}}));
    EXPECT_EQ(tree.complete("m"), (Cands{{"m", "first m"}, {"m", "second m"}}));

    EXPECT_TRUE(tree.addSubItem("m", "alpha", "alpha of first"));
    auto beta = std::make_unique<VktCmdTreeNode>();
    beta->name = "beta";
    beta->desc = "beta of second";
    tree.root().children.at(1)->children.push_back(std::move(beta));

    EXPECT_EQ(tree.complete("m a"), (Cands{{"lpha", "alpha of first"}}));
    // The first "m" has no child starting with "b", so completion tries the second "m", which has
    // "beta".
    EXPECT_EQ(tree.complete("m b"), (Cands{{"eta", "beta of second"}}));   // first yields nothing
    // With a trailing space, the first "m" already lists a child, so the second "m" and its "beta"
    // are not consulted.
    EXPECT_EQ(tree.complete("m "), (Cands{{"alpha", "alpha of first"}}));  // first non-empty wins
    EXPECT_TRUE(tree.complete("m c").empty());
}

}  // namespace
