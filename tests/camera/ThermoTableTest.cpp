/*
 * Tests for ThermoTable, which turns raw camera values into temperatures through a lookup array
 * and turns temperatures back into raw values by searching it. Calibration pairs reach the table
 * from encoded table files, from memory buffers or from a 16384-value data set. BuildLookup either
 * interpolates the pairs or copies their temperatures in order, and ApplySensorTemperature
 * rebuilds version-4000 tables from an internal temperature. The anonymous-namespace helpers build
 * identity tables, snapshots and synthetic curves, or assemble file bytes by hand. The tests also
 * check that bad files leave every field untouched and that a reader running during a rebuild sees
 * only old or new values.
 */
#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"
#include "camera/thermo/ThermoTableFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

namespace {

// A table whose lookup entry r holds r degrees.
void FillIdentity(ThermoTable& t) {
    // 16384 entries cover the 14-bit raw range 0..16383; entry i gets i degrees, so a raw value
    // reads back as its own number.
    std::vector<double> temps(16384);
    for (size_t i = 0; i < temps.size(); ++i) temps[i] = static_cast<double>(i);
    // ASSERT_TRUE inside a void helper returns only from the helper, so the calling test continues
    // after a failed fill.
    ASSERT_TRUE(t.FillFromDataSet(temps.data(), temps.size()));
}

// Copies the whole lookup, including entries above 16383, so a test can compare it before and
// after a failed load.
std::vector<float> LookupOf(const ThermoTable& t) {
    std::vector<float> out(kThermoLookupLength);
    for (uint32_t i = 0; i < kThermoLookupLength; ++i) out[i] = t.LookupEntry(i);
    return out;
}

// Builds pairs whose raw fields are 0..count-1 and whose temperatures come from f, such as Linear
// or a constant lambda.
std::vector<ThermoPair> Curve(int count, float (*f)(int)) {
    std::vector<ThermoPair> v;
    for (int n = 0; n < count; ++n) v.push_back(ThermoPair{n, f(n)});
    return v;
}

// Raw 0 maps to -20 degrees and raw 16383 to about 143.83, one hundredth of a degree per raw step.
float Linear(int raw) { return -20.0f + 0.01f * static_cast<float>(raw); }

} // namespace

TEST(ThermoTable, StartsEmpty) {
    ThermoTable t;
    // A fresh table holds a single placeholder pair at raw 0 and 0 degrees, so count is 1 and not
    // 0.
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.GetPairs(), (std::vector<ThermoPair>{{0, 0.0f}}));
    EXPECT_EQ(t.cameraType, -1);
    EXPECT_EQ(t.version, 0);
    EXPECT_EQ(t.lookupLength, kThermoLookupLength);
    // -999 is the no-temperature value; on an empty table every raw value gives it, including
    // 65535, which is past the lookup.
    for (uint32_t r : {0u, 8000u, 16383u, 65535u}) EXPECT_EQ(t.RawToTemperature(r, 1.0f), -999.0f);
    // The reverse search reports failure as -1.
    EXPECT_EQ(t.TemperatureToRaw(20.0f), -1);
}

