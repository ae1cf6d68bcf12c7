#pragma once

// Exception processes: per owner (a mac subject user, kind 1, or a protected
// item, kinds 2 to 6) the processes exempted for it. Every parser asks for
// them on the access module's commands and one cache holds the list received
// last, whichever parser asked; its rows are those the list display numbered.

#include <functional>
#include <string>
#include <vector>

#include "Vkt.Base.pb.h"
#include "resolver/VktPromptField.h"

inline constexpr int kMacExceptionKind = 1;
inline constexpr const char* kEmptyProcessList = "进程列表为空";

// The request of a delete or change on a row of the cached list: exactly one
// argument ("params num is error"); a cached list of `kind` with an owner
// ("进程列表为空" otherwise); a row among that owner's processes ("param value
// out of range"). Fills nType, the owner and a copy of that process; nOpe and
// model are the caller's. On false errorText is set.
bool exceptionRowRequest(int kind, const std::vector<std::string>& args,
                         Vkt::Base::PriProcessConfig& req, std::string& errorText);

// -prochange on a row of the cached list of `kind`: the request of
// exceptionRowRequest with nOpe 3, then the dialog field "desc", whose word
// replaces the process's description; `send` then gets the request. The
// handler's result: true when sent or left with "quit", false with errorText
// set.
bool changeExceptionRow(int kind, const std::vector<std::string>& args,
                        const std::function<void(Vkt::Base::PriProcessConfig&)>& send,
                        std::string& errorText);

// The process fields of an add dialog, "progress absolute path" (made
// absolute) and "progress description", into `process`. Accepted when both
// were answered; otherwise Quit or TooManyErrors (errorText set).
PromptResult askExceptionProcess(Vkt::Base::ProcessException_ProcessInfo& process,
                                 std::string& errorText);

// The first owner's processes of the cached list as a numbered table; nothing
// for a list without an owner.
void printExceptionList();
