#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktBaseResolver.h"
#include "Interface/IVktLineScanMgr.h"
#include "Interface/IVktReinforceResolver.h"
#include "base/VktPatternCheck.h"
#include "net/VktEventLoop.h"

// Command parser of the module word "reinforce": submodules one (one-key
// reinforcement) and secbaseline (security baseline).
class VktReinforceResolver : public IVktBaseResolver, public IVktReinforceResolver {
  public:
    using Args = std::vector<std::string>;
    using VktOptionMap = std::map<std::string, std::function<bool(Args)>>;

    VktReinforceResolver();
    ~VktReinforceResolver() override;

    void showHelp() override;
    // Template load, first queries, the timer thread, the level query.
    void queryInitState() override;
    bool parseCommand(const std::vector<std::string>& words) override;

    // one
    bool onMode(Args args);
    bool onSetPolicy(Args args);
    bool onPolicy(Args args);
    bool onSetThree(Args args);
    bool onThree(Args args);
    bool onProcess(Args args);
    // A completed full file scan is cached; otherwise prints why not.
    bool isFullScanDone();

    // secbaseline
    bool onScan(Args args);
    bool onList(Args args);
    bool onSetItem(Args args);
    bool onOneConfig(Args args);
    bool onResetConfig(Args args);
    // 1: the one-key configuration, 2: back to the original template.
    bool sendTemplateConfig(int which);
    bool onLevel(Args args);
    bool onSetLevel(Args args);
    void requestScanContent();
    // Checks value against the item's pattern and sends it; false on refusal.
    bool sendScanItem(const VktBaselineItem& entry, const std::string& value);
    static std::string formatBaselineValue(const std::string& value, int type);

    // Displays of cached answers (command-centre worker).
    void showMode();
    void showPolicy();
    void showThreeState();
    void showFinishState();
    void updateOneReforceFinish();
    void showScanState();
    void showScanCount();
    void showScanContent();
    // After the page, outside the console lock: a pause, then the prompt is
    // shown again.
    void afterScanContent();
    void showLevel();
    void showItemConfigErr();

    VktOptionMap secbaselineOptions;
    VktOptionMap oneOptions;
    // Written by the prompt (handlers) and the answer thread (displays).
    std::atomic<int> baselinePage{0};
    std::atomic<bool> baselineCountSeen{false};
    std::atomic<bool> levelAnswerSeen{false};
    std::atomic<int> lastConfigType{0};  // 0 none, 2 policy level, 3 three-role switch
    std::atomic<bool> threeStateAnswerSeen{false};
    std::atomic<bool> suppressThreeState{false};
    // Runs the one-shot timers that announce the three-role state.
    VktEventLoop loopThread;
    // Limits of the check of a typed value against its item's pattern; set
    // before the dialog runs, read only by it.
    VktPatternLimits patternLimits;

  protected:
    // Starts the timer thread; false when it cannot run.
    virtual bool startTimerLoop();
    // Brings the prompt back below a printed page.
    virtual void wakePrompt();

  private:
    std::atomic<bool> loopStartTried{false};
    std::atomic<bool> loopRunning{false};
};
