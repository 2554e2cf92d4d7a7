/*
 * Drives the four microbolometer models over a SensorLink. Each exchange fills a zeroed 64-byte
 * block with a command code in byte 0 and either sends it (Send) or sends it and reads the reply
 * back into the same block (Query). On these it builds sensor-setting writes per sensor width, the
 * startup sequences and the readout window. For first-generation models it also corrects each
 * frame under lock_ and runs an offset NUC: StartNuc sets nucState_ to 0, CorrectFrame accumulates
 * frames and counts them up by atomic compare-exchange, and FinishNucLocked turns the sums into
 * new nuc values and returns the state to idle. Loading a data set replaces calibration, defects,
 * tables and settings in one locked step.
 */
#include "camera/sdk/Microbolometer.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace {

// The block is zero-initialised, so parameter bytes that are not set go out as zero.
struct Block {
    uint8_t b[kCommandBlockBytes] = {};
};

// True when the UTF-16 text has an unpaired surrogate.
bool HasUnpairedSurrogate(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        // A high surrogate must be followed by a low one, which is then skipped; a low surrogate
        // met on its own fails at once.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

} // namespace

double MicrobolometerTemperature(int32_t cameraType, uint16_t w) {
    // Any camera type other than 10 to 13 gives 0.0.
    switch (cameraType) {
    case 10: return w * 3.3 / 4096 * (-206.685) + 473.847;
    case 11: return (2.1284 - w * 3.3 / 4096) / 0.00552;
    case 12: return w * 3.6 / 32767 * (-206.685) + 473.874;
    case 13: return w * 3.0 / 32767 * (-207.9) + 478.17;
    default: return 0.0;
    }
}

bool MicroWindowAccepted(MicroModel m, int32_t x, int32_t y, int32_t width, int32_t height, int32_t binning) {
    // The sums are taken in 64 bits so that x plus width cannot overflow. Binning 0 to 3 and 17 to
    // 18 pass, so 4 is rejected and 17 accepted.
    if (x < 0 || y < 0 || width <= 3 || height <= 2) return false;
    if (static_cast<int64_t>(x) + width > SensorWidthOf(m)) return false;
    if (static_cast<int64_t>(y) + height > SensorHeightOf(m)) return false;
    if (binning < 0 || (binning >= 4 && binning <= 16) || binning > 18) return false;
    return true;
}

MicrobolometerCore::MicrobolometerCore(MicroModel model, SensorLink& link) : model_(model), link_(link) {
    // ResetCalibration takes lock_ and sizes every table for this model's sensor.
    ResetCalibration();
}

bool MicrobolometerCore::Send(const uint8_t* block) { return link_.SendCommand(block); }
// On success the reply overwrites the block that held the command.
bool MicrobolometerCore::Query(uint8_t* block) { return link_.QueryCommand(block); }

// ---- exchanges --------------------------------------------------------------

int MicrobolometerCore::WriteSensorRegister(uint8_t reg, uint8_t value) {
    Block k;
    k.b[0] = CMD_WRITE_REGISTER;
    k.b[1] = reg;
    k.b[2] = value;
    return Send(k.b) ? 1 : 0;
}

int MicrobolometerCore::ReadSensorRegister(uint8_t reg, uint8_t* out) {
    Block k;
    k.b[0] = CMD_READ_REGISTER;
    k.b[1] = reg;
    bool ok = Query(k.b);
    // The reply value is byte 0. out may be null, and it is set to 0 on failure.
    if (out) *out = ok ? k.b[0] : 0;
    return ok ? 1 : 0;
}

int MicrobolometerCore::WriteBusRegister(uint16_t address, uint8_t value) {
    Block k;
    k.b[0] = CMD_WRITE_BUS;
    // The address goes high byte first.
    k.b[1] = static_cast<uint8_t>(address >> 8);
    k.b[2] = static_cast<uint8_t>(address);
    k.b[3] = value;
    return Send(k.b) ? 1 : 0;
}

