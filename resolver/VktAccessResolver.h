#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktAccessResolver.h"
#include "Interface/IVktBaseResolver.h"
#include "Vkt.NetControl.pb.h"

// Command parser of the module word "access": submodules mac (mandatory access
// control), nac (network access control) and usb (USB storage control). One
// class; its handlers and displays live in one source file per submodule.
class VktAccessResolver : public IVktBaseResolver, public IVktAccessResolver {
  public:
    using Args = std::vector<std::string>;
    using VktOptionMap = std::map<std::string, std::function<bool(const Args&)>>;

    // How the rule dialog ended.
    enum class DialogOutcome { Completed, Quit, Failed };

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
    // mac: objects and privileged processes.
    bool onObjList(const Args& args);
    bool onObjAdd(const Args& args);
    bool onObjDel(const Args& args);
    bool onProList(const Args& args);
    bool onProAdd(const Args& args);
    bool onProDel(const Args& args);
    bool onProChange(const Args& args);

    // nac: mode, network interfaces, rules.
    bool onNacCurMode(const Args& args);
    bool onNacSetMode(const Args& args);
    bool onDevList(const Args& args);
    bool onSetDev(const Args& args);
    bool onRuleList(const Args& args);
    bool onRuleAdd(const Args& args);
    bool onRuleDel(const Args& args);
    bool onRuleChange(const Args& args);
    // Asks the rule's fields (all but the name when changing) into `rule`.
    DialogOutcome inputRule(Vkt::NetControl::NetRuleInfo& rule, bool changeMode);

    // usb: mode and devices.
    bool onUsbCurMode(const Args& args);
    bool onUsbSetMode(const Args& args);
    bool onUsbList(const Args& args);
    bool onSetUsb(const Args& args);

    // Displays of cached answers (command-centre worker).
    void showCurModel();
    void showCurMode();
    void showUserList();
    void showSubList();
    void showObjList();
    void showProList();
    void showDevList();
    void showRuleList();
    void showUsbMode();
    void showUsbList();

    VktOptionMap macOptions;
    VktOptionMap nacOptions;
    VktOptionMap usbOptions;
    // Written by a list command on the main thread, read by its display on the
    // worker.
    std::atomic<int> objPageIndex{0};
    std::atomic<int> rulePageIndex{0};
    // The first model answer after a key exchange is the start-up query's and
    // is not printed. Reset on the link's thread, read by the display.
    std::atomic<bool> modelAnswerSeen{false};

  private:
    // The cached model when one is known; otherwise sets errorText.
    bool requireModel(int& model);
    // Level and row (of a list of `rowCount`) of -subadd/-subdel, checked in
    // order; sets errorText.
    bool parseLevelAndRow(const Args& args, int rowCount, int& level, int& row);
    // Model, level and object type ("dir" 2, "file" 1) of the object commands.
    bool parseObjectArgs(const Args& args, int& model, int& level, int& type);
};

// The address range test of the rule dialog: both ends share their first
// piece and, compared piece by piece as numbers, the low end is not above the
// high end.
bool compareDottedValues(const std::string& low, const std::string& high);
// The port range test of the rule dialog: "low-high", both 0..65535, low <= high.
bool portRangeValid(const std::string& word);
