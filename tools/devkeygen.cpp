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

#include <openssl/pem.h>

#include "tools/standin/StandinCrypto.h"

namespace {

// Mode 0600 only applies when the file is created; an existing file keeps its permissions. A
// failed fdopen closes the descriptor itself.
bool saveKey(const std::string& path, EVP_PKEY* key) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // A failing fclose, which may be the final flush, also makes the save fail.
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
    // An existing key is reused, so repeated runs write the same header. A key is generated and
    // saved only when loading fails.
    standin::Key key = standin::loadPrivateKey(keyPath);
    if (!key) {
        key = standin::generateKey();
        if (!key || !saveKey(keyPath, key.get())) {
            std::fprintf(stderr, "cannot make the development key %s\n", keyPath.c_str());
            return 1;
        }
    }
    const std::string point = standin::publicPoint(key.get());
    // An empty point means the key's public half could not be taken, so no header is written.
    if (point.empty()) {
        std::fprintf(stderr, "unexpected public key in %s\n", keyPath.c_str());
        return 1;
    }

    std::ostringstream text;
    text << "#pragma once\n// Throwaway development key of this build tree.\n"
         << "static const unsigned char kVktTrustedKey[64] = {";
    // Each byte prints as "0x" plus two digits plus ", ", 6 characters and a NUL, within the 8
    // bytes.
    char byte[8];
    for (unsigned char b : point) {
        std::snprintf(byte, sizeof(byte), "0x%02x, ", b);
        text << byte;
    }
    text << "};\n";
    std::ofstream out(headerPath, std::ios::trunc);
    out << text.str();
    // The exit status reflects the stream state after the write, so a failed open or write returns
    // 1.
    return out ? 0 : 1;
}
