// Charts leave out the curves that lie wholly under the curves drawn after
// them. These tests hold what that rests on against the Qt canvas: the pixels
// a 2-pixel curve may and certainly does paint; and that a chart of points
// paints the very pixels it painted when it drew every curve in turn, also
// when the chart window's worker draws it and the window shows it.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MeasureWindowFixture.h"
#include "measure/ShapeFixtures.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/PictureFiles.h"
#include "measure/CurveCover.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "platform/FileAccess.h"
#include "support/LiveWindowFixture.h"

namespace {

constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kInk = 0x0000FF;

class CurveCoverTest : public pyrtest::MeasureWindowTest {
protected:
    ThermoTable table;

    void SetUp() override {
        MeasureWindowTest::SetUp();
        shapetest::MakeTenthTable(table);
    }

    // Whether picture pixel (x, y) (y counted down from the top) is not white.
    static bool Painted(const ImageBuffer& b, int x, int y) {
        const uint8_t* p = b.Row(b.Height() - 1 - y) + 3 * x;
        return !(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF);
    }

    static bool SamePixels(const ImageBuffer& a, const ImageBuffer& b, std::string* where) {
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        for (int y = 0; y < a.Height(); ++y)
            if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 3) != 0) {
                for (int x = 0; x < a.Width(); ++x)
                    if (std::memcmp(a.Row(y) + 3 * x, b.Row(y) + 3 * x, 3) != 0) {
                        *where = "(" + std::to_string(x) + ", " + std::to_string(a.Height() - 1 - y) + ")";
                        break;
                    }
                return false;
            }
        return true;
    }

    // A points shape of n points on one row of a frame, sampled `samples`
    // times at the given times, each point reading raw(point, sample).
    template <class Raw>
    CTemperatureDot* SampledPoints(ShapeList& list, int n, int samples, uint32_t stepMs, Raw raw) {
        auto* dots = new CTemperatureDot;
        for (int i = 0; i < n; ++i) dots->AddVertex(i, 0);
        list.Add(dots);
        for (int s = 0; s < samples; ++s) {
            ImageBuffer frame = MakeRow(n, [&](int i) { return raw(i, s); });
            dots->TakeSample(frame, 1000 + uint32_t(s) * stepMs, table);
        }
        return dots;
    }

    template <class Value>
    static ImageBuffer MakeRow(int n, Value value) {
        ImageBuffer frame;
        frame.CreateInMemory(n, 1, 16);
        auto* row = reinterpret_cast<uint16_t*>(frame.Row(0));
        for (int i = 0; i < n; ++i) row[i] = uint16_t(value(i));
        return frame;
    }
};

// A one-pixel line at (0, 0), (1, 0), (0, 1), (1, 1), as a chart draws a curve.
void DrawTwoPixelCurve(ImageBuffer& dc, std::vector<CanvasPoint> points) {
    dc.SetPen(1, kInk);
    const CanvasPoint steps[4] = {{0, 0}, {1, 0}, {-1, 1}, {1, 0}};
    for (const CanvasPoint& step : steps) {
        for (CanvasPoint& p : points) {
            p.x += step.x;
            p.y += step.y;
        }
        dc.Canvas().Polyline(points.data(), int32_t(points.size()));
    }
}

