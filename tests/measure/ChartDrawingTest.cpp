// The shapes' chart operations (curves, legend, value table, hit tests, scroll)
// and the curve chart's axis arithmetic, drawn on a canvas that records calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/LumekApp.h"
#include "measure/ChartAxes.h"
#include "measure/Shapes.h"
#include "measure/ShapeFixtures.h"
#include "platform/Number.h"

using namespace shapetest;

namespace {

// One drawing call with what was selected when it was made.
struct Call {
    std::string kind;  // "poly", "text", "extent", "line", "move", "clip"
    std::vector<CanvasPoint> points;
    int32_t x = 0, y = 0;
    std::string text;
    ColorRef colour = 0;
    int32_t fontHeight = 0;  // 0: no font selected
    PenSpec pen;
};

// Text is 16 pixels high in no font, else as high as the font; each character
// is half as wide as the text is high.
class ChartCanvas final : public ImageCanvas {
public:
    ChartCanvas(ImageBuffer& owner, std::vector<Call>& log) : owner_(owner), log_(log) {}
    void MoveTo(int32_t x, int32_t y) override { Note("move", x, y); }
    void LineTo(int32_t x, int32_t y) override { Note("line", x, y); }
    void Polyline(const CanvasPoint* p, int32_t n) override {
        Call& c = Note("poly", 0, 0);
        c.points.assign(p, p + n);
    }
    void Rectangle(const PixRect&) override {}
    void Ellipse(const PixRect&) override {}
    void Text(int32_t x, int32_t y, std::string_view utf8, ColorRef colour, const ColorRef*) override {
        Call& c = Note("text", x, y);
        c.text = std::string(utf8);
        c.colour = colour;
    }
    CanvasSize TextExtent(std::string_view utf8) override {
        Note("extent", 0, 0).text = std::string(utf8);
        const int32_t h = Height();
        return {int32_t(utf8.size()) * h / 2, h};
    }
    void SetClip(const PixRect* r) override { Note("clip", r ? r->left : -1, r ? r->right : -1); }

private:
    int32_t Height() const { return owner_.HasFont() && owner_.Font().height > 0 ? owner_.Font().height : 16; }
    Call& Note(const char* kind, int32_t x, int32_t y) {
        Call c;
        c.kind = kind;
        c.x = x;
        c.y = y;
        c.fontHeight = owner_.HasFont() ? owner_.Font().height : 0;
        c.pen = owner_.Pen();
        log_.push_back(std::move(c));
        return log_.back();
    }
    ImageBuffer& owner_;
    std::vector<Call>& log_;
};

class ChartDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        current = &log;
        SetImageCanvasFactory([](ImageBuffer& owner) -> std::unique_ptr<ImageCanvas> {
            return std::make_unique<ChartCanvas>(owner, *current);
        });
        dc.Create(600, 300, 24);
        MakeTenthTable(table);
    }
    void TearDown() override {
        SetImageCanvasFactory(nullptr);
        current = nullptr;
    }

    std::vector<Call> Of(const std::string& kind) const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    const Call* TextCall(const std::string& text) const {
        for (const Call& c : log)
            if (c.kind == "text" && c.text == text) return &c;
        return nullptr;
    }

    // A 4 x 4 rectangle sampled every second from frames of flat raw values.
    static void Sample(CTemperatureBase& shape, const ThermoTable& t, uint32_t timeMs, uint16_t raw) {
        shape.TakeSample(FlatFrame(16, 16, raw), timeMs, t);
    }
    static void MakeRect(CTemperatureRect& r) {
        r.AddVertex(2, 2);
        r.AddVertex(6, 6);
    }

    std::vector<Call> log;
    ImageBuffer dc;
    ThermoTable table;
    static inline std::vector<Call>* current = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Scroll and axes

TEST_F(ChartDrawing, ScrollKeepsTheNewestSampleAtThreeQuarters) {
    struct Case {
        uint32_t spanMs;
        int xmin, xmax, shift;
    } cases[] = {
        {100000, 0, 120, 10},  // w = 90: 100 - 0 - 90
        {100000, 10, 130, 0},  // 100 - 10 - 90 = 0
        {101000, 10, 130, 1},
        {80000, 0, 120, 0},    // not yet at three quarters
        {150000, 0, 120, 0},   // past the axis: the chart does not chase it
        {0, 0, 120, 0},
    };
    for (const Case& c : cases) {
        CTemperatureRect r;
        MakeRect(r);
        Sample(r, table, 5000, 250);
        if (c.spanMs) Sample(r, table, 5000 + c.spanMs, 250);
        EXPECT_EQ(r.ChartScroll(c.xmin, c.xmax), c.shift) << c.spanMs << " " << c.xmin;
        CTemperatureDot d;
        d.AddVertex(1, 1);
        Sample(d, table, 5000, 250);
        if (c.spanMs) Sample(d, table, 5000 + c.spanMs, 250);
        EXPECT_EQ(d.ChartScroll(c.xmin, c.xmax), c.shift) << "points " << c.spanMs << " " << c.xmin;
    }
    CTemperatureRect empty;
    EXPECT_EQ(empty.ChartScroll(0, 120), 0);
}

