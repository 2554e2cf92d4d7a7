// When shapes sample, what their history keeps, their points, handles and drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <cstring>
#include <stdexcept>

#include "app/LumekApp.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "measure/ShapeFixtures.h"

using namespace shapetest;

namespace {

// Feeds a flat frame of raw 250 (25.0 degrees under the tenth table) at times from, from + step,
// ... up to until inclusive, and returns the times at which TakeSample answered 1.
std::vector<uint32_t> TakenTimes(CTemperatureBase& shape, uint32_t from, uint32_t step, uint32_t until) {
    ThermoTable table;
    MakeTenthTable(table);
    const ImageBuffer frame = FlatFrame(16, 16, 250);
    std::vector<uint32_t> taken;
    for (uint32_t t = from; t <= until; t += step)
        if (shape.TakeSample(frame, t, table) == 1) taken.push_back(t);
    return taken;
}

// Corners (2, 2) and (6, 6); the tests expect 16 pixels, a 4 by 4 block, so the far corner lies
// outside.
void MakeSquare(CTemperatureRect& r) {
    r.AddVertex(2, 2);
    r.AddVertex(6, 6);
}

} // namespace

// Due times count from the first sample, not the last: with 300 ms steps from 1000, 2200 is the
// first time at or past 1000 + 1000, and 3100 the first at or past 1000 + 2 * 1000; counting from
// the last sample would give 3400 instead.
TEST(ShapeSampling, SamplesWhenTheIntervalHasPassedSinceTheFirst) {
    CTemperatureRect r;
    MakeSquare(r);
    r.IntervalMs = 1000;
    EXPECT_EQ(TakenTimes(r, 1000, 300, 3400), (std::vector<uint32_t>{1000, 2200, 3100}));
    EXPECT_EQ(r.FirstTime, 1000u);
    EXPECT_EQ(r.LastTime, 3100u);
    EXPECT_EQ(r.SampleCount, 3);
    ASSERT_EQ(r.History().size(), 3u);
    EXPECT_EQ(r.History()[1].TimeMs, 2200u);
    EXPECT_EQ(r.History()[1].PixelCount, 16);
}

// A first sample at time 0 must still register as taken, so 1200 (first at or past 1000) and 2100
// follow it.
TEST(ShapeSampling, AFirstSampleAtTimeZeroCounts) {
    CTemperatureRect r;
    MakeSquare(r);
    r.IntervalMs = 1000;
    EXPECT_EQ(TakenTimes(r, 0, 300, 2400), (std::vector<uint32_t>{0, 1200, 2100}));
    EXPECT_TRUE(r.HasFirstSample());
    EXPECT_EQ(r.FirstTime, 0u);
}

// Each sample lands exactly on its due time; 2200 * 1000000 is past 2^31, and starting at
// 4000000000 the 32-bit clock passes 2^32 after about 295 samples.
TEST(ShapeSampling, DueTestDoesNotOverflowOnLongRuns) {
    CTemperatureRect r;
    MakeSquare(r);
    r.IntervalMs = 1000000;
    ThermoTable table;
    MakeTenthTable(table);
    const ImageBuffer frame = FlatFrame(16, 16, 250);
    // 2200 samples: the count times the interval passes 2^31, and the
    // millisecond clock wraps on the way.
    uint32_t t = 4000000000u;
    for (int i = 0; i < 2200; ++i, t += 1000000u) ASSERT_EQ(r.TakeSample(frame, t, table), 1) << i;
    // After the loop t is the next due time: half an interval earlier is not due, and t itself is.
    EXPECT_FALSE(r.IsSampleDue(t - 500000u));
    EXPECT_TRUE(r.IsSampleDue(t));
    // A clock that went back is not due.
    EXPECT_FALSE(r.IsSampleDue(t - 3000000u));
}

