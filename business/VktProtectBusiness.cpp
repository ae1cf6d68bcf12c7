#include "business/VktProtectBusiness.h"

#include "Interface/IVktHostInfoMgr.h"
#include "Interface/IVktProtectMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemProtect.pb.h"
#include "base/VktSignal.h"
#include "business/VktAnswerStore.h"

using namespace Vkt::ComDefine;
using namespace Vkt::SystemProtect;

VktProtectBusiness::VktProtectBusiness() {
    addHandler(protect_Count, this, &VktProtectBusiness::onCount);
    addHandler(protect_GetContent, this, &VktProtectBusiness::onGetContent);
    addHandler(base_State, this, &VktProtectBusiness::onState);
    addHandler(protect_GetCount2, this, &VktProtectBusiness::onGetCount2);
    addHandler(protect_GetContent2, this, &VktProtectBusiness::onGetContent2);
    addHandler(protect_systemFileState, this, &VktProtectBusiness::onSystemFileState);
}

void VktProtectBusiness::onCount(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktProtectMgr::setContentCountAsr);
}

// Every state type is kept here, unlike the other modules' state handlers.
void VktProtectBusiness::onState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktProtectMgr::setCommandStateAsr);
}

void VktProtectBusiness::onSystemFileState(const std::string& commandData) {
    vktStoreAnswer(commandData, &IVktHostInfoMgr::setSystemFileStateAsr);
}

// The kernelblk and softunload counts have caches of their own; other kinds
// must not touch the content count of protect_Count.
void VktProtectBusiness::onGetCount2(const std::string& commandData) {
    ContentCountAsr count;
    count.ParsePartialFromString(commandData);
    if (count.ntype() == Content_kernelBlk) {
        vktStoreMessage(count, &IVktProtectMgr::setKernelBlkCountAsr);
    } else if (count.ntype() == Content_softunload) {
        vktStoreMessage(count, &IVktProtectMgr::setSoftUnloadCountAsr);
    }
}

// The signal carries only (command, kind): its slot prints what is stored
// when it runs. Raised whether or not the kind was stored.
void VktProtectBusiness::onGetContent(const std::string& commandData) {
    ContentAsr content;
    content.ParsePartialFromString(commandData);
    switch (content.ntype()) {
        case Content_kernel:
            vktStoreAnswer(content.bycontents(), &IVktProtectMgr::setKernelContentAsr);
            break;
        case Content_dir:
            vktStoreAnswer(content.bycontents(), &IVktProtectMgr::setDirProtectContentAsr);
            break;
        case Content_file:
            vktStoreAnswer(content.bycontents(), &IVktProtectMgr::setFileProtectContentAsr);
            break;
        case Content_pro:
            vktStoreAnswer(content.bycontents(), &IVktProtectMgr::setProProtectContentAsr);
            break;
        default:
            break;
    }
    contentAnswerSignal.Emit(protect_GetContent, content.ntype());
}

// Only the kernelblk and softunload lists travel here; any other kind is
// neither stored nor signalled.
void VktProtectBusiness::onGetContent2(const std::string& commandData) {
    ContentAsr content;
    content.ParsePartialFromString(commandData);
    if (content.ntype() == Content_kernelBlk) {
        vktStoreAnswer(content.bycontents(), &IVktProtectMgr::setKernelBlkProtectContentAsr);
    } else if (content.ntype() == Content_softunload) {
        vktStoreAnswer(content.bycontents(), &IVktProtectMgr::setSoftUnloadProtectContentAsr);
    } else {
        return;
    }
    contentAnswerSignal.Emit(protect_GetContent2, content.ntype());
}
