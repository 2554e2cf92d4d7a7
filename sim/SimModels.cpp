#include "sim/SimModels.h"

#include "camera/device/CameraKind.h"
#include "sim/SimMicrobolometer.h"
#include "sim/SimPlainCameras.h"

namespace pyrsim {

std::vector<int32_t> SimulatedUsbCameraTypes() {
    std::vector<int32_t> types;
    for (int32_t t = 0; t < kCameraTypeCount; ++t)
        if (SimUsbFrameSize(t).width > 0) types.push_back(t);
    return types;
}

namespace {

std::unique_ptr<SimCamera> MakeMicro(MicroModel model, const SimCameraConfig& config, uint32_t dataSetSeed) {
    MicroSimOptions o;
    o.model = model;
    if (IsFirstGeneration(model)) o.dataSetSeed = dataSetSeed;
    return std::make_unique<SimMicrobolometer>(o, config.instance, config.framesPerSecond, config.scene);
}

} // namespace

bool SimTypeTakesDataSet(int32_t cameraType) { return cameraType == 10 || cameraType == 11; }

std::unique_ptr<SimCamera> MakeSimUsbCamera(int32_t cameraType, SimCameraConfig config, uint32_t dataSetSeed) {
    switch (CameraKindForType(cameraType)) {
    case CameraKindTolvexK15: return MakeMicro(MicroModel::Tolvex15, config, dataSetSeed);
    case CameraKindTolvexK24: return MakeMicro(MicroModel::Tolvex24, config, dataSetSeed);
    case CameraKindTolvexK17: return MakeMicro(MicroModel::Tolvex17, config, dataSetSeed);
    case CameraKindTolvexK23: return MakeMicro(MicroModel::Tolvex23, config, dataSetSeed);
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
    case CameraKindTolvexK15:
    case CameraKindTolvexK17: return {SensorWidthOf(MicroModel::Tolvex15), TransferRowsOf(MicroModel::Tolvex15)};
    case CameraKindTolvexK24:
    case CameraKindTolvexK23: return {SensorWidthOf(MicroModel::Tolvex24), TransferRowsOf(MicroModel::Tolvex24)};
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
