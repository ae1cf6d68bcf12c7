/*
 * Holds every help screen's text, grouped by module word (access, log, ima, protect, reinforce,
 * config); each group has a banner, a command-format line, a submodule line, one heading per
 * submodule and that submodule's option lines. Each name is an inline reference to a string made
 * with new and never deleted, so every translation unit shares one object and the text stays valid
 * even while other static objects are destroyed at exit. The log group is what VktAuditResolver
 * prints in showHelp, and its option lines are also handed to addOptions with their handlers.
 */
#pragma once

// Help texts of the module help screens. An option line has three fields
// separated by single blanks (word, title, description) so that it fills one
// row of a help table and serves as the word's help line in the command tree.
// Built once before main and never destroyed.

#include <string>

// Help line of the word "help".
inline const std::string& helpWord = *new std::string("help 帮助文档");

// Option lines shared by several modules.
inline const std::string& helpCurMode =
    *new std::string("-curmode 查看当前模式 显示所有模式，并标明当前模式");
// Mode numbers 0 to 3 of the shared -setmode line; the ima group carries its own -setmode line,
// helpImaSetMode, with the same numbers.
inline const std::string& helpSetMode =
    *new std::string("-setmode 设置当前模式 0:关闭,1:审计模式,2:控制模式,3:控制和审计模式");
// Paging text of -list: first page by default, P and N step back and forward, a number jumps;
// helpStaticList repeats it for ima.
inline const std::string& helpList =
    *new std::string("-list 查看列表 默认显示第一页，加P和N显示上一页和下一页,加数字进行跳页");

// Help screen of the module word "access".
inline const std::string& helpBannerAccess = *new std::string(
    "...................................访问控制<\033[1;36maccess\033[0m>.........................."
    ".........");
// \033[1;36m switches the terminal to bold cyan and \033[0m resets it, so the module word stands
// out; the leading newline leaves a blank line after the banner.
inline const std::string& helpFormatAccess =
    *new std::string("\n命令格式:\033[1;36maccess\033[0m <SUBMODULE> <OPTIONS>");
// Submodule words use \033[1;35m, bold magenta, to set them apart from the cyan module word.
inline const std::string& helpSubmodulesAccess =
    *new std::string("访问控制子模块<SUBMODULE>有:强制访问<\033[1;35mmac\033[0m>");
inline const std::string& helpHeadingMac =
    *new std::string("\n强制访问<\033[1;35mmac\033[0m>子功能参数<OPTIONS>如下：");
// -curmodel (access-control model) and the shared -curmode differ by one letter and are separate
// options.
inline const std::string& helpCurModel =
    *new std::string("-curmodel 查看当前访问控制模型 显示所有模型，并标明当前模型");
// Model numbers: 1 is BLP, 2 is Biba.
inline const std::string& helpSetModel =
    *new std::string("-setmodel 设置当前模型 后接模型类型数字，1:BLP模型,2:Biba模型");
inline const std::string& helpUserList =
    *new std::string("-userlist 查看所有用户 列出当前系统所有已存在的用户和用户序号");
// Subject levels run from 1 to 10, 1 being the lowest; the object lines below use the same range.
inline const std::string& helpSubList = *new std::string(
    "-sublist 查看主体等级列表 需要等级参数(1-10级,1为最小等级),列出该等级的所有数据");
inline const std::string& helpSubAdd =
    *new std::string("-subadd 增加主体项 需要等级参数和用户序号，根据序号增加");
inline const std::string& helpSubDel =
    *new std::string("-subdel 删除主体项 需要等级参数和用户序号，根据序号删除");
inline const std::string& helpObjList = *new std::string(
    "-objlist 查看客体等级列表 需要等级参数和类型(等级:1-10级,1为最小等级,类型:dir、file)");
inline const std::string& helpObjAdd =
    *new std::string("-objadd 增加客体项 需要等级参数和类型(dir、file)，增加一个该等级的项");
