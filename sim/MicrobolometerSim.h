// The camera side of a simulated microbolometer camera: its sensor registers,
// bus registers and camera parameters, the replies to its commands, and the
// frames it sends. It knows nothing of how command blocks travel; the device
// simulator feeds it the pipe transfers.
//
// A first-generation model can carry the fixed pattern of a simulated
// calibration data set (pyrsim::MakeSimulatedDataSet with the same seed), so a
// camera object that applies that data set sees a flat picture; any model can
// add an extra per-pixel offset pattern that only a NUC removes. A
// first-generation model closes its shutter for the offset NUC; the data set's
// offsets stand for the optics in front of the shutter, so the shutter is
// seen without them and the picture stays flat after the NUC.
#pragma once

#include "camera/sdk/CommandBlock.h"
#include "camera/thermo/DataSet.h"
#include "sim/SimFacts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace pyrsim {

using CommandRecord = std::array<uint8_t, kCommandBlockBytes>;

// The part of the sensor a camera reads out: its first column and row and
// the columns of every row it sends.
struct SimReadoutWindow {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    bool operator==(const SimReadoutWindow&) const = default;
};

struct MicroSimOptions {
    MicroModel model = MicroModel::Tolvex15;
    // Identification bytes at bus addresses 0xF7, 0xF8, 0xF9 (384 x 288 first
    // generation); other values make the camera object re-program the sensor.
    std::array<uint8_t, 3> identification = {0x55, 0xC6, 0xC9};
    // Sensor register 46 (mode); 1 makes a 384 x 288 camera accumulate a
    // quarter of the NUC frames.
    uint8_t mode = 0;
    // Internal temperature word: registers 44 and 45 (first generation) or
    // camera parameter 32 (second generation).
    uint16_t temperatureWord = 1500;
    // Seed of the data set whose fixed pattern the frames carry; 0 for none.
    uint32_t dataSetSeed = 0;
    // Corrected level of the uniform scene the camera looks at.
    double sceneLevel = 6000.0;
    // Amplitude of an extra per-pixel offset pattern (raw counts) that no data
    // set removes; the offset NUC (first generation) or the camera's own NUC
    // (second generation, camera parameter 6) flattens it.
    int32_t driftAmplitude = 0;
    // Reply reads a command with a reply gives (2 normally; 1 makes the second
    // read of every exchange fail).
    int32_t replyReads = 2;
};

class MicroSensorSim {
public:
    explicit MicroSensorSim(const MicroSimOptions& options);

    const MicroSimOptions& Options() const { return options_; }
    int32_t Width() const { return SimMicroFactsOf(options_.model).width; }
    int32_t Height() const { return SimMicroFactsOf(options_.model).height; }
    int32_t TransferRows() const { return SimMicroFactsOf(options_.model).transferRows; }

    // A 64-byte command block: records it, applies it and fills reply (64
    // bytes) for a command that has one (true).
    bool Handle(const uint8_t* block, uint8_t* reply);
    // A block written to the command pipe, its reply kept for the reply reads;
    // false for a block of another size.
    bool OnCommand(const uint8_t* block, size_t length);
    // A read of the reply pipe: the reply of the last command that has one,
    // while reads of it are left; false when none is pending.
    bool OnReplyRead(uint8_t* out, size_t length);
    // A read of the frame pipe: the current picture, row by row (16-bit little
    // endian pixels of the sensor width), cut or zero-padded to length.
    void FillFrame(uint8_t* out, size_t length);

    // Every command block written so far except the start-frame commands, in
    // order, and how many start-frame commands came.
    std::vector<CommandRecord> Commands() const;
    size_t StartFrameCount() const;
    void ClearCommands();

    uint8_t Register(uint8_t reg) const;
    void SetRegister(uint8_t reg, uint8_t value);
    uint8_t BusRegister(uint16_t address) const;
    void SetBusRegister(uint16_t address, uint8_t value);
    uint16_t CameraParam(uint8_t id) const;
    void SetCameraParam(uint8_t id, uint16_t value);
    // The window the camera reads out, as it was told. The window registers
    // (bus registers 0x48, 0x44, 0x4A and 0x46 of a 384 x 288 sensor,
    // registers 16 to 19 of a 640 x 480 one) hold halves of the first
    // column, the first row, the width and the height less one, each in a
    // byte; registers 0 to 3 the frame size, the window's pixels rounded up
    // to a multiple of 1024. A half above 255 keeps only its low byte: the
    // width is the one of those it can be whose rows make the frame size
    // told (the widest that lies on the sensor when none does). Before a
    // window of at least 4 columns on the sensor is told, the whole sensor.
    SimReadoutWindow ReadoutWindow() const;
    // The last frame size the camera was told (registers 0 to 3, or the
    // frame-size command), the bit depth and the number of NUCs it ran.
    uint32_t FrameSizeRegister() const;
    int32_t BitDepthFlag() const;
    int32_t CameraNucCount() const;
    // A first-generation sensor's shutter: register 80 written 32 closes it
    // (the pulses that begin an offset NUC), 16 opens it again (the pulses
    // that end one). While it is closed the camera sees the shutter, a
    // uniform scene at sceneLevel, instead of what it looks at, and sees it
    // without the data set's offsets (the optics the shutter hides).
    bool ShutterClosed() const;

    // The raw picture (sensor width x sensor height) the camera sends now
    // for its uniform scene, or for its shutter while that is closed.
    std::vector<uint16_t> Picture() const;
    // What the sensor sends for a scene given in corrected values: the fixed
    // pattern, the drift and the defects added; for the closed shutter
    // (throughShutter), the pattern without the data set's offsets. Both hold
    // width x rows pixels row by row; pixels beyond the sensor come out 0.
    void ToSensorRaw(const uint16_t* scene, uint16_t* out, int32_t width, int32_t rows,
                     bool throughShutter = false) const;
    // Pixels of the data set's defects in the picture (row, column).
    std::vector<std::pair<int32_t, int32_t>> DefectPositions() const;
    // Value the defective pixels send.
    static constexpr uint16_t kDefectRaw = 16100;

private:
    void BuildPictureLocked();
    void SetReplyLocked(const uint8_t* reply, size_t n);
    void ToSensorRawLocked(const uint16_t* scene, uint16_t* out, int32_t width, int32_t rows,
                           bool throughShutter) const;
    // The picture the camera sends now: of the scene, or of the closed shutter.
    const std::vector<uint16_t>& PictureNowLocked() const;

    const MicroSimOptions options_;
    mutable std::mutex lock_;
    std::array<uint8_t, 256> registers_{};
    std::map<uint16_t, uint8_t> bus_;
    std::map<uint8_t, uint16_t> params_;
    std::vector<CommandRecord> commands_;
    size_t startFrames_ = 0;
    CommandRecord reply_{};
    int32_t replyReadsLeft_ = 0;
    uint32_t frameSize_ = 0;
    int32_t bitDepth_ = -1;
    int32_t cameraNucs_ = 0;
    bool shutterClosed_ = false;
    bool driftRemoved_ = false;
    std::vector<uint16_t> picture_;         // width x transfer rows
    std::vector<uint16_t> shutterPicture_;  // the same through the closed shutter
    std::vector<std::pair<int32_t, int32_t>> defects_;
    PixelCalibration pattern_;       // the fixed pattern (identity without a data set)
    bool identityPattern_ = true;    // pattern_ is the identity: raw values are the levels
    std::vector<int16_t> drift_;     // per sensor pixel; empty when none
    std::vector<uint8_t> isDefect_;  // per sensor pixel
};

} // namespace pyrsim
