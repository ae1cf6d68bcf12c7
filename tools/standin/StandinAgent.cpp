/*
 * Runs a Unix-socket agent that serves one connection at a time on a background thread. start
 * loads the signing key, listens and spawns acceptLoop, which checks the peer's uid and calls
 * serve inline. serve first sends signed key packets and waits for a plain key upload that sets
 * the session key and IV. After that it requires hostInfo_setUser before any other encrypted
 * request, and answers each request through an override, a handler found by command, or a plain
 * ack. mutex guards session and settings fields, stateMutex the handler state, writeMutex the
 * socket writes; every logged request or violation wakes waitFor through changed.
 */
#include "tools/standin/StandinAgent.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "Vkt.Base.pb.h"
#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.EncAndDec.pb.h"
#include "tools/standin/StandinFraming.h"

namespace standin {
namespace {

// Largest packet body readPacket accepts, 16 MiB.
constexpr uint32_t kMaxBody = 16 * 1024 * 1024;

// Wall-clock time in microseconds since the epoch, sent as envelope field 5.
uint64_t nowMicros() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Envelope and business data are written field by field rather than through
// the message classes: their setters refuse numbers the schema does not know,
// and the stand-in must send whatever numbers a test asks for. Fields go out
// in number order, as the library writes them.
using google::protobuf::internal::WireFormatLite;

// Fields 1 to 6 are the two fixed strings, the sequence number, the data type, the send time and
// the business data. The nested scope ends the coded stream so its bytes are flushed into out
// before it is returned.
std::string envelope(uint32_t seqId, int dataType, const std::string& businessData) {
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        WireFormatLite::WriteString(1, "vktsecd", &coded);
        WireFormatLite::WriteString(2, "vktsecCommd", &coded);
        WireFormatLite::WriteUInt32(3, seqId, &coded);
        WireFormatLite::WriteInt32(4, dataType, &coded);
        WireFormatLite::WriteUInt64(5, nowMicros(), &coded);
        WireFormatLite::WriteBytes(6, businessData, &coded);
    }
    return out;
}

// Two layers: the inner one holds the command and its data, the outer one holds the module and the
// inner bytes.
std::string businessData(int module, int command, const std::string& commandData) {
    std::string moduleData;
    {
        google::protobuf::io::StringOutputStream stream(&moduleData);
        google::protobuf::io::CodedOutputStream coded(&stream);
        WireFormatLite::WriteInt32(1, command, &coded);
        WireFormatLite::WriteBytes(2, commandData, &coded);
    }
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        WireFormatLite::WriteInt32(1, module, &coded);
        WireFormatLite::WriteBytes(2, moduleData, &coded);
    }
    return out;
}

}  // namespace

// Comma-separated names. Empty words and "none" are skipped, so "" or "none" gives an empty list,
// and "good,,tampered" gives Good then Tampered. On an unknown name the function returns false and
// leaves out unchanged.
bool parseKeyPackets(const std::string& text, std::vector<KeyPacket>& out) {
    static const std::map<std::string, KeyPacket> names = {{"good", KeyPacket::Good},
                                                           {"wrong", KeyPacket::WrongKey},
                                                           {"tampered", KeyPacket::Tampered},
                                                           {"short", KeyPacket::ShortKey},
                                                           {"identity", KeyPacket::IdentitySigned}};
    std::vector<KeyPacket> parsed;
    std::stringstream in(text);
    std::string word;
    while (std::getline(in, word, ',')) {
        if (word.empty() || word == "none") continue;
        auto it = names.find(word);
        if (it == names.end()) return false;
        parsed.push_back(it->second);
    }
    out = parsed;
    return true;
}

Agent::Agent(Options opts) : options(std::move(opts)) {}

Agent::~Agent() { stop(); }

