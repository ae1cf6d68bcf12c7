/*
 * Provides one binder and connects the three process-wide signals to the registered resolver
 * objects. Each slot captures a raw pointer found at connect time, so that object must outlive
 * every command the signal posts.
 */
#include "base/VktSignalBinder.h"

#include "Interface/IVktProtectResolver.h"
#include "Interface/IVktResolverFacade.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktSignal.h"

VktSignalBinder& VktSignalBinder::getInstance() {
    // Allocated with new and never freed, so it survives static destruction.
    static VktSignalBinder* instance = new VktSignalBinder();
    return *instance;
}

void VktSignalBinder::connectSignals() {
    using Vkt::ComDefine::ECmdType;
    using Vkt::SystemProtect::EContentType;

    // With no facade registered, cmdAnswerSignal keeps no slot and its Emit posts nothing.
    if (VktInterfacePtr<IVktResolverFacade> facade(kVktObjectId); facade) {
        IVktResolverFacade* target = facade.get();
        cmdAnswerSignal.connect([target](const ECmdType cmd) { target->onCmdAnswer(cmd); });
    }
    if (VktInterfacePtr<IVktProtectResolver> protect(kVktObjectId); protect) {
        IVktProtectResolver* target = protect.get();
        contentAnswerSignal.connect([target](const ECmdType cmd, const EContentType type) {
            target->onContentAnswer(cmd, type);
        });
    }
    // A fresh lookup, because the first one's scope ended with its if.
    if (VktInterfacePtr<IVktResolverFacade> facade(kVktObjectId); facade) {
        IVktResolverFacade* target = facade.get();
        threeStateSignal.connect([target](const bool flag) { target->onThreeState(flag); });
    }
}
