/*
 * Reads and writes the agent's framed packets over Unix stream sockets and opens the listening
 * socket. frame builds the header that readPacket parses: the body length as four little-endian
 * bytes at the start of a kHeadSize header whose other bytes are zero here. Reads and writes loop
 * until every byte has moved and retry when a signal interrupts a call.
 */
#include "tools/standin/StandinFraming.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {
namespace {

// A zero return (the peer closed before len bytes came) or any error other than EINTR returns
// false, with out only partly filled.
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
    // Byte i holds bits 8i to 8i+7, so a 300-byte body gives header bytes 2C 01 00 00 followed by
    // 130 zero bytes.
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return packet + body;
}

bool readPacket(int fd, std::string& body, uint32_t maxBody) {
    char head[kHeadSize];
    if (!readExact(fd, head, kHeadSize)) return false;
    uint32_t n = 0;
    // Rebuilds the length from the highest byte down; the maxBody check comes before resize, so an
    // oversized length is refused before any memory is reserved.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(head[i]);
    if (n > maxBody) return false;
    body.resize(n);
    // A zero-length body is valid and needs no further read.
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

int listenUnix(const std::string& path, int backlog, std::string* error) {
    auto fail = [&](const std::string& why, int fd) {
        if (error != nullptr) *error = why;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, hence the >= test.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return fail("bad socket path", -1);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno), -1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd, backlog) != 0) {
        return fail(std::string("bind/listen: ") + std::strerror(errno), fd);
    }
    return fd;
}

}  // namespace standin
