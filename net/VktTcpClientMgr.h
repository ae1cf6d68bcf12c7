#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Interface/IVktObject.h"
#include "Interface/IVktTcpClientMgr.h"
#include "net/VktEventLoop.h"

// Where the agent listens.
constexpr const char* kVktAgentSocketPath = "/tmp/.vktsec_1000";
constexpr int kVktConnectTimeoutMs = 10000;

// Opens and keeps the connection to the local agent on the client's own
// event-loop thread; hands every new connection to the session manager.
class VktTcpClientMgr : public IVktTcpClientMgr, public IVktObject {
  public:
    VktTcpClientMgr();
    ~VktTcpClientMgr() override;

    void initConn() override;
    void setStarted() override;
    void setSocketPath(const std::string& path) override;

    // Sets up and starts the client, again after a stop; returns when its
    // loop runs and does nothing while it runs. When no thread can be made,
    // throws std::system_error and leaves the manager not started; a later
    // call starts it.
    void createLocalConn();
    // Reconnection delays for the next createLocalConn (tests use short ones).
    void setReconnectSetting(const VktReconnectSetting& setting);
    // Closes the connection and returns once the loop thread has ended (on
    // that thread: once its joining is handed off). From any thread.
    void stop();

  private:
    void onConnection(const std::shared_ptr<VktSocketChannel>& channel);

    // Made by the first createLocalConn and kept until the manager goes.
    std::unique_ptr<VktUnixClient> client;
    std::atomic<bool> started{false};
    std::string socketPath = kVktAgentSocketPath;
    VktReconnectSetting reconnectSetting;
};