// In live mode every call samples whatever the interval, the history holds a single entry that
// ends with the last time (40), and the count still counts all four calls.
TEST(ShapeSampling, LiveModeKeepsOneSampleAndTracksThePeaks) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureRect r;
    MakeSquare(r);
    r.Live = 1;
    r.IntervalMs = 1000000;  // ignored in live mode
    const uint16_t maxima[] = {300, 500, 400, 20000};
    uint32_t t = 0;
    for (uint16_t m : maxima) {
        // Raw 250 everywhere except pixel (3, 3), which lies inside the square and carries this
        // frame's maximum.
        const ImageBuffer frame = MakeFrame(16, 16, [m](int32_t x, int32_t y) { return uint16_t(x == 3 && y == 3 ? m : 250); });
        EXPECT_EQ(r.TakeSample(frame, t += 10, table), 1);
    }
    EXPECT_EQ(r.History().size(), 1u);
    EXPECT_EQ(r.History()[0].TimeMs, 40u);
    EXPECT_EQ(r.SampleCount, 4);
    // The peaks run over all samples: 300, then 500, then 400 leaves 500, and 20000 is not taken;
    // the minimum comes from the 250 background.
    EXPECT_EQ(r.PeakMax, 500);  // 20000 lies above the peak range
    EXPECT_EQ(r.PeakMin, 250);
}

TEST(ShapeSampling, AnEmptySampleLeavesThePeaks) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureRect r;
    // Both corners lie beyond the 16 by 16 frame, so no pixel falls inside.
    r.AddVertex(100, 100);
    r.AddVertex(120, 120);  // outside the frame
    r.Live = 1;
    r.TakeSample(FlatFrame(16, 16, 250), 5, table);
    EXPECT_EQ(r.PeakMax, kRawMaxStart);
    EXPECT_EQ(r.PeakMin, kRawMinStart);
    EXPECT_EQ(r.History()[0].PixelCount, 0);
}

TEST(ShapeSampling, PointsReadTheirPixelAndZeroOutsideTheFrame) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureDot dots;
    dots.AddVertex(3.7, 5.2);
    dots.AddVertex(40, 2);
    // Pixel (x, y) holds 100 * y + x, so a reading names its pixel: 503 is (3, 5).
    const ImageBuffer frame = MakeFrame(16, 16, [](int32_t x, int32_t y) { return uint16_t(100 * y + x); });
    // The first call is not live and adds one reading; the two live calls that follow replace it,
    // so one reading remains, stamped 300.
    EXPECT_EQ(dots.TakeSample(frame, 100, table), 1);
    dots.Live = 1;
    EXPECT_EQ(dots.TakeSample(frame, 200, table), 1);
    EXPECT_EQ(dots.TakeSample(frame, 300, table), 1);
    // Live mode replaces the first reading.
    ASSERT_EQ(dots.GetPoint(0).Readings.size(), 1u);
    EXPECT_EQ(dots.GetPoint(0).Readings[0].Raw, 503);
    // Point (3.7, 5.2) reads pixel (3, 5), and 503 / 10 gives 50.3 degrees; point (40, 2) lies
    // past the 16-pixel width and reads 0.
    EXPECT_NEAR(dots.GetPoint(0).Readings[0].Temp, 50.3f, 1e-3);
    EXPECT_EQ(dots.GetPoint(0).Readings[0].TimeMs, 300u);
    EXPECT_EQ(dots.GetPoint(1).Readings[0].Raw, 0);
    EXPECT_EQ(dots.SampleCount, 3);
    // GetPoint checks its index and throws std::out_of_range past the last point.
    EXPECT_THROW(dots.GetPoint(2), std::out_of_range);
}

// Labels run through fullwidth A to Z, then repeat with a suffix 2 from index 26 and 3 from index
// 52; colours also repeat after 26, and a new point is shown.
TEST(ShapePoints, LabelsAndColoursRepeatEvery26) {
    CTemperatureDot dots;
    for (int i = 0; i < 53; ++i) dots.AddVertex(i, i);
    EXPECT_EQ(PointLabel(0), "Ａ");
    EXPECT_EQ(PointLabel(25), "Ｚ");
    EXPECT_EQ(PointLabel(26), "Ａ2");
    EXPECT_EQ(PointLabel(52), "Ａ3");
    EXPECT_EQ(dots.GetPoint(26).Color, 0x0000FFu);
    EXPECT_EQ(dots.GetPoint(1).Color, 0x00FF00u);
    EXPECT_EQ(dots.GetPoint(25).Color, 0x4040FFu);
    EXPECT_EQ(dots.GetPoint(26).Show, 1);
}

