/*
 * Builds a 64-byte command block from a code and parameters, and compares blocks byte by byte.
 */
#include "camera/sdk/CommandBlock.h"

#include <cstring>

CommandBlock::CommandBlock(uint8_t code, std::initializer_list<uint8_t> params) {
    bytes[0] = code;
    size_t i = 1;
    for (uint8_t p : params) {
        // Parameters beyond the 63 that fit after the code are dropped.
        if (i >= kCommandBlockBytes) break;
        bytes[i++] = p;
    }
}

bool CommandBlock::operator==(const CommandBlock& other) const {
    return std::memcmp(bytes, other.bytes, kCommandBlockBytes) == 0;
}
