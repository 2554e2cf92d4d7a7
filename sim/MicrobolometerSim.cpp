/*
 * Simulates the sensor side of a camera, with all state behind one mutex. OnCommand passes each
 * 64-byte block to Handle, which records it and updates registers, bus registers, camera
 * parameters or the shutter. It leaves a reply that OnReplyRead hands out a limited number of
 * times. Frames are not computed per read: BuildPictureLocked precomputes the scene picture and
 * the closed-shutter picture at construction and again after a camera NUC. FillFrame then copies
 * whichever picture PictureNowLocked selects. Methods whose names end in Locked expect the caller
 * to hold lock_.
 */
#include "sim/MicrobolometerSim.h"

#include "sim/DataSetWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrsim {

namespace {

// Register 80 of a first-generation sensor and the pulses that close and open
// its shutter.
constexpr uint8_t kShutterRegister = 80;
constexpr uint8_t kShutterClose = 32;
constexpr uint8_t kShutterOpen = 16;

// The window registers: halves of the first column, first row, width and
// height less one. The 384 x 288 sensors take them on the bus, the 640 x 480
// ones in sensor registers.
constexpr uint16_t kBusWindowX = 0x48, kBusWindowY = 0x44, kBusWindowWidth = 0x4A, kBusWindowHeight = 0x46;
constexpr uint8_t kRegWindowX = 16, kRegWindowY = 17, kRegWindowWidth = 18, kRegWindowHeight = 19;
// A register byte holds this much of a half.
constexpr int32_t kHalfByteSpan = 256;
// The frame size is the window's pixels rounded up to a multiple of this.
constexpr uint32_t kFrameSizeStep = 1024;
// The narrowest window a camera reads out.
constexpr int32_t kLeastReadoutColumns = 4;

// Rounds the pixel count up to a multiple of 1024. For example, 384 x 288 = 110592 is already 108
// x 1024, while 100 x 10 = 1000 becomes 1024.
uint64_t FrameSizeOf(int64_t width, int64_t rows) {
    const uint64_t pixels = static_cast<uint64_t>(width * rows);
    return (pixels + kFrameSizeStep - 1) / kFrameSizeStep * kFrameSizeStep;
}

} // namespace

// The registers, bus map and parameters are seeded first, because building the picture reads
// options only. The lock is taken just for BuildPictureLocked, as its contract requires.
MicroSensorSim::MicroSensorSim(const MicroSimOptions& options) : options_(options) {
    // Register values the start-up sequences read and modify.
    registers_[7] = 0x85;
    registers_[46] = options.mode;
    registers_[48] = 0x03;
    registers_[50] = 0x83;
    // The temperature word is split, low byte into register 44 and high byte into 45, and is also
    // kept whole as camera parameter 32.
    registers_[44] = static_cast<uint8_t>(options.temperatureWord);
    registers_[45] = static_cast<uint8_t>(options.temperatureWord >> 8);
    bus_[0x40] = 0x70;
    bus_[0xF7] = options.identification[0];
    bus_[0xF8] = options.identification[1];
    bus_[0xF9] = options.identification[2];
    params_[32] = options.temperatureWord;
    std::lock_guard<std::mutex> g(lock_);
    BuildPictureLocked();
}