TEST(ThermoTable, RawToTemperatureAppliesOffsetAndEmissivity) {
    ThermoTable t;
    FillIdentity(t);
    // Entry 5 is set to 20 degrees so the emissivity case works on a realistic temperature and not
    // on 5.
    t.lookup[5].store(20.0f);
    t.lookup[6].store(-999.0f);
    t.lookup[20000].store(42.0f);  // never read: above the 14-bit range
    t.offset = 1.5f;
    struct Case {
        uint32_t raw;
        float emissivity;
        int cameraType;
        float expect;
        float tolerance;
    } cases[] = {
        {5, 1.0f, -1, 21.5f, 0.0f},     // entry + offset, exactly
        {5, 0.5f, -1, 76.94f, 0.005f},  // 75.44 + 1.5
        {5, 0.5f, 11, 21.5f, 0.0f},     // camera type 11 ignores the emissivity
        {6, 1.0f, -1, -999.0f, 0.0f},   // no temperature: the offset is not added
        {6, 0.5f, -1, -999.0f, 0.0f},
        {16383, 1.0f, -1, 16384.5f, 0.0f},
        {16384, 1.0f, -1, -999.0f, 0.0f},
        {20000, 1.0f, -1, -999.0f, 0.0f},
        {0xFFFFFFFFu, 1.0f, -1, -999.0f, 0.0f},
        {5, 0.0f, -1, -999.0f, 0.0f},   // not an emissivity
        {5, -0.5f, -1, -999.0f, 0.0f},
    };
    // The camera type is set for each case because type 11 skips the emissivity correction.
    for (const Case& c : cases) {
        t.cameraType = c.cameraType;
        const float v = t.RawToTemperature(c.raw, c.emissivity);
        // A tolerance of 0 marks cases that must match bit for bit; only the emissivity case uses
        // EXPECT_NEAR. With e = 0.5 the case gives 293 x 0.5^(-1/4) - 273, about 75.44, plus 1.5.
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(v, c.expect) << c.raw << " e=" << c.emissivity;
        } else {
            EXPECT_NEAR(v, c.expect, c.tolerance) << c.raw << " e=" << c.emissivity;
        }
    }
}

// The one conversion the program makes (read-outs, shapes, CSV, charts): every
// 16-bit raw value, with the offset, at every kind of emissivity.
TEST(ThermoTable, EveryRawValueReadsItsEntryWithTheOffsetAndTheEmissivity) {
    ThermoTable t;
    FillIdentity(t);
    t.lookup[7].store(-999.0f);
    t.offset = 0.25f;
    // Both the default camera type and type 11 are swept, so the emissivity skip is checked for
    // every raw value.
    for (int type : {-1, 11}) {
        t.cameraType = type;
        for (float e : {1.0f, 0.95f, 0.5f, 0.0f, -1.0f}) {
            // The loop runs to 65537 to include values past the 16-bit range; anything from 16384
            // up must read -999.
            for (uint32_t raw = 0; raw < 65536 + 2; ++raw) {
                const float got = t.RawToTemperature(raw, e);
                const float entry = raw < 16384 ? t.LookupEntry(raw) : -999.0f;
                if (entry == -999.0f) {
                    ASSERT_EQ(got, -999.0f) << "raw " << raw << " e " << e << " type " << type;
                } else if (e == 1.0f || type == 11) {
                    ASSERT_EQ(got, entry + 0.25f) << "raw " << raw << " e " << e << " type " << type;
                } else if (!(e > 0.0f)) {
                    ASSERT_EQ(got, -999.0f) << "raw " << raw << " e " << e;
                } else {
                    // ((T + 273)^4 / e)^(1/4) - 273, worked out as (T + 273) x e^(-1/4) - 273.
                    const double want = std::pow(std::pow(double(entry) + 273.0, 4.0) / e, 0.25) - 273.0 + 0.25;
                    // The tolerance mixes a relative part for large temperatures with an absolute
                    // 1e-3 near zero.
                    ASSERT_NEAR(got, want, 1e-6 * std::fabs(want) + 1e-3) << "raw " << raw << " e " << e;
                }
            }
        }
    }
    // A cleared table has no temperatures.
    t.Clear();
    // After Clear, every raw value gives -999 again, so no lookup entries survive.
    for (uint32_t raw : {0u, 100u, 16383u, 65535u}) EXPECT_EQ(t.RawToTemperature(raw, 1.0f), -999.0f) << raw;
}

TEST(ThermoTable, TemperatureToRawSearchesInSteps) {
    ThermoTable t;
    FillIdentity(t);
    const std::pair<float, int32_t> cases[] = {
        {1000.0f, 1000}, {0.5f, 0}, {-0.5f, -1}, {15888.5f, 15888}, {15889.5f, -1},
        {-1000.0f, -1111}, {-5000.0f, -1111}, {16383.0f, -1}, {123.25f, 123},
    };
    for (const auto& [temp, raw] : cases) EXPECT_EQ(t.TemperatureToRaw(temp), raw) << temp;
    // With offset 100, entry 1000 reads 1100, so searching for 1100 finds raw 1000.
    t.offset = 100.0f;  // the search reads through the offset
    EXPECT_EQ(t.TemperatureToRaw(1100.0f), 1000);
}

