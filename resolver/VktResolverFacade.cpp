#include "resolver/VktResolverFacade.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "base/VktConsoleOutput.h"
#include "base/VktInterfaceMgr.h"
#include "resolver/VktSendTally.h"
#include "resolver/VktUiTexts.h"

namespace {

// Module word and the registry name of its parser, in registration order.
struct ModuleParser {
    const char* word;
    const char* interfaceName;
};

const ModuleParser kModuleParsers[] = {
    {"access", "IVktAccessResolver"},       {"protect", "IVktProtectResolver"},
    {"log", "IVktAuditResolver"},           {"ima", "IVktMeasureResolver"},
    {"reinforce", "IVktReinforceResolver"}, {"config", "IVktSystemConfigResolver"},
};

}  // namespace

VktResolverFacade::VktResolverFacade() {
    for (const ModuleParser& row : kModuleParsers) {
        IVktObject* object = VktInterfaceMgr::getInstance().getObject(
            std::string(row.interfaceName) + "_Vkt_ORG", -9999);
        auto* parser = dynamic_cast<IVktBaseResolver*>(object);
        if (parser) resolvers[row.word] = parser;
    }
}

void VktResolverFacade::initAll() {
    for (auto& entry : resolvers) entry.second->queryInitState();
}

void VktResolverFacade::showAllHelp() {
    for (auto& entry : resolvers) entry.second->showHelp();
}

void VktResolverFacade::notifyAnswer() { answerCond.notify_one(); }

bool VktResolverFacade::dispatch(std::vector<std::string> words) {
    if (words.empty()) return false;
    auto found = resolvers.find(words[0]);
    if (found == resolvers.end()) return false;
    if (words.size() == 1) return false;
    std::vector<std::string> rest(words.begin() + 1, words.end());
    IVktBaseResolver* parser = found->second;

    std::fputs("\n", stdout);
    VktSendTally tally;
    const bool accepted = parser->parseCommand(rest);
    if (tally.failed() > 0) {
        // Once per command, however many of its requests were lost.
        std::fputs(msgAgentNotConnected.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (accepted) {
        // Nothing went out, so no answer can come.
        if (tally.failed() > 0 && tally.sent() == 0) return true;
        // One timed wait, no predicate: a wake that comes before the wait
        // starts is lost and the prompt then returns at the deadline.
        std::unique_lock<std::mutex> lock(answerMutex);
        answerCond.wait_until(lock,
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        return true;
    }
    parser->showHelp();
    if (!(rest.size() == 1 && rest[0] == "help")) {
        parser->showError();
        std::fputs(msgParamError.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    return true;
}

void VktResolverFacade::onCmdAnswer(const Vkt::ComDefine::ECmdType& cmd) {
    bool handled = false;
    {
        // Answers displayed after the wait print over a pending prompt: it is
        // taken away while they print and comes back below them.
        std::optional<VktBackgroundOutput> output;
        for (auto& entry : resolvers) {
            IVktBaseResolver* parser = entry.second;
            if (!parser->hasResultHandler(cmd)) continue;
            auto handler = parser->resultHandlers.find(cmd);
            if (handler != parser->resultHandlers.end() && handler->second) {
                if (!output) output.emplace();
                handler->second();
            }
            handled = true;
        }
    }
    if (handled) answerCond.notify_one();
    for (auto& entry : resolvers) {
        auto after = entry.second->afterOutputHandlers.find(cmd);
        if (after != entry.second->afterOutputHandlers.end() && after->second) after->second();
    }
}

void VktResolverFacade::onThreeState(bool flag) {}
