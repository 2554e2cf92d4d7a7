/*
 * Holds the two fixed tables behind the camera-type and size-class lookups and the checks and
 * conversions built on them. kModels is indexed directly by "Camera.Type" and kSizeClasses by the
 * CameraSizeClass value, so each table's row order must match its index. The frame-size check
 * picks its rules from the model's transport and kind. The temperature helpers are pure arithmetic
 * on the words the cameras return.
 */
#include "camera/device/CameraKind.h"

#include <cmath>
#include <cstdio>

namespace {

// Row i must belong to class i because SizeClassInfo indexes by the enum value; B and C share the
// key group "640", so the keys alone do not separate them.
constexpr CameraSizeClassInfo kSizeClasses[] = {
    {CameraSizeClass::A, "320", {388, 320, 0, 263, 240, 5}},
    {CameraSizeClass::B, "640", {780, 640, 12, 525, 480, 5}},
    {CameraSizeClass::C, "640", {640, 640, 0, 480, 480, 0}},
    {CameraSizeClass::D, "384", {384, 384, 0, 288, 288, 0}},
};

using T = CameraTransport;
using S = CameraSizeClass;

// The smallest window the windowed cameras take.
constexpr int32_t kLeastWindowColumns = 4;
constexpr int32_t kLeastWindowRows = 3;
// The microbolometer cameras are told half their window's width.
constexpr int32_t kWindowColumnStep = 2;

// Row i must describe camera type i, since CameraModelForType returns &kModels[cameraType]; types
// 0 and 1 share one kind and base name.
constexpr CameraModelInfo kModels[kCameraTypeCount] = {
    {0, "TOLVEX-K26", T::Usb, CameraKindPelund, "DvikK30", 0, 0, S::A},
    {1, "TOLVEX-K28", T::Usb, CameraKindPelund, "DvikK30", 0, 0, S::B},
    {2, "TOLVEX-K26 Lan2", T::Lan2, CameraKindNone, "", 0, 0, S::A},
    {3, "TOLVEX-K28 Lan2", T::Lan2, CameraKindNone, "", 0, 0, S::B},
    {4, "TOLVEX-K26 Lan3", T::Lan3, CameraKindNone, "", 0, 0, S::A},
    {5, "TOLVEX-K28 Lan3", T::Lan3, CameraKindNone, "", 0, 0, S::B},
    {6, "TOLVEX-K26 GigE", T::HwAddress, CameraKindNone, "", 0, 0, S::A},
    {7, "TOLVEX-K28 GigE", T::HwAddress, CameraKindNone, "", 0, 0, S::B},
    {8, "TOLVEX-K25", T::Usb, CameraKindTolvexK25, "TvexK25", 320, 240, S::A},
    {9, "TOLVEX-K27", T::Usb, CameraKindTolvexK27, "TvexK27", 640, 480, S::C},
    {10, "TOLVEX-K16", T::Usb, CameraKindTolvexK15, "TvexK16", 384, 288, S::D},
    {11, "TOLVEX-K22", T::Usb, CameraKindTolvexK24, "TvexK24", 640, 480, S::C},
    {12, "TOLVEX-K17", T::Usb, CameraKindTolvexK17, "TvexK17", 384, 288, S::D},
    {13, "TOLVEX-K23", T::Usb, CameraKindTolvexK23, "TvexK23", 640, 480, S::C},
};

} // namespace

const CameraSizeClassInfo& SizeClassInfo(CameraSizeClass c) {
    return kSizeClasses[static_cast<int>(c)];
}

