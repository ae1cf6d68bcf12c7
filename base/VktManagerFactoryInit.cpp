#include "Interface/IVktCmdHandleCenter.h"
#include "Interface/IVktTcpClientMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktCmdHandleCenter.h"
#include "base/VktInterfaceMgr.h"
#include "base/VktManagerFactory.h"
#include "base/VktStartFailure.h"
#include "base/VktThreadManager.h"
#include "business/VktBusinessPlugin.h"
#include "data/VktDataPlugin.h"
#include "resolver/VktResolverPlugin.h"

// The bring-up. Parsers look up the command tree in their constructors, each
// facade looks up its members in its own, the command centre connects the
// signals to the resolver facade when it starts, and answers need all of them:
// hence data, business, resolver, command centre, and the connection last.
// Every thread the console needs is made here, the pool's first one too (an
// answer must always find a thread): one that cannot be made ends the start
// with a VktStartFailure.
void VktManagerFactory::init() {
    {
        VktDataPlugin dataPlugin;
        dataPlugin.loadPlugin();
    }
    {
        VktBusinessPlugin businessPlugin;
        businessPlugin.loadPlugin();
    }
    {
        VktResolverPlugin resolverPlugin;
        resolverPlugin.loadPlugin();
    }

    vktRegisterObject<IVktCmdHandleCenter>(new VktCmdHandleCenter());  // lives until exit
    VktInterfacePtr<IVktCmdHandleCenter> centerPtr;
    if (centerPtr) vktStartOrFail("the command centre", [&] { centerPtr->start(); });

    // Made before the pool, so that it is released first at exit.
    std::shared_ptr<IVktTcpClientMgr> client = getTcpClientMgr();
    std::shared_ptr<IVktThreadManager> pool;
    vktStartOrFail("the thread pool", [&] { pool = getThreadManager(); });
    if (client) {
        vktStartOrFail("the connection to the agent", [&] { client->initConn(); });
        client->setStarted();
    }
    // The pool's other threads last, as far as they can be made: they must
    // not take the room of a thread the console cannot do without.
    if (auto manager = std::dynamic_pointer_cast<VktThreadManager>(pool)) {
        manager->threadPool->start(vktPoolThreads());
    }
}