// The hit test is a box around each vertex, not a distance: (14.9, 5.1) lies 4.9 off on both axes,
// about 6.9 away, and still hits, while exactly 5 off on one axis misses.
TEST(ShapeHandles, HitWithinFiveAndMoveTheVertex) {
    CTemperatureRect r;
    r.AddVertex(10, 10);
    r.AddVertex(50, 40);
    EXPECT_EQ(r.HitVertex(14.9, 5.1), 0);
    EXPECT_EQ(r.HitVertex(15, 10), -1);
    EXPECT_EQ(r.HitVertex(48, 43), 1);
    // SetVertex answers 1 for an existing vertex and 0 for an index past the last one, which
    // leaves the shape unchanged.
    EXPECT_EQ(r.SetVertex(1, 60, 45), 1);
    EXPECT_EQ(r.SetVertex(2, 60, 45), 0);
    EXPECT_EQ(r.Points()[1], (ShapePoint{60, 45}));

    CTemperatureDot dots;
    dots.AddVertex(30, 30);
    // (33, 27) is 3 off on each axis from (30, 30), inside the box.
    EXPECT_EQ(dots.HitVertex(33, 27), 0);
    EXPECT_EQ(dots.SetVertex(0, 1, 2), 1);
    EXPECT_EQ(dots.GetPoint(0).X, 1);
}

// An empty circle has no handles and refuses every move.
TEST(ShapeHandles, CircleHandlesResizeRotateAndMove) {
    CTemperatureCircle c;
    EXPECT_EQ(c.HitVertex(0, 0), -1);
    EXPECT_EQ(c.SetVertex(0, 0, 0), 0);
    c.AddVertex(100, 100);
    c.AddVertex(200, 160);
    c.AddVertex(250, 130);  // theta 0
    // Corners, then the centre.
    EXPECT_EQ(c.HitVertex(100, 100), 0);
    EXPECT_EQ(c.HitVertex(200, 160), 1);
    EXPECT_EQ(c.HitVertex(100, 160), 2);
    EXPECT_EQ(c.HitVertex(200, 100), 3);
    EXPECT_EQ(c.HitVertex(150, 130), 4);

    // Resize about the fixed centre.
    EXPECT_EQ(c.SetVertex(1, 210, 170), 1);
    std::vector<ShapePoint> p = c.Points();
    EXPECT_EQ(p[1], (ShapePoint{210, 170}));
    EXPECT_EQ(p[0], (ShapePoint{90, 90}));

    // Rotate: corner (x1, y0) = (210, 90) dragged to straight below the
    // centre (150, 130): alpha = atan2(-40, 60), beta = 90 degrees, and the
    // angle is f(alpha) - f(beta) with f(v) = 360 - v for v >= 0, else -v.
    EXPECT_EQ(c.SetVertex(3, 150, 230), 1);
    p = c.Points();
    const double expected = 33.690067525979785 - 270.0;
    // The angle is kept in the y of the fourth point; its x is left as it was.
    EXPECT_NEAR(p[3].y, expected, 1e-4);
    EXPECT_EQ(p[3].x, 0.0);  // keeps the old value

    // Move: the centre lands on the mouse; answers 0.
    EXPECT_EQ(c.SetVertex(4, 160, 140), 0);
    p = c.Points();
    EXPECT_EQ(p[0], (ShapePoint{100, 100}));
    EXPECT_EQ(p[1], (ShapePoint{220, 180}));
    EXPECT_EQ(c.SetVertex(5, 1, 1), 0);
}

