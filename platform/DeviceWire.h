// The byte layout of device-control messages and the socket and folder
// helpers shared by the device client (DeviceIo.cpp) and the device server
// (DeviceServer.cpp). docs/device-io.md describes the same layout for other
// programs. The helpers keep no state; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pyr::wire {

// "PyDq", "PyDr" and "PyDo" read as little-endian 32-bit values.
inline constexpr uint32_t kRequestMagic = 0x71447950u;
inline constexpr uint32_t kReplyMagic = 0x72447950u;
inline constexpr uint32_t kOpenMagic = 0x6F447950u;

inline constexpr size_t kRequestHeaderBytes = 20;
inline constexpr size_t kReplyHeaderBytes = 16;
// The server's first message on a connection: magic and status (0 = open).
inline constexpr size_t kOpenReplyBytes = 8;

// A deadline that never comes.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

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

// How a transfer on a socket ended.
// Stopped: the stop descriptor became readable.
enum class IoResult { Done, Closed, TimedOut, Stopped };

// Sends every byte of up to three pieces (null pieces of length 0 are
// skipped) before the deadline (a TickCount64 value, or kNoDeadline) and
// without the peer taking nothing for stallMs (0: no such limit). A wait
// ends at once when stopFd (-1: none) becomes readable. Never raises SIGPIPE.
IoResult SendAll(int fd, uint64_t deadline, uint32_t stallMs, const void* a, size_t na, const void* b = nullptr,
                 size_t nb = 0, const void* c = nullptr, size_t nc = 0, int stopFd = -1);
// Receives exactly n bytes under the same limits. Closed on end of stream or
// failure.
IoResult RecvAll(int fd, uint64_t deadline, uint32_t stallMs, void* buf, size_t n, int stopFd = -1);

// Makes the folder and its missing parents (mode 0700 for the ones made).
bool MakeFolders(const std::string& folder);

// Whether a device folder can be trusted: it must be a real folder (not a
// symlink), owned by this user, and neither group- nor world-writable, so
// nobody else can plant or replace a device in it.
enum class FolderTrust { Trusted, Absent, Unreachable, SymbolicLink, NotAFolder, OtherOwner, OpenToOthers };
FolderTrust CheckFolder(const std::string& folder);
// Why a device folder cannot be trusted ("" when it can), in words.
std::string FolderDistrust(const std::string& folder);

} // namespace pyr::wire
