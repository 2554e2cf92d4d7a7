// The logo pictures of a resource module ("Png" 172 large, 173 small), decoded
// into plain pixels.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class ImageBuffer;

struct LogoPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // top-down rows, blue, green, red, alpha

    bool empty() const { return width <= 0 || height <= 0; }
};

constexpr uint32_t kLogoLargeId = 172;
constexpr uint32_t kLogoSmallId = 173;

// Decodes PNG bytes; an empty picture when they are no valid PNG or larger
// than 8192 pixels on a side.
LogoPicture DecodeLogoPng(std::string_view png);

// Puts a picture into a 24-bit image buffer (bottom-up rows), blending any
// transparency onto white. False for an empty picture or when the buffer
// cannot be made.
bool LogoToImageBuffer(const LogoPicture& picture, ImageBuffer& buffer);
