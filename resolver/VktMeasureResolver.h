#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktBaseResolver.h"
#include "Interface/IVktMeasureResolver.h"

// Command parser of the module word "ima": the trusted-boot report, static
// file measurement and (reachable, though neither help nor completion shows
// it) dynamic measurement.
class VktMeasureResolver : public IVktBaseResolver, public IVktMeasureResolver {
  public:
    using Args = std::vector<std::string>;
    using VktOptionMap = std::map<std::string, std::function<bool(Args)>>;

    VktMeasureResolver();

    void showHelp() override;
    void queryInitState() override;
    void reservedHook() override;
    bool parseCommand(const std::vector<std::string>& words) override;

    // report
    bool onFuncList(Args args);
    bool onCreState(Args args);
    bool onCreList(Args args);
    // static
    bool onScan(Args args);
    bool onStaticCurMode(Args args);
    bool onStaticSetMode(Args args);
    bool onScanState(Args args);
    bool onStaticList(Args args);
    bool onSingleScan(Args args);
    // dynamic
    bool onCurTime(Args args);
    bool onSetTime(Args args);
    bool onDynamicList(Args args);

    // Displays of cached answers (command-centre worker).
    void showCompleteMeasure();
    void showMeasureState();
    void showMeasureReport();
    void showScanState();
    void showCurMode();
    void showStaticList();
    void showTimeInterval();
    void showDynamicList();

    // Written by the prompt, read by the displays on the worker.
    std::atomic<int> staticPageIndex{0};
    std::atomic<bool> reportValueView{false};
    std::atomic<int> dynamicPageIndex{0};
    VktOptionMap staticOptions;
    VktOptionMap reportOptions;
    VktOptionMap dynamicOptions;
    std::map<int, std::string> measureTypeNames;
    std::map<int, std::string> dynamicTypeNames;
    std::vector<std::string> intervalNames;

    // What the host offers, probed by "-funclist"; tests replace them.
    std::string secureBootProbe = "mokutil --sb-state";
    std::vector<std::string> trustedModuleDevices = {"/dev/tcm0", "/dev/tpm0"};
};