TEST(ChartAxes, TemperatureLabelSteps) {
    // A plot 240 pixels high over 0.0 to 100.0 degrees with labels 16 high: g = 87.5, step 90.
    EXPECT_EQ(TemperatureLabelStep(16, 240.0 / 1000), 90);
    EXPECT_EQ(TemperatureLabelStep(16, 21.0), 1);   // g <= 1
    EXPECT_EQ(TemperatureLabelStep(16, 4.0), 6);    // g = 5.25
    EXPECT_EQ(TemperatureLabelStep(16, 1.5), 20);   // g = 14: 15, raised to a multiple of 10
    std::vector<std::string> labels;
    const int s = TemperatureLabelStep(16, 0.24);
    for (int m = s * (0 / s + 1); m < 1000; m += s) labels.push_back(TemperatureLabel(m, s));
    EXPECT_EQ(labels, (std::vector<std::string>{"9", "18", "27", "36", "45", "54", "63", "72", "81", "90", "99"}));
    EXPECT_EQ(TemperatureLabel(65, 5), "6.5");
}

TEST(ChartAxes, TimeLabelSteps) {
    // 470 pixels over 0 to 120 seconds: sx = 3.9; labels 18 pixels wide.
    const double sx = 470.0 / 120;
    EXPECT_EQ(TimeLabelStep(1, 0, 18, sx), 80);        // 28 / 3.9 = 7.2: every 8 seconds
    EXPECT_EQ(TimeLabelStep(0, 0, 18, sx), 75);        // half a second, times 15
    EXPECT_EQ(TimeLabelStep(10, 0, 18, sx), 100);      // wide enough already
    EXPECT_EQ(TimeLabelStep(1, 1, 18, 0.4), 1200);     // one minute is 24 px: twice that
    EXPECT_EQ(TimeLabelStep(-1, 0, 18, sx), 0);        // refused: no labels, no endless loop
    EXPECT_EQ(TimeLabelStep(1, 0, 18, 0.0), 0);
    EXPECT_EQ(TimeLabel(75, 0), "7.5");
    EXPECT_EQ(TimeLabel(150, 0), "15");
    EXPECT_EQ(TimeLabel(225, 0), "22.5");
    EXPECT_EQ(TimeLabel(900, 1), "1.5");
    EXPECT_EQ(TimeLabel(1200, 1), "2");
}

TEST(ChartAxes, StretchHalvesAndTwoThirdsTheTemperatureRange) {
    const ChartRanges start;  // 0 to 1000 tenths, 0 to 120 s
    const int h = 240;
    // From halfway down to the top: half the range.
    EXPECT_EQ(StretchTemperatureAxis(start, h, h / 2.0, 0).YMax, 500);
    // From halfway down to a quarter of the way down: two thirds.
    EXPECT_EQ(StretchTemperatureAxis(start, h, h / 2.0, h / 4).YMax, 666);
    // The time axis the same way: a press at 60 s dragged to the plot's right end halves it.
    const int w = 480;
    EXPECT_EQ(StretchTimeAxis(start, w, w / 2.0, w).XMax, 60);
    EXPECT_EQ(StretchTimeAxis(start, w, w / 2.0, w / 4).XMax, 240);
    // YMin and XMin stay.
    EXPECT_EQ(StretchTemperatureAxis(start, h, h / 2.0, 0).YMin, 0);
    EXPECT_EQ(StretchTimeAxis(start, w, w / 2.0, w).XMin, 0);
}

