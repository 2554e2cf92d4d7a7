/*
 * Tests the data set reader. Images built by the simulator's writer are parsed back and compared
 * field by field, then cut short or altered at single fields, so that every length, count and size
 * must be checked before it is used. The helpers read and write 32-bit fields low byte first and
 * walk the block chain independently of the parser: a 64-byte header with the defect region length
 * at byte 48, then blocks B to E, each a 16-byte header whose first word is its body length, with
 * the body padded to 16. Other tests cover NUC table blocks, the reference level chosen by
 * version, and filling a ThermoTable from the parsed table.
 */
#include "camera/thermo/DataSet.h"
#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"
#include "sim/DataSetWriter.h"
#include "support/FifoGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Sensor size of the small data set, and the size Parse uses by default.
constexpr int32_t kW = 4;
constexpr int32_t kH = 3;

// Reads a 32-bit field stored low byte first; the bytes 10 27 00 00 give 0x2710, which is 10000.
int32_t GetI32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return static_cast<int32_t>(v);
}

// Stores v low byte first, the inverse of GetI32; -1 is written as FF FF FF FF.
void SetI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Start of blocks B, C, D and E, walked independently of the reader.
struct Starts {
    size_t b, c, d, e;
};

// r16 rounds up to a multiple of 16, so 49 becomes 64. Block B follows the header and the rounded
// defect region; each later block follows the 16-byte header and rounded body of the block before
// it.
Starts Walk(const std::vector<uint8_t>& img) {
    auto r16 = [](size_t n) { return (n % 16 == 0) ? n : n + 16 - n % 16; };
    Starts s;
    s.b = 64 + r16(static_cast<size_t>(GetI32(img, 48)));
    s.c = s.b + 16 + r16(static_cast<size_t>(GetI32(img, s.b)));
    s.d = s.c + 16 + r16(static_cast<size_t>(GetI32(img, s.c)));
    s.e = s.d + 16 + r16(static_cast<size_t>(GetI32(img, s.d)));
    return s;
}

// A small, fully distinct data set for a 4 x 3 sensor.
DataSet SmallDataSet() {
    DataSet ds;
    ds.version = 1011;
    ds.sensorSettings = {11, 22, 33, 44, 55, 66, 77, 88};
    ds.spareSetting = 99;
    ds.referenceLevel = 7123;
    // The third defect sets only bit 32 of its flags, so the low four bytes, the ones that decide
    // the direction, are zero.
    ds.defects = {{1, 0, 1}, {2, 2, 0}, {3, 1, 0x100000000ull}};
    ds.calibration.Reset(kW, kH);
    ds.calibration.spareWord = -7;
    ds.calibration.spareScale = 512.5;
    for (size_t i = 0; i < ds.calibration.PixelCount(); ++i) {
        ds.calibration.gain[i] = 1.0 + 0.01 * i;
        ds.calibration.offset[i] = -3.5 * i;
        ds.calibration.nuc[i] = 0.25 * i;
        ds.calibration.factor[i] = 1.0 - 0.001 * i;
    }
    ds.table.Resize(5);
    ds.table.params = {5, 4, 3, 2, 1};
    for (int i = 0; i < 5; ++i) {
        ds.table.temperatures[i] = -10.0 + i * 1.5;
        ds.table.second[i] = 100.0 + i;
    }
    ds.nucTables.Reset(kW, kH);
    ds.nucTables.tableCount = 2;
    ds.nucTables.smallestKey = 150;
    ds.nucTables.largestKey = 350;
    for (int k = 0; k < 2; ++k) {
        NucTable t;
        t.count = kW * kH;
        t.key = 150 + 200 * k;
        t.third = 9 + k;
        // Table 0 holds 0, 7, 14 and so on; table 1 holds 0, -300, -600 and so on down to -3300,
        // so negative values must survive too.
        for (int i = 0; i < kW * kH; ++i) t.values.push_back(static_cast<int16_t>(i * (k ? -300 : 7)));
        ds.nucTables.tables.push_back(t);
    }
    return ds;
}

