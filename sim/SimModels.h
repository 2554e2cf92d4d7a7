// Simulated USB cameras by "Camera.Type": one place that knows which
// simulator stands for which model.
#pragma once

#include "sim/SimCamera.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pyrsim {

// The USB camera types a simulator exists for, in type order.
std::vector<int32_t> SimulatedUsbCameraTypes();

// A simulator of the model of a USB "Camera.Type", configured from `config`
// (instance, frame rate, scene and the rest; the base name and sensor size
// are the model's). The first-generation microbolometer cameras (types 10
// and 11) add the fixed pattern of the data set made with dataSetSeed (0:
// none). Null for a type without a simulator.
std::unique_ptr<SimCamera> MakeSimUsbCamera(int32_t cameraType, SimCameraConfig config = {},
                                            uint32_t dataSetSeed = 0);
// True for the types whose cameras take a calibration data set (10 and 11).
bool SimTypeTakesDataSet(int32_t cameraType);

// The frame the simulator of a type sends: pixels per row and rows (the
// converter-connected cameras send their total size, the others their sensor).
struct SimFrameSize {
    int32_t width = 0;
    int32_t height = 0;
};
SimFrameSize SimUsbFrameSize(int32_t cameraType);

} // namespace pyrsim

namespace pyrsim {

// Sets the internal temperature a simulated USB camera reports (cameras
// without one ignore it).
void SetSimSensorTemperature(SimCamera& camera, double celsius);

} // namespace pyrsim
