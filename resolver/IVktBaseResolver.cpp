#include "Interface/IVktBaseResolver.h"

#include <cstdio>

#include "Interface/IVktOneReinforceMgr.h"
#include "Interface/IVktSessionManager.h"
#include "Interface/VktInterfacePtr.h"
#include "base/VktConsoleOutput.h"
#include "base/VktManagerFactory.h"
#include "base/VktVisibleText.h"
#include "resolver/VktSendTally.h"

void IVktBaseResolver::queryInitState() {}

void IVktBaseResolver::showError() {
    // The text may quote the agent or the file system.
    std::string line = "\033[31m [Error]  \033[0m";
    vktAppendVisible(line, errorText);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    errorText.clear();
}

void IVktBaseResolver::reservedHook() {}

bool IVktBaseResolver::hasResultHandler(const Vkt::ComDefine::ECmdType& cmd) {
    return resultHandlers.find(cmd) != resultHandlers.end();
}

bool IVktBaseResolver::isOneThreeOn() {
    VktInterfacePtr<IVktOneReinforceMgr> mgr;
    if (!mgr) return false;
    return mgr->getOneThreeConfig().nstate() == 1;
}

namespace {

bool sendNow(const std::string& body, int cmd, int module) {
    std::shared_ptr<IVktSessionManager> session =
        VktManagerFactory::getInstance().getSessionManager();
    const bool delivered = session && session->sendMsg(body, cmd, module);
    VktSendTally::record(delivered);
    return delivered;
}

}  // namespace

bool IVktBaseResolver::sendRequest(const std::string& body, int cmd, int module) {
    // A display's follow-up: nothing is sent under the console lock, so it
    // leaves once the display's output is done, in the order asked for.
    if (VktConsoleOutput::insideGuard()) {
        VktConsoleOutput::afterOutput([body, cmd, module] { sendNow(body, cmd, module); });
        return true;
    }
    return sendNow(body, cmd, module);
}