// The active array is compared only by size, which must match the calibration's pixel count.
void ExpectSameDataSet(const DataSet& want, const DataSet& got) {
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.sensorSettings, want.sensorSettings);
    EXPECT_EQ(got.spareSetting, want.spareSetting);
    EXPECT_EQ(got.referenceLevel, want.referenceLevel);
    EXPECT_EQ(got.defects, want.defects);
    EXPECT_EQ(got.calibration.width, want.calibration.width);
    EXPECT_EQ(got.calibration.height, want.calibration.height);
    EXPECT_EQ(got.calibration.gain, want.calibration.gain);
    EXPECT_EQ(got.calibration.offset, want.calibration.offset);
    EXPECT_EQ(got.calibration.nuc, want.calibration.nuc);
    EXPECT_EQ(got.calibration.factor, want.calibration.factor);
    EXPECT_EQ(got.calibration.spareWord, want.calibration.spareWord);
    EXPECT_EQ(got.calibration.spareScale, want.calibration.spareScale);
    EXPECT_EQ(got.table.temperatures, want.table.temperatures);
    EXPECT_EQ(got.table.second, want.table.second);
    EXPECT_EQ(got.table.params, want.table.params);
    EXPECT_TRUE(got.nucTablesRead);
    EXPECT_EQ(got.nucTables.width, want.nucTables.width);
    EXPECT_EQ(got.nucTables.height, want.nucTables.height);
    EXPECT_EQ(got.nucTables.smallestKey, want.nucTables.smallestKey);
    EXPECT_EQ(got.nucTables.largestKey, want.nucTables.largestKey);
    EXPECT_EQ(got.nucTables.tables, want.nucTables.tables);
    EXPECT_EQ(got.nucTables.active.size(), want.calibration.PixelCount());
}

// Parses an in-memory image for a w x h sensor, 4 x 3 by default.
std::optional<DataSet> Parse(const std::vector<uint8_t>& img, int32_t w = kW, int32_t h = kH) {
    return ParseDataSet(img.data(), img.size(), w, h);
}

TEST(DataSetFile, RoundTripsThroughTheParser) {
    DataSet want = SmallDataSet();
    std::vector<uint8_t> img = pyrsim::WriteDataSetImage(want);
    auto got = Parse(img);
    ASSERT_TRUE(got.has_value());
    ExpectSameDataSet(want, *got);
    // Flags keep all 8 bytes, but only the low 4 decide the direction.
    EXPECT_TRUE(got->defects[0].FromRowBefore());
    EXPECT_FALSE(got->defects[2].FromRowBefore());
}

TEST(DataSetFile, GeneratedCameraDataSetRoundTripsThroughAFile) {
    pyrtest::TempDir dir;
    DataSet want = pyrsim::MakeSimulatedDataSet(384, 288, 7);
    ASSERT_TRUE(pyrsim::WriteDataSetFile(dir.file("cam.dat"), want));
    // A full-size generated set makes the round trip through a real file. A missing path, a
    // folder, an empty file and an empty name must each give no value.
    auto got = ReadDataSetFile(dir.file("cam.dat"), 384, 288);
    ASSERT_TRUE(got.has_value());
    ExpectSameDataSet(want, *got);
    EXPECT_EQ(got->table.Count(), kDataSetTableEntries);
    EXPECT_FALSE(got->defects.empty());

    EXPECT_FALSE(ReadDataSetFile(dir.file("missing.dat"), 384, 288).has_value());
    EXPECT_FALSE(ReadDataSetFile(dir.path(), 384, 288).has_value());  // a folder
    // A named pipe is refused at once, not waited on for a writer.
    const std::string fifo = dir.file("pipe.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // The guard covers only the read, and fired() must still be false once the reader has
        // returned.
        pyrtest::FifoGuard guard(fifo);
        EXPECT_FALSE(ReadDataSetFile(fifo, 384, 288).has_value());
        EXPECT_FALSE(guard.fired());
    }
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("empty.dat"), ""));
    EXPECT_FALSE(ReadDataSetFile(dir.file("empty.dat"), 384, 288).has_value());
    EXPECT_FALSE(ReadDataSetFile("", 384, 288).has_value());
}

