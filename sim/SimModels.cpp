#include "sim/SimModels.h"

#include "camera/device/CameraKind.h"
#include "sim/SimPlainCameras.h"

namespace pyrsim {

std::vector<int32_t> SimulatedUsbCameraTypes() {
    std::vector<int32_t> types;
    for (int32_t t = 0; t < kCameraTypeCount; ++t)
        if (SimUsbFrameSize(t).width > 0) types.push_back(t);
    return types;
}

std::unique_ptr<SimCamera> MakeSimUsbCamera(int32_t cameraType, SimCameraConfig config) {
    switch (CameraKindForType(cameraType)) {
    case CameraKindPelund: return std::make_unique<SimPelundCamera>(cameraType, std::move(config));
    case CameraKindTolvexK25:
        return std::make_unique<SimTolvexThermalCamera>(SimTolvexThermalCamera::Model::K25, std::move(config));
    case CameraKindTolvexK27:
        return std::make_unique<SimTolvexThermalCamera>(SimTolvexThermalCamera::Model::K27, std::move(config));
    default: return nullptr;
    }
}

SimFrameSize SimUsbFrameSize(int32_t cameraType) {
    const CameraModelInfo* m = CameraModelForType(cameraType);
    if (!m) return {};
    switch (m->kind) {
    case CameraKindPelund: {
        const CameraSize s = SizeClassInfo(m->sizeClass).defaults;
        return {s.th, s.tv};
    }
    case CameraKindTolvexK25:
    case CameraKindTolvexK27: return {m->sensorWidth, m->sensorHeight};
    default: return {};
    }
}

} // namespace pyrsim

namespace pyrsim {

void SetSimSensorTemperature(SimCamera& camera, double celsius) {
    if (auto* p = dynamic_cast<SimPelundCamera*>(&camera)) p->SetSensorTemperature(celsius);
    if (auto* t = dynamic_cast<SimTolvexThermalCamera*>(&camera)) t->SetSensorTemperature(celsius);
}

} // namespace pyrsim
