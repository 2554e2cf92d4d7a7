/*
 * Forwards each camera operation of the record to the camera object of its kind. It downcasts the
 * shared CQmxSdkLib pointer to the class that has the operation: CPelundLib for kind 19,
 * CTolvexThermalSdk for 20 and 21, and CMicrobolometerSdk (through Micro) for 22 to 25. Every
 * dispatch goes through Active(), so a record left empty by Fill or Release reaches no class and
 * gets the fixed answer. Fill must run before any operation can reach a camera. Release, which
 * Fill and the destructor also run, stops capture before it deletes the object. Most operations
 * hold one pyr::DeviceCallLimit for their whole scope, so all the device calls of one operation
 * share a single kCameraCallLimitMs budget.
 */
#include "camera/device/CameraDevice.h"

#include "camera/sdk/MicrobolometerCameras.h"
#include "camera/sdk/PelundLib.h"
#include "camera/sdk/QmxSdkLib.h"
#include "camera/sdk/TolvexThermal.h"

#include "platform/DeviceIo.h"

#include <new>

namespace {

// Fixed answers of a kind that lacks an operation.
constexpr int kNoOpenAnswer = 1;   // open, window, geometry, frames, preview
constexpr int kNoValueAnswer = 0;  // registers, mirror, output, depth, calibration, counts
constexpr int kNoIndexAnswer = -1;

// Frames the first-generation cameras accumulate for an offset NUC.
constexpr int kNucFrames = 20;

// IsMicro relies on kinds 22 to 25 being numbered without a gap, and IsFirstGenMicro picks 22 and
// 23 out of that range; every later static_cast that depends on these tests assumes that numbering
// in CameraKind.h.
bool IsThermal(int32_t kind) { return kind == CameraKindTolvexK25 || kind == CameraKindTolvexK27; }
bool IsMicro(int32_t kind) { return kind >= CameraKindTolvexK15 && kind <= CameraKindTolvexK23; }
bool IsFirstGenMicro(int32_t kind) { return kind == CameraKindTolvexK15 || kind == CameraKindTolvexK24; }

} // namespace

// Release runs first, so an earlier object is stopped and deleted before the new one's constructor
// opens the device. The nothrow new turns an allocation failure into null, so both a failed
// allocation and an unknown kind leave the record empty, with the Kind of None that Release set.
bool CameraDevice::Fill(int32_t kind) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    Release();
    CQmxSdkLib* object = nullptr;
    switch (kind) {
    case CameraKindPelund: object = new (std::nothrow) CPelundLib(); break;
    case CameraKindTolvexK25: object = new (std::nothrow) CTolvexK25Sdk(); break;
    case CameraKindTolvexK27: object = new (std::nothrow) CTolvexK27Sdk(); break;
    case CameraKindTolvexK15: object = new (std::nothrow) CTolvexK15Sdk(); break;
    case CameraKindTolvexK24: object = new (std::nothrow) CTolvexK24Sdk(); break;
    case CameraKindTolvexK17: object = new (std::nothrow) CTolvexK17Sdk(); break;
    case CameraKindTolvexK23: object = new (std::nothrow) CTolvexK23Sdk(); break;
    default: break;
    }
    camera = object;
    if (object) Kind = kind;
    return object != nullptr;
}

// These three queries reach the camera without a call limit of their own; an empty record answers
// 0, 0 and -1.
int CameraDevice::GetMaxDevices() const {
    return IsCreatedCameraKind(Active()) ? camera->GetMaxDevices() : kNoValueAnswer;
}

int CameraDevice::IsDevicePresent(int instance) const {
    return IsCreatedCameraKind(Active()) ? camera->IsDevicePresent(instance) : kNoValueAnswer;
}

int CameraDevice::GetDeviceIndex() const {
    return IsCreatedCameraKind(Active()) ? camera->GetDeviceIndex() : kNoIndexAnswer;
}

