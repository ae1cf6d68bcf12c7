#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "tools/standin/StandinCrypto.h"
#include "tools/standin/StandinModules.h"

// A stand-in for the product's agent: listens on a Unix socket, opens every
// connection with a signed session key, takes the console's key upload,
// checks the request numbers and answers each request from the module table.
// One connection is served at a time; fault controls and observations may be
// used from any thread.
namespace standin {

// The key packets sent when a connection opens, in order.
enum class KeyPacket {
    Good,           // signed by the trusted long-term key
    WrongKey,       // signed by some other key
    Tampered,       // signed, then one bit of the key flipped
    ShortKey,       // a 63-byte key with a matching signature
    IdentitySigned  // standard SM2 signature (identity value hashed in)
};
bool parseKeyPackets(const std::string& text, std::vector<KeyPacket>& out);

// One packet received from the console.
struct Received {
    int connection = 0;
    bool encrypted = false;
    uint32_t seqId = 0;
    int dataType = 0;
    int module = 0;
    int command = 0;
    std::string toSession;
    std::string data;  // commandData
};

struct Options {
    std::string socketPath;
    std::string signKeyPath;
    std::string logPath;  // what was received, one line each; empty: none
};

class Agent {
  public:
    explicit Agent(Options options);
    ~Agent();

    // Binds and starts serving; false with a reason when it cannot.
    bool start(std::string* error = nullptr);
    void stop();

    // Fault controls; they apply from the next packet or connection.
    void setKeyPackets(std::vector<KeyPacket> packets);
    void setSplitWrites(size_t pieceSize);  // 0: whole packets
    void setCoalesce(bool on);              // a step's packets in one write
    void setCloseAfterRequest(bool on);     // close on the next request instead of answering
    // Overrides the module table for one command: "ack", "none", "error"
    // (text = message) or "answer" (text = commandData).
    void setReply(int command, const std::string& kind, const std::string& text = {});
    void clearReplies();
    // Every module's state back to its defaults.
    void resetState();
    // Changes a module setting (see standin::addSetting); false with a reason.
    bool setSetting(const std::string& name, const std::string& value, std::string& why);
    bool dropConnection();
    bool sendRaw(const std::string& bytes);
    // An unsolicited packet on the current connection, encrypted once keyed.
    bool push(const Reply& reply);
    // One more key packet for the current connection's session key.
    bool sendKeyPacket(KeyPacket kind);

    // Observations.
    std::vector<Received> received();
    std::vector<std::string> violations();
    // Connections accepted so far; the current one is set up once counted.
    int connectionCount();
    bool isKeyed();
    std::string sessionKeyIv();  // 32 bytes once keyed
    // Waits until pred() holds (re-checked on every event); false on timeout.
    bool waitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Module state, under the same lock the handlers run with.
    template <class T>
    void withState(const std::function<void(T&)>& fn) {
        std::lock_guard<std::mutex> lock(stateMutex);
        fn(states.get<T>());
    }

  private:
    void acceptLoop();
    void serve(int fd);
    std::string keyPacket(KeyPacket kind, const EVP_PKEY* sessionKey);
    std::string packetFor(const Reply& reply, bool encrypt);
    bool writeOut(int fd, const std::vector<std::string>& packets);
    void record(const Received& r);
    void violation(const std::string& text);
    void logLine(const std::string& line);
    void notify();

    Options options;
    Key signKey;
    int listenFd = -1;
    // The users served, as a real agent serves the users the console runs as:
    // root, secadm (where the user database has it) and the stand-in's own.
    std::vector<uid_t> servedUsers;
    std::thread acceptThread;
    std::atomic<bool> running{false};

    std::mutex mutex;  // everything below
    std::condition_variable changed;
    int currentFd = -1;
    std::shared_ptr<EVP_PKEY> sessionKey;
    int connections = 0;
    bool keyed = false;
    std::string keyIv;
    std::vector<Received> log;
    std::vector<std::string> problems;
    std::vector<KeyPacket> keyPackets{KeyPacket::Good};
    size_t splitSize = 0;
    bool coalesce = false;
    bool closeAfterRequest = false;
    std::map<int, std::pair<std::string, std::string>> replyOverrides;

    std::mutex writeMutex;  // one writer on the connection at a time
    std::mutex stateMutex;
    StateStore states;
    // Settings taken so far, applied again after a reset.
    std::map<std::string, std::string> settingsGiven;
    std::mutex fileMutex;
};

}  // namespace standin
