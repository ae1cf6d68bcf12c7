#pragma once

// Shared pieces of the agent-link tests: condition waits, output capture,
// temporary socket paths and recording stand-ins for the two facades.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interface/IVktBusinessFacade.h"
#include "Interface/IVktObject.h"
#include "Interface/IVktResolverFacade.h"
#include "base/VktInterfaceMgr.h"

namespace nettest {

// Re-checks pred until it holds or the generous timeout passes.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Collects what is written to a standard stream (1 or 2), from whichever
// thread, until stopped; the text still reaches the stream too.
class StreamCapture {
  public:
    explicit StreamCapture(int fd) : target(fd) {
        std::fflush(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        saved = ::dup(target);
        echo = ::dup(target);
        ::dup2(fds[1], target);
        ::close(fds[1]);
        readEnd = fds[0];
        reader = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(readEnd, buf, sizeof(buf));
                if (n <= 0) return;
                // Still shown, so that test failures printed meanwhile stay visible.
                if (::write(echo, buf, static_cast<size_t>(n)) < 0) {
                }
                std::lock_guard<std::mutex> lock(mutex);
                collected.append(buf, static_cast<size_t>(n));
            }
        });
    }
    ~StreamCapture() { stop(); }
    // Ends the capture and returns everything written until now.
    std::string stop() {
        std::fflush(nullptr);
        if (saved >= 0) {
            ::dup2(saved, target);  // closes the pipe's last write end
            ::close(saved);
            saved = -1;
        }
        if (reader.joinable()) reader.join();
        if (readEnd >= 0) ::close(readEnd);
        readEnd = -1;
        if (echo >= 0) ::close(echo);
        echo = -1;
        return text();
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return collected;
    }
    size_t count(const std::string& needle) {
        std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos;
             at = all.find(needle, at + needle.size())) {
            ++n;
        }
        return n;
    }
    bool waitFor(const std::string& needle, size_t times = 1) {
        return waitUntil([&] { return count(needle) >= times; });
    }

  private:
    int target;
    int saved = -1;
    int echo = -1;
    int readEnd = -1;
    std::thread reader;
    std::mutex mutex;
    std::string collected;
};

// A private directory for socket files, removed with its content.
class TempDir {
  public:
    TempDir() {
        char templ[] = "/tmp/vktnet_XXXXXX";
        if (::mkdtemp(templ) != nullptr) dir = templ;
    }
    ~TempDir() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

  private:
    std::string dir;
};

class FakeResolverFacade : public IVktResolverFacade, public IVktObject {
  public:
    void initAll() override {
        if (initHook) initHook();
        ++initAllCalls;
    }
    void showAllHelp() override {}
    void notifyAnswer() override { ++notifyCalls; }
    bool dispatch(std::vector<std::string>) override { return false; }
    void onCmdAnswer(const Vkt::ComDefine::ECmdType&) override {}
    void onThreeState(bool) override {}

    std::atomic<int> initAllCalls{0};
    std::atomic<int> notifyCalls{0};
    // Runs in initAll; set while no connection is up.
    std::function<void()> initHook;
};

class FakeBusinessFacade : public IVktBusinessFacade, public IVktObject {
  public:
    void processBusinessData(const std::string& body) override {
        if (hook) hook();
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(body);
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return bodies;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return bodies.size();
    }

    std::function<void()> hook;  // set before the first answer arrives

  private:
    std::mutex mutex;
    std::vector<std::string> bodies;
};

// Registers both fakes for the life of the test process (the registry keeps
// plain pointers).
struct Facades {
    FakeResolverFacade* resolver = new FakeResolverFacade();
    FakeBusinessFacade* business = new FakeBusinessFacade();
    Facades() {
        vktRegisterObject<IVktResolverFacade>(resolver);
        vktRegisterObject<IVktBusinessFacade>(business);
    }
};

}  // namespace nettest