int MicrobolometerCore::ReadBusRegister(uint16_t address, uint8_t* out) {
    Block k;
    k.b[0] = CMD_READ_PARAM;
    k.b[1] = static_cast<uint8_t>(address >> 8);
    k.b[2] = static_cast<uint8_t>(address);
    bool ok = Query(k.b);
    if (out) *out = ok ? k.b[0] : 0;
    return ok ? 1 : 0;
}

int MicrobolometerCore::WriteCameraParam(uint8_t id, uint16_t value) {
    Block k;
    k.b[0] = CMD_CAMERA_PARAM;
    k.b[1] = 0x65;
    k.b[2] = 3;
    k.b[3] = id;
    // The value goes big-endian in bytes 4 and 5.
    k.b[4] = static_cast<uint8_t>(value >> 8);
    k.b[5] = static_cast<uint8_t>(value);
    return Send(k.b) ? 1 : 0;
}

int MicrobolometerCore::ReadCameraParam(uint8_t id, uint16_t* out) {
    Block k;
    k.b[0] = CMD_READ_PARAM;
    k.b[1] = id;
    // A reply that does not arrive is a failure, not a value.
    bool ok = Query(k.b);
    // The reply is read high byte first, so b[0] = 0x01 and b[1] = 0x2C give 300.
    if (out) *out = ok ? static_cast<uint16_t>((k.b[0] << 8) | k.b[1]) : 0;
    return ok ? 1 : 0;
}

void MicrobolometerCore::SendReset() {
    Block k;
    k.b[0] = CMD_RESET;
    Send(k.b);
}

void MicrobolometerCore::SendBitDepth16() {
    Block k;
    k.b[0] = CMD_SET_BIT_DEPTH;
    k.b[1] = 1;
    Send(k.b);
}

// ---- sensor settings ----------------------------------------------------------

bool MicrobolometerCore::WriteSetting384(int n, int32_t value, int32_t& kept) {
    const uint32_t v = static_cast<uint32_t>(value);
    // kept starts as the value; only setting 2 narrows it.
    kept = value;
    if (n >= 5) return true;  // no register behind settings 5 to 8
    // Writes are framed by 0x5C = 0 and 0x5C = 5. The closing write runs even after a failure in
    // between, and ok collects every failure.
    bool ok = WriteBusRegister(0x5C, 0) != 0;
    switch (n) {
    case 1:
        ok &= WriteBusRegister(0x50, static_cast<uint8_t>(v)) != 0;
        ok &= WriteBusRegister(0x4F, static_cast<uint8_t>((v >> 8) & 0x3F)) != 0;
        break;
    case 2: {
        // Only the low three bits are kept, so 11 becomes 3.
        kept = value & 7;
        uint8_t old = 0;
        if (ReadBusRegister(0x40, &old) == 0) {
            // Without the register's other bits the write would clobber them.
            ok = false;
            break;
        }
        // The mask 0x8F keeps bits 0 to 3 and bit 7, and the setting goes into bits 4 to 6.
        // Example: old 0xFF with kept 3 gives 0x8F | 0x30 = 0xBF.
        ok &= WriteBusRegister(0x40, static_cast<uint8_t>((old & 0x8F) | (kept << 4))) != 0;
        break;
    }
    case 3:
        ok &= WriteBusRegister(0x4D, static_cast<uint8_t>(v)) != 0;
        ok &= WriteBusRegister(0x4C, static_cast<uint8_t>((v >> 8) & 0x03)) != 0;
        break;
    case 4:
        ok &= WriteBusRegister(0x4B, static_cast<uint8_t>(v)) != 0;
        break;
    default: break;
    }
    ok &= WriteBusRegister(0x5C, 5) != 0;
    return ok;
}