// Screen points are (image - origin) * scale: with origin (5, 10) and scale 2, corner (30, 40)
// lands at (50, 60). Both calls use the view's current pen, width 2 and colour 0x00FF00 (65280).
TEST(ShapeDrawing, OutlinesGoThroughTheCanvasInScreenCoordinates) {
    CanvasRecorder rec;
    ImageBuffer view;
    view.Create(200, 200, 24);
    view.SetPen(2, 0x00FF00);
    CTemperatureRect r;
    r.AddVertex(10, 20);
    // The rubber band closes the rectangle between the one vertex and the mouse at (30, 40), with
    // identity origin and scale.
    r.DrawRubberBand(view, 0, 0, 1, 1, 30, 40);
    r.AddVertex(30, 40);
    r.DrawOutline(view, 5, 10, 2, 2);
    ASSERT_EQ(rec.log.calls.size(), 2u);
    EXPECT_EQ(rec.log.calls[0], "poly 10,20 10,40 30,40 30,20 10,20 pen 2:65280");
    EXPECT_EQ(rec.log.calls[1], "poly 10,20 10,60 50,60 50,20 10,20 pen 2:65280");
}

// A point draws a cross reaching 4 pixels left or up and 3 right or down, then four black label
// copies shifted one pixel up, down, left and right, and the label in its own colour on top: five
// texts per point. The point's own pen is used, and the view's pen is put back afterwards.
TEST(ShapeDrawing, PointsDrawCrossAndHaloedLabelAndLeaveThePen) {
    CanvasRecorder rec;
    ImageBuffer view;
    view.Create(200, 200, 24);
    view.SetPen(1, 0x123456);
    CTemperatureDot dots;
    dots.AddVertex(50, 60);
    dots.DrawOutline(view, 0, 0, 1, 1);
    const std::vector<std::string> expected = {
        "move 46,60 pen 2:255",  "line 53,60 pen 2:255",        "move 50,56 pen 2:255",
        "line 50,63 pen 2:255",  "text 50,61 Ａ 0 pen 2:255",   "text 51,60 Ａ 0 pen 2:255",
        "text 50,59 Ａ 0 pen 2:255", "text 49,60 Ａ 0 pen 2:255", "text 50,60 Ａ 255 pen 2:255",
    };
    EXPECT_EQ(rec.log.calls, expected);
    EXPECT_EQ(view.Pen().colour, 0x123456u);
    EXPECT_EQ(view.Pen().width, 1);
}

// One polyline for the ellipse, then four calls for each of the five handles, all in a black pen
// of width 1, with the view's pen put back.
TEST(ShapeDrawing, CircleDrawsItsEllipseAndBlackHandles) {
    CanvasRecorder rec;
    ImageBuffer view;
    view.Create(300, 300, 24);
    view.SetPen(2, 0x00FF00);
    CTemperatureCircle c;
    c.AddVertex(100, 100);
    c.AddVertex(200, 160);
    c.AddVertex(250, 130);
    c.DrawOutline(view, 0, 0, 1, 1);
    ASSERT_EQ(rec.log.calls.size(), 1u + 5 * 4);
    // With corners (100, 100) and (200, 160) the centre is (150, 130) and the half-width a is 50,
    // so t = 0 starts at (200, 130).
    EXPECT_EQ(rec.log.calls[0].rfind("poly 200,130 ", 0), 0u);  // t = 0 at (cx + a, cy)
    EXPECT_NE(rec.log.calls[0].find(" pen 2:65280"), std::string::npos);
    // The first handle's mark runs from x - 2 to x + 3 around corner (100, 100).
    EXPECT_EQ(rec.log.calls[1], "move 98,100 pen 1:0");
    EXPECT_EQ(rec.log.calls[2], "line 103,100 pen 1:0");
    EXPECT_EQ(view.Pen().colour, 0x00FF00u);
}

// A cross line spans 480 pixels down and 640 across in image units, scaled like any point: at
// scale 0.5 the mark at (20, 30) with origin (10, 10) becomes (5, 10), with lines of 240 and 320.
TEST(ShapeDrawing, CrossLineAndPolygonOutlines) {
    CanvasRecorder rec;
    ImageBuffer view;
    view.Create(300, 300, 24);
    CTemperatureCrossLine cross;
    cross.DrawRubberBand(view, 0, 0, 1, 1, 7, 9);
    cross.AddVertex(20, 30);
    cross.DrawOutline(view, 10, 10, 0.5, 0.5);
    CTemperaturePolygon poly;
    poly.AddVertex(1, 2);
    poly.AddVertex(3, 4);
    // The polygon's rubber band is an open path through the vertices to the mouse, while its
    // outline closes back to the first vertex.
    poly.DrawRubberBand(view, 0, 0, 1, 1, 5, 6);
    poly.DrawOutline(view, 0, 0, 1, 1);
    const std::vector<std::string> expected = {
        "move 7,0 pen 1:0", "line 7,480 pen 1:0", "move 0,9 pen 1:0", "line 640,9 pen 1:0",
        "move 5,0 pen 1:0", "line 5,240 pen 1:0", "move 0,10 pen 1:0", "line 320,10 pen 1:0",
        "poly 1,2 3,4 5,6 pen 1:0", "poly 1,2 3,4 1,2 pen 1:0",
    };
    EXPECT_EQ(rec.log.calls, expected);
}

