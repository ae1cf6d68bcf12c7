#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Interface/IVktManagerFactory.h"
#include "Interface/IVktObject.h"

// Process-wide factory of the thread manager, the session manager and the
// connection manager (created on first use, kept until exit; not in the
// registry), and the bring-up of the whole console.
class VktManagerFactory : public IVktManagerFactory, public IVktObject {
  public:
    static VktManagerFactory& getInstance();
    // Releases the components in creation order; getters return empty from
    // then on.
    ~VktManagerFactory() override;

    std::shared_ptr<IVktThreadManager> getThreadManager() override;
    std::shared_ptr<IVktSessionManager> getSessionManager() override;
    std::shared_ptr<IVktTcpClientMgr> getTcpClientMgr() override;
    // Defined with the application (bring-up of every subsystem), not here.
    // Throws VktStartFailure when a thread the console needs cannot be made.
    void init() override;

    // The first object created under `name`, or empty.
    std::shared_ptr<IVktObject> findObject(const std::string& name);
    // Makes a default-constructed Impl, names it and keeps it.
    template <class Impl>
    std::shared_ptr<IVktObject> createObject(const std::string& name);
    // Puts an already made object under `name` unless one is there; true when
    // it was stored. Lets tests stand a fake in for a component before its
    // first use.
    bool installObject(const std::string& name, std::shared_ptr<IVktObject> object);

  private:
    VktManagerFactory() = default;
    template <class I, class Impl>
    std::shared_ptr<I> getOrCreate(const std::string& name);

    std::vector<std::shared_ptr<IVktObject>> objects;
    bool closed = false;
};
