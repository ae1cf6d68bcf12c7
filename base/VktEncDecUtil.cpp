/*
 * SM2, SM3 and SM4 operations on the OpenSSL 3 EVP interface, and the key exchange built on them.
 * VktEncDecUtil either checks the peer's SM2 point against a signature by the trusted key and then
 * draws an SM4 key block and encrypts it to that point, or makes its own SM2 key, signs that key's
 * point with a key read from a PEM file, and decrypts the key block the peer sends. The key block
 * holds the SM4 key in its first 16 bytes and the CBC IV after them. Packets are then encrypted
 * and decrypted through one cached SM4 context for each direction, and these contexts are dropped
 * whenever the key block changes.
 */
#include "base/VktEncDecUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include "vkt_trusted_key.h"

// Owns its EVP_PKEY; sm2FreeKey releases both the key and the wrapper.
struct VktSm2Key {
    EVP_PKEY* pkey = nullptr;
};

namespace {

// A valid pointer passed to the library in place of a null input.
const unsigned char kEmpty[1] = {0};

// Takes the raw point (kVktSm2PointSize bytes) and adds the 0x04 prefix to make an uncompressed
// SEC1 point, then imports it as an SM2 public key. Returns null when the import fails, and the
// caller frees the key.
EVP_PKEY* publicKeyFromPoint(const unsigned char* point) {
    unsigned char oct[1 + kVktSm2PointSize];
    oct[0] = 0x04;  // uncompressed point
    std::memcpy(oct + 1, point, kVktSm2PointSize);
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
    char group[] = "SM2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct)),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        // Rejects points that are not on the curve.
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

int pointOfKey(const EVP_PKEY* pkey, unsigned char* point) {
    // The 8 spare bytes let a longer encoding still be read, so that the length check below
    // rejects it. Only the uncompressed form of exactly 1 + kVktSm2PointSize bytes gives a point.
    unsigned char oct[1 + kVktSm2PointSize + 8];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct), &len) !=
            1 ||
        len != 1 + kVktSm2PointSize || oct[0] != 0x04) {
        return 0;
    }
    std::memcpy(point, oct + 1, kVktSm2PointSize);
    return 1;
}

// The SM4-CBC implementation is fetched once; each thread keeps one context
// that is re-initialised with key and IV for every packet.
const EVP_CIPHER* sm4Cbc() {
    // Fetched once, by thread-safe static initialisation, and never freed. It is null when no
    // provider offers SM4-CBC, and callers check for that.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    return cipher;
}

EVP_CIPHER_CTX* threadCipherCtx() {
    struct Holder {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ~Holder() { EVP_CIPHER_CTX_free(ctx); }
    };
    // One context per thread; the Holder's destructor frees it when the thread exits.
    thread_local Holder holder;
    return holder.ctx;
}

// One pass of SM4-CBC through a context holding the expanded key: only the
// IV is set again, which also clears what the previous packet left.
int sm4CbcKept(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* iv, const unsigned char* in,
               size_t len, unsigned char* out, size_t* outlen) {
    // EVP takes an int length, and the output can grow by up to one block, so the limit leaves
    // room below INT_MAX.
    if (len > static_cast<size_t>(INT_MAX) - 32) return 0;
    if (in == nullptr) in = kEmpty;
    int n1 = 0;
    int n2 = 0;
    // A null cipher and a null key keep the cipher and the expanded key already in the context.
    // Only the IV and the direction are set again.
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx, out, &n1, in, static_cast<int>(len)) != 1 ||
        EVP_CipherFinal_ex(ctx, out + n1, &n2) != 1) {
        return 0;
    }
    *outlen = static_cast<size_t>(n1) + static_cast<size_t>(n2);
    return 1;
}

// One-shot SM4-CBC on the calling thread's context: the key is taken from keyBlock and the IV from
// keyBlock + 16. The output must have room for len plus one block.
int sm4Cbc(bool encrypt, const unsigned char* keyBlock, const unsigned char* in, size_t len,
           unsigned char* out, size_t* outlen) {
    const EVP_CIPHER* cipher = sm4Cbc();
    EVP_CIPHER_CTX* ctx = threadCipherCtx();
    if (cipher == nullptr || ctx == nullptr || len > static_cast<size_t>(INT_MAX) - 32) return 0;
    if (in == nullptr) in = kEmpty;
    int n1 = 0;
    int n2 = 0;
    int ok =
        EVP_CipherInit_ex2(ctx, cipher, keyBlock, keyBlock + 16, encrypt ? 1 : 0, nullptr) == 1 &&
        EVP_CipherUpdate(ctx, out, &n1, in, static_cast<int>(len)) == 1 &&
        EVP_CipherFinal_ex(ctx, out + n1, &n2) == 1;
    // The context holds the expanded key until its next use; clear it now.
    EVP_CIPHER_CTX_reset(ctx);
    // Tested after the reset, so that the key is cleared on failure as well.
    if (!ok) return 0;
    *outlen = static_cast<size_t>(n1) + static_cast<size_t>(n2);
    return 1;
}