TEST(DataSetFile, BlocksStartAtRoundedOffsets) {
    // Zero and multiples of 16 stay as they are; any other value goes up to the next multiple.
    EXPECT_EQ(RoundUp16(0), 0u);
    EXPECT_EQ(RoundUp16(1), 16u);
    EXPECT_EQ(RoundUp16(16), 16u);
    EXPECT_EQ(RoundUp16(48), 48u);
    EXPECT_EQ(RoundUp16(49), 64u);

    struct Case {
        int32_t defectRegion;
        int32_t settingsLength;
        size_t blockB;
        size_t blockC;
    };
    // With a defect region of 48, block B starts at 64 + 48 = 112, and its length 64 needs no
    // padding, so block C starts at 112 + 16 + 64 = 192. A region of 49 rounds to 64, putting
    // block B at 128. A settings length of 57 rounds to 64.
    const Case cases[] = {{48, 64, 112, 112 + 80}, {49, 64, 128, 128 + 80}, {64, 57, 128, 128 + 16 + 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defectRegion);
        DataSet want = SmallDataSet();
        want.defects.resize(1);  // 32 + 16 bytes of defect region
        pyrsim::DataSetLayout layout;
        layout.defectRegionLength = c.defectRegion;
        layout.settingsBlockLength = c.settingsLength;
        std::vector<uint8_t> img = pyrsim::WriteDataSetImage(want, layout);
        EXPECT_EQ(GetI32(img, c.blockB), c.settingsLength);
        // Block C's body starts 16 bytes after its header, and its h field sits 28 bytes into the
        // body; for 12 pixels with 8 bytes each it must be 96.
        EXPECT_EQ(GetI32(img, c.blockC + 28 + 16), kW * kH * 8);  // h in block C
        auto got = Parse(img);
        ASSERT_TRUE(got.has_value());
        ExpectSameDataSet(want, *got);
    }
}

TEST(DataSetFile, VersionDecidesTheReferenceLevel) {
    struct Case {
        std::string text;
        int32_t version;
        int32_t reference;
    };
    // Leading digits of the text give the version, and a leading space is skipped. Empty or
    // non-digit text gives 1000, and "101x" gives 101. From 1011 up, the stored reference level
    // 7123 is kept; below that it is 6000. The settings that follow the version are read the same
    // way in every case.
    const Case cases[] = {
        {"1010", 1010, 6000}, {"1011", 1011, 7123}, {"2000", 2000, 7123}, {"", 1000, 6000},
        {"abc", 1000, 6000},  {" 1012", 1012, 7123}, {"101x", 101, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pyrsim::DataSetLayout layout;
        layout.versionText = c.text;
        auto got = Parse(pyrsim::WriteDataSetImage(SmallDataSet(), layout));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->version, c.version);
        EXPECT_EQ(got->referenceLevel, c.reference);
        EXPECT_EQ(got->sensorSettings[7], 88);
        EXPECT_EQ(got->spareSetting, 99);
    }
}

TEST(DataSetFile, ShortArraysLeaveTheRestIdentity) {
    pyrsim::DataSetLayout layout;
    layout.arrayBytes = 8 * 3 + 4;  // three whole values and half of the fourth
    DataSet want = SmallDataSet();
    auto got = Parse(pyrsim::WriteDataSetImage(want, layout));
    ASSERT_TRUE(got.has_value());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got->calibration.gain[i], want.calibration.gain[i]);
        EXPECT_EQ(got->calibration.offset[i], want.calibration.offset[i]);
    }
    // Pixel 3 is only half stored, so it is not checked. From pixel 4 on, each array keeps the
    // values Reset gave it: gain 1, offset 0, NUC 0, factor 1.
    for (size_t i = 4; i < got->calibration.PixelCount(); ++i) {
        EXPECT_EQ(got->calibration.gain[i], 1.0);
        EXPECT_EQ(got->calibration.offset[i], 0.0);
        EXPECT_EQ(got->calibration.nuc[i], 0.0);
        EXPECT_EQ(got->calibration.factor[i], 1.0);
    }
}

