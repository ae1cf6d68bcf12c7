#pragma once

#include <memory>

#include "Interface/IVktObject.h"

class IVktThreadManager;
class IVktSessionManager;
class IVktTcpClientMgr;

// Creates and keeps the components shared by pointer rather than through the
// registry, and runs the bring-up.
class IVktManagerFactory {
  public:
    VKT_INTERFACE(IVktManagerFactory)

    virtual ~IVktManagerFactory() = default;

    // Each creates its component on the first call and keeps it for the life
    // of the process ("ThreadManager", "SessionManager", "TcpClientMgr").
    virtual std::shared_ptr<IVktThreadManager> getThreadManager() = 0;
    virtual std::shared_ptr<IVktSessionManager> getSessionManager() = 0;
    virtual std::shared_ptr<IVktTcpClientMgr> getTcpClientMgr() = 0;
    // The bring-up of the whole console (main thread, once).
    virtual void init() = 0;
};