bool sm3(const unsigned char* data, size_t len, unsigned char* dgst) {
    unsigned int n = 0;
    // The digest size is checked too, so the caller's kVktSm3DigestSize buffer is exactly filled.
    return EVP_Digest(data != nullptr ? data : kEmpty, len, dgst, &n, EVP_sm3(), nullptr) == 1 &&
           n == kVktSm3DigestSize;
}

// The PEM password callback. size is the room in buf. Returning 0 supplies no password, which
// makes the read of an encrypted key fail; this happens for an empty passphrase or one longer than
// buf.
int passwordCallback(char* buf, int size, int, void* u) {
    const std::string* pass = static_cast<const std::string*>(u);
    if (pass == nullptr || pass->empty() || pass->size() > static_cast<size_t>(size)) return 0;
    std::memcpy(buf, pass->data(), pass->size());
    return static_cast<int>(pass->size());
}

BIO* createPrivateFile(const std::string& path) {
    // Mode 0600 applies only when the file is created. An existing file is truncated and keeps the
    // permissions it had.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    BIO* bio = BIO_new_fd(fd, BIO_CLOSE);
    if (bio == nullptr) ::close(fd);
    return bio;
}

}  // namespace

const unsigned char* vktTrustedPubKey() { return kVktTrustedKey; }

int sm2VerifyData(const unsigned char* pubKey, const unsigned char* data, size_t len,
                  const unsigned char* sig) {
    int ok = 0;
    unsigned char dgst[kVktSm3DigestSize];
    EVP_PKEY* pkey = publicKeyFromPoint(pubKey);
    ECDSA_SIG* esig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(sig, 32, nullptr);
    BIGNUM* s = BN_bin2bn(sig + 32, 32, nullptr);
    unsigned char* der = nullptr;
    int derLen = 0;
    if (esig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(esig, r, s) == 1) {
        // After set0 the signature owns r and s. Nulling them keeps the BN_free calls below from
        // freeing them a second time.
        r = s = nullptr;  // owned by esig now
        derLen = i2d_ECDSA_SIG(esig, &der);
    }
    // Verification of a ready digest: no signer identity is hashed in, which
    // is how the agent signs. A digest-verify call would add it.
    if (pkey != nullptr && derLen > 0 && sm3(data, len, dgst)) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
        if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1) {
            // The verify result counts only when it is exactly 1. Errors and mismatches both give
            // 0.
            ok = EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLen), dgst, sizeof(dgst)) == 1;
        }
        EVP_PKEY_CTX_free(ctx);
    }
    OPENSSL_free(der);
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(esig);
    EVP_PKEY_free(pkey);
    return ok ? 1 : 0;
}

int sm2EncryptData(const unsigned char* pubKey, const unsigned char* in, size_t len,
                   unsigned char* out, size_t* outlen) {
    int ok = 0;
    EVP_PKEY* pkey = publicKeyFromPoint(pubKey);
    EVP_PKEY_CTX* ctx = pkey ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr) : nullptr;
    size_t need = 0;
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &need, in, len) == 1) {
        // The library writes its DER without checking the room it was given:
        // encrypt into a buffer of the size it asked for.
        std::vector<unsigned char> buf(need);
        size_t n = need;
        // The first call reported only an upper bound, so the actual length n is checked against
        // the caller's room before the copy.
        if (EVP_PKEY_encrypt(ctx, buf.data(), &n, in, len) == 1 && n <= len + 141) {
            std::memcpy(out, buf.data(), n);
            *outlen = n;
            ok = 1;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

int sm4CbcEncrypt(const unsigned char* keyBlock, const unsigned char* in, size_t len,
                  unsigned char* out, size_t* outlen) {
    return sm4Cbc(true, keyBlock, in, len, out, outlen);
}

int sm4CbcDecrypt(const unsigned char* keyBlock, const unsigned char* in, size_t len,
                  unsigned char* out, size_t* outlen) {
    // CBC ciphertext with padding is always a whole number of blocks and at least one block, so
    // anything else is refused before any key is loaded.
    if (len == 0 || len % kVktSm4BlockSize != 0) return 0;
    return sm4Cbc(false, keyBlock, in, len, out, outlen);
}

// Returns 1 when all n bytes were read, 0 when /dev/urandom cannot be opened, and -1 on a read
// error or an early end of file. An interrupted read is retried. generateSymKey uses the 0 and -1
// results to choose its message.
int readRandomBytes(unsigned char* buf, size_t n) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            ::close(fd);
            return -1;
        }
    }
    ::close(fd);
    return 1;
}

