#include "net/VktBaseSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Interface/IVktManagerFactory.h"
#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.EncAndDec.pb.h"
#include "base/VktCommonUtil.h"
#include "base/VktConsoleOutput.h"
#include "base/VktLog.h"
#include "base/VktManagerFactory.h"
#include "base/VktNanolog.h"
#include "net/VktEventLoop.h"

using Vkt::Business::Businessdata;
using Vkt::Business::MessageData;
using Vkt::ComDefine::ECmdType;
using Vkt::ComDefine::EModuleType;

VktBaseSession::VktBaseSession(int fd, std::shared_ptr<VktSocketChannel> ch)
    : sessionNames{{0, "vktsecd"}, {1, "vktNetDevice"}, {2, "vktNetLog"}},
      channel(std::move(ch)),
      sessionId(fd),
      threadManager(VktManagerFactory::getInstance().getThreadManager()) {}

VktBaseSession::~VktBaseSession() = default;

void VktBaseSession::installReadHandler() {
    if (!channel) return;
    std::weak_ptr<IVktObject> weak = weak_from_this();
    channel->onread = [weak](HBuf& chunk) {
        auto self = std::static_pointer_cast<VktBaseSession>(weak.lock());
        if (!self || chunk.len > kVktMaxReadChunk) return;
        VKT_LOG_DEBUG << "read tcp bufSize:" << static_cast<uint64_t>(chunk.len);
        self->append(chunk);
    };
}

namespace {

constexpr size_t kKeptBufferSize = 64 * 1024;

void giveBackIfLarge(std::string& buffer) {
    if (buffer.capacity() > kKeptBufferSize) std::string().swap(buffer);
}

}  // namespace

void VktBaseSession::fillReqMsg(MessageData& msg) {
    msg.set_strfromuserid("vktsecCommd");
    msg.set_strtosessionid(sessionNames[sessionType]);
    msg.set_nseqid(nextSeqId.fetch_add(1));
    msg.set_ndatatype(Vkt::ComDefine::PackDataReq);
    msg.set_ncreate_time(static_cast<uint64_t>(nowMicros()));
}

std::shared_ptr<MessageData> VktBaseSession::makeReqMsg() {
    auto msg = std::make_shared<MessageData>();
    fillReqMsg(*msg);
    return msg;
}

bool VktBaseSession::sendBusinessData(const std::string& commandData, int nCommandId,
                                      int nModuleType) {
    return sendEnvelope(commandData, nCommandId, nModuleType, nullptr);
}

void VktBaseSession::sendReqMsgWithCallback(VktReqMsg& req) {
    sendEnvelope(req.commandData, req.nCommandId, req.nModuleType, &req.callback);
}

bool VktBaseSession::sendEnvelope(
    const std::string& commandData, int nCommandId, int nModuleType,
    const std::shared_ptr<std::function<void(const std::string&)>>* callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Nothing but the key exchange leaves in plain: a request sent before the
    // session is secured is dropped, as if there were no session, and does
    // not use up a number.
    if (!encrypted && !plainAllowed) return false;
    if (!Vkt::ComDefine::ECmdType_IsValid(nCommandId) ||
        !Vkt::ComDefine::EModuleType_IsValid(nModuleType)) {
        VKT_LOG_WARN << "unknown command or module:" << nCommandId << " " << nModuleType;
        return false;
    }
    if (!reqEnvelope) {
        reqEnvelope = std::make_unique<MessageData>();
        reqBusiness = std::make_unique<Businessdata>();
    }
    MessageData& msg = *reqEnvelope;
    msg.Clear();
    fillReqMsg(msg);
    if (callback != nullptr && *callback) {
        VKT_LOG_DEBUG << "call back bind id : " << msg.nseqid();
        pendingCallbacks[msg.nseqid()] = *callback;
    }
    Businessdata& data = *reqBusiness;
    data.Clear();
    data.set_nmoduletype(static_cast<EModuleType>(nModuleType));
    data.mutable_moduledata()->set_ncommandid(static_cast<ECmdType>(nCommandId));
    data.mutable_moduledata()->set_commanddata(commandData);
    data.SerializeToString(msg.mutable_bybusinessdata());
    const bool sent = sendMessageData(&msg);
    if (commandData.size() > kKeptBufferSize) {
        // Drops the copies of a large request along with their room.
        reqEnvelope.reset();
        reqBusiness.reset();
    }
    return sent;
}

bool VktBaseSession::sendMessageData(MessageData* msg) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    msg->SerializeToString(&reqBody);
    const bool written = writeBody(reqBody);
    giveBackIfLarge(reqBody);
    return written;
}

