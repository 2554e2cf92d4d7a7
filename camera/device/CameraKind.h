// Camera kinds and models: which camera object serves which "Camera.Type",
// the model names, device base names and sensor sizes, the frame-size classes
// a window takes its geometry from, and the conversions of the cameras'
// internal-temperature words into degrees Celsius.
#pragma once

#include <cstdint>
#include <string_view>

// Camera kind codes. 2 to 18 and 26 are reserved for models this program does
// not drive; no record is ever given one of them. 0 marks a record without a
// camera (also every network camera).
enum CameraKind : int32_t {
    CameraKindNone = 0,
    CameraKindFirstReserved = 2,
    CameraKindLastReserved = 18,
    CameraKindPelund = 19,     // CPelundLib, converter-connected thermal cameras
    CameraKindTolvexK25 = 20,  // CTolvexK25Sdk, 320 x 240
    CameraKindTolvexK27 = 21,  // CTolvexK27Sdk, 640 x 480
    CameraKindTolvexK15 = 22,  // CTolvexK15Sdk, 384 x 288 microbolometer
    CameraKindTolvexK24 = 23,  // CTolvexK24Sdk, 640 x 480 microbolometer
    CameraKindTolvexK17 = 24,  // CTolvexK17Sdk, 384 x 288, second generation
    CameraKindTolvexK23 = 25,  // CTolvexK23Sdk, 640 x 480, second generation
    CameraKindReserved26 = 26,
};

// Number of "Camera.Type" values (0 to 13).
inline constexpr int kCameraTypeCount = 14;

// How a camera type is reached.
enum class CameraTransport {
    Usb,       // a camera object of the kind's class
    Lan2,      // network camera, one port-8888 stream (types 2 and 3)
    Lan3,      // network camera, two port-8886 links (types 4 and 5)
    HwAddress, // reached by hardware address; nothing is created (6 and 7)
};

// The six frame-size values of a camera type: total width, effective width,
// horizontal start of the effective area, total height, effective height,
// vertical start ("Camera.Size.TH" ... "Camera.Size.EVS").
struct CameraSize {
    int32_t th = 0;
    int32_t eh = 0;
    int32_t ehs = 0;
    int32_t tv = 0;
    int32_t ev = 0;
    int32_t evs = 0;

    bool operator==(const CameraSize&) const = default;
};

// Size classes: the defaults and the key group of section "Camera" of the
// settings file they are read from ("Size_<group>_TH" ... "Size_<group>_EVS").
enum class CameraSizeClass { A, B, C, D };

struct CameraSizeClassInfo {
    CameraSizeClass sizeClass;
    std::string_view keyGroup;  // "320", "640" or "384"
    CameraSize defaults;
};

const CameraSizeClassInfo& SizeClassInfo(CameraSizeClass c);
// The six key names of a class in field order, e.g. "Size_320_TH".
struct CameraSizeKeys {
    char th[16], eh[16], ehs[16], tv[16], ev[16], evs[16];
};
CameraSizeKeys SizeClassKeys(CameraSizeClass c);

struct CameraModelInfo {
    int32_t cameraType;          // 0 to 13
    std::string_view name;       // the model name shown and used in titles
    CameraTransport transport;
    CameraKind kind;             // the kind created for the type (0 for none)
    std::string_view baseName;   // device base name of the kind's class ("" for none)
    int32_t sensorWidth;         // fixed sensor of the class (0: set by the application)
    int32_t sensorHeight;
    CameraSizeClass sizeClass;
};

// The model of a camera type, or null for a value outside 0 to 13.
const CameraModelInfo* CameraModelForType(int32_t cameraType);
// The kind created for a camera type: 19 to 25 for the USB types, 0 for the
// network types, 6, 7 and any value outside 0 to 13.
CameraKind CameraKindForType(int32_t cameraType);
// Whether the camera of a type delivers frames of the size a window sets (its
// six frame-size values), each pixel in its place:
//  - the converter-connected cameras (0, 1) take the whole geometry: the
//    effective area must lie within the total one;
//  - the fixed-sensor cameras (8, 9) are told only the frame's byte count and
//    send rows of their whole sensor width from the top: the width must be
//    the sensor's, the height at least 3 rows and at most the sensor's (a
//    narrower window would arrive as sensor rows cut at the wrong places);
//  - the microbolometer cameras (10 to 13) place a window of at least 4 x 3
//    within their sensor, of an even width: they are told half the width
//    (an odd one would arrive in rows one pixel narrower than it).
// True for every other type (their frames do not come through a window).
bool CameraGivesFrameSize(int32_t cameraType, const CameraSize& size);
// The device base name of a kind's class ("" for a kind without a class).
std::string_view DeviceBaseNameOfKind(int32_t kind);
// True for the kinds this program creates (19 to 25).
constexpr bool IsCreatedCameraKind(int32_t kind) {
    return kind >= CameraKindPelund && kind <= CameraKindTolvexK23;
}

// --- internal temperature

// Kinds 22 and 23: degrees from the first-generation temperature word v
// (22: v x 3.3 / 4096 x -206.685 + 473.847; 23: (2.1284 - v x 3.3 / 4096) /
// 0.00552), computed in double precision; 0 for every other kind.
float SensorTemperatureOfKind(int32_t kind, uint16_t word);

// A 9-bit two's-complement count of half degrees, the low bits of a: bit 8
// set gives -0.5 x (256 - (a & 0xFF)), else 0.5 x (a & 0xFF). The 320 x 240
// and 640 x 480 thermal cameras give it as their sensor raw value (the sensor
// word shifted right by 7).
float HalfDegreeTemperature(uint32_t a);
// The converter-connected cameras' register 256: (value >> 7) x 0.5.
float ConverterSensorTemperature(uint16_t registerValue);