int sm3Digest(const unsigned char* data, size_t len, unsigned char* dgst) {
    return sm3(data, len, dgst) ? 1 : 0;
}

// Hashes the file in 4096-byte pieces. ferror tells a read error apart from the end of file, and
// an empty file gives the digest of the empty message.
int sm3DigestFile(const std::string& path, unsigned char* dgst) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sm3(), nullptr) == 1;
    unsigned char piece[4096];
    size_t n = 0;
    while (ok && (n = std::fread(piece, 1, sizeof(piece), f)) > 0) {
        ok = EVP_DigestUpdate(ctx, piece, n) == 1;
    }
    ok = ok && !std::ferror(f);
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, dgst, &len) == 1 && len == kVktSm3DigestSize;
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    return ok ? 1 : 0;
}

VktSm2Key* sm2GenerateKey() {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    if (pkey == nullptr) return nullptr;
    return new VktSm2Key{pkey};
}

void sm2FreeKey(VktSm2Key* key) {
    if (key == nullptr) return;
    EVP_PKEY_free(key->pkey);
    delete key;
}

int sm2KeyPoint(const VktSm2Key* key, unsigned char* point) {
    return key != nullptr ? pointOfKey(key->pkey, point) : 0;
}

// Signs the SM3 digest of data, with no signer identity, and turns the DER signature the library
// produces into a fixed 64 bytes: r then s, each left-padded to 32. BN_bn2binpad gives -1 for a
// value longer than 32 bytes, so such a signature fails.
int sm2SignData(const VktSm2Key* key, const unsigned char* data, size_t len, unsigned char* sig) {
    if (key == nullptr) return 0;
    int ok = 0;
    unsigned char dgst[kVktSm3DigestSize];
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
    size_t derLen = 0;
    if (sm3(data, len, dgst) && ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &derLen, dgst, sizeof(dgst)) == 1) {
        std::vector<unsigned char> der(derLen);
        if (EVP_PKEY_sign(ctx, der.data(), &derLen, dgst, sizeof(dgst)) == 1) {
            const unsigned char* p = der.data();
            ECDSA_SIG* esig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen));
            if (esig != nullptr) {
                ok = BN_bn2binpad(ECDSA_SIG_get0_r(esig), sig, 32) == 32 &&
                     BN_bn2binpad(ECDSA_SIG_get0_s(esig), sig + 32, 32) == 32;
                ECDSA_SIG_free(esig);
            }
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

int sm2DecryptData(const VktSm2Key* key, const unsigned char* in, size_t len, unsigned char* out,
                   size_t* outlen) {
    if (key == nullptr) return 0;
    int ok = 0;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
    size_t need = 0;
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &need, in, len) == 1) {
        std::vector<unsigned char> buf(need);
        size_t n = need;
        if (EVP_PKEY_decrypt(ctx, buf.data(), &n, in, len) == 1 && n <= len) {
            std::memcpy(out, buf.data(), n);
            *outlen = n;
            ok = 1;
        }
        OPENSSL_cleanse(buf.data(), buf.size());
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

int writePublicKeyPem(const std::string& path, const unsigned char* point) {
    EVP_PKEY* pkey = publicKeyFromPoint(point);
    // BIO_new_file creates the file with the process's default permissions, unlike the private-key
    // writer.
    BIO* bio = pkey ? BIO_new_file(path.c_str(), "w") : nullptr;
    int ok = bio != nullptr && PEM_write_bio_PUBKEY(bio, pkey) == 1;
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return ok;
}

int readPublicKeyPem(const std::string& path, unsigned char* point) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    EVP_PKEY* pkey = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    int ok = pkey != nullptr && pointOfKey(pkey, point);
    EVP_PKEY_free(pkey);
    BIO_free(bio);
    return ok;
}

