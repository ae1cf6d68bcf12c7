// access usb: the USB storage control mode and the device list.

#include <string>

#include "Interface/IVktDevCtlMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.DevControl.pb.h"
#include "resolver/VktAccessResolver.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace Dev = Vkt::DevControl;
using Args = VktAccessResolver::Args;

namespace {

// The function the console controls: device type 0, subtype 8 (USB mass storage).
constexpr int kUsbDevType = 0;
constexpr int kUsbStorageSubType = 8;

Dev::DevFuncEnableInfo usbStorageFunction() {
    Dev::DevFuncEnableInfo info;
    info.set_ndevtype(kUsbDevType);
    info.set_nsubtype(kUsbStorageSubType);
    return info;
}

}  // namespace

bool VktAccessResolver::onUsbCurMode(const Args&) {
    sendRequest(requestBytes(usbStorageFunction()), Com::devcontrol_getFuncEnable,
                Com::Module_DevControl);
    return true;
}

bool VktAccessResolver::onUsbSetMode(const Args& args) {
    int mode = 0;
    if (!readSwitchArg(args, 3, mode, errorText)) return false;
    Dev::DevFuncEnableInfo req = usbStorageFunction();
    req.set_nopen(mode);
    sendRequest(requestBytes(req), Com::devcontrol_configFuncEnable, Com::Module_DevControl);
    return true;
}

bool VktAccessResolver::onUsbList(const Args&) {
    sendRequest(std::string(), Com::devcontrol_getUsbDev, Com::Module_DevControl);
    return true;
}

// Sends that one device as the agent listed it, with its permission changed.
bool VktAccessResolver::onSetUsb(const Args& args) {
    Dev::DevUsbInfoList devices = cachedAnswer(&IVktDevCtlMgr::getDevUsbInfoList);
    int row = 0;
    if (!readRowArgs(args, 2, devices.usblist_size(), row, errorText)) return false;
    if (args[1] != "true" && args[1] != "false") {
        errorText = kValueOutOfRange;
        return false;
    }
    Dev::DevUsbInfo device = devices.usblist(row - 1);
    device.set_npass(args[1] == "true" ? 1 : 0);
    sendRequest(requestBytes(device), Com::devcontrol_configUsbWhilelist, Com::Module_DevControl);
    return true;
}

void VktAccessResolver::showUsbMode() {
    Dev::DevFuncEnableInfo info = cachedAnswer(&IVktDevCtlMgr::getDevFuncEnableInfo);
    if (info.ndevtype() != kUsbDevType || info.nsubtype() != kUsbStorageSubType) return;
    // A mode the list does not hold (from the agent) shows no name.
    printLine(labelAllControlModes + vktModeName(controlModeNames, info.nopen()));
}

void VktAccessResolver::showUsbList() {
    Dev::DevUsbInfoList devices = cachedAnswer(&IVktDevCtlMgr::getDevUsbInfoList);
    VktTextTable table;
    table.build(VktTableColumns{
        5, {10, 20, 20, 20, 20}, {titleIndex, "供应商ID", "产品识别码", "权限", titleState}});
    for (int i = 0; i < devices.usblist_size(); ++i) {
        const Dev::DevUsbInfo& device = devices.usblist(i);
        table.addRow(
            AlignLeft,
            {std::to_string(i + 1), std::to_string(device.nvid()), std::to_string(device.npid()),
             device.npass() == 1 ? "启用" : "禁用", device.nuse() == 1 ? "已插入" : "未插入"});
    }
    table.print();
    table.destroy();
}