// Rebuilds the pattern, drift, defect map and both pictures from options_. The data set's pattern
// is used only for a first-generation model with a nonzero seed. Otherwise the identity pattern
// passes levels through as raw values.
void MicroSensorSim::BuildPictureLocked() {
    const int32_t w = Width(), h = Height();
    const size_t sensorPixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    defects_.clear();
    pattern_.Reset(w, h);
    std::vector<DefectPixel> defects;
    identityPattern_ = true;
    if (options_.dataSetSeed != 0 && SimMicroFactsOf(options_.model).firstGeneration) {
        identityPattern_ = false;
        DataSet ds = MakeSimulatedDataSet(w, h, options_.dataSetSeed);
        pattern_ = std::move(ds.calibration);
        defects = std::move(ds.defects);
    }
    drift_.clear();
    // Once a camera NUC has set driftRemoved_, every later rebuild leaves drift_ empty; this is
    // how the NUC flattens the picture.
    if (options_.driftAmplitude != 0 && !driftRemoved_) {
        drift_.resize(sensorPixels);
        for (size_t i = 0; i < sensorPixels; ++i) {
            // A fixed, pixel-to-pixel pattern in [-1, 1].
            uint32_t hsh = static_cast<uint32_t>(i) * 2654435761u;
            // Bits 12 and up of the hash, taken modulo 2001, give 0 to 2000, which map to -1.000
            // to 1.000 in steps of 0.001. With amplitude 50 and p = -0.4, a pixel drifts by -20
            // counts.
            double p = static_cast<double>((hsh >> 12) % 2001u) / 1000.0 - 1.0;
            drift_[i] = static_cast<int16_t>(std::lround(options_.driftAmplitude * p));
        }
    }
    isDefect_.assign(sensorPixels, 0);
    for (const DefectPixel& d : defects) {
        // Data set rows count from the bottom, so y is flipped; on a 288-row sensor, y = 1 lands
        // in row 286.
        int32_t row = h - 1 - d.y;
        if (row < 0 || row >= h || d.x < 0 || d.x >= w) continue;
        isDefect_[static_cast<size_t>(row) * w + d.x] = 1;
        defects_.emplace_back(row, d.x);
    }
    // The scene level is clamped to the 16-bit range before conversion, so 70000 becomes 65535.
    // Rows past the sensor height come out 0.
    std::vector<uint16_t> scene(static_cast<size_t>(w) * TransferRows(),
                                static_cast<uint16_t>(std::clamp(options_.sceneLevel, 0.0, 65535.0)));
    picture_.assign(scene.size(), 0);
    ToSensorRawLocked(scene.data(), picture_.data(), w, TransferRows(), false);
    shutterPicture_.assign(scene.size(), 0);
    ToSensorRawLocked(scene.data(), shutterPicture_.data(), w, TransferRows(), true);
}

void MicroSensorSim::ToSensorRaw(const uint16_t* scene, uint16_t* out, int32_t width, int32_t rows,
                                 bool throughShutter) const {
    std::lock_guard<std::mutex> g(lock_);
    ToSensorRawLocked(scene, out, width, rows, throughShutter);
}

const std::vector<uint16_t>& MicroSensorSim::PictureNowLocked() const {
    return shutterClosed_ ? shutterPicture_ : picture_;
}

// Each output pixel is decided in this order: outside the sensor gives 0, a defect gives
// kDefectRaw, and otherwise the pattern's raw value plus drift is used. k indexes the caller's
// width-wide buffer and i the sensor's own width, so any buffer width still reads each pixel's own
// pattern.
void MicroSensorSim::ToSensorRawLocked(const uint16_t* scene, uint16_t* out, int32_t width, int32_t rows,
                                       bool throughShutter) const {
    const int32_t w = Width(), h = Height();
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            const size_t k = static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c);
            if (r >= h || c >= w) {
                out[k] = 0;
                continue;
            }
            const size_t i = static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c);
            if (isDefect_[i]) {
                out[k] = kDefectRaw;
                continue;
            }
            // Through the identity pattern a level is its own raw value.
            int64_t raw = scene[k];
            if (!identityPattern_) {
                raw = throughShutter ? ShutterRawForLevel(pattern_, i, scene[k]) : RawForLevel(pattern_, i, scene[k]);
            }
            if (!drift_.empty()) raw += drift_[i];
            // Drift can push raw below 0 or above 65535, which is why the sum is 64-bit and then
            // clamped.
            out[k] = static_cast<uint16_t>(std::clamp<int64_t>(raw, 0, 65535));
        }
    }
}

// Copies at most 64 bytes, zero-fills the rest and rearms the read counter; a new reply replaces
// any unread one.
void MicroSensorSim::SetReplyLocked(const uint8_t* reply, size_t n) {
    reply_.fill(0);
    std::memcpy(reply_.data(), reply, std::min(n, reply_.size()));
    replyReadsLeft_ = options_.replyReads;
}

// Handle takes lock_ itself, so it is called here without the lock held. The reply is stored only
// when Handle reports one, so a command with no reply leaves the previous reply and its remaining
// reads in place. Any block of the right size returns true, even one with an unknown code.
bool MicroSensorSim::OnCommand(const uint8_t* block, size_t length) {
    if (block == nullptr || length != kCommandBlockBytes) return false;
    uint8_t reply[kCommandBlockBytes] = {};
    if (Handle(block, reply)) {
        std::lock_guard<std::mutex> g(lock_);
        SetReplyLocked(reply, kCommandBlockBytes);
    }
    return true;
}

