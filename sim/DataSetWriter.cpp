/*
 * Builds the byte image of a calibration data set. The image is a magic, a defect region, and then
 * the settings, per-pixel array, temperature table and NUC table blocks. Each block is added by
 * AppendBlock, which writes its length into a header and pads its data to 16 bytes. The Put
 * helpers store all integers and doubles little endian into space that already exists, so every
 * region is resized before it is filled. MakeSimulatedDataSet fills a DataSet from a seeded
 * xorshift generator. RawForLevel and ShutterRawForLevel invert the pixel correction, so a
 * simulator can produce raw values that the calibration turns back into one flat level.
 */
#include "sim/DataSetWriter.h"

#include "camera/thermo/DefaultTable.h"
#include "platform/FileAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrsim {
namespace {

// Writes v as four little-endian bytes at out[at] to out[at + 3]. Indexing never grows the vector,
// so the caller must have sized out first. A negative value is stored as its two's-complement
// bits, so -1 becomes FF FF FF FF.
void PutI32(std::vector<uint8_t>& out, size_t at, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutI16(std::vector<uint8_t>& out, size_t at, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    out[at] = static_cast<uint8_t>(u);
    out[at + 1] = static_cast<uint8_t>(u >> 8);
}

void PutU64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The double's object representation is copied bit for bit through memcpy and then stored as eight
// little-endian bytes.
void PutF64(std::vector<uint8_t>& out, size_t at, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutU64(out, at, bits);
}

// Appends a block (length, 12 zero bytes, data, padding to 16) and answers
// where its data starts.
size_t AppendBlock(std::vector<uint8_t>& out, size_t dataLength) {
    size_t start = out.size();
    // The zero fill of resize supplies both the padding and the unused header bytes; only the
    // length field is written. For example, dataLength 56 reserves the header plus 64 data bytes.
    out.resize(start + kDataSetBlockHeader + RoundUp16(dataLength), 0);
    PutI32(out, start, static_cast<int32_t>(dataLength));
    return start + kDataSetBlockHeader;
}

// A small deterministic generator, so the tool and the simulators agree.
struct Random {
    // Each step is an xorshift with shifts 13, 17 and 5. A zero state stays zero forever, which is
    // why MakeSimulatedDataSet swaps a seed of 0 for a fixed nonzero one.
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [-1, 1].
    double Signed() { return (Next() / 4294967295.0) * 2.0 - 1.0; }
};

} // namespace

// Writes a 48-byte header, then one record per table: count, key, third, and width x height 16-bit
// values. The magic is cut to 16 bytes with no terminator. A table with fewer values than pixels
// is zero-padded and extra values are dropped. For example, a 2 x 2 set with two tables gives 48 +
// 2 x (12 + 8) = 88 bytes.
std::vector<uint8_t> WriteNucTableBlock(const NucTableSet& set, const char* magic) {
    const size_t pixels = static_cast<size_t>(set.width) * static_cast<size_t>(set.height);
    std::vector<uint8_t> out(48 + set.tables.size() * (12 + 2 * pixels), 0);
    std::memcpy(out.data(), magic, std::min<size_t>(16, std::strlen(magic)));
    PutI32(out, 16, set.width);
    PutI32(out, 20, set.height);
    // A tableCount of 0 means the number of tables actually held. A nonzero tableCount is written
    // as given, even when it differs from tables.size().
    PutI32(out, 24, set.tableCount != 0 ? set.tableCount : static_cast<int32_t>(set.tables.size()));
    PutI32(out, 28, set.smallestKey);
    PutI32(out, 32, set.largestKey);
    size_t at = 48;
    for (const NucTable& t : set.tables) {
        PutI32(out, at, t.count);
        PutI32(out, at + 4, t.key);
        PutI32(out, at + 8, t.third);
        for (size_t i = 0; i < pixels; ++i) PutI16(out, at + 12 + 2 * i, i < t.values.size() ? t.values[i] : 0);
        at += 12 + 2 * pixels;
    }
    return out;
}

// Starts from a zeroed prefix holding the magic, builds the defect region, then appends blocks B
// to E in that fixed order. Each block's fields are written relative to the data offset that
// AppendBlock returns.
std::vector<uint8_t> WriteDataSetImage(const DataSet& ds, const DataSetLayout& layout) {
    std::vector<uint8_t> out(kDataSetDefectRegionAt, 0);
    std::memcpy(out.data(), kDataSetMagic, kDataSetMagicLength);

    // Defect region: count at 80, entries from 96.
    const int32_t n = static_cast<int32_t>(ds.defects.size());
    // With the default -1, the length fits 16 bytes per entry after 32 bytes; for example, 3
    // defects give 32 + 48 = 80.
    const int32_t l0 = layout.defectRegionLength >= 0 ? layout.defectRegionLength : 32 + 16 * n;
    PutI32(out, kDataSetDefectLengthAt, l0);
    out.resize(kDataSetDefectRegionAt + RoundUp16(static_cast<uint64_t>(l0)), 0);
    // The buffer grows for the moment so that every entry can be written, even when the declared
    // length is too short to hold them.
    if (out.size() < kDataSetDefectEntriesAt + 16 * static_cast<size_t>(n)) {
        out.resize(kDataSetDefectEntriesAt + 16 * static_cast<size_t>(n), 0);
    }
    PutI32(out, kDataSetDefectCountAt, n);
    for (int32_t i = 0; i < n; ++i) {
        size_t at = kDataSetDefectEntriesAt + 16 * static_cast<size_t>(i);
        PutI32(out, at, ds.defects[i].x);
        PutI32(out, at + 4, ds.defects[i].y);
        PutU64(out, at + 8, ds.defects[i].flag);
    }
    // The region is then cut back to the declared length rounded up to 16. A short
    // defectRegionLength therefore leaves out the entries beyond it, and a long one leaves zero
    // padding.
    out.resize(kDataSetDefectRegionAt + RoundUp16(static_cast<uint64_t>(l0)));

    // Block B: sensor settings.
    const size_t bLength = static_cast<size_t>(std::max(layout.settingsBlockLength, 56));
    size_t b = AppendBlock(out, bLength);
    std::string version = layout.versionText ? *layout.versionText : std::to_string(ds.version);
    // At most five bytes of the version text are copied, with no terminator; version 12345678
    // writes only 12345.
    std::memcpy(out.data() + b + 11, version.data(), std::min<size_t>(5, version.size()));
    for (int i = 0; i < 8; ++i) PutI32(out, b + 16 + 4 * i, ds.sensorSettings[i]);
    PutI32(out, b + 48, ds.spareSetting);
    PutI32(out, b + 52, ds.referenceLevel);

    // Block C: per-pixel arrays.
    const PixelCalibration& cal = ds.calibration;
    const size_t pixels = cal.PixelCount();
    // h is the byte length of one array, and four arrays follow a 48-byte header. Each array
    // writes h / 8 doubles or as many as it holds, whichever is fewer. A smaller arrayBytes
    // therefore drops values and a larger one zero-pads.
    const size_t h = layout.arrayBytes >= 0 ? static_cast<size_t>(layout.arrayBytes) : pixels * 8;
    size_t c = AppendBlock(out, 48 + 4 * h);
    PutI16(out, c + 24, cal.spareWord);
    PutI32(out, c + 28, static_cast<int32_t>(h));
    PutF64(out, c + 32, cal.spareScale);
    const std::vector<double>* arrays[4] = {&cal.gain, &cal.offset, &cal.nuc, &cal.factor};
    for (int a = 0; a < 4; ++a) {
        size_t base = c + 48 + a * h;
        for (size_t i = 0; i < h / 8 && i < arrays[a]->size(); ++i) PutF64(out, base + 8 * i, (*arrays[a])[i]);
    }

    // Block D: temperature table.
    const size_t count = ds.table.temperatures.size();
    // After a 48-byte header come count temperatures and then count values of the second column,
    // all as doubles. A shorter second vector is padded with 0.0.
    size_t d = AppendBlock(out, 48 + 16 * count);
    PutI32(out, d + 16, static_cast<int32_t>(count));
    for (int i = 0; i < 5; ++i) PutI32(out, d + 20 + 4 * i, ds.table.params[i]);
    for (size_t i = 0; i < count; ++i) {
        PutF64(out, d + 48 + 8 * i, ds.table.temperatures[i]);
        PutF64(out, d + 48 + 8 * count + 8 * i, i < ds.table.second.size() ? ds.table.second[i] : 0.0);
    }

    // Block E: NUC tables.
    std::vector<uint8_t> nuc = WriteNucTableBlock(ds.nucTables);
    // The NUC table block is built on its own and copied in whole as the data of block E.
    size_t e = AppendBlock(out, nuc.size());
    std::copy(nuc.begin(), nuc.end(), out.begin() + static_cast<std::ptrdiff_t>(e));
    return out;
}

bool WriteDataSetFile(const std::string& path, const DataSet& ds, const DataSetLayout& layout) {
    std::vector<uint8_t> image = WriteDataSetImage(ds, layout);
    // The whole image is built before the file is touched, and the result is whatever
    // ReplaceFileContents reports.
    return pyr::ReplaceFileContents(path, std::string(image.begin(), image.end()));
}

// All random values come from one generator in a fixed order: gains and offsets pixel by pixel,
// then defects, then NUC values. The same seed and size therefore always give the same data set,
// and MicroSensorSim relies on this to rebuild the matching pattern. Reordering the draws changes
// every simulated picture tied to a seed.
DataSet MakeSimulatedDataSet(int32_t width, int32_t height, uint32_t seed) {
    DataSet ds;
    Random rng{seed != 0 ? seed : 0x9E3779B9u};
    ds.version = kReferenceLevelVersion;
    ds.referenceLevel = kDefaultReferenceLevel;

    ds.calibration.Reset(width, height);
    ds.calibration.spareWord = 14;
    ds.calibration.spareScale = 1024.0;
    const size_t pixels = ds.calibration.PixelCount();
    for (size_t i = 0; i < pixels; ++i) {
        ds.calibration.gain[i] = 1.0 + 0.05 * rng.Signed();
        // Offsets lie in [-40, 40] in steps of 0.25; for example, Signed() = 0.3 gives round(48) /
        // 4 = 12.0.
        ds.calibration.offset[i] = std::round(40.0 * rng.Signed() * 4.0) / 4.0;
    }

    // A few defects away from the first and last rows, so both directions of
    // replacement stay inside the frame.
    const int32_t defects = std::max(2, std::min<int32_t>(8, width * height / 10000));
    // The count is one defect per 10000 pixels, kept between 2 and 8. A 384 x 288 sensor has
    // 110592 pixels, giving 11, which is capped at 8.
    for (int32_t k = 0; k < defects; ++k) {
        DefectPixel p;
        p.x = static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(width));
        // y falls in 1 to height - 2. When height is below 3 the modulus is 1, so y is always 1.
        p.y = 1 + static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(std::max(1, height - 2)));
        // Even-indexed defects get flag 1 and odd ones get flag 0.
        p.flag = (k % 2 == 0) ? 1u : 0u;
        ds.defects.push_back(p);
    }

    ds.table.Resize(kDataSetTableEntries);
    ds.table.params = {1, 0, kDataSetTableEntries - 1, 100, 0};
    for (int32_t r = 0; r < kDataSetTableEntries; ++r) {
        // Temperatures follow the default curve, and the second column is simply the row index.
        ds.table.temperatures[r] = DefaultCurveTemperature(r);
        ds.table.second[r] = static_cast<double>(r);
    }

    ds.nucTables.Reset(width, height);
    ds.nucTables.tableCount = 2;
    ds.nucTables.smallestKey = 200;
    ds.nucTables.largestKey = 400;
    for (int32_t key : {200, 400}) {
        NucTable t;
        t.count = width * height;
        t.key = key;
        t.third = 0;
        t.values.resize(pixels);
        // rng.Next() % 200 lies in 0 to 199, so the values lie in -100 to 99.
        for (size_t i = 0; i < pixels; ++i) t.values[i] = static_cast<int16_t>(rng.Next() % 200) - 100;
        ds.nucTables.tables.push_back(std::move(t));
    }
    return ds;
}

