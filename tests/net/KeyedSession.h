#pragma once

// A console session already past its key exchange, without a socket, and the
// agent's side of that key: for the fuzz target and the benchmarks.

#include <memory>
#include <string>

#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "base/VktEncDecUtil.h"
#include "net/VktLocalSession.h"

namespace nettest {

class KeyedSession : public VktLocalSession {
  public:
    using VktLocalSession::VktLocalSession;

    // Forgets a partly received packet and a stream given up on (the fuzz
    // target starts each input on a clean stream).
    void resetAssembler() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        assembler.reset();
        receiveStopped = false;
    }

    // Runs the console's half of the exchange against a throwaway agent key;
    // returns the agent's copy of the key block (empty on failure).
    std::string keyUp() {
        VktSm2Key* longTerm = sm2GenerateKey();
        VktSm2Key* agent = sm2GenerateKey();
        unsigned char trusted[64];
        unsigned char point[64];
        unsigned char sig[64];
        std::string keyBlock;
        if (sm2KeyPoint(longTerm, trusted) == 1 && sm2KeyPoint(agent, point) == 1 &&
            sm2SignData(longTerm, point, sizeof(point), sig) == 1) {
            auto util = std::make_shared<VktEncDecUtil>(trusted);
            std::string upload;
            unsigned char block[160];
            size_t len = 0;
            if (util->verifyPeerPubKey(std::string(reinterpret_cast<char*>(point), 64),
                                       std::string(reinterpret_cast<char*>(sig), 64)) &&
                util->generateSymKey(upload) &&
                sm2DecryptData(agent, reinterpret_cast<const unsigned char*>(upload.data()),
                               upload.size(), block, &len) == 1 &&
                len == kVktSm4KeyBlockSize) {
                encDecUtil = util;
                becomeEncrypted();
                keyBlock.assign(reinterpret_cast<char*>(block), len);
            }
        }
        sm2FreeKey(longTerm);
        sm2FreeKey(agent);
        return keyBlock;
    }
};

// The agent's side: one encrypted, framed packet.
inline std::string agentFrame(const std::string& keyBlock, const std::string& plainBody) {
    std::string packet(kVktMsgHeadSize, '\0');
    packet.resize(kVktMsgHeadSize + plainBody.size() + kVktSm4BlockSize);
    size_t len = 0;
    sm4CbcEncrypt(reinterpret_cast<const unsigned char*>(keyBlock.data()),
                  reinterpret_cast<const unsigned char*>(plainBody.data()), plainBody.size(),
                  reinterpret_cast<unsigned char*>(&packet[kVktMsgHeadSize]), &len);
    packet.resize(kVktMsgHeadSize + len);
    VktMsgHead head = VktMsgHead::forBody(static_cast<uint32_t>(len));
    packet.replace(0, 4, reinterpret_cast<const char*>(head.bytes), 4);
    return packet;
}

inline std::string answerEnvelope(uint32_t seqId, const std::string& commandData) {
    Vkt::Business::Businessdata data;
    data.set_nmoduletype(Vkt::ComDefine::Module_AccessControl);
    data.mutable_moduledata()->set_ncommandid(Vkt::ComDefine::access_ObjectDetail);
    data.mutable_moduledata()->set_commanddata(commandData);
    Vkt::Business::MessageData msg;
    msg.set_strfromuserid("vktsecd");
    msg.set_strtosessionid("vktsecCommd");
    msg.set_nseqid(seqId);
    msg.set_ndatatype(Vkt::ComDefine::PackDataAsr);
    msg.set_ncreate_time(1);
    msg.set_bybusinessdata(data.SerializeAsString());
    return msg.SerializeAsString();
}

}  // namespace nettest
