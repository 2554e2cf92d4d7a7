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
    : SimCamera(ConfigFor(sensor, instance, fps, std::move(scene))),
      sensor_(sensor),
      rowWidth_(SimMicroFactsOf(sensor.model).width) {}

SimMicrobolometer::~SimMicrobolometer() { Shutdown(); }

void SimMicrobolometer::SetRowWidth(int width) {
    rowWidth_ = std::max(1, width);
    SetFrameWidth(width);
}

bool SimMicrobolometer::OnCommand(const CommandBlock& block, CommandBlock& reply) {
    // The common state (frame size, depth) as every simulated camera keeps it;
    // the answers come from the sensor.
    CommandBlock ignored;
    SimCamera::OnCommand(block, ignored);
    return sensor_.Handle(block.data(), reply.data());
}

void SimMicrobolometer::RenderFrame(uint64_t index, std::span<uint8_t> out, bool sixteenBit) {
    const int width = rowWidth_.load();
    const size_t bpp = sixteenBit ? 2 : 1;
    const int rows = static_cast<int>(out.size() / bpp / static_cast<size_t>(width));
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(width);
    scene_.resize(n);
    raw_.resize(n);
    if (rows > 0) {
        // The closed shutter is a uniform scene too.
        if (uniform_ || sensor_.ShutterClosed()) {
            const double level = std::clamp(sensor_.Options().sceneLevel, 0.0, 65535.0);
            std::fill(scene_.begin(), scene_.end(), static_cast<uint16_t>(level));
        } else {
            RenderRaw(index, scene_.data(), width, rows);
        }
        sensor_.ToSensorRaw(scene_.data(), raw_.data(), width, rows);
    }
    uint8_t* p = out.data();
    if (sixteenBit) {
        for (size_t i = 0; i < n; ++i) {
            p[2 * i] = static_cast<uint8_t>(raw_[i]);
            p[2 * i + 1] = static_cast<uint8_t>(raw_[i] >> 8);
        }
    } else {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(raw_[i] >> 6);
    }
    std::memset(p + n * bpp, 0, out.size() - n * bpp);
}

} // namespace pyrsim
