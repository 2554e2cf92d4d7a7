// Gathers the pixels of one shape sample (runs of a row, single pixels) and
// turns them into the sample's raw and temperature values. The raw sum,
// minimum and maximum are taken as the pixels are added; the temperatures are
// converted once per distinct raw value through a histogram when the raw range
// is small beside the pixel count, else pixel by pixel: the same results
// either way.
//
// Threads: one accumulator per sample on the sampling thread; the histogram
// is per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "measure/TemperatureShape.h"

class ImageBuffer;
class ThermoTable;

// A run of pixels of one frame row: row y, columns x to x + length - 1.
struct PixelRun {
    int32_t y = 0;
    int32_t x = 0;
    int32_t length = 0;
    bool operator==(const PixelRun&) const = default;
};

class PixelAccumulator {
public:
    // Pixels of a 16-bit frame; a frame of another depth adds nothing.
    explicit PixelAccumulator(const ImageBuffer& frame);

    // Adds a run (clipped to the frame).
    void AddRun(int32_t y, int32_t x, int32_t length);
    void AddRuns(const std::vector<PixelRun>& runs);
    // Adds one pixel (nothing outside the frame).
    void AddPixel(int32_t x, int32_t y);
    // Writes the counts, raw values and temperatures (emissivity 1.0) into
    // the sample, whose other fields stay.
    void Finish(TemperatureSample& sample, const ThermoTable& table);

private:
    void AddValues(const uint16_t* values, int32_t n);

    const uint16_t* base_ = nullptr;
    int64_t strideWords_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    struct Span {
        const uint16_t* values;
        int32_t n;
    };
    std::vector<Span> spans_;
    std::vector<uint16_t> singles_;  // pixels added one by one
    int64_t count_ = 0;
    int64_t sum_ = 0;
    uint32_t min_ = UINT32_MAX;
    uint32_t max_ = 0;
};
