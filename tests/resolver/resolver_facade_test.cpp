// The resolver facade: which parser gets a line, what a rejected line prints,
// the order of the answer fan-out, and the parser base it relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Interface/IVktBaseResolver.h"
#include "Interface/IVktOneReinforceMgr.h"
#include "base/VktConsoleOutput.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "resolver/VktResolverFacade.h"
#include "resolver/VktUiTexts.h"
#include "tests/TerminalBytes.h"
#include "tests/resolver/VktResolverTestFakes.h"

namespace Com = Vkt::ComDefine;
using Words = std::vector<std::string>;

namespace {

// A parser that notes every call in a shared journal.
class FakeParser : public IVktBaseResolver {
  public:
    // The word is both the module word the facade routes on and the prefix of every journal entry
    // this fake writes. The journal belongs to the fixture and is shared by all six fakes, so its
    // order shows the order in which the facade called them.
    FakeParser(std::string word, std::vector<std::string>* journal)
        : word(std::move(word)), journal(journal) {}

    void showHelp() override {
        journal->push_back(word + ":help");
        std::fputs(("<help " + word + ">").c_str(), stdout);
    }
    // Records the start-up call, then sends `requests` identical requests. This lets a test check
    // what the facade prints for requests sent outside a typed line.
    void queryInitState() override {
        journal->push_back(word + ":init");
        for (int i = 0; i < requests; ++i) sendRequest("init", Com::access_GetMode, 2);
    }
    // Keeps the words after the module word, prints a marker so a test can see where parser output
    // falls relative to the facade's own output, then sends its requests. On rejection it sets
    // errorText for the facade to show.
    bool parseCommand(const std::vector<std::string>& words) override {
        received = words;
        std::fputs("<parsing>", stdout);
        for (int i = 0; i < requests; ++i) sendRequest("cmd", Com::access_GetMode, 2);
        if (!accept) errorText = rejectText;
        return accept;
    }
    // Appends "word:what" so the fan-out tests can read, from the journal alone, which parser's
    // display ran and in what order.
    void display(const std::string& what) { journal->push_back(word + ":" + what); }

