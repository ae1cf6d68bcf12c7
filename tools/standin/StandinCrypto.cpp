/*
 * Wraps OpenSSL's SM2, SM3 and SM4 routines as functions that take and return byte strings,
 * reporting failure as an empty result (or false for SM4 decryption). Keys are held in Key handles
 * that free themselves. Public keys cross the wire as the 64-byte x||y point, which is converted
 * to and from OpenSSL's 65-byte uncompressed form. Both signing paths pass OpenSSL's DER signature
 * through rsFromDer, so callers only see the fixed 64-byte r||s layout. Calls share no state: each
 * function makes and frees its own OpenSSL context.
 */
#include "tools/standin/StandinCrypto.h"

#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

namespace standin {
namespace {

// Turns a DER signature into r||s with each half left-padded to 32 bytes, so an r with 31
// significant bytes gets one leading zero byte; BN_bn2binpad returns -1 for a value that needs
// more than 32 bytes, and the result then comes back empty.
std::string rsFromDer(const unsigned char* der, size_t len) {
    const unsigned char* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    if (sig == nullptr) return {};
    unsigned char rs[64];
    bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32) == 32 &&
              BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok ? std::string(reinterpret_cast<char*>(rs), 64) : std::string();
}

// Shared by both SM4 entry points: the first 16 bytes of keyIv are the key and the last 16 the IV.
// The buffer has 32 spare bytes because padding can add one 16-byte block, and n1+n2 trims the
// result to its real length. On decryption, Final fails for input that is not whole blocks or has
// bad padding, which leaves *ok false and the result empty.
std::string sm4(bool encrypt, const std::string& keyIv, const std::string& in, bool* ok) {
    *ok = false;
    if (keyIv.size() != 32) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(in.size() + 32);
    int n1 = 0;
    int n2 = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(keyIv.data());
    if (ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, k, k + 16, encrypt) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n1, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1) {
        *ok = true;
    }
    // Runs on every path, including a null ctx, which OpenSSL's free functions accept.
    EVP_CIPHER_CTX_free(ctx);
    return *ok ? std::string(reinterpret_cast<char*>(out.data()), n1 + n2) : std::string();
}

}  // namespace

// Uses the default library context; the Key holds null when generation fails.
Key generateKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

Key loadPrivateKey(const std::string& pemPath) {
    FILE* f = std::fopen(pemPath.c_str(), "r");
    if (f == nullptr) return nullptr;
    // No passphrase callback is given; a null key still returns through Key, so callers must test
    // for null.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return Key(key);
}

std::string publicPoint(const EVP_PKEY* key) {
    unsigned char oct[80];
    size_t len = 0;
    // Only the uncompressed form is accepted: 65 bytes starting 0x04 and then x and y. Any other
    // length or prefix gives empty, and the prefix byte is dropped from the result.
    if (key == nullptr ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct), &len) !=
            1 ||
        len != 65 || oct[0] != 0x04) {
        return {};
    }
    return std::string(reinterpret_cast<char*>(oct + 1), 64);
}

// Does the reverse of publicPoint: it puts 0x04 in front of x||y and builds a public-only SM2 key
// through fromdata. Any failing step leaves key null, so the Key comes back empty.
Key publicKeyFromPoint(const std::string& point) {
    if (point.size() != 64) return nullptr;
    unsigned char oct[65];
    oct[0] = 0x04;
    std::memcpy(oct + 1, point.data(), 64);
    char group[] = "SM2";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, oct, 65),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    return Key(key);
}

std::string sm3(const std::string& data) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sm3(), nullptr);
    return std::string(reinterpret_cast<char*>(md), n);
}

// Hashes with SM3 first and signs that 32-byte digest as it stands, so no identity value enters
// the signature. The 160-byte buffer has room for the DER encoding of two 32-byte integers.
// Returns empty on any failure.
std::string signPlainDigest(const EVP_PKEY* key, const std::string& data) {
    std::string digest = sm3(data);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr);
    unsigned char der[160];
    size_t len = sizeof(der);
    std::string rs;
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_sign(ctx, der, &len, reinterpret_cast<const unsigned char*>(digest.data()),
                      digest.size()) == 1) {
        rs = rsFromDer(der, len);
    }
    EVP_PKEY_CTX_free(ctx);
    return rs;
}

// No identifier is set on the signing context, so OpenSSL's default SM2 identity goes into the
// hash. The same data therefore signs differently here than in signPlainDigest.
std::string signWithIdentity(const EVP_PKEY* key, const std::string& data) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned char der[160];
    size_t len = sizeof(der);
    std::string rs;
    if (md != nullptr &&
        EVP_DigestSignInit_ex(md, nullptr, "SM3", nullptr, nullptr, const_cast<EVP_PKEY*>(key),
                              nullptr) == 1 &&
        EVP_DigestSign(md, der, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1) {
        rs = rsFromDer(der, len);
    }
    EVP_MD_CTX_free(md);
    return rs;
}

// Sizes in two calls: the first decrypt, with a null output, only reports a buffer size. The
// second fills the buffer and sets len to the real plaintext length, which can be smaller.
std::string sm2Decrypt(const EVP_PKEY* key, const std::string& cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr);
    std::string out;
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &len, in, cipher.size()) == 1) {
        std::vector<unsigned char> buf(len);
        if (EVP_PKEY_decrypt(ctx, buf.data(), &len, in, cipher.size()) == 1) {
            out.assign(reinterpret_cast<char*>(buf.data()), len);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Uses the same two-call sizing as sm2Decrypt; the result is OpenSSL's DER-encoded SM2 ciphertext.
std::string sm2Encrypt(const EVP_PKEY* key, const std::string& plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr);
    std::string out;
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, in, plain.size()) == 1) {
        std::vector<unsigned char> buf(len);
        if (EVP_PKEY_encrypt(ctx, buf.data(), &len, in, plain.size()) == 1) {
            out.assign(reinterpret_cast<char*>(buf.data()), len);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

std::string sm4CbcEncrypt(const std::string& keyIv, const std::string& plain) {
    bool ok = false;
    return sm4(true, keyIv, plain, &ok);
}

// plain is overwritten even on failure, then with an empty string.
bool sm4CbcDecrypt(const std::string& keyIv, const std::string& cipher, std::string& plain) {
    bool ok = false;
    plain = sm4(false, keyIv, cipher, &ok);
    return ok;
}

}  // namespace standin
