/*
 * Keeps the agent's session under type 0 and routes the client's sends to it. createSession builds
 * a VktLocalSession, gives it the manager's current link limits, starts its reading, and stores it
 * in place of any earlier session. After that it chains a close handler onto the channel. The map
 * and the limits are shared between threads under the manager's recursive mutex. The send methods
 * copy the session pointer out under that lock and then send without holding it.
 */
#include "net/VktSessionManager.h"

#include "base/VktNanolog.h"
#include "net/VktEventLoop.h"
#include "net/VktLocalSession.h"

void VktSessionManager::createSession(int fd, std::shared_ptr<VktSocketChannel> channel) {
    auto session = std::make_shared<VktLocalSession>(fd, channel);
    VktLinkLimits bounds;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The limits are copied under the lock so that a concurrent setLinkLimits cannot tear
        // them. The session is then configured without the manager's lock held.
        bounds = limits;
    }
    session->setLinkLimits(bounds);
    session->installReadHandler();
    {
        std::lock_guard<std::recursive_mutex> lock(session->mutex);
        session->sessionType = 0;
    }
    session->createEncDecUtil();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Replaces any session still stored for type 0. The close handler bound next removes this
        // one only when its own channel closes.
        sessions[0] = session;
    }
    bindCloseFunc(0, std::move(channel));
}

std::shared_ptr<VktBaseSession> VktSessionManager::getSession(int type) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = sessions.find(type);
    return it == sessions.end() ? nullptr : it->second;
}

bool VktSessionManager::sendMsg(const std::string& data, int nCommandId, int nModuleType) {
    auto session = getSession(0);
    // Returns false when no session is stored or when the session refuses the send.
    return session && session->sendBusinessData(data, nCommandId, nModuleType);
}

void VktSessionManager::setLinkLimits(const VktLinkLimits& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    limits = value;
}

void VktSessionManager::sendRaw(const std::string& body) {
    if (auto session = getSession(0)) session->writeBody(body);
}

void VktSessionManager::sendReqMsgWithCallback(VktReqMsg& req) {
    if (auto session = getSession(0)) session->sendReqMsgWithCallback(req);
}

void VktSessionManager::bindCloseFunc(int type, std::shared_ptr<VktSocketChannel> channel) {
    if (!channel) return;
    // Chaining keeps the handler the channel already had, so it still runs after the session is
    // forgotten.
    std::function<void()> previous = channel->onclose;
    std::weak_ptr<IVktObject> weak = weak_from_this();
    // This raw pointer is only compared against the stored session's channel and never
    // dereferenced, so the lambda does not keep the channel alive.
    VktSocketChannel* closing = channel.get();
    channel->onclose = [type, weak, previous, closing] {
        auto self = std::static_pointer_cast<VktSessionManager>(weak.lock());
        if (!self) {
            // When the manager is already gone, only the earlier handler runs.
            if (previous) previous();
            return;
        }
        std::shared_ptr<VktBaseSession> gone;
        {
            std::lock_guard<std::recursive_mutex> lock(self->mutex);
            // Only the session of this connection: a later connection's
            // session that already replaced it stays.
            auto it = self->sessions.find(type);
            if (it != self->sessions.end() && it->second->getChannel().get() == closing) {
                // The session is moved out so that its last reference is released after the lock
                // is dropped, not while the map is locked.
                gone = std::move(it->second);
                self->sessions.erase(it);
            }
        }
        VKT_LOG_DEBUG << "close session type:" << type;
        // The client's handler prints the notice: not under this lock.
        if (previous) previous();
    };
}
