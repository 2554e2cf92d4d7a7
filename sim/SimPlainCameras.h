// Simulated plain USB camera models: the converter-connected thermal camera
// ("DvikK30", kind 19) and the fixed-sensor thermal cameras "TvexK25"
// (320 x 240) and "TvexK27" (640 x 480).
//
// Besides what every simulated camera keeps (the command log, frame size,
// depth, output pattern, registers), they keep the words written over the
// register bus so that reads give them back, and answer the internal
// temperature the way the real cameras encode it.
#pragma once

#include "sim/SimCamera.h"

#include <cstdint>

namespace pyrsim {

// The converter-connected camera. Its frame geometry is whatever the program
// sets; frames are drawn as rows of the model's total width: 388 x 263 for the
// 320-class camera ("Camera.Type" 0), 780 x 525 for the 640-class one (1).
// The scene fills only the picture within them (320 x 240 from column 0,
// row 5; 640 x 480 from column 12, row 5); the blanking around it is 0.
class SimPelundCamera : public SimCamera {
public:
    // cameraType 0 or 1 chooses the frame size (any other value counts as 0);
    // config.baseName and the sensor size are set from it.
    explicit SimPelundCamera(int cameraType = 0, SimCameraConfig config = {});
    ~SimPelundCamera() override;

    // Register 256 (bank 1, register 0) answers the temperature in half
    // degrees shifted left by 7.
    void SetSensorTemperature(double celsius);
    // A register written with SimCmd::WriteBus (bank = index / 256).
    uint16_t BusWord(int32_t index) const { return Word(static_cast<uint8_t>(index / 256), static_cast<uint8_t>(index % 256)); }

protected:
    bool OnCommand(const CommandBlock& block, CommandBlock& reply) override;
};

// The fixed-sensor thermal cameras.
class SimTolvexThermalCamera : public SimCamera {
public:
    enum class Model { K25, K27 };
    explicit SimTolvexThermalCamera(Model model, SimCameraConfig config = {});
    ~SimTolvexThermalCamera() override;

    Model model() const { return model_; }
    // The sensor word (read with SimCmd::ReadWord {1, 0}) carries the
    // temperature as a 9-bit count of half degrees in bits 7 to 15.
    void SetSensorTemperature(double celsius);
    // The frame size the program wrote into registers 0 to 3.
    uint32_t RegisterFrameSize() const;
    // A sensor word written with SimCmd::WriteBus {flag, register, high, low}.
    uint16_t BusWord(int flag, uint8_t reg) const { return Word(static_cast<uint8_t>(flag ? 1 : 0), reg); }

protected:
    bool OnCommand(const CommandBlock& block, CommandBlock& reply) override;

private:
    Model model_;
};

} // namespace pyrsim
