// The 64-byte block every USB camera model takes on its command pipe and
// answers into: byte 0 the command code, the parameters from byte 1, the rest
// zero. Only the block's shape lives here; the codes and what they mean are
// each model's (see CameraPipe.h). A plain value: use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

inline constexpr size_t kCommandBlockBytes = 64;

// A 64-byte command block (and the buffer its reply is read into). Byte 0 is
// the command code, the parameters follow from byte 1; the rest is zero.
struct CommandBlock {
    uint8_t bytes[kCommandBlockBytes] = {};

    CommandBlock() = default;
    explicit CommandBlock(uint8_t code, std::initializer_list<uint8_t> params = {});

    uint8_t code() const { return bytes[0]; }
    uint8_t& operator[](size_t i) { return bytes[i]; }
    uint8_t operator[](size_t i) const { return bytes[i]; }
    uint8_t* data() { return bytes; }
    const uint8_t* data() const { return bytes; }
    bool operator==(const CommandBlock& other) const;
};
