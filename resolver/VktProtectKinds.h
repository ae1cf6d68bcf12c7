#pragma once

// The six protected lists of the protect module, one row each: everything in
// which their options differ apart from the record type (VktProtectRecords.h).

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "Interface/IVktProtectMgr.h"
#include "resolver/VktProtectResolver.h"
#include "resolver/VktTextTable.h"

struct VktProtectKindRow {
    const char* word;      // submodule word
    const char* treeLine;  // its line in the completion tree
    int stateType;         // of its mode
    Vkt::SystemProtect::EContentType content;
    int countCommand;    // protect_Count or protect_GetCount2
    int contentCommand;  // protect_GetContent or protect_GetContent2
    // Its count cache; the first four lists share one, which holds the count
    // of whichever of them was counted last.
    Vkt::SystemProtect::ContentCountAsr (IVktProtectMgr::*count)();
    int configCommand;
    int exceptionKind;  // VktProtectResolver::k...Exceptions
    std::atomic<int> VktProtectResolver::*pageIndex;
    VktProtectResolver::VktOptionMap VktProtectResolver::*options;
    // Help lines of -add, -change and -del.
    const std::string* addLine;
    const std::string* changeLine;
    const std::string* delLine;
    VktTableColumns columns;
    // Handlers in completion order: -curmode, -setmode, -list, -add, -change,
    // -del, -proadd, -prodel, -prochange, -prolist.
    std::array<VktProtectResolver::Handler, 10> handlers;
};

// In completion order: progress, kernel, kernelblk, softunload, dir, file.
const std::vector<VktProtectKindRow>& protectKinds();
// The row of a content type; null for a type outside 1..6.
const VktProtectKindRow* protectKind(int contentType);
// The row whose items have that exception kind; null for none.
const VktProtectKindRow* protectKindByExceptions(int exceptionKind);

// The content count of a list as far as its cache knows it: 0 when the shared
// cache holds another list's count.
int64_t protectListCount(const VktProtectKindRow& kind);