TEST(DataSetFile, TableOfAnyPositiveCountLoads) {
    DataSet want = SmallDataSet();
    // The parser accepts a table of any positive count, here 16383 entries, and keeps the last
    // one.
    want.table.Resize(16383);
    want.table.temperatures[16382] = 99.5;
    auto got = Parse(pyrsim::WriteDataSetImage(want));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->table.Count(), 16383);
    EXPECT_EQ(got->table.temperatures[16382], 99.5);
}

TEST(DataSetFile, GeneratedTableFillsAThermoTableLikeTheDefaultTable) {
    DataSet ds = pyrsim::MakeSimulatedDataSet(8, 4, 2);
    auto got = Parse(pyrsim::WriteDataSetImage(ds), 8, 4);
    ASSERT_TRUE(got.has_value());
    ThermoTable table;
    // FillThermoTable accepts only a table of kDataSetTableEntries entries. The filled table must
    // match DefaultCurveTemperature at the raw values sampled and give kNoTemperature for raw
    // 16384.
    ASSERT_TRUE(FillThermoTable(table, got->table));
    EXPECT_EQ(table.count, kDataSetTableEntries);
    for (uint32_t r : {0u, 1u, 5000u, 16383u}) {
        EXPECT_FLOAT_EQ(table.RawToTemperature(r, 1.0f), static_cast<float>(DefaultCurveTemperature(r)));
    }
    EXPECT_EQ(table.RawToTemperature(16384, 1.0f), kNoTemperature);

    // Any other count leaves the table as it was.
    got->table.Resize(16383);
    ThermoTable untouched;
    EXPECT_FALSE(FillThermoTable(untouched, got->table));
    EXPECT_EQ(untouched.RawToTemperature(100, 1.0f), kNoTemperature);
    // The refused table keeps its initial state: a count of 1 and no temperature for raw 100.
    EXPECT_EQ(untouched.count, 1);
}

TEST(DataSetFile, ForeignNucMagicLeavesNucTablesEmpty) {
    DataSet want = SmallDataSet();
    std::vector<uint8_t> img = pyrsim::WriteDataSetImage(want);
    Starts s = Walk(img);
    img[s.e + 16 + 8] = 'X';  // the ninth character of the magic
    auto got = Parse(img);
    ASSERT_TRUE(got.has_value());
    // A foreign magic is not an error. The set still parses, the NUC tables stay empty but are
    // sized to the sensor, and the other blocks come through intact.
    EXPECT_FALSE(got->nucTablesRead);
    EXPECT_TRUE(got->nucTables.tables.empty());
    EXPECT_EQ(got->nucTables.width, kW);
    EXPECT_EQ(got->nucTables.active.size(), static_cast<size_t>(kW * kH));
    EXPECT_EQ(got->calibration.gain, want.calibration.gain);
    EXPECT_EQ(got->defects, want.defects);
    // Characters after the ninth are not compared.
    img[s.e + 16 + 8] = 'L';
    img[s.e + 16 + 12] = '9';
    EXPECT_TRUE(Parse(img)->nucTablesRead);
}