// The option argument is accepted for the caller's signature but passed to no class, and every
// microbolometer kind opens through the shared CMicrobolometerSdk entry.
int CameraDevice::Open(int instance, int /*option: reaches no class*/) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    switch (Active()) {
    case CameraKindPelund: return static_cast<CPelundLib*>(camera)->Open(instance);
    case CameraKindTolvexK25:
    case CameraKindTolvexK27: return static_cast<CTolvexThermalSdk*>(camera)->Open(instance);
    case CameraKindTolvexK15:
    case CameraKindTolvexK24:
    case CameraKindTolvexK17:
    case CameraKindTolvexK23: return Micro()->Open(instance);
    default: return kNoOpenAnswer;
    }
}

// Only the converter-connected kind takes a full geometry; every other kind, created or not,
// answers 1.
int CameraDevice::SetGeometry(int32_t rowWidth, int32_t xOffset, int32_t outputWidth, int32_t transferRows,
                              int32_t yOffset, int32_t outputRows, int32_t slots) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    if (Active() == CameraKindPelund)
        return camera->SetGeometry(rowWidth, xOffset, outputWidth, transferRows, yOffset, outputRows, slots);
    return kNoOpenAnswer;
}

int CameraDevice::SetWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t binning) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    const int32_t k = Active();
    if (IsThermal(k)) return static_cast<CTolvexThermalSdk*>(camera)->SetWindow(x, y, width, height, binning);
    // 22 and 24 take the 384 x 288 setter, 23 and 25 the 640 x 480 one: the
    // object knows its sensor.
    if (IsMicro(k)) return Micro()->SetWindow(x, y, width, height, binning);
    return kNoOpenAnswer;
}

int CameraDevice::SetTransferBits(int flag) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    return IsCreatedCameraKind(Active()) ? camera->SetTransferBits(flag) : kNoValueAnswer;
}

int CameraDevice::SetMirror(int /*on*/) {
    // No model of this program mirrors its picture.
    return kNoValueAnswer;
}

int CameraDevice::SetDigitalOutput(int pattern) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    if (Active() == CameraKindPelund) return static_cast<CPelundLib*>(camera)->SetOutput(static_cast<uint8_t>(pattern));
    return kNoValueAnswer;
}

// For kind 19 the index splits into bank and register, e.g. index 300 gives bank 1 and register
// 44. A failed read returns 0, the same as a register that holds 0, so callers cannot tell the two
// apart. The microbolometer kinds have no read path here and also give 0.
uint16_t CameraDevice::ReadRegister(int32_t index) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    const int32_t k = Active();
    uint16_t value = 0;
    if (k == CameraKindPelund) {
        const uint8_t bank = static_cast<uint8_t>(index / 256);
        const uint8_t reg = static_cast<uint8_t>(index % 256);
        if (!static_cast<CPelundLib*>(camera)->ReadRegister(reg, &value, bank)) return 0;
        return value;
    }
    if (IsThermal(k)) {
        if (!static_cast<CTolvexThermalSdk*>(camera)->ReadSensorWord(index, &value, 1)) return 0;
        return value;
    }
    return 0;
}

// Kind 19 splits the index as ReadRegister does (300 writes register 44 of bank 1). The thermal
// kinds keep only the low 8 bits of the index and 16 bits of the value. The microbolometer kinds
// get both values unchanged.
int CameraDevice::WriteRegister(int32_t index, int32_t value) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    const int32_t k = Active();
    if (k == CameraKindPelund) {
        return static_cast<CPelundLib*>(camera)->WriteRegister(static_cast<uint8_t>(index % 256),
                                                               static_cast<uint16_t>(value),
                                                               static_cast<uint8_t>(index / 256));
    }
    if (IsThermal(k)) {
        return static_cast<CTolvexThermalSdk*>(camera)->WriteSensorBytes(static_cast<uint8_t>(index),
                                                                        static_cast<uint16_t>(value), 0);
    }
    if (IsMicro(k)) return Micro()->WriteRegister(index, value);
    return kNoValueAnswer;
}

