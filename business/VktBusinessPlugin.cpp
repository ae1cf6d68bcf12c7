/*
 * Brings the business layer up by creating one object per business interface and registering it in
 * the process registry through vktRegisterObject, then doing the same for the facade that routes
 * answers to them.
 */
#include "business/VktBusinessPlugin.h"

#include "base/VktInterfaceMgr.h"
#include "business/VktAccessControlBusiness.h"
#include "business/VktAuditBusiness.h"
#include "business/VktBusinessFacade.h"
#include "business/VktCompleteMeasureBusiness.h"
#include "business/VktDevControlBusiness.h"
#include "business/VktHostInfoBusiness.h"
#include "business/VktLineScanBusiness.h"
#include "business/VktNetControlBusiness.h"
#include "business/VktProtectBusiness.h"
#include "business/VktSystemConfigBusiness.h"

namespace {

// Owned by nobody: the registry keeps the plain pointer for the whole run.
template <class Interface, class Impl>
void createAndRegister() {
    vktRegisterObject<Interface>(new Impl());
}

}  // namespace

void VktBusinessPlugin::loadPlugin() {
    createAndRegister<IVktAccessControlBusiness, VktAccessControlBusiness>();
    createAndRegister<IVktCompleteMeasureBusiness, VktCompleteMeasureBusiness>();
    createAndRegister<IVktProtectBusiness, VktProtectBusiness>();
    createAndRegister<IVktAuditBusiness, VktAuditBusiness>();
    createAndRegister<IVktHostInfoBusiness, VktHostInfoBusiness>();
    createAndRegister<IVktLineScanBusiness, VktLineScanBusiness>();
    createAndRegister<IVktNetControlBusiness, VktNetControlBusiness>();
    createAndRegister<IVktSystemConfigBusiness, VktSystemConfigBusiness>();
    createAndRegister<IVktDevControlBusiness, VktDevControlBusiness>();
    // Registered last on purpose: the facade's constructor looks up the nine objects above, and
    // any not yet registered would leave a null slot in its map.
    createAndRegister<IVktBusinessFacade, VktBusinessFacade>();
}
