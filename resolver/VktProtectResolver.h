/*
 * Declares the protect parser. Its one-line option handlers funnel into shared routines keyed by
 * state type, content type, exception kind or signature file name. The constructor fills the
 * option maps. parseCommand picks a map by the first word and a handler by the second, and the
 * handlers send requests. Answers come back through onContentAnswer and the result handlers
 * registered in the constructor, which print from the managers' caches. Each list owns an option
 * map and a page index that its list request uses for paging.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interface/IVktBaseResolver.h"
#include "Interface/IVktProtectResolver.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.SystemProtect.pb.h"

// Rows are used only by reference here, so a forward declaration is enough and the table's
// definition stays out of this header.
struct VktProtectKindRow;

// Command parser of the module word "protect": six protected lists (progress,
// kernel, kernelblk, softunload, dir, file), each with its mode, its items and
// their exception processes, and two signature checks (appsign, kernelsign).
// The six lists share one shape: a table row per kind and a traits template
// per record type carry what differs; each option handler is a one-line call
// into that shape.
class VktProtectResolver : public IVktBaseResolver, public IVktProtectResolver {
  public:
    using Args = std::vector<std::string>;
    using VktOptionMap = std::map<std::string, std::function<bool(const Args&)>>;
    using Handler = bool (VktProtectResolver::*)(const Args&);

    VktProtectResolver();

    void showHelp() override;
    void reservedHook() override;
    bool parseCommand(const std::vector<std::string>& words) override;
    // Receives the command and content type of an answer; the six show...Content wrappers below
    // cover one content type each.
    void onContentAnswer(const Vkt::ComDefine::ECmdType cmd,
                         const Vkt::SystemProtect::EContentType type) override;

    // clang-format off
    bool onProgressCurMode(const Args& a) { return requestCurModeFor(a, Vkt::ComDefine::State_pro); }
    // The current-mode handlers ignore their arguments; only the state type passed on differs.
    bool onKernelCurMode(const Args& a) { return requestCurModeFor(a, Vkt::ComDefine::State_kenerl); }
    bool onKernelBlkCurMode(const Args& a) { return requestCurModeFor(a, Vkt::ComDefine::State_kernelBlk); }
    bool onSoftUnloadCurMode(const Args& a) { return requestCurModeFor(a, Vkt::ComDefine::State_softunload); }
    bool onDirCurMode(const Args& a) { return requestCurModeFor(a, Vkt::ComDefine::State_dir); }
    bool onFileCurMode(const Args& a) { return requestCurModeFor(a, Vkt::ComDefine::State_file); }

    // Each set-mode handler gives its words to setModeFor, which sends nothing when the switch
    // word is refused.
    bool onProgressSetMode(const Args& a) { return setModeFor(a, Vkt::ComDefine::State_pro); }
    bool onKernelSetMode(const Args& a) { return setModeFor(a, Vkt::ComDefine::State_kenerl); }
    bool onKernelBlkSetMode(const Args& a) { return setModeFor(a, Vkt::ComDefine::State_kernelBlk); }
    bool onSoftUnloadSetMode(const Args& a) { return setModeFor(a, Vkt::ComDefine::State_softunload); }
    bool onDirSetMode(const Args& a) { return setModeFor(a, Vkt::ComDefine::State_dir); }
    bool onFileSetMode(const Args& a) { return setModeFor(a, Vkt::ComDefine::State_file); }

    // kernelblk and softunload go through requestContentPage2 and the other four through
    // requestContentPage; each passes its own page index, so paging one list leaves the others
    // unchanged.
    bool onProgressList(const Args& a) { return requestContentPage(a, Vkt::SystemProtect::Content_pro, progressPageIndex); }
    bool onKernelList(const Args& a) { return requestContentPage(a, Vkt::SystemProtect::Content_kernel, kernelPageIndex); }
    bool onKernelBlkList(const Args& a) { return requestContentPage2(a, Vkt::SystemProtect::Content_kernelBlk, kernelBlkPageIndex); }
    bool onSoftUnloadList(const Args& a) { return requestContentPage2(a, Vkt::SystemProtect::Content_softunload, softUnloadPageIndex); }
    bool onDirList(const Args& a) { return requestContentPage(a, Vkt::SystemProtect::Content_dir, dirPageIndex); }
    bool onFileList(const Args& a) { return requestContentPage(a, Vkt::SystemProtect::Content_file, filePageIndex); }

    // Add, change and del take only the content type; every argument is passed through unchanged.
    bool onProgressAdd(const Args& a) { return addItem(a, Vkt::SystemProtect::Content_pro); }
    bool onKernelAdd(const Args& a) { return addItem(a, Vkt::SystemProtect::Content_kernel); }
    bool onKernelBlkAdd(const Args& a) { return addItem(a, Vkt::SystemProtect::Content_kernelBlk); }
    bool onSoftUnloadAdd(const Args& a) { return addItem(a, Vkt::SystemProtect::Content_softunload); }
    bool onDirAdd(const Args& a) { return addItem(a, Vkt::SystemProtect::Content_dir); }
    bool onFileAdd(const Args& a) { return addItem(a, Vkt::SystemProtect::Content_file); }

    bool onProgressChange(const Args& a) { return changeItem(a, Vkt::SystemProtect::Content_pro); }
    bool onKernelChange(const Args& a) { return changeItem(a, Vkt::SystemProtect::Content_kernel); }
    bool onKernelBlkChange(const Args& a) { return changeItem(a, Vkt::SystemProtect::Content_kernelBlk); }
    bool onSoftUnloadChange(const Args& a) { return changeItem(a, Vkt::SystemProtect::Content_softunload); }
    bool onDirChange(const Args& a) { return changeItem(a, Vkt::SystemProtect::Content_dir); }
    bool onFileChange(const Args& a) { return changeItem(a, Vkt::SystemProtect::Content_file); }

    bool onProgressDel(const Args& a) { return delItem(a, Vkt::SystemProtect::Content_pro); }
    bool onKernelDel(const Args& a) { return delItem(a, Vkt::SystemProtect::Content_kernel); }
    bool onKernelBlkDel(const Args& a) { return delItem(a, Vkt::SystemProtect::Content_kernelBlk); }
    bool onSoftUnloadDel(const Args& a) { return delItem(a, Vkt::SystemProtect::Content_softunload); }
    bool onDirDel(const Args& a) { return delItem(a, Vkt::SystemProtect::Content_dir); }
    bool onFileDel(const Args& a) { return delItem(a, Vkt::SystemProtect::Content_file); }

    // The exception handlers go by exception kind, and softunload passes kNoExceptions, the kind
    // without exception processes.
    bool onProgressProAdd(const Args& a) { return addExceptionProcess(a, kProgressExceptions); }
    bool onKernelProAdd(const Args& a) { return addExceptionProcess(a, kKernelExceptions); }
    bool onKernelBlkProAdd(const Args& a) { return addExceptionProcess(a, kKernelBlkExceptions); }
    bool onSoftUnloadProAdd(const Args& a) { return addExceptionProcess(a, kNoExceptions); }
    bool onDirProAdd(const Args& a) { return addExceptionProcess(a, kDirExceptions); }
    bool onFileProAdd(const Args& a) { return addExceptionProcess(a, kFileExceptions); }

    bool onProgressProDel(const Args& a) { return delExceptionProcess(a, kProgressExceptions); }
    bool onKernelProDel(const Args& a) { return delExceptionProcess(a, kKernelExceptions); }
    bool onKernelBlkProDel(const Args& a) { return delExceptionProcess(a, kKernelBlkExceptions); }
    bool onSoftUnloadProDel(const Args& a) { return delExceptionProcess(a, kNoExceptions); }
    bool onDirProDel(const Args& a) { return delExceptionProcess(a, kDirExceptions); }
    bool onFileProDel(const Args& a) { return delExceptionProcess(a, kFileExceptions); }

    bool onProgressProChange(const Args& a) { return changeExceptionProcess(a, kProgressExceptions); }
    bool onKernelProChange(const Args& a) { return changeExceptionProcess(a, kKernelExceptions); }
    bool onKernelBlkProChange(const Args& a) { return changeExceptionProcess(a, kKernelBlkExceptions); }
    bool onSoftUnloadProChange(const Args& a) { return changeExceptionProcess(a, kNoExceptions); }
    bool onDirProChange(const Args& a) { return changeExceptionProcess(a, kDirExceptions); }
    bool onFileProChange(const Args& a) { return changeExceptionProcess(a, kFileExceptions); }

    bool onProgressProList(const Args& a) { return requestExceptionList(a, kProgressExceptions); }
    bool onKernelProList(const Args& a) { return requestExceptionList(a, kKernelExceptions); }
    bool onKernelBlkProList(const Args& a) { return requestExceptionList(a, kKernelBlkExceptions); }
    bool onSoftUnloadProList(const Args& a) { return requestExceptionList(a, kNoExceptions); }
    bool onDirProList(const Args& a) { return requestExceptionList(a, kDirExceptions); }
    bool onFileProList(const Args& a) { return requestExceptionList(a, kFileExceptions); }

    // Each check is identified only by its signature file name.
    bool onAppsignState(const Args& a) { return requestSignState(a, kAppSignFile); }
    bool onKernelsignState(const Args& a) { return requestSignState(a, kKernelSignFile); }
    bool onAppsignSetState(const Args& a) { return setSignState(a, kAppSignFile); }
    bool onKernelsignSetState(const Args& a) { return setSignState(a, kKernelSignFile); }

    // Print wrappers over showContentTable, one per content type.
    void showProContent() { showContentTable(Vkt::SystemProtect::Content_pro); }
    void showKernelContent() { showContentTable(Vkt::SystemProtect::Content_kernel); }
    void showKernelBlkContent() { showContentTable(Vkt::SystemProtect::Content_kernelBlk); }
    void showDirContent() { showContentTable(Vkt::SystemProtect::Content_dir); }
    void showFileContent() { showContentTable(Vkt::SystemProtect::Content_file); }
    void showSoftUnloadContent() { showContentTable(Vkt::SystemProtect::Content_softunload); }
    // clang-format on

    // Modes (state types 121..127 of the protect module).
    void requestCurMode(int stateType);
    // value travels as an unsigned 32-bit field of the config request.
    void requestSetMode(int stateType, int value);
    void showCurMode();

    // Signature checks, told apart by their signature file name.
    void showSystemFileState();

    // Paging and the count and content requests of types 1..4 and of 5..6.
    bool requestContentPage(const Args& words, Vkt::SystemProtect::EContentType type,
                            std::atomic<int>& pageIndex);
    bool requestContentPage2(const Args& words, Vkt::SystemProtect::EContentType type,
                             std::atomic<int>& pageIndex);

    // Exception processes of an item, by exception kind (2..6; 0: none).
    bool requestExceptionList(const Args& words, int kind);
    // kind is one of the k...Exceptions constants below.
    bool addExceptionProcess(const Args& words, int kind);
    bool delExceptionProcess(const Args& words, int kind);
    bool changeExceptionProcess(const Args& words, int kind);

    // Kind numbers: 2 progress, 3 kernel, 4 kernelblk, 5 file, 6 dir. File comes before dir here,
    // although the members below declare dir first.
    static constexpr int kNoExceptions = 0;
    static constexpr int kProgressExceptions = 2;
    static constexpr int kKernelExceptions = 3;
    static constexpr int kKernelBlkExceptions = 4;
    static constexpr int kFileExceptions = 5;
    static constexpr int kDirExceptions = 6;
    // showSystemFileState compares these with std::string ==, which compares content, so any
    // answer naming the same file matches.
    static constexpr const char* kAppSignFile = ".rpm.sig";
    static constexpr const char* kKernelSignFile = ".mod.sig";

    // Each list's map is filled in the constructor through the kind table's member pointer and
    // searched by parseCommand.
    VktOptionMap progressOptions;
    // The std::atomic members delete the implicit copy, so a resolver whose handlers are bound to
    // this cannot be copied.
    std::atomic<int> progressPageIndex{0};
    VktOptionMap kernelOptions;
    std::atomic<int> kernelPageIndex{0};
    VktOptionMap dirOptions;
    std::atomic<int> dirPageIndex{0};
    VktOptionMap fileOptions;
    std::atomic<int> filePageIndex{0};
    VktOptionMap kernelBlkOptions;
    std::atomic<int> kernelBlkPageIndex{0};
    VktOptionMap softUnloadOptions;
    std::atomic<int> softUnloadPageIndex{0};
    // The two signature checks have option maps but no page index.
    VktOptionMap appsignOptions;
    VktOptionMap kernelsignOptions;

  private:
    // Private helpers shared by the handler groups declared above.
    bool requestCurModeFor(const Args& words, int stateType);
    bool setModeFor(const Args& words, int stateType);
    bool requestSignState(const Args& words, const char* signFile);
    bool setSignState(const Args& words, const char* signFile);
    bool requestPage(const Args& words, const VktProtectKindRow& kind, std::atomic<int>& pageIndex);
    bool addItem(const Args& words, Vkt::SystemProtect::EContentType type);
    bool delItem(const Args& words, Vkt::SystemProtect::EContentType type);
    bool changeItem(const Args& words, Vkt::SystemProtect::EContentType type);
    void showContentTable(Vkt::SystemProtect::EContentType type);
    // The one argument of an exception command, on a kind that has exception
    // processes; sets errorText on refusal.
    bool exceptionArgs(const Args& words, int kind);
    // The item an exception command names: its row of the cached list of the
    // exception kind's items; sets errorText on refusal.
    bool exceptionOwner(const Args& words, int kind, bool forAdd, std::string& owner);

    template <class Record>
    bool addRecord(const VktProtectKindRow& kind);
    template <class Record>
    bool editRecord(const Args& words, const VktProtectKindRow& kind, bool change);
    template <class Record>
    void printRecords(const VktProtectKindRow& kind);
    template <class Record>
    bool cachedOwner(const std::string& rowWord, bool forAdd, std::string& owner);

    // Maps a kind row to its own page index among the six atomics.
    std::atomic<int>& pageIndexOf(const VktProtectKindRow& kind);
};
