#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Interface/IVktBaseResolver.h"
#include "Interface/IVktObject.h"
#include "Interface/IVktResolverFacade.h"

class VktResolverFacade : public IVktObject, public IVktResolverFacade {
  public:
    // Looks up every module parser already registered; a missing one is left
    // out of the map and never called.
    VktResolverFacade();

    void initAll() override;
    void showAllHelp() override;
    void notifyAnswer() override;
    bool dispatch(std::vector<std::string> words) override;
    void onCmdAnswer(const Vkt::ComDefine::ECmdType& cmd) override;
    void onThreeState(bool flag) override;

    // Module word -> parser; ordered, so every walk goes access, config, ima,
    // log, protect, reinforce. Filled by the constructor, read-only afterwards.
    std::map<std::string, IVktBaseResolver*> resolvers;
    std::condition_variable answerCond;
    std::mutex answerMutex;
};
