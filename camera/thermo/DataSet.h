// Calibration data set files of the first-generation microbolometer cameras:
// defective pixels, sensor settings, per-pixel correction arrays, the camera's
// raw-to-temperature table and its NUC tables.
//
// File layout (little-endian; doubles IEEE 754):
//   0   11  magic "PY-DATSET-V"
//   48   4  int32 L0, length of the defect region
//   64  L0  defect region: int32 count n at 80, n entries of 16 bytes from 96
//           (int32 x, int32 y, 8-byte flag)
//   then blocks B (sensor settings), C (per-pixel arrays), D (temperature
//   table) and E (NUC tables). Block B starts at 64 + R(L0); each block is an
//   int32 length, 12 unread bytes and its data from +16; the next block starts
//   at start + 16 + R(length). R(n) rounds n up to a multiple of 16.
//
// The file is untrusted: the parser reads nothing outside the bytes it is given
// and writes nothing past its arrays. A file that breaks a limit is refused as
// a whole, so a caller applies either all of a data set or nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One defective pixel: column x, row y counted upward from the last row of the
// frame. A flag whose low 4 bytes are non-zero takes the replacement from the
// row before it in the frame, zero from the row after it.
struct DefectPixel {
    int32_t x = 0;
    int32_t y = 0;
    uint64_t flag = 0;

    bool FromRowBefore() const { return static_cast<uint32_t>(flag) != 0; }
    bool operator==(const DefectPixel&) const = default;
};

// Per-pixel correction arrays of the sensor size, in pixel order (row by row as
// the sensor delivers the frame).
struct PixelCalibration {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<double> gain;    // 1 after Reset
    std::vector<double> offset;  // 0
    std::vector<double> nuc;     // 0
    std::vector<double> factor;  // 1
    int16_t spareWord = 0;       // kept from the data set, used by nothing
    double spareScale = 1024.0;  // kept from the data set, used by nothing

    // Identity calibration for a width x height sensor.
    void Reset(int32_t w, int32_t h);
    size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// The data set's temperature table: entry r is the temperature of raw value r.
struct DataSetTable {
    std::vector<double> temperatures;
    std::vector<double> second;  // kept, used by nothing
    std::array<int32_t, 5> params{};  // kept, used by nothing

    int32_t Count() const { return static_cast<int32_t>(temperatures.size()); }
    // Count entries of 0.
    void Resize(size_t count);
};

// One NUC table: its element count, its key (internal temperature in tenths of
// a degree Celsius), a third value and width x height values.
struct NucTable {
    int32_t count = 0;
    int32_t key = 0;
    int32_t third = 0;
    std::vector<int16_t> values;
    bool operator==(const NucTable&) const = default;
};

// The NUC tables kept with a camera object.
struct NucTableSet {
    int32_t width = 0;
    int32_t height = 0;
    int32_t tableCount = 0;  // number of tables the block announced
    int32_t smallestKey = 0;
    int32_t largestKey = 0;
    std::vector<NucTable> tables;  // file order
    std::vector<int16_t> active;   // width x height values

    // Empty list, size set to the sensor size, active table allocated.
    void Reset(int32_t w, int32_t h);
};

// Limits on what a NUC block may announce; a block beyond them is refused.
inline constexpr int32_t kNucTableMaxSide = 4096;
inline constexpr int64_t kNucTableMaxPixels = 2048 * 2048;

// Reads a NUC table block ("PY-NUCTBL", length bytes) into set. Answers 0 and
// changes nothing when the magic does not match or the header is unusable
// (shorter than its 48 bytes, a width or height below 1 or beyond the limits);
// else replaces width, height, keys, list and active table and answers 1.
// Tables are taken in file order until the first that does not end within
// the block.
int ParseNucTables(NucTableSet& set, const uint8_t* block, size_t length);

// Default sensor settings and the other fields a data set replaces.
inline constexpr std::array<int32_t, 8> kDefaultSensorSettings = {636, 2, 2098, 1041, 1660, 3459, 2220, 2854};
inline constexpr int32_t kDefaultSpareSetting = 2207;
inline constexpr int32_t kDefaultReferenceLevel = 6000;
inline constexpr int32_t kDefaultDataSetVersion = 1000;
// From this version on block B carries the reference level.
inline constexpr int32_t kReferenceLevelVersion = 1011;
// Entries of the temperature table of a camera's data set.
inline constexpr int32_t kDataSetTableEntries = 16384;

// Everything a data set file gives a camera of a known sensor size.
struct DataSet {
    int32_t version = kDefaultDataSetVersion;
    std::array<int32_t, 8> sensorSettings = kDefaultSensorSettings;
    int32_t spareSetting = kDefaultSpareSetting;
    int32_t referenceLevel = kDefaultReferenceLevel;  // from the file only for version >= 1011
    std::vector<DefectPixel> defects;
    PixelCalibration calibration;
    DataSetTable table;
    NucTableSet nucTables;
    bool nucTablesRead = false;  // the NUC block's magic matched
};

// Byte offsets of the file layout, shared by the reader and the writers.
inline constexpr char kDataSetMagic[] = "PY-DATSET-V";
inline constexpr size_t kDataSetMagicLength = 11;
inline constexpr char kNucTableMagic[] = "PY-NUCTBL-V1040";
inline constexpr size_t kNucTableMagicCompared = 9;
inline constexpr size_t kDataSetDefectLengthAt = 48;
inline constexpr size_t kDataSetDefectRegionAt = 64;
inline constexpr size_t kDataSetDefectCountAt = 80;
inline constexpr size_t kDataSetDefectEntriesAt = 96;
inline constexpr size_t kDataSetBlockHeader = 16;

// n raised to the next multiple of 16.
constexpr uint64_t RoundUp16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// Parses a whole data set file image for a sensor of width x height pixels.
// Nothing when the magic does not match or the file breaks a limit:
//  - every block header and block lies inside the file, and every field read
//    from a block inside that block's length;
//  - the defect count is not negative and its entries lie inside the file;
//  - block C's array size h is between 0 and width x height x 8 bytes;
//  - block D's count is at least 1 and both its arrays lie inside block D;
//  - block E lies inside the file (a foreign NUC magic only leaves the NUC
//    tables empty).
std::optional<DataSet> ParseDataSet(const uint8_t* data, size_t size, int32_t width, int32_t height);

class ThermoTable;
// Fills a window's raw-to-temperature table from a data set's table; only a
// table of exactly 16384 entries is taken (false and nothing changed else).
bool FillThermoTable(ThermoTable& target, const DataSetTable& table);

// Reads and parses a data set file; nothing when it cannot be read or parsed.
// This is what a window takes its temperature table from.
std::optional<DataSet> ReadDataSetFile(const std::string& path, int32_t width, int32_t height);