int writePrivateKeyPem(const std::string& path, const VktSm2Key* key,
                       const std::string& passPhrase) {
    // With a passphrase the key is written encrypted under SM4-CBC; with an empty one it is
    // written in the clear.
    if (key == nullptr) return 0;
    BIO* bio = createPrivateFile(path);
    if (bio == nullptr) return 0;
    const EVP_CIPHER* cipher = passPhrase.empty() ? nullptr : sm4Cbc();
    int ok = PEM_write_bio_PrivateKey(
                 bio, key->pkey, cipher,
                 reinterpret_cast<const unsigned char*>(cipher ? passPhrase.data() : nullptr),
                 cipher ? static_cast<int>(passPhrase.size()) : 0, nullptr, nullptr) == 1;
    BIO_free(bio);
    return ok;
}

VktSm2Key* readPrivateKeyPem(const std::string& path, const std::string& passPhrase) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) return nullptr;
    // A copy that passwordCallback reads, so that it can be cleansed once the read is done.
    std::string pass = passPhrase;
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, &pass);
    OPENSSL_cleanse(pass.data(), pass.size());
    BIO_free(bio);
    // Only an SM2 key signs and decrypts the SM2 way.
    if (pkey == nullptr || !EVP_PKEY_is_a(pkey, "SM2")) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return new VktSm2Key{pkey};
}

// A cipher context kept for one direction of packets; freeing it also frees the expanded key it
// holds.
struct VktSm4Context {
    EVP_CIPHER_CTX* ctx = nullptr;
    ~VktSm4Context() { EVP_CIPHER_CTX_free(ctx); }  // clears the expanded key
};

namespace {

// The direction's context, keyed on first use; null when it cannot be made.
EVP_CIPHER_CTX* keyedContext(VktSm4Context*& slot, bool encrypt, const unsigned char* keyBlock) {
    // The context is keyed only when it is made. Later calls ignore keyBlock, so a new key block
    // takes effect only after dropSm4Contexts, and both generateSymKey and decryptSymKey call it.
    if (slot == nullptr) {
        auto* made = new VktSm4Context();
        made->ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER* cipher = sm4Cbc();
        if (made->ctx == nullptr || cipher == nullptr ||
            EVP_CipherInit_ex2(made->ctx, cipher, keyBlock, keyBlock + 16, encrypt ? 1 : 0,
                               nullptr) != 1) {
            delete made;
            return nullptr;
        }
        slot = made;
    }
    return slot->ctx;
}

}  // namespace

VktEncDecUtil::VktEncDecUtil() : VktEncDecUtil(vktTrustedPubKey()) {}

// trusted must point to at least sizeof(trustedPubKey) readable bytes.
VktEncDecUtil::VktEncDecUtil(const unsigned char* trusted) {
    std::memcpy(trustedPubKey, trusted, sizeof(trustedPubKey));
}

VktEncDecUtil::~VktEncDecUtil() {
    freeSm2Key();
    dropSm4Contexts();
    // Cleared last, after the contexts that held its expanded form have been freed.
    OPENSSL_cleanse(keyMaterial, sizeof(keyMaterial));
}

void VktEncDecUtil::dropSm4Contexts() {
    // Deleting a null pointer does nothing, so this works whether or not the contexts were ever
    // made.
    delete sm4Encrypt;
    delete sm4Decrypt;
    sm4Encrypt = nullptr;
    sm4Decrypt = nullptr;
}

void VktEncDecUtil::freeSm2Key() {
    sm2FreeKey(ownKey);
    ownKey = nullptr;
}

bool VktEncDecUtil::verifyPeerPubKey(const std::string& byPubKey, const std::string& byPubKeySign) {
    const auto* key = reinterpret_cast<const unsigned char*>(byPubKey.data());
    // Both sizes are checked before verification. peerPubKey is replaced only when the signature
    // by the trusted key checks out.
    if (byPubKey.size() != kVktSm2PointSize || byPubKeySign.size() != kVktSm2SignatureSize ||
        sm2VerifyData(trustedPubKey, key, kVktSm2PointSize,
                      reinterpret_cast<const unsigned char*>(byPubKeySign.data())) != 1) {
        failure = "verify failed\n";
        return false;
    }
    std::memcpy(peerPubKey, key, kVktSm2PointSize);
    return true;
}