    std::string word;
    std::vector<std::string>* journal;
    bool accept = false;
    std::string rejectText;
    Words received;
    int requests = 0;  // sent by each parse and each start-up query
};

// The factory's session manager, stood in once for the whole process.
const char* const kRegistryNames[][2] = {
    {"access", "IVktAccessResolver_Vkt_ORG"},       {"protect", "IVktProtectResolver_Vkt_ORG"},
    {"log", "IVktAuditResolver_Vkt_ORG"},           {"ima", "IVktMeasureResolver_Vkt_ORG"},
    {"reinforce", "IVktReinforceResolver_Vkt_ORG"}, {"config", "IVktSystemConfigResolver_Vkt_ORG"},
};

// Six fake parsers registered under the parsers' registry names, registered in
// the bring-up's order, and a facade built over them.
class FacadeTest : public ::testing::Test {
  protected:
    // Every fake must be in the interface manager before the facade is constructed. A facade built
    // after a registry change sees the new entries, as MissingParsersAreLeftOut shows, so the
    // registry is read at construction.
    void SetUp() override {
        for (const auto& row : kRegistryNames) {
            parsers.push_back(std::make_unique<FakeParser>(row[0], &journal));
            VktInterfaceMgr::getInstance().addObject(VktObjectKey{kVktObjectId, row[1]},
                                                     parsers.back().get(), true);
        }
        facade = std::make_unique<VktResolverFacade>();
    }
    void TearDown() override {
        // The fakes die with the test: leave no dangling entries behind.
        for (const auto& row : kRegistryNames)
            VktInterfaceMgr::getInstance().addObject(VktObjectKey{kVktObjectId, row[1]}, nullptr,
                                                     true);
    }
    // Throws rather than returning a default, so a mistyped word fails the test loudly instead of
    // checking the wrong fake.
    FakeParser& parser(const std::string& word) {
        for (auto& p : parsers)
            if (p->word == word) return *p;
        throw std::runtime_error("no parser " + word);
    }
    // Capture wraps dispatch alone, so the returned text is exactly what dispatch printed. The
    // boolean goes out through the pointer because the return value is the captured text.
    std::string dispatchCaptured(const Words& words, bool* result) {
        testing::internal::CaptureStdout();
        *result = facade->dispatch(words);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> journal;
    std::vector<std::unique_ptr<FakeParser>> parsers;
    std::unique_ptr<VktResolverFacade> facade;
};

// The fakes were registered as access, protect, log, ima, reinforce, config, yet both passes run
// alphabetically by word. initAll also finishes every start-up query before showAllHelp prints any
// help.
TEST_F(FacadeTest, WalksTheModulesInWordOrder) {
    ASSERT_EQ(facade->resolvers.size(), 6u);
    testing::internal::CaptureStdout();
    facade->initAll();
    facade->showAllHelp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<help access><help config><help ima><help log><help protect><help reinforce>");
    const Words expected = {"access:init",  "config:init",    "ima:init",     "log:init",
                            "protect:init", "reinforce:init", "access:help",  "config:help",
                            "ima:help",     "log:help",       "protect:help", "reinforce:help"};
    EXPECT_EQ(journal, expected);
}

// A bare module word, an upper-case word (matching is case-sensitive), and words naming no module
// are all refused. None prints anything, and none reaches a parser: the journal has no help entry.
TEST_F(FacadeTest, LinesNoParserTakesPrintNothing) {
    for (const Words& words : {Words{"access"}, Words{"ACCESS", "mac", "-curmodel"}, Words{"quit"},
                               Words{"exit2", "x"}}) {
        bool result = true;
        EXPECT_EQ(dispatchCaptured(words, &result), "") << words[0];
        EXPECT_FALSE(result) << words[0];
    }
    EXPECT_TRUE(journal.empty());
}

TEST_F(FacadeTest, HandsTheRestOfTheLineToItsParser) {
    parser("log").accept = true;
    bool result = false;
    // An accepted line starts with the facade's newline, then only the parser's output. The module
    // word "log" is not part of what the parser receives.
    EXPECT_EQ(dispatchCaptured({"log", "sec", "--user", "root"}, &result), "\n<parsing>");
    EXPECT_TRUE(result);
    EXPECT_EQ(parser("log").received, (Words{"sec", "--user", "root"}));
    EXPECT_TRUE(journal.empty());  // accepted: no help
}

// Every case is rejected, because accept defaults to false. Exactly "module help" with no error
// text shows only the help. Any other rejected line adds the red prefix, the error text (possibly
// empty), and the retry message. In every case the result is still true.
TEST_F(FacadeTest, RejectedLinePrintsHelpErrorAndRetryLine) {
    struct Case {
        Words words;
        std::string error;
        std::string expected;
    };
    // The fixed marker that showError prints before the error text.
    const std::string red = "\033[31m [Error]  \033[0m";
    const Case cases[] = {
        {{"log", "help"}, "", "\n<parsing><help log>"},
        {{"log", "help", "x"}, "", "\n<parsing><help log>" + red + "\n" + msgParamError + "\n"},
        {{"access", "mac", "-setmodel", "9"},
         "param value out of range",
         "\n<parsing><help access>" + red + "param value out of range\n" + msgParamError + "\n"},
    };
    for (const Case& c : cases) {
        parser(c.words[0]).rejectText = c.error;
        bool result = false;
        EXPECT_EQ(dispatchCaptured(c.words, &result), c.expected) << c.words.size();
        EXPECT_TRUE(result);
        EXPECT_TRUE(parser(c.words[0]).errorText.empty());  // shown once, then cleared
    }
}

// The recorder stands in for the process-wide session manager. `linked` decides whether sends
// succeed, and taken() reports only the requests sent since its last call, which is why each case
// expects its own count.
TEST_F(FacadeTest, RequestsThatCannotBeSentSayTheAgentIsNotConnectedOnce) {
    auto session = factorySessionRecorder();
    ASSERT_EQ(VktManagerFactory::getInstance().getSessionManager().get(),
              static_cast<IVktSessionManager*>(session.get()));
    const std::string notConnected = msgAgentNotConnected + "\n";
    struct Case {
        bool linked;
        int requests;
        bool accept;
        std::string expected;
    };
    // Each case gives the session's link state, how many requests the parse sends, whether the
    // parser accepts the line, and the output expected from dispatch.
    const Case cases[] = {
        {false, 1, true, "\n<parsing>" + notConnected},
        {false, 2, true, "\n<parsing>" + notConnected},  // two requests, one line
        {true, 2, true, "\n<parsing>"},
        {false, 0, true, "\n<parsing>"},  // nothing sent, nothing lost
        {false, 0, false,
         "\n<parsing><help log>\033[31m [Error]  \033[0mbad\n" + msgParamError + "\n"},
    };
    // The expected counts show that requests are recorded even while unlinked. The not-connected
    // line appears once per dispatch, after the parse output, and only when a request was sent
    // while unlinked.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.linked) + " " + std::to_string(c.requests));
        session->linked = c.linked;
        FakeParser& p = parser("log");
        p.requests = c.requests;
        p.accept = c.accept;
        p.rejectText = "bad";
        bool result = false;
        EXPECT_EQ(dispatchCaptured({"log", "sec"}, &result), c.expected);
        EXPECT_TRUE(result);
        EXPECT_EQ(session->taken().size(), static_cast<size_t>(c.requests));
    }
    // The start-up queries the link sends itself report nothing.
    parser("access").requests = 2;
    // Start-up queries sent while unlinked are still recorded (two here), but initAll prints no
    // not-connected line for them.
    testing::internal::CaptureStdout();
    facade->initAll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(session->taken().size(), 2u);
    // The recorder outlives the test, so it is relinked to keep later tests from starting
    // unlinked.
    session->linked = true;
}

TEST_F(FacadeTest, AnswerReachesEveryDisplayOfItsCommandInWordOrder) {
    // Handlers are installed as protect, ima, access. The expected journal runs access, ima,
    // protect, so the fan-out follows word order, not installation order.
    for (const char* word : {"protect", "ima", "access"}) {
        FakeParser& p = parser(word);
        p.resultHandlers[Com::base_State] = [&p] { p.display("state"); };
    }
    // reinforce handles a different command, so it must stay silent for base_State.
    parser("reinforce").resultHandlers[Com::access_GetMode] = [] {};
    facade->onCmdAnswer(Com::base_State);
    EXPECT_EQ(journal, (Words{"access:state", "ima:state", "protect:state"}));

    journal.clear();
    facade->onCmdAnswer(Com::base_StateConfig);  // no display anywhere
    EXPECT_TRUE(journal.empty());
}

// A prompt read pending while answers are displayed: the prompt goes before
// the first display and comes back after the last.
class JournalPrompt : public VktPendingPrompt {
  public:
    // Writes hide and show events into the same journal as the displays, so their order relative
    // to the displays can be checked.
    explicit JournalPrompt(std::vector<std::string>* journal) : journal(journal) {}
    void hidePrompt() override { journal->push_back("prompt:hide"); }
    void showPrompt() override { journal->push_back("prompt:show"); }
    std::vector<std::string>* journal;
};

// One hide before the first display and one show after the last, not one pair per parser. An
// answer that no parser displays leaves the prompt alone. With no pending prompt, displays run
// with no hide or show.
TEST_F(FacadeTest, AnswersDisplayedOverAPendingPromptRedrawItOnceAfterThem) {
    for (const char* word : {"protect", "ima", "access"}) {
        FakeParser& p = parser(word);
        p.resultHandlers[Com::base_State] = [&p] { p.display("state"); };
    }
    JournalPrompt prompt(&journal);
    VktConsoleOutput::setPendingPrompt(&prompt);
    facade->onCmdAnswer(Com::base_State);
    facade->onCmdAnswer(Com::base_StateConfig);  // nothing displayed: prompt untouched
    VktConsoleOutput::setPendingPrompt(nullptr);
    facade->onCmdAnswer(Com::base_State);  // no read pending
    EXPECT_EQ(journal, (Words{"prompt:hide", "access:state", "ima:state", "protect:state",
                              "prompt:show", "access:state", "ima:state", "protect:state"}));
}

// Work after a display (a pause, a prompt wake) runs once the prompt is back
// and without the console lock, so the prompt's keys echo meanwhile.
TEST_F(FacadeTest, WorkAfterTheOutputRunsWithoutTheConsoleLock) {
    // Holds one entry per after-output handler: true when another thread could take the console
    // mutex at that moment.
    std::vector<bool> lockFree;
    for (const char* word : {"protect", "access"}) {
        FakeParser& p = parser(word);
        p.resultHandlers[Com::base_State] = [&p] { p.display("state"); };
        p.afterOutputHandlers[Com::base_State] = [&p, &lockFree] {
            p.display("after");
            // The probe runs on another thread because the mutex is recursive. A try_to_lock from
            // the thread that already holds it would succeed and prove nothing.
            auto other = std::async(std::launch::async, [] {
                std::unique_lock<std::recursive_mutex> lock(VktConsoleOutput::mutex(),
                                                            std::try_to_lock);
                return lock.owns_lock();
            });
            lockFree.push_back(other.get());
        };
    }
    JournalPrompt prompt(&journal);
    VktConsoleOutput::setPendingPrompt(&prompt);
    facade->onCmdAnswer(Com::base_State);
    facade->onCmdAnswer(Com::base_StateConfig);  // no work after anything
    VktConsoleOutput::setPendingPrompt(nullptr);
    // All result displays come first, then the prompt returns, then the after-output work runs in
    // word order.
    EXPECT_EQ(journal, (Words{"prompt:hide", "access:state", "protect:state", "prompt:show",
                              "access:after", "protect:after"}));
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true}));
}

