/*
 * Each signal is allocated with new and bound to a reference; nothing deletes it, so no destructor
 * runs at exit.
 */
#include "base/VktSignal.h"

VktSignal<const Vkt::ComDefine::ECmdType>& cmdAnswerSignal =
    *new VktSignal<const Vkt::ComDefine::ECmdType>();
VktSignal<const Vkt::ComDefine::ECmdType, const Vkt::SystemProtect::EContentType>&
    contentAnswerSignal =
        *new VktSignal<const Vkt::ComDefine::ECmdType, const Vkt::SystemProtect::EContentType>();
VktSignal<const bool>& threeStateSignal = *new VktSignal<const bool>();
