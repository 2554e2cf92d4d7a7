// Which pixels each shape counts and what a sample holds.
#include <gtest/gtest.h>

#include <cmath>

#include "measure/Shapes.h"
#include "measure/ShapeFixtures.h"

using namespace shapetest;

namespace {

TemperatureSample Stats(CTemperatureBase& shape, const ImageBuffer& frame, const ThermoTable& table) {
    TemperatureSample s;
    shape.ComputeStats(frame, s, table);
    return s;
}

} // namespace

// The rectangle counts from its lower corner up to, but not including, its higher corner on each
// axis. So 10..20 covers columns and rows 10 to 19: 10 × 10 = 100 pixels. Corner coordinates are
// truncated before the edges are taken.
TEST(ShapeStats, RectangleCountsWithoutItsFarEdgesAndClipsToTheFrame) {
    ThermoTable table;
    MakeTenthTable(table);
    const ImageBuffer frame = FlatFrame(320, 240, 250);
    // For (300,200)-(400,300) in a 320 × 240 frame, columns 300..319 and rows 200..239 remain: 20
    // × 40 pixels. For the huge negative and positive corners, columns clip to 0..4 and rows to
    // all 240. A start column at or past the width counts nothing, and so does a zero-width
    // rectangle.
    struct Case {
        double x0, y0, x1, y1;
        int32_t count;
    } cases[] = {
        {10, 10, 20, 20, 100},
        {20, 20, 10, 10, 100},      // corners in either order
        {10.9, 10.9, 20.9, 20.9, 100},  // truncated toward zero
        {300, 200, 400, 300, 20 * 40},
        {-1e12, -5, 5, 1e12, 5 * 240},  // far outside: clipped, no overflow
        {330, 10, 400, 20, 0},
        {10, 10, 10, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
        CTemperatureRect r;
        // Each case uses a fresh rectangle, so two AddVertex calls always give exactly the two
        // corners.
        r.AddVertex(c.x0, c.y0);
        r.AddVertex(c.x1, c.y1);
        EXPECT_EQ(Stats(r, frame, table).PixelCount, c.count);
    }
}

TEST(ShapeStats, RectangleOverAWarmSceneGivesItsTemperatures) {
    ThermoTable table;
    MakeTenthTable(table);
    // Raw 200 to 299 across the columns: 20.0 to 29.9 degrees.
    const ImageBuffer frame = MakeFrame(320, 240, [](int32_t x, int32_t) { return uint16_t(200 + x % 100); });
    // Corners (0,0)-(100,10) cover columns 0..99 and rows 0..9, which is 1000 pixels holding each
    // raw value from 200 to 299 ten times.
    CTemperatureRect r;
    r.AddVertex(0, 0);
    r.AddVertex(100, 10);
    const TemperatureSample s = Stats(r, frame, table);
    EXPECT_EQ(s.PixelCount, 1000);
    EXPECT_EQ(s.RawMin, 200);
    EXPECT_EQ(s.RawMax, 299);
    // Each row sums 200..299 to 24950, and ten rows give 249500. RawAvg is 249, not 249.5, so the
    // raw average is rounded down. The temperature average keeps the fraction: 24.95.
    EXPECT_EQ(s.RawSum, int64_t(10) * (200 + 299) * 50);
    EXPECT_EQ(s.RawAvg, 249);
    EXPECT_NEAR(s.TempMin, 20.0f, 1e-3);
    EXPECT_NEAR(s.TempMax, 29.9f, 1e-3);
    EXPECT_NEAR(s.TempAvg, 24.95f, 1e-3);
    EXPECT_NEAR(s.TempSum, 24950.0f, 0.5);
}

TEST(ShapeStats, PixelsWithoutTemperatureCountOnlyInTheRawValues) {
    ThermoTable table;
    MakeTenthTable(table);
    // Left half raw 300 (30 degrees), right half raw 20000 (above the table: -999).
    const ImageBuffer frame = MakeFrame(40, 10, [](int32_t x, int32_t) { return uint16_t(x < 20 ? 300 : 20000); });
    CTemperatureRect r;
    r.AddVertex(0, 0);
    r.AddVertex(40, 10);
    TemperatureSample s = Stats(r, frame, table);
    // PixelCount and the raw values take in every pixel, including the 200 whose raw value maps to
    // no temperature. TempCount and the temperature figures take in only the 200 left pixels at 30
    // degrees.
    EXPECT_EQ(s.PixelCount, 400);
    EXPECT_EQ(s.RawMax, 20000);
    EXPECT_EQ(s.TempCount, 200);
    EXPECT_NEAR(s.TempMin, 30.0f, 1e-3);
    EXPECT_NEAR(s.TempMax, 30.0f, 1e-3);
    EXPECT_NEAR(s.TempAvg, 30.0f, 1e-3);

    // Only pixels without a temperature: the temperatures are missing, not 0.
    CTemperatureRect hot;
    hot.AddVertex(20, 0);
    hot.AddVertex(40, 10);
    s = Stats(hot, frame, table);
    EXPECT_EQ(s.PixelCount, 200);
    // Zero temperature-bearing pixels among 200 counted ones leave TempAvg and TempMin at
    // kNoTemperature. A shape that counts no pixels at all reports 0.0 instead, as the empty
    // polygon test below expects.
    EXPECT_EQ(s.TempAvg, kNoTemperature);
    EXPECT_EQ(s.TempMin, kNoTemperature);
}

TEST(ShapeStats, WideRawRangeAndNarrowRangeGiveTheSameResult) {
    ThermoTable table;
    MakeTenthTable(table);
    // Few pixels over a wide range (converted one by one) against many over a
    // narrow one (converted per raw value).
    const ImageBuffer wide = MakeFrame(64, 4, [](int32_t x, int32_t y) { return uint16_t(x * 200 + y); });
    CTemperatureRect r;
    r.AddVertex(0, 0);
    r.AddVertex(64, 4);
    TemperatureSample s = Stats(r, wide, table);
    // The expected figures come from converting each pixel's raw value on its own. This skips the
    // same kNoTemperature results the shape must skip, so whatever conversion strategy the shape
    // picks has to agree with it.
    double sum = 0, lo = 1e9, hi = -1e9;
    int n = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x) {
            const float t = table.RawToTemperature(uint32_t(x * 200 + y), 1.0f);
            if (t == kNoTemperature) continue;
            sum += t, lo = std::min<double>(lo, t), hi = std::max<double>(hi, t), ++n;
        }
    EXPECT_EQ(s.TempCount, n);
    EXPECT_NEAR(s.TempAvg, sum / n, 1e-3);
    EXPECT_FLOAT_EQ(s.TempMin, float(lo));
    EXPECT_FLOAT_EQ(s.TempMax, float(hi));
}