TEST(ChartAxes, StretchNeverDividesByNothingNorCollapsesAnAxis) {
    ChartRanges start;
    start.XMin = 50;
    start.XMax = 170;
    start.YMin = -100;
    start.YMax = 900;
    struct Case {
        double press;
        int to;
    } cases[] = {{100, 0}, {100, -30}, {0, 200}, {1, 10000}, {239, 240}, {100, 1}};
    for (const Case& c : cases) {
        const ChartRanges t = StretchTimeAxis(start, 470, c.press, c.to);
        EXPECT_GE(t.XMax, t.XMin + kChartMinSpan) << c.press << " " << c.to;
        EXPECT_LE(t.XMax, kChartRangeLimit);
        const ChartRanges y = StretchTemperatureAxis(start, 240, c.press, c.to);
        EXPECT_GE(y.YMax, y.YMin + kChartMinSpan) << c.press << " " << c.to;
        EXPECT_LE(y.YMax, kChartRangeLimit);
    }
    // Stretching again and again from the far end stays bounded.
    ChartRanges r = start;
    for (int i = 0; i < 100; ++i) r = StretchTemperatureAxis(r, 240, 1, 239);
    EXPECT_LE(r.YMax, kChartRangeLimit);
    EXPECT_GT(r.YMax, r.YMin);
}

TEST(ChartAxes, PanMovesBothEndsByWholeUnits) {
    const ChartRanges start;
    // 470 wide over 120 s: 3.9 px per second; 240 high over 1000 tenths: 0.24 px per tenth.
    const ChartRanges r = PanChart(start, 470, 240, 100, 100, 100 + 39, 100 + 24);
    EXPECT_EQ(r.XMin, -9);
    EXPECT_EQ(r.XMax, 111);
    EXPECT_EQ(r.YMin, 100);
    EXPECT_EQ(r.YMax, 1100);
}

TEST(ChartAxes, ZonesOfTheClientArea) {
    const PixRect plot = ChartPlotRect(600, 300, kLegendWidthNarrow);  // 50, 10, 520, 250
    EXPECT_EQ(plot.right, 520);
    EXPECT_EQ(plot.bottom, 250);
    struct Case {
        int x, y, zone;
    } cases[] = {
        {-1, 5, ZoneOutside}, {600, 5, ZoneOutside}, {100, 100, ZonePlot}, {550, 100, ZoneLegend},
        {550, 290, ZoneLegend}, {300, 270, ZoneTimeAxis}, {60, 270, ZoneOther},  // first tenth of the time axis
        {20, 100, ZoneTemperatureAxis}, {20, 240, ZoneOther},                    // last tenth of the temperature axis
        {20, 5, ZoneOther},
    };
    for (const Case& c : cases) EXPECT_EQ(ChartZoneAt(plot, 600, 300, c.x, c.y), c.zone) << c.x << "," << c.y;
    EXPECT_EQ(ChartPlotRect(600, 300, kLegendWidthEnglish).right, 430);
}

// ---------------------------------------------------------------------------
// Curves

TEST_F(ChartDrawing, CurvesFollowTheFormulaAndSkipMissingValues) {
    CTemperatureRect r;
    MakeRect(r);
    Sample(r, table, 1000, 250);   // 25.0
    Sample(r, table, 3000, 0);     // raw 0: no temperature, the entry is skipped
    Sample(r, table, 5000, 302);   // 30.2
    r.MinShow = 0;
    r.MaxShow = 0;
    // Plot 50..530 x 0..250, 0..120 s, 0..100.0 degrees: sx = 4, sy = 0.25.
    EXPECT_EQ(r.PlotCurves(dc, 50, 0, 530, 250, 0, 1000, 0, 120, &table, 0.5f), 1);
    const auto polys = Of("poly");
    ASSERT_EQ(polys.size(), 4u);  // the line 2 x 2 pixels wide: four one-pixel passes
    const Call& avg = polys[0];
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(polys[size_t(i)].points.size(), 2u);
        EXPECT_EQ(polys[size_t(i)].points[0].x, 50 + i % 2);
        EXPECT_EQ(polys[size_t(i)].points[0].y, 250 - 62 + i / 2);
    }
    ASSERT_EQ(avg.points.size(), 2u);
    EXPECT_EQ(avg.points[0].x, 50);
    EXPECT_EQ(avg.points[0].y, 250 - 62);  // 250 tenths * 0.25
    EXPECT_EQ(avg.points[1].x, 50 + 16);   // 4 s * 4
    EXPECT_EQ(avg.points[1].y, 250 - 75);
    EXPECT_EQ(avg.pen.width, 1);
    EXPECT_EQ(avg.pen.colour, r.AvgColor);
}

