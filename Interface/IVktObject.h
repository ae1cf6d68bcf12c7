#pragma once

#include <memory>
#include <mutex>
#include <string>

// Placed inside the body of every interface class: gives the exact class name
// the registry keys are built from (never a mangled typeid name). Leaves the
// access at public.
#define VKT_INTERFACE(Name) \
  public:                   \
    static const char* interfaceName() { return #Name; }

// Id every component of the system is registered and looked up with.
constexpr int kVktObjectId = -9999;

// Registry name of an interface: its class name followed by "_Vkt_ORG".
// Built once per interface: lookups are frequent.
template <class T>
const std::string& vktRegistryName() {
    static const std::string name = std::string(T::interfaceName()) + "_Vkt_ORG";
    return name;
}

// Base of every component. Interface classes do not derive from it; an
// implementation derives from IVktObject and its interface, so the registry's
// IVktObject pointer cross-casts to the interface.
class IVktObject : public std::enable_shared_from_this<IVktObject> {
  public:
    IVktObject() = default;
    IVktObject(const IVktObject&) = delete;
    IVktObject& operator=(const IVktObject&) = delete;
    virtual ~IVktObject() = default;

    // Throws std::bad_weak_ptr when no shared pointer owns the object (every
    // component made with plain new).
    virtual std::shared_ptr<IVktObject> getSharedPtr() { return shared_from_this(); }

    // The object's own lock; owners take it around their state.
    std::recursive_mutex mutex;
    // Set only by the manager factory for the objects it creates.
    std::string name;
};