TEST(ThermoTable, InterpolatesBetweenCalibrationPoints) {
    ThermoTable t;
    const ThermoPair pts[] = {{100, 10.0f}, {200, 20.0f}, {300, 30.0f}};
    // Three points rise linearly by 10 degrees for every 100 raw values.
    ASSERT_TRUE(t.SetPairs(pts, 3));
    EXPECT_FLOAT_EQ(t.Interpolate(150), 15.0f);
    EXPECT_FLOAT_EQ(t.Interpolate(200), 20.0f);
    EXPECT_FLOAT_EQ(t.Interpolate(250), 25.0f);
    // Only raw values strictly between the first and last points interpolate; the end points
    // themselves (100 and 300) give -999.
    for (int32_t r : {0, 99, 100, 300, 301, 16383}) EXPECT_EQ(t.Interpolate(r), -999.0f) << r;
    // The interpolating build gives the same results as Interpolate, so 150 reads 15 and the end
    // points read -999.
    ASSERT_TRUE(t.BuildLookup(true));
    EXPECT_FLOAT_EQ(t.RawToTemperature(150, 1.0f), 15.0f);
    EXPECT_EQ(t.RawToTemperature(100, 1.0f), -999.0f);
    EXPECT_EQ(t.RawToTemperature(300, 1.0f), -999.0f);
}

// The one-sweep build must give exactly what Interpolate gives, also for points
// out of order, repeated, missing (-999) and extreme.
TEST(ThermoTable, InterpolatingBuildEqualsInterpolateForAnyPoints) {
    // Six fixed seeds make the random point sets the same on every run.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> raw(-50, 16500);
        std::uniform_real_distribution<float> temp(-40.0f, 200.0f);
        std::vector<ThermoPair> pts;
        // Each set has between 4 and 303 points.
        const int n = 4 + static_cast<int>(rng() % 300);
        int r = -20;
        for (int i = 0; i < n; ++i) {
            switch (rng() % 8) {
            case 0: pts.push_back({raw(rng), temp(rng)}); break;              // out of order
            case 1: pts.push_back({r, -999.0f}); break;                       // missing
            case 2: pts.push_back({r, temp(rng)}); break;                     // repeated raw
            // Points at INT32_MAX or INT32_MIN check that the interpolation spans do not overflow.
            case 3: pts.push_back({seed % 2 ? INT32_MAX : INT32_MIN, 5.0f}); break;
            default: r += static_cast<int>(rng() % 200); pts.push_back({r, temp(rng)}); break;
            }
        }
        ThermoTable t;
        ASSERT_TRUE(t.SetPairs(pts.data(), pts.size()));
        // count is lowered by 0 to 2 below the vector size, so the build has to stop at count and
        // not at pairs.size().
        t.count = static_cast<int32_t>(pts.size()) - static_cast<int32_t>(seed % 3);  // count may be below the size
        ASSERT_TRUE(t.BuildLookup(true));
        for (int32_t a = 0; a < 16384; ++a) {
            const float want = t.Interpolate(a);
            const float got = t.LookupEntry(static_cast<uint32_t>(a));
            // NaN never equals itself, so a NaN from Interpolate is matched by a NaN check and not
            // by ASSERT_EQ.
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(got)) << "seed " << seed << " raw " << a;
            } else {
                ASSERT_EQ(got, want) << "seed " << seed << " raw " << a;
            }
        }
        // The build writes only the 14-bit range; sampled entries above it stay -999.
        for (uint32_t a = 16384; a < kThermoLookupLength; a += 997) EXPECT_EQ(t.LookupEntry(a), -999.0f);
    }
}

