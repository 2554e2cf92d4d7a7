/*
 * Holds constant fact tables for camera types and micro models with lookups, and turns a
 * temperature in °C into the word a sensor would report. SimTypeFactsFor scans kTypes and returns
 * null for an unknown type, and SimMicroFactsOf indexes kMicro by the enum value. Three converters
 * cover a signed half-degree word, a per-model linear voltage line and an unsigned half-degree
 * word.
 */
#include "sim/SimFacts.h"

#include <algorithm>
#include <cmath>

namespace pyrsim {

namespace {

// SimMicroFactsOf indexes this table by the MicroModel value, so entries must stay in the enum's
// order.
constexpr SimMicroFacts kMicro[] = {
    {"TvexK16", 384, 288, 288, true, true},    // Tolvex15
    {"TvexK24", 640, 480, 481, true, false},   // Tolvex24
    {"TvexK17", 384, 288, 288, false, true},   // Tolvex17
    {"TvexK23", 640, 480, 481, false, false},  // Tolvex23
};

using F = SimFamily;
using M = MicroModel;

// SimTypeFactsFor matches the first field and returns the first matching entry.
constexpr SimTypeFacts kTypes[] = {
    {0, F::Converter, "DvikK30", 388, 263, 388, 263, M::Tolvex15, 0, 5, 320, 240},
    {1, F::Converter, "DvikK30", 780, 525, 780, 525, M::Tolvex15, 12, 5, 640, 480},
    {8, F::Thermal, "TvexK25", 320, 240, 320, 240, M::Tolvex15, 0, 0, 0, 0},
    {9, F::Thermal, "TvexK27", 640, 480, 640, 480, M::Tolvex15, 0, 0, 0, 0},
    {10, F::Microbolometer, "TvexK16", 384, 288, 384, 288, M::Tolvex15, 0, 0, 0, 0},
    {11, F::Microbolometer, "TvexK24", 640, 480, 640, 481, M::Tolvex24, 0, 0, 0, 0},
    {12, F::Microbolometer, "TvexK17", 384, 288, 384, 288, M::Tolvex17, 0, 0, 0, 0},
    {13, F::Microbolometer, "TvexK23", 640, 480, 640, 481, M::Tolvex23, 0, 0, 0, 0},
};

// A non-finite input counts as 0 °C; the result is rounded to the nearest half degree, so 21.3 °C
// gives 43.
long Halves(double celsius) { return std::lround((std::isfinite(celsius) ? celsius : 0.0) * 2.0); }

} // namespace

const SimTypeFacts* SimTypeFactsFor(int32_t cameraType) {
    for (const SimTypeFacts& t : kTypes)
        if (t.cameraType == cameraType) return &t;
    return nullptr;
}

const SimMicroFacts& SimMicroFactsOf(MicroModel model) {
    const auto i = static_cast<size_t>(model);
    // An out-of-range model falls back to entry 0.
    return kMicro[i < sizeof kMicro / sizeof kMicro[0] ? i : 0];
}

uint16_t SensorWordForTemperature(double celsius) {
    long halves = Halves(celsius);
    // The range is -128 to 127.5 °C. The value is stored as 9-bit two's complement shifted left 7:
    // -1 °C gives -2, then 0x1FE, then 0xFF00; 25 °C gives 50 << 7 = 6400.
    if (halves < -256) halves = -256;
    if (halves > 255) halves = 255;
    const uint32_t count = static_cast<uint32_t>(halves) & 0x1FF;
    return static_cast<uint16_t>(count << 7);
}

uint16_t MicroWordForTemperature(MicroModel model, double celsius) {
    // Each model's sensor line: degrees = volts x slope + intercept, volts =
    // word x reference / full scale (the 640 x 480 first generation's line
    // is written as (2.1284 - volts) / 0.00552).
    struct Line {
        double reference, fullScale, slope, intercept;
    };
    Line line{};
    switch (model) {
    case MicroModel::Tolvex15: line = {3.3, 4096.0, -206.685, 473.847}; break;
    case MicroModel::Tolvex24: line = {3.3, 4096.0, -1.0 / 0.00552, 2.1284 / 0.00552}; break;
    case MicroModel::Tolvex17: line = {3.6, 32767.0, -206.685, 473.874}; break;
    case MicroModel::Tolvex23: line = {3.0, 32767.0, -207.9, 478.17}; break;
    }
    const double c = std::isfinite(celsius) ? celsius : 0.0;
    // Inverts degrees = volts × slope + intercept, with volts = word × reference / full scale; the
    // first model at 25 °C gives about 2695.
    const double word = (c - line.intercept) / line.slope * line.fullScale / line.reference;
    // The result is clamped to 0..fullScale-1, e.g. 0..4095.
    return static_cast<uint16_t>(std::lround(std::clamp(word, 0.0, line.fullScale - 1.0)));
}

uint16_t ConverterWordForTemperature(double celsius) {
    long halves = Halves(celsius);
    // Unsigned: the range is 0 to 255.5 °C and colder values give 0; 25 °C gives 50 << 7 = 6400.
    if (halves < 0) halves = 0;
    if (halves > 511) halves = 511;
    return static_cast<uint16_t>(halves << 7);
}

} // namespace pyrsim
