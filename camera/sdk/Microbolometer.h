// What the four microbolometer camera models share: the register, bus-register
// and camera-parameter exchanges, the sensor settings, the start-up sequences,
// the window registers, the per-pixel calibration with its frame correction,
// the offset NUC and the calibration data set.
//
// The camera classes own one MicrobolometerCore and give it a SensorLink that
// carries one command block to the camera per exchange.
#pragma once

#include "camera/sdk/CameraPipe.h"
#include "camera/sdk/FrameCorrection.h"
#include "camera/sdk/MicroModel.h"
#include "camera/thermo/DataSet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Carries command blocks to one camera.
class SensorLink {
public:
    virtual ~SensorLink() = default;
    // Writes the 64-byte block on the command pipe; true when it was sent.
    virtual bool SendCommand(const uint8_t* block) = 0;
    // Writes the block and reads the reply into it (the second of two reads);
    // true when the write and the second read succeeded.
    virtual bool QueryCommand(uint8_t* block) = 0;
    // Waits between commands that the sensor needs time for.
    virtual void Pause(uint32_t ms) = 0;
};

// Device base name of each model.
inline constexpr const char* MicroBaseName(MicroModel m) {
    switch (m) {
    case MicroModel::Tolvex15: return "TvexK16";
    case MicroModel::Tolvex24: return "TvexK24";
    case MicroModel::Tolvex17: return "TvexK17";
    default: return "TvexK23";
    }
}

inline constexpr bool IsWideSensor(MicroModel m) { return m == MicroModel::Tolvex24 || m == MicroModel::Tolvex23; }
inline constexpr bool IsFirstGeneration(MicroModel m) {
    return m == MicroModel::Tolvex15 || m == MicroModel::Tolvex24;
}
inline constexpr int32_t SensorWidthOf(MicroModel m) { return IsWideSensor(m) ? 640 : 384; }
inline constexpr int32_t SensorHeightOf(MicroModel m) { return IsWideSensor(m) ? 480 : 288; }
// Rows a camera sends per frame (the 640 x 480 sensors send one more).
inline constexpr int32_t TransferRowsOf(MicroModel m) { return IsWideSensor(m) ? 481 : 288; }

// Internal temperature in degrees Celsius from the camera's temperature word,
// for "Camera.Type" 10 to 13 (0 for any other type).
double MicrobolometerTemperature(int32_t cameraType, uint16_t word);

// A capture window the models accept: inside the sensor, wider than 3 and
// taller than 2 pixels, binning 0 to 3, 17 or 18.
bool MicroWindowAccepted(MicroModel m, int32_t x, int32_t y, int32_t width, int32_t height, int32_t binning);

class MicrobolometerCore {
public:
    MicrobolometerCore(MicroModel model, SensorLink& link);
    MicrobolometerCore(const MicrobolometerCore&) = delete;
    MicrobolometerCore& operator=(const MicrobolometerCore&) = delete;

    MicroModel Model() const { return model_; }
    int32_t SensorWidth() const { return SensorWidthOf(model_); }
    int32_t SensorHeight() const { return SensorHeightOf(model_); }

    // Exchanges: 1 when the command was sent (and its reply read), else 0; a
    // failed read gives 0 in out.
    int WriteSensorRegister(uint8_t reg, uint8_t value);
    int ReadSensorRegister(uint8_t reg, uint8_t* out);
    int WriteBusRegister(uint16_t address, uint8_t value);
    int ReadBusRegister(uint16_t address, uint8_t* out);
    int WriteCameraParam(uint8_t id, uint16_t value);
    int ReadCameraParam(uint8_t id, uint16_t* out);
    // The reset and transfer-depth commands; their results are not reported.
    void SendReset();
    void SendBitDepth16();

    // Writes sensor setting n (1 to 8) and keeps it when every write was sent
    // (1); else 0 and the old value stays.
    int SetSetting(int n, int32_t value);

