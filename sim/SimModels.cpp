/*
 * Maps a "Camera.Type" to its simulator through SimTypeFactsFor. The type's family picks a
 * microbolometer, converter or fixed-sensor thermal simulator, and the same facts table answers
 * frame sizes and which types take a data set. SetSimSensorTemperature takes any SimCamera, tests
 * its dynamic type and writes the temperature word where that model reports it.
 */
#include "sim/SimModels.h"

#include "sim/SimMicrobolometer.h"
#include "sim/SimPlainCameras.h"

namespace pyrsim {

// Every type from 0 to kSimCameraTypeCount - 1 is asked for, so the list holds exactly the types
// with facts, in ascending order.
std::vector<int32_t> SimulatedUsbCameraTypes() {
    std::vector<int32_t> types;
    for (int32_t t = 0; t < kSimCameraTypeCount; ++t)
        if (SimTypeFactsFor(t)) types.push_back(t);
    return types;
}

namespace {

std::unique_ptr<SimCamera> MakeMicro(MicroModel model, const SimCameraConfig& config, uint32_t dataSetSeed) {
    MicroSimOptions o;
    o.model = model;
    // Only first-generation models get the seed; a second-generation model keeps the options'
    // default whatever seed is passed.
    if (SimMicroFactsOf(model).firstGeneration) o.dataSetSeed = dataSetSeed;
    // The config's base name and sensor size are not passed on; SimMicrobolometer takes both from
    // the model's facts.
    return std::make_unique<SimMicrobolometer>(o, config.instance, config.framesPerSecond, config.scene);
}

} // namespace

bool SimTypeTakesDataSet(int32_t cameraType) {
    const SimTypeFacts* t = SimTypeFactsFor(cameraType);
    return t && t->family == SimFamily::Microbolometer && SimMicroFactsOf(t->micro).firstGeneration;
}

std::unique_ptr<SimCamera> MakeSimUsbCamera(int32_t cameraType, SimCameraConfig config, uint32_t dataSetSeed) {
    const SimTypeFacts* t = SimTypeFactsFor(cameraType);
    if (!t) return nullptr;
    switch (t->family) {
    case SimFamily::Microbolometer: return MakeMicro(t->micro, config, dataSetSeed);
    case SimFamily::Converter: return std::make_unique<SimPelundCamera>(cameraType, std::move(config));
    case SimFamily::Thermal:
        // Type 8 gives the K25 and every other thermal-family type gives the K27.
        return std::make_unique<SimTolvexThermalCamera>(
            cameraType == 8 ? SimTolvexThermalCamera::Model::K25 : SimTolvexThermalCamera::Model::K27, std::move(config));
    default: return nullptr;
    }
}

SimFrameSize SimUsbFrameSize(int32_t cameraType) {
    const SimTypeFacts* t = SimTypeFactsFor(cameraType);
    // A type without facts gives the default 0 x 0 size.
    if (!t) return {};
    return {t->frameWidth, t->frameRows};
}

} // namespace pyrsim

namespace pyrsim {

void SetSimSensorTemperature(SimCamera& camera, double celsius) {
    // The three casts are tried in turn; a camera of none of these classes is left as it is.
    if (auto* p = dynamic_cast<SimPelundCamera*>(&camera)) p->SetSensorTemperature(celsius);
    if (auto* t = dynamic_cast<SimTolvexThermalCamera*>(&camera)) t->SetSensorTemperature(celsius);
    if (auto* m = dynamic_cast<SimMicrobolometer*>(&camera)) {
        MicroSensorSim& sensor = m->Sensor();
        const uint16_t word = MicroWordForTemperature(sensor.Options().model, celsius);
        if (SimMicroFactsOf(sensor.Options().model).firstGeneration) {
            // The word is split low byte first: a word of 0x1234 puts 0x34 in register 44 and 0x12
            // in register 45.
            sensor.SetRegister(44, static_cast<uint8_t>(word));
            sensor.SetRegister(45, static_cast<uint8_t>(word >> 8));
        } else {
            sensor.SetCameraParam(32, word);
        }
    }
}

} // namespace pyrsim
