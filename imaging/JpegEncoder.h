// Compresses 24-bit image buffers to JPEG in memory, one after another, for
// video frames: the compressor is set up once and reused, the pixels go to the
// library as they lie (blue, green, red; the bottom-up rows handed over top
// row first), and the output buffer is kept between frames.
//
// Threading: one encoder per thread; it keeps no shared state.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

// The quality the library takes when none is chosen.
inline constexpr int32_t kJpegDefaultQuality = 75;

class JpegFrameEncoder {
public:
    JpegFrameEncoder();
    ~JpegFrameEncoder();
    JpegFrameEncoder(const JpegFrameEncoder&) = delete;
    JpegFrameEncoder& operator=(const JpegFrameEncoder&) = delete;

    // Compresses a 24-bit buffer at quality 1 to 100 (baseline, 4:2:0, the
    // standard tables) into out, which is replaced; pass the same vector for
    // every frame and its memory is reused. False for another depth or an
    // empty buffer, or when the library fails (out is empty then).
    bool Encode(const ImageBuffer& picture, int32_t quality, std::vector<uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};