    // Identity calibration of the sensor size, no defects, default settings,
    // a table of 16384 entries and empty NUC tables.
    void ResetCalibration();
    // The model's sensor start-up sequence (the 384 x 288 or 640 x 480 one).
    void SensorStartup();
    // Sends the window registers for a window and frame size; answers whether
    // frames of that size need the large transfers.
    bool SendWindowRegisters(const SensorWindow& window, uint32_t frameBytes);

    // Corrects one frame holding the given window of the sensor, in place:
    // offset-NUC accumulation, calibration, 14-bit clamp and defects (first
    // generation); only the clamp for the second generation.
    void CorrectFrame(uint16_t* frame, const SensorWindow& window);
    // The same from the camera's frame in source into frame (the same pixels,
    // or apart): the source is only read.
    void CorrectFrame(uint16_t* frame, const uint16_t* source, const SensorWindow& window);

    // Starts a NUC (first generation: the register-80 pulses, then frames are
    // accumulated; second generation: one camera parameter).
    int StartNuc(int32_t frames);
    // Chooses the camera's NUC table (second generation; 0 for the first).
    int SelectNucTable(int flag);
    // The class-level register write: sends nothing; index 6 starts the
    // accumulation without the pulses. Always 1.
    int WriteRegister(int32_t index, int32_t value);

    // First generation: (register 45 << 8) | register 44.
    uint16_t ReadTemperatureWord();
    // Second generation: camera parameter 32; first generation: the
    // temperature word. 1 when read.
    int GetSensorRaw(uint16_t* out);

    // Applies a parsed data set under the lock (first generation): arrays,
    // table, defects, settings (written to the sensor) and NUC tables. 1.
    int ApplyDataSet(DataSet ds);
    // Reads, parses and applies a data set file; 0 with nothing changed when
    // it cannot be read or is refused.
    int LoadDataSet(const char* path);
    // The same for a UTF-16 path (0 when it does not convert into 1023 bytes).
    int LoadDataSetW(const char16_t* path);

    // Copies for callers and tests, taken under the lock.
    PixelCalibration Calibration() const;
    std::vector<DefectPixel> Defects() const;
    DataSetTable Table() const;
    NucTableSet NucTables() const;
    std::array<int32_t, 8> SensorSettings() const;
    int32_t SpareSetting() const;
    int32_t ReferenceLevel() const;
    void SetReferenceLevel(int32_t level);
    bool QuarterNuc() const { return quarterNuc_.load(); }
    int32_t NucFrames() const { return nucFrames_.load(); }
    int32_t NucCount() const { return std::max<int32_t>(0, nucState_.load()); }
    bool NucRunning() const { return nucState_.load() >= 0; }

private:
    bool Send(const uint8_t* block);
    bool Query(uint8_t* block);
    void SensorStartup384();
    void SensorStartup640();
    // Writes and keeps setting n; the caller holds the lock.
    int SetSettingLocked(int n, int32_t value);
    bool WriteSetting384(int n, int32_t value, int32_t& kept);
    bool WriteSetting640(int n, int32_t value);
    void FinishNucLocked(const SensorWindow& window, int32_t frames);

    const MicroModel model_;
    SensorLink& link_;

    mutable std::mutex lock_;  // guards everything below but the NUC flags
    std::vector<DefectPixel> defects_;
    PixelCalibration calibration_;
    CalibrationShape calibrationShape_;  // of calibration_, renewed with every change of it
    std::array<int32_t, 8> sensorSettings_ = kDefaultSensorSettings;
    int32_t spareSetting_ = kDefaultSpareSetting;
    int32_t referenceLevel_ = kDefaultReferenceLevel;
    DataSetTable dataSetTable_;
    NucTableSet nucTables_;
    std::vector<uint64_t> accumulator_;

    // Written by StartNuc on another thread without the lock.
    std::atomic<int32_t> nucFrames_{30};
    // The offset NUC in one word, so a start on another thread is never lost
    // or mixed into the frames of the run before it: kNucIdle, or the frames
    // accumulated so far (0: a run starts with the next frame). The frame
    // correction moves it on only by compare-and-exchange.
    static constexpr int32_t kNucIdle = -1;
    std::atomic<int32_t> nucState_{kNucIdle};
    std::atomic<int32_t> quarterNuc_{0};
};