bool MicrobolometerCore::WriteSetting640(int n, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    switch (n) {
    case 1: {
        uint8_t old = 0;
        if (ReadSensorRegister(50, &old) == 0) return false;
        bool ok = WriteSensorRegister(49, static_cast<uint8_t>(v)) != 0;
        // Bit 7 of register 50 is kept. Example: value 270 writes 14 to register 49 and 1 into
        // register 50.
        ok &= WriteSensorRegister(50, static_cast<uint8_t>((old & 0x80) | ((v >> 8) & 0xFF))) != 0;
        return ok;
    }
    case 2: {
        uint8_t old = 0;
        if (ReadSensorRegister(48, &old) == 0) return false;
        // The low two bits carry the setting; the other six are kept.
        return WriteSensorRegister(48, static_cast<uint8_t>((v & 3) | (old & 0xFC))) != 0;
    }
    default: {
        // Settings 3 to 8: a low and a high register, 40/41, 42/43, 64/65 ...
        static const uint8_t kLow[9] = {0, 0, 0, 40, 42, 64, 66, 68, 70};
        // Only n from 3 to 8 reaches here, since SetSettingLocked limits n to 1 to 8. Example: n 5
        // with 1660 (0x67C) writes 0x7C to 64 and 0x06 to 65.
        uint8_t low = kLow[n];
        bool ok = WriteSensorRegister(low, static_cast<uint8_t>(v)) != 0;
        ok &= WriteSensorRegister(static_cast<uint8_t>(low + 1), static_cast<uint8_t>((v >> 8) & 0x0F)) != 0;
        return ok;
    }
    }
}

int MicrobolometerCore::SetSettingLocked(int n, int32_t value) {
    // The caller holds lock_. The stored setting changes only when every write succeeded.
    if (n < 1 || n > 8) return 0;
    int32_t kept = value;
    bool ok = IsWideSensor(model_) ? WriteSetting640(n, value) : WriteSetting384(n, value, kept);
    if (!ok) return 0;
    sensorSettings_[n - 1] = kept;
    return 1;
}

int MicrobolometerCore::SetSetting(int n, int32_t value) {
    std::lock_guard<std::mutex> g(lock_);
    return SetSettingLocked(n, value);
}

// ---- open -----------------------------------------------------------------------

void MicrobolometerCore::ResetCalibration() {
    std::lock_guard<std::mutex> g(lock_);
    // The shape is recomputed with the calibration so the two always match.
    calibration_.Reset(SensorWidth(), SensorHeight());
    calibrationShape_ = InspectCalibration(calibration_);
    defects_.clear();
    sensorSettings_ = kDefaultSensorSettings;
    spareSetting_ = kDefaultSpareSetting;
    referenceLevel_ = kDefaultReferenceLevel;
    dataSetTable_.Resize(kDataSetTableEntries);
    dataSetTable_.params = {};
    nucTables_.Reset(SensorWidth(), SensorHeight());
}

void MicrobolometerCore::SensorStartup() {
    if (IsWideSensor(model_)) {
        SensorStartup640();
    } else {
        SensorStartup384();
    }
}