TEST_F(ChartDrawing, ManySamplesAreDecimatedToThePixelColumnsWithTheirExtremes) {
    CTemperatureRect r;
    MakeRect(r);
    r.MinShow = r.MaxShow = 0;
    // 20,000 samples 10 ms apart over 200 s, a saw tooth between 10.0 and 50.0 degrees.
    for (uint32_t i = 0; i < 20000; ++i) Sample(r, table, i * 10, uint16_t(100 + (i * 7) % 400));
    ASSERT_EQ(r.History().size(), 20000u);
    // Only the first 100 s (0..100) are on the axis, 200 pixels wide: 2 px per second.
    r.PlotCurves(dc, 0, 0, 200, 400, 0, 1000, 0, 100, &table, 1.0f);
    const auto polys = Of("poly");
    ASSERT_EQ(polys.size(), 4u);
    const auto& pts = polys[0].points;
    EXPECT_LE(pts.size(), 4u * 202u);
    EXPECT_GE(pts.size(), 200u);
    // Every column spans exactly what the line through every sample would span.
    using Span = std::map<int, std::pair<int, int>>;
    auto note = [](Span& span, int x, int y) {
        auto [it, fresh] = span.try_emplace(x, y, y);
        it->second.first = std::min(it->second.first, y);
        it->second.second = std::max(it->second.second, y);
    };
    Span drawn, expected;
    for (const CanvasPoint& p : pts) note(drawn, p.x, p.y);
    for (const TemperatureSample& s : r.History()) {
        if (s.TimeMs / 1000 > 100) break;
        const float t = table.RawToTemperature(uint32_t(s.RawAvg), 1.0f);
        note(expected, int((s.TimeMs / 1000.0) * 2.0), 400 - int(t * 10.0 * 0.4));
    }
    EXPECT_EQ(drawn, expected);
    // Columns advance left to right.
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GE(pts[i].x, pts[i - 1].x);
}

TEST_F(ChartDrawing, EachSampleConvertsWithTheTableItWasTakenWith) {
    // A second table reads every raw value 10 degrees warmer (a recording's second table).
    ThermoTable warmer;
    MakeTenthTable(warmer);
    warmer.offset.store(10.0f);
    CTemperatureRect r;
    MakeRect(r);
    r.MinShow = r.MaxShow = 0;
    Sample(r, table, 0, 251);
    Sample(r, warmer, 1000, 251);
    r.PlotCurves(dc, 0, 0, 120, 500, 0, 1000, 0, 120, &table, 1.0f);
    const auto polys = Of("poly");
    ASSERT_EQ(polys.size(), 4u);
    ASSERT_EQ(polys[0].points.size(), 2u);
    EXPECT_EQ(polys[0].points[0].y, 500 - 125);  // 25.1 degrees
    EXPECT_EQ(polys[0].points[1].y, 500 - 175);  // 35.1 degrees
    // The legend shows the newest sample with its own table too.
    log.clear();
    r.DrawLegend(dc, 500, 10, 600, 250, &table, 1.0f, 1);
    EXPECT_NE(TextCall("35.1"), nullptr);
}

TEST_F(ChartDrawing, ThePointsShapeAppliesTheChartsEmissivityAndTheAreaShapesDoNot) {
    CTemperatureDot d;
    d.AddVertex(1, 1);
    Sample(d, table, 0, 250);
    d.DrawLegend(dc, 500, 10, 600, 250, &table, 0.5f, 1);
    const float e05 = table.RawToTemperature(250, 0.5f);
    EXPECT_NE(TextCall(PointLabel(0) + " " + pyr::FormatDouble("%.1f", e05)), nullptr);
    CTemperatureRect r;
    MakeRect(r);
    Sample(r, table, 0, 250);
    log.clear();
    r.DrawLegend(dc, 500, 10, 600, 250, &table, 0.5f, 1);
    EXPECT_NE(TextCall("25.0"), nullptr);
}

// ---------------------------------------------------------------------------
// Legend

TEST_F(ChartDrawing, PointsLegendRowsAreCentredThirtyPixelsApart) {
    struct Case {
        int points;
        std::vector<int> offsets;
    } cases[] = {{4, {-45, -15, 15, 45}}, {3, {-30, 0, 30}}, {1, {0}}, {2, {-15, 15}}};
    for (const Case& c : cases) {
        CTemperatureDot d;
        for (int i = 0; i < c.points; ++i) d.AddVertex(i, i);
        log.clear();
        d.DrawLegend(dc, 500, 10, 600, 250, nullptr, 1.0f, 0);
        const int mid = (10 + 250) / 2;
        std::vector<int> rows;
        for (const Call& t : Of("text"))
            if (t.x == 510 && t.colour != 0xC0C0C0) rows.push_back(t.y - (mid - 16 / 2));
        EXPECT_EQ(rows, c.offsets) << c.points << " points";
    }
}

