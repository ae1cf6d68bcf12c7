#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Interface/IVktObject.h"

struct VktObjectKey {
    int32_t id = kVktObjectId;
    std::string name;

    bool operator<(const VktObjectKey& other) const {
        return std::tie(name, id) < std::tie(other.name, other.id);
    }
    bool operator==(const VktObjectKey& other) const {
        return id == other.id && name == other.name;
    }
};

struct VktObjectEntry {
    std::string name;
    int32_t id = -1;
    IVktObject* object = nullptr;  // not owned
    bool inUse = true;
};

// Process-wide registry of components by {id, interface name + "_Vkt_ORG"}.
class VktInterfaceMgr : public IVktObject {
  public:
    static VktInterfaceMgr& getInstance();

    // Stores or replaces the entry of the key: the last registration wins.
    void addObject(const VktObjectKey& key, IVktObject* object, const bool& inUse);
    // Null when nothing is registered under the key.
    IVktObject* getObject(const VktObjectKey& key);
    IVktObject* getObject(const std::string& name, const int& id);
    // Claims the first free instance of the name; -1 when none.
    int mallocObject(const std::string& name);
    std::vector<int> getObjectIds(const std::string& name);

  private:
    VktInterfaceMgr() = default;
    IVktObject* findLocked(const VktObjectKey& key);

    std::map<VktObjectKey, VktObjectEntry> objects;
    std::mutex mutex;
};

// Registers a component under T's registry name with the system id.
template <class T>
void vktRegisterObject(IVktObject* object) {
    VktInterfaceMgr::getInstance().addObject(VktObjectKey{kVktObjectId, vktRegistryName<T>()},
                                             object, true);
}
