/*
 * Caches the system-protection answers: six content answers, from KernelContentAsr to
 * SoftUnloadProtectContentAsr, three separate count answers and a command state. Each answer has
 * its own set/get pair over its own field, all sharing the manager's one lock; a set replaces the
 * stored message whole and a get returns a copy. Nothing orders the calls: a get before any set
 * returns a default message.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Interface/IVktProtectMgr.h"
#include "data/VktMsgCache.h"

class VktProtectMgr : public IVktObject, public IVktProtectMgr {
  public:
    using CommandStateAsr = Vkt::Base::CommandStateAsr;
    using ContentCountAsr = Vkt::SystemProtect::ContentCountAsr;
    using KernelContentAsr = Vkt::SystemProtect::KernelContentAsr;
    using ProProtectContentAsr = Vkt::SystemProtect::ProProtectContentAsr;
    using DirProtectContentAsr = Vkt::SystemProtect::DirProtectContentAsr;
    using FileProtectContentAsr = Vkt::SystemProtect::FileProtectContentAsr;
    using KernelBlkProtectContentAsr = Vkt::SystemProtect::KernelBlkProtectContentAsr;
    using SoftUnloadProtectContentAsr = Vkt::SystemProtect::SoftUnloadProtectContentAsr;

    // clang-format off
    void setKernelContentAsr(const KernelContentAsr& m) override { vktCacheStore(mutex, kernelContentAsr, m); }
    // If the cached answer has a top-level list of 1024 or more entries and the new one has fewer
    // than half as many, vktCacheStore builds a fresh copy outside the lock and swaps it in,
    // releasing the long list's memory: 2000 then 900 entries swaps, 2000 then 1000 copies over in
    // place.
    KernelContentAsr getKernelContentAsr() override { return vktCacheLoad(mutex, kernelContentAsr); }
    void setProProtectContentAsr(const ProProtectContentAsr& m) override { vktCacheStore(mutex, proProtectContentAsr, m); }
    ProProtectContentAsr getProProtectContentAsr() override { return vktCacheLoad(mutex, proProtectContentAsr); }
    void setDirProtectContentAsr(const DirProtectContentAsr& m) override { vktCacheStore(mutex, dirProtectContentAsr, m); }
    DirProtectContentAsr getDirProtectContentAsr() override { return vktCacheLoad(mutex, dirProtectContentAsr); }
    void setFileProtectContentAsr(const FileProtectContentAsr& m) override { vktCacheStore(mutex, fileProtectContentAsr, m); }
    FileProtectContentAsr getFileProtectContentAsr() override { return vktCacheLoad(mutex, fileProtectContentAsr); }
    void setCommandStateAsr(const CommandStateAsr& m) override { vktCacheStore(mutex, commandStateAsr, m); }
    CommandStateAsr getCommandStateAsr() override { return vktCacheLoad(mutex, commandStateAsr); }
    void setContentCountAsr(const ContentCountAsr& m) override { vktCacheStore(mutex, contentCountAsr, m); }
    ContentCountAsr getContentCountAsr() override { return vktCacheLoad(mutex, contentCountAsr); }
    // Same ContentCountAsr type as setContentCountAsr but a separate cache, so a kernel-block
    // count never overwrites the general count; the soft-unload count below works the same way.
    void setKernelBlkCountAsr(const ContentCountAsr& m) override { vktCacheStore(mutex, kernelBlkCountAsr, m); }
    ContentCountAsr getKernelBlkCountAsr() override { return vktCacheLoad(mutex, kernelBlkCountAsr); }
    void setKernelBlkProtectContentAsr(const KernelBlkProtectContentAsr& m) override { vktCacheStore(mutex, kernelBlkProtectContentAsr, m); }
    KernelBlkProtectContentAsr getKernelBlkProtectContentAsr() override { return vktCacheLoad(mutex, kernelBlkProtectContentAsr); }
    void setSoftUnloadCountAsr(const ContentCountAsr& m) override { vktCacheStore(mutex, softUnloadCountAsr, m); }
    ContentCountAsr getSoftUnloadCountAsr() override { return vktCacheLoad(mutex, softUnloadCountAsr); }
    void setSoftUnloadProtectContentAsr(const SoftUnloadProtectContentAsr& m) override { vktCacheStore(mutex, softUnloadProtectContentAsr, m); }
    SoftUnloadProtectContentAsr getSoftUnloadProtectContentAsr() override { return vktCacheLoad(mutex, softUnloadProtectContentAsr); }
    // clang-format on

  private:
    // Its own command state, separate from the one cached by VktNetControlMgr, though both are
    // Vkt::Base::CommandStateAsr.
    CommandStateAsr commandStateAsr;
    ContentCountAsr contentCountAsr;  // kernel, progress, dir and file lists
    KernelContentAsr kernelContentAsr;
    ProProtectContentAsr proProtectContentAsr;
    DirProtectContentAsr dirProtectContentAsr;
    FileProtectContentAsr fileProtectContentAsr;
    ContentCountAsr kernelBlkCountAsr;
    KernelBlkProtectContentAsr kernelBlkProtectContentAsr;
    ContentCountAsr softUnloadCountAsr;
    SoftUnloadProtectContentAsr softUnloadProtectContentAsr;
};