// The waiting shell sleeps on answerCond under answerMutex. A displayed answer must notify it.
TEST_F(FacadeTest, DisplayedAnswerWakesTheWaitingShell) {
    parser("access").resultHandlers[Com::access_GetMode] = [] {};
    std::atomic<bool> done{false};
    auto waiter = std::async(std::launch::async, [&] {
        std::unique_lock<std::mutex> lock(facade->answerMutex);
        // No predicate is given, so no_timeout means a notification (or a spurious wake) ended the
        // wait before the 60 seconds ran out.
        auto status = facade->answerCond.wait_for(lock, std::chrono::seconds(60));
        done = true;
        return status;
    });
    // A notification before the wait starts is lost, so repeat until it lands.
    while (!done) {
        // access has a handler for access_GetMode, so each call takes the display path that
        // notifies. The loop stops once the waiter has returned.
        facade->onCmdAnswer(Com::access_GetMode);
        std::this_thread::yield();
    }
    EXPECT_EQ(waiter.get(), std::cv_status::no_timeout);
}

TEST_F(FacadeTest, MissingParsersAreLeftOut) {
    // A registry entry of another type under a parser's name is no parser.
    IVktObject other;
    // A plain IVktObject replaces the ima fake under its registry name. The fixture's own facade
    // was built earlier and is unaffected.
    VktInterfaceMgr::getInstance().addObject(
        VktObjectKey{kVktObjectId, "IVktMeasureResolver_Vkt_ORG"}, &other, true);
    // Built after the overwrite, so it finds five parsers and leaves ima out.
    VktResolverFacade partial;
    EXPECT_EQ(partial.resolvers.count("ima"), 0u);
    EXPECT_EQ(partial.resolvers.size(), 5u);
    bool result = true;
    testing::internal::CaptureStdout();
    result = partial.dispatch({"ima", "static", "-scan"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(result);
    // The handler sits on the ima fake, which the partial facade does not hold. A zero count
    // proves neither onCmdAnswer nor initAll reaches it.
    parser("ima").resultHandlers[Com::base_State] = [this] { journal.push_back("ima:state"); };
    partial.onCmdAnswer(Com::base_State);
    partial.initAll();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "ima:state"), 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "ima:init"), 0);
}

