// The protect parser: option table and completion, request bytes per option,
// paging against the count of the same list, the displays fed with cached
// answers (corrupted ones included), and the exception-process rows.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Interface/IVktHostInfoMgr.h"
#include "Interface/IVktProExceptionMgr.h"
#include "Interface/IVktProtectMgr.h"
#include "Interface/IVktResolverFacade.h"
#include "base/VktConsoleOutput.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "data/VktCmdTreeMgr.h"
#include "data/VktHostInfoMgr.h"
#include "data/VktProExceptionMgr.h"
#include "data/VktProtectMgr.h"
#include "resolver/VktProtectResolver.h"
#include "tests/resolver/AccessResolverFixture.h"

namespace {

namespace SP = Vkt::SystemProtect;
// The module number that every protect request in the tables below must carry; the exception
// requests go to other modules.
constexpr int kProtect = Com::Module_SystemProtect;

// A facade that only counts notifyAnswer calls, so tests can check how often a display woke the
// shell; every other call does nothing.
class CountingFacade : public IVktObject, public IVktResolverFacade {
  public:
    void initAll() override {}
    void showAllHelp() override {}
    void notifyAnswer() override { ++notified; }
    bool dispatch(std::vector<std::string>) override { return false; }
    void onCmdAnswer(const Com::ECmdType&) override {}
    void onThreeState(bool) override {}
    std::atomic<int> notified{0};
};

class ProtectResolverTest : public ::testing::Test {
  protected:
    // The parser is created after the tree is registered, and the completion test finds the
    // parser's options in that tree.
    void SetUp() override {
        // Drains requests left over from earlier tests, so each test sees only what it sent.
        session->taken();
        vktRegisterObject<IVktProtectMgr>(&cache);
        vktRegisterObject<IVktHostInfoMgr>(&host);
        vktRegisterObject<IVktProExceptionMgr>(&exceptions);
        vktRegisterObject<IVktResolverFacade>(&facade);
        tree = std::make_unique<VktCmdTreeMgr>();
        tree->addItem("protect", "protect 系统保护模块");
        vktRegisterObject<IVktCmdTreeMgr>(tree.get());
        parser = std::make_unique<VktProtectResolver>();
    }
    // Every registration is cleared because the registered objects are fixture members and are
    // destroyed with the fixture.
    void TearDown() override {
        vktRegisterObject<IVktProtectMgr>(nullptr);
        vktRegisterObject<IVktHostInfoMgr>(nullptr);
        vktRegisterObject<IVktProExceptionMgr>(nullptr);
        vktRegisterObject<IVktResolverFacade>(nullptr);
        vktRegisterObject<IVktCmdTreeMgr>(nullptr);
    }
    // errorText is cleared first so that each step's message is its own; input answers any prompt
    // the command opens.
    bool run(const std::string& line, const std::string& input = "",
             std::string* printed = nullptr) {
        parser->errorText.clear();
        StdioCapture io(input);
        bool accepted = parser->parseCommand(splitBlank(line));
        std::string out = io.finish();
        if (printed) *printed = out;
        return accepted;
    }
    std::string shown(const std::function<void()>& display) {
        StdioCapture io("");
        display();
        return io.finish();
    }
    std::vector<std::string> completions(const std::string& line) {
        std::vector<std::string> names;
        for (const auto& c : tree->complete(line)) names.push_back(c.first);
        return names;
    }
    // Without second, any type goes to the one shared content count. With second, only kernelBlk
    // and softunload are stored, each in its own slot, and other types are dropped.
    void count(int type, uint32_t n, bool second = false) {
        SP::ContentCountAsr c;
        c.set_ntype(static_cast<SP::EContentType>(type));
        c.set_ncount(n);
        if (!second) cache.setContentCountAsr(c);
        if (second && type == SP::Content_kernelBlk) cache.setKernelBlkCountAsr(c);
        if (second && type == SP::Content_softunload) cache.setSoftUnloadCountAsr(c);
    }
    // Caches n directory rows whose paths are "/d0", "/d1" and so on.
    void dirs(int n) {
        SP::DirProtectContentAsr list;
        for (int i = 0; i < n; ++i)
            list.add_protectcontent()->set_strpath("/d" + std::to_string(i));
        cache.setDirProtectContentAsr(list);
    }

