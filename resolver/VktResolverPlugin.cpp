#include "resolver/VktResolverPlugin.h"

#include "Interface/IVktAccessResolver.h"
#include "Interface/IVktAuditResolver.h"
#include "Interface/IVktMeasureResolver.h"
#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/IVktParamsResolver.h"
#include "Interface/IVktProtectResolver.h"
#include "Interface/IVktReinforceResolver.h"
#include "Interface/IVktResolverFacade.h"
#include "Interface/IVktSystemConfigResolver.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktInterfaceMgr.h"
#include "resolver/VktAccessResolver.h"
#include "resolver/VktAuditResolver.h"
#include "resolver/VktMeasureResolver.h"
#include "resolver/VktParamsResolver.h"
#include "resolver/VktProtectResolver.h"
#include "resolver/VktReinforceResolver.h"
#include "resolver/VktResolverFacade.h"
#include "resolver/VktSystemConfigResolver.h"

namespace {

struct TopWord {
    const char* name;
    const char* help;
};

// Each parser adds its own words beneath its module word, so these go in first.
const TopWord kTopWords[] = {
    {"access", "access 访问控制模块"},
    {"protect", "protect 系统保护模块"},
    {"log", "log 审计日志模块"},
    {"ima", "ima 完整性度量模块"},
    {"reinforce", "reinforce 加固方案模块"},
    {"config", "config 系统配置模块"},
    {"help", "help 帮助文档"},
};

template <class Impl, class Interface>
void createAndRegister() {
    vktRegisterObject<Interface>(new Impl());  // lives until the process ends
}

}  // namespace

void VktResolverPlugin::loadPlugin() {
    // A missing tree is logged by the lookup; the words then cannot go in.
    if (IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().operator->()) {
        for (const TopWord& word : kTopWords) tree->addItem(word.name, word.help);
    }
    createAndRegister<VktAccessResolver, IVktAccessResolver>();
    createAndRegister<VktProtectResolver, IVktProtectResolver>();
    createAndRegister<VktParamsResolver, IVktParamsResolver>();
    createAndRegister<VktAuditResolver, IVktAuditResolver>();
    createAndRegister<VktMeasureResolver, IVktMeasureResolver>();
    createAndRegister<VktReinforceResolver, IVktReinforceResolver>();
    createAndRegister<VktSystemConfigResolver, IVktSystemConfigResolver>();
    createAndRegister<VktResolverFacade, IVktResolverFacade>();  // looks the parsers up: last
}
