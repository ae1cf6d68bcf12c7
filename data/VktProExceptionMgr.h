/*
 * Caches the latest PriExceptionAsr answer: a set replaces the stored copy whole under the
 * manager's lock, and a get returns a copy made under that lock.
 */
#pragma once

#include "Interface/IVktObject.h"
#include "Interface/IVktProExceptionMgr.h"
#include "data/VktMsgCache.h"

class VktProExceptionMgr : public IVktObject, public IVktProExceptionMgr {
  public:
    using PriExceptionAsr = Vkt::Base::PriExceptionAsr;

    // clang-format off
    void setPriExceptionAsr(const PriExceptionAsr& m) override { vktCacheStore(mutex, priExceptionAsr, m); }
    PriExceptionAsr getPriExceptionAsr() override { return vktCacheLoad(mutex, priExceptionAsr); }
    // clang-format on

  private:
    PriExceptionAsr priExceptionAsr;
};