// Two 384 x 288 tables. A table needs 48 header bytes, 12 bytes of its own fields and two bytes
// per value. A block one byte short loses only the second table, exactly oneTable bytes keeps the
// first, and one byte fewer or the bare header reads none. Every case returns 1, and the set's
// header fields are taken either way.
TEST(NucTableBlock, StopsAtTheFirstTableThatDoesNotFit) {
    NucTableSet src;
    src.Reset(384, 288);
    src.tableCount = 2;
    src.smallestKey = 100;
    src.largestKey = 300;
    for (int k = 0; k < 2; ++k) {
        NucTable t;
        t.count = 384 * 288;
        t.key = 100 + 200 * k;
        t.values.assign(384 * 288, static_cast<int16_t>(k + 1));
        // -32768, the lowest int16 value, must come back unchanged.
        t.values[5] = -32768;
        src.tables.push_back(t);
    }
    std::vector<uint8_t> block = pyrsim::WriteNucTableBlock(src);
    const size_t oneTable = 48 + 12 + 2 * 384 * 288;

    struct Case {
        size_t length;
        size_t tables;
    };
    const Case cases[] = {{block.size(), 2}, {block.size() - 1, 1}, {oneTable, 1}, {oneTable - 1, 0}, {48, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        NucTableSet set;
        set.Reset(384, 288);
        EXPECT_EQ(ParseNucTables(set, block.data(), c.length), 1);
        ASSERT_EQ(set.tables.size(), c.tables);
        for (size_t i = 0; i < c.tables; ++i) EXPECT_EQ(set.tables[i], src.tables[i]);
        EXPECT_EQ(set.tableCount, 2);
        EXPECT_EQ(set.smallestKey, 100);
        EXPECT_EQ(set.largestKey, 300);
        EXPECT_EQ(set.active.size(), static_cast<size_t>(384 * 288));
    }
}

// The header holds the magic from byte 0, width at 16, height at 20 and table count at 24, and it
// needs 48 bytes. Each spoiled header must return 0 and leave the prepared 3 x 3 set as it was:
// width 3, its one table, and active of size 9. A width of 1 << 30 and a 4096 x 4096 area are
// refused even though each dimension is positive.
TEST(NucTableBlock, RefusesAnUnusableHeaderWithoutChangingTheSet) {
    NucTableSet src;
    src.Reset(2, 2);
    src.tables.push_back(NucTable{4, 1, 0, {1, 2, 3, 4}});
    const std::vector<uint8_t> good = pyrsim::WriteNucTableBlock(src);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        size_t length;
    };
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t>& b) { b[0] = 'p'; }, 0},
        {"short header", [](std::vector<uint8_t>&) {}, 47},
        {"zero width", [](std::vector<uint8_t>& b) { SetI32(b, 16, 0); }, 0},
        {"negative height", [](std::vector<uint8_t>& b) { SetI32(b, 20, -2); }, 0},
        {"huge width", [](std::vector<uint8_t>& b) { SetI32(b, 16, 1 << 30); }, 0},
        {"huge area", [](std::vector<uint8_t>& b) { SetI32(b, 16, 4096); SetI32(b, 20, 4096); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.spoil(b);
        NucTableSet set;
        set.Reset(3, 3);
        set.tables.push_back(NucTable{1, 2, 3, {7}});
        EXPECT_EQ(ParseNucTables(set, b.data(), c.length ? c.length : b.size()), 0);
        EXPECT_EQ(set.width, 3);
        ASSERT_EQ(set.tables.size(), 1u);
        EXPECT_EQ(set.active.size(), 9u);
    }
    // A negative table count reads no table.
    std::vector<uint8_t> b = good;
    SetI32(b, 24, -1);
    NucTableSet set;
    // A table count of -1 still returns 1, but reads no table.
    EXPECT_EQ(ParseNucTables(set, b.data(), b.size()), 1);
    EXPECT_TRUE(set.tables.empty());
}