bool Agent::start(std::string* error) {
    // The key is loaded first, so a missing key fails start before any socket exists.
    signKey = loadPrivateKey(options.signKeyPath);
    if (!signKey) {
        if (error != nullptr) *error = "cannot read the signing key '" + options.signKeyPath + "'";
        return false;
    }
    listenFd = listenUnix(options.socketPath, 8, error);
    if (listenFd < 0) return false;
    // Served peers are root and the agent's own effective uid, plus the uid of secadm when that
    // user exists.
    servedUsers = {0, geteuid()};
    if (const passwd* secadm = getpwnam("secadm")) servedUsers.push_back(secadm->pw_uid);
    // Anyone may connect; who is served is decided by the peer's user.
    ::chmod(options.socketPath.c_str(), 0666);
    running = true;
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void Agent::stop() {
    // The exchange makes stop run once only, so the destructor is a no-op after an explicit stop.
    if (!running.exchange(false)) return;
    ::shutdown(listenFd, SHUT_RDWR);
    // Shutting down the listener wakes accept4, and dropping the connection ends serve's read.
    // Only then can the accept thread be joined.
    dropConnection();
    if (acceptThread.joinable()) acceptThread.join();
    ::close(listenFd);
    listenFd = -1;
    ::unlink(options.socketPath.c_str());
}

void Agent::acceptLoop() {
    while (running) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Any other accept failure, such as the one caused by stop's shutdown, ends the loop.
            break;
        }
        // stop may have run while accept4 was waiting. A connection taken then is closed unserved.
        if (!running) {
            ::close(fd);
            break;
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        // A peer is refused when its credentials cannot be read or its uid is not served.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            std::find(servedUsers.begin(), servedUsers.end(), peer.uid) == servedUsers.end()) {
            logLine("refused uid=" + std::to_string(peer.uid));
            ::close(fd);
            continue;
        }
        // serve runs on this thread, so a second client waits in the backlog until the current
        // connection ends.
        serve(fd);
    }
}