TEST_F(ChartDrawing, LegendShowsTheNewestValuesAndLeavesTheHistoryUnchanged) {
    CTemperatureRect r;
    MakeRect(r);
    Sample(r, table, 0, 250);
    Sample(r, table, 1000, 312);
    const std::vector<TemperatureSample> before = r.History();
    r.MaxShow = 0;
    r.DrawLegend(dc, 500, 10, 600, 250, &table, 1.0f, 0);
    ASSERT_EQ(r.History().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(r.History()[i].TempMin, before[i].TempMin);
        EXPECT_EQ(r.History()[i].TempMax, before[i].TempMax);
        EXPECT_EQ(r.History()[i].TempAvg, before[i].TempAvg);
        EXPECT_EQ(r.History()[i].RawAvg, before[i].RawAvg);
    }
    const Call* value = TextCall("31");
    ASSERT_NE(value, nullptr);
    const Call* maxWord = TextCall(MeasureLabelTable[kLabelWordMax]);
    ASSERT_NE(maxWord, nullptr);
    EXPECT_EQ(maxWord->colour, 0xA8A8A8u);  // hidden
    EXPECT_EQ(maxWord->y, 130 - 16 - 50);
    // The unit 2 writes the words only.
    log.clear();
    r.DrawLegend(dc, 500, 10, 600, 250, &table, 1.0f, 2);
    EXPECT_EQ(Of("text").size(), 3u);
}

TEST_F(ChartDrawing, MissingTemperaturesAreWrittenAsNothing) {
    // Raw values above 16383 have no temperature.
    CTemperatureRect r;
    MakeRect(r);
    r.Live = 1;
    Sample(r, table, 0, 20000);
    r.DrawLegend(dc, 500, 10, 600, 250, &table, 1.0f, 1);
    EXPECT_EQ(Of("text").size(), 3u) << "the three words and no value";
    log.clear();
    ChartFonts fonts;
    r.DrawValueTable(dc, 0, 0, 400, 90, &table, 1.0f, 1, fonts);
    // The four headers are written; the value cells, with no temperature, hold no text.
    const auto cells = Of("text");
    ASSERT_EQ(cells.size(), 4u);
    for (const Call& c : cells) EXPECT_LT(c.y, 16) << c.text;

    // A point without its temperature leaves its legend row empty.
    CTemperatureDot d;
    d.AddVertex(1, 1);
    d.AddVertex(5, 5);
    d.TakeSample(MakeFrame(16, 16, [](int32_t x, int32_t) { return uint16_t(x < 3 ? 250 : 20000); }), 0, table);
    log.clear();
    d.DrawLegend(dc, 500, 10, 600, 250, &table, 1.0f, 1);
    const auto rows = Of("text");
    ASSERT_EQ(rows.size(), 5u);  // point A with its halo, nothing of point B
    for (const Call& t : rows) EXPECT_EQ(t.text, PointLabel(0) + " 25.0");
    for (const Call& t : log) EXPECT_EQ(t.text.find("---"), std::string::npos);
}

TEST_F(ChartDrawing, HitLegendTogglesTheSeriesUnderTheMouse) {
    CTemperatureRect r;
    MakeRect(r);
    const int mid = 130;
    // The minimum's word lies 50 below the middle; its box reaches one text height below.
    EXPECT_EQ(r.HitLegend(dc, 500, 10, 600, 250, 512, mid + 50 + 5, 0), 1);
    EXPECT_EQ(r.MinShow, 1);
    EXPECT_EQ(r.HitLegend(dc, 500, 10, 600, 250, 512, mid + 50 + 5, 1), 1);
    EXPECT_EQ(r.MinShow, 0);
    EXPECT_EQ(r.HitLegend(dc, 500, 10, 600, 250, 512, mid - 50 - 5, 1), 2);
    EXPECT_EQ(r.MaxShow, 0);
    EXPECT_EQ(r.HitLegend(dc, 500, 10, 600, 250, 505, mid, 1), 0);  // left of the words
    CTemperatureDot d;
    for (int i = 0; i < 4; ++i) d.AddVertex(i, i);
    // Row 3 (offset 15) from 130 - 8 + 15 = 137, 16 high.
    EXPECT_EQ(d.HitLegend(dc, 500, 10, 600, 250, 515, 140, 1), 3);
    EXPECT_EQ(d.Dot(2).Show, 0);
}

// ---------------------------------------------------------------------------
// Value table

