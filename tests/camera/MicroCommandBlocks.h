// Command blocks as the microbolometer cameras send them, for comparing with
// the simulated sensor's command log.
#pragma once

#include "sim/MicrobolometerSim.h"

#include <cstdint>
#include <initializer_list>

namespace microtest {

using pyrsim::CommandRecord;

// A 64-byte block whose first bytes are the given ones and the rest zero.
inline CommandRecord Blk(std::initializer_list<uint8_t> bytes) {
    CommandRecord r{};
    size_t i = 0;
    for (uint8_t b : bytes) r[i++] = b;
    return r;
}
inline CommandRecord Reg(uint8_t reg, uint8_t v) { return Blk({37, reg, v}); }
inline CommandRecord ReadReg(uint8_t reg) { return Blk({38, reg}); }
inline CommandRecord Bus(uint16_t a, uint8_t v) {
    return Blk({4, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), v});
}
inline CommandRecord ReadBus(uint16_t a) { return Blk({12, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}); }

} // namespace microtest
