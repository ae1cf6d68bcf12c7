#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktBaseResolver.h"
#include "Interface/IVktSystemConfigResolver.h"

// Command parser of the module word "config": import and export of the whole
// policy through the agent. It has no screen of its own.
class VktSystemConfigResolver : public IVktBaseResolver, public IVktSystemConfigResolver {
  public:
    using Args = std::vector<std::string>;
    using VktOptionMap = std::map<std::string, std::function<bool(Args)>>;

    VktSystemConfigResolver();

    void showHelp() override;
    void queryInitState() override;
    bool parseCommand(const std::vector<std::string>& words) override;

    bool onInport(Args args);
    bool onExport(Args args);

    VktOptionMap policyOptions;

  private:
    // Asks for an existing path (made absolute) and sends it; "quit" sends nothing.
    bool askPathAndSend(const char* heading, const char* label, int command,
                        const std::function<std::string(const std::string&)>& body);
};
