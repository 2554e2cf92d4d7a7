// A moving synthetic thermal scene in raw 14-bit sensor values: a gradient
// background, warm bodies that wander across the picture, a small hot spot
// and sensor noise. Frame n of a scene is always the same for the same seed
// and size, so tests can compare against it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pyrsim {

// Raw value for a temperature on the curve of the default table the program
// ships, so a simulated scene reads back as the temperatures it was made from.
uint16_t DefaultRawForTemperature(double celsius);

struct SceneOptions {
    double backgroundLow = 18.0;   // degrees at the top left corner
    double backgroundHigh = 28.0;  // degrees at the bottom right corner
    int bodies = 3;                // warm moving discs
    double bodyTemperature = 34.0;
    double hotSpotTemperature = 85.0;
    double noiseRaw = 4.0;         // standard deviation of the sensor noise, raw counts
    uint32_t seed = 1;
    // Temperature to raw value; DefaultRawForTemperature when empty.
    std::function<uint16_t(double)> rawForTemperature;
};

class SimScene {
public:
    explicit SimScene(SceneOptions options = {});

    // Writes frame `index` as width x height raw values (row after row).
    // Not thread-safe; the first call for a size prepares tables for it.
    void Render(uint64_t index, uint16_t* dst, int width, int height);

    const SceneOptions& options() const { return options_; }

private:
    void Prepare(int width, int height);
    uint16_t Raw(double celsius) const;

    SceneOptions options_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint16_t> background_;
    std::vector<int16_t> noise_;
    uint16_t bodyRaw_ = 0;
    uint16_t hotRaw_ = 0;
};

} // namespace pyrsim