TEST(ShapeDrawing, DrawingLeavesTheHistoryAlone) {
    CanvasRecorder rec;
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureRect r;
    MakeSquare(r);
    r.TakeSample(FlatFrame(16, 16, 250), 1, table);
    const TemperatureSample before = r.History()[0];
    ImageBuffer view;
    view.Create(64, 64, 24);
    r.DrawOutline(view, 0, 0, 1, 1);
    ImageBuffer chart;
    chart.Create(64, 64, 24);
    r.DrawLegend(chart, 0, 0, 64, 64, &table, 0.5f, 1);
    // The sample is compared byte for byte, so drawing the outline or the legend may not touch any
    // of it.
    EXPECT_EQ(std::memcmp(&before, &r.History()[0], sizeof before), 0);
}

// Following the expected values with times in seconds (100000 ms read as 100): the view from 0 to
// 120 puts three quarters at 90, so the newest sample at 100 needs a scroll of 10; from 10 to 130
// that point is 100 and nothing scrolls, and a sample at 101 asks for 1. No samples, or a newest
// sample left of that point, answers 0.
TEST(ShapeChart, ScrollKeepsTheNewestSampleAtThreeQuarters) {
    ThermoTable table;
    MakeTenthTable(table);
    CTemperatureRect r;
    MakeSquare(r);
    EXPECT_EQ(r.ChartScroll(0, 120), 0);
    const ImageBuffer frame = FlatFrame(16, 16, 250);
    r.TakeSample(frame, 0, table);
    r.TakeSample(frame, 100000, table);
    EXPECT_EQ(r.ChartScroll(0, 120), 10);
    EXPECT_EQ(r.ChartScroll(10, 130), 0);
    r.TakeSample(frame, 101000, table);
    EXPECT_EQ(r.ChartScroll(10, 130), 1);
    EXPECT_EQ(r.ChartScroll(200, 300), 0);
}

TEST(ShapeList, OwnsDrawsInOrderAndRemoves) {
    CanvasRecorder rec;
    ImageBuffer view;
    view.Create(64, 64, 24);
    auto list = std::make_unique<ShapeList>();
    // A null shape is refused with 0; shapes that are added belong to the list, which deletes
    // them.
    EXPECT_EQ(list->Add(nullptr), 0);
    auto* first = new CTemperaturePolygon;
    first->AddVertex(1, 1);
    first->AddVertex(2, 2);
    auto* second = new CTemperatureRect;
    second->AddVertex(5, 5);
    second->AddVertex(6, 6);
    EXPECT_EQ(list->Add(first), 1);
    EXPECT_EQ(list->Add(second), 1);
    // Shapes draw in the order they were added.
    EXPECT_EQ(list->DrawAll(view, 0, 0, 1, 1), 1);
    ASSERT_EQ(rec.log.calls.size(), 2u);
    EXPECT_EQ(rec.log.calls[0].rfind("poly 1,1", 0), 0u);
    EXPECT_EQ(rec.log.calls[1].rfind("poly 5,5", 0), 0u);

    EXPECT_EQ(list->RemoveAndDelete(first), 1);
    // Removing a shape that is no longer in the list answers 0.
    EXPECT_EQ(list->RemoveAndDelete(first), 0);
    EXPECT_EQ(list->Count(), 1u);
    EXPECT_TRUE(list->Contains(second));
    EXPECT_FALSE(list->Contains(first));

    // An inactive list draws nothing but still answers 1.
    list->Active = 0;
    rec.log.calls.clear();
    EXPECT_EQ(list->DrawAll(view, 0, 0, 1, 1), 1);
    EXPECT_TRUE(rec.log.calls.empty());
}