bool MicroSensorSim::Handle(const uint8_t* block, uint8_t* reply) {
    std::lock_guard<std::mutex> g(lock_);
    const uint8_t code = block[0];
    // StartFrame commands are counted but are neither recorded nor answered.
    if (code == SimCmd::StartFrame) {
        ++startFrames_;
        return false;
    }
    CommandRecord rec;
    std::memcpy(rec.data(), block, kCommandBlockBytes);
    commands_.push_back(rec);
    std::memset(reply, 0, kCommandBlockBytes);
    switch (code) {
    case SimCmd::WriteRegister:
        registers_[block[1]] = block[2];
        // Only a first-generation model has a shutter. Other values written to register 80 leave
        // the shutter as it is.
        if (block[1] == kShutterRegister && SimMicroFactsOf(options_.model).firstGeneration) {
            if (block[2] == kShutterClose) shutterClosed_ = true;
            if (block[2] == kShutterOpen) shutterClosed_ = false;
        }
        return false;
    case SimCmd::ReadRegister: reply[0] = registers_[block[1]]; return true;
    // The bus address is byte 1 as the high byte and byte 2 as the low byte, so 00 F7 addresses
    // 0xF7.
    case SimCmd::WriteBus: bus_[static_cast<uint16_t>((block[1] << 8) | block[2])] = block[3]; return false;
    case SimCmd::ReadParam:
        // Bus addresses in use fit in the low byte; a parameter read carries
        // its id in byte 1.
        if (SimMicroFactsOf(options_.model).firstGeneration || block[1] == 0) {
            auto it = bus_.find(static_cast<uint16_t>((block[1] << 8) | block[2]));
            reply[0] = it != bus_.end() ? it->second : uint8_t{0};
        } else {
            auto it = params_.find(block[1]);
            uint16_t v = it != params_.end() ? it->second : 0;
            // Parameter replies are big endian, high byte first.
            reply[0] = static_cast<uint8_t>(v >> 8);
            reply[1] = static_cast<uint8_t>(v);
        }
        return true;
    case SimCmd::CameraParam:
        // Only a block with 0x65 in byte 1 and 3 in byte 2 sets parameter block[3] to the
        // big-endian value in bytes 4 and 5. Writing 1 to parameter 6 counts a camera NUC, drops
        // the drift for good and rebuilds both pictures.
        if (block[1] == 0x65 && block[2] == 3) {
            uint16_t v = static_cast<uint16_t>((block[4] << 8) | block[5]);
            params_[block[3]] = v;
            if (block[3] == 6 && v == 1) {
                ++cameraNucs_;
                driftRemoved_ = true;
                BuildPictureLocked();
            }
        }
        return false;
    case SimCmd::SetFrameSize:
        // The value is assembled little endian from bytes 1 to 4 and goes into frameSize_.
        frameSize_ = block[1] | (block[2] << 8) | (block[3] << 16) | (static_cast<uint32_t>(block[4]) << 24);
        return false;
    case SimCmd::SetBitDepth: bitDepth_ = block[1]; return false;
    default: return false;
    }
}

// Each successful read spends one of replyReadsLeft_. With replyReads 2, a reply can be read twice
// and the third read fails.
bool MicroSensorSim::OnReplyRead(uint8_t* out, size_t length) {
    std::lock_guard<std::mutex> g(lock_);
    if (replyReadsLeft_ <= 0 || out == nullptr) return false;
    --replyReadsLeft_;
    size_t n = std::min(length, reply_.size());
    std::memcpy(out, reply_.data(), n);
    if (length > n) std::memset(out + n, 0, length - n);
    return true;
}

// Pixels go out low byte first. An odd trailing byte is zeroed, along with any space beyond the
// picture.
void MicroSensorSim::FillFrame(uint8_t* out, size_t length) {
    std::lock_guard<std::mutex> g(lock_);
    const std::vector<uint16_t>& picture = PictureNowLocked();
    size_t pixels = std::min(length / 2, picture.size());
    for (size_t i = 0; i < pixels; ++i) {
        out[2 * i] = static_cast<uint8_t>(picture[i]);
        out[2 * i + 1] = static_cast<uint8_t>(picture[i] >> 8);
    }
    if (length > 2 * pixels) std::memset(out + 2 * pixels, 0, length - 2 * pixels);
}