namespace {

// The raw value that pixel i, corrected without the given offset, turns into
// level.
uint16_t RawBeforeCorrection(const PixelCalibration& cal, size_t i, double level, double offset) {
    // Inverts level = f x (g x raw + offset + nuc), treating a zero gain or factor as 1. For
    // example, level 6000, f 1, offset 12, nuc 0 and g 1.02 give (6000 - 12) / 1.02 = 5870.6,
    // which rounds to 5871.
    double g = cal.gain[i] != 0.0 ? cal.gain[i] : 1.0;
    double f = cal.factor[i] != 0.0 ? cal.factor[i] : 1.0;
    double raw = (level / f - offset - cal.nuc[i]) / g;
    raw = std::round(raw);
    // The negated comparison also sends NaN to 0.
    if (!(raw > 0.0)) return 0;
    if (raw > 65535.0) return 65535;
    return static_cast<uint16_t>(raw);
}

} // namespace

uint16_t RawForLevel(const PixelCalibration& cal, size_t i, double level) {
    return RawBeforeCorrection(cal, i, level, cal.offset[i]);
}

uint16_t ShutterRawForLevel(const PixelCalibration& cal, size_t i, double level) {
    return RawBeforeCorrection(cal, i, level, 0.0);
}

} // namespace pyrsim
