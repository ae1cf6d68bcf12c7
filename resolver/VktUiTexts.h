#pragma once

// Texts shared by the shell and the module command parsers: column titles,
// value words, mode names, labels, dialog prompts and messages. Each is built
// once before main and never destroyed, so threads still printing while the
// process exits never read a destroyed string.

#include <string>
#include <vector>

// Column titles of the text tables.
inline const std::string& titleFunction = *new std::string("功能");
inline const std::string& titleDescription = *new std::string("描述");
inline const std::string& titleName = *new std::string("名称");
inline const std::string& titlePath = *new std::string("路径");
inline const std::string& titleType = *new std::string("类型");
inline const std::string& titleIndex = *new std::string("序号");
inline const std::string& titleState = *new std::string("状态");
inline const std::string& titleTime = *new std::string("时间");
inline const std::string& titleResult = *new std::string("结果");
inline const std::string& titleOption = *new std::string("选项");
inline const std::string& titleUser = *new std::string("用户");
inline const std::string& titleOperation = *new std::string("操作");
inline const std::string& titleParamFormat = *new std::string("参数格式");
inline const std::string& titleProcess = *new std::string("进程");
inline const std::string& titleProcessName = *new std::string("进程名");
inline const std::string& titleMeasureValue = *new std::string("度量值");
inline const std::string& titleIdentifier = *new std::string("标识值");
inline const std::string& titleUserName = *new std::string("用户名");
inline const std::string& titleNicName = *new std::string("网卡名称");
inline const std::string& titleRuleName = *new std::string("规则名");
inline const std::string& titlePolicy = *new std::string("策略");
inline const std::string& titleDirection = *new std::string("方向");
inline const std::string& titlePriority = *new std::string("优先级");
inline const std::string& titleProtocol = *new std::string("协议");
inline const std::string& titlePort = *new std::string("端口");
inline const std::string& titleSoftName = *new std::string("软件名称");
inline const std::string& titleSoftFullName = *new std::string("软件全称");
inline const std::string& titleKernelModule = *new std::string("内核模块");
inline const std::string& titleAuditType = *new std::string("审计类型");
inline const std::string& titleOperationResult = *new std::string("操作结果");

// Words that stand for a value in cells and short answers.
inline const std::string& wordOn = *new std::string("开启");
inline const std::string& wordOff = *new std::string("关闭");
inline const std::string& wordSuccess = *new std::string("成功");
inline const std::string& wordFailure = *new std::string("失败");
inline const std::string& wordAll = *new std::string("全部");
inline const std::string& wordSupported = *new std::string("支持");
inline const std::string& wordUnsupported = *new std::string("不支持");
inline const std::string& wordNotMeasured = *new std::string("未度量");
inline const std::string& wordScanDone = *new std::string("扫描完成");
inline const std::string& wordScanning = *new std::string("正在扫描中");
inline const std::string& wordScanInitial = *new std::string("初始状态");
inline const std::string& wordBlpModel = *new std::string("BLP模型");
inline const std::string& wordBibaModel = *new std::string("Biba模型");
inline const std::string& wordInbound = *new std::string("入");
inline const std::string& wordOutbound = *new std::string("出");
inline const std::string& wordBlock = *new std::string("拦截");
inline const std::string& wordAllow = *new std::string("放行");

// Mode and model lines: the label, then the name, then a line feed.
inline const std::string& labelAllControlModes =
    *new std::string("所有模式:0-关闭,1-审计模式,2-控制模式,3-控制和审计模式\n当前模式:");
inline const std::string& labelAllMeasureModes =
    *new std::string("所有模式:0-关闭,1-审计模式,2-度量模式,3-度量和审计模式\n当前模式:");
inline const std::string& labelAllModels =
    *new std::string("所有模型:1-BLP模型,2-Biba模型\n当前访问控制模型为:");
inline const std::vector<std::string>& controlModeNames =
    *new std::vector<std::string>{"关闭", "审计模式", "控制模式", "控制和审计模式"};
inline const std::vector<std::string>& measureModeNames =
    *new std::vector<std::string>{"关闭", "审计模式", "度量模式", "度量和审计模式"};

// Lead-in labels, each followed directly by its value.
inline const std::string& labelPageTotal = *new std::string("数据总页数:");
inline const std::string& labelPageCurrent = *new std::string("当前页码:");
inline const std::string& labelScanState = *new std::string("当前扫描状态:");
inline const std::string& labelTimeInterval = *new std::string("当前度量时间间隔:");
inline const std::string& labelAppSignState = *new std::string("应用验签功能:");
inline const std::string& labelKernelSignState = *new std::string("内核模块验签功能:");

// Dialog headings and field labels.
inline const std::string& promptEnterInfo = *new std::string("请输入信息\n");
inline const std::string& promptEnterObjectInfo = *new std::string("请输入客体信息\n");
inline const std::string& promptEnterRuleInfo = *new std::string("请输入规则信息");
inline const std::string& promptChangeRuleInfo =
    *new std::string("修改规则信息，回车表示该项不修改");
inline const std::string& fieldRulePolicy = *new std::string("策略方式，拦截(0),放行(1)");
inline const std::string& fieldRuleDirection =
    *new std::string("方向，入方向(0),出方向(1),全部(2)");
inline const std::string& fieldRulePriority = *new std::string("优先级(1-100，1为最高级)");
inline const std::string& fieldRuleProtocol = *new std::string("协议类型，全部(0),TCP(1),UDP(2)");
inline const std::string& fieldRulePortRange = *new std::string("端口范围(xx-xx)，*表示所有");
inline const std::string& fieldRuleIpRange = *new std::string("IP范围(xx-xx)，*表示所有");
inline const std::string& fieldRuleProcessPath = *new std::string("进程路径(可选)");
inline const std::string& fieldRuleDescription = *new std::string("描述(可选)");

// Messages.
inline const std::string& helpHint = *new std::string(
    "默认输出所有帮助文档，查看单个模块的帮助文档命令:<MODULE> help，如:log help\n");
inline const std::string& msgParamError =
    *new std::string("\n\033[31m 参数错误，请按提示，重新输入 \033[0m");
// A typed command whose request(s) could not be sent.
inline const std::string& msgAgentNotConnected =
    *new std::string("\033[31m [Error]  \033[0m agent is not connected");
// Followed by what could not be started and the system's reason.
inline const std::string& msgCannotStart =
    *new std::string("\033[31m [Error]  \033[0m cannot start ");
inline const std::string& msgNoReport = *new std::string("度量失败暂无报告");
inline const std::string& msgScanNotStarted = *new std::string("当前未开始扫描");

// Name of a value from a label table (controlModeNames, measureModeNames, the
// rule list's directions and protocols); an empty text for a value the table
// does not hold (the value comes from the agent).
inline const std::string& vktModeName(const std::vector<std::string>& names, long long value) {
    static const std::string& none = *new std::string();
    if (value < 0 || value >= static_cast<long long>(names.size())) return none;
    return names[static_cast<size_t>(value)];
}

// Audit log and integrity measurement screens.
inline const std::string& msgFullScanFirst = *new std::string("请先全盘扫描一次后，再操作");
inline const std::string& labelSecureBoot = *new std::string("SecureBoot");
inline const std::string& labelTrustedModule = *new std::string("TCM2.0");