std::vector<CommandRecord> MicroSensorSim::Commands() const {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}
size_t MicroSensorSim::StartFrameCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return startFrames_;
}
// Clears both the recorded commands and the start-frame count.
void MicroSensorSim::ClearCommands() {
    std::lock_guard<std::mutex> g(lock_);
    commands_.clear();
    startFrames_ = 0;
}
uint8_t MicroSensorSim::Register(uint8_t reg) const {
    std::lock_guard<std::mutex> g(lock_);
    return registers_[reg];
}
void MicroSensorSim::SetRegister(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> g(lock_);
    registers_[reg] = value;
}
uint8_t MicroSensorSim::BusRegister(uint16_t address) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = bus_.find(address);
    return it != bus_.end() ? it->second : 0;
}
void MicroSensorSim::SetBusRegister(uint16_t address, uint8_t value) {
    std::lock_guard<std::mutex> g(lock_);
    bus_[address] = value;
}
uint16_t MicroSensorSim::CameraParam(uint8_t id) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = params_.find(id);
    return it != params_.end() ? it->second : 0;
}
void MicroSensorSim::SetCameraParam(uint8_t id, uint16_t value) {
    std::lock_guard<std::mutex> g(lock_);
    params_[id] = value;
}
SimReadoutWindow MicroSensorSim::ReadoutWindow() const {
    std::lock_guard<std::mutex> g(lock_);
    const SimMicroFacts& facts = SimMicroFactsOf(options_.model);
    // Reads one half from the bus map or from the register file, depending on the model. A bus
    // register that was never written counts as 0.
    auto half = [&](uint16_t bus, uint8_t reg) -> int32_t {
        if (facts.windowOnBus) {
            auto it = bus_.find(bus);
            return it != bus_.end() ? it->second : 0;
        }
        return registers_[reg];
    };
    const int32_t x = 2 * half(kBusWindowX, kRegWindowX);
    const int32_t y = 2 * half(kBusWindowY, kRegWindowY);
    const int32_t halfWidth = half(kBusWindowWidth, kRegWindowWidth);
    // Height less one is stored as a half, so a byte of 143 means 2 x 144 = 288 rows.
    const int32_t rowsTold = 2 * (half(kBusWindowHeight, kRegWindowHeight) + 1);
    const uint32_t frameSize = registers_[0] | (registers_[1] << 8) | (registers_[2] << 16) |
                               (static_cast<uint32_t>(registers_[3]) << 24);
    // The rows told are the height rounded down to an even count: the frame
    // size tells which of the widths the width byte can stand for was meant.
    int32_t width = 0;
    // The candidates are the stored width plus steps of 512 that still fit right of x. For
    // example, a 640-column window stores half 320 as byte 64, so the loop tries 128 and then 640.
    // Since 640 x 480 = 307200 matches the frame size, 640 is chosen.
    for (int32_t w = 2 * halfWidth; w <= facts.width - x; w += 2 * kHalfByteSpan) {
        if (w < kLeastReadoutColumns) continue;
        // Also matching rowsTold + 1 accepts an odd window height that the halved register rounded
        // down.
        if (FrameSizeOf(w, rowsTold) == frameSize || FrameSizeOf(w, rowsTold + 1) == frameSize) {
            width = w;
            break;
        }
        width = w;  // the widest on the sensor unless one makes the frame size
    }
    // Falls back to the whole sensor at the origin when no width of at least 4 columns came out,
    // or when the first row lies off the sensor.
    if (width < kLeastReadoutColumns || y >= facts.height) return SimReadoutWindow{0, 0, facts.width};
    return SimReadoutWindow{x, y, width};
}

uint32_t MicroSensorSim::FrameSizeRegister() const {
    std::lock_guard<std::mutex> g(lock_);
    return registers_[0] | (registers_[1] << 8) | (registers_[2] << 16) | (static_cast<uint32_t>(registers_[3]) << 24);
}
int32_t MicroSensorSim::BitDepthFlag() const {
    std::lock_guard<std::mutex> g(lock_);
    return bitDepth_;
}
bool MicroSensorSim::ShutterClosed() const {
    std::lock_guard<std::mutex> g(lock_);
    return shutterClosed_;
}
int32_t MicroSensorSim::CameraNucCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return cameraNucs_;
}
std::vector<uint16_t> MicroSensorSim::Picture() const {
    std::lock_guard<std::mutex> g(lock_);
    const std::vector<uint16_t>& picture = PictureNowLocked();
    // Returns only the first Width x Height pixels of the current picture.
    return std::vector<uint16_t>(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(Width()) * Height());
}
std::vector<std::pair<int32_t, int32_t>> MicroSensorSim::DefectPositions() const {
    std::lock_guard<std::mutex> g(lock_);
    return defects_;
}

} // namespace pyrsim
