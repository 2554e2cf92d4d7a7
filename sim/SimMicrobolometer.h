// Simulated microbolometer cameras of the four models, published as devices
// under their models' base names. The sensor side (registers, bus registers,
// camera parameters, fixed pattern, drift, defects, the window it reads out)
// is a MicroSensorSim; the frames carry the moving scene, a uniform scene or
// the test pattern as the whole sensor sees it (the test pattern's pixel i is
// sensor pixel i, rows of the sensor width), of which the camera sends the
// rows of the window it was told; a first-generation model shows the uniform
// scene of its shutter while the shutter is closed for an offset NUC (seen
// without the data set's offsets, which stand for the optics in front of it).
#pragma once

#include "sim/MicrobolometerSim.h"
#include "sim/SimCamera.h"

#include <atomic>
#include <vector>

namespace pyrsim {

class SimMicrobolometer : public SimCamera {
public:
    // framesPerSecond 0 gives a frame whenever one is read.
    explicit SimMicrobolometer(const MicroSimOptions& sensor, int instance = 0, double framesPerSecond = 30.0,
                               SceneOptions scene = {});
    ~SimMicrobolometer() override;

    MicroSensorSim& Sensor() { return sensor_; }
    const MicroSensorSim& Sensor() const { return sensor_; }
    // Frames show a uniform scene at the sensor's scene level (in corrected
    // values) instead of the moving scene.
    void SetUniformScene(bool on) { uniform_ = on; }

protected:
    bool OnCommand(const CommandBlock& block, CommandBlock& reply) override;
    void RenderFrame(uint64_t index, std::span<uint8_t> out, bool sixteenBit) override;

private:
    MicroSensorSim sensor_;
    std::atomic<bool> uniform_{false};
    std::vector<uint16_t> scene_;  // the whole sensor
    std::vector<uint16_t> raw_;
};

} // namespace pyrsim