int CameraDevice::GetSensorRaw(uint16_t* out) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    const int32_t k = Active();
    if (IsThermal(k)) return static_cast<CTolvexThermalSdk*>(camera)->GetSensorRaw(out);
    // 22, 23: the temperature word; 24, 25: camera parameter 32.
    if (IsMicro(k)) return Micro()->GetSensorRaw(out);
    return kNoValueAnswer;
}

// Only kinds 22 and 23 have a conversion; the raw word comes from the object and
// SensorTemperatureOfKind turns it into degrees, every other kind gives 0.0 without any device
// call.
float CameraDevice::GetSensorTemperature() {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    const int32_t k = Active();
    if (!IsFirstGenMicro(k)) return 0.0f;
    return SensorTemperatureOfKind(k, Micro()->ReadTemperatureWord());
}

int CameraDevice::LoadDataSet(const char16_t* path) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    if (!IsFirstGenMicro(Active())) return kNoValueAnswer;
    // A null path returns 0 without reaching the camera.
    return path ? Micro()->LoadDataSetW(path) : 0;
}

int CameraDevice::StartNuc() {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    switch (Active()) {
    case CameraKindTolvexK15:
    case CameraKindTolvexK24: return Micro()->StartNuc(kNucFrames);
    case CameraKindTolvexK17: return Micro()->StartNuc(kNucFrames);  // the camera's own NUC
    case CameraKindTolvexK23: return Micro()->WriteCameraParam(6, 1);
    default: return kNoValueAnswer;
    }
}

// No call limit and no device command: it only reads the running flag of the object's core, which
// is what lets any thread poll it.
bool CameraDevice::NucAccumulating() const {
    return IsFirstGenMicro(Active()) && Micro()->Core().NucRunning();
}

int CameraDevice::SelectNucTable(int flag) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    switch (Active()) {
    case CameraKindTolvexK15:
    case CameraKindTolvexK24:
    case CameraKindTolvexK17: return Micro()->SelectNucTable(flag);
    // Kind 25 inverts the flag: 0 writes 1 and any nonzero flag writes 0.
    case CameraKindTolvexK23: return Micro()->WriteCameraParam(7, flag == 0 ? 1 : 0);
    default: return kNoValueAnswer;
    }
}

// The frame operations set no call limit of their own, so only a limit held by the caller bounds
// them; flip reaches only kinds 23 and 24, and the others ignore it.
int CameraDevice::GetPreviewImage(void* buffer, int x, int y, int raw, int flip) {
    switch (Active()) {
    case CameraKindPelund:
    case CameraKindTolvexK25:
    case CameraKindTolvexK27: return camera->GetImage(buffer, x, y, raw);
    case CameraKindTolvexK15:
    case CameraKindTolvexK17: return Micro()->GetImage(buffer, x, y, raw);
    case CameraKindTolvexK24:
    case CameraKindTolvexK23: return Micro()->GetImage(buffer, x, y, raw, flip);
    default: return kNoOpenAnswer;
    }
}

int CameraDevice::GetPreviewStat() {
    return IsCreatedCameraKind(Active()) ? camera->WaitImage() : kNoOpenAnswer;
}

int CameraDevice::StartPreview() {
    return IsCreatedCameraKind(Active()) ? camera->StartCapture() : kNoOpenAnswer;
}

int CameraDevice::StopPreview() {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    return IsCreatedCameraKind(Active()) ? camera->StopCapture() : kNoOpenAnswer;
}

// The StopCapture result is ignored because the object goes either way; Kind is reset even when
// the record was already empty, keeping Kind and camera consistent for Active().
int CameraDevice::Release() {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    if (camera) {
        // The capture thread uses the object's memory: never delete the
        // object under a running capture.
        (void)camera->StopCapture();
        delete camera;
    }
    camera = nullptr;
    Kind = CameraKindNone;
    return 1;
}

// An unchecked downcast: callers may use it only after Active() has shown a kind of 22 to 25.
CMicrobolometerSdk* CameraDevice::Micro() const {
    return static_cast<CMicrobolometerSdk*>(camera);
}
