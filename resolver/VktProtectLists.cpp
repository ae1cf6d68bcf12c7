// The six protected lists: paging and the page display, adding, changing and
// deleting items, and the exception processes of an item. Written once over
// the kind table and the record traits.

#include <cstdio>
#include <string>

#include "Interface/IVktProtectMgr.h"
#include "Interface/IVktResolverFacade.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.Base.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "base/VktConsoleOutput.h"
#include "resolver/VktExceptionProcess.h"
#include "resolver/VktListPaging.h"
#include "resolver/VktPromptField.h"
#include "resolver/VktProtectKinds.h"
#include "resolver/VktProtectRecords.h"
#include "resolver/VktProtectResolver.h"
#include "resolver/VktResolverCommon.h"
#include "resolver/VktUiTexts.h"

namespace Com = Vkt::ComDefine;
namespace SP = Vkt::SystemProtect;
using Args = VktProtectResolver::Args;

namespace {

// Carries a record type as an empty value, so a generic lambda can recover it as
// decltype(tag)::type.
template <class T>
struct RecordTag {
    using type = T;
};

// Calls f with the record type of a content type; f's default result for a
// type outside 1..6.
template <class F>
auto withRecord(int content, F&& f) -> decltype(f(RecordTag<SP::ProProtectContent>{})) {
    // Each case instantiates f for a different protobuf record, so every instantiation must return
    // the same type as the first one.
    switch (content) {
        case SP::Content_pro:
            return f(RecordTag<SP::ProProtectContent>{});
        case SP::Content_kernel:
            return f(RecordTag<SP::KernelContent>{});
        case SP::Content_kernelBlk:
            return f(RecordTag<SP::KernelBlkProtectContent>{});
        case SP::Content_dir:
            return f(RecordTag<SP::DirProtectContent>{});
        case SP::Content_file:
            return f(RecordTag<SP::FileProtectContent>{});
        case SP::Content_softunload:
            return f(RecordTag<SP::SoftUnloadProtectContent>{});
        default:
            break;
    }
    // For an unknown content, the bool callers get false; a lambda that returns nothing turns this
    // into a plain return.
    return decltype(f(RecordTag<SP::ProProtectContent>{}))();
}

// Asks one field; false when the dialog ends there (quit: `done` is true).
bool askField(const char* label, bool (*check)(std::string&), std::string& errorText,
              std::string& word, bool& done) {
    // keepOnEmpty is false, so Kept cannot occur. Too many errors gives false with errorText set,
    // and quit makes the handler return true without sending anything.
    switch (promptField(label, false, check, errorText, word)) {
        case PromptResult::Accepted:
            return true;
        case PromptResult::TooManyErrors:
            done = false;
            return false;
        default:
            done = true;
            return false;
    }
}

}  // namespace

// Resolves the row's member pointer against this resolver, giving that list's own page counter.
std::atomic<int>& VktProtectResolver::pageIndexOf(const VktProtectKindRow& kind) {
    return this->*kind.pageIndex;
}

bool VktProtectResolver::requestContentPage(const Args& words, SP::EContentType type,
                                            std::atomic<int>& pageIndex) {
    const VktProtectKindRow* kind = protectKind(type);
    // An unknown type fails without setting errorText.
    return kind != nullptr && requestPage(words, *kind, pageIndex);
}

// The kind row carries the second family's commands and count caches.
bool VktProtectResolver::requestContentPage2(const Args& words, SP::EContentType type,
                                             std::atomic<int>& pageIndex) {
    return requestContentPage(words, type, pageIndex);
}

bool VktProtectResolver::requestPage(const Args& words, const VktProtectKindRow& kind,
                                     std::atomic<int>& pageIndex) {
    // Takes at most one argument, the page word; with none, choosePageIndex receives null.
    if (words.size() > 1) {
        errorText = kParamsNumError;
        return false;
    }
    int index = pageIndex.load();
    // The page is bounded by the cached count, which is 0 when the shared cache belongs to another
    // list.
    if (!choosePageIndex(words.empty() ? nullptr : &words[0], protectListCount(kind), index)) {
        errorText = kPageOutOfRange;
        return false;
    }
    // Stored before the requests go out, so the answer display reads the index that was asked for.
    pageIndex.store(index);
    SP::ContentCountReq count;
    count.set_ntype(kind.content);
    // The count request goes out before the page request; the page starts at pageStartRow(index)
    // and holds kVktPageSize rows.
    sendRequest(requestBytes(count), kind.countCommand, Com::Module_SystemProtect);
    SP::ContentReq page;
    page.set_ntype(kind.content);
    page.set_nstart(pageStartRow(index));
    page.set_ncount(kVktPageSize);
    sendRequest(requestBytes(page), kind.contentCommand, Com::Module_SystemProtect);
    return true;
}

