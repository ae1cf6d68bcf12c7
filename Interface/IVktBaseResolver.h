#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktObject.h"
#include "Vkt.ComDefine.pb.h"

// Base of the module command parsers. The resolver facade drives every parser
// through these operations; each parser fills resultHandlers in its
// constructor (read-only afterwards, read by the command-centre worker) and
// sets errorText before it rejects a line.
class IVktBaseResolver : public IVktObject {
  public:
    using ResultHandlerMap = std::map<Vkt::ComDefine::ECmdType, std::function<void()>>;

    // The module's help screen.
    virtual void showHelp() = 0;
    // Start-up request(s) of the module; none by default.
    virtual void queryInitState();
    // Prints the red error prefix, errorText and a line end; empties errorText.
    virtual void showError();
    // Called by nothing.
    virtual void reservedHook();
    // The words after the module word. True: accepted (normally a request went
    // out). False: rejected, errorText holds the reason (may be empty).
    virtual bool parseCommand(const std::vector<std::string>& words) = 0;
    virtual bool hasResultHandler(const Vkt::ComDefine::ECmdType& cmd);
    // Whether the cached one-key three-role state is on.
    virtual bool isOneThreeOn();

    ResultHandlerMap resultHandlers;
    // What follows a display once its output is done (a pause, the prompt
    // wake). The facade runs it after releasing the console lock, so keys
    // typed meanwhile still echo. Filled like resultHandlers.
    ResultHandlerMap afterOutputHandlers;
    std::string errorText;

  protected:
    // Every request of a parser leaves through the factory's session manager.
    // False when it could not be sent; the outcome is also counted into the
    // thread's open VktSendTally, where the facade reads it once per command.
    // Called inside an output guard (a display), the request is queued and
    // sent once the guard has released the console lock; true then.
    bool sendRequest(const std::string& body, int cmd, int module);
};