TEST(ShapeStats, CrossLineCountsAColumnAndARowAndNothingOutsideTheFrame) {
    ThermoTable table;
    MakeTenthTable(table);
    const ImageBuffer frame = FlatFrame(320, 240, 250);
    struct Case {
        double x, y;
        int32_t count;
    } cases[] = {
        {100, 100, 560},  // the crossing pixel twice
        {400, 100, 320},  // column outside: the row only
        {100, 300, 240},  // row outside: the column only
        {400, 300, 0},
        {-1e300, 5, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        CTemperatureCrossLine cross;
        // One click completes a cross, so AddVertex returns 1 at once.
        EXPECT_EQ(cross.AddVertex(c.x, c.y), 1);
        const TemperatureSample s = Stats(cross, frame, table);
        EXPECT_EQ(s.PixelCount, c.count);
        EXPECT_EQ(s.RawSum, int64_t(c.count) * 250);
        // With nothing counted, RawMin keeps its start value and TempAvg stays 0 rather than
        // kNoTemperature.
        if (c.count == 0) {
            EXPECT_EQ(s.RawMin, kRawMinStart);
            EXPECT_EQ(s.TempAvg, 0.0f);
        }
    }
}

TEST(ShapeStats, CircleRefusesASecondClickTooCloseInXOrY) {
    struct Case {
        double x, y;
        bool taken;
    } cases[] = {{103, 500, false}, {500, 103, false}, {96, 96, false}, {105, 105, true}};
    for (const Case& c : cases) {
        CTemperatureCircle circle;
        EXPECT_EQ(circle.AddVertex(100, 100), 0);
        EXPECT_EQ(circle.AddVertex(c.x, c.y), 0);
        EXPECT_EQ(circle.PointCount(), c.taken ? 2u : 1u) << c.x << "," << c.y;
    }
}

TEST(ShapeStats, CircleThirdClickSetsTheRotationAndCompletesIt) {
    CTemperatureCircle circle;
    circle.AddVertex(100, 100);
    circle.AddVertex(200, 160);
    // The centre is the middle of the two corners, (150,130). A click straight below it, with y
    // growing downward, gives 90 degrees. That angle is stored in both coordinates of the fourth
    // point.
    EXPECT_EQ(circle.AddVertex(150, 230), 1);  // straight below the centre (150, 130)
    const std::vector<ShapePoint> p = circle.Points();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[3].y, 90.0, 1e-4);
    EXPECT_EQ(p[3].x, p[3].y);
    EXPECT_EQ(circle.AddVertex(10, 10), 1);  // complete: no more points
    EXPECT_EQ(circle.PointCount(), 4u);
}