TEST(ThermoTable, BuildNeedsTwoPointsAndCopiesInFileOrder) {
    ThermoTable t;
    FillIdentity(t);
    const ThermoPair one[] = {{7, 70.0f}};
    ASSERT_TRUE(t.SetPairs(one, 1));
    // Both build modes refuse fewer than two points and return false without touching the lookup.
    EXPECT_FALSE(t.BuildLookup(true));
    EXPECT_FALSE(t.BuildLookup(false));
    EXPECT_EQ(t.RawToTemperature(9, 1.0f), 9.0f);  // unchanged

    const ThermoPair three[] = {{500, 1.0f}, {3, 2.0f}, {-4, 3.0f}};  // raw fields are not used by the copy
    ASSERT_TRUE(t.SetPairs(three, 3));
    // The copying build ignores the raw fields: lookup index i gets the temperature of pair i, so
    // raw 0 reads 1.0, raw 2 reads 3.0, and raw 3 onward reads -999.
    ASSERT_TRUE(t.BuildLookup(false));
    EXPECT_EQ(t.RawToTemperature(0, 1.0f), 1.0f);
    EXPECT_EQ(t.RawToTemperature(2, 1.0f), 3.0f);
    EXPECT_EQ(t.RawToTemperature(3, 1.0f), -999.0f);
    EXPECT_EQ(t.RawToTemperature(16383, 1.0f), -999.0f);
}

TEST(ThermoTable, SensorTemperatureRebuildsVersion4000Tables) {
    const float header[5] = {1.0f, 2.0f, 30.0f, 0.5f, 2.0f};  // reference 30, slope 0.5, intercept 2
    std::vector<ThermoPair> pts;
    for (int i = 0; i < 40; ++i) pts.push_back({1000 + 100 * i, 10.0f + i});
    const std::string bytes = EncodeThermoTableFile(4, pts, header);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());

    // Camera type 12 before the first internal temperature: loads, lookup not built.
    float sensor = 0.0f;
    // An internal temperature of 0 counts as no reading yet: the load keeps the pairs and header,
    // but ApplySensorTemperature returns false and leaves no lookup.
    ThermoTable t;
    t.cameraType = 12;
    t.sensorTemperature = &sensor;
    ASSERT_TRUE(t.LoadFromMemory(data, bytes.size(), 0));
    EXPECT_EQ(t.version, 4);
    EXPECT_EQ(t.header4[2], 30.0f);
    EXPECT_EQ(t.count, 40);
    EXPECT_FALSE(t.ApplySensorTemperature());
    EXPECT_EQ(t.RawToTemperature(2000, 1.0f), -999.0f);

    // Internal temperature 28: d = 2; new raw = (0.5 * temp + 2) * 2 + raw.
    sensor = 28.0f;
    // Worked numbers: d = 30 - 28 = 2. The first point, at 10 degrees, gets (0.5 x 10 + 2) x 2 =
    // 14 added, giving 1014. The last point, at 49 degrees, gets (24.5 + 2) x 2 = 53 added, giving
    // 4953.
    ASSERT_TRUE(t.ApplySensorTemperature());
    ASSERT_EQ(t.rebuiltPairs.size(), 40u);
    EXPECT_EQ(t.rebuiltPairs[0], (ThermoPair{1000 + 14, 10.0f}));
    EXPECT_EQ(t.rebuiltPairs[39], (ThermoPair{4900 + 53, 49.0f}));
    EXPECT_EQ(t.GetPairs(), t.rebuiltPairs);  // what a recording stores
    // The next rebuilt point is 1100 + (5.5 + 2) x 2 = 1115 at 11 degrees, so raw 1064
    // interpolates to 10 + 50/101, about 10.495.
    EXPECT_NEAR(t.RawToTemperature(1014 + 50, 1.0f), 10.5f, 0.01f);
    EXPECT_EQ(t.RawToTemperature(1000, 1.0f), -999.0f);  // below the first rebuilt point

    // Another camera type: loads, but the lookup is never built.
    ThermoTable other;
    // For camera type 8, ApplySensorTemperature reports success, but the pairs stay as in the file
    // and no lookup is built.
    other.cameraType = 8;
    other.sensorTemperature = &sensor;
    ASSERT_TRUE(other.LoadFromMemory(data, bytes.size(), 0));
    EXPECT_TRUE(other.ApplySensorTemperature());
    EXPECT_EQ(other.RawToTemperature(2000, 1.0f), -999.0f);
    EXPECT_EQ(other.GetPairs(), pts);

    // A table of another version is not rebuilt.
    ThermoTable v1;
    v1.cameraType = 12;
    v1.sensorTemperature = &sensor;
    // Without a header argument the encoder writes a version-1 file, and its lookup is filled by
    // copying in file order.
    const std::string b1 = EncodeThermoTableFile(1, pts);
    ASSERT_TRUE(v1.LoadFromMemory(reinterpret_cast<const uint8_t*>(b1.data()), b1.size(), 0));
    EXPECT_FALSE(v1.ApplySensorTemperature());
    EXPECT_EQ(v1.GetPairs(), pts);
    // Raw 0 reads 10 degrees, the first point's temperature, although that point's raw is 1000;
    // this shows the copy fill.
    EXPECT_EQ(v1.RawToTemperature(0, 1.0f), 10.0f);
}

