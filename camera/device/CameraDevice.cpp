#include "camera/device/CameraDevice.h"

#include "camera/sdk/PelundLib.h"
#include "camera/sdk/QmxSdkLib.h"
#include "camera/sdk/TolvexThermal.h"

#include <new>

namespace {

// Fixed answers of a kind that lacks an operation.
constexpr int kNoOpenAnswer = 1;   // open, window, geometry, frames, preview
constexpr int kNoValueAnswer = 0;  // registers, mirror, output, depth, calibration, counts
constexpr int kNoIndexAnswer = -1;

bool IsThermal(int32_t kind) { return kind == CameraKindTolvexK25 || kind == CameraKindTolvexK27; }

} // namespace

bool CameraDevice::Fill(int32_t kind) {
    Release();
    CQmxSdkLib* object = nullptr;
    switch (kind) {
    case CameraKindPelund: object = new (std::nothrow) CPelundLib(); break;
    case CameraKindTolvexK25: object = new (std::nothrow) CTolvexK25Sdk(); break;
    case CameraKindTolvexK27: object = new (std::nothrow) CTolvexK27Sdk(); break;
    default: break;
    }
    camera = object;
    if (object) Kind = kind;
    return object != nullptr;
}

int CameraDevice::GetMaxDevices() const {
    return IsCreatedCameraKind(Active()) ? camera->GetMaxDevices() : kNoValueAnswer;
}

int CameraDevice::IsDevicePresent(int instance) const {
    return IsCreatedCameraKind(Active()) ? camera->IsDevicePresent(instance) : kNoValueAnswer;
}

int CameraDevice::GetDeviceIndex() const {
    return IsCreatedCameraKind(Active()) ? camera->GetDeviceIndex() : kNoIndexAnswer;
}

int CameraDevice::Open(int instance, int /*option: reaches no class*/) {
    switch (Active()) {
    case CameraKindPelund: return static_cast<CPelundLib*>(camera)->Open(instance);
    case CameraKindTolvexK25:
    case CameraKindTolvexK27: return static_cast<CTolvexThermalSdk*>(camera)->Open(instance);
    default: return kNoOpenAnswer;
    }
}

int CameraDevice::SetGeometry(int32_t rowWidth, int32_t xOffset, int32_t outputWidth, int32_t transferRows,
                              int32_t yOffset, int32_t outputRows, int32_t slots) {
    if (Active() == CameraKindPelund)
        return camera->SetGeometry(rowWidth, xOffset, outputWidth, transferRows, yOffset, outputRows, slots);
    return kNoOpenAnswer;
}

int CameraDevice::SetWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t binning) {
    const int32_t k = Active();
    if (IsThermal(k)) return static_cast<CTolvexThermalSdk*>(camera)->SetWindow(x, y, width, height, binning);
    return kNoOpenAnswer;
}

int CameraDevice::SetTransferBits(int flag) {
    return IsCreatedCameraKind(Active()) ? camera->SetTransferBits(flag) : kNoValueAnswer;
}

int CameraDevice::SetMirror(int /*on*/) {
    // No model of this program mirrors its picture.
    return kNoValueAnswer;
}

int CameraDevice::SetDigitalOutput(int pattern) {
    if (Active() == CameraKindPelund) return static_cast<CPelundLib*>(camera)->SetOutput(static_cast<uint8_t>(pattern));
    return kNoValueAnswer;
}

uint16_t CameraDevice::ReadRegister(int32_t index) {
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

int CameraDevice::WriteRegister(int32_t index, int32_t value) {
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
    return kNoValueAnswer;
}

int CameraDevice::GetSensorRaw(uint16_t* out) {
    const int32_t k = Active();
    if (IsThermal(k)) return static_cast<CTolvexThermalSdk*>(camera)->GetSensorRaw(out);
    return kNoValueAnswer;
}

float CameraDevice::GetSensorTemperature() {
    return 0.0f;
}

int CameraDevice::LoadDataSet(const char16_t* /*path*/) {
    return kNoValueAnswer;
}

int CameraDevice::StartNuc() {
    return kNoValueAnswer;
}

int CameraDevice::SelectNucTable(int /*flag*/) {
    return kNoValueAnswer;
}

int CameraDevice::GetPreviewImage(void* buffer, int x, int y, int raw, int /*flip*/) {
    const int32_t k = Active();
    if (k == CameraKindPelund || IsThermal(k)) return camera->GetImage(buffer, x, y, raw);
    return kNoOpenAnswer;
}

int CameraDevice::GetPreviewStat() {
    return IsCreatedCameraKind(Active()) ? camera->WaitImage() : kNoOpenAnswer;
}

int CameraDevice::StartPreview() {
    return IsCreatedCameraKind(Active()) ? camera->StartCapture() : kNoOpenAnswer;
}

int CameraDevice::StopPreview() {
    return IsCreatedCameraKind(Active()) ? camera->StopCapture() : kNoOpenAnswer;
}

int CameraDevice::Release() {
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
