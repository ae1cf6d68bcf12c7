#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/VktLog.h"

// Every thread of the console is made here, with the asynchronous signals
// blocked for its life: they all reach the thread that reads keys.
template <class Function>
std::thread vktMakeThread(Function&& function) {
    VktAsyncSignalsBlocked blocked;
    return std::thread(std::forward<Function>(function));
}

// A component stopped or freed on one of its own threads cannot join that
// thread: the thread still has to return through the component's code.

// Runs `finish` on a new detached thread; false when no thread can be made.
// Then `finish` is leaked, never run nor destroyed, so that nothing it holds
// is freed under the caller's feet: destroying it here could free what the
// calling thread still runs in.
bool vktFinishOutside(std::function<void()> finish);

// Joins `threads`, or, when the caller is one of them, hands the joining to a
// thread outside them, which joins the caller once it has returned. When no
// such thread can be made they are detached instead, so each one's stack
// goes when it ends; only the small hand-off (a closure and the emptied list)
// is leaked, as above.
void vktJoinOrHandOff(std::vector<std::thread> threads);