void VktProtectResolver::onContentAnswer(const Com::ECmdType cmd, const SP::EContentType type) {
    const VktProtectKindRow* kind = protectKind(type);
    // Pages of kernelblk and softunload come only under their own command,
    // those of dir and file only under the other; progress and kernel under
    // either.
    bool secondFamily = type == SP::Content_kernelBlk || type == SP::Content_softunload;
    // E.g. Content_dir under protect_GetContent2, or Content_kernelBlk under protect_GetContent,
    // clears the kind.
    if (type != SP::Content_pro && type != SP::Content_kernel &&
        (cmd == Com::protect_GetContent2) != secondFamily) {
        kind = nullptr;
    }
    {
        // Not displayed through the facade, so the guard is taken here: a page
        // arriving after the shell's wait prints over a pending prompt, which
        // goes away meanwhile and comes back below the page.
        VktBackgroundOutput output;
        // For an unmatched answer, only the total page count from the shared count cache is
        // printed, with no table.
        if (kind == nullptr) {
            int64_t count = cachedAnswer(&IVktProtectMgr::getContentCountAsr).ncount();
            std::fputs((labelPageTotal + std::to_string(listPageCount(count)) + "\n").c_str(),
                       stdout);
        } else {
            int64_t count = protectListCount(*kind);
            printPageHeader(count, requestedPageIndex(pageIndexOf(*kind), count));
            showContentTable(kind->content);
        }
        std::fflush(stdout);
    }
    // The facade is notified only after the output guard's scope has closed and stdout has been
    // flushed.
    if (VktInterfacePtr<IVktResolverFacade> facade; facade) facade->notifyAnswer();
}

void VktProtectResolver::showContentTable(SP::EContentType type) {
    const VktProtectKindRow* kind = protectKind(type);
    if (kind == nullptr) return;
    withRecord(type, [&](auto tag) { printRecords<typename decltype(tag)::type>(*kind); });
}

template <class Record>
void VktProtectResolver::printRecords(const VktProtectKindRow& kind) {
    // Rows are numbered from 1 in the index column that itemColumns added.
    auto list = cachedAnswer(VktProtectRecord<Record>::cachedList);
    VktTextTable table;
    table.build(kind.columns);
    for (int i = 0; i < list.protectcontent_size(); ++i) {
        std::vector<std::string> cells = VktProtectRecord<Record>::cells(list.protectcontent(i));
        cells.insert(cells.begin(), std::to_string(i + 1));
        table.addRow(AlignLeft, cells);
    }
    table.print();
    table.destroy();
}

bool VktProtectResolver::addItem(const Args& words, SP::EContentType type) {
    const VktProtectKindRow* kind = protectKind(type);
    if (kind == nullptr) return false;
    // -add takes no arguments; every field is asked for interactively.
    if (!words.empty()) {
        errorText = kParamsNumError;
        return false;
    }
    return withRecord(type,
                      [&](auto tag) { return addRecord<typename decltype(tag)::type>(*kind); });
}

template <class Record>
bool VktProtectResolver::addRecord(const VktProtectKindRow& kind) {
    using Traits = VktProtectRecord<Record>;
    printLine(promptEnterInfo);
    typename Traits::Config req;
    Record* record = req.add_contents();
    // A field that ends the dialog returns before sendRequest, so a partly filled record is never
    // sent.
    for (const auto& field : Traits::fields()) {
        std::string word;
        bool done = false;
        if (!askField(field.label, field.check, errorText, word, done)) return done;
        // A path ending in "/" (or ".." made absolute) names no process or module.
        if (field.namesTheRecord && !vktNamesAFile(word)) {
            errorText = kValueOutOfRange;
            return false;
        }
        field.set(*record, word);
    }
    req.set_nop(Com::Op_add);
    sendRequest(requestBytes(req), kind.configCommand, Com::Module_SystemProtect);
    return true;
}

bool VktProtectResolver::delItem(const Args& words, SP::EContentType type) {
    const VktProtectKindRow* kind = protectKind(type);
    if (kind == nullptr) return false;
    return withRecord(type, [&](auto tag) {
        return editRecord<typename decltype(tag)::type>(words, *kind, false);
    });
}

bool VktProtectResolver::changeItem(const Args& words, SP::EContentType type) {
    const VktProtectKindRow* kind = protectKind(type);
    if (kind == nullptr) return false;
    return withRecord(type, [&](auto tag) {
        return editRecord<typename decltype(tag)::type>(words, *kind, true);
    });
}