// The rebuilt raw value is v truncated when v is above 0, else the old raw:
// v just above 0 gives a rebuilt raw of 0, v of exactly 0 or below keeps the
// point's raw.
TEST(ThermoTable, RebuiltRawAroundZero) {
    const struct {
        float intercept;  // slope 0, reference 30, internal 28: v = 2 * intercept + raw
        int32_t raw, rebuilt;
    } cases[] = {
        {-0.75f, 2, 0},    // v = 0.5
        {-0.75f, 1, 1},    // v = -0.5: the old raw
        {-0.75f, 3, 1},    // v = 1.5
        {-1.0f, 2, 2},     // v = 0: the old raw
        {-1.0f, 3, 1},     // v = 1
        {-0.25f, 0, 0},    // v = -0.5 on raw 0
        {0.25f, 0, 0},     // v = 0.5 on raw 0
        {10.0f, 16383, 16403},
    };
    float sensor = 28.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.intercept) + " " + std::to_string(c.raw));
        const float header[5] = {0.0f, 0.0f, 30.0f, 0.0f, c.intercept};
        // A second point at raw 20000 gives the table the two points a build needs.
        const std::string bytes = EncodeThermoTableFile(4, {{c.raw, 20.0f}, {20000, 40.0f}}, header);
        ThermoTable t;
        // Camera type 13 rebuilds like type 12.
        t.cameraType = 13;
        t.sensorTemperature = &sensor;
        ASSERT_TRUE(t.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
        ASSERT_TRUE(t.ApplySensorTemperature());
        ASSERT_EQ(t.rebuiltPairs.size(), 2u);
        EXPECT_EQ(t.rebuiltPairs[0], (ThermoPair{c.rebuilt, 20.0f}));
    }
}

TEST(ThermoTable, EveryFileLayoutLoadsTheSameCurve) {
    TempDir dir;
    const std::vector<ThermoPair> full = Curve(16384, Linear);
    std::vector<ThermoPair> sparse;  // calibration points every 64 raw values
    for (int r = 0; r < 16384; r += 64) sparse.push_back({r, Linear(r)});
    sparse.push_back({16383, Linear(16383)});
    // With slope 0 and intercept 0 the rebuild shift is zero at any internal temperature, so the
    // version-4000 file keeps its raw values.
    const float header[5] = {0, 0, 25.0f, 0.0f, 0.0f};  // no drift

    struct Case {
        const char* file;
        std::string bytes;
        int32_t index;
        int cameraType;
        int version;
        bool exact;
    };
    // The version-2000 case loads index 1 and skips a decoy table of 99 degrees at index 0. Dense
    // files (versions 1, 2 and 3) must match Linear exactly; sparse ones are interpolated every 64
    // raw steps.
    const std::vector<Case> cases = {
        {"v1.pyt", EncodeThermoTableFile(1, full), 0, 0, 1, true},
        {"v2.dat", EncodeThermoTableFileV2000({Curve(3, [](int) { return 99.0f; }), full}), 1, 0, 2, true},
        {"v3.cds", EncodeThermoTableFile(3, full), 0, 0, 3, true},
        {"v4.datx", EncodeThermoTableFile(4, sparse, header), 0, 12, 4, false},
        {"bare.pyt", EncodeThermoTableFile(0, sparse), 0, 0, 0, false},
    };
    // A non-zero internal temperature lets the version-4000 table build its lookup during Load.
    float sensor = 20.0f;
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(dir.file(c.file), c.bytes));
        ThermoTable t;
        t.cameraType = c.cameraType;
        t.sensorTemperature = &sensor;
        ASSERT_TRUE(t.Load(dir.file(c.file), c.index)) << c.file;
        EXPECT_EQ(t.version, c.version) << c.file;
        // (Below the tenth calibration point the interpolation also draws lines through
        // the unfilled history entries (0, 0.0), so the comparison starts above it.)
        for (int r = 700; r < 16383; r += 37) {
            if (c.exact) {
                ASSERT_EQ(t.RawToTemperature(static_cast<uint32_t>(r), 1.0f), Linear(r)) << c.file << " " << r;
            } else {
                // Interpolating along a straight line misses Linear only by float rounding, well
                // within 0.002.
                ASSERT_NEAR(t.RawToTemperature(static_cast<uint32_t>(r), 1.0f), Linear(r), 0.002f) << c.file << " " << r;
            }
        }
    }
}

