#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktAccessResolver.h"
#include "Interface/IVktBaseResolver.h"

// Command parser of the module word "access": submodules mac (mandatory access
// control), nac (network access control) and usb (USB storage control).
class VktAccessResolver : public IVktBaseResolver, public IVktAccessResolver {
  public:
    using Args = std::vector<std::string>;
    using VktOptionMap = std::map<std::string, std::function<bool(const Args&)>>;

    VktAccessResolver();

    void showHelp() override;
    void queryInitState() override;
    void reservedHook() override;
    bool parseCommand(const std::vector<std::string>& words) override;

    // Level argument 1..10 of the object commands; sets errorText on refusal.
    bool parseLevelArg(const Args& args, int& level);

    // mac: model, mode, users and subjects.
    bool onCurModel(const Args& args);
    bool onSetModel(const Args& args);
    bool onMacCurMode(const Args& args);
    bool onMacSetMode(const Args& args);
    bool onUserList(const Args& args);
    bool onSubList(const Args& args);
    bool onSubAdd(const Args& args);
    bool onSubDel(const Args& args);

    // Displays of cached answers (command-centre worker).
    void showCurModel();
    void showCurMode();
    void showUserList();
    void showSubList();

    VktOptionMap macOptions;
    VktOptionMap nacOptions;
    VktOptionMap usbOptions;
    // Written by a list command on the main thread, read by its display on the
    // worker.
    std::atomic<int> objPageIndex{0};
    std::atomic<int> rulePageIndex{0};
    // The first model answer is the start-up query's and is not printed.
    bool modelAnswerSeen = false;

  private:
    // The cached model when one is known; otherwise sets errorText.
    bool requireModel(int& model);
    // Level and row of -subadd/-subdel, checked in order; sets errorText.
    bool parseLevelAndRow(const Args& args, int& level, int& row);
};
