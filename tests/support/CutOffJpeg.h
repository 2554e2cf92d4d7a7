// JPEG pictures made for tests: a baseline picture of one colour, and the
// same file cut off in the middle of its picture data (the coded data after
// the start-of-scan segment), which readers give as far as it was decoded,
// grey below.
#pragma once

#include "imaging/ImageBuffer.h"
#include "imaging/JpegEncoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyrtest {

// Baseline, quality 90; empty when it cannot be made.
inline std::string SolidJpeg(int32_t width, int32_t height, ColorRef colour) {
    ImageBuffer picture;
    if (!picture.Create(width, height, 24)) return {};
    picture.FillRect(nullptr, colour);
    JpegFrameEncoder encoder;
    std::vector<uint8_t> bytes;
    if (!encoder.Encode(picture, 90, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

// Where the picture data of a baseline JPEG starts: after its start-of-scan
// segment. std::string::npos when it has none.
inline size_t JpegPictureDataStart(const std::string& jpeg) {
    const size_t sos = jpeg.find("\xFF\xDA");
    if (sos == std::string::npos || sos + 4 > jpeg.size()) return std::string::npos;
    return sos + 2 + (size_t(uint8_t(jpeg[sos + 2])) << 8 | uint8_t(jpeg[sos + 3]));
}

// SolidJpeg cut off halfway through its picture data; empty when it cannot be made.
inline std::string CutOffJpeg(int32_t width, int32_t height, ColorRef colour) {
    const std::string whole = SolidJpeg(width, height, colour);
    const size_t data = JpegPictureDataStart(whole);
    if (data == std::string::npos || data >= whole.size()) return {};
    return whole.substr(0, data + (whole.size() - data) / 2);
}

} // namespace pyrtest
