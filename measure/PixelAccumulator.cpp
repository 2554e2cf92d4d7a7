/*
 * Gathers 16-bit raw pixels of a frame, from runs or single points, into a count, sum, minimum and
 * maximum, then folds them and their temperatures into a TemperatureSample. Each run is summed at
 * once and kept as a pointer into the frame, and single pixels are kept as copies, so Finish can
 * convert them afterwards. The frame must therefore stay unchanged until Finish. Finish converts
 * either once per distinct value through a histogram or once per pixel.
 */
#include "measure/PixelAccumulator.h"

#include <algorithm>

#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"

namespace {

// Counts per raw value, all zero between uses (a use clears what it counted).
std::vector<uint32_t>& Histogram() {
    // thread_local gives each thread its own counts. Finish zeroes every count it reads, which
    // keeps it clear for the next use.
    thread_local std::vector<uint32_t> counts(kThermoLookupLength, 0);
    return counts;
}

// Temperature sums of the pixels that have one.
struct TempTotals {
    double sum = 0.0;
    int64_t count = 0;
    float min = 0.0f;
    float max = 0.0f;

    void Add(float t, int64_t n) {
        // Pixels without a temperature add nothing to the minimum, maximum, sum or count.
        if (t == kNoTemperature) return;
        if (count == 0) {
            min = max = t;
        } else {
            min = std::min(min, t);
            max = std::max(max, t);
        }
        // n pixels of one value add their temperature n times.
        sum += double(t) * double(n);
        count += n;
    }
};

} // namespace

PixelAccumulator::PixelAccumulator(const ImageBuffer& frame) {
    // A frame that is empty or not 16 bits leaves base_ null, so every later Add is ignored.
    if (frame.Bpp() != 16 || frame.IsEmpty()) return;
    base_ = reinterpret_cast<const uint16_t*>(frame.Pixels());
    // Stride in bytes becomes 16-bit words.
    strideWords_ = frame.Stride() / 2;
    width_ = frame.Width();
    height_ = frame.Height();
}

void PixelAccumulator::AddValues(const uint16_t* values, int32_t n) {
    uint64_t sum = 0;
    uint32_t lo = min_, hi = max_;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = values[i];
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    sum_ += int64_t(sum);
    min_ = lo;
    max_ = hi;
    count_ += n;
}

void PixelAccumulator::AddRun(int32_t y, int32_t x, int32_t length) {
    if (!base_ || y < 0 || y >= height_ || length <= 0) return;
    // The run is clipped to the frame's columns. With x = -3 and length 5 in a width of 10, it
    // keeps columns 0 and 1.
    int64_t from = std::max<int64_t>(x, 0);
    const int64_t to = std::min<int64_t>(int64_t(x) + length, width_);
    if (from >= to) return;
    const uint16_t* values = base_ + int64_t(y) * strideWords_ + from;
    const int32_t n = int32_t(to - from);
    AddValues(values, n);
    spans_.push_back({values, n});
}

void PixelAccumulator::AddRuns(const std::vector<PixelRun>& runs) {
    spans_.reserve(spans_.size() + runs.size());
    for (const PixelRun& r : runs) AddRun(r.y, r.x, r.length);
}

void PixelAccumulator::AddPixel(int32_t x, int32_t y) {
    if (!base_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const uint16_t v = base_[int64_t(y) * strideWords_ + x];
    AddValues(&v, 1);
    singles_.push_back(v);
}

void PixelAccumulator::Finish(TemperatureSample& sample, const ThermoTable& table) {
    if (count_ == 0) return;
    sample.PixelCount += int32_t(count_);
    sample.RawSum += sum_;
    sample.RawMin = std::min<int32_t>(sample.RawMin, int32_t(min_));
    sample.RawMax = std::max<int32_t>(sample.RawMax, int32_t(max_));

    TempTotals totals;
    const uint64_t range = uint64_t(max_) - min_ + 1;
    // The histogram is used when the value range is no larger than the pixel count. 1000 pixels
    // with values 2000 to 2099 need 100 conversions instead of 1000.
    if (range <= uint64_t(count_)) {
        // Few distinct raw values: one conversion per value.
        std::vector<uint32_t>& counts = Histogram();
        for (const Span& s : spans_)
            for (int32_t i = 0; i < s.n; ++i) ++counts[s.values[i]];
        for (uint16_t v : singles_) ++counts[v];
        for (uint32_t v = min_; v <= max_; ++v) {
            if (const uint32_t n = counts[v]) {
                totals.Add(table.RawToTemperature(v, 1.0f), n);
                counts[v] = 0;
            }
        }
    } else {
        for (const Span& s : spans_)
            for (int32_t i = 0; i < s.n; ++i) totals.Add(table.RawToTemperature(s.values[i], 1.0f), 1);
        for (uint16_t v : singles_) totals.Add(table.RawToTemperature(v, 1.0f), 1);
    }

    // Fold into whatever the sample already holds.
    const int64_t before = sample.TempCount;
    if (totals.count > 0) {
        // The minimum and maximum merge only when this call found temperatures. A TempCount of 0
        // means the sample's earlier values are discarded.
        sample.TempMin = before > 0 ? std::min(sample.TempMin, totals.min) : totals.min;
        sample.TempMax = before > 0 ? std::max(sample.TempMax, totals.max) : totals.max;
    }
    const double tempSum = double(sample.TempSum) + totals.sum;
    sample.TempSum = float(tempSum);
    sample.TempCount = int32_t(before + totals.count);
    // PixelCount is above 0 here because count_ was just added.
    sample.RawAvg = int32_t(sample.RawSum / sample.PixelCount);
    if (sample.TempCount > 0) {
        sample.TempAvg = float(tempSum / sample.TempCount);
    } else {
        // Pixels were counted but none has a temperature.
        sample.TempMin = sample.TempMax = sample.TempAvg = kNoTemperature;
    }
}