namespace {

void MakeCircle(CTemperatureCircle& c, double x0, double y0, double x1, double y1, double theta) {
    c.AddVertex(x0, y0);
    c.AddVertex(x1, y1);
    // A third click in the direction theta from the centre.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = theta / 180.0 * M_PI;
    c.AddVertex(cx + 10 * std::cos(r), cy + 10 * std::sin(r));
}

// Pixels counted by a circle as a set, compared with an analytic rotated ellipse.
void ExpectEllipse(double x0, double y0, double x1, double y1, double theta) {
    SCOPED_TRACE(testing::Message() << "theta " << theta);
    CTemperatureCircle circle;
    MakeCircle(circle, x0, y0, x1, y1, theta);
    const int32_t w = 320, h = 240;
    std::vector<uint8_t> counted(size_t(w) * h, 0);
    // Each run covers length pixels of row y starting at column x; the runs are painted into a
    // grid of the whole frame.
    for (const PixelRun& r : circle.PixelRuns(w, h))
        for (int32_t x = r.x; x < r.x + r.length; ++x) counted[size_t(r.y) * w + x] = 1;
    // For the box (100,60)-(220,160) the centre is (160,110) and the semi-axes are 60 and 50. That
    // ellipse's area is about 9425 pixels, well over the 1000 that the final assertion requires.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, a = std::fabs(x1 - x0) / 2, b = std::fabs(y1 - y0) / 2;
    const double t = theta / 180.0 * M_PI;
    int inside = 0, wrong = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            // Rotating the offset by minus theta puts it into the ellipse's own axes, where e < 1
            // means inside.
            const double u = dx * std::cos(t) + dy * std::sin(t), v = -dx * std::sin(t) + dy * std::cos(t);
            const double e = u * u / (a * a) + v * v / (b * b);
            if (e < 1.0) ++inside;
            // Near the boundary the one-degree table may go either way.
            if (std::fabs(std::sqrt(e) - 1.0) < 0.05) continue;
            if ((e < 1.0) != (counted[size_t(y) * w + x] == 1)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    ASSERT_GT(inside, 1000);
}

} // namespace

TEST(ShapeStats, CircleCountsTheInsideOfItsEllipse) {
    ExpectEllipse(100, 60, 220, 160, 0.0);
    ExpectEllipse(100, 60, 220, 160, 30.0);
    ExpectEllipse(100, 60, 220, 160, -120.0);
}

TEST(ShapeStats, CirclePixelsFollowTheGeometryAndTheFrame) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureCircle circle;
    MakeCircle(circle, 100, 60, 220, 160, 0.0);
    const ImageBuffer frame = FlatFrame(320, 240, 250);
    const int32_t whole = Stats(circle, frame, table).PixelCount;
    // About π·60·50 ≈ 9425 pixels, within 200.
    EXPECT_NEAR(whole, M_PI * 60 * 50, 200);
    // Moved half out of a smaller frame: fewer pixels, rebuilt for the new size.
    circle.SetVertex(4, 0, 100);
    const ImageBuffer small = FlatFrame(200, 200, 250);
    // This frame has another size, so the circle's pixels must be worked out again rather than
    // reused from the 320 × 240 sample.
    const int32_t half = Stats(circle, small, table).PixelCount;
    EXPECT_NEAR(half, whole / 2, 100);
}

