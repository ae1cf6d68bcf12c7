#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

// The stand-in agent's own crypto, written apart from the console's helper so
// that a fault in one cannot hide behind the same fault in the other.
namespace standin {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Key generateKey();
Key loadPrivateKey(const std::string& pemPath);
// 64 bytes x||y, or empty.
std::string publicPoint(const EVP_PKEY* key);
Key publicKeyFromPoint(const std::string& point);
std::string sm3(const std::string& data);
// r||s over the plain SM3 digest of `data` (the agent's way).
std::string signPlainDigest(const EVP_PKEY* key, const std::string& data);
// r||s of the standard SM2 signature scheme, which hashes the signer's
// identity value in front of the data (not the agent's way).
std::string signWithIdentity(const EVP_PKEY* key, const std::string& data);
// SM2 decryption of a DER ciphertext; empty on failure.
std::string sm2Decrypt(const EVP_PKEY* key, const std::string& cipher);
std::string sm2Encrypt(const EVP_PKEY* key, const std::string& plain);
// SM4-CBC with PKCS#7 padding; `keyIv` is 16 key bytes then 16 IV bytes.
// Decryption gives false on a bad length or padding.
std::string sm4CbcEncrypt(const std::string& keyIv, const std::string& plain);
bool sm4CbcDecrypt(const std::string& keyIv, const std::string& cipher, std::string& plain);

}  // namespace standin