TEST_F(ChartDrawing, ValueTableTriesFontsFromTheHeightLeftDownwards) {
    CTemperatureRect r;
    MakeRect(r);
    r.Live = 1;
    Sample(r, table, 0, 250);
    ChartFonts fonts;
    fonts.Min.faceName = "Sans";
    // 40 high with "0000" 16 high: heights 24, 22, 20 ... are tried on the maximum's text
    // ("25", as wide as it is high) until one fits a column 21 wide.
    r.DrawValueTable(dc, 0, 0, 84, 40, &table, 1.0f, 0, fonts);
    std::vector<int> tried;
    for (const Call& c : Of("extent"))
        if (c.text == "25" && c.fontHeight > 0 && (tried.empty() || tried.back() != c.fontHeight))
            tried.push_back(c.fontHeight);
    EXPECT_EQ(tried, (std::vector<int>{24, 22, 20}));
    // Values written in the fitted font, centred in their columns below the headers.
    const Call* value = TextCall("25");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->y, 16);
    EXPECT_EQ(value->fontHeight, 20);
    // The buffer's own font comes back afterwards.
    EXPECT_FALSE(dc.HasFont() && dc.Font().height != 0);
}

TEST_F(ChartDrawing, ValueTableFallsBackToItsOwnFontWhenNothingFits) {
    CTemperatureRect r;
    MakeRect(r);
    Sample(r, table, 0, 250);
    ChartFonts fonts;
    // Columns 1 pixel wide: no font fits "25".
    r.DrawValueTable(dc, 0, 0, 4, 40, &table, 1.0f, 0, fonts);
    const Call* value = TextCall("25");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->fontHeight, 0);
}

TEST_F(ChartDrawing, ValueTablePeakColumnResetsThePeaksAndShowsNoValue) {
    CTemperatureRect r;
    MakeRect(r);
    r.Live = 1;
    Sample(r, table, 0, 250);
    ASSERT_EQ(r.PeakMax, 250);
    ChartFonts fonts;
    // Header cells are 16 high, columns 100 wide.
    EXPECT_EQ(r.HitValueTable(dc, 0, 0, 400, 90, 350, 50, 0), 0);  // no toggle: nothing
    EXPECT_EQ(r.PeakMax, 250);
    EXPECT_EQ(r.HitValueTable(dc, 0, 0, 400, 90, 350, 50, 1), 4);
    EXPECT_EQ(r.PeakMax, kRawMaxStart);
    EXPECT_EQ(r.PeakMin, kRawMinStart);
    r.DrawValueTable(dc, 0, 0, 400, 90, &table, 1.0f, 1, fonts);
    // The peak column (the last 100 pixels) shows its header and no value.
    const auto texts = Of("text");
    ASSERT_FALSE(texts.empty());
    int peakTexts = 0;
    for (const Call& t : texts) {
        if (t.x < 300) continue;
        ++peakTexts;
        EXPECT_LT(t.y, 16) << t.text;
    }
    EXPECT_EQ(peakTexts, 1);
    // Header hits toggle their series.
    EXPECT_EQ(r.HitValueTable(dc, 0, 0, 400, 90, 150, 5, 1), 2);
    EXPECT_EQ(r.MaxShow, 0);
    EXPECT_EQ(r.HitValueTable(dc, 0, 0, 400, 90, 350, 5, 1), 4);
    EXPECT_EQ(r.PeakShow, 0);
    // The next live sample brings the peak back.
    Sample(r, table, 1000, 260);
    EXPECT_EQ(r.PeakMax, 260);
}

TEST_F(ChartDrawing, ValueTableOfPointsHasAColumnPerPoint) {
    CTemperatureDot d;
    EXPECT_EQ(d.DrawValueTable(dc, 0, 0, 300, 90, &table, 1.0f, 0, ChartFonts{}), 0);
    for (int i = 0; i < 3; ++i) d.AddVertex(i + 1, 1);
    d.Live = 1;
    d.TakeSample(MakeFrame(8, 8, [](int32_t x, int32_t) { return uint16_t(100 * x + 100); }), 0, table);
    EXPECT_EQ(d.DrawValueTable(dc, 0, 0, 300, 90, &table, 1.0f, 0, ChartFonts{}), 1);
    EXPECT_NE(TextCall("20"), nullptr);
    EXPECT_NE(TextCall("30"), nullptr);
    EXPECT_NE(TextCall("40"), nullptr);
    EXPECT_EQ(d.HitValueTable(dc, 0, 0, 300, 90, 250, 5, 1), 3);
    EXPECT_EQ(d.Dot(2).Show, 0);
    EXPECT_EQ(d.HitValueTable(dc, 0, 0, 300, 90, 250, 50, 1), 0);
}