TEST(ThermoTable, ShippedDefaultTableRoundTrips) {
    TempDir dir;
    // The shipped default table is written out as bytes and read back through the normal file
    // loader.
    ASSERT_TRUE(WriteFileBytes(dir.file(kDefaultTableName), DefaultTableFileBytes()));
    ThermoTable t;
    ASSERT_TRUE(t.Load(dir.file(kDefaultTableName), 0));
    EXPECT_EQ(t.version, 1);
    EXPECT_EQ(t.count, 16384);
    EXPECT_NEAR(t.RawToTemperature(0, 1.0f), kDefaultTableMinimum, 1e-4);
    EXPECT_NEAR(t.RawToTemperature(16383, 1.0f), kDefaultTableMaximum, 1e-4);
    float last = -1000.0f;
    for (uint32_t r = 0; r < 16384; ++r) {
        const float v = t.RawToTemperature(r, 1.0f);
        ASSERT_EQ(v, static_cast<float>(DefaultCurveTemperature(static_cast<int>(r))));
        // Each entry must be strictly greater than the one before, so the reverse search has a
        // single answer.
        ASSERT_GT(v, last) << r;  // rises everywhere
        last = v;
    }
    // A scene temperature turned into raw reads back as that temperature.
    for (double temp : {-19.5, -5.0, 0.0, 21.7, 36.6, 100.0, 140.0}) {
        // DefaultCurveRaw is the inverse of the curve; its raw value reads back within 0.015
        // degrees, and the search lands within one step of it.
        const int raw = DefaultCurveRaw(temp);
        EXPECT_NEAR(t.RawToTemperature(static_cast<uint32_t>(raw), 1.0f), temp, 0.015) << temp;
        const int32_t found = t.TemperatureToRaw(static_cast<float>(temp));
        EXPECT_LE(std::abs(found - raw), 1) << temp;
    }
}

TEST(ThermoTable, DirectFillFromADataSetTable) {
    ThermoTable t;
    t.version = 3;
    t.header4[2] = 7.0f;
    std::vector<double> temps(16384);
    for (size_t i = 0; i < temps.size(); ++i) temps[i] = 0.25 * static_cast<double>(i) - 10.0;
    // A data set with one value too few and a null data set are both refused, and the placeholder
    // table stays as it was.
    EXPECT_FALSE(t.FillFromDataSet(temps.data(), 16383));
    EXPECT_FALSE(t.FillFromDataSet(nullptr, 16384));
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.RawToTemperature(4, 1.0f), -999.0f);
    ASSERT_TRUE(t.FillFromDataSet(temps.data(), temps.size()));
    EXPECT_EQ(t.count, 16384);
    // Pair i holds raw i; 0.25 x 4 - 10 gives -9, and 0.25 x 16383 - 10 gives 4085.75.
    EXPECT_EQ(t.pairs[4], (ThermoPair{4, -9.0f}));
    EXPECT_EQ(t.RawToTemperature(4, 1.0f), -9.0f);
    EXPECT_EQ(t.RawToTemperature(16383, 1.0f), 4085.75f);
    // Filling from a data set keeps the version and header fields that were set before.
    EXPECT_EQ(t.version, 3);
    EXPECT_EQ(t.header4[2], 7.0f);

    t.Clear();
    // Clear empties the pairs completely and does not keep the one-pair placeholder.
    EXPECT_TRUE(t.pairs.empty());
    EXPECT_EQ(t.RawToTemperature(4, 1.0f), -999.0f);
    EXPECT_EQ(t.TemperatureToRaw(0.0f), -1);
    ASSERT_TRUE(t.FillFromDataSet(temps.data(), temps.size()));  // usable again after a clear
    EXPECT_EQ(t.RawToTemperature(4, 1.0f), -9.0f);
}

