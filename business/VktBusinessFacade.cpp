#include "business/VktBusinessFacade.h"

#include <malloc.h>

#include <functional>
#include <memory>

#include "Interface/IVktAccessControlBusiness.h"
#include "Interface/IVktAuditBusiness.h"
#include "Interface/IVktBaseCmd.h"
#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/IVktCompleteMeasureBusiness.h"
#include "Interface/IVktDevControlBusiness.h"
#include "Interface/IVktHostInfoBusiness.h"
#include "Interface/IVktLineScanBusiness.h"
#include "Interface/IVktNetControlBusiness.h"
#include "Interface/IVktProtectBusiness.h"
#include "Interface/IVktSystemConfigBusiness.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktNanolog.h"
#include "base/VktSignal.h"

using namespace Vkt::ComDefine;

namespace {

template <class Interface>
IVktBaseBusiness* lookupBusiness() {
    IVktObject* object =
        VktInterfaceMgr::getInstance().getObject(vktRegistryName<Interface>(), kVktObjectId);
    return dynamic_cast<IVktBaseBusiness*>(dynamic_cast<Interface*>(object));
}

// Value name from the enum's descriptor; a number it does not know prints as
// the number.
std::string enumValueName(const google::protobuf::EnumDescriptor* descriptor, int number) {
    const google::protobuf::EnumValueDescriptor* value = descriptor->FindValueByNumber(number);
    return value != nullptr ? value->name() : std::to_string(number);
}

}  // namespace

VktBusinessFacade::VktBusinessFacade() {
    businessMap[Module_Measure] = lookupBusiness<IVktCompleteMeasureBusiness>();
    businessMap[Module_AccessControl] = lookupBusiness<IVktAccessControlBusiness>();
    businessMap[Module_SystemProtect] = lookupBusiness<IVktProtectBusiness>();
    businessMap[Module_SecureLog] = lookupBusiness<IVktAuditBusiness>();
    businessMap[Module_HostInfo] = lookupBusiness<IVktHostInfoBusiness>();
    businessMap[Module_Reinforce] = lookupBusiness<IVktLineScanBusiness>();
    businessMap[Module_NetControl] = lookupBusiness<IVktNetControlBusiness>();
    businessMap[Module_systemConfig] = lookupBusiness<IVktSystemConfigBusiness>();
    businessMap[Module_DevControl] = lookupBusiness<IVktDevControlBusiness>();
}

// Called on pool threads; touches no facade state. The bytes are copied so
// the caller's buffer can go at once.
void VktBusinessFacade::processBusinessData(const std::string& body) {
    processHeldAnswer(body, nullptr);
}

// The ticket rides with the posted command: the answer counts as pending on
// its connection until the worker has dispatched (or skipped) it.
void VktBusinessFacade::processHeldAnswer(std::string body,
                                          std::shared_ptr<VktAnswerTicket> ticket) {
    VktInterfacePtr<IVktCmdHandleCenter> center(kVktObjectId);
    IVktCmdHandleCenter* target = center.operator->();
    if (target == nullptr) return;
    target->postCmd(std::make_shared<IVktBaseCmd>(
        std::function<void()>([this, body = std::move(body), ticket = std::move(ticket)]() {
            if (ticket && ticket->cancelled()) return;
            dispatchBusinessData(body);
        })));
}

void VktBusinessFacade::dispatchBusinessData(const std::string& body) {
    // Whatever does not parse keeps its default: module 256, command 65536.
    Vkt::Business::Businessdata data;
    data.ParsePartialFromString(body);
    const Vkt::Business::ModuleData& moduleData = data.moduledata();
    const ECmdType cmd = moduleData.ncommandid();

    VKT_LOG_DEBUG << "读出包体后，处理业务:"
                  << enumValueName(EModuleType_descriptor(), data.nmoduletype())
                  << enumValueName(ECmdType_descriptor(), cmd);

    auto business = businessMap.find(data.nmoduletype());
    if (business != businessMap.end() && business->second != nullptr) {
        auto handler = business->second->cmdHandlers.find(cmd);
        if (handler != business->second->cmdHandlers.end())
            handler->second(moduleData.commanddata());
    }
    // Raised for every answer, handled or not: the displays and the waiting shell
    // rely on it.
    cmdAnswerSignal.Emit(cmd);
    // A large answer, or one that replaced a large cached one, leaves its
    // memory free in the heaps of the threads it passed. Once the displays
    // queued just now have run, hand what lies free back to the system. Other
    // answers skip the heap walk.
    const bool large = moduleData.commanddata().size() >= kLargeAnswerBytes;
    const bool trim = lastAnswerLarge.exchange(large) || large;
    VktInterfacePtr<IVktCmdHandleCenter> center(kVktObjectId);
    if (IVktCmdHandleCenter* target = trim ? center.operator->() : nullptr) {
        target->postCmd(std::make_shared<IVktBaseCmd>([] {
            if (mallinfo2().fordblks >= kFreeHeapToTrim) malloc_trim(0);
        }));
    }
}
