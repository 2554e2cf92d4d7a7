/*
 * Builds the converter-connected and fixed-sensor thermal simulators on SimCamera. Each
 * constructor fills the config's name, sensor size and picture rectangle from the facts of its
 * type, then sets a 30-degree internal temperature. Bus writes are stored as words so later reads
 * give them back, and every other command goes to SimCamera's own handling.
 */
#include "sim/SimPlainCameras.h"

namespace pyrsim {

namespace {

constexpr double kDefaultSensorCelsius = 30.0;

// Only the name, sensor and picture fields are replaced; instance, frame rate, scene and the other
// fields stay as the caller gave them.
SimCameraConfig WithFacts(const SimTypeFacts& t, SimCameraConfig c) {
    c.baseName = t.baseName;
    c.sensorWidth = t.sensorWidth;
    c.sensorHeight = t.sensorHeight;
    c.pictureX = t.pictureX;
    c.pictureY = t.pictureY;
    c.pictureWidth = t.pictureWidth;
    c.pictureHeight = t.pictureHeight;
    return c;
}

SimCameraConfig PelundConfig(int cameraType, SimCameraConfig c) {
    // Any type but 1 uses type 0's facts, so a type of 5 builds the 320-class camera.
    return WithFacts(*SimTypeFactsFor(cameraType == 1 ? 1 : 0), std::move(c));
}

SimCameraConfig ThermalConfig(SimTolvexThermalCamera::Model m, SimCameraConfig c) {
    // The K25 takes type 8's facts and the K27 type 9's.
    return WithFacts(*SimTypeFactsFor(m == SimTolvexThermalCamera::Model::K25 ? 8 : 9), std::move(c));
}

// Bus payloads of both models: {bank or flag, register, value high, value low}.
void KeepBusWord(SimCamera& cam, const CommandBlock& b) {
    // Byte 0 is the command code, so the payload starts at byte 1: the block {4, 1, 0, 0x12, 0x34}
    // stores 0x1234 at bank 1, register 0.
    cam.SetWord(b[1], b[2], static_cast<uint16_t>(b[3] << 8 | b[4]));
}

} // namespace

SimPelundCamera::SimPelundCamera(int cameraType, SimCameraConfig config)
    : SimCamera(PelundConfig(cameraType, std::move(config))) {
    // Set here so the temperature register answers a sensible value before any test sets one.
    SetSensorTemperature(kDefaultSensorCelsius);
}

SimPelundCamera::~SimPelundCamera() { Shutdown(); }

// Bank 1, register 0 is the register 256 that reads of the temperature address.
void SimPelundCamera::SetSensorTemperature(double celsius) { SetWord(1, 0, ConverterWordForTemperature(celsius)); }

bool SimPelundCamera::OnCommand(const CommandBlock& block, CommandBlock& reply) {
    if (block.code() == SimCmd::WriteBus) {
        KeepBusWord(*this, block);
        // A bus write is kept here and never reaches SimCamera::OnCommand.
        return false;
    }
    return SimCamera::OnCommand(block, reply);
}

SimTolvexThermalCamera::SimTolvexThermalCamera(Model model, SimCameraConfig config)
    : SimCamera(ThermalConfig(model, std::move(config))), model_(model) {
    SetSensorTemperature(kDefaultSensorCelsius);
}

SimTolvexThermalCamera::~SimTolvexThermalCamera() { Shutdown(); }

// Both thermal models store the temperature at the same bank and register.
void SimTolvexThermalCamera::SetSensorTemperature(double celsius) { SetWord(1, 0, SensorWordForTemperature(celsius)); }

uint32_t SimTolvexThermalCamera::RegisterFrameSize() const {
    // Registers 0 to 3 form a little-endian value: registers {0x40, 0x01, 0xF0, 0x00} give
    // 0x00F00140.
    return static_cast<uint32_t>(Register(0)) | static_cast<uint32_t>(Register(1)) << 8 |
           static_cast<uint32_t>(Register(2)) << 16 | static_cast<uint32_t>(Register(3)) << 24;
}

bool SimTolvexThermalCamera::OnCommand(const CommandBlock& block, CommandBlock& reply) {
    if (block.code() == SimCmd::WriteBus) {
        KeepBusWord(*this, block);
        return false;
    }
    return SimCamera::OnCommand(block, reply);
}

} // namespace pyrsim
