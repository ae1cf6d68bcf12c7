#pragma once

#include <string>

#include "Interface/IVktObject.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktNanolog.h"

// Handle over an interface: one registry lookup plus the cross-cast. Test it
// (if (ptr) / get()) before use; a failed lookup leaves it null.
template <class T>
class VktInterfacePtr {
  public:
    explicit VktInterfacePtr(int id = kVktObjectId) : ptr(dynamic_cast<T*>(lookup(id))) {}

    // Logs "->NULL ptr" with the registry name when the lookup failed; the
    // caller must not use the null result.
    T* operator->() const {
        if (ptr == nullptr) {
            VKT_LOG_INFO << "->NULL ptr" << vktRegistryName<T>();
        }
        return ptr;
    }
    T* get() const noexcept { return ptr; }
    explicit operator bool() const noexcept { return ptr != nullptr; }

  private:
    // The system id's key is built once, so a lookup copies no string.
    static IVktObject* lookup(int id) {
        static const VktObjectKey systemKey{kVktObjectId, vktRegistryName<T>()};
        VktInterfaceMgr& registry = VktInterfaceMgr::getInstance();
        return id == kVktObjectId ? registry.getObject(systemKey)
                                  : registry.getObject(vktRegistryName<T>(), id);
    }

    T* ptr;
};