TEST_F(ChartDrawing, AnEmptyShapeDrawsNothing) {
    CTemperatureRect r;
    EXPECT_EQ(r.PlotCurves(dc, 0, 0, 100, 100, 0, 1000, 0, 120, &table, 1.0f), 1);
    EXPECT_EQ(r.DrawValueTable(dc, 0, 0, 100, 100, &table, 1.0f, 0, ChartFonts{}), 1);
    EXPECT_EQ(r.HitValueTable(dc, 0, 0, 100, 100, 10, 5, 1), 0);
    CTemperatureDot d;
    EXPECT_EQ(d.PlotCurves(dc, 0, 0, 100, 100, 0, 1000, 0, 120, &table, 1.0f), 0);
    EXPECT_TRUE(Of("poly").empty());
    EXPECT_TRUE(Of("text").empty());
}

// A points shape of a thousand points: the legend writes the rows that reach
// into its box, each where it always stood, and no other; a click finds the
// row under it far down the list.
TEST_F(ChartDrawing, ALegendOfManyPointsWritesOnlyTheRowsItsBoxShows) {
    CTemperatureDot d;
    constexpr int kPoints = 1000;
    for (int i = 0; i < kPoints; ++i) d.AddVertex(i % 16, i / 16 % 16);
    d.TakeSample(MakeFrame(16, 16, [](int32_t x, int32_t y) { return uint16_t(200 + x + y); }), 0, table);
    struct Box {
        int top, bottom;
    } boxes[] = {{10, 250}, {0, 40}, {-15000, -14800}, {14900, 15100}};
    for (const Box& box : boxes) {
        log.clear();
        d.DrawLegend(dc, 500, box.top, 600, box.bottom, &table, 1.0f, 1);
        const int mid = (box.top + box.bottom) / 2;
        // Rows are 30 apart about the middle; each is 16 high with a one-pixel
        // halo. Every row reaching into the box is written where it stands,
        // and of the others at most a few next to the box (the box clips them).
        std::set<int> places, expected;
        for (int i = 0; i < kPoints; ++i) {
            const int y = mid - 8 - 30 * (kPoints / 2) + 15 + 30 * i;
            places.insert(y);
            if (y - 1 < box.bottom && y + 16 + 1 > box.top) expected.insert(y);
        }
        std::set<int> rows;
        for (const Call& t : Of("text"))
            if (t.x == 510 && t.colour != 0xC0C0C0) {
                EXPECT_TRUE(places.count(t.y)) << t.y;
                EXPECT_LT(t.y, box.bottom + 100);
                EXPECT_GT(t.y, box.top - 100);
                rows.insert(t.y);
            }
        for (int y : expected) EXPECT_TRUE(rows.count(y)) << box.top << ": row at " << y;
        EXPECT_LE(Of("extent").size(), expected.size() + 7) << "only the rows about the box are measured";
    }
    // Row 600 of a box about 0 (the middle row 500 lies at 15 - 8).
    const int y600 = 0 - 8 - 30 * (kPoints / 2) + 15 + 30 * 600;
    EXPECT_EQ(d.HitLegend(dc, 500, -100, 600, 100, 515, y600 + 3, 1), 601);
    EXPECT_EQ(d.Dot(600).Show, 0);
    EXPECT_EQ(d.Dot(599).Show, 1);
}

// ---------------------------------------------------------------------------
// Long histories: the readings before the time axis are found by halving

namespace {

// The samples of a history in time order: n samples stepMs apart from t0.
struct TimedHistory {
    const char* what;
    uint32_t t0;
    uint32_t stepMs;
    uint32_t samples;
    int xmin, xmax;
    bool drawn;  // some reading lies on the axis
};

// Samples shape at the history's times from frames whose values change with
// every sample, then once more past the axis; `goBack` then adds a sample
// that goes back to the first time (never reached: the curve ends at the one
// past the axis), so that the shape's times are no longer in order.
void SampleHistory(CTemperatureBase& shape, const ThermoTable& table, const TimedHistory& h, bool goBack) {
    static const std::vector<ImageBuffer> frames = [] {
        std::vector<ImageBuffer> made;
        for (uint32_t i = 0; i < 61; ++i)
            made.push_back(MakeFrame(16, 16, [i](int32_t x, int32_t y) {
                return uint16_t(100 + (i * 7 + uint32_t(x + 3 * y) * 13) % 400);
            }));
        return made;
    }();
    auto frame = [](uint32_t i) -> const ImageBuffer& { return frames[i % frames.size()]; };
    for (uint32_t i = 0; i < h.samples; ++i) shape.TakeSample(frame(i), h.t0 + i * h.stepMs, table);
    const uint32_t past = std::max(h.samples * h.stepMs, uint32_t(h.xmax + 2) * 1000u);
    shape.TakeSample(frame(h.samples), h.t0 + past, table);
    if (goBack) shape.TakeSample(frame(h.samples + 1), h.t0, table);
}

} // namespace

