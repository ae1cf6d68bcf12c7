// libFuzzer target of the receive path: raw bytes through reassembly,
// decryption, the key-exchange gate and envelope parsing.
//
// Input: the first byte picks the session (bit 0: keyed or plain) and the
// form of the rest (bit 1: raw stream bytes, or bodies to be encrypted and
// framed by the agent's side); the second byte seeds where the stream is cut
// into read chunks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/net/KeyedSession.h"

namespace {

struct Sessions {
    std::shared_ptr<nettest::KeyedSession> keyed =
        std::make_shared<nettest::KeyedSession>(-1, nullptr);
    std::shared_ptr<nettest::KeyedSession> plain =
        std::make_shared<nettest::KeyedSession>(-1, nullptr);
    std::string keyBlock;
    Sessions() {
        keyed->createEncDecUtil();
        plain->createEncDecUtil();
        keyBlock = keyed->keyUp();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sessions* sessions = new Sessions();
    if (size < 2 || sessions->keyBlock.empty()) return 0;
    const uint8_t mode = data[0];
    uint32_t cut = data[1] | 1u;
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    auto& session = (mode & 1) ? sessions->keyed : sessions->plain;
    session->resetAssembler();

    std::string stream;
    if (mode & 2) {
        // Bodies separated by 0xff 0x00, each encrypted and framed as the agent would.
        size_t at = 0;
        while (at <= rest.size()) {
            size_t end = rest.find(std::string("\xff\x00", 2), at);
            if (end == std::string::npos) end = rest.size();
            stream += nettest::agentFrame(sessions->keyBlock, rest.substr(at, end - at));
            at = end + 2;
        }
    } else {
        stream = rest;
    }
    for (size_t at = 0; at < stream.size();) {
        size_t n = std::min<size_t>(1 + cut % 509, stream.size() - at);
        HBuf chunk{stream.data() + at, n};
        session->append(chunk);
        at += n;
        cut = cut * 1103515245u + 12345u;
    }
    return 0;
}