TEST(DataSetFile, EveryTruncationIsRefused) {
    std::vector<uint8_t> img = pyrsim::WriteDataSetImage(SmallDataSet());
    Starts s = Walk(img);
    // lastByte is where block E's unpadded body ends, so every shorter prefix must be refused.
    const size_t lastByte = s.e + 16 + static_cast<size_t>(GetI32(img, s.e));
    ASSERT_LE(lastByte, img.size());
    for (size_t n = 0; n < lastByte; ++n) {
        std::vector<uint8_t> cut(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_FALSE(ParseDataSet(cut.data(), cut.size(), kW, kH).has_value()) << n;
    }
    // Only the padding after block E may be missing.
    std::vector<uint8_t> cut(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(lastByte));
    EXPECT_TRUE(ParseDataSet(cut.data(), cut.size(), kW, kH).has_value());
}

TEST(DataSetFile, HostileFieldsAreRefused) {
    const std::vector<uint8_t> good = pyrsim::WriteDataSetImage(SmallDataSet());
    const Starts s = Walk(good);
    ASSERT_TRUE(Parse(good).has_value());
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // Each case spoils one field of a good image, and the parse must then fail. The defect count
    // sits at 80, and 16-byte entries start at 96, so one entry more than the remaining bytes hold
    // runs past the file. Block B needs at least 52 bytes, and more when the version requires the
    // reference level. Block C needs 48, and its h field must lie between 0 and pixels x 8 and fit
    // inside block C. The count in block D must be positive and fit its block; the small table has
    // 5 entries, so 6 overruns.
    const Case cases[] = {
        {"magic", [](auto& b) { b[10] = 'W'; }},
        {"negative defect region", [](auto& b) { SetI32(b, 48, -16); }},
        {"defect region past the file", [](auto& b) { SetI32(b, 48, 0x7FFFFFF0); }},
        {"negative defect count", [](auto& b) { SetI32(b, 80, -1); }},
        {"defects past the file", [&](auto& b) { SetI32(b, 80, static_cast<int32_t>((b.size() - 96) / 16 + 1)); }},
        {"huge defect count", [](auto& b) { SetI32(b, 80, 0x7FFFFFFF); }},
        {"negative block B", [&](auto& b) { SetI32(b, s.b, -1); }},
        {"block B past the file", [&](auto& b) { SetI32(b, s.b, 0x7FFFFFFF); }},
        {"block B too short", [&](auto& b) { SetI32(b, s.b, 51); }},
        {"block B without reference level", [&](auto& b) { SetI32(b, s.b, 52); }},
        {"negative block C", [&](auto& b) { SetI32(b, s.c, -100); }},
        {"block C too short", [&](auto& b) { SetI32(b, s.c, 47); }},
        {"negative h", [&](auto& b) { SetI32(b, s.c + 16 + 28, -8); }},
        {"h above the sensor", [&](auto& b) { SetI32(b, s.c + 16 + 28, kW * kH * 8 + 1); }},
        {"h past block C", [&](auto& b) { SetI32(b, s.c, GetI32(b, s.c) - 1); }},
        {"block D past the file", [&](auto& b) { SetI32(b, s.d, 0x40000000); }},
        {"zero count", [&](auto& b) { SetI32(b, s.d + 16 + 16, 0); }},
        {"negative count", [&](auto& b) { SetI32(b, s.d + 16 + 16, -5); }},
        {"count past block D", [&](auto& b) { SetI32(b, s.d + 16 + 16, 6); }},
        {"huge count", [&](auto& b) { SetI32(b, s.d + 16 + 16, 0x7FFFFFFF); }},
        {"block E past the file", [&](auto& b) { SetI32(b, s.e, GetI32(b, s.e) + 1 + static_cast<int32_t>(b.size() - s.e)); }},
        {"negative block E", [&](auto& b) { SetI32(b, s.e, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.spoil(b);
        EXPECT_FALSE(Parse(b).has_value());
    }
    // A version below 1011 needs no reference level in block B.
    pyrsim::DataSetLayout old;
    old.versionText = "1010";
    std::vector<uint8_t> b = pyrsim::WriteDataSetImage(SmallDataSet(), old);
    // The same 52-byte block B that fails for the default version passes for version 1010.
    SetI32(b, Walk(b).b, 52);
    EXPECT_TRUE(Parse(b).has_value());
    // A sensor size that does not hold the arrays is refused.
    EXPECT_FALSE(Parse(good, 2, 2).has_value());
    EXPECT_FALSE(Parse(good, 0, 3).has_value());
    // A null image pointer is refused even with a nonzero size.
    EXPECT_FALSE(ParseDataSet(nullptr, 100, kW, kH).has_value());
}

} // namespace