namespace {
std::string I32(int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);  // the test machines are little-endian
    return s;
}
// Each point is 8 bytes: a raw int32 equal to its index, then a float temperature.
std::string Points(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += I32(i) + I32(0x41200000);  // 10.0f
    return s;
}
// Each magic string is 24 bytes. The cases below show the layouts after it: version 1000 has a
// count and then points. Version 3000 has an extra int32 before the count. Version 4000 has a
// 20-byte header of five floats before the count. Version 2000 has a table count, then offsets.
const std::string kV1 = "QUORIN THERMO TABLE 1000";
const std::string kV2 = "QUORIN THERMO TABLE 2000";
const std::string kV3 = "QUORIN THERMO TABLE 3000";
const std::string kV4 = "QUORIN THERMO TABLE 4000";
} // namespace

// Truncated and hostile files are refused and leave the table exactly as it was.
TEST(ThermoTable, RefusesTruncatedAndHostileFiles) {
    // The file holds two tables, so the valid indexes are 0 and 1.
    const std::string v2two = EncodeThermoTableFileV2000({Curve(2, Linear), Curve(3, Linear)});
    struct Case {
        const char* what;
        std::string bytes;
        int32_t index;
    } cases[] = {
        {"empty", "", 0},
        {"three bytes", "abc", 0},
        {"magic only", kV1, 0},
        {"v1 count 0", kV1 + I32(0), 0},
        {"v1 count 16385", kV1 + I32(16385) + Points(16385), 0},
        {"v1 points cut", kV1 + I32(3) + Points(2) + "1234567", 0},
        {"v1 negative count", kV1 + I32(-1), 0},
        {"magic differs at byte 23 (bare count out of range)", "QUORIN THERMO TABLE 100X" + I32(3) + Points(3), 0},
        {"v2 index 2 of 2", v2two, 2},
        {"v2 index -1", v2two, -1},
        {"v2 no table count", kV2, 0},
        {"v2 offsets cut", kV2 + I32(2) + I32(36), 1},
        {"v2 negative offset", kV2 + I32(1) + I32(-8) + I32(1) + Points(1), 0},
        {"v2 offset past end", kV2 + I32(1) + I32(1 << 30), 0},
        {"v2 offset at last bytes", kV2 + I32(1) + I32(34) + "xy", 0},
        {"v2 huge table count", kV2 + I32(INT32_MAX) + I32(32) + I32(1) + Points(1), 1 << 29},
        {"v3 header cut", kV3 + I32(0), 0},
        {"v3 count too big for file", kV3 + I32(0) + I32(1000) + Points(999), 0},
        {"v4 header cut", kV4 + std::string(19, '\0'), 0},
        {"v4 count 0", kV4 + std::string(20, '\0') + I32(0), 0},
        {"v4 points cut", kV4 + std::string(20, '\0') + I32(2) + Points(1), 0},
        {"bare count 0", I32(0) + Points(1), 0},
        {"bare count 16385", I32(16385) + Points(16385), 0},
        {"bare points cut", I32(5) + Points(4), 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ThermoTable t;
        FillIdentity(t);
        // Version 2 and header value 5 are set so that any partial overwrite by a failed load
        // would show up.
        t.version = 2;
        t.header4[2] = 5.0f;
        t.cameraType = 12;
        const std::vector<float> before = LookupOf(t);
        const std::vector<ThermoPair> pairsBefore = t.pairs;
        EXPECT_FALSE(t.LoadFromMemory(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.index)) << c.what;
        ASSERT_TRUE(WriteFileBytes(dir.file("bad.pyt"), c.bytes));
        EXPECT_FALSE(t.Load(dir.file("bad.pyt"), c.index)) << c.what;
        // LoadV4000 must also refuse every one of these byte layouts.
        EXPECT_FALSE(t.LoadV4000(dir.file("bad.pyt"))) << c.what;
        EXPECT_EQ(LookupOf(t), before) << c.what;
        EXPECT_EQ(t.pairs, pairsBefore) << c.what;
        // count must still be 16384 from FillIdentity, so a refused load has not reset it.
        EXPECT_EQ(t.count, 16384) << c.what;
        EXPECT_EQ(t.version, 2) << c.what;
        EXPECT_EQ(t.header4[2], 5.0f) << c.what;
    }
    ThermoTable t;
    // A path that does not exist fails to load.
    EXPECT_FALSE(t.Load(dir.file("missing.pyt"), 0));
}

TEST(ThermoTable, EdgeLayoutsThatDoLoad) {
    ThermoTable t;
    // A single point loads; its lookup is not rebuilt.
    const std::string one = kV1 + I32(1) + Points(1);
    ASSERT_TRUE(t.LoadFromMemory(reinterpret_cast<const uint8_t*>(one.data()), one.size(), 0));
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.RawToTemperature(0, 1.0f), -999.0f);
    // A headerless file keeps the version of the last table with a magic.
    const std::string bare = EncodeThermoTableFile(0, {{10, 1.0f}, {20, 2.0f}, {30, 3.0f}});
    ASSERT_TRUE(t.LoadFromMemory(reinterpret_cast<const uint8_t*>(bare.data()), bare.size(), 0));
    EXPECT_EQ(t.version, 1);
    // A headerless file is interpolated, not copied: raw 15 lies halfway between 10 and 20 and
    // reads 1.5.
    EXPECT_FLOAT_EQ(t.RawToTemperature(15, 1.0f), 1.5f);
    // Version 2000 chooses the table by index.
    const std::string v2 = EncodeThermoTableFileV2000({Curve(2, [](int) { return 5.0f; }), Curve(2, [](int) { return 6.0f; })});
    ASSERT_TRUE(t.LoadFromMemory(reinterpret_cast<const uint8_t*>(v2.data()), v2.size(), 1));
    // Only the two points of table 1 are copied, so raw 2 has no temperature.
    EXPECT_EQ(t.RawToTemperature(1, 1.0f), 6.0f);
    EXPECT_EQ(t.RawToTemperature(2, 1.0f), -999.0f);
}

