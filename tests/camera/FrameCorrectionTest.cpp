#include "camera/sdk/FrameCorrection.h"
#include "sim/DataSetWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

SensorWindow Whole(const PixelCalibration& cal) { return SensorWindow{0, 0, cal.width, cal.height}; }

TEST(FrameCorrection, PixelFormulaAndClamp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint16_t raw;
        double gain, offset, nuc, factor;
        uint16_t want;
    };
    const Case cases[] = {
        {1000, 2.0, -100.5, 0.0, 1.0, 1899},  // 1899.5 truncates
        {20000, 1.0, 0.0, 0.0, 1.0, 16383},   {16383, 1.0, 0.0, 0.0, 1.0, 16383},
        {16384, 1.0, 0.0, 0.0, 1.0, 16383},   {0, 1.0, 0.0, 0.0, 1.0, 0},
        {100, 1.0, -100.5, 0.0, 1.0, 0},      {100, 1.0, 0.0, 50.0, 0.5, 75},
        {100, 1.0, 0.0, -99.25, 1.0, 0},      {100, 1.0, 0.0, -99.0, 1.0, 1},
        {100, nan, 0.0, 0.0, 1.0, 0},         {100, 1.0, 0.0, 0.0, std::numeric_limits<double>::infinity(), 16383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(CorrectPixel(c.raw, c.gain, c.offset, c.nuc, c.factor), c.want);
    }
}

// The whole-sensor correction that skips factors of 1 and NUC values of 0
// gives, pixel for pixel, what CorrectPixel gives, for calibrations of every
// shape: with such factors and NUC values, without them, and with values
// that send pixels below 0, beyond 14 bits, to infinity and to not-a-number.
TEST(FrameCorrection, ShapedCorrectionEqualsThePixelFormula) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    uint32_t seed = 9;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    auto unit = [&] { return double(next() >> 8) / double(1u << 24); };
    for (int shape = 0; shape < 4; ++shape) {
        const bool unitFactor = shape & 1, zeroNuc = shape & 2;
        SCOPED_TRACE(testing::Message() << "unit factor " << unitFactor << ", zero NUC " << zeroNuc);
        PixelCalibration cal;
        cal.Reset(67, 9);  // a width that is no multiple of the vector width
        const size_t n = cal.PixelCount();
        for (size_t i = 0; i < n; ++i) {
            cal.gain[i] = 0.9 + 0.2 * unit();
            cal.offset[i] = std::round(400.0 * (unit() - 0.5) * 4.0) / 4.0;
            cal.nuc[i] = zeroNuc ? (i % 2 ? 0.0 : -0.0) : 300.0 * (unit() - 0.5);
            cal.factor[i] = unitFactor ? 1.0 : 0.8 + 0.4 * unit();
        }
        // A few pixels far out.
        cal.gain[3] = nan;
        cal.offset[5] = -1e9;
        cal.offset[6] = 1e9;
        cal.gain[7] = inf;
        cal.gain[8] = -inf;
        if (!unitFactor) cal.factor[9] = nan;
        if (!zeroNuc) cal.nuc[10] = -inf;
        const CalibrationShape found = InspectCalibration(cal);
        EXPECT_EQ(found.unitFactor, unitFactor);
        EXPECT_EQ(found.zeroNuc, zeroNuc);
        std::vector<uint16_t> raw(n);
        for (size_t i = 0; i < n; ++i) raw[i] = uint16_t(i % 5 == 0 ? next() >> 16 : 3000 + next() % 200);
        raw[11] = 0;
        raw[12] = 65535;
        std::vector<uint16_t> frame = raw;
        ApplyCalibration(frame.data(), Whole(cal), cal, found);
        int diffs = 0;
        for (size_t i = 0; i < n; ++i)
            diffs += frame[i] != CorrectPixel(raw[i], cal.gain[i], cal.offset[i], cal.nuc[i], cal.factor[i]);
        EXPECT_EQ(diffs, 0);
        // Corrected from the camera's frame into another buffer: the same
        // pixels, and the camera's frame left as it was.
        const std::vector<uint16_t> camera = raw;
        std::vector<uint16_t> into(n, 1);
        ApplyCalibration(into.data(), camera.data(), Whole(cal), cal, found);
        EXPECT_EQ(into, frame);
        EXPECT_EQ(camera, raw);
        // A window that is not the whole sensor takes the plain road.
        std::vector<uint16_t> part(size_t(20) * 4, 5000), plain = part, partInto(part.size(), 1);
        const SensorWindow window{3, 2, 20, 4};
        ApplyCalibration(partInto.data(), part.data(), window, cal, found);
        ApplyCalibration(part.data(), window, cal, found);
        ApplyCalibration(plain.data(), window, cal);
        EXPECT_EQ(part, plain);
        EXPECT_EQ(partInto, plain);
    }
}