// A live window's capture thread draws the list while the user-interface
// thread adds, drags and removes shapes.
TEST(ShapeList, DrawingFromAnotherThreadWhileShapesChange) {
    // The drawing thread loops over DrawAll while this thread adds shapes, grows them and removes
    // them.
    ShapeList list;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread capture([&] {
        ImageBuffer view;
        view.CreateInMemory(64, 64, 24);  // no drawing context: the shapes run, nothing is recorded
        while (!stop) {
            list.DrawAll(view, 0, 0, 1, 1);
            ++passes;
        }
    });
    // Each round adds a polygon and a points shape and drags the polygon's first vertex after
    // every vertex added; the polygon is always removed, the points shape only on odd rounds.
    for (int round = 0; round < 200; ++round) {
        auto* poly = new CTemperaturePolygon;
        list.Add(poly);
        auto* dots = new CTemperatureDot;
        list.Add(dots);
        for (int i = 0; i < 20; ++i) {
            poly->AddVertex(i, i);
            dots->AddVertex(i, 2 * i);
            poly->SetVertex(0, i, 0);
        }
        list.RemoveAndDelete(poly);
        if (round % 2) list.RemoveAndDelete(dots);
    }
    // Let the drawing thread make at least one pass over the final list.
    const int seen = passes.load();
    while (passes.load() < seen + 2) std::this_thread::yield();
    // Stopping only after the extra passes makes sure the last changes were drawn at least once.
    stop = true;
    capture.join();
    // One points shape survives from each of the 100 even rounds.
    EXPECT_EQ(list.Count(), 100u);
}

namespace {

// A canvas whose drawing holds until it is let go.
class HeldCanvas final : public ImageCanvas {
public:
    // Shared by the test thread and the drawing thread; the first line, polyline or text sets
    // entered and then spins until release is set.
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> release{false};
    void MoveTo(int32_t, int32_t) override {}
    void LineTo(int32_t, int32_t) override { Hold(); }
    void Polyline(const CanvasPoint*, int32_t) override { Hold(); }
    void Rectangle(const PixRect&) override {}
    void Ellipse(const PixRect&) override {}
    void Text(int32_t, int32_t, std::string_view, ColorRef, const ColorRef*) override { Hold(); }
    CanvasSize TextExtent(std::string_view) override { return {8, 16}; }

private:
    static void Hold() {
        entered = true;
        while (!release) std::this_thread::yield();
    }
};

} // namespace

