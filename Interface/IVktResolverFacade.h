#pragma once

#include <string>
#include <vector>

#include "Interface/IVktObject.h"
#include "Vkt.ComDefine.pb.h"

// Stands between the shell and the module command parsers: hands a typed line
// to the parser of its module word, fans every stored answer out to the
// parsers' displays, runs the start-up queries and prints the help of all
// modules. Registered as "IVktResolverFacade_Vkt_ORG", id -9999.
class IVktResolverFacade {
  public:
    VKT_INTERFACE(IVktResolverFacade)

    virtual ~IVktResolverFacade() = default;

    // Start-up queries of every parser, in module-word order; called each time
    // the link to the agent completes its key exchange (event-loop thread).
    virtual void initAll() = 0;
    // Help of every module, in module-word order (main thread).
    virtual void showAllHelp() = 0;
    // Wakes the shell waiting after a command; any thread.
    virtual void notifyAnswer() = 0;
    // A typed line split into words (at least one). False when the first word
    // names no module or stands alone; true once a parser saw the line.
    virtual bool dispatch(std::vector<std::string> words) = 0;
    // Slot of the answer signal (command-centre worker): runs every display
    // registered for cmd, then wakes the shell if one ran.
    virtual void onCmdAnswer(const Vkt::ComDefine::ECmdType& cmd) = 0;
    // Slot of the three-state signal; nothing to do.
    virtual void onThreeState(bool flag) = 0;
};
