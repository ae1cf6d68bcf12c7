#pragma once

#include <cstdint>
#include <string>

// The stand-in agent's own packet framing: a 134-byte header whose first four
// bytes give the body length (little-endian), then the body.
namespace standin {

constexpr size_t kHeadSize = 134;

std::string frame(const std::string& body);
// Blocking read of one packet body from `fd`. False at end of stream, on an
// error, or when the header announces more than `maxBody` bytes.
bool readPacket(int fd, std::string& body, uint32_t maxBody);
// Writes all bytes; false on error. Never raises SIGPIPE.
bool writeAll(int fd, const char* data, size_t len);
// A Unix stream socket listening at `path`, replacing any socket file there;
// -1 on failure, with the reason in `error`.
int listenUnix(const std::string& path, int backlog, std::string* error);

}  // namespace standin
