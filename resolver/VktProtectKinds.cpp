/*
 * Builds the table of the six protected lists and the lookups over it. protectKinds builds a heap
 * vector on first call that is never freed, so the rows and the references handed out stay valid
 * even during static destruction. Each row ties a submodule word to its protocol commands, count
 * cache, exception kind, member pointers into VktProtectResolver for its page index and options,
 * help lines, table columns and ten handlers. protectKind and protectKindByExceptions scan the
 * rows in order. protectListCount trusts the cached count only when it was made for the row's own
 * content type.
 */
#include "resolver/VktProtectKinds.h"

#include "Vkt.ComDefine.pb.h"
#include "resolver/VktHelpTexts.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace SP = Vkt::SystemProtect;
using P = VktProtectResolver;

namespace {

// Prepends the index column of width 10; e.g. widths {30, 20} become {10, 30, 20} with a column
// count of 3. Both vectors are taken by value, so the inserts change copies.
VktTableColumns itemColumns(std::vector<int> widths, std::vector<std::string> titles) {
    widths.insert(widths.begin(), 10);
    titles.insert(titles.begin(), titleIndex);
    return VktTableColumns{static_cast<int>(widths.size()), widths, titles};
}

}  // namespace

const std::vector<VktProtectKindRow>& protectKinds() {
    // Initialised once under the language's rule for function-local statics. kernelblk and
    // softunload use protect_GetCount2/protect_GetContent2 and their own count caches, while the
    // other four share protect_Count, protect_GetContent and getContentCountAsr. kernelblk reuses
    // the kernel help lines, and softunload alone has no exception kind.
    static const std::vector<VktProtectKindRow>& kinds = *new std::vector<VktProtectKindRow>{
        {"progress",
         "progress 进程文件保护子模块",
         Com::State_pro,
         SP::Content_pro,
         Com::protect_Count,
         Com::protect_GetContent,
         &IVktProtectMgr::getContentCountAsr,
         Com::protect_ConfigProContent,
         P::kProgressExceptions,
         &P::progressPageIndex,
         &P::progressOptions,
         &helpProgressAdd,
         &helpProgressChange,
         &helpProgressDel,
         itemColumns({20, 30, 20}, {titleProcessName, titlePath, titleDescription}),
         {&P::onProgressCurMode, &P::onProgressSetMode, &P::onProgressList, &P::onProgressAdd,
          &P::onProgressChange, &P::onProgressDel, &P::onProgressProAdd, &P::onProgressProDel,
          &P::onProgressProChange, &P::onProgressProList}},
        {"kernel",
         "kernel 内核模块防卸载",
         Com::State_kenerl,
         SP::Content_kernel,
         Com::protect_Count,
         Com::protect_GetContent,
         &IVktProtectMgr::getContentCountAsr,
         Com::protect_ConfigKernelContent,
         P::kKernelExceptions,
         &P::kernelPageIndex,
         &P::kernelOptions,
         &helpKernelAdd,
         &helpKernelChange,
         &helpKernelDel,
         itemColumns({20, 30, 20}, {titleKernelModule, titlePath, titleDescription}),
         {&P::onKernelCurMode, &P::onKernelSetMode, &P::onKernelList, &P::onKernelAdd,
          &P::onKernelChange, &P::onKernelDel, &P::onKernelProAdd, &P::onKernelProDel,
          &P::onKernelProChange, &P::onKernelProList}},
        {"kernelblk",
         "kernelblk 内核模块防加载",
         Com::State_kernelBlk,
         SP::Content_kernelBlk,
         Com::protect_GetCount2,
         Com::protect_GetContent2,
         &IVktProtectMgr::getKernelBlkCountAsr,
         Com::protect_configKernelBlkContent,
         P::kKernelBlkExceptions,
         &P::kernelBlkPageIndex,
         &P::kernelBlkOptions,
         &helpKernelAdd,
         &helpKernelChange,
         &helpKernelDel,
         itemColumns({20, 30, 20}, {titleKernelModule, titlePath, titleDescription}),
         {&P::onKernelBlkCurMode, &P::onKernelBlkSetMode, &P::onKernelBlkList, &P::onKernelBlkAdd,
          &P::onKernelBlkChange, &P::onKernelBlkDel, &P::onKernelBlkProAdd, &P::onKernelBlkProDel,
          &P::onKernelBlkProChange, &P::onKernelBlkProList}},
        {"softunload",
         "softunload 软件防卸载模块",
         Com::State_softunload,
         SP::Content_softunload,
         Com::protect_GetCount2,
         Com::protect_GetContent2,
         &IVktProtectMgr::getSoftUnloadCountAsr,
         Com::protect_configSoftUnloadContent,
         P::kNoExceptions,
         &P::softUnloadPageIndex,
         &P::softUnloadOptions,
         &helpSoftUnloadAdd,
         &helpSoftUnloadChange,
         &helpSoftUnloadDel,
         itemColumns({20, 30, 20}, {titleSoftName, titleSoftFullName, titleDescription}),
         {&P::onSoftUnloadCurMode, &P::onSoftUnloadSetMode, &P::onSoftUnloadList,
          &P::onSoftUnloadAdd, &P::onSoftUnloadChange, &P::onSoftUnloadDel, &P::onSoftUnloadProAdd,
          &P::onSoftUnloadProDel, &P::onSoftUnloadProChange, &P::onSoftUnloadProList}},
        {"dir",
         "dir 关键目录防篡改",
         Com::State_dir,
         SP::Content_dir,
         Com::protect_Count,
         Com::protect_GetContent,
         &IVktProtectMgr::getContentCountAsr,
         Com::protect_ConfigDirContent,
         P::kDirExceptions,
         &P::dirPageIndex,
         &P::dirOptions,
         &helpDirAdd,
         &helpDirChange,
         &helpDirDel,
         itemColumns({30, 20}, {titlePath, titleDescription}),
         {&P::onDirCurMode, &P::onDirSetMode, &P::onDirList, &P::onDirAdd, &P::onDirChange,
          &P::onDirDel, &P::onDirProAdd, &P::onDirProDel, &P::onDirProChange, &P::onDirProList}},
        {"file",
         "file 关键文件防篡改",
         Com::State_file,
         SP::Content_file,
         Com::protect_Count,
         Com::protect_GetContent,
         &IVktProtectMgr::getContentCountAsr,
         Com::protect_ConfigFileContent,
         P::kFileExceptions,
         &P::filePageIndex,
         &P::fileOptions,
         &helpFileAdd,
         &helpFileChange,
         &helpFileDel,
         itemColumns({30, 20}, {titlePath, titleDescription}),
         {&P::onFileCurMode, &P::onFileSetMode, &P::onFileList, &P::onFileAdd, &P::onFileChange,
          &P::onFileDel, &P::onFileProAdd, &P::onFileProDel, &P::onFileProChange,
          &P::onFileProList}},
    };
    return kinds;
}

const VktProtectKindRow* protectKind(int contentType) {
    // Linear scan of six rows; the first matching row is returned and an unknown type gives null.
    for (const auto& kind : protectKinds())
        if (kind.content == contentType) return &kind;
    return nullptr;
}

const VktProtectKindRow* protectKindByExceptions(int exceptionKind) {
    // Softunload carries kNoExceptions, so without this test a lookup for it would return that row
    // even though its items have no exception processes.
    if (exceptionKind == P::kNoExceptions) return nullptr;
    for (const auto& kind : protectKinds())
        if (kind.exceptionKind == exceptionKind) return &kind;
    return nullptr;
}

int64_t protectListCount(const VktProtectKindRow& kind) {
    // E.g. after dir was counted last, the progress row sees ntype Content_dir and gets 0; a cache
    // with no ntype set also gives 0.
    SP::ContentCountAsr count = cachedAnswer(kind.count);
    // The shared cache may hold another list's count: it bounds no page here.
    if (!count.has_ntype() || count.ntype() != kind.content) return 0;
    return count.ncount();
}
