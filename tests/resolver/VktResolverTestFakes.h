#pragma once

// Stand-ins shared by the resolver tests: a session manager that records what
// the parsers send, an access-control cache that tests fill directly, and
// small helpers for typed lines and printed output.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Interface/IVktAccessControlMgr.h"
#include "Interface/IVktObject.h"
#include "Interface/IVktSessionManager.h"

struct SentRequest {
    std::string data;
    int command = 0;
    int module = 0;
};

class RecordingSessionManager : public IVktSessionManager, public IVktObject {
  public:
    void createSession(int, std::shared_ptr<VktSocketChannel>) override {}
    bool sendMsg(const std::string& data, int nCommandId, int nModuleType) override {
        if (onSend) onSend();
        std::lock_guard<std::mutex> lock(guard);
        sent.push_back({data, nCommandId, nModuleType});
        return linked;
    }
    void sendRaw(const std::string&) override {}
    void sendReqMsgWithCallback(VktReqMsg&) override {}

    std::vector<SentRequest> taken() {
        std::lock_guard<std::mutex> lock(guard);
        std::vector<SentRequest> out;
        out.swap(sent);
        return out;
    }

    // What sendMsg answers: false plays a link that is not up.
    std::atomic<bool> linked{true};
    // Runs at every send, on the sending thread (set before sends start).
    std::function<void()> onSend;

  private:
    std::mutex guard;
    std::vector<SentRequest> sent;
};

class FakeAccessControlMgr : public IVktObject, public IVktAccessControlMgr {
  public:
    void setLookUserAsr(const Vkt::AccessControl::LookUserAsr& m) override { users = m; }
    Vkt::AccessControl::LookUserAsr getLookUserAsr() override { return users; }
    void setPriDetailAsr(const Vkt::AccessControl::PriDetailAsr& m) override { subjects = m; }
    Vkt::AccessControl::PriDetailAsr getPriDetailAsr() override { return subjects; }
    void setObjectCountAsr(const Vkt::AccessControl::ObjectCountAsr& m) override { count = m; }
    Vkt::AccessControl::ObjectCountAsr getObjectCountAsr() override { return count; }
    void setObjectDetailAsr(const Vkt::AccessControl::ObjectDetailAsr& m) override { detail = m; }
    Vkt::AccessControl::ObjectDetailAsr getObjectDetailAsr() override { return detail; }
    void setAccessModeConfig(const Vkt::AccessControl::AccessModeConfig& m) override { model = m; }
    Vkt::AccessControl::AccessModeConfig getAccessModeConfig() override { return model; }
    void setCommandStateAsr(const Vkt::Base::CommandStateAsr& m) override { state = m; }
    Vkt::Base::CommandStateAsr getCommandStateAsr() override { return state; }

    Vkt::AccessControl::LookUserAsr users;
    Vkt::AccessControl::PriDetailAsr subjects;
    Vkt::AccessControl::ObjectCountAsr count;
    Vkt::AccessControl::ObjectDetailAsr detail;
    Vkt::AccessControl::AccessModeConfig model;
    Vkt::Base::CommandStateAsr state;
};

// Lower-case hex of a byte string, two digits a byte, no separators.
inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The factory's session manager replaced by a recorder before anything asks
// for it; the factory keeps it for the rest of the test process.
#include "base/VktManagerFactory.h"
inline std::shared_ptr<RecordingSessionManager> factorySessionRecorder() {
    static const auto session = [] {
        auto made = std::make_shared<RecordingSessionManager>();
        VktManagerFactory::getInstance().installObject("SessionManager", made);
        return made;
    }();
    return session;
}

// The blank-separated words of a typed line.
inline std::vector<std::string> splitBlank(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// What `run` printed on standard output.
inline std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}
