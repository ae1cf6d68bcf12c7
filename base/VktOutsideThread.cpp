#include "base/VktOutsideThread.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

bool vktFinishOutside(std::function<void()> finish) {
    // Owned by a raw pointer: a failed std::thread destroys its callable, and
    // with it the function, had it been moved in.
    auto* held = new std::function<void()>(std::move(finish));
    try {
        vktMakeThread([held] {
            std::unique_ptr<std::function<void()>> owned(held);
            (*owned)();
        }).detach();
    } catch (const std::system_error&) {
        // Deliberately leaked: see the header.
        return false;
    }
    return true;
}

void vktJoinOrHandOff(std::vector<std::thread> threads) {
    const auto self = std::this_thread::get_id();
    const bool own = std::any_of(threads.begin(), threads.end(),
                                 [self](const std::thread& t) { return t.get_id() == self; });
    if (!own) {
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
        return;
    }
    auto joining = std::make_shared<std::vector<std::thread>>(std::move(threads));
    const bool handedOff = vktFinishOutside([joining] {
        for (auto& t : *joining) {
            if (t.joinable()) t.join();
        }
    });
    if (handedOff) return;
    // Never run, so nothing else touches these: released when they end.
    for (auto& t : *joining) {
        if (t.joinable()) t.detach();
    }
}
