#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Interface/IVktObject.h"
#include "Interface/IVktThreadManager.h"
#include "Interface/VktAnswerTicket.h"
#include "Interface/VktReqMsg.h"
#include "base/VktEncDecUtil.h"
#include "net/VktMessage.h"

class VktSocketChannel;
namespace Vkt {
namespace Business {
class MessageData;
class Businessdata;
}  // namespace Business
}  // namespace Vkt

// Bounds of one connection's receive path. Past any of them the connection
// is closed and the reconnection takes over.
struct VktLinkLimits {
    // A packet begun and not complete after this long: a header that
    // announced more than was sent would otherwise hold the stream forever.
    int packetTimeoutMs = 5000;
    // Answers received and not yet processed (the pool's lane plus the
    // command-centre queue). A command sends one or two requests and a new
    // connection about five, so 2048 waiting answers only come from an agent
    // that floods; 32 MiB holds two answers of the largest keyed size. A
    // single answer is always taken, whatever its size.
    size_t maxPendingPackets = 2048;
    size_t maxPendingBytes = 32u << 20;
};

// The console's side of one connection: wraps, numbers, encrypts, frames and
// writes requests; reassembles, decrypts and hands on what arrives. The
// IVktObject mutex is the session lock: it covers every write and the whole
// receive path (recursive, because the receive path sends).
class VktBaseSession : public IVktObject {
  public:
    VktBaseSession(int fd, std::shared_ptr<VktSocketChannel> channel);
    ~VktBaseSession() override;

    virtual void createEncDecUtil() = 0;
    // Encrypts (once the session is), frames and writes one packet. Dropped
    // (false) when the channel is not open, and while the key exchange is not
    // done.
    virtual bool writeBody(const std::string& body);
    virtual bool sendMessageData(Vkt::Business::MessageData* msg);
    virtual void sendReqMsgWithCallback(VktReqMsg& req);
    virtual void doWork(std::shared_ptr<Vkt::Business::MessageData> msg) = 0;
    // The agent's opening step: a fresh key pair, signed with the long-term
    // key in `keyPath`, sent plain as base_publicCertDown.
    virtual void sendPubKey1Toclient(const std::string& keyPath);
    // Envelope, number, send. False when nothing was sent: the key exchange
    // is not done (only the key upload leaves in plain), the channel is not
    // open, or the numbers are not of the protocol.
    virtual bool sendBusinessData(const std::string& commandData, int nCommandId, int nModuleType);
    // The connection's first encrypted request, sent by the key exchange
    // under the session lock: it may take no console lock and look nothing up
    // in the factory.
    virtual void reportUser();
    // Runs on the event-loop thread after the read that completed the key
    // exchange, with the session lock released: the start-up work that
    // prints or looks components up.
    virtual void onKeyExchanged();
    // Pool thread: one received message with its place in the backlog.
    virtual void deliver(std::shared_ptr<Vkt::Business::MessageData> msg,
                         std::shared_ptr<VktAnswerTicket> ticket);

    // Event-loop thread: one read chunk; then, off the session lock, the
    // start-up work of a key exchange it completed.
    void append(HBuf& chunk);
    // One complete packet: true with the plain envelope in `body` to dispatch.
    bool readBody(VktMessage& packet, std::string& body);
    std::shared_ptr<Vkt::Business::MessageData> makeReqMsg();
    // Points the channel's reads at this session; called right after the
    // session is made (it must be owned by a shared pointer by then).
    void installReadHandler();
    bool isEncrypted() const { return encrypted; }
    const std::shared_ptr<VktSocketChannel>& getChannel() const { return channel; }
    // Set before the first bytes arrive.
    void setLinkLimits(const VktLinkLimits& value);
    const std::shared_ptr<VktAnswerBacklog>& answerBacklog() const { return backlog; }

    std::map<int, std::string> sessionNames;
    int sessionType = 0;

  protected:
    std::shared_ptr<VktEncDecUtil> encDecUtil;
    std::shared_ptr<VktSocketChannel> channel;
    int sessionId;
    VktMessage assembler;
    std::shared_ptr<IVktThreadManager> threadManager;
    std::atomic<uint32_t> nextSeqId{1};
    std::atomic<bool> encrypted{false};
    std::map<uint32_t, std::shared_ptr<std::function<void(const std::string&)>>> pendingCallbacks;
    VktLinkLimits limits;
    std::shared_ptr<VktAnswerBacklog> backlog = std::make_shared<VktAnswerBacklog>();
    // The stream broke a bound; nothing more is read from it.
    bool receiveStopped = false;

    // From now on every body is encrypted, and bodies up to the keyed limit
    // are taken.
    void becomeEncrypted();

  private:
    void appendLocked(HBuf& chunk);
    void fillReqMsg(Vkt::Business::MessageData& msg);
    void dispatch(const std::string& body);
    void stopReceiving();
    void armStallTimer(int ms);
    void onStallTimer();
    bool sendEnvelope(const std::string& commandData, int nCommandId, int nModuleType,
                      const std::shared_ptr<std::function<void(const std::string&)>>* callback);
    // True only while this session sends one of its own key-exchange packets.
    bool plainAllowed = false;
    // When the packet now being assembled began; a timer checks it.
    std::chrono::steady_clock::time_point partialSince;
    bool stallTimerArmed = false;
    // The key exchange completed in this read: onKeyExchanged is due.
    bool startUpDue = false;
    // The link's own lines of this read, printed once the lock is released.
    std::string notices;
    // Reused under the session lock, so a request costs no allocations once
    // they are warm; a buffer grown by a large request is given back.
    std::unique_ptr<Vkt::Business::MessageData> reqEnvelope;
    std::unique_ptr<Vkt::Business::Businessdata> reqBusiness;
    std::string reqBody;
    std::string packetBuffer;
};
