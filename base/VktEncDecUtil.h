#pragma once

#include <cstddef>
#include <string>

// SM2 / SM3 / SM4 as the agent speaks them. Every call into the crypto library
// lives in VktEncDecUtil.cpp. Byte formats are those of the agent's side:
//  - SM2 points: 64 bytes, x then y, 32 bytes each, big-endian, no prefix byte;
//  - SM2 signatures: 64 bytes, r then s, over the plain SM3 digest of the data
//    (no signer identity hashed in front);
//  - SM2 ciphertexts: DER SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3,
//    OCTET STRING C2 };
//  - SM4-CBC with PKCS#7 padding; key block = 16 key bytes then 16 IV bytes.

constexpr std::size_t kVktSm2PointSize = 64;
constexpr std::size_t kVktSm2SignatureSize = 64;
constexpr std::size_t kVktSm3DigestSize = 32;
constexpr std::size_t kVktSm4KeyBlockSize = 32;
constexpr std::size_t kVktSm4BlockSize = 16;

// The compiled-in public half of the agent's long-term signing key.
const unsigned char* vktTrustedPubKey();

// 1 when `sig` is a valid signature of SM3(data) under `pubKey`, else 0.
int sm2VerifyData(const unsigned char* pubKey, const unsigned char* data, std::size_t len,
                  const unsigned char* sig);
// SM2 encryption to `pubKey`; `out` must hold len + 141 bytes. 1 on success.
int sm2EncryptData(const unsigned char* pubKey, const unsigned char* in, std::size_t len,
                   unsigned char* out, std::size_t* outlen);
// SM4-CBC with padding; `out` must hold len + 16 bytes. 1 on success, 0 on failure.
int sm4CbcEncrypt(const unsigned char* keyBlock, const unsigned char* in, std::size_t len,
                  unsigned char* out, std::size_t* outlen);
// SM4-CBC decryption with padding check; `out` must hold len + 16 bytes.
// 1 on success, 0 on a wrong length or bad padding.
int sm4CbcDecrypt(const unsigned char* keyBlock, const unsigned char* in, std::size_t len,
                  unsigned char* out, std::size_t* outlen);
// n bytes from "/dev/urandom": 1; 0 when it cannot be opened; -1 when a read
// fails (the console then ends with status 1).
int readRandomBytes(unsigned char* buf, std::size_t n);
// SM3 of a buffer / of a whole file. 1 on success.
int sm3Digest(const unsigned char* data, std::size_t len, unsigned char* dgst);
int sm3DigestFile(const std::string& path, unsigned char* dgst);

// The agent's side of the exchange; the console itself never calls these.
// A private key is an opaque handle released with sm2FreeKey.
struct VktSm2Key;
VktSm2Key* sm2GenerateKey();
void sm2FreeKey(VktSm2Key* key);
int sm2KeyPoint(const VktSm2Key* key, unsigned char* point);
int sm2SignData(const VktSm2Key* key, const unsigned char* data, std::size_t len,
                unsigned char* sig);
// `out` must hold len bytes.
int sm2DecryptData(const VktSm2Key* key, const unsigned char* in, std::size_t len,
                   unsigned char* out, std::size_t* outlen);
int writePublicKeyPem(const std::string& path, const unsigned char* point);
int readPublicKeyPem(const std::string& path, unsigned char* point);
// An empty pass phrase writes / reads an unencrypted key. Files are mode 0600.
int writePrivateKeyPem(const std::string& path, const VktSm2Key* key,
                       const std::string& passPhrase);
VktSm2Key* readPrivateKeyPem(const std::string& path, const std::string& passPhrase);

// An SM4-CBC context whose key schedule is kept between packets.
struct VktSm4Context;

// One per session: the trusted key, the agent's verified session key and the
// session's SM4 key material. No lock of its own; the session lock guards it.
// The session key is expanded once per direction; each packet then only
// restarts the chain at the IV, so every packet is still encrypted on its own.
class VktEncDecUtil {
  public:
    VktEncDecUtil();
    // Trusts `trustedPubKey` (64 bytes) instead of the compiled-in key.
    explicit VktEncDecUtil(const unsigned char* trustedPubKey);
    ~VktEncDecUtil();
    VktEncDecUtil(const VktEncDecUtil&) = delete;
    VktEncDecUtil& operator=(const VktEncDecUtil&) = delete;

    // Checks byPubKeySign (r||s) over SM3(byPubKey) with the trusted key; on
    // success keeps byPubKey as the agent's session key. Fields of any length
    // other than 64 bytes fail. A failure leaves "verify failed" to report.
    bool verifyPeerPubKey(const std::string& byPubKey, const std::string& byPubKeySign);
    // Draws 16 key + 16 IV bytes and SM2-encrypts them to the agent's key. A
    // failure leaves its line to report ("enc数据失败", or the random source's).
    bool generateSymKey(std::string& cipher);
    // The line a failure above left for the caller, which prints it once its
    // own lock is released (nothing here prints); empty when there is none.
    std::string takeFailure() {
        std::string line;
        line.swap(failure);
        return line;
    }
    // The random source broke off mid-read: after reporting it the console
    // ends with status 1.
    bool randomSourceBroken() const { return randomBroken; }
    // SM4-CBC under the session key; empty on failure.
    std::string encryptData(const std::string& plain);
    std::string decryptData(const std::string& cipher);
    // From a byte range: the ciphertext is appended to `out` (so a packet can
    // be built in place behind its header); the plaintext replaces `plain`.
    // False on failure, `out` then as before and `plain` empty.
    bool encryptData(const char* data, std::size_t len, std::string& out);
    bool decryptData(const char* data, std::size_t len, std::string& plain);

    // The agent's side: makes a session key pair and signs its point with the
    // long-term key read from `keyPath`.
    bool generatePublicKeySign(const std::string& keyPath, std::string& pubKey, std::string& sign,
                               const std::string& passPhrase = {});
    // The agent's side: takes the key material out of the console's upload.
    bool decryptSymKey(const std::string& cipher);

  private:
    void freeSm2Key();
    void dropSm4Contexts();

    VktSm2Key* ownKey = nullptr;
    unsigned char peerPubKey[kVktSm2PointSize] = {};
    unsigned char keyMaterial[139] = {};
    unsigned char trustedPubKey[kVktSm2PointSize] = {};
    VktSm4Context* sm4Encrypt = nullptr;  // made on first use after the key is set
    VktSm4Context* sm4Decrypt = nullptr;
    std::string failure;
    bool randomBroken = false;
};