// The group is printed with an explicit length because a string_view need not end in NUL; the
// longest key, e.g. "Size_384_EHS", takes 13 bytes with its terminator and fits the 16-byte
// fields.
CameraSizeKeys SizeClassKeys(CameraSizeClass c) {
    const std::string_view g = SizeClassInfo(c).keyGroup;
    const int n = static_cast<int>(g.size());
    CameraSizeKeys k{};
    std::snprintf(k.th, sizeof k.th, "Size_%.*s_TH", n, g.data());
    std::snprintf(k.eh, sizeof k.eh, "Size_%.*s_EH", n, g.data());
    std::snprintf(k.ehs, sizeof k.ehs, "Size_%.*s_EHS", n, g.data());
    std::snprintf(k.tv, sizeof k.tv, "Size_%.*s_TV", n, g.data());
    std::snprintf(k.ev, sizeof k.ev, "Size_%.*s_EV", n, g.data());
    std::snprintf(k.evs, sizeof k.evs, "Size_%.*s_EVS", n, g.data());
    return k;
}

const CameraModelInfo* CameraModelForType(int32_t cameraType) {
    if (cameraType < 0 || cameraType >= kCameraTypeCount) return nullptr;
    return &kModels[cameraType];
}

bool CameraGivesFrameSize(int32_t cameraType, const CameraSize& z) {
    const CameraModelInfo* m = CameraModelForType(cameraType);
    // Unknown and non-USB types pass unchecked because their frames do not come through a window.
    if (!m || m->transport != CameraTransport::Usb) return true;
    switch (m->kind) {
    case CameraKindPelund:
        // The sums are formed in 64 bits so large values cannot wrap past the check. Class A's
        // defaults pass: ehs 0 + eh 320 ≤ th 388, and evs 5 + ev 240 ≤ tv 263.
        return z.th >= 1 && z.tv >= 1 && z.ehs >= 0 && z.evs >= 0 && z.eh >= 1 && z.ev >= 1 &&
               int64_t{z.ehs} + z.eh <= z.th && int64_t{z.evs} + z.ev <= z.tv;
    case CameraKindTolvexK25:
    case CameraKindTolvexK27:
        return z.eh == m->sensorWidth && z.ev >= kLeastWindowRows && z.ev <= m->sensorHeight;
    default:
        // For a 384 x 288 sensor, a width of 384 passes and 383 fails the even rule; a height of 2
        // fails the 3-row minimum.
        return z.eh >= kLeastWindowColumns && z.eh <= m->sensorWidth && z.eh % kWindowColumnStep == 0 &&
               z.ev >= kLeastWindowRows && z.ev <= m->sensorHeight;
    }
}

CameraKind CameraKindForType(int32_t cameraType) {
    const CameraModelInfo* m = CameraModelForType(cameraType);
    return m ? m->kind : CameraKindNone;
}

// Skipping kind None keeps kind 0 from matching the network rows' empty names; a kind that appears
// twice returns its first row, and types 0 and 1 carry the same name anyway.
std::string_view DeviceBaseNameOfKind(int32_t kind) {
    for (const CameraModelInfo& m : kModels)
        if (m.kind != CameraKindNone && m.kind == kind) return m.baseName;
    return {};
}

float SensorTemperatureOfKind(int32_t kind, uint16_t word) {
    const double v = word;
    switch (kind) {
    case CameraKindTolvexK15:
        return static_cast<float>(v * 3.3 / 4096.0 * -206.685 + 473.847);
    case CameraKindTolvexK24:
        return static_cast<float>((2.1284 - v * 3.3 / 4096.0) / 0.00552);
    default:
        return 0.0f;
    }
}

// Example: a = 0x1FE has bit 8 set and low byte 254, giving -0.5 x 2 = -1.0; a = 0x032 gives 0.5 x
// 50 = 25.0. Bits above bit 8 are ignored.
float HalfDegreeTemperature(uint32_t a) {
    if (a & 0x100) return -0.5f * static_cast<float>(256 - (a & 0xFF));
    return 0.5f * static_cast<float>(a & 0xFF);
}

// Example: 0x3200 is 12800, shifted right by 7 gives 100, so 50.0 degrees.
float ConverterSensorTemperature(uint16_t registerValue) {
    return static_cast<float>(registerValue >> 7) * 0.5f;
}

