// The program's logo pictures, drawn by code: a thermal colour ramp emblem and
// the name in block letters.
#pragma once

#include <cstdint>
#include <vector>

namespace pyrres {

struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top-down rows, 4 bytes per pixel
};

// Large logo (id 172) and small logo (id 173).
RgbaPicture DrawLargeLogo();
RgbaPicture DrawSmallLogo();

} // namespace pyrres
