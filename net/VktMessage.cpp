/*
 * Frames packets on the stream to the agent, where each packet is a fixed 134-byte header carrying
 * the body length, followed by that many body bytes. VktMessage assembles one incoming packet from
 * chunks of any size. It first collects the header, checks the announced length against the limit,
 * and then collects exactly the body. Whatever is left of a chunk is returned as surplus so that
 * vktFeedChunk can start the next packet on it. The body limit set on the assembler survives
 * reset.
 */
#include "net/VktMessage.h"

#include <algorithm>
#include <cstring>

VktMsgHead VktMsgHead::forBody(uint32_t bodyLength) {
    VktMsgHead head;
    // Little-endian order: a body of 300 (0x12C) gives bytes 0x2C, 0x01, 0, 0. The other 130 bytes
    // keep their zero initialisation.
    head.bytes[0] = static_cast<unsigned char>(bodyLength & 0xff);
    head.bytes[1] = static_cast<unsigned char>((bodyLength >> 8) & 0xff);
    head.bytes[2] = static_cast<unsigned char>((bodyLength >> 16) & 0xff);
    head.bytes[3] = static_cast<unsigned char>((bodyLength >> 24) & 0xff);
    return head;
}

uint32_t VktMsgHead::bodyLength() const {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string vktFramePacket(const std::string& body) {
    std::string packet;
    // A single reservation, so the header and the body are appended without any reallocation.
    packet.reserve(kVktMsgHeadSize + body.size());
    VktMsgHead head = VktMsgHead::forBody(static_cast<uint32_t>(body.size()));
    packet.append(reinterpret_cast<const char*>(head.bytes), kVktMsgHeadSize);
    packet.append(body);
    return packet;
}

int VktMessage::appendData(HBuf& chunk) {
    if (oversize) return 0;
    size_t used = 0;
    if (!headRead) {
        // Takes only what the header still lacks. If a header arrives split as 100 bytes and then
        // 34, the first call stores 100 and returns 0.
        used = std::min(kVktMsgHeadSize - buffer.size(), chunk.len);
        buffer.append(chunk.base, used);
        if (buffer.size() < kVktMsgHeadSize) return 0;
        std::memcpy(headCopy.bytes, buffer.data(), kVktMsgHeadSize);
        uint32_t length = headCopy.bodyLength();
        // Once oversize is set, every later call returns 0 at once until reset.
        if (length > maxBodyLength) {
            oversize = true;
            return 0;
        }
        nBodyLength = static_cast<int32_t>(length);
        headRead = true;
        buffer.reserve(kVktMsgHeadSize + length);
    }
    // Example: a 200-byte chunk that completes a header announcing 50 has used 34. Then missing is
    // 50, take is 50 and used is 84, so 116 bytes are returned as surplus.
    size_t missing = kVktMsgHeadSize + static_cast<size_t>(nBodyLength) - buffer.size();
    size_t take = std::min(missing, chunk.len - used);
    buffer.append(chunk.base + used, take);
    used += take;
    return static_cast<int>(chunk.len - used);
}

bool VktMessage::isComplete() const {
    return headRead && buffer.size() >= kVktMsgHeadSize + static_cast<size_t>(nBodyLength);
}

void VktMessage::reset() {
    // Room for ordinary packets is kept; a large packet's is given back.
    if (buffer.capacity() > kKeptCapacity) {
        // Swapping with an empty string frees the memory; clear would keep the large capacity.
        std::string().swap(buffer);
    } else {
        buffer.clear();
    }
    nBodyLength = 0;
    headRead = false;
    oversize = false;
    headCopy = VktMsgHead();
}