void MicrobolometerCore::SensorStartup384() {
    uint8_t v = 0;
    // These four reads are done only for their exchange; the values are discarded.
    for (uint16_t a = 0; a < 4; ++a) ReadBusRegister(a, &v);

    WriteSensorRegister(84, 0);
    WriteSensorRegister(80, 0);
    link_.Pause(22);
    WriteSensorRegister(80, 16);
    link_.Pause(22);
    WriteSensorRegister(80, 0);

    uint8_t id[3] = {};
    ReadBusRegister(0xF7, &id[0]);
    ReadBusRegister(0xF8, &id[1]);
    ReadBusRegister(0xF9, &id[2]);
    uint8_t mode = 0;
    // quarterNuc_ is set only when the read succeeds and returns 1; StartNuc uses it to divide the
    // frame count for Tolvex15.
    quarterNuc_ = (ReadSensorRegister(46, &mode) != 0 && mode == 1) ? 1 : 0;

    // A failed read leaves its id byte at 0, so it also takes this branch.
    if (!(id[0] == 0x55 && id[1] == 0xC6 && id[2] == 0xC9)) {
        WriteBusRegister(0x5C, 0);
        WriteBusRegister(0x41, 0x20);
        WriteBusRegister(0x5B, 0x33);
        WriteBusRegister(0x8B, 0x03);
        WriteBusRegister(0x5C, 5);
    }

    ReadBusRegister(0xF7, &v);
    ReadBusRegister(0xF8, &v);
    ReadBusRegister(0xF9, &v);
    // SetSetting takes lock_, so startup must not run while lock_ is held.
    SetSetting(1, 272);
    SetSetting(2, 3);
    SetSetting(3, 336);
    SetSetting(4, 177);

    uint8_t r40 = 0;
    // A failed read skips its write, and each pause follows only a successful write.
    if (ReadBusRegister(0x40, &r40) != 0) {
        if (WriteBusRegister(0x40, static_cast<uint8_t>(r40 | 0x02)) != 0) link_.Pause(100);
    }
    if (ReadBusRegister(0x40, &r40) != 0) {
        if (WriteBusRegister(0x40, static_cast<uint8_t>(r40 | 0x01)) != 0) link_.Pause(100);
    }

    WriteBusRegister(0x41, 0x60);
    link_.Pause(100);
}

void MicrobolometerCore::SensorStartup640() {
    uint8_t v = 0;
    if (ReadSensorRegister(7, &v) != 0) {
        WriteSensorRegister(7, static_cast<uint8_t>(v & 0x7F));
        ReadSensorRegister(7, &v);
    }

    WriteSensorRegister(84, 0);
    WriteSensorRegister(80, 0);
    link_.Pause(22);
    WriteSensorRegister(80, 16);
    link_.Pause(22);
    WriteSensorRegister(80, 0);

    if (ReadSensorRegister(50, &v) != 0) {
        // Register 50 is written only after 49 succeeded, and 270 (14 plus 256 from bit 0 of
        // register 50) is recorded only when both went through.
        bool sent = WriteSensorRegister(49, 14) != 0;
        sent = sent && WriteSensorRegister(50, static_cast<uint8_t>((v & 0x81) | 1)) != 0;
        if (sent) {
            std::lock_guard<std::mutex> g(lock_);
            sensorSettings_[0] = 270;
        }
    }
    if (ReadSensorRegister(48, &v) != 0) {
        if (WriteSensorRegister(48, static_cast<uint8_t>(v & 0xFC)) != 0) {
            std::lock_guard<std::mutex> g(lock_);
            sensorSettings_[1] = 0;
        }
    }

    SetSetting(3, 1800);
    SetSetting(4, 1041);
    SetSetting(5, 1660);
    SetSetting(6, 3459);
    SetSetting(7, 2220);
    SetSetting(8, 2854);

    // Bits 2 and then 3 of register 48 are set in two read-modify-writes.
    if (ReadSensorRegister(48, &v) != 0) WriteSensorRegister(48, static_cast<uint8_t>(v | 0x04));
    if (ReadSensorRegister(48, &v) != 0) WriteSensorRegister(48, static_cast<uint8_t>(v | 0x08));
}