void Agent::serve(int fd) {
    // A fresh key for each connection. The shared_ptr lets sendKeyPacket keep using it even after
    // serve clears sessionKey.
    std::shared_ptr<EVP_PKEY> ownKey(generateKey().release(), KeyDeleter());
    std::vector<KeyPacket> kinds;
    int connection = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        connection = ++connections;
        currentFd = fd;
        sessionKey = ownKey;
        keyed = false;
        keyIv.clear();
        // The key packet kinds are copied at connect time, so setKeyPackets only affects later
        // connections.
        kinds = keyPackets;
    }
    logLine("connected conn=" + std::to_string(connection));
    notify();

    std::vector<std::string> opening;
    for (KeyPacket kind : kinds) opening.push_back(frame(keyPacket(kind, ownKey.get())));
    writeOut(fd, opening);

    // Sequence numbers must start at 1 and rise by one.
    uint32_t expected = 1;
    // The connection is tied to its user by hostInfo_setUser, which must be
    // its first encrypted request; until it came, a request is for nobody.
    bool userReported = false;
    std::string kiv;
    std::string body;
    while (readPacket(fd, body, kMaxBody)) {
        std::string plain;
        // Packets are plain until a key upload sets kiv, and encrypted after that.
        const bool encrypted = !kiv.empty();
        if (encrypted) {
            if (!sm4CbcDecrypt(kiv, body, plain)) {
                violation("undecryptable packet of " + std::to_string(body.size()) + " bytes");
                // A packet that fails to decrypt is dropped without being recorded, so it does not
                // advance the expected number.
                continue;
            }
        } else {
            plain.swap(body);
        }
        Vkt::Business::MessageData msg;
        // Partial parsing lets a request with missing fields still be recorded and checked.
        msg.ParsePartialFromString(plain);
        Vkt::Business::Businessdata data;
        data.ParsePartialFromString(msg.bybusinessdata());
        Received r;
        r.connection = connection;
        r.encrypted = encrypted;
        r.seqId = msg.nseqid();
        r.dataType = msg.ndatatype();
        r.module = data.nmoduletype();
        r.command = data.moduledata().ncommandid();
        r.toSession = msg.strtosessionid();
        r.data = data.moduledata().commanddata();
        if (r.seqId != expected) {
            violation("request number " + std::to_string(r.seqId) + ", expected " +
                      std::to_string(expected));
        }
        // Follows the number actually received, so a single gap gives one violation. For example,
        // 1, 2, 5, 6 reports only 5.
        expected = r.seqId + 1;
        record(r);

        // Before the key exchange only base_cmsKeyUp is accepted. Any other plain request is
        // recorded as a violation and gets no reply.
        if (!encrypted) {
            if (r.module == Vkt::ComDefine::Module_Base &&
                r.command == Vkt::ComDefine::base_cmsKeyUp) {
                Vkt::EncAndDec::EncMsgData upload;
                upload.ParsePartialFromString(r.data);
                std::string material = sm2Decrypt(ownKey.get(), upload.bymsg());
                // The decrypted material must be 32 bytes. It is kept locally for decrypting and
                // in keyIv for packetFor's encryption.
                if (material.size() != 32) {
                    violation("key upload does not decrypt to 32 bytes");
                    continue;
                }
                kiv = material;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    keyed = true;
                    keyIv = kiv;
                }
                logLine("keyed conn=" + std::to_string(connection));
                notify();
            } else {
                violation("plain request before the key exchange: command " +
                          std::to_string(r.command));
            }
            continue;
        }

        if (!userReported && r.command != Vkt::ComDefine::hostInfo_setUser) {
            violation("request before hostInfo_setUser: command " + std::to_string(r.command));
            // The refusal is encrypted and carries errCode 1. userReported stays false, so the
            // next request is checked again.
            Reply refusal;
            refusal.dataType = Vkt::ComDefine::PackDataErr;
            refusal.module = r.module;
            refusal.command = r.command;
            refusal.seqId = r.seqId;
            refusal.data = "no user reported on this connection";
            refusal.errCode = 1;
            if (!writeOut(fd, {packetFor(refusal, true)})) break;
            continue;
        }
        // From here on any command is served. hostInfo_setUser itself is handled like any other
        // request.
        userReported = true;

        bool closeNow = false;
        std::pair<std::string, std::string> override;
        bool overridden = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A one-shot flag: it is cleared when read, and the connection then closes without
            // replying to this request.
            closeNow = closeAfterRequest;
            closeAfterRequest = false;
            // An override stays in force for every later request with this command until
            // clearReplies.
            auto it = replyOverrides.find(r.command);
            if (it != replyOverrides.end()) {
                override = it->second;
                overridden = true;
            }
        }
        if (closeNow) break;

        Request req{r.seqId, r.module, r.command, r.data};
        std::vector<Reply> replies;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            Context ctx(states, req, replies);
            // Kinds other than ack, error and answer produce no reply at all.
            if (overridden) {
                if (override.first == "ack") ctx.ack();
                if (override.first == "error") ctx.error(override.second);
                if (override.first == "answer") ctx.answer(override.second);
            } else if (const Handler* handler = findHandler(r.command)) {
                (*handler)(ctx, req);
            } else {
                // A command with no handler is simply acknowledged.
                ctx.ack();
            }
        }
        std::vector<std::string> packets;
        for (const Reply& reply : replies) packets.push_back(packetFor(reply, true));
        if (!writeOut(fd, packets)) break;
    }

    {
        // writeMutex is taken before mutex, the same order as in sendRaw. No push can then write
        // to the descriptor while it is being closed.
        std::lock_guard<std::mutex> writeLock(writeMutex);
        std::lock_guard<std::mutex> lock(mutex);
        currentFd = -1;
        keyed = false;
        sessionKey.reset();
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    logLine("closed conn=" + std::to_string(connection));
    notify();
}

