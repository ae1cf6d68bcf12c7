/*
 * Tests the interface registry, in which an object is stored under its interface name plus a
 * suffix and an id, and is read back through VktInterfacePtr as that interface or as null.
 * VktInterfaceMgr is one instance shared by every test, so keys registered in one test stay
 * visible in later ones. The tests also cover key ordering, claiming free instances with
 * mallocObject, and IVktObject's shared-pointer support.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Interface/IVktObject.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktInterfaceMgr.h"

namespace {

class IVktProbeA {
    VKT_INTERFACE(IVktProbeA)
    virtual ~IVktProbeA() = default;
    virtual int valueA() = 0;
};

class IVktProbeB {
    VKT_INTERFACE(IVktProbeB)
    virtual ~IVktProbeB() = default;
    virtual int valueB() = 0;
};

// IVktObject first, interface second.
class ProbeA : public IVktObject, public IVktProbeA {
  public:
    // valueA returns the constructor's number, so a lookup shows which registration it found, 1 or
    // 2.
    explicit ProbeA(int v) : v(v) {}
    int valueA() override { return v; }
    int v;
};

// Interface first, IVktObject second.
class ProbeB : public IVktProbeB, public IVktObject {
  public:
    int valueB() override { return 7; }
};

// The registry never owns what it holds, and tests register some keys more
// than once: probes live for the whole run, as components do, so that one a
// later registration replaced is not lost.
ProbeA* lastingProbe(int v) {
    // The vector lives until exit; growth moves only the unique_ptrs, so every returned pointer
    // stays valid.
    static std::vector<std::unique_ptr<ProbeA>> probes;
    probes.push_back(std::make_unique<ProbeA>(v));
    return probes.back().get();
}

TEST(Registry, KeysAreInterfaceNamePlusSuffix) {
    EXPECT_EQ(vktRegistryName<IVktProbeA>(), "IVktProbeA_Vkt_ORG");
    EXPECT_STREQ(IVktProbeB::interfaceName(), "IVktProbeB");
    // Comparison takes the name first and the id second, so {5,"A"} sorts before {-9999,"B"} even
    // though 5 is greater.
    const VktObjectKey a{-9999, "A"}, b{5, "A"}, c{-9999, "B"};
    EXPECT_TRUE(a < b);  // same name: by id
    EXPECT_TRUE(b < c);  // by name first
    EXPECT_FALSE(a == b);
}

TEST(Registry, LastRegistrationWinsAndHandleCrossCasts) {
    auto* first = lastingProbe(1);
    auto* second = lastingProbe(2);
    vktRegisterObject<IVktProbeA>(first);
    // Both registrations use the same default key, so the second replaces the first.
    vktRegisterObject<IVktProbeA>(second);
    auto* b = new ProbeB();
    vktRegisterObject<IVktProbeB>(b);

    VktInterfacePtr<IVktProbeA> a(-9999);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->valueA(), 2);
    // The handle holds second converted to IVktProbeA*, a proper base conversion rather than the
    // raw ProbeA address.
    EXPECT_EQ(a.get(), static_cast<IVktProbeA*>(second));
    // Both registrations landed on id -9999, so the name lists one id, not two.
    EXPECT_EQ(VktInterfaceMgr::getInstance().getObjectIds("IVktProbeA_Vkt_ORG"),
              std::vector<int>{-9999});

    VktInterfacePtr<IVktProbeB> pb;
    ASSERT_TRUE(pb);
    EXPECT_EQ(pb->valueB(), 7);
    // ProbeB lists its interface before IVktObject, so this checks the cast works with either base
    // order.
    EXPECT_EQ(dynamic_cast<ProbeB*>(pb.get()), b);
}

class IVktProbeMissing {
    VKT_INTERFACE(IVktProbeMissing)
    virtual ~IVktProbeMissing() = default;
    virtual void f() = 0;
};

class IVktProbeWrong {
    VKT_INTERFACE(IVktProbeWrong)
    virtual ~IVktProbeWrong() = default;
    virtual void g() = 0;
};

TEST(Registry, FailedLookupsGiveNull) {
    VktInterfacePtr<IVktProbeMissing> missing;
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_EQ(missing.operator->(), nullptr);

    // Registered under the name, but the object is not of that interface.
    vktRegisterObject<IVktProbeWrong>(new ProbeA(3));
    // The name matches but the type does not, so the lookup checks the object's type and yields
    // null.
    VktInterfacePtr<IVktProbeWrong> wrong;
    EXPECT_FALSE(wrong);

    vktRegisterObject<IVktProbeA>(lastingProbe(4));
    // Only -9999 exists for IVktProbeA, so id 0 finds nothing.
    VktInterfacePtr<IVktProbeA> otherId(0);
    EXPECT_FALSE(otherId);
    EXPECT_EQ(VktInterfaceMgr::getInstance().getObject("IVktProbeA_Vkt_ORG", 0), nullptr);
    // An unknown name gives an empty list rather than an error.
    EXPECT_EQ(VktInterfaceMgr::getInstance().getObjectIds("never registered"), std::vector<int>{});
}

TEST(Registry, EmptyNameIsStored) {
    auto* probe = new ProbeA(5);
    VktInterfaceMgr::getInstance().addObject(VktObjectKey{-9999, ""}, probe, true);
    EXPECT_EQ(VktInterfaceMgr::getInstance().getObject("", -9999), probe);
}

TEST(Registry, MallocObjectClaimsFreeInstancesInIdOrder) {
    auto& registry = VktInterfaceMgr::getInstance();
    auto* probe = new ProbeA(6);
    // Entries added with false are free; mallocObject claims the lowest free id (1, then 3) and
    // returns -1 once none are left. The key added with true cannot be claimed, and claimed ids
    // still appear in getObjectIds.
    registry.addObject(VktObjectKey{3, "malloc_probe"}, probe, false);
    registry.addObject(VktObjectKey{1, "malloc_probe"}, probe, false);
    registry.addObject(VktObjectKey{2, "malloc_probe_taken"}, probe, true);
    EXPECT_EQ(registry.mallocObject("malloc_probe"), 1);
    EXPECT_EQ(registry.mallocObject("malloc_probe"), 3);
    EXPECT_EQ(registry.mallocObject("malloc_probe"), -1);
    EXPECT_EQ(registry.mallocObject("malloc_probe_taken"), -1);
    EXPECT_EQ(registry.getObjectIds("malloc_probe"), (std::vector<int>{1, 3}));
}

TEST(ObjectBase, SharedPtrOnlyForSharedOwnership) {
    auto* plain = new ProbeA(8);
    // Outside any shared_ptr, getSharedPtr throws bad_weak_ptr, as shared_from_this does.
    EXPECT_THROW(plain->getSharedPtr(), std::bad_weak_ptr);
    delete plain;  // virtual destructor through the concrete type

    std::shared_ptr<IVktObject> owned = std::make_shared<ProbeB>();
    std::shared_ptr<IVktObject> again = owned->getSharedPtr();
    EXPECT_EQ(again, owned);
    // The returned pointer shares the make_shared owner, so two handles give a count of 2.
    EXPECT_EQ(owned.use_count(), 2);

    std::unique_ptr<IVktObject> viaBase(new ProbeA(9));
    viaBase.reset();  // deleting through the base is sound now
    EXPECT_TRUE(owned->name.empty());
}

}  // namespace
