// The byte layout of device-control messages and the socket helpers shared
// by the device client (DeviceIo.cpp) and the device server (DeviceServer.cpp).
// docs/device-io.md describes the same layout for other programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pyr::wire {

// "PyDq" and "PyDr" read as little-endian 32-bit values.
inline constexpr uint32_t kRequestMagic = 0x71447950u;
inline constexpr uint32_t kReplyMagic = 0x72447950u;

inline constexpr size_t kRequestHeaderBytes = 20;
inline constexpr size_t kReplyHeaderBytes = 16;

struct RequestHeader {
    uint32_t code = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    uint32_t outputSent = 0;  // 0, or outputLength when the output travels too
};

struct ReplyHeader {
    uint32_t status = 0;
    uint32_t bytesReturned = 0;
    uint32_t outputBytes = 0;  // output bytes that follow, at most outputLength
};

inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void EncodeRequest(const RequestHeader& h, uint8_t out[kRequestHeaderBytes]);
// False when the magic is wrong.
bool DecodeRequest(const uint8_t in[kRequestHeaderBytes], RequestHeader& h);
void EncodeReply(const ReplyHeader& h, uint8_t out[kReplyHeaderBytes]);
bool DecodeReply(const uint8_t in[kReplyHeaderBytes], ReplyHeader& h);

// Sends every byte of up to three pieces (null pieces of length 0 are
// skipped); false on any failure. Never raises SIGPIPE.
bool SendAll(int fd, const void* a, size_t na, const void* b = nullptr, size_t nb = 0,
             const void* c = nullptr, size_t nc = 0);
// Receives exactly n bytes; false on end of stream or failure.
bool RecvAll(int fd, void* buf, size_t n);

// Makes the folder and its missing parents (mode 0700 for the ones made).
bool MakeFolders(const std::string& folder);

} // namespace pyr::wire
