/*
 * Turns a data-set file image into a DataSet value. It checks the magic and the defect region at
 * fixed offsets, then walks four length-prefixed blocks (B, C, D, E). Each block starts after the
 * previous one's data, padded with RoundUp16. Every offset a later step reads is checked against
 * its block length before any value is built. Only then does the parser read the version and
 * settings from B, the per-pixel calibration arrays from C, the temperature table from D, the
 * defect entries, and the NUC tables from E. An allocation failure turns into nullopt.
 * ReadDataSetFile loads a whole file into memory and parses it.
 */
#include "camera/thermo/DataSet.h"

#include "camera/thermo/ThermoTable.h"
#include "platform/FileAccess.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>



namespace {

// Little-endian readers over bytes already checked to lie inside the image.
int32_t ReadI32(const uint8_t* p) {
    // The value is assembled byte by byte, so the result depends neither on host byte order nor on
    // alignment.
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

int16_t ReadI16(const uint8_t* p) {
    // For example, the bytes {0xFE, 0xFF} give -2.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

uint64_t ReadU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

double ReadF64(const uint8_t* p) {
    uint64_t bits = ReadU64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Copies byteCount bytes of little-endian doubles into dst, as a byte copy
// would: a trailing partial double replaces only the low bytes of the value
// already there.
void CopyDoubles(std::vector<double>& dst, const uint8_t* src, size_t byteCount) {
    // For example, byteCount 20 gives whole 2 and rest 4: dst[0] and dst[1] are replaced, and only
    // the low 4 bytes of dst[2] are. The caller must ensure dst holds at least whole elements.
    size_t whole = byteCount / 8;
    for (size_t i = 0; i < whole; ++i) dst[i] = ReadF64(src + 8 * i);
    size_t rest = byteCount % 8;
    if (rest != 0 && whole < dst.size()) {
        uint64_t bits;
        std::memcpy(&bits, &dst[whole], sizeof bits);
        for (size_t b = 0; b < rest; ++b) {
            bits &= ~(uint64_t{0xFF} << (8 * b));
            bits |= static_cast<uint64_t>(src[8 * whole + b]) << (8 * b);
        }
        std::memcpy(&dst[whole], &bits, sizeof bits);
    }
}

// The version number of block B: decimal digits read as "%d" reads them from
// the five text bytes before the settings; the default when none can be read.
int32_t ReadVersion(const uint8_t* text, size_t length) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A sign with no digit after it, or no digit at all, falls back to the default.
    if (i >= length || text[i] < '0' || text[i] > '9') return kDefaultDataSetVersion;
    int64_t v = 0;
    // At most five digits fit in the field, so v cannot overflow.
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

// One block of the walk: where its data starts and how long it is.
struct Block {
    uint64_t data = 0;
    uint64_t length = 0;
    uint64_t next = 0;
};

// The block at start, which must lie inside the file with its whole data.
bool TakeBlock(const uint8_t* file, uint64_t size, uint64_t start, Block& out) {
    // Checking start > size first keeps the unsigned subtraction from wrapping; next may lie past
    // the file, and the following TakeBlock then fails here.
    if (start > size || size - start < kDataSetBlockHeader) return false;
    int32_t length = ReadI32(file + start);
    if (length < 0) return false;
    uint64_t data = start + kDataSetBlockHeader;
    // Comparing against the bytes left after the header avoids overflow in data + length.
    if (static_cast<uint64_t>(length) > size - data) return false;
    out.data = data;
    out.length = static_cast<uint64_t>(length);
    out.next = data + RoundUp16(out.length);
    return true;
}

} // namespace

void PixelCalibration::Reset(int32_t w, int32_t h) {
    // Non-positive sizes clamp to 0 and give empty arrays.
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    size_t n = PixelCount();
    // Gain and factor start at 1, and offset and nuc at 0, so any entries CopyDoubles leaves
    // untouched keep these values.
    gain.assign(n, 1.0);
    offset.assign(n, 0.0);
    nuc.assign(n, 0.0);
    factor.assign(n, 1.0);
}

void DataSetTable::Resize(size_t count) {
    temperatures.assign(count, 0.0);
    second.assign(count, 0.0);
}

void NucTableSet::Reset(int32_t w, int32_t h) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    tableCount = 0;
    smallestKey = 0;
    largestKey = 0;
    tables.clear();
    // Every pixel starts inactive.
    active.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

int ParseNucTables(NucTableSet& set, const uint8_t* block, size_t length) {
    constexpr size_t kHeader = 48;
    constexpr size_t kTableHeader = 12;
    // Each rejection before the assignments below leaves set exactly as the caller had it.
    if (block == nullptr || length < kHeader) return 0;
    if (std::memcmp(block, kNucTableMagic, kNucTableMagicCompared) != 0) return 0;
    int32_t width = ReadI32(block + 16);
    int32_t height = ReadI32(block + 20);
    // These caps bound the per-table allocation of pixels 16-bit values.
    if (width < 1 || height < 1 || width > kNucTableMaxSide || height > kNucTableMaxSide) return 0;
    int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels > kNucTableMaxPixels) return 0;

    set.width = width;
    set.height = height;
    // The stored count is not bounded. A negative count reads no tables, and the loop below may
    // read fewer tables than the count says.
    set.tableCount = ReadI32(block + 24);
    set.smallestKey = ReadI32(block + 28);
    set.largestKey = ReadI32(block + 32);
    set.tables.clear();
    set.active.assign(static_cast<size_t>(pixels), 0);

    // For example, a 2 x 2 table takes 12 + 8 = 20 bytes.
    const uint64_t tableBytes = kTableHeader + 2 * static_cast<uint64_t>(pixels);
    uint64_t at = kHeader;
    for (int32_t t = 0; t < set.tableCount; ++t) {
        // The offset at never passes length, because it grows only after this check, so length -
        // at cannot wrap.
        if (tableBytes > length - at) break;
        const uint8_t* p = block + at;
        NucTable table;
        table.count = ReadI32(p);
        table.key = ReadI32(p + 4);
        table.third = ReadI32(p + 8);
        table.values.resize(static_cast<size_t>(pixels));
        for (size_t i = 0; i < table.values.size(); ++i) table.values[i] = ReadI16(p + kTableHeader + 2 * i);
        set.tables.push_back(std::move(table));
        at += tableBytes;
    }
    // A truncated table list still counts as success.
    return 1;
}

std::optional<DataSet> ParseDataSet(const uint8_t* file, size_t fileSize, int32_t width, int32_t height) {
    const uint64_t size = fileSize;
    if (file == nullptr || width < 1 || height < 1) return std::nullopt;
    // The size check guarantees that the magic and the defect length field lie inside the file.
    if (size < kDataSetDefectRegionAt) return std::nullopt;
    if (std::memcmp(file, kDataSetMagic, kDataSetMagicLength) != 0) return std::nullopt;

    // Defect region.
    int32_t l0 = ReadI32(file + kDataSetDefectLengthAt);
    if (l0 < 0) return std::nullopt;
    if (size < kDataSetDefectCountAt + 4) return std::nullopt;
    int32_t defectCount = ReadI32(file + kDataSetDefectCountAt);
    if (defectCount < 0) return std::nullopt;
    // Each defect entry is 16 bytes. The product is formed in 64 bits and compared with the bytes
    // left after the entry start.
    if (defectCount > 0 && (size < kDataSetDefectEntriesAt ||
                            static_cast<uint64_t>(defectCount) * 16 > size - kDataSetDefectEntriesAt)) {
        return std::nullopt;
    }

    // Block walk.
    Block b, c, d, e;
    // Block B starts past the defect region, skipping l0 bytes padded with RoundUp16.
    if (!TakeBlock(file, size, kDataSetDefectRegionAt + RoundUp16(static_cast<uint64_t>(l0)), b)) return std::nullopt;
    if (!TakeBlock(file, size, b.next, c)) return std::nullopt;
    if (!TakeBlock(file, size, c.next, d)) return std::nullopt;
    if (!TakeBlock(file, size, d.next, e)) return std::nullopt;

    // Block B: version text at 11, settings 1 to 8 at 16, spare at 48,
    // reference level at 52 from version 1011 on.
    if (b.length < 52) return std::nullopt;
    const uint8_t* pb = file + b.data;
    int32_t version = ReadVersion(pb + 11, 5);
    if (version >= kReferenceLevelVersion && b.length < 56) return std::nullopt;

    // Block C: h at 28, four arrays of h bytes from 48.
    if (c.length < 48) return std::nullopt;
    const uint8_t* pc = file + c.data;
    int32_t h = ReadI32(pc + 28);
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // h must not exceed pixels * 8, so CopyDoubles writes at most pixels doubles, which is the
    // size Reset gives each calibration array.
    if (h < 0 || static_cast<uint64_t>(h) > pixels * 8) return std::nullopt;
    // For example, h = 16 needs 48 + 64 = 112 bytes of block C.
    if (48 + 4 * static_cast<uint64_t>(h) > c.length) return std::nullopt;

    // Block D: count at 16, five parameters at 20, two arrays of count doubles
    // from 48.
    if (d.length < 48) return std::nullopt;
    const uint8_t* pd = file + d.data;
    int32_t count = ReadI32(pd + 16);
    if (count < 1) return std::nullopt;
    // The two arrays take 8 * count bytes each.
    if (48 + 16 * static_cast<uint64_t>(count) > d.length) return std::nullopt;

    // Everything lies inside the file: build the value.
    DataSet ds;
    // The allocations here are sized by width * height and count, which come from the caller and
    // the file, so they may throw.
    try {
        ds.version = version;
        for (int i = 0; i < 8; ++i) ds.sensorSettings[i] = ReadI32(pb + 16 + 4 * i);
        ds.spareSetting = ReadI32(pb + 48);
        ds.referenceLevel = version >= kReferenceLevelVersion ? ReadI32(pb + 52) : kDefaultReferenceLevel;

        ds.calibration.Reset(width, height);
        ds.calibration.spareWord = ReadI16(pc + 24);
        ds.calibration.spareScale = ReadF64(pc + 32);
        const uint8_t* arrays = pc + 48;
        CopyDoubles(ds.calibration.gain, arrays, static_cast<size_t>(h));
        // Each array is h bytes long, so the arrays sit h bytes apart, not 8 * pixels.
        CopyDoubles(ds.calibration.offset, arrays + h, static_cast<size_t>(h));
        CopyDoubles(ds.calibration.nuc, arrays + 2 * static_cast<size_t>(h), static_cast<size_t>(h));
        CopyDoubles(ds.calibration.factor, arrays + 3 * static_cast<size_t>(h), static_cast<size_t>(h));

        ds.table.Resize(static_cast<size_t>(count));
        for (int i = 0; i < 5; ++i) ds.table.params[i] = ReadI32(pd + 20 + 4 * i);
        const uint8_t* temps = pd + 48;
        const uint8_t* second = temps + 8 * static_cast<size_t>(count);
        for (int32_t i = 0; i < count; ++i) {
            ds.table.temperatures[i] = ReadF64(temps + 8 * static_cast<size_t>(i));
            ds.table.second[i] = ReadF64(second + 8 * static_cast<size_t>(i));
        }

        ds.defects.reserve(static_cast<size_t>(defectCount));
        for (int32_t i = 0; i < defectCount; ++i) {
            const uint8_t* p = file + kDataSetDefectEntriesAt + 16 * static_cast<size_t>(i);
            // Each entry holds two 32-bit values and a 64-bit value.
            ds.defects.push_back(DefectPixel{ReadI32(p), ReadI32(p + 4), ReadU64(p + 8)});
        }

        ds.nucTables.Reset(width, height);
        // A block E that cannot be parsed does not fail the data set. nucTables then keeps the
        // empty state Reset gave it, and nucTablesRead records the outcome.
        ds.nucTablesRead = ParseNucTables(ds.nucTables, file + e.data, static_cast<size_t>(e.length)) != 0;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return ds;
}

bool FillThermoTable(ThermoTable& target, const DataSetTable& table) {
    // A table of any other size is refused before target is touched.
    if (table.Count() != kDataSetTableEntries) return false;
    return target.FillFromDataSet(table.temperatures.data(), table.temperatures.size());
}

std::optional<DataSet> ReadDataSetFile(const std::string& path, int32_t width, int32_t height) {
    if (path.empty()) return std::nullopt;
    std::vector<uint8_t> image;
    // The file is read whole into memory, and ParseDataSet does all the bounds checking.
    if (!pyr::ReadWholeFile(path, image)) return std::nullopt;
    return ParseDataSet(image.data(), image.size(), width, height);
}
