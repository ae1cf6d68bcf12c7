// Makes (once) the throwaway development signing key of a build tree and
// writes the header that makes the console trust its public half.
// Usage: vkt_devkeygen <private-key.pem> <header.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

EVP_PKEY* loadKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

bool saveKey(const std::string& path, EVP_PKEY* key) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <private-key.pem> <header.h>\n", argv[0]);
        return 2;
    }
    const std::string keyPath = argv[1];
    const std::string headerPath = argv[2];
    EVP_PKEY* key = loadKey(keyPath);
    if (key == nullptr) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        if (key == nullptr || !saveKey(keyPath, key)) {
            std::fprintf(stderr, "cannot make the development key %s\n", keyPath.c_str());
            return 1;
        }
    }
    unsigned char oct[80];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct), &len) !=
            1 ||
        len != 65 || oct[0] != 0x04) {
        std::fprintf(stderr, "unexpected public key in %s\n", keyPath.c_str());
        return 1;
    }
    EVP_PKEY_free(key);

    std::ostringstream text;
    text << "#pragma once\n// Throwaway development key of this build tree.\n"
         << "static const unsigned char kVktTrustedKey[64] = {";
    char byte[8];
    for (size_t i = 1; i < len; ++i) {
        std::snprintf(byte, sizeof(byte), "0x%02x, ", oct[i]);
        text << byte;
    }
    text << "};\n";
    std::ofstream out(headerPath, std::ios::trunc);
    out << text.str();
    return out ? 0 : 1;
}
