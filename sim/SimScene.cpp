/*
 * Renders the synthetic scene from its options. Prepare builds, for one size, a background
 * gradient of raw values and a table of noise values drawn from the seed. Render adds a per-frame
 * window of that noise to the background, then paints the wandering bodies and the hot spot as
 * discs over it. Temperatures become raw values through the options' function or the default table
 * curve, capped at 14 bits. A call with a different size than the last one prepares again, so
 * alternating sizes rebuild the tables each time.
 */
#include "sim/SimScene.h"

#include "camera/thermo/DefaultTable.h"

#include <algorithm>
#include <cmath>

namespace pyrsim {

namespace {

// The noise table has n + kNoiseSpare entries and each frame starts at an offset below
// kNoiseSpare, so reading n values from that offset stays inside it.
constexpr size_t kNoiseSpare = 4099;  // extra noise entries, a prime, so the pattern drifts per frame
constexpr double kTwoPi = 6.283185307179586;

// A small fixed generator, the same on every platform.
struct SplitMix {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits divided by 2^53 give a value in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

inline uint16_t Clamp14(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 16383)); }

} // namespace

uint16_t DefaultRawForTemperature(double celsius) {
    return static_cast<uint16_t>(DefaultCurveRaw(celsius));
}

SimScene::SimScene(SceneOptions options) : options_(std::move(options)) {}

uint16_t SimScene::Raw(double celsius) const {
    const uint16_t v = options_.rawForTemperature ? options_.rawForTemperature(celsius)
                                                  : DefaultRawForTemperature(celsius);
    // The cap also holds for a custom rawForTemperature that returns more than 14 bits.
    return std::min<uint16_t>(v, 16383);
}

void SimScene::Prepare(int width, int height) {
    width_ = width;
    height_ = height;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    background_.resize(n);
    const double span = options_.backgroundHigh - options_.backgroundLow;
    for (int y = 0; y < height; ++y) {
        // A single row or column gets fraction 0 instead of a division by zero.
        const double fy = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
        for (int x = 0; x < width; ++x) {
            const double fx = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
            background_[static_cast<size_t>(y) * width + x] =
                Raw(options_.backgroundLow + span * (0.7 * fx + 0.3 * fy));
        }
    }
    // The generator depends only on the seed, so the same seed always gives the same noise table.
    SplitMix rng{options_.seed * 0x2545F4914F6CDD1Dull + 1};
    noise_.resize(n + kNoiseSpare);
    for (auto& v : noise_) {
        // Sum of four uniforms: close enough to a normal distribution.
        const double u = rng.Uniform() + rng.Uniform() + rng.Uniform() + rng.Uniform() - 2.0;
        v = static_cast<int16_t>(std::lround(u * options_.noiseRaw * 1.7320508));
    }
    bodyRaw_ = Raw(options_.bodyTemperature);
    hotRaw_ = Raw(options_.hotSpotTemperature);
}

void SimScene::Render(uint64_t index, uint16_t* dst, int width, int height) {
    if (!dst || width <= 0 || height <= 0) return;
    if (width != width_ || height != height_) Prepare(width, height);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Frame 0 reads the table from entry 0, frame 1 from 7919 mod 4099 = 3820.
    const int16_t* noise = noise_.data() + (index * 7919u) % kNoiseSpare;
    // The sum is computed as int, so a negative result clamps to 0 instead of wrapping.
    for (size_t i = 0; i < n; ++i) dst[i] = Clamp14(background_[i] + noise[i]);

    const double t = static_cast<double>(index);
    auto disc = [&](double cx, double cy, double r, uint16_t raw) {
        // The disc's bounding box is clipped to the picture; a disc wholly outside gives x0 > x1
        // or y0 > y1 and paints nothing.
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - r)));
        const int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + r)));
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - r)));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + r)));
        const double r2 = r * r;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy > r2) continue;
                const size_t i = static_cast<size_t>(y) * width + x;
                // Disc pixels take the same noise entry as the background pixel they replace.
                dst[i] = Clamp14(raw + noise[i]);
            }
        }
    };
    // Nine percent of the shorter side, at least 1.5: a 320 x 240 picture gives bodies of radius
    // 21.6.
    const double radius = std::max(1.5, std::min(width, height) * 0.09);
    for (int b = 0; b < options_.bodies; ++b) {
        // Each body follows its own slow Lissajous path.
        const double px = 240.0 + 70.0 * b, py = 330.0 + 50.0 * b;
        const double phase = 1.3 * b + 0.1 * options_.seed;
        // The centres stay between 14 and 86 percent of the width and 18 and 82 percent of the
        // height.
        const double cx = width * (0.5 + 0.36 * std::sin(kTwoPi * t / px + phase));
        const double cy = height * (0.5 + 0.32 * std::sin(kTwoPi * t / py + 2.0 * phase));
        disc(cx, cy, radius, bodyRaw_);
    }
    // The hot spot crosses the upper part of the picture and starts over.
    const double f = std::fmod(t / 600.0, 1.0);
    disc(width * (0.15 + 0.7 * f), height * 0.25, std::max(1.0, std::min(width, height) * 0.012), hotRaw_);
}

} // namespace pyrsim
