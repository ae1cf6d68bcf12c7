/*
 * Caches the system-protection answers of the agent, one slot per message kind. Each setter
 * overwrites its slot with the newest answer and the paired getter returns it by value, so a
 * caller's copy stays unchanged by later answers.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.Base.pb.h"
#include "Vkt.SystemProtect.pb.h"

// Latest answers of system protection: the six lists, their three counts
// (content, kernelblk, softunload: kept apart) and the protect state.
class IVktProtectMgr {
  public:
    VKT_INTERFACE(IVktProtectMgr)

    virtual void setKernelContentAsr(const Vkt::SystemProtect::KernelContentAsr& msg) = 0;
    virtual Vkt::SystemProtect::KernelContentAsr getKernelContentAsr() = 0;
    virtual void setProProtectContentAsr(const Vkt::SystemProtect::ProProtectContentAsr& msg) = 0;
    virtual Vkt::SystemProtect::ProProtectContentAsr getProProtectContentAsr() = 0;
    virtual void setDirProtectContentAsr(const Vkt::SystemProtect::DirProtectContentAsr& msg) = 0;
    virtual Vkt::SystemProtect::DirProtectContentAsr getDirProtectContentAsr() = 0;
    virtual void setFileProtectContentAsr(const Vkt::SystemProtect::FileProtectContentAsr& msg) = 0;
    virtual Vkt::SystemProtect::FileProtectContentAsr getFileProtectContentAsr() = 0;
    virtual void setCommandStateAsr(const Vkt::Base::CommandStateAsr& msg) = 0;
    virtual Vkt::Base::CommandStateAsr getCommandStateAsr() = 0;
    // General content count; the kernel-block and soft-unload counts share this message type but
    // have their own slots.
    virtual void setContentCountAsr(const Vkt::SystemProtect::ContentCountAsr& msg) = 0;
    virtual Vkt::SystemProtect::ContentCountAsr getContentCountAsr() = 0;
    // Same type as the content count, so the compiler will not catch a count stored through the
    // wrong setter; choose by the list the count belongs to.
    virtual void setKernelBlkCountAsr(const Vkt::SystemProtect::ContentCountAsr& msg) = 0;
    virtual Vkt::SystemProtect::ContentCountAsr getKernelBlkCountAsr() = 0;
    virtual void setKernelBlkProtectContentAsr(
        const Vkt::SystemProtect::KernelBlkProtectContentAsr& msg) = 0;
    virtual Vkt::SystemProtect::KernelBlkProtectContentAsr getKernelBlkProtectContentAsr() = 0;
    // Third ContentCountAsr slot; read it back only through getSoftUnloadCountAsr.
    virtual void setSoftUnloadCountAsr(const Vkt::SystemProtect::ContentCountAsr& msg) = 0;
    virtual Vkt::SystemProtect::ContentCountAsr getSoftUnloadCountAsr() = 0;
    virtual void setSoftUnloadProtectContentAsr(
        const Vkt::SystemProtect::SoftUnloadProtectContentAsr& msg) = 0;
    virtual Vkt::SystemProtect::SoftUnloadProtectContentAsr getSoftUnloadProtectContentAsr() = 0;
};