// While a drawing of the list (a live window's picture composer drawing
// thousands of points) is under way, the user-interface thread adds, moves,
// samples and removes shapes without waiting for it; a shape removed
// meanwhile goes once the drawing is done with it.
TEST(ShapeList, ChangesDoNotWaitForADrawingUnderWay) {
    // Every canvas made from here on is a HeldCanvas; both flags are reset before any drawing
    // starts.
    SetImageCanvasFactory([](ImageBuffer&) -> std::unique_ptr<ImageCanvas> { return std::make_unique<HeldCanvas>(); });
    HeldCanvas::entered = false;
    HeldCanvas::release = false;
    {
        ShapeList list;
        auto* dots = new CTemperatureDot;
        dots->AddVertex(2, 2);
        dots->AddVertex(5, 5);
        list.Add(dots);
        auto* rect = new CTemperatureRect;
        rect->AddVertex(1, 1);
        rect->AddVertex(6, 6);
        list.Add(rect);
        // This drawing stops inside the first shape it draws and stays there until release.
        std::thread composer([&] {
            ImageBuffer view;
            view.Create(32, 32, 24);
            list.DrawAll(view, 0, 0, 1, 1);
        });
        while (!HeldCanvas::entered) std::this_thread::yield();
        // The drawing is held inside the first shape: none of this waits for it.
        auto changes = std::async(std::launch::async, [&] {
            auto* more = new CTemperatureRect;
            EXPECT_EQ(list.Add(more), 1);
            // ChangeShapes runs the given edit; the rectangle's first vertex answers 0.
            list.ChangeShapes([&] { EXPECT_EQ(more->AddVertex(3, 3), 0); });
            EXPECT_EQ(dots->SetVertex(1, 7, 7), 1);
            EXPECT_EQ(dots->HitVertex(7, 7), 1);
            ThermoTable table;
            MakeTenthTable(table);
            EXPECT_EQ(dots->TakeSample(FlatFrame(8, 8, 250), 0, table), 1);
            EXPECT_EQ(list.RemoveAndDelete(dots), 1);
            EXPECT_EQ(list.RemoveAndDelete(rect), 1);
            EXPECT_EQ(list.Count(), 1u);
        });
        // A change that waited on the held drawing would time out here and fail the test; release
        // still follows, so a blocked change can finish and the join cannot hang.
        EXPECT_EQ(changes.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the changes waited";
        HeldCanvas::release = true;
        composer.join();
        changes.wait();
    }
    // Later tests get the default canvases back.
    SetImageCanvasFactory(nullptr);
}

namespace {

// A canvas that counts the labels drawn and, at a chosen one, makes the list
// inactive as a closing window does from its own thread.
class ClosingCanvas final : public ImageCanvas {
public:
    // Only the drawing thread counts texts; closeAt and list are set before the thread starts.
    static inline std::atomic<int> texts{0};
    static inline int closeAt = 0;
    static inline ShapeList* list = nullptr;
    void MoveTo(int32_t, int32_t) override {}
    void LineTo(int32_t, int32_t) override {}
    void Polyline(const CanvasPoint*, int32_t) override {}
    void Rectangle(const PixRect&) override {}
    void Ellipse(const PixRect&) override {}
    void Text(int32_t, int32_t, std::string_view, ColorRef, const ColorRef*) override {
        // The list is switched off from inside the drawing, as a window closing from its own
        // thread would do.
        if (++texts == closeAt) list->Active = 0;
    }
    CanvasSize TextExtent(std::string_view) override { return {8, 16}; }
};

} // namespace

// A window that closes while its composer draws the largest points shape a
// file may hold: the drawing stops once the point under way is drawn (each
// point draws five label texts), whatever shapes came before it; a drawing
// that is not called off draws every point.
TEST(ShapeList, ADrawingOfThousandsOfPointsStopsAtThePointUnderWayOnceTheListIsInactive) {
    SetImageCanvasFactory([](ImageBuffer&) -> std::unique_ptr<ImageCanvas> { return std::make_unique<ClosingCanvas>(); });
    constexpr int kPoints = 10000;
    const struct {
        int closeAtPoint;  // 0: never
        bool rectFirst;
    } cases[] = {{1, false}, {2, true}, {4321, false}, {kPoints, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closeAtPoint);
        ShapeList list;
        if (c.rectFirst) {
            auto* rect = new CTemperatureRect;
            rect->AddVertex(1, 1);
            rect->AddVertex(6, 6);
            list.Add(rect);
        }
        auto* dots = new CTemperatureDot;
        // The points form a 100 by 100 grid.
        for (int i = 0; i < kPoints; ++i) dots->AddVertex(i % 100, i / 100);
        list.Add(dots);
        ClosingCanvas::texts = 0;
        // Point n draws texts 5n - 4 to 5n, so 5n - 2 falls on its third label copy; for 0 the
        // target is -2, which the count never reaches.
        ClosingCanvas::closeAt = c.closeAtPoint * 5 - 2;  // within the point's label
        ClosingCanvas::list = &list;
        std::thread composer([&] {
            ImageBuffer view;
            view.Create(128, 128, 24);
            list.DrawAll(view, 0, 0, 1, 1);
        });
        composer.join();
        // A rectangle draws no text, so it does not change the count; the point under way finishes
        // all five of its texts.
        EXPECT_EQ(ClosingCanvas::texts.load(), 5 * (c.closeAtPoint ? c.closeAtPoint : kPoints));
    }
    // Clears the pointer to the list, which has already been destroyed.
    ClosingCanvas::list = nullptr;
    SetImageCanvasFactory(nullptr);
}