// Good signs the session point with the signing key. WrongKey signs it with an unrelated fresh
// key. Tampered flips one bit of byte 10 after signing. ShortKey cuts the point to 63 bytes before
// signing. IdentitySigned uses signWithIdentity.
std::string Agent::keyPacket(KeyPacket kind, const EVP_PKEY* sessionKey) {
    std::string point = publicPoint(sessionKey);
    std::string sign;
    switch (kind) {
        case KeyPacket::Good:
            sign = signPlainDigest(signKey.get(), point);
            break;
        case KeyPacket::WrongKey: {
            Key other = generateKey();
            sign = signPlainDigest(other.get(), point);
            break;
        }
        case KeyPacket::Tampered:
            sign = signPlainDigest(signKey.get(), point);
            point[10] = static_cast<char>(point[10] ^ 0x01);
            break;
        case KeyPacket::ShortKey:
            point.resize(63);
            sign = signPlainDigest(signKey.get(), point);
            break;
        case KeyPacket::IdentitySigned:
            sign = signWithIdentity(signKey.get(), point);
            break;
    }
    Vkt::EncAndDec::PubKeyInfo info;
    info.set_bypubkey(point);
    info.set_bypubkeysign(sign);
    // Key packets go out as requests with sequence number 0 and are never encrypted.
    return envelope(0, Vkt::ComDefine::PackDataReq,
                    businessData(Vkt::ComDefine::Module_Base, Vkt::ComDefine::base_publicCertDown,
                                 info.SerializeAsString()));
}

std::string Agent::packetFor(const Reply& reply, bool encrypt) {
    std::string data;
    // Errors travel as MsgError, with the reply's seqId as nId and its data as the message. Other
    // replies are wrapped as business data.
    if (reply.dataType == Vkt::ComDefine::PackDataErr) {
        Vkt::Base::MsgError error;
        error.set_errcode(reply.errCode);
        error.set_nid(reply.seqId);
        error.set_errmsg(reply.data);
        data = error.SerializeAsString();
    } else {
        data = businessData(reply.module, reply.command, reply.data);
    }
    std::string body = envelope(reply.seqId, reply.dataType, data);
    if (encrypt) {
        // keyIv is read under mutex because serve sets it from its own thread.
        std::lock_guard<std::mutex> lock(mutex);
        body = sm4CbcEncrypt(keyIv, body);
    }
    return frame(body);
}

bool Agent::writeOut(int fd, const std::vector<std::string>& packets) {
    size_t split = 0;
    bool together = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        split = splitSize;
        together = coalesce;
    }
    std::vector<std::string> writes;
    // Coalescing joins every packet into one write. An empty list then writes nothing.
    if (together) {
        std::string all;
        for (const auto& p : packets) all += p;
        if (!all.empty()) writes.push_back(all);
    } else {
        writes = packets;
    }
    // writeMutex is held across the whole list, so a concurrent push cannot land between the
    // packets.
    std::lock_guard<std::mutex> writeLock(writeMutex);
    for (const std::string& bytes : writes) {
        if (split == 0) {
            if (!writeAll(fd, bytes.data(), bytes.size())) return false;
            continue;
        }
        // With a split size each write goes out in pieces. For example, 100 bytes with a split of
        // 40 is sent as 40, 40 and 20.
        for (size_t off = 0; off < bytes.size(); off += split) {
            if (!writeAll(fd, bytes.data() + off, std::min(split, bytes.size() - off))) {
                return false;
            }
            // Gives the reader a chance to see each piece on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void Agent::setKeyPackets(std::vector<KeyPacket> packets) {
    std::lock_guard<std::mutex> lock(mutex);
    keyPackets = std::move(packets);
}

void Agent::setSplitWrites(size_t pieceSize) {
    std::lock_guard<std::mutex> lock(mutex);
    splitSize = pieceSize;
}

void Agent::setCoalesce(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    coalesce = on;
}

void Agent::setCloseAfterRequest(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    closeAfterRequest = on;
}

void Agent::setReply(int command, const std::string& kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    replyOverrides[command] = {kind, text};
}

void Agent::clearReplies() {
    std::lock_guard<std::mutex> lock(mutex);
    replyOverrides.clear();
}

void Agent::resetState() {
    std::lock_guard<std::mutex> lock(stateMutex);
    states.reset();
    // Settings are how the agent was started, not state: they outlive a reset.
    std::string why;
    // Failures while replaying are ignored, because each setting was already accepted once by
    // setSetting.
    for (const auto& setting : settingsGiven)
        standin::applySetting(states, setting.first, setting.second, why);
}

bool Agent::setSetting(const std::string& name, const std::string& value, std::string& why) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Only an accepted setting is remembered for later resets. A repeated name replaces the
    // earlier value.
    if (!standin::applySetting(states, name, value, why)) return false;
    settingsGiven[name] = value;
    return true;
}