TEST(FrameCorrection, IdentityKeeps14BitValuesAndClampsTheRest) {
    PixelCalibration cal;
    cal.Reset(256, 80);
    std::vector<uint16_t> frame(cal.PixelCount());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(i);  // 0 .. 20479
    ApplyCalibration(frame.data(), Whole(cal), cal);
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i], std::min<size_t>(i, 16383)) << i;
    }
}

TEST(FrameCorrection, SimulatedFixedPatternComesOutFlat) {
    for (int32_t w : {384, 640}) {
        int32_t h = w == 384 ? 288 : 480;
        SCOPED_TRACE(w);
        DataSet ds = pyrsim::MakeSimulatedDataSet(w, h, 11);
        std::vector<uint16_t> frame(ds.calibration.PixelCount());
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = pyrsim::RawForLevel(ds.calibration, i, 6000.0);
        // The raw picture is not flat, the corrected one is.
        auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
        EXPECT_GT(*hi - *lo, 200);
        ApplyCalibration(frame.data(), Whole(ds.calibration), ds.calibration);
        for (size_t i = 0; i < frame.size(); ++i) ASSERT_NEAR(frame[i], 6000, 1) << i;
    }
}

TEST(FrameCorrection, WindowUsesItsOwnSensorPixelsAndStaysInside) {
    PixelCalibration cal;
    cal.Reset(8, 6);
    for (size_t i = 0; i < cal.PixelCount(); ++i) cal.offset[i] = static_cast<double>(i);  // offset = sensor index
    // A 4 x 2 window at (3, 2), in a buffer with guard values after it.
    SensorWindow win{3, 2, 4, 2};
    std::vector<uint16_t> buf(win.PixelCount() + 4, 7777);
    for (size_t i = 0; i < win.PixelCount(); ++i) buf[i] = 0;
    ApplyCalibration(buf.data(), win, cal);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(buf[r * 4 + c], (2 + r) * 8 + 3 + c);
    for (size_t i = win.PixelCount(); i < buf.size(); ++i) EXPECT_EQ(buf[i], 7777);

    // A window reaching past the sensor is corrected where it overlaps and
    // only clamped elsewhere.
    SensorWindow wide{6, 4, 4, 3};
    std::vector<uint16_t> f(wide.PixelCount(), 20000);
    f[0] = 10;
    ApplyCalibration(f.data(), wide, cal);
    EXPECT_EQ(f[0], 10 + 4 * 8 + 6);
    EXPECT_EQ(f[2], 16383);
    EXPECT_EQ(f[11], 16383);
}