bool MicrobolometerCore::SendWindowRegisters(const SensorWindow& w, uint32_t frameBytes) {
    if (IsWideSensor(model_)) {
        // Coordinates are halved, and the height is sent as half minus one, so a 640 x 480 window
        // gives 320 and 239.
        WriteSensorRegister(16, static_cast<uint8_t>(w.x / 2));
        WriteSensorRegister(17, static_cast<uint8_t>(w.y / 2));
        WriteSensorRegister(18, static_cast<uint8_t>(w.width / 2));
        WriteSensorRegister(19, static_cast<uint8_t>(w.height / 2 - 1));
    } else {
        WriteBusRegister(0x5C, 0);
        WriteBusRegister(0x47, 0);
        WriteBusRegister(0x48, static_cast<uint8_t>(w.x / 2));
        WriteBusRegister(0x43, 0);
        WriteBusRegister(0x44, static_cast<uint8_t>(w.y / 2));
        WriteBusRegister(0x49, 0);
        WriteBusRegister(0x4A, static_cast<uint8_t>(w.width / 2));
        WriteBusRegister(0x45, 0);
        WriteBusRegister(0x46, static_cast<uint8_t>(w.height / 2 - 1));
        WriteBusRegister(0x56, 1);
        WriteBusRegister(0x62, 0);
    }
    // Register 0 is set to 255 first and receives the low byte of the frame size last, after bytes
    // 1 to 3.
    WriteSensorRegister(0, 255);
    WriteSensorRegister(1, static_cast<uint8_t>(frameBytes >> 8));
    WriteSensorRegister(2, static_cast<uint8_t>(frameBytes >> 16));
    WriteSensorRegister(3, static_cast<uint8_t>(frameBytes >> 24));
    WriteSensorRegister(0, static_cast<uint8_t>(frameBytes));
    link_.Pause(100);
    return frameBytes >= 3072000u;
}

// ---- correction and NUC -----------------------------------------------------------

void MicrobolometerCore::CorrectFrame(uint16_t* frame, const SensorWindow& window) {
    CorrectFrame(frame, frame, window);
}