bool VktEncDecUtil::generateSymKey(std::string& cipher) {
    cipher.clear();
    // The contexts are dropped before anything else, so no packet is encrypted under an old cached
    // key once this has been called.
    dropSm4Contexts();  // a new key
    const int drawn = readRandomBytes(keyMaterial, kVktSm4KeyBlockSize);
    if (drawn != 1) {
        randomBroken = drawn < 0;
        failure =
            randomBroken ? "Failed to read from /dev/urandom\n" : "Failed to open /dev/urandom\n";
        return false;
    }
    // The room sm2EncryptData requires for an input of kVktSm4KeyBlockSize bytes.
    unsigned char out[kVktSm4KeyBlockSize + 141];
    size_t outlen = 0;
    if (sm2EncryptData(peerPubKey, keyMaterial, kVktSm4KeyBlockSize, out, &outlen) != 1) {
        failure = "enc数据失败\n";
        return false;
    }
    cipher.assign(reinterpret_cast<const char*>(out), outlen);
    return true;
}

bool VktEncDecUtil::encryptData(const char* data, size_t len, std::string& out) {
    const size_t start = out.size();
    // Appends to out. Padding adds 1 to 16 bytes, so 20 bytes of input become 32 and 16 bytes
    // become 32. On failure out is cut back to the length it had.
    out.resize(start + len + kVktSm4BlockSize);
    size_t outlen = 0;
    EVP_CIPHER_CTX* ctx = keyedContext(sm4Encrypt, true, keyMaterial);
    if (ctx == nullptr ||
        sm4CbcKept(ctx, true, keyMaterial + 16, reinterpret_cast<const unsigned char*>(data), len,
                   reinterpret_cast<unsigned char*>(&out[start]), &outlen) != 1) {
        out.resize(start);
        return false;
    }
    out.resize(start + outlen);
    return true;
}

bool VktEncDecUtil::decryptData(const char* data, size_t len, std::string& plain) {
    // The cipher may write up to one block beyond the input before it strips
    // the padding.
    plain.resize(len + kVktSm4BlockSize);
    size_t outlen = 0;
    EVP_CIPHER_CTX* ctx = keyedContext(sm4Decrypt, false, keyMaterial);
    if (ctx == nullptr ||
        sm4CbcKept(ctx, false, keyMaterial + 16, reinterpret_cast<const unsigned char*>(data), len,
                   reinterpret_cast<unsigned char*>(&plain[0]), &outlen) != 1) {
        plain.clear();
        return false;
    }
    plain.resize(outlen);
    return true;
}

std::string VktEncDecUtil::encryptData(const std::string& plain) {
    std::string cipher;
    // A failed encryption leaves cipher empty.
    encryptData(plain.data(), plain.size(), cipher);
    return cipher;
}

std::string VktEncDecUtil::decryptData(const std::string& cipher) {
    std::string plain;
    // Both a failure and a valid ciphertext of one padding block give an empty string.
    decryptData(cipher.data(), cipher.size(), plain);
    return plain;
}

bool VktEncDecUtil::generatePublicKeySign(const std::string& keyPath, std::string& pubKey,
                                          std::string& sign, const std::string& passPhrase) {
    // The signing key is read before anything else, so a bad file or passphrase leaves the own key
    // as it was.
    VktSm2Key* signKey = readPrivateKeyPem(keyPath, passPhrase);
    if (signKey == nullptr) return false;
    // From here on the previous own key is gone, even when generating or signing the new one
    // fails. pubKey and sign are set only on success.
    freeSm2Key();
    ownKey = sm2GenerateKey();
    unsigned char point[kVktSm2PointSize];
    unsigned char sig[kVktSm2SignatureSize];
    bool ok = ownKey != nullptr && sm2KeyPoint(ownKey, point) == 1 &&
              sm2SignData(signKey, point, sizeof(point), sig) == 1;
    sm2FreeKey(signKey);
    if (!ok) return false;
    pubKey.assign(reinterpret_cast<const char*>(point), sizeof(point));
    sign.assign(reinterpret_cast<const char*>(sig), sizeof(sig));
    return true;
}

bool VktEncDecUtil::decryptSymKey(const std::string& cipher) {
    if (cipher.empty()) return false;
    // sm2DecryptData copies at most the ciphertext's length, so a buffer of cipher.size() bytes is
    // always enough.
    std::vector<unsigned char> out(cipher.size());
    size_t outlen = 0;
    bool ok = sm2DecryptData(ownKey, reinterpret_cast<const unsigned char*>(cipher.data()),
                             cipher.size(), out.data(), &outlen) == 1 &&
              outlen == kVktSm4KeyBlockSize;
    // Only a plaintext of exactly one key block is accepted; on any failure keyMaterial and the
    // cached contexts stay as they were.
    if (ok) {
        dropSm4Contexts();  // a new key
        std::memcpy(keyMaterial, out.data(), kVktSm4KeyBlockSize);
    }
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}