TEST_F(CurveCoverTest, TheCanvasPaintsWithinEachCurvesPossiblePixelsAndAllItsCertainOnes) {
    // Segments of every kind, then polylines like a chart's curves: short
    // steps, runs up and down one column, steep and flat, crossing the plot.
    std::vector<std::vector<CanvasPoint>> lines = {
        {{20, 20}, {60, 20}},  {{20, 20}, {20, 60}},  {{20, 20}, {60, 60}},  {{60, 20}, {20, 60}},
        {{20, 20}, {80, 41}},  {{20, 50}, {80, 29}},  {{20, 20}, {31, 80}},  {{40, 20}, {29, 80}},
        {{30, 30}, {31, 31}},  {{30, 30}, {33, 31}},  {{30, 30}, {31, 34}},  {{30, 30}, {30, 31}},
        {{10, 40}, {14, 39}, {14, 45}, {14, 37}, {18, 40}, {22, 40}, {22, 41}, {26, 30}},
    };
    std::mt19937 rng(5);
    for (int k = 0; k < 1500; ++k) {
        std::vector<CanvasPoint> line;
        const int count = 2 + int(rng() % 12);
        int x = 5 + int(rng() % 20), y = 5 + int(rng() % 100);
        for (int i = 0; i < count; ++i) {
            // A chart's curve never comes to the same point twice in a row.
            if (line.empty() || line.back().x != x || line.back().y != y) line.push_back({x, y});
            x += int(rng() % 7);  // curves run left to right, columns repeat
            y = std::clamp(y + int(rng() % 41) - 20, 5, 105);
        }
        lines.push_back(line);
    }
    ImageBuffer dc;
    ASSERT_EQ(dc.Create(140, 120, 24), 1);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::vector<CanvasPoint>& line = lines[n];
        dc.FillRect(nullptr, kWhite);
        DrawTwoPixelCurve(dc, line);
        std::set<std::pair<int64_t, int64_t>> possible, certain;
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            curve_cover::ForEachPossiblePixel(line[i], line[i + 1], i > 0, i + 2 < line.size(),
                                              [&](int64_t x, int64_t y) { possible.insert({x, y}); });
            curve_cover::ForEachCertainPixel(line[i], line[i + 1], i > 0, i + 2 < line.size(),
                                             [&](int64_t x, int64_t y) { certain.insert({x, y}); });
        }
        for (const auto& [x, y] : certain) {
            ASSERT_TRUE(possible.count({x, y})) << "line " << n << " certain (" << x << ", " << y << ")";
            ASSERT_TRUE(Painted(dc, int(x), int(y))) << "line " << n << " leaves (" << x << ", " << y << ")";
        }
        for (int y = 0; y < dc.Height(); ++y) {
            for (int x = 0; x < dc.Width(); ++x) {
                if (Painted(dc, x, y)) {
                    ASSERT_TRUE(possible.count({x, y})) << "line " << n << " paints (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// Many points whose curves lie over one another in every way: a dense band
// with noise, curves that are all the same, steps crossing the plot's edges,
// many samples to a pixel column, and points hidden.
TEST_F(CurveCoverTest, AChartOfManyPointsPaintsWhatDrawingEveryCurveInTurnPaints) {
    struct Case {
        const char* what;
        int points, samples;
        uint32_t stepMs;
        ChartRanges ranges;
        int (*raw)(int point, int sample, std::mt19937& rng);
    } cases[] = {
        {"dense noisy band", 160, 90, 1000, {0, 1000, 0, 120},
         [](int p, int, std::mt19937& r) { return 250 + p / 6 + int(r() % 12); }},
        {"all the same", 80, 60, 1000, {0, 1000, 0, 120}, [](int, int s, std::mt19937&) { return 250 + s % 7; }},
        {"across the edges", 100, 100, 1000, {200, 420, 10, 80},
         [](int p, int s, std::mt19937& r) { return 150 + (p * 7 + s * 13) % 330 + int(r() % 5); }},
        {"many to a column", 80, 400, 1000, {0, 1000, 0, 3000},
         [](int p, int s, std::mt19937& r) { return 300 + (s % 40) + p / 8 + int(r() % 20); }},
        {"steep", 80, 40, 1000, {0, 1000, 0, 120},
         [](int p, int s, std::mt19937& r) { return 100 + ((s + p) % 2) * 400 + int(r() % 50); }},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(17);
        ShapeList list;
        CTemperatureDot* dots =
            SampledPoints(list, c.points, c.samples, c.stepMs, [&](int p, int s) { return c.raw(p, s, rng); });
        for (int i = 0; i < c.points; i += 9) dots->GetPoint(i).Show = 0;
        const PixRect plot{50, 10, 520, 250};
        auto plotAll = [&](ImageBuffer& dc) {
            CanvasClip clip(dc.Canvas(), plot);
            dots->PlotCurves(dc, plot.left, plot.top, plot.right, plot.bottom, c.ranges.YMin, c.ranges.YMax,
                             c.ranges.XMin, c.ranges.XMax, &table, 1.0f);
        };
        ImageBuffer drawn, inTurn;
        ASSERT_EQ(drawn.Create(600, 300, 24), 1);
        ASSERT_EQ(inTurn.Create(600, 300, 24), 1);
        drawn.FillRect(nullptr, kWhite);
        inTurn.FillRect(nullptr, kWhite);
        plotAll(drawn);
        // Each shown point alone, in order.
        std::vector<int32_t> shown;
        for (int i = 0; i < c.points; ++i) shown.push_back(dots->GetPoint(i).Show);
        for (int k = 0; k < c.points; ++k) {
            if (!shown[size_t(k)]) continue;
            for (int i = 0; i < c.points; ++i) dots->GetPoint(i).Show = i == k;
            plotAll(inTurn);
        }
        std::string where;
        EXPECT_TRUE(SamePixels(drawn, inTurn, &where)) << c.what << ": first difference at " << where;
        int inked = 0;
        for (int y = plot.top; y < plot.bottom; ++y)
            for (int x = plot.left; x < plot.right; ++x) inked += Painted(drawn, x, y);
        EXPECT_GT(inked, 300) << c.what;
    }
}

// A chart window of a small measurement file: its picture, grabbed, has in
// its plot the pixels of every curve drawn in turn over the axes.
TEST_F(CurveCoverTest, TheChartWindowOfASmallFileShowsEveryCurveAsDrawnInTurn) {
    const std::string path = dir.file("twelve.acp");
    std::string text = "[Chart]\r\nType=0\r\n[Dot]\r\nCount=12\r\n";
    for (int i = 0; i < 12; ++i)
        text += "Pos.x_" + std::to_string(i) + "=" + std::to_string(i) + "\r\nPos.y_" + std::to_string(i) + "=0\r\n";
    ASSERT_TRUE(pyr::ReplaceFileContents(path, text));
    ShapeList list;
    CTemperatureBase* shape = list.CreateFromFile(path);
    ASSERT_NE(shape, nullptr);
    auto* dots = dynamic_cast<CTemperatureDot*>(shape);
    ASSERT_NE(dots, nullptr);
    std::mt19937 rng(3);
    for (int s = 0; s < 70; ++s) {
        // Neighbouring points a few tenths apart: their curves cross and cover one another.
        ImageBuffer frame = MakeRow(12, [&](int i) { return 240 + i % 4 + s % 9 + int(rng() % 3); });
        dots->TakeSample(frame, 5000 + uint32_t(s) * 1000, table);
    }
    CChartFrame chart("twelve", &list, shape, &table, 1.0f);
    chart.resize(kChartClientWidth, kChartClientHeight);
    chart.TimerTick();
    chart.Render();
    const ImageBuffer grabbed = chart.BackBuffer();
    ASSERT_EQ(SaveImageFile(dir.file("twelve.png"), grabbed, 90), 1);
    const PixRect plot = chart.PlotRect();

    // The same chart with no curve, then each curve drawn over it in turn.
    std::vector<int32_t> shown;
    for (int i = 0; i < 12; ++i) {
        shown.push_back(dots->GetPoint(i).Show);
        dots->GetPoint(i).Show = 0;
    }
    chart.Render();
    ImageBuffer inTurn = chart.BackBuffer();
    const ChartRanges r = chart.Ranges();
    for (int k = 0; k < 12; ++k) {
        for (int i = 0; i < 12; ++i) dots->GetPoint(i).Show = i == k ? shown[size_t(k)] : 0;
        CanvasClip clip(inTurn.Canvas(), plot);
        dots->PlotCurves(inTurn, plot.left, plot.top, plot.right, plot.bottom, r.YMin, r.YMax, r.XMin, r.XMax,
                         &table, 1.0f);
    }
    for (int i = 0; i < 12; ++i) dots->GetPoint(i).Show = shown[size_t(i)];
    int inked = 0;
    for (int y = plot.top; y < plot.bottom; ++y)
        for (int x = plot.left; x < plot.right; ++x) {
            const uint8_t* a = grabbed.Row(grabbed.Height() - 1 - y) + 3 * x;
            const uint8_t* b = inTurn.Row(inTurn.Height() - 1 - y) + 3 * x;
            ASSERT_EQ(std::memcmp(a, b, 3), 0) << "(" << x << ", " << y << ")";
            inked += a[0] != 0xFF || a[1] != 0xFF || a[2] != 0xFF;
        }
    EXPECT_GT(inked, 1000);
}

// A shown chart window of many points, each with noise of its own: the
// picture its worker draws and the window shows (grabbed from it) is the
// chart drawn on this thread, and in its plot every curve drawn in turn; so
// again after a resize (the buffers made anew), a scroll, a scroll while the
// picture of a hidden point is drawn, and a smaller window. A tick that
// changes nothing draws nothing again.
TEST_F(CurveCoverTest, TheShownChartOfManyNoisyPointsIsEveryCurveDrawnInTurn) {
    constexpr int kPoints = 300;
    std::mt19937 rng(11);
    auto noisy = [&](int p, int) { return 240 + p / 30 + int(rng() % 16); };
    ShapeList list;
    // 79 seconds of history: the axis of 120 seconds does not scroll yet.
    CTemperatureDot* dots = SampledPoints(list, kPoints, 100, 800, noisy);
    CChartFrame chart("noisy", &list, dots, &table, 1.0f);
    uint32_t next = 1000 + 100 * 800;
    auto addSamples = [&](int count) {
        for (int s = 0; s < count; ++s, next += 1000)
            dots->TakeSample(MakeRow(kPoints, [&](int i) { return noisy(i, s); }), next, table);
    };
    const struct Step {
        const char* what;
        std::function<void()> change;
        int32_t xmin;  // the time axis's start afterwards
    } steps[] = {
        {"first shown", [&] { chart.show(); }, 0},
        {"made larger", [&] { chart.resize(760, 420); }, 0},
        {"scrolled by new samples", [&] {
             addSamples(15);  // 94 seconds
             chart.TimerTick();
         }, 4},
        {"scrolled while the picture of a hidden point is drawn", [&] {
             dots->GetPoint(kPoints - 1).Show = 0;
             chart.Recompose();
             addSamples(5);  // 99 seconds
             chart.TimerTick();
         }, 9},
        {"made smaller", [&] { chart.resize(420, 250); }, 9},
    };
    for (const Step& step : steps) {
        step.change();
        // Until the window shows the picture asked for after the last change
        // (a picture asked for before it may be shown first).
        ASSERT_TRUE(pyrtest::WaitFor([&] { return chart.PictureUpToDate(); }, 120000)) << step.what;
        ASSERT_EQ(chart.Ranges().XMin, step.xmin) << step.what;
        // A tick that changes nothing leaves the picture as it is, undrawn.
        const uint64_t composed = chart.PicturesComposed();
        const ChartRanges ranges = chart.Ranges();
        chart.TimerTick();
        ASSERT_EQ(chart.Ranges(), ranges) << step.what;
        EXPECT_TRUE(chart.PictureUpToDate()) << step.what;
        EXPECT_EQ(chart.PicturesComposed(), composed) << step.what;
        const QImage shown = chart.grab().toImage().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), chart.size()) << step.what;
        ImageBuffer grabbed;
        ASSERT_EQ(grabbed.Create(shown.width(), shown.height(), 24), 1);
        for (int y = 0; y < shown.height(); ++y) {
            const uchar* from = shown.constScanLine(y);
            uint8_t* to = grabbed.Row(shown.height() - 1 - y);
            for (int x = 0; x < shown.width(); ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        // The same chart drawn here.
        chart.Render();
        std::string where;
        ASSERT_TRUE(SamePixels(grabbed, chart.BackBuffer(), &where)) << step.what << ": first difference at " << where;

        // The chart with no curve, then each shown curve drawn over it in turn.
        std::vector<int32_t> shownPoints;
        for (int i = 0; i < kPoints; ++i) {
            shownPoints.push_back(dots->GetPoint(i).Show);
            dots->GetPoint(i).Show = 0;
        }
        chart.Render();
        ImageBuffer inTurn = chart.BackBuffer();
        const PixRect plot = chart.PlotRect();
        const ChartRanges r = chart.Ranges();
        for (int k = 0; k < kPoints; ++k) {
            if (!shownPoints[size_t(k)]) continue;
            for (int i = 0; i < kPoints; ++i) dots->GetPoint(i).Show = i == k;
            CanvasClip clip(inTurn.Canvas(), plot);
            dots->PlotCurves(inTurn, plot.left, plot.top, plot.right, plot.bottom, r.YMin, r.YMax, r.XMin, r.XMax,
                             &table, 1.0f);
        }
        for (int i = 0; i < kPoints; ++i) dots->GetPoint(i).Show = shownPoints[size_t(i)];
        int inked = 0;
        for (int y = plot.top; y < plot.bottom; ++y)
            for (int x = plot.left; x < plot.right; ++x) {
                const uint8_t* a = grabbed.Row(grabbed.Height() - 1 - y) + 3 * x;
                const uint8_t* b = inTurn.Row(inTurn.Height() - 1 - y) + 3 * x;
                ASSERT_EQ(std::memcmp(a, b, 3), 0) << step.what << " (" << x << ", " << y << ")";
                inked += a[0] != 0xFF || a[1] != 0xFF || a[2] != 0xFF;
            }
        EXPECT_GT(inked, 1000) << step.what;
        // PYRAVELLE_KEEP_GRABS names a folder that keeps the pictures to look at.
        const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS");
        const std::string name = "noisy-" + std::to_string(&step - steps) + ".png";
        ASSERT_EQ(SaveImageFile(keep ? std::string(keep) + "/" + name : dir.file(name), grabbed, 90), 1);
    }
}

} // namespace