TEST_F(ChartDrawing, ALongHistoryScrolledGathersTheCurvesThatLookingAtEveryReadingGathers) {
    const TimedHistory cases[] = {
        {"four hours, the axis at the end", 1000, 1000, 14400, 14300, 14420, true},
        {"quarter seconds, the axis from between two readings", 500, 250, 2000, 301, 371, true},
        {"the axis from before the first reading", 0, 1000, 500, -30, 90, true},
        {"every reading before the axis", 1000, 1000, 3000, 50000, 50120, false},
        {"the millisecond clock wraps", 0xFFFFFFFFu - 5500u, 1000, 20000, 10000, 10120, true},
        {"the axis over everything", 7, 1000, 5000, 0, 30000, true},
    };
    for (const TimedHistory& h : cases) {
        // Each kind of chart: the area shapes' three series, the points' one each.
        std::unique_ptr<CTemperatureBase> inOrder[2], outOfOrder[2];
        for (auto* made : {inOrder, outOfOrder}) {
            auto rect = std::make_unique<CTemperatureRect>();
            MakeRect(*rect);
            auto dots = std::make_unique<CTemperatureDot>();
            for (int i = 0; i < 3; ++i) dots->AddVertex(1 + 4 * i, 2 + i);
            made[0] = std::move(rect);
            made[1] = std::move(dots);
        }
        for (int k = 0; k < 2; ++k) {
            SampleHistory(*inOrder[k], table, h, false);
            SampleHistory(*outOfOrder[k], table, h, true);
            ASSERT_TRUE(inOrder[k]->SampleTimesInOrder()) << h.what;
            ASSERT_FALSE(outOfOrder[k]->SampleTimesInOrder()) << h.what;
            ChartCurves found, scanned;
            EXPECT_EQ(inOrder[k]->GatherCurves(found, 50, 10, 520, 250, 0, 500, h.xmin, h.xmax, &table, 1.0f),
                      outOfOrder[k]->GatherCurves(scanned, 50, 10, 520, 250, 0, 500, h.xmin, h.xmax, &table, 1.0f));
            ASSERT_EQ(found.colours.size(), 3u) << h.what;
            EXPECT_EQ(found.ends, scanned.ends) << h.what << ", shape " << k;
            EXPECT_EQ(found.colours, scanned.colours) << h.what;
            ASSERT_EQ(found.points.size(), scanned.points.size()) << h.what << ", shape " << k;
            for (size_t i = 0; i < found.points.size(); ++i)
                ASSERT_TRUE(found.points[i].x == scanned.points[i].x && found.points[i].y == scanned.points[i].y)
                    << h.what << ", shape " << k << ", point " << i;
            EXPECT_EQ(!found.points.empty(), h.drawn) << h.what << ", shape " << k;
            // The curves start on the axis: a reading before it is never drawn.
            for (const CanvasPoint& p : found.points) ASSERT_GE(p.x, 50) << h.what;
        }
    }
}

TEST_F(ChartDrawing, SampleTimesStayInOrderUntilASampleGoesBackOrTheSpanLeavesThirtyTwoBits) {
    struct Case {
        const char* what;
        std::vector<uint32_t> times;
        bool inOrder;
    } cases[] = {
        {"ascending", {0, 1000, 1000, 2500}, true},
        {"across the clock's wrap", {0xFFFFFC00u, 0xFFFFFFFFu, 200, 1500}, true},
        {"one step back", {0, 1000, 999, 2000, 3000}, false},
        {"back to the first", {5000, 6000, 7000, 5000}, false},
        {"a span over 2^32 ms", {0, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFCu}, false},
    };
    for (const Case& c : cases) {
        CTemperatureRect r;
        MakeRect(r);
        CTemperatureDot d;
        d.AddVertex(3, 3);
        for (uint32_t t : c.times) {
            Sample(r, table, t, 250);
            Sample(d, table, t, 250);
        }
        EXPECT_EQ(r.SampleTimesInOrder(), c.inOrder) << c.what;
        EXPECT_EQ(d.SampleTimesInOrder(), c.inOrder) << c.what;
        // Out of order stays so: later samples in order do not undo it.
        Sample(r, table, c.times.back() + 1000, 250);
        EXPECT_EQ(r.SampleTimesInOrder(), c.inOrder) << c.what;
    }
}