// --- the parser base ---

class BareParser : public IVktBaseResolver {
  public:
    void showHelp() override {}
    bool parseCommand(const std::vector<std::string>&) override { return false; }
};

// The first call prints the prefix, the text and a newline, then clears the text. The second call
// therefore prints the prefix with nothing after it.
TEST(ParserBase, ShowErrorPrintsThenClears) {
    BareParser p;
    p.errorText = "params num is error";
    testing::internal::CaptureStdout();
    p.showError();
    p.showError();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\033[31m [Error]  \033[0mparams num is error\n\033[31m [Error]  \033[0m\n");
    EXPECT_TRUE(p.errorText.empty());
}

TEST(ParserBase, ShowErrorMakesTheTextVisible) {
    // The error text may quote the agent or a path; only the prefix is coloured.
    for (const termtest::HostileText& t : termtest::hostileTexts()) {
        BareParser p;
        p.errorText = t.raw;
        testing::internal::CaptureStdout();
        p.showError();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "\033[31m [Error]  \033[0m" + t.visible + "\n") << t.what;
        EXPECT_EQ(termtest::firstSteeringByte(out), "") << t.what;
    }
}

// Lookup matches the exact command value; the values one above and one below are not found.
TEST(ParserBase, ResultHandlerLookupIsExact) {
    BareParser p;
    EXPECT_FALSE(p.hasResultHandler(Com::access_GetMode));
    p.resultHandlers[Com::access_GetMode] = [] {};
    EXPECT_TRUE(p.hasResultHandler(Com::access_GetMode));
    EXPECT_FALSE(p.hasResultHandler(static_cast<Com::ECmdType>(Com::access_GetMode + 1)));
    EXPECT_FALSE(p.hasResultHandler(static_cast<Com::ECmdType>(Com::access_GetMode - 1)));
}

// Only OneThreeConfig is stored, so isOneThreeOn can be steered through it. Every other getter
// returns a default-constructed message.
class FakeOneReinforceMgr : public IVktObject, public IVktOneReinforceMgr {
  public:
    void setReinforceMode(const Vkt::Reinforce::ReinforceMode&) override {}
    Vkt::Reinforce::ReinforceMode getReinforceMode() override { return {}; }
    void setOneThreeConfig(const Vkt::Reinforce::OneThreeConfig& m) override { three = m; }
    Vkt::Reinforce::OneThreeConfig getOneThreeConfig() override { return three; }
    void setOneReforcePolicy(const Vkt::Reinforce::OneReforcePolicy&) override {}
    Vkt::Reinforce::OneReforcePolicy getOneReforcePolicy() override { return {}; }
    void setOneReforceFinishState(const Vkt::Reinforce::OneReforceFinishState&) override {}
    Vkt::Reinforce::OneReforceFinishState getOneReforceFinishState() override { return {}; }
    Vkt::Reinforce::OneThreeConfig three;
};

// isOneThreeOn is false with no cache registered and with a default config. Over states 1, 0 and 2
// it is true only for 1.
TEST(ParserBase, OneThreeOnOnlyForStateOne) {
    BareParser p;
    EXPECT_FALSE(p.isOneThreeOn());  // no cache registered: no use of a null lookup
    // Static so the registered pointer stays valid after the test returns.
    static FakeOneReinforceMgr cache;
    vktRegisterObject<IVktOneReinforceMgr>(&cache);
    EXPECT_FALSE(p.isOneThreeOn());  // nothing received yet
    for (int state : {1, 0, 2}) {
        cache.three.set_nstate(state);
        EXPECT_EQ(p.isOneThreeOn(), state == 1) << state;
    }
}

}  // namespace