bool Agent::dropConnection() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns false when there is no connection. It only shuts the socket down; serve then sees
    // the read end and closes the descriptor.
    if (currentFd < 0) return false;
    ::shutdown(currentFd, SHUT_RDWR);
    return true;
}

bool Agent::sendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> writeLock(writeMutex);
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fd = currentFd;
    }
    // Fails when no connection is open or the write fails.
    return fd >= 0 && writeAll(fd, bytes.data(), bytes.size());
}

bool Agent::push(const Reply& reply) {
    bool encrypt = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Replies are encrypted only once the connection has its key; before that they go out
        // plain.
        encrypt = keyed;
    }
    return sendRaw(packetFor(reply, encrypt));
}

bool Agent::sendKeyPacket(KeyPacket kind) {
    std::shared_ptr<EVP_PKEY> key;
    {
        std::lock_guard<std::mutex> lock(mutex);
        key = sessionKey;
    }
    // Without a live connection there is no session key, and the call returns false.
    return key && sendRaw(frame(keyPacket(kind, key.get())));
}

std::vector<Received> Agent::received() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::vector<std::string> Agent::violations() {
    std::lock_guard<std::mutex> lock(mutex);
    return problems;
}

int Agent::connectionCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return connections;
}

bool Agent::isKeyed() {
    std::lock_guard<std::mutex> lock(mutex);
    return keyed;
}

std::string Agent::sessionKeyIv() {
    std::lock_guard<std::mutex> lock(mutex);
    return keyIv;
}

// pred runs with mutex released, so it may call accessors such as received() that take mutex
// themselves. pred is always checked once more before the deadline ends the wait.
bool Agent::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        lock.unlock();
        bool done = pred();
        lock.lock();
        if (done) return true;
        // Re-check at least every 50 ms: pred may watch things outside the agent.
        auto wake =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() >= deadline) return false;
        changed.wait_until(lock, wake);
    }
}

void Agent::record(const Received& r) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(r);
    }
    char line[200];
    // The 200-byte buffer holds only the header; snprintf truncates anything longer.
    std::snprintf(line, sizeof(line),
                  "recv conn=%d enc=%d seq=%u type=%d module=%d cmd=%d len=%zu data=", r.connection,
                  r.encrypted ? 1 : 0, r.seqId, r.dataType, r.module, r.command, r.data.size());
    // The body as hex, so the bytes on the wire can be checked from outside.
    static const char digits[] = "0123456789abcdef";
    std::string text = line;
    for (unsigned char c : r.data) {
        // Each byte becomes two hex digits, so 0x3a is written as "3a".
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 0xf]);
    }
    logLine(text);
    notify();
}

void Agent::violation(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        problems.push_back(text);
    }
    logLine("violation " + text);
    notify();
}

void Agent::logLine(const std::string& line) {
    // An empty log path disables logging.
    if (options.logPath.empty()) return;
    std::lock_guard<std::mutex> lock(fileMutex);
    // "-" means stdout, which is flushed after each line. Otherwise the file is opened in append
    // mode and closed for each line.
    FILE* f = options.logPath == "-" ? stdout : std::fopen(options.logPath.c_str(), "a");
    if (f == nullptr) return;
    std::fprintf(f, "%s\n", line.c_str());
    if (f == stdout) {
        std::fflush(f);
    } else {
        std::fclose(f);
    }
}

void Agent::notify() {
    // notify_all is sent while holding mutex, the lock that waitFor waits with.
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
}

}  // namespace standin
