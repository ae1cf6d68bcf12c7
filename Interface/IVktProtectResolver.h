#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemProtect.pb.h"

// Own interface of the "protect" command parser; registered and looked up
// under this name. Besides the parser base it receives the protection lists.
class IVktProtectResolver {
  public:
    VKT_INTERFACE(IVktProtectResolver)

    virtual ~IVktProtectResolver() = default;

    // Slot of the content signal (command-centre worker): prints the cached
    // page of that list kind, then wakes the shell waiting after a command.
    virtual void onContentAnswer(const Vkt::ComDefine::ECmdType cmd,
                                 const Vkt::SystemProtect::EContentType type) = 0;
};
