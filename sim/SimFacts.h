// What the simulated cameras are, kept by the simulator itself: the command
// codes the USB cameras answer and their pipes, the camera types simulated
// over USB with their device names and frame sizes, the microbolometer
// models' sensors, the sensor words they report, and the network cameras'
// ports and messages.
//
// The program's camera layer keeps its own tables of the same facts; the
// simulator never includes them, so one wrong constant cannot be wrong on
// both sides at once (tests compare the two). Constants and pure functions:
// use from any thread.
#pragma once

#include "camera/sdk/MicroModel.h"

#include <cstddef>
#include <cstdint>

namespace pyrsim {

// ---- USB cameras -----------------------------------------------------------------

// Command codes: byte 0 of the 64-byte block written on the command pipe.
namespace SimCmd {
inline constexpr uint8_t Init = 1;
inline constexpr uint8_t StartFrame = 2;
inline constexpr uint8_t FrameQueued = 3;
inline constexpr uint8_t WriteBus = 4;
inline constexpr uint8_t ReadWord = 5;
inline constexpr uint8_t Reset = 6;
inline constexpr uint8_t SetFrameSize = 9;
inline constexpr uint8_t SetBitDepth = 10;
inline constexpr uint8_t ReadParam = 12;
inline constexpr uint8_t WriteRegister = 37;
inline constexpr uint8_t ReadRegister = 38;
inline constexpr uint8_t SetOutput = 40;
inline constexpr uint8_t CameraParam = 64;
} // namespace SimCmd

// Pipe 0 takes command blocks, pipe 1 gives replies, pipe 2 gives frames.
inline constexpr uint32_t kSimCommandPipe = 0;
inline constexpr uint32_t kSimReplyPipe = 1;
inline constexpr uint32_t kSimFramePipe = 2;

// The camera families the simulator builds.
enum class SimFamily { None, Converter, Thermal, Microbolometer };

// One camera type ("Camera.Type") as the simulator builds it over USB.
struct SimTypeFacts {
    int32_t cameraType;
    SimFamily family;
    const char* baseName;   // device base name ("DvikK30-0", ...)
    int32_t sensorWidth;    // the picture the camera sees
    int32_t sensorHeight;
    int32_t frameWidth;     // pixels per row of a frame on the frame pipe
    int32_t frameRows;      // rows per frame (a 640 x 480 microbolometer sends 481)
    MicroModel micro;       // the microbolometer model (family Microbolometer only)
    // The picture within a frame: first column and row, width and height.
    // A video converter's rows carry blanking around it; the other cameras
    // send nothing but picture (width 0: the whole frame).
    int32_t pictureX;
    int32_t pictureY;
    int32_t pictureWidth;
    int32_t pictureHeight;
};

// Camera types 0 to 13; the network types and 6 and 7 are not simulated over USB.
inline constexpr int32_t kSimCameraTypeCount = 14;
// The type's facts, or null for a type that is not simulated over USB.
const SimTypeFacts* SimTypeFactsFor(int32_t cameraType);

// The microbolometer models' sensors.
struct SimMicroFacts {
    const char* baseName;
    int32_t width;
    int32_t height;
    int32_t transferRows;
    bool firstGeneration;
    // The 384 x 288 sensors are told their window on bus registers, the
    // 640 x 480 ones on sensor registers 16 to 19.
    bool windowOnBus;
};
const SimMicroFacts& SimMicroFactsOf(MicroModel model);

// The sensor words a simulated camera answers for a temperature, rounded to
// half degrees and limited to what the word can carry: the thermal cameras'
// signed 9-bit count shifted left by 7, and the converter cameras' register
// 256 (0 to 255.5 degrees).
uint16_t SensorWordForTemperature(double celsius);
uint16_t ConverterWordForTemperature(double celsius);
// The internal temperature word a microbolometer answers for a temperature
// (registers 44 and 45 of the first generation, camera parameter 32 of the
// second), rounded and limited to the word's range: the inverse of the
// model's sensor line (volts over the word's full scale, then degrees).
uint16_t MicroWordForTemperature(MicroModel model, double celsius);

// ---- network cameras -------------------------------------------------------------

namespace SimNet {
inline constexpr uint16_t kStreamPort = 8888;   // streaming design: frames
inline constexpr uint16_t kCommandPort = 8886;  // commands; both links of the message design
// Frames: 320 x 240 pixels of 16 bits, low byte first.
inline constexpr int kFrameWidth = 320;
inline constexpr int kFrameHeight = 240;
inline constexpr size_t kFrameBytes = size_t(kFrameWidth) * 2 * kFrameHeight;
// Streaming design.
inline constexpr uint8_t kStartCommand[4] = {1, 0, 0, 0};
inline constexpr uint8_t kQueryCommand[4] = {16, 0, 0, 0};
inline constexpr uint8_t kCommandTag = 32;  // byte 0 of a one-shot command
inline constexpr size_t kCommandBytes = 6;
inline constexpr size_t kModeBytes = 6;
// Message design: big-endian length (counting itself), type, payload.
inline constexpr size_t kHeaderBytes = 5;
inline constexpr uint8_t kTypeFrame = 0;
inline constexpr uint8_t kTypeCommand = 1;
inline constexpr uint8_t kTypeTemperature = 2;
inline constexpr size_t kTemperatureBytes = 11;
inline constexpr uint32_t kMaxFrameMessage = uint32_t(kHeaderBytes + kFrameBytes);

inline uint32_t ReadU32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void WriteU32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
} // namespace SimNet

} // namespace pyrsim