TEST(FrameCorrection, DefectsTakeTheirNeighbourRow) {
    const int32_t W = 384, H = 288;
    auto fresh = [&] {
        std::vector<uint16_t> f(static_cast<size_t>(W) * H);
        for (int32_t r = 0; r < H; ++r)
            for (int32_t c = 0; c < W; ++c) f[static_cast<size_t>(r) * W + c] = static_cast<uint16_t>(r * 10 + c % 10);
        return f;
    };
    auto at = [&](const std::vector<uint16_t>& f, int32_t r, int32_t c) { return f[static_cast<size_t>(r) * W + c]; };
    const SensorWindow whole{0, 0, W, H};

    struct Case {
        const char* name;
        std::vector<DefectPixel> defects;
        int32_t row, col;   // pixel checked
        int32_t fromRow;    // row whose original value it must hold (-1: unchanged)
    };
    const Case cases[] = {
        {"y 0 after: outside, skipped", {{5, 0, 0}}, 287, 5, -1},
        {"y 0 before", {{5, 0, 1}}, 287, 5, 286},
        {"y 10 after", {{7, 10, 0}}, 277, 7, 278},
        {"y 287 before: outside", {{7, 287, 1}}, 0, 7, -1},
        {"y 287 after", {{7, 287, 0}}, 0, 7, 1},
        {"high flag bytes ignored", {{3, 20, 0xFFFFFFFF00000000ull}}, 267, 3, 268},
        {"column outside", {{384, 20, 1}, {-1, 20, 1}}, 267, 0, -1},
        {"row outside", {{3, 288, 0}, {3, -1, 1}, {3, -2, 1}}, 287, 3, -1},
        // The second entry copies the row the first one has just written.
        {"chained", {{9, 50, 0}, {9, 51, 0}}, 236, 9, 238},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> orig = fresh();
        std::vector<uint16_t> f = orig;
        ReplaceDefects(f.data(), whole, H, c.defects);
        EXPECT_EQ(at(f, c.row, c.col), c.fromRow < 0 ? at(orig, c.row, c.col) : at(orig, c.fromRow, c.col));
        // Nothing else moves except the listed targets.
        size_t changed = 0;
        for (size_t i = 0; i < f.size(); ++i) changed += f[i] != orig[i];
        EXPECT_LE(changed, c.defects.size());
    }

    // In a window the sensor rows are mapped, and a source outside the window
    // is skipped.
    SensorWindow win{4, 100, 16, 10};  // sensor rows 100 .. 109
    std::vector<uint16_t> f(win.PixelCount());
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint16_t>(i);
    std::vector<uint16_t> orig = f;
    // Sensor row 287 - 180 = 107 (window row 7), column 10 (window column 6).
    ReplaceDefects(f.data(), win, H, {{10, 180, 1}, {10, 187, 1}, {10, 178, 0}});
    EXPECT_EQ(f[7 * 16 + 6], orig[6 * 16 + 6]);
    EXPECT_EQ(f[0 * 16 + 6], orig[0 * 16 + 6]);  // source row 99 lies outside
    EXPECT_EQ(f[9 * 16 + 6], orig[9 * 16 + 6]);  // source row 110 lies outside
}

TEST(OffsetNuc, FlattensAUniformSceneAtTheReferenceLevel) {
    const int32_t W = 64, H = 48, frames = 5;
    PixelCalibration cal;
    cal.Reset(W, H);
    for (size_t i = 0; i < cal.PixelCount(); ++i) cal.gain[i] = 1.0 + (i % 7) * 0.01;
    std::vector<uint64_t> sums;
    std::vector<uint16_t> pattern(cal.PixelCount());
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint16_t>(3000 + (i * 37) % 500);
    for (int k = 0; k < frames; ++k) {
        std::vector<uint16_t> f = pattern;
        for (auto& v : f) v = static_cast<uint16_t>(v + (k % 2 ? 2 : -2));  // noise that averages away
        AccumulateFrame(sums, f.data(), f.size());
    }
    ComputeOffsetNuc(cal, Whole(cal), sums, frames, 6000);
    std::vector<uint16_t> f = pattern;
    ApplyCalibration(f.data(), Whole(cal), cal);
    for (size_t i = 0; i < f.size(); ++i) ASSERT_NEAR(f[i], 6000, 2) << i;
}

TEST(OffsetNuc, LevelIsTheMeanOfPerPixelMeans) {
    // Per-pixel means 10 (30 / 3), 3 (11 / 3 truncated), 0 and 7: 20 / 2 / 2.
    std::vector<uint64_t> sums = {30, 11, 2, 21};
    EXPECT_EQ(AccumulatedLevel(sums, 3, 2, 2), 5);
    // Taken as 16 bits unsigned.
    std::vector<uint64_t> big = {70000};
    EXPECT_EQ(AccumulatedLevel(big, 1, 1, 1), 70000 - 65536);
    EXPECT_EQ(AccumulatedLevel(sums, 0, 2, 2), 0);
}

TEST(OffsetNuc, Setting3Steps) {
    struct Case {
        int32_t d, step384, step640;
    };
    const Case cases[] = {
        {0, 0, 0},      {100, 0, 0},    {101, 0, 1},    {150, 0, 1},     {500, 0, 1},    {501, 0, 5},
        {1000, 0, 5},   {1001, -1, 5},  {2000, -1, 5},  {2001, -1, 20},  {-100, 0, 0},   {-101, 0, -1},
        {-501, 0, -5},  {-1001, 1, -5}, {-2001, 1, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(Setting3Step384(c.d), c.step384);
        EXPECT_EQ(Setting3Step640(c.d), c.step640);
    }
}

} // namespace