bool VktBaseSession::writeBody(const std::string& body) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!channel || !channel->isConnected()) return false;
    if (!encrypted && !plainAllowed) return false;
    std::string& packet = packetBuffer;
    packet.clear();
    packet.reserve(kVktMsgHeadSize + body.size() + kVktSm4BlockSize);
    packet.append(kVktMsgHeadSize, '\0');
    if (encrypted) {
        // A body that cannot be encrypted is dropped, never sent empty.
        if (!encDecUtil || !encDecUtil->encryptData(body.data(), body.size(), packet)) {
            return false;
        }
    } else {
        packet.append(body);
    }
    VktMsgHead head = VktMsgHead::forBody(static_cast<uint32_t>(packet.size() - kVktMsgHeadSize));
    packet.replace(0, 4, reinterpret_cast<const char*>(head.bytes), 4);
    const bool written = channel->isConnected() && channel->write(packet) >= 0;
    VKT_LOG_DEBUG << "send tcp size :" << static_cast<uint64_t>(packet.size());
    giveBackIfLarge(packet);
    return written;
}

void VktBaseSession::setLinkLimits(const VktLinkLimits& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    limits = value;
}

void VktBaseSession::append(HBuf& chunk) {
    bool keyed = false;
    bool fatal = false;
    std::string said;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        appendLocked(chunk);
        keyed = startUpDue;
        startUpDue = false;
        said.swap(notices);
        fatal = encDecUtil && encDecUtil->randomSourceBroken();
    }
    // The link's notices and the start-up work of a new key print and send:
    // never under the session lock (the console lock is innermost). The
    // requests still leave in the order the work makes them.
    VktConsoleOutput::printBackground(said);
    // Straight out: running exit handlers here, on the event-loop thread,
    // would join that very thread.
    if (fatal) VktQuickExit(1);
    if (keyed) onKeyExchanged();
}

void VktBaseSession::appendLocked(HBuf& chunk) {
    if (receiveStopped) return;
    const bool wasPartial = assembler.hasData();
    bool completed = false;
    bool usable = vktFeedChunk(assembler, chunk, [this, &completed](VktMessage& packet) {
        completed = true;
        if (receiveStopped) return;
        std::string body;
        if (readBody(packet, body)) dispatch(body);
    });
    if (!usable) {
        // A header beyond the body limit: nothing after it can be framed.
        // Say so (an answer the user waits for is lost), then drop the
        // connection and let the reconnection take over.
        VKT_LOG_WARN << "oversize packet header, closing";
        notices += "\033[31m [Error]:  \033[0m packet of " +
                   std::to_string(assembler.announcedLength()) + " bytes exceeds the " +
                   std::to_string(assembler.getMaxBodyLength()) + "-byte limit, reconnecting\n";
        stopReceiving();
        return;
    }
    if (receiveStopped || !assembler.hasData()) return;
    if (!wasPartial || completed) partialSince = std::chrono::steady_clock::now();
    if (!stallTimerArmed) armStallTimer(limits.packetTimeoutMs);
}

void VktBaseSession::stopReceiving() {
    receiveStopped = true;
    if (channel) channel->close();
}

// One timer at a time, armed when a packet is left incomplete; it re-arms
// itself for whatever packet is incomplete when it fires, so a steady stream
// of split packets costs no timer per packet.
void VktBaseSession::armStallTimer(int ms) {
    if (!channel) return;
    stallTimerArmed = true;
    std::weak_ptr<IVktObject> weak = weak_from_this();
    channel->loop().setTimeout(ms, [weak] {
        if (auto self = std::static_pointer_cast<VktBaseSession>(weak.lock())) {
            self->onStallTimer();
        }
    });
}

void VktBaseSession::onStallTimer() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stallTimerArmed = false;
    if (receiveStopped || !assembler.hasData()) return;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - partialSince)
                      .count();
    if (waited >= limits.packetTimeoutMs) {
        VKT_LOG_WARN << "packet incomplete after " << static_cast<int64_t>(waited)
                     << " ms, closing";
        stopReceiving();
        return;
    }
    armStallTimer(static_cast<int>(limits.packetTimeoutMs - waited));
}

