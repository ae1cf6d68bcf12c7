#pragma once

#include <string>

#include "Interface/IVktObject.h"
#include "Interface/VktInterfacePtr.h"
#include "Vkt.Base.pb.h"

// Hands a message to a data manager's setter. The manager is looked up anew
// every time; a failed lookup is logged by the handle and the store skipped.
template <class Mgr, class Msg>
void vktStoreMessage(const Msg& msg, void (Mgr::*setter)(const Msg&)) {
    VktInterfacePtr<Mgr> mgr(kVktObjectId);
    if (Mgr* target = mgr.operator->()) (target->*setter)(msg);
}

// The answer-handler pattern: parse the command data into a fresh message
// (the parse result is ignored: a partial answer is stored as far as it was
// read), let `rule` adjust it or veto the store, then store it. Parsed
// "partial" so a missing required field does not make the library write an
// error line onto the user's terminal; what is stored is the same.
template <class Mgr, class Msg, class Rule>
void vktStoreAnswer(const std::string& data, void (Mgr::*setter)(const Msg&), Rule rule) {
    Msg msg;
    msg.ParsePartialFromString(data);
    if (rule(msg)) vktStoreMessage(msg, setter);
}

template <class Mgr, class Msg>
void vktStoreAnswer(const std::string& data, void (Mgr::*setter)(const Msg&)) {
    vktStoreAnswer(data, setter, [](Msg&) { return true; });
}

// Rule of the modules' state handlers: only the module's own state type is
// kept; a type that is no EStateType value parses as 0 and is dropped too.
inline auto vktOnlyState(Vkt::ComDefine::EStateType own) {
    return [own](const Vkt::Base::CommandStateAsr& msg) { return msg.ntype() == own; };
}