    VktProtectMgr cache;
    VktHostInfoMgr host;
    VktProExceptionMgr exceptions;
    CountingFacade facade;
    std::unique_ptr<VktCmdTreeMgr> tree;
    std::shared_ptr<RecordingSessionManager> session = factorySessionRecorder();
    std::unique_ptr<VktProtectResolver> parser;
};

// Expects nine words under protect, ten options on each of the six list kinds, and two under
// appsign.
TEST_F(ProtectResolverTest, EveryOptionIsBoundAndCompletedInOrder) {
    EXPECT_EQ(completions("protect "),
              (Words{"help", "progress", "kernel", "kernelblk", "softunload", "dir", "file",
                     "appsign", "kernelsign"}));
    const Words listOptions{"-curmode", "-setmode", "-list",   "-add",       "-change",
                            "-del",     "-proadd",  "-prodel", "-prochange", "-prolist"};
    for (auto* options :
         {&parser->progressOptions, &parser->kernelOptions, &parser->dirOptions,
          &parser->fileOptions, &parser->kernelBlkOptions, &parser->softUnloadOptions}) {
        EXPECT_EQ(options->size(), 10u);
        for (const auto& word : listOptions) EXPECT_EQ(options->count(word), 1u) << word;
    }
    EXPECT_EQ(completions("protect kernelblk "), listOptions);
    EXPECT_EQ(completions("protect appsign "), (Words{"-state", "-setstate"}));
    EXPECT_EQ(parser->resultHandlers.size(), 2u);
    EXPECT_TRUE(parser->hasResultHandler(Com::base_State));
    EXPECT_TRUE(parser->hasResultHandler(Com::protect_systemFileState));
    // The dir -add line of the shared texts holds.
    auto dirAdd = tree->complete("protect dir -ad");
    ASSERT_EQ(dirAdd.size(), 1u);
    EXPECT_EQ(dirAdd[0].second, "-add 增加目录项 增加目录，提示输入多个目录相关数据");
    // The page index must be an atomic int, which the tests read with load().
    static_assert(std::is_same_v<decltype(parser->dirPageIndex), std::atomic<int>>);

    // These lines are refused silently, with an empty errorText and nothing sent: a bare word, an
    // option of another kind, a case mismatch in either word, and an unknown kind.
    for (const char* line : {"help", "progress", "appsign -curmode", "progress -state",
                             "PROGRESS -curmode", "progress -CURMODE", "nosuch -list"}) {
        EXPECT_FALSE(run(line)) << line;
        EXPECT_EQ(parser->errorText, "") << line;
    }
    EXPECT_TRUE(session->taken().empty());
}

// Modes and signature switches: the number must hold a digit.
TEST_F(ProtectResolverTest, ModeAndSignatureRequests) {
    // "2x" is taken as 2, while 4, -1, 2^32 and non-numbers are out of range. An extra word after
    // -curmode or -state is ignored, but after a -setmode or -setstate value it is a count error.
    const std::vector<CommandStep> steps = {
        {"dir -curmode extra words", true, "", {{257, kProtect, "087c"}}},
        {"kernelblk -setmode 3", true, "", {{258, kProtect, "087e1003"}}},
        {"file -setmode 2x", true, "", {{258, kProtect, "087b1002"}}},
        {"softunload -setmode 0", true, "", {{258, kProtect, "087f1000"}}},
        {"file -setmode abc", false, "param value out of range", {}},
        {"file -setmode 4", false, "param value out of range", {}},
        {"file -setmode -1", false, "param value out of range", {}},
        {"file -setmode 4294967296", false, "param value out of range", {}},
        {"file -setmode", false, "params num is error", {}},
        {"file -setmode 1 2", false, "params num is error", {}},
        // ".rpm.sig" and ".mod.sig"
        {"appsign -state", true, "", {{66657, kProtect, "0a082e72706d2e736967"}}},
        {"kernelsign -state x", true, "", {{66657, kProtect, "0a082e6d6f642e736967"}}},
        {"kernelsign -setstate 1", true, "", {{66658, kProtect, "0a082e6d6f642e7369671001"}}},
        {"appsign -setstate on", false, "param value out of range", {}},
        {"appsign -setstate 2", false, "param value out of range", {}},
        {"appsign -setstate 0 1", false, "params num is error", {}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(run(s.line), s.accepted) << s.line;
        EXPECT_EQ(parser->errorText, s.error) << s.line;
        expectSent(session->taken(), s.sent, s.line);
    }
}

// A protect state is consumed by being shown, so a second call prints nothing. Value 9 has no name
// and prints the label with an empty name. A state of another type prints nothing and stays in the
// cache.
TEST_F(ProtectResolverTest, CurModeIsShownOnceAndOnlyForProtectStates) {
    const std::string label = "所有模式:0-关闭,1-审计模式,2-控制模式,3-控制和审计模式\n当前模式:";
    Vkt::Base::CommandStateAsr state;
    state.set_ntype(Com::State_pro);
    state.set_nvalue(2);
    cache.setCommandStateAsr(state);
    EXPECT_EQ(shown([&] { parser->showCurMode(); }), label + "控制模式\n");
    EXPECT_FALSE(cache.getCommandStateAsr().has_ntype());
    EXPECT_EQ(shown([&] { parser->showCurMode(); }), "");

    state.set_nvalue(9);  // outside the names
    cache.setCommandStateAsr(state);
    EXPECT_EQ(shown([&] { parser->showCurMode(); }), label + "\n");

    state.set_ntype(Com::State_mac);
    cache.setCommandStateAsr(state);
    EXPECT_EQ(shown([&] { parser->showCurMode(); }), "");
    EXPECT_EQ(cache.getCommandStateAsr().ntype(), Com::State_mac);  // left alone
}

// The two files read the number differently: for ".rpm.sig" 1 is on and 2 is off, for ".mod.sig" 0
// is off and 2 or -1 are on. Any other file prints nothing.
TEST_F(ProtectResolverTest, SignatureStateReadsDifferPerCheck) {
    struct Case {
        const char* file;
        int state;
        const char* text;
    } cases[] = {
        {".rpm.sig", 1, "应用验签功能:开启\n"},      {".rpm.sig", 2, "应用验签功能:关闭\n"},
        {".mod.sig", 0, "内核模块验签功能:关闭\n"},  {".mod.sig", 2, "内核模块验签功能:开启\n"},
        {".mod.sig", -1, "内核模块验签功能:开启\n"}, {"other", 1, ""},
    };
    for (const auto& c : cases) {
        Vkt::HostInfo::SystemFileStateAsr answer;
        answer.set_strfilename(c.file);
        answer.set_nstate(c.state);
        host.setSystemFileStateAsr(answer);
        EXPECT_EQ(shown([&] { parser->showSystemFileState(); }), c.text) << c.file << c.state;
    }
}

// Each accepted list sends a count request and then a content request. With 15 rows per page, a
// count of 20 gives two pages, so "N" from page 1 moves to index 1. Once the kernel list owns the
// shared count, dir has one page: "2" is refused and "N" stays within it.
TEST_F(ProtectResolverTest, PageWordsAreResolvedAgainstTheSameListsCount) {
    // No count yet: only page 1.
    EXPECT_FALSE(run("dir -list 2"));
    EXPECT_EQ(parser->errorText, "page number param out of range");
    count(SP::Content_dir, 20);
    EXPECT_TRUE(run("dir -list N"));
    expectSent(session->taken(), {{66563, kProtect, "0802"}, {66564, kProtect, "0802100f180f"}},
               "dir N");
    EXPECT_EQ(parser->dirPageIndex.load(), 1);
    // The shared count now belongs to the kernel list: dir has one page only,
    // and its next "N" starts from a page that exists.
    count(SP::Content_kernel, 40);
    EXPECT_FALSE(run("dir -list 2"));
    EXPECT_TRUE(run("dir -list N"));
    expectSent(session->taken(), {{66563, kProtect, "0802"}, {66564, kProtect, "08021000180f"}},
               "dir N after kernel");
    EXPECT_TRUE(run("kernel -list 3"));
    expectSent(session->taken(), {{66563, kProtect, "0801"}, {66564, kProtect, "0801101e180f"}},
               "kernel 3");

    // The second family: each type its own count and commands.
    count(SP::Content_softunload, 16, true);
    EXPECT_TRUE(run("softunload -list 2"));
    EXPECT_FALSE(run("kernelblk -list 2"));
    EXPECT_TRUE(run("kernelblk -list P"));
    expectSent(session->taken(),
               {{66673, kProtect, "0806"},
                {66674, kProtect, "0806100f180f"},
                {66673, kProtect, "0805"},
                {66674, kProtect, "08051000180f"}},
               "second family");

    // A count beyond an int: the last page still has a start that fits.
    count(SP::Content_file, 4294967295u);
    EXPECT_TRUE(run("file -list 143165577"));
    EXPECT_FALSE(run("file -list 143165578"));
    expectSent(session->taken(),
               {{66563, kProtect, "0803"}, {66564, kProtect, "080310f8ffffff07180f"}},
               "file last page");
    EXPECT_FALSE(run("file -list 1 2"));
    EXPECT_EQ(parser->errorText, "params num is error");
}

TEST_F(ProtectResolverTest, ContentAnswerShowsTheListOfItsCommandAndType) {
    const std::string dirTable =
        " 序号       路径                           描述                 \n";
    dirs(2);
    count(SP::Content_dir, 2);
    // Index 3 gives the header page 4 (index + 1). A count of 2 is one page, so the index is then
    // brought back to 0.
    parser->dirPageIndex = 3;  // beyond the pages of the count: headed as asked, then clamped
    std::string out =
        shown([&] { parser->onContentAnswer(Com::protect_GetContent, SP::Content_dir); });
    EXPECT_EQ(out.substr(0, out.find(" 序号")), "数据总页数:1\n当前页码:4\n");
    EXPECT_NE(out.find(dirTable), std::string::npos);
    EXPECT_NE(out.find(" 2          /d1 "), std::string::npos);
    EXPECT_EQ(parser->dirPageIndex.load(), 0);
    EXPECT_EQ(facade.notified.load(), 1);

    // Pairs that name no list print the total alone, and still wake the shell.
    for (auto [cmd, type] :
         {std::pair{Com::protect_GetContent, SP::Content_kernelBlk},
          std::pair{Com::protect_GetContent2, SP::Content_dir},
          std::pair{Com::protect_GetContent2, static_cast<SP::EContentType>(9)}}) {
        EXPECT_EQ(shown([&] { parser->onContentAnswer(cmd, type); }), "数据总页数:1\n");
    }
    EXPECT_EQ(facade.notified.load(), 4);

    // Progress and kernel under either command.
    SP::ProProtectContentAsr pro;
    auto* item = pro.add_protectcontent();
    item->set_strpath("/usr/sbin/sshd");
    item->set_strproname("sshd");
    cache.setProProtectContentAsr(pro);
    // A progress answer shows its rows under protect_GetContent2 as well.
    out = shown([&] { parser->onContentAnswer(Com::protect_GetContent2, SP::Content_pro); });
    EXPECT_NE(out.find("当前页码:1\n 序号       进程名"), std::string::npos) << out;
    EXPECT_NE(out.find(" 1          sshd                 /usr/sbin/sshd"), std::string::npos);
}

// A prompt read pending: it marks on the output where it was taken away and
// where it came back, and notes how often the shell had been woken by then.
class MarkingPrompt : public VktPendingPrompt {
  public:
    explicit MarkingPrompt(const CountingFacade& facade) : facade(facade) {}
    void hidePrompt() override { std::fputs("<hide>", stdout); }
    void showPrompt() override {
        std::fputs("<show>", stdout);
        // The count is kept at the moment the prompt comes back, so the test can check that the
        // prompt returned before the shell was woken.
        wokenAtShow = facade.notified.load();
    }
    const CountingFacade& facade;
    int wokenAtShow = -1;
};

// Content pages reach the parser past the facade, yet print over a pending
// prompt like every other display: the prompt goes before the page and comes
// back after it, before the shell is woken.
TEST_F(ProtectResolverTest, ContentPageArrivingOverAPendingPromptRedrawsIt) {
    dirs(1);
    count(SP::Content_dir, 1);
    MarkingPrompt prompt(facade);
    // It is cleared before the assertions, so a failing one does not leave the prompt set for
    // later tests.
    VktConsoleOutput::setPendingPrompt(&prompt);
    std::string out =
        shown([&] { parser->onContentAnswer(Com::protect_GetContent, SP::Content_dir); });
    std::string total =
        shown([&] { parser->onContentAnswer(Com::protect_GetContent2, SP::Content_dir); });
    VktConsoleOutput::setPendingPrompt(nullptr);
    EXPECT_EQ(out.rfind("<hide>数据总页数:1\n当前页码:1\n 序号", 0), 0u) << out;
    EXPECT_NE(out.find(" 1          /d0 "), std::string::npos) << out;
    // Seven bytes: the page's final newline followed by the show marker.
    EXPECT_EQ(out.substr(out.size() - 7), "\n<show>") << out;
    EXPECT_EQ(total, "<hide>数据总页数:1\n<show>");
    // The second display's show saw one wake-up, its own notify following it and making two.
    EXPECT_EQ(prompt.wokenAtShow, 1);
    EXPECT_EQ(facade.notified.load(), 2);
    // No read pending: the page alone.
    out = shown([&] { parser->onContentAnswer(Com::protect_GetContent, SP::Content_dir); });
    EXPECT_EQ(out.rfind("数据总页数:1\n", 0), 0u) << out;
    EXPECT_EQ(out.find("<"), std::string::npos) << out;
}

// The cached kernel list holds one row with a path only, so index 2 is out of range. Answering
// "quit" accepts the command but sends nothing. -proadd is refused for lack of a module name, and
// -prolist goes to the access-control module. progress has no cached rows, and softunload
// exceptions always report an empty process list.
TEST_F(ProtectResolverTest, RowsOfTheListShownLast) {
    // A record without its required name still goes out (partially).
    SP::KernelContentAsr kernels;
    kernels.add_protectcontent()->set_strpath("/x.ko");
    cache.setKernelContentAsr(kernels);
    const std::vector<CommandStep> steps = {
        {"kernel -del 1", true, "", {{1059, kProtect, "0802120712052f782e6b6f"}}},
        {"kernel -del 2", false, "param value out of range", {}},
        {"kernel -del x", false, "param value out of range", {}},
        {"kernel -change 1", true, "", {{1059, kProtect, "0803120a12052f782e6b6f220164"}}, "d\n"},
        {"kernel -change 1", true, "", {}, "quit\n"},
        // Piped answers hold no keys: a DEL byte is no backspace, and the
        // answer holding it is refused; nothing goes out.
        {"kernel -change 1", true, "", {}, "描述\x7fx\n"},
        // The item is kept under its module name, which this one lacks.
        {"kernel -proadd 1", false, "param value out of range", {}},
        {"kernel -prolist 1", true, "", {{66309, Com::Module_AccessControl, "0a052f782e6b6f1803"}}},
        {"progress -del 1", false, "param value out of range", {}},
        {"file -add extra", false, "params num is error", {}},
        // Software has no exception kind: nothing goes out.
        {"softunload -prolist 1", false, "进程列表为空", {}},
        {"softunload -proadd 1", false, "进程列表为空", {}},
        {"softunload -prodel 1", false, "进程列表为空", {}},
        {"softunload -prochange 1", false, "进程列表为空", {}},
        {"softunload -prodel", false, "params num is error", {}},
    };
    for (const auto& s : steps) {
        std::string printed;
        EXPECT_EQ(run(s.line, s.input, &printed), s.accepted) << s.line << printed;
        EXPECT_EQ(parser->errorText, s.error) << s.line;
        expectSent(session->taken(), s.sent, s.line);
    }
}

// The cached exception list holds type 6 with one owner, "/etc". It is read as dir's list, so file
// finds no rows and dir has exactly one. Three two-word answers to -prochange end the command with
// the give-up message.
TEST_F(ProtectResolverTest, ExceptionRowsBelongToTheListOfTheirKind) {
    Vkt::Base::PriExceptionAsr listed;
    listed.set_ntype(6);
    auto* owner = listed.add_exceptionlist();
    owner->set_strname("/etc");
    owner->add_listprocess()->set_strfilename("/usr/bin/vim");
    exceptions.setPriExceptionAsr(listed);
    const std::vector<CommandStep> steps = {
        {"file -prodel 1", false, "进程列表为空", {}},
        {"dir -prodel 2", false, "param value out of range", {}},
        {"dir -prodel 1",
         true,
         "",
         {{66308, 4, "0802100622160a042f657463120e0a0c2f7573722f62696e2f76696d"}}},
        {"dir -prochange 1",
         true,
         "",
         {{66308, 4, "08031006221a0a042f65746312120a0c2f7573722f62696e2f76696d1202656e"}},
         "en\n"},
        {"dir -prochange 1", false, "too many errors, end of current input", {}, "a b\na b\na b\n"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(run(s.line, s.input), s.accepted) << s.line;
        EXPECT_EQ(parser->errorText, s.error) << s.line;
        expectSent(session->taken(), s.sent, s.line);
    }
}

}  // namespace

namespace {

// A relative path is sent absolute and lexically normal; a process or module
// name taken from it must not come out empty.
TEST_F(ProtectResolverTest, AddedPathsAreNormalAndNameTheirRecord) {
    char pattern[] = "/tmp/vkt_protect_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "f.ko") << "x";
    const std::filesystem::path before = std::filesystem::current_path();
    // Relative paths below are resolved against sub.
    std::filesystem::current_path(dir / "sub");
    const std::string here = (dir / "sub").string();
    struct Case {
        std::string line;
        std::string path;  // typed at the path field
        std::string sentPath;
        std::string sentName;  // empty: refused, nothing sent
    };
    // A path whose last part is a directory, ".", ".." or a trailing slash leaves no name, and is
    // refused with nothing sent. Example: "../sub/./f.ko" is sent as here + "/f.ko", named "f.ko".
    const Case cases[] = {
        {"progress -add", "./f.ko", here + "/f.ko", "f.ko"},
        {"kernel -add", "../sub/./f.ko", here + "/f.ko", "f.ko"},
        {"progress -add", "../sub/", "", ""},
        {"kernel -add", "..", "", ""},
        {"kernel -add", ".", "", ""},
        {"progress -add", here + "/", "", ""},
        {"kernel -add", here + "/..", "", ""},  // typed absolute: kept as typed
    };
    for (const Case& c : cases) {
        const bool refused = c.sentName.empty();
        std::string printed;
        // The input answers the path field first and then the description.
        EXPECT_EQ(run(c.line, c.path + "\ndesc\n", &printed), !refused) << c.line << c.path;
        EXPECT_EQ(parser->errorText, refused ? "param value out of range" : "") << c.path;
        const std::vector<SentRequest> sent = session->taken();
        ASSERT_EQ(sent.size(), refused ? 0u : 1u) << c.path << printed;
        if (refused) continue;
        std::string path;
        std::string name;
        // A progress request carries the name in strproname, a kernel request in strmodename.
        if (c.line == "progress -add") {
            SP::ConfigProContentReq req;
            ASSERT_TRUE(req.ParseFromString(sent[0].data));
            path = req.contents(0).strpath();
            name = req.contents(0).strproname();
        } else {
            SP::ConfigKernelContentReq req;
            ASSERT_TRUE(req.ParseFromString(sent[0].data));
            path = req.contents(0).strpath();
            name = req.contents(0).strmodename();
        }
        EXPECT_EQ(path, c.sentPath) << c.path;
        EXPECT_EQ(name, c.sentName) << c.path;
    }
    // The working directory is restored before the temporary tree is removed.
    std::filesystem::current_path(before);
    std::filesystem::remove_all(dir);
}

}  // namespace
