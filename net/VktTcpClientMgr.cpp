/*
 * Owns the Unix-socket client that connects to the agent's path and passes each connection change
 * to onConnection. A connected channel becomes a session in the session manager from
 * VktManagerFactory. A lost connection prints a notice on the console. The socket path and the
 * reconnection setting are stored under the mutex and applied on every createLocalConn. stop reads
 * the client under the lock but stops it outside the lock.
 */
#include "net/VktTcpClientMgr.h"

#include <cstdio>

#include "Interface/IVktSessionManager.h"
#include "base/VktConsoleOutput.h"
#include "base/VktManagerFactory.h"

VktTcpClientMgr::VktTcpClientMgr() = default;

// Stopping here ends the client's loop before the client is destroyed.
VktTcpClientMgr::~VktTcpClientMgr() { stop(); }

void VktTcpClientMgr::initConn() { createLocalConn(); }

void VktTcpClientMgr::setStarted() { started = true; }

void VktTcpClientMgr::setSocketPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    socketPath = path;
}

void VktTcpClientMgr::setReconnectSetting(const VktReconnectSetting& setting) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    reconnectSetting = setting;
}

void VktTcpClientMgr::createLocalConn() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!client) {
        client = std::make_unique<VktUnixClient>();
        // Bound only when the client is first made. It captures this, so it relies on the client
        // never outliving the manager.
        client->onConnection = [this](const std::shared_ptr<VktSocketChannel>& channel) {
            onConnection(channel);
        };
    }
    // The path, timeout and reconnection setting are applied again on each call, so setters called
    // before a restart take effect.
    client->setPeerPath(socketPath);
    client->setConnectTimeout(kVktConnectTimeoutMs);
    client->setReconnect(reconnectSetting);
    client->start();
}

void VktTcpClientMgr::stop() {
    VktUnixClient* running = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        running = client.get();
    }
    // Not under the lock: the connection handler may stop or start this
    // manager too. The client lives as long as the manager.
    if (running) running->stop();
}

void VktTcpClientMgr::onConnection(const std::shared_ptr<VktSocketChannel>& channel) {
    std::string peer = channel->peeraddr();
    if (channel->isConnected()) {
        std::shared_ptr<IVktSessionManager> manager =
            VktManagerFactory::getInstance().getSessionManager();
        // Without a session manager, the connected channel gets no session.
        if (manager) manager->createSession(channel->fd(), channel);
    } else {
        VktBackgroundOutput output;
        std::printf("disconnected to %s! connfd=%d\n", peer.c_str(), channel->fd());
        std::fflush(stdout);
    }
}