TEST(ShapeStats, PolygonSquareCountsItsOutlineToo) {
    ThermoTable table;
    MakeTenthTable(table);
    const ImageBuffer frame = FlatFrame(64, 48, 250);
    CTemperaturePolygon poly;
    for (auto [x, y] : {std::pair{10, 10}, {20, 10}, {20, 20}, {10, 20}}) EXPECT_EQ(poly.AddVertex(x, y), 0);
    EXPECT_EQ(poly.Fill(frame), 1);
    const TemperatureSample s = Stats(poly, frame, table);
    // The polygon counts its outline too: corners 10..20 cover 11 × 11 = 121 pixels, against 100
    // for a rectangle with the same corners.
    EXPECT_EQ(s.PixelCount, 121);
    EXPECT_NEAR(s.TempAvg, 25.0f, 1e-4);
    EXPECT_EQ(poly.Mask().Bpp(), 8);
    // In the 8-bit mask, 0 marks a counted pixel and 255 one outside.
    EXPECT_EQ(poly.Mask().Row(15)[15], 0);
    EXPECT_EQ(poly.Mask().Row(30)[30], 255);
}

TEST(ShapeStats, PolygonUsesTheEvenOddRule) {
    ThermoTable table;
    MakeTenthTable(table);
    const ImageBuffer frame = FlatFrame(100, 100, 250);
    // A five-pointed star: its centre lies inside two crossings and is outside.
    CTemperaturePolygon star;
    for (int i = 0; i < 5; ++i) {
        // Vertices are joined in steps of 144 degrees from the top, which draws the crossing star.
        const double a = (-90 + i * 144) / 180.0 * M_PI;
        star.AddVertex(50 + 40 * std::cos(a), 50 + 40 * std::sin(a));
    }
    star.Fill(frame);
    EXPECT_EQ(star.Mask().Row(50)[50], 255);
    // The point (50,20) lies in the top spike, 30 above the centre, so it is counted.
    EXPECT_EQ(star.Mask().Row(20)[50], 0);
}

TEST(ShapeStats, PolygonBuildsItsMaskWhenSampledAndWhenTheFrameChanges) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperaturePolygon poly;
    for (auto [x, y] : {std::pair{10, 10}, {20, 10}, {20, 20}, {10, 20}}) poly.AddVertex(x, y);
    // No Fill: the first sample builds the mask.
    EXPECT_EQ(Stats(poly, FlatFrame(64, 48, 250), table).PixelCount, 121);
    // A smaller frame: rebuilt for its size, clipped.
    const TemperatureSample s = Stats(poly, FlatFrame(15, 15, 250), table);
    // The 15 × 15 frame clips the square 10..20 to columns and rows 10..14: 5 × 5 = 25.
    EXPECT_EQ(s.PixelCount, 25);
    EXPECT_EQ(poly.Mask().Width(), 15);
    // A dragged vertex is taken into account at the next sample.
    poly.SetVertex(2, 30, 20);
    poly.SetVertex(1, 30, 10);
    // With vertices 1 and 2 moved to x = 30, the square spans columns 10..30 and rows 10..20,
    // giving 21 × 11 pixels.
    EXPECT_EQ(Stats(poly, FlatFrame(64, 48, 250), table).PixelCount, 21 * 11);
}

TEST(ShapeStats, EmptyPolygonGivesZeroTemperatures) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperaturePolygon poly;
    const TemperatureSample s = Stats(poly, FlatFrame(64, 48, 250), table);
    // No vertices give no pixels. The raw minimum and maximum keep their start values, and every
    // temperature is 0.
    EXPECT_EQ(s.PixelCount, 0);
    EXPECT_EQ(s.RawMin, kRawMinStart);
    EXPECT_EQ(s.RawMax, kRawMaxStart);
    EXPECT_EQ(s.TempMin, 0.0f);
    EXPECT_EQ(s.TempMax, 0.0f);
    EXPECT_EQ(s.TempAvg, 0.0f);
}

TEST(ShapeStats, AFrameOfAnotherDepthCountsNothing) {
    ThermoTable table;
    MakeTenthTable(table);
    ImageBuffer colour;
    colour.CreateInMemory(32, 32, 24);
    CTemperatureRect r;
    r.AddVertex(0, 0);
    r.AddVertex(10, 10);
    // Only a frame of the depth the shapes read is sampled. A 24-bit frame, or a
    // default-constructed one, yields zero pixels.
    EXPECT_EQ(Stats(r, colour, table).PixelCount, 0);
    EXPECT_EQ(Stats(r, ImageBuffer(), table).PixelCount, 0);
}
