// Writes calibration data set files for simulated first-generation
// microbolometer cameras, and makes a plausible calibration for them: gain near
// 1, small per-pixel offsets, a few defective pixels, the temperature curve of
// the shipped default table and two NUC tables. The simulated cameras add the
// matching fixed pattern to their frames, so that a camera that applies the
// data set delivers a flat picture, before and after its offset NUC.
#pragma once

#include "camera/thermo/DataSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pyrsim {

// How the file is laid out; the defaults give a well-formed file.
struct DataSetLayout {
    // Version text at byte 11 of block B (at most 5 characters); empty writes
    // the data set's version number.
    std::optional<std::string> versionText;
    // Length of the defect region; -1 gives 32 + 16 x defect count.
    int32_t defectRegionLength = -1;
    // Length of block B; at least 56.
    int32_t settingsBlockLength = 64;
    // Bytes of each per-pixel array in block C; -1 gives width x height x 8.
    int32_t arrayBytes = -1;
};

// The NUC table block for a set of tables (magic, header and tables).
std::vector<uint8_t> WriteNucTableBlock(const NucTableSet& set, const char* magic = kNucTableMagic);

// The file image of a data set.
std::vector<uint8_t> WriteDataSetImage(const DataSet& ds, const DataSetLayout& layout = {});
bool WriteDataSetFile(const std::string& path, const DataSet& ds, const DataSetLayout& layout = {});

// A calibration for a width x height sensor, the same for the same seed.
DataSet MakeSimulatedDataSet(int32_t width, int32_t height, uint32_t seed);

// The raw value a sensor behind calibration cal must deliver at pixel i so
// that the corrected value is level (clamped to 0..65535).
uint16_t RawForLevel(const PixelCalibration& cal, size_t i, double level);
// The raw value the same sensor delivers at pixel i for its closed shutter at
// level. The calibration's offsets stand for what lies in front of the
// shutter (the optics), which the shutter hides: the offset NUC measures the
// sensor through the shutter and the correction keeps adding the offsets, so
// the picture after the NUC is flat again.
uint16_t ShutterRawForLevel(const PixelCalibration& cal, size_t i, double level);

} // namespace pyrsim
