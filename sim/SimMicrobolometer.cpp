#include "sim/SimMicrobolometer.h"

#include <algorithm>
#include <cstring>

namespace pyrsim {
namespace {

SimCameraConfig ConfigFor(const MicroSimOptions& sensor, int instance, double fps, SceneOptions scene) {
    SimCameraConfig c;
    const SimMicroFacts& facts = SimMicroFactsOf(sensor.model);
    c.baseName = facts.baseName;
    c.instance = instance;
    c.sensorWidth = facts.width;
    c.sensorHeight = facts.height;
    c.framesPerSecond = fps;
    c.scene = std::move(scene);
    return c;
}

} // namespace

SimMicrobolometer::SimMicrobolometer(const MicroSimOptions& sensor, int instance, double fps, SceneOptions scene)
    : SimCamera(ConfigFor(sensor, instance, fps, std::move(scene))), sensor_(sensor) {}

SimMicrobolometer::~SimMicrobolometer() { Shutdown(); }

bool SimMicrobolometer::OnCommand(const CommandBlock& block, CommandBlock& reply) {
    // The common state (frame size, depth) as every simulated camera keeps it;
    // the answers come from the sensor.
    CommandBlock ignored;
    SimCamera::OnCommand(block, ignored);
    return sensor_.Handle(block.data(), reply.data());
}

void SimMicrobolometer::RenderFrame(uint64_t index, std::span<uint8_t> out, bool sixteenBit) {
    // What the whole sensor sees; the closed shutter is a uniform scene too,
    // seen without the optics in front of it. Rows a camera sends below its
    // sensor's carry nothing.
    const int32_t sensorWidth = sensor_.Width(), sensorRows = sensor_.Height();
    const size_t sensorPixels = static_cast<size_t>(sensorWidth) * static_cast<size_t>(sensorRows);
    scene_.resize(sensorPixels);
    raw_.resize(sensorPixels);
    const bool shutter = sensor_.ShutterClosed();
    if (uniform_ || shutter) {
        const double level = std::clamp(sensor_.Options().sceneLevel, 0.0, 65535.0);
        std::fill(scene_.begin(), scene_.end(), static_cast<uint16_t>(level));
    } else {
        RenderRaw(index, scene_.data(), sensorWidth, sensorRows);
    }
    sensor_.ToSensorRaw(scene_.data(), raw_.data(), sensorWidth, sensorRows, shutter);
    // The camera sends the rows of its window from the window's first row
    // down, as many as the frame holds.
    const SimReadoutWindow window = sensor_.ReadoutWindow();
    const size_t bpp = sixteenBit ? 2 : 1;
    const size_t columns = static_cast<size_t>(window.width);
    const size_t rows = out.size() / bpp / columns;
    uint8_t* p = out.data();
    size_t k = 0;
    for (size_t r = 0; r < rows; ++r) {
        const size_t sensorRow = static_cast<size_t>(window.y) + r;
        const uint16_t* src = sensorRow < static_cast<size_t>(sensorRows)
                                  ? raw_.data() + sensorRow * static_cast<size_t>(sensorWidth) + window.x
                                  : nullptr;
        for (size_t c = 0; c < columns; ++c, ++k) {
            const uint16_t v = src ? src[c] : uint16_t{0};
            if (sixteenBit) {
                p[2 * k] = static_cast<uint8_t>(v);
                p[2 * k + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                p[k] = static_cast<uint8_t>(v >> 6);
            }
        }
    }
    std::memset(p + k * bpp, 0, out.size() - k * bpp);
}

} // namespace pyrsim
