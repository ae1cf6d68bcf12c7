/*
 * Builds the data layer at start-up: loadPlugin makes one instance of each data manager and hands
 * it to vktRegisterObject, keyed by the interface it implements. Nothing is filled here, so each
 * manager starts with empty caches until answers are stored into it.
 */
#include "data/VktDataPlugin.h"

#include "base/VktInterfaceMgr.h"
#include "data/VktAccessControlMgr.h"
#include "data/VktAuditMgr.h"
#include "data/VktCmdTreeMgr.h"
#include "data/VktCompleteProtectMgr.h"
#include "data/VktDevCtlMgr.h"
#include "data/VktHostInfoMgr.h"
#include "data/VktLineScanMgr.h"
#include "data/VktNetControlMgr.h"
#include "data/VktOneReinforceMgr.h"
#include "data/VktProExceptionMgr.h"
#include "data/VktProtectMgr.h"
#include "data/VktSystemConfigMgr.h"

namespace {

// Owned by nobody: the registry keeps the plain pointer for the whole run.
template <class Interface, class Impl>
void createAndRegister() {
    // Interface is the type the object is registered as and Impl the concrete type built; Impl
    // must derive from Interface for the new pointer to convert.
    vktRegisterObject<Interface>(new Impl());
}

}  // namespace

void VktDataPlugin::loadPlugin() {
    createAndRegister<IVktAccessControlMgr, VktAccessControlMgr>();
    createAndRegister<IVktCompleteProtectMgr, VktCompleteProtectMgr>();
    createAndRegister<IVktProtectMgr, VktProtectMgr>();
    createAndRegister<IVktAuditMgr, VktAuditMgr>();
    createAndRegister<IVktHostInfoMgr, VktHostInfoMgr>();
    createAndRegister<IVktOneReinforceMgr, VktOneReinforceMgr>();
    createAndRegister<IVktLineScanMgr, VktLineScanMgr>();
    createAndRegister<IVktNetControlMgr, VktNetControlMgr>();
    createAndRegister<IVktSystemConfigMgr, VktSystemConfigMgr>();
    createAndRegister<IVktCmdTreeMgr, VktCmdTreeMgr>();
    createAndRegister<IVktDevCtlMgr, VktDevCtlMgr>();
    createAndRegister<IVktProExceptionMgr, VktProExceptionMgr>();
}