template <class Record>
bool VktProtectResolver::editRecord(const Args& words, const VktProtectKindRow& kind, bool change) {
    using Traits = VktProtectRecord<Record>;
    auto list = cachedAnswer(Traits::cachedList);
    int row = 0;
    // The row word is 1-based and must fall within the cached list, so row - 1 indexes it.
    if (!readRowArgs(words, 1, list.protectcontent_size(), row, errorText)) return false;
    typename Traits::Config req;
    // Every field as the agent listed it; only the description may change.
    *req.add_contents() = list.protectcontent(row - 1);
    if (change) {
        printLine(promptEnterInfo);
        // The description is the last entry of the record's field list; only that field is asked
        // for.
        const auto description = Traits::fields().back();
        std::string word;
        bool done = false;
        // Quitting here returns true and sends nothing.
        if (!askField(description.label, description.check, errorText, word, done)) return done;
        description.set(*req.mutable_contents(0), word);
    }
    req.set_nop(change ? Com::Op_change : Com::Op_del);
    sendRequest(requestBytes(req), kind.configCommand, Com::Module_SystemProtect);
    return true;
}

template <class Record>
bool VktProtectResolver::cachedOwner(const std::string& rowWord, bool forAdd, std::string& owner) {
    auto list = cachedAnswer(VktProtectRecord<Record>::cachedList);
    int row = 0;
    // A bad row word returns false without text; exceptionOwner then sets kValueOutOfRange.
    if (!readRowArg(rowWord, list.protectcontent_size(), row)) return false;
    const Record& item = list.protectcontent(row - 1);
    // Adding uses the item's owner name and listing uses its listed name; either may be empty,
    // which exceptionOwner refuses.
    owner = forAdd ? VktProtectRecord<Record>::ownerName(item)
                   : VktProtectRecord<Record>::listedName(item);
    return true;
}

bool VktProtectResolver::exceptionArgs(const Args& words, int kind) {
    // Exactly one argument: the item's row number.
    if (words.size() != 1) {
        errorText = kParamsNumError;
        return false;
    }
    // Software items have no exception processes of their own.
    if (protectKindByExceptions(kind) == nullptr) {
        errorText = kEmptyProcessList;
        return false;
    }
    return true;
}

bool VktProtectResolver::exceptionOwner(const Args& words, int kind, bool forAdd,
                                        std::string& owner) {
    if (!exceptionArgs(words, kind)) return false;
    // Not null here, since exceptionArgs has already refused kinds with no row.
    const VktProtectKindRow* items = protectKindByExceptions(kind);
    bool found = withRecord(items->content, [&](auto tag) {
        return cachedOwner<typename decltype(tag)::type>(words[0], forAdd, owner);
    });
    // An item without the name its exceptions are kept under has none to add.
    if (!found || owner.empty()) {
        errorText = kValueOutOfRange;
        return false;
    }
    return true;
}

bool VktProtectResolver::requestExceptionList(const Args& words, int kind) {
    std::string owner;
    if (!exceptionOwner(words, kind, false, owner)) return false;
    Vkt::Base::PriProcessReq req;
    req.add_strnamelist(owner);
    req.set_ntype(kind);
    // Exception processes live in the access-control module, keyed by owner name and exception
    // kind.
    sendRequest(requestBytes(req), Com::access_GetPriProcess, Com::Module_AccessControl);
    return true;
}

bool VktProtectResolver::addExceptionProcess(const Args& words, int kind) {
    std::string owner;
    if (!exceptionOwner(words, kind, true, owner)) return false;
    printLine(promptEnterInfo);
    Vkt::Base::PriProcessConfig req;
    req.set_nope(Com::Op_add);
    req.set_ntype(kind);
    req.mutable_exception()->set_strname(owner);
    // Quit ends the command with true and nothing sent; too many errors returns false with
    // errorText already set.
    switch (askExceptionProcess(*req.mutable_exception()->add_listprocess(), errorText)) {
        case PromptResult::Accepted:
            break;
        case PromptResult::TooManyErrors:
            return false;
        default:
            return true;
    }
    sendRequest(requestBytes(req), Com::access_ConfigPriProcess, Com::Module_AccessControl);
    return true;
}

bool VktProtectResolver::delExceptionProcess(const Args& words, int kind) {
    Vkt::Base::PriProcessConfig req;
    // exceptionRowRequest fills the request from the row word; on failure nothing is sent.
    if (!exceptionArgs(words, kind) || !exceptionRowRequest(kind, words, req, errorText))
        return false;
    req.set_nope(Com::Op_del);
    sendRequest(requestBytes(req), Com::access_ConfigPriProcess, Com::Module_AccessControl);
    return true;
}

bool VktProtectResolver::changeExceptionProcess(const Args& words, int kind) {
    if (!exceptionArgs(words, kind)) return false;
    // changeExceptionRow sends through this lambda, so the request reaches access control only
    // when that call decides to send.
    return changeExceptionRow(
        kind, words,
        [this](Vkt::Base::PriProcessConfig& req) {
            sendRequest(requestBytes(req), Com::access_ConfigPriProcess, Com::Module_AccessControl);
        },
        errorText);
}
