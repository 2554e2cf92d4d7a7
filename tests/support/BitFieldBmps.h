// BMP pictures made byte by byte for tests. Of 16 and 32 bits: one pixel
// value everywhere, without bit fields (16 bits: five bits each of red, green
// and blue), with red, green and blue masks after a 40-byte header, or with an
// alpha mask too in a 108-byte header. Of 1, 4 and 8 bits: indexes into a
// colour table of the picture's own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pyrtest {

// Masks: red, green, blue, alpha.
using BmpMasks = std::array<uint32_t, 4>;
inline constexpr BmpMasks kNoBitFields{0, 0, 0, 0};
inline constexpr BmpMasks kRgb565{0xF800, 0x07E0, 0x001F, 0};
inline constexpr BmpMasks kRgb555Fields{0x7C00, 0x03E0, 0x001F, 0};
inline constexpr BmpMasks kArgb4444{0x0F00, 0x00F0, 0x000F, 0xF000};
inline constexpr BmpMasks kRgba8888{0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
inline constexpr BmpMasks kRgb101010{0x3FF00000, 0x000FFC00, 0x000003FF, 0};

namespace bmp {
inline void Le16(std::string& b, uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
inline void Le32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
} // namespace bmp

inline std::string SolidBmp(int32_t width, int32_t height, int bits, uint32_t pixel,
                            const BmpMasks& masks = kNoBitFields) {
    const bool fields = masks != kNoBitFields;
    const bool alpha = masks[3] != 0;
    const uint32_t headerBytes = alpha ? 108 : 40;
    const uint32_t maskBytes = fields && !alpha ? 12 : 0;
    const uint32_t stride = uint32_t((bits * width + 31) / 32 * 4);
    const uint32_t offset = 14 + headerBytes + maskBytes;
    std::string b = "BM";
    bmp::Le32(b, offset + stride * uint32_t(height));
    bmp::Le32(b, 0);
    bmp::Le32(b, offset);
    bmp::Le32(b, headerBytes);
    bmp::Le32(b, uint32_t(width));
    bmp::Le32(b, uint32_t(height));
    bmp::Le16(b, 1);
    bmp::Le16(b, uint32_t(bits));
    bmp::Le32(b, fields ? 3 : 0);  // bit fields or plain
    bmp::Le32(b, stride * uint32_t(height));
    for (int i = 0; i < 4; ++i) bmp::Le32(b, 0);  // resolutions, colours
    if (fields)
        for (int k = 0; k < (alpha ? 4 : 3); ++k) bmp::Le32(b, masks[size_t(k)]);
    if (alpha) {
        bmp::Le32(b, 0x73524742);  // "BGRs": the standard colour space
        b.append(108 - 60, '\0');
    }
    for (int32_t y = 0; y < height; ++y) {
        std::string row;
        for (int32_t x = 0; x < width; ++x) bits == 16 ? bmp::Le16(row, pixel) : bmp::Le32(row, pixel);
        row.resize(stride, '\0');
        b += row;
    }
    return b;
}

// One colour-table entry of an indexed BMP.
struct BmpColour {
    uint8_t red = 0, green = 0, blue = 0;
};

// A BMP of 1, 4 or 8 bits per pixel whose table holds the given colours (as
// many entries as it has colours) and whose pixel (x, y), y counted from the
// top, is index(x, y).
inline std::string IndexedBmp(int32_t width, int32_t height, int bits, const std::vector<BmpColour>& table,
                              const std::function<uint8_t(int32_t x, int32_t y)>& index) {
    const uint32_t stride = uint32_t((bits * width + 31) / 32 * 4);
    const uint32_t offset = 14 + 40 + 4 * uint32_t(table.size());
    std::string b = "BM";
    bmp::Le32(b, offset + stride * uint32_t(height));
    bmp::Le32(b, 0);
    bmp::Le32(b, offset);
    bmp::Le32(b, 40);
    bmp::Le32(b, uint32_t(width));
    bmp::Le32(b, uint32_t(height));
    bmp::Le16(b, 1);
    bmp::Le16(b, uint32_t(bits));
    bmp::Le32(b, 0);
    bmp::Le32(b, stride * uint32_t(height));
    bmp::Le32(b, 0);
    bmp::Le32(b, 0);
    bmp::Le32(b, uint32_t(table.size()));  // colours used
    bmp::Le32(b, 0);
    for (const BmpColour& c : table) {
        b.push_back(char(c.blue));
        b.push_back(char(c.green));
        b.push_back(char(c.red));
        b.push_back('\0');
    }
    for (int32_t row = height - 1; row >= 0; --row) {  // bottom row first
        std::string bytes(stride, '\0');
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = index(x, row);
            const int32_t bit = x * bits;
            bytes[size_t(bit / 8)] = char(uint8_t(bytes[size_t(bit / 8)]) | uint8_t(v << (8 - bits - bit % 8)));
        }
        b += bytes;
    }
    return b;
}

} // namespace pyrtest