inline const std::string& helpObjDel = *new std::string(
    "-objdel 删除客体项 需要等级参数和类型(dir、file)，根据序号删除一个该等级的项");
// The path and description prompts of this dialog have the same meaning as the two fields
// askExceptionProcess asks for.
inline const std::string& helpMacProAdd =
    *new std::string("-proadd 主体进程添加 根据提示输入用户名、进程文件路径、描述");
inline const std::string& helpMacProDel =
    *new std::string("-prodel 主体进程删除 需要主体进程列表中的序号");
// The row is a number from the subject process list, which is numbered from 1.
inline const std::string& helpMacProChange =
    *new std::string("-prochange 主体进程修改 需要主体进程列表中的序号");
inline const std::string& helpMacProList = *new std::string("-prolist 主体进程列表 需要用户名");
// Unlike helpHeadingMac this heading has no leading newline, so it follows the previous table
// directly.
inline const std::string& helpHeadingNac =
    *new std::string("网络控制<\033[1;35mnac\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpDevList =
    *new std::string("-devlist 查看网卡设备列表 查看网卡设备状态列表");
// -setdev takes a list number and sets whether that network card may be used.
inline const std::string& helpSetDev =
    *new std::string("-setdev 设置网卡状态 根据序号，设置网卡当前是否可用");
inline const std::string& helpRuleList = *new std::string("-rulelist 查看规则列表 查看规则列表");
inline const std::string& helpRuleAdd =
    *new std::string("-ruleadd 增加单个规则 会提示输入规则的多个相关数据");
inline const std::string& helpRuleDel = *new std::string("-ruledel 删除规则 根据序号删除规则");
// Fields left empty in the -rulechange dialog keep their current values; the name is not asked.
inline const std::string& helpRuleChange =
    *new std::string("-rulechange 修改规则 提示输入除名称之外的数据，不输入则是维持当前值");
inline const std::string& helpHeadingUsb =
    *new std::string("USB存储设备<\033[1;35musb\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpUsbList =
    *new std::string("-list usb设备列表 获取所有usb设备列表状态");
// onSetUsb accepts only the exact words true and false and sends npass 1 or 0 for the listed
// device.
inline const std::string& helpSetUsb =
    *new std::string("-setusb 设置usb设备状态 后接列表序号和状态值(true:启用,false:禁用)");

// Help screen of the module word "log".
inline const std::string& helpBannerLog = *new std::string(
    "...................................审计日志<\033[1;36mlog\033[0m>............................."
    "......");
// Format of the log module: module word, submodule, then sub-options rather than options.
inline const std::string& helpFormatLog =
    *new std::string("\n命令格式:\033[1;36mlog\033[0m <SUBMODULE> <SUBOPTIONS>");
inline const std::string& helpSubmodulesLog =
    *new std::string("审计日志子模块<SUBMODULE>有:安全日志<\033[1;35msec\033[0m>");
// Two literals joined into one line; sub-options may appear together, and an absent one means all,
// as resetRequests sets.
inline const std::string& helpHeadingSec = *new std::string(
    "\n安全日志<\033[1;35msec\033[0m>只有查询日志一个功能，子选项<SUBOPTIONS>"
    "可以同时多个存在，没有该选项默认为所有，具体如下：");
// The log options start with two dashes; the range is read by readTimeRange as local 00:00:00 of
// the first day to 23:59:59 of the second.
inline const std::string& helpLogTime =
    *new std::string("--time 开始时间和结束时间 yyyy-mm-dd:yyyy-mm-dd");
// The numbers index auditTypeCodes in onAuditType: 1 gives code 10, 4 gives 40; 0 is also accepted
// and queries every type.
inline const std::string& helpLogAudit =
    *new std::string("--audit 审计类型 1:完整性度量,2:访问控制,3:系统保护,4:加固方案");
inline const std::string& helpLogUser = *new std::string("--user 用户 用户名称,如:root");
// onResult also accepts 0, which queries both results.
inline const std::string& helpLogResult = *new std::string("--result 结果类型 1:成功,2:失败");
// Pages count from 1; onPage refuses smaller numbers and clamps larger ones to the last page.
inline const std::string& helpLogPage = *new std::string("--page 当前日志数据页码");
// No option word here, only a title: the whole string is the help of the "sec" sub-item under
// "log".
inline const std::string& helpSecWord = *new std::string("安全日志子模块");

// Help screen of the module word "ima".
inline const std::string& helpBannerIma = *new std::string(
    "...................................完整性度量<\033[1;36mima\033[0m>..........................."
    "........");
inline const std::string& helpFormatIma =
    *new std::string("\n命令格式:\033[1;36mima\033[0m <SUBMODULE> <OPTIONS>");
// The escape sequence is split between two literals; adjacent literal concatenation rejoins it
// into one \033[1;35m.
inline const std::string& helpSubmodulesIma = *new std::string(
    "完整性度量子模块<SUBMODULE>有:完整性报告<\033[1;35mreport\033[0m>、文件度量<\033[1;"
    "35mstatic\033[0m>");
// Word lines have two fields, the word and its title, for the command tree.
inline const std::string& helpReportWord = *new std::string("report 完整性报告子模块");
inline const std::string& helpStaticWord = *new std::string("static 文件度量子模块");
inline const std::string& helpHeadingReport =
    *new std::string("\n完整性报告<\033[1;35mreport\033[0m>子功能参数<OPTIONS>如下：");
// -funclist lists the state of supported functions such as secureBoot and TCM2.0.
inline const std::string& helpFuncList = *new std::string(
    "-funclist 查看功能列表 查看系统当前支持的一些功能状态，如secureBoot、TCM2.0等");
inline const std::string& helpCreState =
    *new std::string("-crestate 查看可信状态 查看系统当前可信度量各个节点的状态");
inline const std::string& helpCreList =
    *new std::string("-crelist 查看可信报告 查看系统当前可信度量各个节点的度量值");
inline const std::string& helpHeadingStatic =
    *new std::string("文件度量<\033[1;35mstatic\033[0m>子功能参数<OPTIONS>如下：");
// -scan starts the static scan; the list is meant to be viewed once the scan has finished.
inline const std::string& helpStaticScan =
    *new std::string("-scan 开始扫描 开始静态扫描，并进行等待扫描结束再去查看扫描列表");
// Same numbers as helpSetMode, with measurement where that line has control.
inline const std::string& helpImaSetMode =
    *new std::string("-setmode 设置当前模式 0:关闭,1:审计模式,2:度量模式,3:度量和审计模式");
inline const std::string& helpScanState =
    *new std::string("-scanstate 当前扫描状态 列出当前扫描完成状态");
inline const std::string& helpStaticList =
    *new std::string("-list 扫描列表查看 默认显示第一页，加P和N显示上一页和下一页,加数字进行跳页");
// The option word keeps its mixed case, singleScan, and takes a file or directory path.
inline const std::string& helpSingleScan =
    *new std::string("-singleScan 单项扫描 需要路径参数,文件或目录都可以");

// Help screen of the module word "protect".
inline const std::string& helpBannerProtect = *new std::string(
    "...................................系统保护<\033[1;36mprotect\033[0m>........................."
    "..........");
inline const std::string& helpFormatProtect =
    *new std::string("\n命令格式:\033[1;36mprotect\033[0m <SUBMODULE> <OPTIONS>");
// Several literals joined into one line, with escape sequences split across them as in the ima
// line.
inline const std::string& helpSubmodulesProtect = *new std::string(
    "系统保护子模块<SUBMODULE>有:进程文件保护<\033[1;35mprogress\033[0m>、应用验签<\033[1;"
    "35mappsign\033[0m>、内核模块防卸载(\033[1;35mkernel\033[0m)、内核模块防加载(\033[1;"
    "35mkernelblk\033[0m)、内核模块验签(\033[1;35mkernelsign\033[0m)、关键目录防篡改(\033[1;"
    "35mdir\033[0m)、关键文件防篡改(\033[1;35mfile\033[0m)");
inline const std::string& helpHeadingProgress =
    *new std::string("\n进程文件保护<\033[1;35mprogress\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpProgressAdd =
    *new std::string("-add 增加进程项 增加进程，提示输入多个进程相关数据");
inline const std::string& helpProgressDel = *new std::string("-del 删除进程项 根据序号，删除进程");
inline const std::string& helpProgressChange =
    *new std::string("-change 修改进程项 根据序号，提示更新相关数据");
// The -pro options of progress take a row of the process item list, while -prodel and -prochange
// take a row of its exception list.
inline const std::string& helpExceptionAdd =
    *new std::string("-proadd 增加例外进程 根据进程项列表序号，增加例外进程");
inline const std::string& helpExceptionDel =
    *new std::string("-prodel 删除例外进程 根据例外进程序号，删除例外进程");
inline const std::string& helpExceptionChange =
    *new std::string("-prochange 修改例外进程 根据例外进程序号，修改例外进程");
inline const std::string& helpExceptionList =
    *new std::string("-prolist 例外进程列表 根据进程项列表序号，列出该进程项的所有例外进程");
inline const std::string& helpHeadingAppsign =
    *new std::string("应用验签<\033[1;35mappsign\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpAppSignState =
    *new std::string("-state 查看当前验签状态 显示当前应用验签开关状态");
// Sign state 0 is off and 1 is on; helpKernelSignSetState uses the same numbers.
inline const std::string& helpAppSignSetState =
    *new std::string("-setstate 设置当前验签状态 设置验签状态,0:关闭,1:开启");
inline const std::string& helpHeadingKernel =
    *new std::string("内核模块防卸载<\033[1;35mkernel\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpKernelAdd =
    *new std::string("-add 增加内核模块项 增加内核模块，提示输入多个内核模块相关数据");
inline const std::string& helpKernelChange =
    *new std::string("-change 修改内核模块项 根据序号，提示更新相关数据");
inline const std::string& helpKernelDel =
    *new std::string("-del 删除内核模块项 根据序号，删除内核模块");
// The kernelblk heading has no option lines of its own in this group.
inline const std::string& helpHeadingKernelblk =
    *new std::string("内核模块防加载<\033[1;35mkernelblk\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpHeadingKernelsign =
    *new std::string("内核模块验签<\033[1;35mkernelsign\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpKernelSignState =
    *new std::string("-state 查看当前验签状态 显示当前内核模块验签开关状态");
inline const std::string& helpKernelSignSetState =
    *new std::string("-setstate 设置当前验签状态 设置验签状态,0:关闭,1:开启");
inline const std::string& helpHeadingDir =
    *new std::string("关键目录防篡改<\033[1;35mdir\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpDirAdd =
    *new std::string("-add 增加目录项 增加目录，提示输入多个目录相关数据");
inline const std::string& helpDirChange =
    *new std::string("-change 修改目录项 根据序号，提示更新相关数据");
inline const std::string& helpDirDel = *new std::string("-del 删除目录项 根据序号，删除目录");
inline const std::string& helpHeadingFile =
    *new std::string("关键文件防篡改<\033[1;35mfile\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpFileAdd =
    *new std::string("-add 增加文件项 增加文件，提示输入多个文件相关数据");
inline const std::string& helpFileChange =
    *new std::string("-change 修改文件项 根据序号，提示更新相关数据");
inline const std::string& helpFileDel = *new std::string("-del 删除文件项 根据序号，删除文件");
// Softunload follows the add, change and delete pattern of the other protect items.
inline const std::string& helpHeadingSoftunload =
    *new std::string("软件防卸载模块防卸载<\033[1;35msoftunload\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpSoftUnloadAdd = *new std::string(
    "-add 增加软件防卸载模块项 增加软件防卸载模块，提示输入多个软件防卸载模块相关数据");
inline const std::string& helpSoftUnloadChange =
    *new std::string("-change 修改软件防卸载模块项 根据序号，提示更新相关数据");
inline const std::string& helpSoftUnloadDel =
    *new std::string("-del 删除软件防卸载模块项 根据序号，删除软件防卸载模块");

// Help screen of the module word "reinforce".
inline const std::string& helpBannerReinforce = *new std::string(
    "...................................加固方案<\033[1;36mreinforce\033[0m>......................."
    ".........");
// Format of the reinforce module, with the same layout as the other modules.
inline const std::string& helpFormatReinforce =
    *new std::string("\n命令格式:\033[1;36mreinforce\033[0m <SUBMODULE> <OPTIONS>");
inline const std::string& helpSubmodulesReinforce = *new std::string(
    "加固方案子模块<SUBMODULE>有:一键加固<\033[1;35mone\033[0m>安全基线<\033[1;35msecbaseline\033["
    "0m>");
inline const std::string& helpHeadingOne =
    *new std::string("\n一键加固<\033[1;35mone\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpOneMode = *new std::string("-mode 查看加固模式 显示当前所处模式");
// Policy numbers: 1 high, 2 medium, 3 custom.
inline const std::string& helpOneSetPolicy =
    *new std::string("-setpolicy 设置一键加固策略 1:高级,2:中级,3:自定义");
inline const std::string& helpOnePolicy = *new std::string("-policy 查看一键加固策略 显示当前策略");
// -setthree takes the words true and false, like -setusb.
inline const std::string& helpOneSetThree =
    *new std::string("-setthree 一键三权设置 设置开(true)和关(false)");
inline const std::string& helpOneThree =
    *new std::string("-three 一键三权状态 查询一键三权开关状态");
inline const std::string& helpOneProcess =
    *new std::string("-process 查询一键加固配置进度 最近一次配置的进度");
inline const std::string& helpHeadingSecbaseline =
    *new std::string("安全基线<\033[1;35msecbaseline\033[0m>子功能参数<OPTIONS>如下：");
inline const std::string& helpBaselineScan =
    *new std::string("-scan 开始扫描 对系统的安全配置进行扫描");
// The description field holds a newline, so this line prints on two lines.
inline const std::string& helpBaselineList =
    *new std::string("-list 查看列表状态 列出所有功能,默认显示第一页\n加P和N显示上一页和下一页");
inline const std::string& helpBaselineSetItem =
    *new std::string("-setitem 设置项的状态 根据序号和功能类型设置状态值");
inline const std::string& helpBaselineOneConfig =
    *new std::string("-oneconfig 一键配置 一键配置成建议模板");
inline const std::string& helpBaselineResetConfig =
    *new std::string("-resetconfig 恢复配置 恢复成原始模板");
// -level reads the security level and -setlevel configures it.
inline const std::string& helpBaselineLevel = *new std::string("-level 安全等级 获取安全等级");
inline const std::string& helpBaselineSetLevel =
    *new std::string("-setlevel 配置安全等级 配置安全等级");

// Help screen of the module word "config".
inline const std::string& helpBannerConfig = *new std::string(
    "...................................系统配置<\033[1;36mconfig\033[0m>.........................."
    ".........");
inline const std::string& helpFormatConfig =
    *new std::string("\n命令格式:\033[1;36mconfig\033[0m <SUBMODULE> <OPTIONS>");
inline const std::string& helpSubmodulesConfig =
    *new std::string("系统配置子模块<SUBMODULE>有:策略管理<\033[1;35mpolicy\033[0m>");
inline const std::string& helpHeadingPolicy =
    *new std::string("\n策略管理<\033[1;35mpolicy\033[0m>子功能参数<OPTIONS>如下：");
// The option word is -inport as written; an import is handed on to each function module to take
// effect.
inline const std::string& helpPolicyImport =
    *new std::string("-inport 策略导入 策略导入会分发到各个功能模块进行生效");
// -export gathers the policies configured so far and serializes them into a file.
inline const std::string& helpPolicyExport =
    *new std::string("-export 策略导出 将目前已配置的策略集中序列化到文件中");