// The capture thread rebuilds a version-4000 table while another thread reads it:
// every read gives a value of the old or of the new lookup, never anything else.
TEST(ThermoTable, ReadersDuringARebuildSeeOldOrNewValues) {
    const float header[5] = {0, 0, 30.0f, 0.0f, 50.0f};  // shift = 50 * (30 - internal temperature)
    std::vector<ThermoPair> pts;
    for (int r = 0; r < 16384; r += 128) pts.push_back({r, static_cast<float>(r) / 100.0f});
    const std::string bytes = EncodeThermoTableFile(4, pts, header);
    float sensor = 29.0f;  // shift 50
    ThermoTable t;
    t.cameraType = 13;
    t.sensorTemperature = &sensor;
    ASSERT_TRUE(t.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
    // a is read under a shift of +50 and b under a shift of -50.
    const float a = t.RawToTemperature(8000, 1.0f);
    sensor = 31.0f;  // shift -50
    ASSERT_TRUE(t.ApplySensorTemperature());
    const float b = t.RawToTemperature(8000, 1.0f);
    // The two values must differ; otherwise the reader's check could not catch a torn read.
    ASSERT_NE(a, b);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // The reader spins on raw 8000 until stop is set and counts any value that is neither a nor b.
    std::thread reader([&] {
        while (!stop.load()) {
            const float v = t.RawToTemperature(8000, 1.0f);
            if (v != a && v != b) bad.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        // Forty rebuilds alternate between the two internal temperatures while the reader runs.
        sensor = (i % 2) ? 31.0f : 29.0f;
        ASSERT_TRUE(t.ApplySensorTemperature());
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}
