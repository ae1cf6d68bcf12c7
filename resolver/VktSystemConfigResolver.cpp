/*
 * Adds the config module's policy sub-words to the command tree and maps its two options to
 * handlers; parseCommand routes "policy <option> ..." to them. Both handlers go through
 * askPathAndSend, which prompts for an absolute path, has the given body turn it into a serialized
 * request and sends that to the systemConfig module. A handler's result reaches the facade as
 * whether the command was accepted; false makes it show help and the parameter error.
 */
#include "resolver/VktSystemConfigResolver.h"

#include <cstdio>

#include "Interface/IVktCmdTreeMgr.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemConfig.pb.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktTextTable.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace Cfg = Vkt::SystemConfig;

VktSystemConfigResolver::VktSystemConfigResolver() {
    // A null tree skips the two sub-words below; the pointer is still handed to addOptions.
    IVktCmdTreeMgr* tree = VktInterfacePtr<IVktCmdTreeMgr>().get();
    if (tree) {
        tree->addSubItem("config", "help", helpWord);
        tree->addSubItem("config", "policy", "policy 策略管理子模块");
    }
    using Row = VktOptionRow<VktSystemConfigResolver, Args>;
    addOptions(policyOptions, tree, "policy", this,
               {Row{helpPolicyImport, &VktSystemConfigResolver::onInport},
                Row{helpPolicyExport, &VktSystemConfigResolver::onExport}});
}

void VktSystemConfigResolver::showHelp() {
    printHelpScreen({helpBannerConfig, helpFormatConfig, helpSubmodulesConfig},
                    helpColumns(15, 20, 66),
                    {{helpHeadingPolicy, {helpPolicyImport, helpPolicyExport}}});
}

void VktSystemConfigResolver::queryInitState() {}

bool VktSystemConfigResolver::parseCommand(const std::vector<std::string>& words) {
    // "policy <option> x y" calls the option's handler with the args {"x", "y"}; a lone "policy",
    // another first word or an unknown option returns false.
    if (words.size() < 2 || words[0] != "policy") return false;
    auto handler = policyOptions.find(words[1]);
    if (handler == policyOptions.end()) return false;
    return handler->second(Args(words.begin() + 2, words.end()));
}

bool VktSystemConfigResolver::askPathAndSend(
    const char* heading, const char* label, int command,
    const std::function<std::string(const std::string&)>& body) {
    printLine(heading);
    std::string path;
    // The agent resolves a relative path against its own working directory,
    // so the path is made absolute here, where it was checked.
    PromptResult result = promptField(label, false, fieldCheckAbsolutePath, errorText, path);
    // Too many invalid entries reject the command; any other result that is not an acceptance,
    // such as quit, sends nothing yet still counts as accepted.
    if (result == PromptResult::TooManyErrors) return false;
    if (result != PromptResult::Accepted) return true;
    // body builds the request bytes from the checked path; the send itself is counted by any open
    // send tally.
    sendRequest(body(path), command, Com::Module_systemConfig);
    return true;
}

bool VktSystemConfigResolver::onInport(Args) {
    return askPathAndSend("请输入策略文件路径", "file absolute path",
                          Com::systemconfig_policyImport, [](const std::string& path) {
                              // The request type is the only difference between import and export:
                              // each carries just the path.
                              Cfg::PolicyInportReq req;
                              req.set_strpath(path);
                              return requestBytes(req);
                          });
}

bool VktSystemConfigResolver::onExport(Args) {
    return askPathAndSend("请输入策略文件导出路径", "dir absolute path",
                          Com::systemconfig_policyOutput, [](const std::string& path) {
                              Cfg::PolicyExportReq req;
                              req.set_strpath(path);
                              return requestBytes(req);
                          });
}
