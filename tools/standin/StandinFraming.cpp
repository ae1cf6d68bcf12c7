#include "tools/standin/StandinFraming.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace standin {
namespace {

bool readExact(int fd, char* out, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, out + got, len - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string frame(const std::string& body) {
    std::string packet(kHeadSize, '\0');
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return packet + body;
}

bool readPacket(int fd, std::string& body, uint32_t maxBody) {
    char head[kHeadSize];
    if (!readExact(fd, head, kHeadSize)) return false;
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(head[i]);
    if (n > maxBody) return false;
    body.resize(n);
    return n == 0 || readExact(fd, &body[0], n);
}

bool writeAll(int fd, const char* data, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = ::send(fd, data + sent, len - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace standin
