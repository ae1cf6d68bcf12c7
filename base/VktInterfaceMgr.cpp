/*
 * Keeps a process-wide map from {name, id} keys to component pointers, guarded by one mutex that
 * every public method takes before touching the map. Both getObject overloads share findLocked,
 * mallocObject marks entries in use, and getObjectIds lists a name's ids.
 */
#include "base/VktInterfaceMgr.h"

#include "base/VktNanolog.h"

VktInterfaceMgr& VktInterfaceMgr::getInstance() {
    // Never destroyed: threads still looking components up during exit find it intact.
    static VktInterfaceMgr* instance = new VktInterfaceMgr();
    return *instance;
}

// The caller must already hold mutex.
IVktObject* VktInterfaceMgr::findLocked(const VktObjectKey& key) {
    auto it = objects.find(key);
    if (it == objects.end()) {
        VKT_LOG_DEBUG << "code err 1" << key.name << key.id;
        return nullptr;
    }
    return it->second.object;
}

void VktInterfaceMgr::addObject(const VktObjectKey& key, IVktObject* object, const bool& inUse) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string name = key.name;
    if (name.empty()) {
        VKT_LOG_ERROR << "obj name: error";
    }
    // A duplicate is only logged; the entry below is still overwritten.
    if (objects.count(key) != 0) {
        VKT_LOG_ERROR << "add obj too much" << name;
    }
    VktObjectEntry& entry = objects[key];
    entry.name = name;
    entry.id = key.id;
    entry.object = object;
    entry.inUse = inUse;
}

IVktObject* VktInterfaceMgr::getObject(const VktObjectKey& key) {
    std::lock_guard<std::mutex> lock(mutex);
    return findLocked(key);
}

IVktObject* VktInterfaceMgr::getObject(const std::string& name, const int& id) {
    std::lock_guard<std::mutex> lock(mutex);
    return findLocked(VktObjectKey{id, name});
}

int VktInterfaceMgr::mallocObject(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    // The map orders by name then id, so the free entry with the lowest id is claimed.
    for (auto& [key, entry] : objects) {
        if (key.name != name || entry.inUse) continue;
        entry.inUse = true;
        // A free entry with id -1 is marked in use, yet -1 is returned as if none were free.
        if (key.id == -1) break;
        return key.id;
    }
    VKT_LOG_DEBUG << "code err 1";
    return -1;
}

std::vector<int> VktInterfaceMgr::getObjectIds(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> ids;
    // The key with INT32_MIN sorts first for the name, so ids come out ascending.
    for (auto it = objects.lower_bound(VktObjectKey{INT32_MIN, name});
         it != objects.end() && it->first.name == name; ++it) {
        ids.push_back(it->first.id);
    }
    return ids;
}