bool VktBaseSession::readBody(VktMessage& packet, std::string& body) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const size_t length = static_cast<size_t>(packet.bodyLength());
    if (encrypted) {
        if (length == 0 || !encDecUtil) return false;
        return encDecUtil->decryptData(packet.body(), length, body) && !body.empty();
    }
    // Parsed as far as it goes, without the library's complaint about missing
    // fields; whatever is absent reads as its default.
    MessageData msg;
    msg.ParsePartialFromArray(packet.body(), static_cast<int>(length));
    Businessdata data;
    data.ParsePartialFromString(msg.bybusinessdata());
    if (data.nmoduletype() != Vkt::ComDefine::Module_Base ||
        data.moduledata().ncommandid() != Vkt::ComDefine::base_publicCertDown || !encDecUtil) {
        return false;
    }
    Vkt::EncAndDec::PubKeyInfo info;
    info.ParsePartialFromString(data.moduledata().commanddata());
    std::string cipher;
    if (!encDecUtil->verifyPeerPubKey(info.bypubkey(), info.bypubkeysign()) ||
        !encDecUtil->generateSymKey(cipher)) {
        notices += encDecUtil->takeFailure();
        return false;
    }
    Vkt::EncAndDec::EncMsgData upload;
    upload.set_bymsg(cipher);
    plainAllowed = true;
    sendBusinessData(upload.SerializeAsString(), Vkt::ComDefine::base_cmsKeyUp,
                     Vkt::ComDefine::Module_Base);
    plainAllowed = false;
    becomeEncrypted();
    // Still under the lock that made the session encrypted, so no request
    // waiting for it can go ahead of the user report.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    reportUser();
    startUpDue = true;
    return false;
}

void VktBaseSession::becomeEncrypted() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    encrypted = true;
    assembler.setMaxBodyLength(kVktMaxKeyedBodyLength);
}

void VktBaseSession::dispatch(const std::string& body) {
    auto msg = std::make_shared<MessageData>();
    msg->ParsePartialFromString(body);
    VKT_LOG_DEBUG << "recv asr id: " << msg->nseqid();
    std::shared_ptr<std::function<void(const std::string&)>> callback;
    auto it = pendingCallbacks.find(msg->nseqid());
    if (it != pendingCallbacks.end()) {
        callback = it->second;
        pendingCallbacks.erase(it);
    }
    if (!threadManager) return;
    // An agent that sends faster than the console processes would grow the
    // queues without end (and keep printing long after it stopped): past the
    // bound, what still waits is skipped and the connection is dropped.
    if (backlog->packets() > 0 && (backlog->packets() >= limits.maxPendingPackets ||
                                   backlog->bytes() + body.size() > limits.maxPendingBytes)) {
        VKT_LOG_WARN << "answers pending:" << static_cast<uint64_t>(backlog->packets()) << " "
                     << static_cast<uint64_t>(backlog->bytes()) << ", closing";
        backlog->cancel();
        stopReceiving();
        return;
    }
    auto ticket = std::make_shared<VktAnswerTicket>(backlog, body.size());
    if (callback) {
        std::string payload;
        if (!msg->bybusinessdata().empty()) {
            Businessdata data;
            data.ParsePartialFromString(msg->bybusinessdata());
            payload = std::move(*data.mutable_moduledata()->mutable_commanddata());
        }
        VKT_LOG_DEBUG << "callfunc is call:" << msg->nseqid() << " "
                      << static_cast<uint64_t>(msg->bybusinessdata().size());
        threadManager->addWork([callback, payload = std::move(payload), ticket] {
            if (!ticket->cancelled()) (*callback)(payload);
        });
        return;
    }
    // The queued packet holds the session, so a connection that drops while
    // packets wait leaves nothing dangling.
    auto self = std::static_pointer_cast<VktBaseSession>(weak_from_this().lock());
    if (!self) return;
    auto packet = std::make_shared<STLogPacket>();
    packet->message = std::move(msg);
    packet->handler = [self, ticket](std::shared_ptr<MessageData> m) {
        if (!ticket->cancelled()) self->deliver(std::move(m), ticket);
    };
    threadManager->addPacket(packet);
}

void VktBaseSession::sendPubKey1Toclient(const std::string& keyPath) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!encDecUtil || encrypted) return;
    std::string pubKey;
    std::string sign;
    if (!encDecUtil->generatePublicKeySign(keyPath, pubKey, sign)) return;
    Vkt::EncAndDec::PubKeyInfo info;
    info.set_bypubkey(pubKey);
    info.set_bypubkeysign(sign);
    plainAllowed = true;
    sendBusinessData(info.SerializeAsString(), Vkt::ComDefine::base_publicCertDown,
                     Vkt::ComDefine::Module_Base);
    plainAllowed = false;
}

void VktBaseSession::reportUser() {}

void VktBaseSession::onKeyExchanged() {}

void VktBaseSession::deliver(std::shared_ptr<MessageData> msg, std::shared_ptr<VktAnswerTicket>) {
    doWork(std::move(msg));
}