void MicrobolometerCore::CorrectFrame(uint16_t* frame, const uint16_t* source, const SensorWindow& window) {
    if (frame == nullptr || source == nullptr) return;
    // Second-generation models are only clamped, with no calibration and no NUC.
    if (!IsFirstGeneration(model_)) {
        const size_t n = window.PixelCount();
        for (size_t i = 0; i < n; ++i) frame[i] = std::min(source[i], kCorrectedMax);
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    int32_t count = nucState_.load();
    // A non-negative state counts the frames of a running NUC.
    if (count >= 0) {
        const size_t n = window.PixelCount();
        bool accumulating = true;
        if (count == 0) {
            try {
                // The first frame of a run sizes the sums to the window. If that allocation fails,
                // the run is abandoned, but only if no StartNuc has changed the state meanwhile.
                accumulator_.assign(n, 0);
            } catch (const std::bad_alloc&) {
                accumulator_.clear();
                int32_t expected = 0;
                nucState_.compare_exchange_strong(expected, kNucIdle);  // abandoned
                accumulating = false;
            }
        }
        if (accumulating) {
            AccumulateFrame(accumulator_, source, n);
            // A StartNuc since the load has set the count back to 0: this frame
            // then belongs to no run, and the next one begins afresh.
            int32_t expected = count;
            // Example: with nucFrames_ 4 the counts go 1 to 4, and the fourth frame calls
            // FinishNucLocked with 4.
            if (nucState_.compare_exchange_strong(expected, count + 1) && count + 1 >= nucFrames_.load()) {
                FinishNucLocked(window, count + 1);
            }
        }
    }
    // Accumulation reads the source before correction, so the sums hold raw pixels. A frame that
    // finished a run is corrected with the new nuc and shape.
    ApplyCalibration(frame, source, window, calibration_, calibrationShape_);
    ReplaceDefects(frame, window, SensorHeight(), defects_);
}

void MicrobolometerCore::FinishNucLocked(const SensorWindow& window, int32_t frames) {
    const uint16_t m = AccumulatedLevel(accumulator_, frames, window.width, window.height);
    // A reference level of 0 is taken as unset: the first run adopts its measured level and
    // changes no setting.
    if (referenceLevel_ == 0) {
        referenceLevel_ = m;
    } else {
        // Example: on a 640 sensor m = 9000 against a reference of 8400 gives d = 600, so setting
        // 3 rises by 5.
        int32_t d = static_cast<int32_t>(m) - referenceLevel_;
        int32_t step = IsWideSensor(model_) ? Setting3Step640(d) : Setting3Step384(d);
        if (step != 0) SetSettingLocked(3, sensorSettings_[2] + step);
    }
    ComputeOffsetNuc(calibration_, window, accumulator_, frames, referenceLevel_);
    calibrationShape_ = InspectCalibration(calibration_);

    WriteSensorRegister(80, 16);
    link_.Pause(40);
    WriteSensorRegister(80, 0);
    link_.Pause(10);
    WriteSensorRegister(80, 16);
    link_.Pause(22);
    WriteSensorRegister(80, 0);

    accumulator_.clear();
    // shrink_to_fit frees the sums between runs.
    accumulator_.shrink_to_fit();
    // Idle again, unless a NUC was started while this one finished: that one
    // then begins with the next frame.
    int32_t expected = frames;
    nucState_.compare_exchange_strong(expected, kNucIdle);
}

int MicrobolometerCore::StartNuc(int32_t frames) {
    // Second-generation models start their NUC through camera parameter 6 instead.
    if (!IsFirstGeneration(model_)) return WriteCameraParam(6, 1);
    WriteSensorRegister(80, 32);
    link_.Pause(40);
    WriteSensorRegister(80, 0);
    link_.Pause(10);
    WriteSensorRegister(80, 32);
    link_.Pause(20);
    WriteSensorRegister(80, 0);
    link_.Pause(50);
    // Example: 16 frames become 4 on a Tolvex15 with quarterNuc_ set; 3 frames become 0, which the
    // max below raises to 1.
    int32_t n = (model_ == MicroModel::Tolvex15 && quarterNuc_.load() != 0) ? frames / 4 : frames;
    // At least one frame, so the accumulation always ends.
    nucFrames_ = std::max<int32_t>(1, n);
    // nucFrames_ is stored first, so a frame that sees the state at 0 also sees the new count.
    nucState_ = 0;  // from zero frames, also over a run that accumulates
    return 1;
}

int MicrobolometerCore::SelectNucTable(int flag) {
    switch (model_) {
    case MicroModel::Tolvex17: {
        // Tolvex17 reads parameter 7 back and succeeds only on a match; Tolvex23 writes the
        // inverted flag without a read-back; other models return 0.
        uint16_t want = flag != 0 ? 1 : 0;
        if (WriteCameraParam(7, want) == 0) return 0;
        uint16_t got = 0;
        if (ReadCameraParam(7, &got) == 0) return 0;
        return got == want ? 1 : 0;
    }
    case MicroModel::Tolvex23: return WriteCameraParam(7, flag == 0 ? 1 : 0);
    default: return 0;
    }
}

int MicrobolometerCore::WriteRegister(int32_t index, int32_t /*value*/) {
    // Only an index whose low byte is 6 has an effect: it starts a NUC from idle with the current
    // nucFrames_. The value is ignored and 1 is always returned.
    if ((index & 0xFF) == 6) {
        int32_t idle = kNucIdle;
        nucState_.compare_exchange_strong(idle, 0);  // a running NUC goes on as it is
    }
    return 1;
}

uint16_t MicrobolometerCore::ReadTemperatureWord() {
    uint8_t lo = 0, hi = 0;
    bool okLo = ReadSensorRegister(44, &lo) != 0;
    bool okHi = ReadSensorRegister(45, &hi) != 0;
    // Tolvex15 returns the combined word even after a failed read, with that byte 0; other models
    // return 0 then.
    if (model_ != MicroModel::Tolvex15 && (!okLo || !okHi)) return 0;
    return static_cast<uint16_t>((hi << 8) | lo);
}

int MicrobolometerCore::GetSensorRaw(uint16_t* out) {
    // First-generation models report success whatever the register reads gave.
    if (!IsFirstGeneration(model_)) return ReadCameraParam(32, out);
    uint16_t w = ReadTemperatureWord();
    if (out) *out = w;
    return 1;
}

// ---- data set -----------------------------------------------------------------------

int MicrobolometerCore::ApplyDataSet(DataSet ds) {
    std::lock_guard<std::mutex> g(lock_);
    // The data set is taken by value and moved in, and the shape is refreshed with the
    // calibration.
    calibration_ = std::move(ds.calibration);
    calibrationShape_ = InspectCalibration(calibration_);
    dataSetTable_ = std::move(ds.table);
    defects_ = std::move(ds.defects);

    // Defaults are restored first, so a setting whose write fails keeps its default. Tolvex15
    // writes settings 1 to 4, the others all 8.
    sensorSettings_ = kDefaultSensorSettings;
    referenceLevel_ = kDefaultReferenceLevel;
    spareSetting_ = ds.spareSetting;
    const int written = model_ == MicroModel::Tolvex15 ? 4 : 8;
    for (int n = 1; n <= 8; ++n) {
        if (n <= written) {
            SetSettingLocked(n, ds.sensorSettings[n - 1]);
        } else {
            sensorSettings_[n - 1] = ds.sensorSettings[n - 1];  // no register behind it
        }
    }
    // Older data sets leave the default reference level.
    if (ds.version >= kReferenceLevelVersion) referenceLevel_ = ds.referenceLevel;
    link_.Pause(100);

    nucTables_ = std::move(ds.nucTables);
    return 1;
}

int MicrobolometerCore::LoadDataSet(const char* path) {
    // Only first-generation models load a data set; a null or empty path returns 0.
    if (!IsFirstGeneration(model_) || path == nullptr || *path == '\0') return 0;
    std::optional<DataSet> ds = ReadDataSetFile(path, SensorWidth(), SensorHeight());
    if (!ds) return 0;
    return ApplyDataSet(std::move(*ds));
}

int MicrobolometerCore::LoadDataSetW(const char16_t* path) {
    if (path == nullptr) return 0;
    std::u16string_view wide(path);
    // Unpaired surrogates are rejected before conversion, and a UTF-8 path that needs more than
    // 1024 bytes with its terminator returns 0.
    if (HasUnpairedSurrogate(wide)) return 0;
    std::string narrow = pyr::Utf16ToUtf8(wide);
    if (narrow.size() + 1 > 1024) return 0;
    return LoadDataSet(narrow.c_str());
}

// ---- copies -------------------------------------------------------------------------

PixelCalibration MicrobolometerCore::Calibration() const {
    // Each accessor copies under lock_, so the caller gets a consistent snapshot while frames are
    // being corrected.
    std::lock_guard<std::mutex> g(lock_);
    return calibration_;
}
std::vector<DefectPixel> MicrobolometerCore::Defects() const {
    std::lock_guard<std::mutex> g(lock_);
    return defects_;
}
DataSetTable MicrobolometerCore::Table() const {
    std::lock_guard<std::mutex> g(lock_);
    return dataSetTable_;
}
NucTableSet MicrobolometerCore::NucTables() const {
    std::lock_guard<std::mutex> g(lock_);
    return nucTables_;
}
std::array<int32_t, 8> MicrobolometerCore::SensorSettings() const {
    std::lock_guard<std::mutex> g(lock_);
    return sensorSettings_;
}
int32_t MicrobolometerCore::SpareSetting() const {
    std::lock_guard<std::mutex> g(lock_);
    return spareSetting_;
}
int32_t MicrobolometerCore::ReferenceLevel() const {
    std::lock_guard<std::mutex> g(lock_);
    return referenceLevel_;
}
void MicrobolometerCore::SetReferenceLevel(int32_t level) {
    std::lock_guard<std::mutex> g(lock_);
    referenceLevel_ = level;
}
