#pragma once

#include "Interface/IVktObject.h"
#include "Vkt.Base.pb.h"

// Latest list of exception processes (of a user or a protected item).
class IVktProExceptionMgr {
  public:
    VKT_INTERFACE(IVktProExceptionMgr)

    virtual ~IVktProExceptionMgr() = default;
    virtual void setPriExceptionAsr(const Vkt::Base::PriExceptionAsr& msg) = 0;
    virtual Vkt::Base::PriExceptionAsr getPriExceptionAsr() = 0;
};
