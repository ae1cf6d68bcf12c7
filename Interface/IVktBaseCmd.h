#pragma once

#include <functional>
#include <memory>
#include <utility>

// One unit of work for the command centre; always held by std::shared_ptr.
class IVktBaseCmd {
  public:
    explicit IVktBaseCmd(const std::function<void()>& work)
        : cmd(std::make_unique<std::function<void()>>(work)) {}
    explicit IVktBaseCmd(std::function<void()>&& work)
        : cmd(std::make_unique<std::function<void()>>(std::move(work))) {}

    // Throws std::bad_function_call for an empty work function.
    void exec() { (*cmd)(); }

    // Installs a result handler and hands back the previous one.
    std::unique_ptr<std::function<void()>> setResultHandle(
        std::unique_ptr<std::function<void()>> handler) {
        resultHandle.swap(handler);
        return handler;
    }

    // False when no result handler is installed; otherwise runs it.
    bool execResultHandle() {
        if (!resultHandle) return false;
        (*resultHandle)();
        return true;
    }

  private:
    std::unique_ptr<std::function<void()>> cmd;
    std::unique_ptr<std::function<void()>> resultHandle;
};
