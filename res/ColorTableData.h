// The three built-in colour tables (resource type "COLORTABLE", ids 157, 158
// and 159), generated at build time by pyr_colortool. Each is 360 entries of
// four bytes: red, green, blue, 0 (the colour value 0x00BBGGRR, little-endian).
//
// Threads: read-only data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pyrres {

inline constexpr uint32_t kColorTableFirstId = 157;
inline constexpr size_t kColorTableResourceCount = 3;
inline constexpr size_t kColorTableResourceBytes = 1440;

extern const unsigned char kColorTableData[kColorTableResourceCount][kColorTableResourceBytes];

} // namespace pyrres
