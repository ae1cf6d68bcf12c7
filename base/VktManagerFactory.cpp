#include "base/VktManagerFactory.h"

#include "Interface/IVktSessionManager.h"
#include "Interface/IVktTcpClientMgr.h"
#include "Interface/IVktThreadManager.h"
#include "base/VktNanolog.h"
#include "base/VktThreadManager.h"
#include "net/VktSessionManager.h"
#include "net/VktTcpClientMgr.h"

VktManagerFactory& VktManagerFactory::getInstance() {
    static VktManagerFactory instance;
    return instance;
}

VktManagerFactory::~VktManagerFactory() {
    std::vector<std::shared_ptr<IVktObject>> list;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        list.swap(objects);
        closed = true;
    }
    // Front to back, in creation order: the connection goes before the
    // session manager and the thread pool it feeds.
    for (auto& object : list) object.reset();
}

std::shared_ptr<IVktObject> VktManagerFactory::findObject(const std::string& wanted) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A name is written once, under this lock, before its object is listed:
    // read without the object's own lock, which a lookup must never wait for
    // (its holder may be closing a connection).
    for (const auto& object : objects) {
        if (object->name == wanted) return object;
    }
    return nullptr;
}

template <class Impl>
std::shared_ptr<IVktObject> VktManagerFactory::createObject(const std::string& objectName) {
    std::shared_ptr<IVktObject> object = std::make_shared<Impl>();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    object->name = objectName;
    objects.push_back(object);
    return object;
}

bool VktManagerFactory::installObject(const std::string& objectName,
                                      std::shared_ptr<IVktObject> object) {
    if (!object) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (closed || findObject(objectName)) return false;
    object->name = objectName;
    objects.push_back(std::move(object));
    return true;
}

template <class I, class Impl>
std::shared_ptr<I> VktManagerFactory::getOrCreate(const std::string& objectName) {
    // Held across search and creation: one name never gets two objects.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (closed) return nullptr;
    std::shared_ptr<IVktObject> object = findObject(objectName);
    if (!object) object = createObject<Impl>(objectName);
    return std::dynamic_pointer_cast<I>(object);
}

std::shared_ptr<IVktThreadManager> VktManagerFactory::getThreadManager() {
    return getOrCreate<IVktThreadManager, VktThreadManager>("ThreadManager");
}

std::shared_ptr<IVktSessionManager> VktManagerFactory::getSessionManager() {
    return getOrCreate<IVktSessionManager, VktSessionManager>("SessionManager");
}

std::shared_ptr<IVktTcpClientMgr> VktManagerFactory::getTcpClientMgr() {
    return getOrCreate<IVktTcpClientMgr, VktTcpClientMgr>("TcpClientMgr");
}

// The bring-up belongs to the application, which links its own definition.
// Binaries without it (the tests of the lower layers) get this one, which
// brings nothing up.
__attribute__((weak)) void VktManagerFactory::init() {
    VKT_LOG_ERROR << "bring-up not linked into this binary";
}
