#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "Interface/IVktBaseCmd.h"
#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemProtect.pb.h"
#include "base/VktNanolog.h"

// A list of slots; emitting posts one command per slot to the command centre,
// so every slot runs later on the worker thread. Slots are connected only
// while the centre starts and read without a lock afterwards.
template <class... Args>
class VktSignal {
  public:
    using Slot = std::function<void(Args...)>;

    void connect(Slot slot) { slots.push_back(std::move(slot)); }

    void Emit(Args... args) const {
        if (slots.empty()) return;
        VktInterfacePtr<IVktCmdHandleCenter> center(kVktObjectId);
        if (!center) {
            VKT_LOG_INFO << "->NULL ptr" << vktRegistryName<IVktCmdHandleCenter>();
            return;
        }
        for (const Slot& slot : slots) {
            center.get()->postCmd(std::make_shared<IVktBaseCmd>(
                std::function<void()>([slot, args...]() { slot(args...); })));
        }
    }

    size_t slotCount() const { return slots.size(); }

    std::vector<Slot> slots;
};

// Process-wide signals; built before main and never destroyed, so a worker
// still emitting during exit finds them intact.
extern VktSignal<const Vkt::ComDefine::ECmdType>& cmdAnswerSignal;
extern VktSignal<const Vkt::ComDefine::ECmdType, const Vkt::SystemProtect::EContentType>&
    contentAnswerSignal;
extern VktSignal<const bool>& threeStateSignal;
