#pragma once

#include "Interface/IVktObject.h"
#include "Interface/IVktParamsResolver.h"

class IVktResolverFacade;

// The shell loop: prompt, read, split, then "exit", "help" or the facade.
class VktParamsResolver : public IVktObject, public IVktParamsResolver {
  public:
    VktParamsResolver();
    ~VktParamsResolver() override = default;

    int run() override;

  private:
    IVktResolverFacade* facade = nullptr;
};

// The help of all modules with its frame lines.
void printShellHelp();
// The one-line hint that follows it.
void printHelpHint();
