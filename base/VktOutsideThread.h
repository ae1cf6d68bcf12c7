#pragma once

#include <functional>
#include <thread>
#include <vector>

// A component stopped or freed on one of its own threads cannot join that
// thread: the thread still has to return through the component's code.

// Runs `finish` on a new detached thread. When no thread can be made,
// `finish` is leaked, never run nor destroyed, so that nothing it holds is
// freed under the caller's feet.
void vktFinishOutside(std::function<void()> finish);

// Joins `threads`, or, when the caller is one of them, hands the joining to a
// thread outside them, which joins the caller once it has returned.
void vktJoinOrHandOff(std::vector<std::thread> threads);
