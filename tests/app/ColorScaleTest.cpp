/*
 * Tests ColorScale and the strip and compose helpers by drawing into real 24-bit ImageBuffers. A
 * RecordingCanvas, installed through SetImageCanvasFactory in SetUp, logs every label and line
 * into the fixture's log through g_log. The fixture builds a linear thermo table, where raw 400
 * reads 20.0 and 500 reads 30.0, and links a ColorTableState to it through ColorBoxLink, so pixel
 * rows and label rows can be worked out by hand. Bar pixels are read back with At, labels with
 * Labels and lines with Lines. Pointer tests press, move and release on a 40 x 200 scale, then
 * read the range or target degrees written back into the state.
 */
#include "app/ColorScale.h"

#include "camera/thermo/ThermoTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A canvas that records what is drawn: text 8 pixels wide per character and
// 16 high, lines with the buffer's pen colour.
struct Drawn {
    // Text entries keep the label and its colour; Line entries keep a horizontal segment from x to
    // x2 on row y, with the pen colour at the moment it was drawn.
    enum Kind { Text, Line } kind;
    int x, y, x2;
    std::string text;
    ColorRef colour;
};
// Points at the running fixture's log between SetUp and TearDown; canvases are made by the factory
// and have no other way to reach it.
std::vector<Drawn>* g_log = nullptr;

class RecordingCanvas final : public ImageCanvas {
public:
    // Keeps the buffer so each LineTo reads the pen colour the scale has set just then, not one
    // fixed when the canvas was made.
    explicit RecordingCanvas(ImageBuffer& owner) : owner_(owner) {}
    void MoveTo(int32_t x, int32_t y) override { x_ = x, y_ = y; }
    // Records a segment from the last MoveTo or LineTo point and moves the current x on, so
    // chained LineTo calls log one entry per segment.
    void LineTo(int32_t x, int32_t y) override {
        EXPECT_EQ(y, y_) << "scale lines are horizontal";
        g_log->push_back({Drawn::Line, x_, y, x, "", owner_.Pen().colour});
        x_ = x;
    }
    // The scale's tests check only lines and text, so other shapes are dropped.
    void Polyline(const CanvasPoint*, int32_t) override {}
    void Rectangle(const PixRect&) override {}
    void Ellipse(const PixRect&) override {}
    // Shadow and label passes both arrive here; the white shadows are told apart from the black
    // label only by colour.
    void Text(int32_t x, int32_t y, std::string_view t, ColorRef c, const ColorRef* bg) override {
        EXPECT_EQ(bg, nullptr) << "labels keep the bar behind them";
        g_log->push_back({Drawn::Text, x, y, 0, std::string(t), c});
    }
    // Width is eight pixels per byte of t: "25.0" is 32 wide, so a label centred on a 40-wide bar
    // starts at x 20 - 16 = 4.
    CanvasSize TextExtent(std::string_view t) override { return {int32_t(8 * t.size()), 16}; }

private:
    ImageBuffer& owner_;
    int x_ = 0, y_ = 0;
};

// A thermo table where raw r reads (r - 200) / 10 degrees: 20.0 at 400, 30.0 at 500.
std::unique_ptr<ThermoTable> TenthsTable() {
    auto t = std::make_unique<ThermoTable>();
    std::vector<ThermoPair> pts(kThermoRawLimit);
    // Every raw value below kThermoRawLimit gets a pair, so raw 450 reads (450 - 200) / 10 = 25.0
    // and any row's degrees can be found by hand.
    for (int32_t r = 0; r < int32_t(kThermoRawLimit); ++r) pts[r] = {r, float(r - 200) / 10.0f};
    // These EXPECTs mark the test failed if the pairs or the lookup are refused, but the table is
    // still returned.
    EXPECT_TRUE(t->SetPairs(pts.data(), pts.size()));
    EXPECT_TRUE(t->BuildLookup(false));
    return t;
}

class ColorScaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the factory so the first canvas already has a log to write to.
        g_log = &log;
        SetImageCanvasFactory([](ImageBuffer& b) -> std::unique_ptr<ImageCanvas> {
            return std::make_unique<RecordingCanvas>(b);
        });
        table = TenthsTable();
        state.SensorMax = 500;  // 30.0
        state.SensorMin = 400;  // 20.0
        state.SensorCelsiusMax = 30.0f;
        state.SensorCelsiusMin = 20.0f;
        // The link holds pointers to fixture members, so the scale sees later edits to state,
        // table and counter without being rebuilt; each test changes them before making its scale.
        link.Range = &state;
        link.Table = table.get();
        link.Counter = &counter;
        link.Palette = 0;
    }
    void TearDown() override {
        // Clearing the factory and g_log keeps a later test from writing into this fixture's
        // destroyed log.
        SetImageCanvasFactory(nullptr);
        g_log = nullptr;
    }

    // The black label texts with their rows, top first as drawn.
    std::vector<std::pair<std::string, int>> Labels() const {
        std::vector<std::pair<std::string, int>> out;
        for (const Drawn& d : log)
            if (d.kind == Drawn::Text && d.colour == 0) out.emplace_back(d.text, d.y);
        return out;
    }
    std::vector<const Drawn*> Lines() const {
        // The pointers point into log and are valid only until log is next changed or cleared.
        std::vector<const Drawn*> out;
        for (const Drawn& d : log)
            if (d.kind == Drawn::Line) out.push_back(&d);
        return out;
    }
    // A scale of 40 x h over the link, its range taken.
    std::unique_ptr<ColorScale> MakeScale(int h = 200) {
        // Refresh takes the range from the link; SetScaleSize then gives the 40 x h area that rows
        // and label positions are computed over.
        auto s = std::make_unique<ColorScale>(&link);
        s->Refresh();
        s->SetScaleSize(40, h);
        return s;
    }
    static ImageBuffer Buffer(int w, int h) {
        ImageBuffer b;
        // Create returns 1 on success; 24 bits gives three bytes a pixel, which At relies on.
        EXPECT_EQ(b.Create(w, h, 24), 1);
        return b;
    }
    // Pixel (x, y), y = 0 the top row, as r, g, b.
    static ColorRef At(const ImageBuffer& b, int x, int y) {
        // Rows are stored bottom up and each pixel as blue, green, red: y = 0 reads row Height -
        // 1, and the bytes are put back in r, g, b order.
        const uint8_t* p = b.Row(b.Height() - 1 - y) + 3 * x;
        return MakeRgb(p[2], p[1], p[0]);
    }

    std::vector<Drawn> log;
    std::unique_ptr<ThermoTable> table;
    ColorTableState state;
    CounterSettings counter;
    ColorBoxLink link;
};

TEST_F(ColorScaleTest, BarRunsThroughTheTableWithTheHistogramAsADarkBand) {
    state.Histogram[0] = 10;   // the most frequent: row fully darkened
    state.Histogram[180] = 5;  // half the width
    state.Histogram[359] = 1;  // 4 of 40 pixels
    // DrawBar is called without Refresh or a size: the bar takes its height from the buffer, one
    // level per row over 360 rows.
    ColorScale scale(&link);
    ImageBuffer b = Buffer(40, 360);
    scale.DrawBar(b);
    const ColorTable& t = state.Palette;
    auto darker = [](ColorRef c) {
        // Shading subtracts 50 from each channel and stops at 0.
        auto d = [](int v) { return uint8_t(v > 50 ? v - 50 : 0); };
        return MakeRgb(d(RedOf(c)), d(GreenOf(c)), d(BlueOf(c)));
    };
    // Row 359 from the top is level 0 (the coldest, at the bottom).
    EXPECT_EQ(At(b, 39, 359), darker(t[0]));
    // Bin 180 holds 5 against the largest count of 10, so 5 / 10 of 40 = 20 pixels, x 0 to 19, are
    // darkened and x 20 keeps the plain colour.
    EXPECT_EQ(At(b, 19, 359 - 180), darker(t[180]));
    EXPECT_EQ(At(b, 20, 359 - 180), ColorRef(t[180]));
    // The top row is level 359 with 1 of 10: pixels 0 to 3 are darkened and x 4 is plain.
    EXPECT_EQ(At(b, 3, 0), darker(t[359]));
    EXPECT_EQ(At(b, 4, 0), ColorRef(t[359]));
    // Level 90 has an empty bin, so even x 0 is unshaded.
    EXPECT_EQ(At(b, 0, 359 - 90), ColorRef(t[90]));
    // Half the height: every second level.
    ImageBuffer half = Buffer(8, 180);
    scale.DrawBar(half);
    // 180 rows over 360 levels: row 45 from the bottom shows level 2 x 45 = 90.
    EXPECT_EQ(At(half, 7, 179 - 45), ColorRef(t[90]));
}

TEST_F(ColorScaleTest, GreyBarsUseTwoHundredFiftyFiveLevelsAndInvertedHistogramRows) {
    struct Case {
        int type;
        ColorRef bottom, top;
        int shadedBin;  // the histogram bin of the bottom row
    };
    // Type 3 runs from black to light grey and type 4 the other way; both stop at 255 levels, so
    // the top colour is level 254.
    const Case cases[] = {{3, MakeRgb(0, 0, 0), MakeRgb(254, 254, 254), 0},
                          {4, MakeRgb(255, 255, 255), MakeRgb(1, 1, 1), 255}};
    for (const Case& c : cases) {
        state.Type = c.type;
        link.Palette = c.type;
        for (auto& h : state.Histogram) h = 0;
        state.Histogram[c.shadedBin] = 7;
        // If bin 300 were counted, the largest count would be 1000 and the 7 in the shaded bin
        // would darken no pixels at all.
        state.Histogram[300] = 1000;  // beyond the grey levels: not counted
        ColorScale scale(&link);
        ImageBuffer b = Buffer(10, 255);
        scale.DrawBar(b);
        // The bottom row is fully shaded: black less 50 stays 0, white less 50 is 205.
        const int dark = c.type == 3 ? 0 : 205;
        EXPECT_EQ(At(b, 9, 254), MakeRgb(dark, dark, dark)) << c.type;
        // Row 253 is level 1, whose bin is empty, so x 0 is unshaded.
        EXPECT_EQ(At(b, 0, 253), c.type == 3 ? MakeRgb(1, 1, 1) : MakeRgb(254, 254, 254)) << c.type;
        EXPECT_EQ(At(b, 9, 0), c.top) << c.type;
    }
}

TEST_F(ColorScaleTest, InvertedPaletteNeverIndexesOutsideATableBar) {
    // The window's record says colour table, the link says inverted grey, and
    // the other way round; and no record at all: each stays inside its levels.
    const int recordTypes[] = {0, 4};
    // Record type and link palette disagree in both orders. Odd levels count 1 and even levels 0,
    // so the largest count is 1 and every odd row is fully shaded.
    for (int type : recordTypes) {
        state.Type = type;
        link.Palette = 4 - type;
        for (int k = 0; k < kColorTableEntries; ++k) state.Histogram[k] = k % 2;
        ColorScale scale(&link);
        ImageBuffer b = Buffer(4, 1000);
        scale.DrawBar(b);
        // With record type 0 the top row is the table's level 359, (255, 244, 245), less 50 on
        // each channel: (205, 194, 195).
        EXPECT_EQ(At(b, 0, 0), type == 0 ? MakeRgb(205, 194, 195) : MakeRgb(254, 254, 254));
    }
    link.Range = nullptr;
    link.Palette = 4;
    ColorScale scale(&link);
    ImageBuffer b = Buffer(4, 720);
    // Without a range source DrawScale reports 0 but still paints the bar.
    EXPECT_EQ(scale.DrawScale(b, true), 0);
    EXPECT_EQ(At(b, 0, 0), ColorRef(state.Palette[359]));  // the table's hottest, unshaded
    EXPECT_TRUE(log.empty()) << "no lines or labels without a source";
}

TEST_F(ColorScaleTest, AutoLabelsSpreadOverFifthsAndTenths) {
    ImageBuffer b = Buffer(40, 200);
    // MakeScale sizes the scale 40 x 200 over 20.0 to 30.0, so there are 20 rows to a degree.
    auto scale = MakeScale();
    // In auto mode, with the flag false, labels fall on fifths of the range and the call returns
    // 1.
    EXPECT_EQ(scale->DrawScale(b, false), 1);
    using L = std::vector<std::pair<std::string, int>>;
    // Each label sits 8 rows, half the text height, above its degree's row: 28.0 at row 40 gives
    // 32. The end labels are kept inside the bar: 30.0 at 0 rather than -8, and 20.0 at 200 - 16 =
    // 184.
    EXPECT_EQ(Labels(), (L{{"30.0", 0}, {"28.0", 32}, {"26.0", 72}, {"24.0", 112}, {"22.0", 152}, {"20.0", 184}}));
    log.clear();
    // True adds the tenths: 29.0 at row 20 gives 20 - 8 = 12.
    scale->DrawScale(b, true);
    EXPECT_EQ(Labels(), (L{{"30.0", 0},   {"29.0", 12},  {"28.0", 32}, {"27.0", 52},
                           {"26.0", 72},  {"25.0", 92},  {"24.0", 112}, {"23.0", 132},
                           {"22.0", 152}, {"21.0", 172}, {"20.0", 184}}));
    // Centred on their own width, with a white shadow right, below and diagonally.
    std::vector<Drawn> around;
    for (const Drawn& d : log)
        if (d.text == "25.0") around.push_back(d);
    // One black label and three white shadows, with the black one drawn last.
    ASSERT_EQ(around.size(), 4u);
    EXPECT_EQ(around[3].x, 20 - 16);
    EXPECT_EQ(around[3].colour, 0u);
    EXPECT_EQ(around[0].x, 5);
    EXPECT_EQ(around[1].y, 93);
    EXPECT_EQ(around[2].colour, MakeRgb(255, 255, 255));
}

TEST_F(ColorScaleTest, ManualLabelsStepByWholeDegreesOrTenths) {
    // In manual mode labels fall on whole steps chosen from the degrees each 16-pixel label needs,
    // and the top label is not pulled inside the bar.
    state.Auto = 0;
    struct Case {
        float tmin, tmax;
        std::vector<std::pair<std::string, int>> labels;
    };
    const Case cases[] = {
        // 200 rows over 20..30 with 16-pixel text: 1.05 degrees a label, step 2.
        {20.0f, 30.0f, {{"22", 152}, {"24", 112}, {"26", 72}, {"28", 32}, {"30", -8}}},
        // 1 degree: 0.105 degrees a label, every 0.2.
        {20.0f, 21.0f, {{"20.2", 152}, {"20.4", 112}, {"20.6", 72}, {"20.8", 32}, {"21.0", -8}}},
        // 0.4 degrees: every 0.1.
        // (the table's 20.4 reads 20.3999996: the last label is 20.3)
        {20.0f, 20.4f, {{"20.1", 142}, {"20.2", 92}, {"20.3", 42}}},
        // 4 degrees: 0.42 a label, every 0.5, through zero.
        {-2.0f,
         2.0f,
         {{"-1.5", 167}, {"-1.0", 142}, {"-0.5", 117}, {"0.0", 92}, {"0.5", 67}, {"1.0", 42}, {"1.5", 17}, {"2.0", -8}}},
    };
    for (const Case& c : cases) {
        // Inverts the table, raw = degrees x 10 + 200, rounded by the added 0.5: 20.4 gives 404.
        state.SensorMax = int32_t(c.tmax * 10 + 200.5f);
        state.SensorMin = int32_t(c.tmin * 10 + 200.5f);
        log.clear();
        ImageBuffer b = Buffer(40, 200);
        MakeScale()->DrawScale(b, true);
        EXPECT_EQ(Labels(), c.labels) << c.tmin << ".." << c.tmax;
        for (const Drawn& d : log) {
            if (d.kind == Drawn::Text && d.colour == 0) {
                EXPECT_EQ(d.x, 20 - 12);  // centred by "000"
            }
        }
    }
}

TEST_F(ColorScaleTest, EmptyOrOneRowRangeDrawsTheBarAndOneLabel) {
    struct Case {
        int rawMax, rawMin, height;
    };
    // Equal raw ends, ends the wrong way round, and a bar one row high.
    const Case cases[] = {{450, 450, 200}, {400, 450, 200}, {500, 400, 1}};
    for (const Case& c : cases) {
        state.SensorMax = c.rawMax;
        state.SensorMin = c.rawMin;
        for (int autoMode : {0, 1}) {
            state.Auto = autoMode;
            log.clear();
            ImageBuffer b = Buffer(40, c.height);
            auto scale = MakeScale(c.height);
            // In each case and in both modes the call returns 1 with a single label, and no target
            // lines are drawn.
            EXPECT_EQ(scale->DrawScale(b, true), 1);
            EXPECT_EQ(Labels().size(), 1u) << c.rawMax << " " << c.rawMin << " " << c.height;
            EXPECT_TRUE(Lines().empty());
            // A press on the top row grabs no line in any of these cases.
            scale->LeftDown(10, 0);
            EXPECT_EQ(scale->LineDrag(), 0);
        }
    }
}

TEST_F(ColorScaleTest, MissingTemperatureKeepsTheStoredDegrees) {
    state.SensorMax = 20000;  // beyond the table: no temperature
    state.SensorMin = 450;
    state.SensorCelsiusMax = 33.5f;
    state.SensorCelsiusMin = 1.0f;
    auto scale = MakeScale();
    // A raw end without degrees keeps the stored degrees for that end only; the minimum, 450,
    // still reads 25.0 from the table, and the raw maximum itself is kept.
    EXPECT_EQ(scale->Shown().CelsiusMax, 33.5f);
    EXPECT_EQ(scale->Shown().CelsiusMin, 25.0f);
    EXPECT_EQ(scale->Shown().RawMax, 20000);
    // Without a table, both ends fall back to the stored degrees after Refresh.
    link.Table = nullptr;
    scale->Refresh();
    EXPECT_EQ(scale->Shown().CelsiusMin, 1.0f);
}

TEST_F(ColorScaleTest, TargetLinesRedThenWhiteOneRowLower) {
    state.TargetCelsiusMin = 25.0f;  // row 100
    state.TargetCelsiusMax = 27.5f;  // row 50
    ImageBuffer b = Buffer(40, 200);
    MakeScale()->DrawScale(b, false);
    auto lines = Lines();
    // Two red lines come first, the minimum then the maximum, then a white line one row below
    // each.
    ASSERT_EQ(lines.size(), 4u);
    const int rows[] = {100, 50, 101, 51};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]->y, rows[i]);
        EXPECT_EQ(lines[i]->x, 0);
        EXPECT_EQ(lines[i]->x2, 39);
        EXPECT_EQ(lines[i]->colour, i < 2 ? MakeRgb(255, 0, 0) : MakeRgb(255, 255, 255));
    }
    // Only the switched-on lines; none for playback.
    counter.MaxOn = 0;
    log.clear();
    MakeScale()->DrawScale(b, false);
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[0]->y, 100);
    link.Counter = nullptr;
    log.clear();
    MakeScale()->DrawScale(b, false);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ColorScaleTest, ShiftByAQuarterOfTheHeightRaisesTheRangeByAQuarter) {
    state.Auto = 0;
    auto scale = MakeScale();
    // A left press in manual mode starts a shift, reported as RangeDrag 1.
    scale->LeftDown(20, 100);
    EXPECT_EQ(scale->RangeDrag(), 1);
    // 50 rows down is a quarter of the 200 rows, so a quarter of the 10-degree span: both ends
    // rise by 2.5, and the raw ends follow through the table to 425 and 525.
    EXPECT_EQ(scale->PointerMove(20, 150), ColorScale::MoveResult::RangeChanged);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMin, 22.5f);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMax, 32.5f);
    EXPECT_NEAR(state.SensorMin, 425, 1);
    EXPECT_NEAR(state.SensorMax, 525, 1);
    // Back up past the press lowers it; the drag ends with the button.
    EXPECT_EQ(scale->PointerMove(20, 50), ColorScale::MoveResult::RangeChanged);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMin, 17.5f);
    scale->LeftUp();
    EXPECT_EQ(scale->RangeDrag(), 0);
    EXPECT_EQ(scale->PointerMove(20, 100), ColorScale::MoveResult::None);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMin, 17.5f);
}

TEST_F(ColorScaleTest, LeavingTheBarWhileShiftingAppliesTheLastMoveAndEnds) {
    state.Auto = 0;
    auto scale = MakeScale();
    scale->LeftDown(20, 100);
    // Row 220 is past the 200-row bar, yet the whole 120-row move, 6 degrees, is applied and the
    // drag ends.
    EXPECT_EQ(scale->PointerMove(20, 220), ColorScale::MoveResult::RangeChanged);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMin, 26.0f);
    EXPECT_EQ(scale->RangeDrag(), 0);
    // A shift past the table's end leaves the range where it was.
    scale->LeftDown(20, 0);
    EXPECT_EQ(scale->PointerMove(20, 199), ColorScale::MoveResult::RangeChanged);
    const int32_t rawMax = state.SensorMax;
    // Raw ends near 16000, taken in by the Refresh before the next press, put the shifted range
    // past the table's end; that move reports None and SensorMax stays as it was.
    state.SensorCelsiusMax = 1610.0f;
    state.SensorMax = 16100;
    state.SensorMin = 16000;
    scale->LeftUp();
    scale->Refresh();
    scale->LeftDown(20, 0);
    EXPECT_EQ(scale->PointerMove(20, 199), ColorScale::MoveResult::None);
    EXPECT_EQ(state.SensorMax, 16100);
    EXPECT_NE(rawMax, 16100);
}

TEST_F(ColorScaleTest, StretchKeepsThePressedTemperatureUnderThePointer) {
    state.Auto = 0;
    auto scale = MakeScale();
    scale->RightDown(20, 100);  // 25.0 under the pointer
    EXPECT_EQ(scale->RangeDrag(), 2);
    // The pressed 25.0 must land on row 150, a quarter of the way up, while the minimum stays
    // fixed: the span grows to 5 / 0.25 = 20 degrees, giving a maximum of 40.0 and raw 600.
    EXPECT_EQ(scale->PointerMove(20, 150), ColorScale::MoveResult::RangeChanged);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMax, 40.0f);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMin, 20.0f);
    EXPECT_EQ(state.SensorMin, 400);
    EXPECT_NEAR(state.SensorMax, 600, 1);
    // While a stretch is under way the cursor is SplitVertical.
    EXPECT_EQ(scale->CursorAt(20, 150), ScaleCursor::SplitVertical);
    // To the bottom edge and beyond: clamped to the last row, then the drag ends.
    EXPECT_EQ(scale->PointerMove(20, 260), ColorScale::MoveResult::RangeChanged);
    EXPECT_FLOAT_EQ(state.SensorCelsiusMax, 1020.0f);
    EXPECT_EQ(scale->RangeDrag(), 0);
    scale->RightUp();
    // Pulled to the top from the bottom row: never less than 0.1 degrees.
    state.SensorMax = 500;
    scale->Refresh();
    // Dragging from the bottom row to the top would put the maximum just above 20.0; it is held at
    // the minimum plus 0.1.
    scale->RightDown(20, 199);
    EXPECT_EQ(scale->PointerMove(20, 0), ColorScale::MoveResult::RangeChanged);
    EXPECT_NEAR(state.SensorCelsiusMax, 20.1f, 1e-4);
    EXPECT_GT(state.SensorMax, state.SensorMin);
}

TEST_F(ColorScaleTest, AutoIgnoresRangeDragsButNotTargetLines) {
    state.TargetCelsiusMin = 25.0f;  // row 100
    state.TargetCelsiusMax = 27.5f;  // row 50
    state.TargetMin = 123;
    auto scale = MakeScale();
    // In auto mode, presses away from a target line start no range drag.
    scale->LeftDown(10, 30);
    scale->RightDown(10, 30);
    EXPECT_EQ(scale->RangeDrag(), 0);
    EXPECT_EQ(scale->CursorAt(10, 30), ScaleCursor::Arrow);
    // Row 104, four rows below the minimum line at 100, still grabs it; row 105 does not.
    EXPECT_EQ(scale->CursorAt(10, 104), ScaleCursor::SizeVertical);
    EXPECT_EQ(scale->CursorAt(10, 105), ScaleCursor::Arrow);
    scale->LeftDown(10, 104);
    EXPECT_EQ(scale->LineDrag(), 1);
    // Row 150 reads 30 - 150 / 20 = 22.5; only the line's degrees change, not the sensor range.
    EXPECT_EQ(scale->PointerMove(10, 150), ColorScale::MoveResult::Redraw);
    EXPECT_FLOAT_EQ(state.TargetCelsiusMin, 22.5f);
    EXPECT_EQ(state.TargetMin, 123);  // the raw band is not the scale's to change
    EXPECT_FLOAT_EQ(state.SensorCelsiusMin, 20.0f);
    // Leaving the bar ends the line drag without moving the line.
    EXPECT_EQ(scale->PointerMove(60, 40), ColorScale::MoveResult::None);
    EXPECT_EQ(scale->LineDrag(), 0);
    EXPECT_FLOAT_EQ(state.TargetCelsiusMin, 22.5f);
    // The upper line.
    scale->LeftDown(10, 47);
    EXPECT_EQ(scale->LineDrag(), 2);
    scale->PointerMove(10, 20);
    EXPECT_FLOAT_EQ(state.TargetCelsiusMax, 29.0f);
    scale->LeftUp();
    EXPECT_EQ(scale->LineDrag(), 0);
    // Playback: no lines to grab.
    link.Counter = nullptr;
    scale->LeftDown(10, 20);
    EXPECT_EQ(scale->LineDrag(), 0);
}

TEST_F(ColorScaleTest, TimerFollowsTheRecordInAutoAndEndsDragsThatLeft) {
    auto scale = MakeScale();
    state.SensorMax = 600;
    // In auto mode a tick takes the record's new maximum: raw 600 reads 40.0.
    EXPECT_TRUE(scale->TimerTick(true));
    EXPECT_FLOAT_EQ(scale->Shown().CelsiusMax, 40.0f);
    state.Auto = 0;
    state.SensorMax = 700;
    EXPECT_TRUE(scale->TimerTick(true));
    EXPECT_FLOAT_EQ(scale->Shown().CelsiusMax, 40.0f);  // MANUAL keeps what it shows
    // A left press in manual mode at row 170 starts a shift, shown with an open-hand cursor.
    scale->LeftDown(20, 170);
    EXPECT_EQ(scale->CursorAt(20, 170), ScaleCursor::OpenHand);
    // A tick with true keeps the drag; a tick with false ends it.
    EXPECT_TRUE(scale->TimerTick(true));
    EXPECT_EQ(scale->RangeDrag(), 1);
    EXPECT_TRUE(scale->TimerTick(false));
    EXPECT_EQ(scale->RangeDrag(), 0);
    // Without a range source, TimerTick and SetAuto report false and the cursor falls back to an
    // arrow.
    link.Range = nullptr;
    EXPECT_FALSE(scale->TimerTick(false));
    EXPECT_EQ(scale->CursorAt(20, 100), ScaleCursor::Arrow);
    EXPECT_FALSE(scale->SetAuto(true));
}

TEST_F(ColorScaleTest, SetAutoSwitchesTheRecordAndTakesItsRange) {
    state.Auto = 0;
    auto scale = MakeScale();
    state.SensorMin = 300;
    // SetAuto writes the mode into the record and, when turning auto on, reads the new range: raw
    // 300 gives 10.0.
    EXPECT_TRUE(scale->SetAuto(true));
    EXPECT_EQ(state.Auto, 1);
    EXPECT_FLOAT_EQ(scale->Shown().CelsiusMin, 10.0f);
    EXPECT_TRUE(scale->SetAuto(false));
    EXPECT_EQ(state.Auto, 0);
}

TEST_F(ColorScaleTest, WindowlessStripIsFortyWideWithTheSourcesBarAndTenthsFromThreeHundredRows) {
    state.TargetCelsiusMin = 25.0f;
    counter.MaxOn = 0;
    struct Case {
        int height;
        size_t labels;
    };
    // Below 300 rows the strip gets the 6 labels of the fifths; from 300 rows it gets the 11
    // labels of the tenths.
    for (const Case c : {Case{299, 6}, Case{300, 11}}) {
        log.clear();
        ImageBuffer strip;
        ASSERT_EQ(DrawColorScaleStrip(strip, link, c.height), 1);
        EXPECT_EQ(strip.Width(), kColorScaleStripWidth);
        EXPECT_EQ(strip.Height(), c.height);
        EXPECT_EQ(strip.Bpp(), 24);
        EXPECT_EQ(Labels().size(), c.labels);
        // The strip spreads the palette's 360 entries over its rows: the top row shows entry 360 x
        // (h - 1) / h, which is 358 for both heights.
        EXPECT_EQ(At(strip, 20, c.height - 1), ColorRef(state.Palette[0]));
        EXPECT_EQ(At(strip, 20, 0), ColorRef(state.Palette[360 * (c.height - 1) / c.height]));
        ASSERT_EQ(Lines().size(), 2u);
        // 25.0 is the middle of 20 to 30, so it falls on row h - h / 2, which is 150 for both 299
        // and 300.
        EXPECT_EQ(Lines()[0]->y, c.height - c.height / 2);
    }
    ImageBuffer strip;
    // A height of zero returns 0.
    EXPECT_EQ(DrawColorScaleStrip(strip, link, 0), 0);
}

TEST_F(ColorScaleTest, ComposedPictureHasTheScaleLeftAndThePictureAtForty) {
    state.Type = 3;
    link.Palette = 3;
    link.Counter = nullptr;
    ImageBuffer picture = Buffer(30, 255);
    const PixRect left{0, 0, 15, 255};
    picture.FillRect(nullptr, MakeRgb(10, 200, 30));
    // The left 15 columns of the 30 x 255 picture get one colour and the rest another, so the join
    // shows where the picture lands.
    picture.FillRect(&left, MakeRgb(1, 2, 3));
    ImageBuffer out;
    ASSERT_EQ(ComposeWithColorScale(out, picture, link), 1);
    // The width is 40 columns of scale plus the picture's 30; the height follows the picture, so
    // the grey bar has its 255 levels.
    EXPECT_EQ(out.Width(), 70);
    EXPECT_EQ(out.Height(), 255);
    EXPECT_EQ(out.Bpp(), 24);
    EXPECT_EQ(At(out, 0, 254), MakeRgb(0, 0, 0));      // grey bar, coldest at the bottom
    EXPECT_EQ(At(out, 39, 0), MakeRgb(254, 254, 254));
    // Picture column 0 lands at x 40, and its column 15, the first of the second colour, at x 55.
    EXPECT_EQ(At(out, 40, 0), MakeRgb(1, 2, 3));
    EXPECT_EQ(At(out, 54, 254), MakeRgb(1, 2, 3));
    EXPECT_EQ(At(out, 55, 100), MakeRgb(10, 200, 30));
    EXPECT_EQ(At(out, 69, 254), MakeRgb(10, 200, 30));
    ImageBuffer empty;
    // An empty picture is refused with 0.
    EXPECT_EQ(ComposeWithColorScale(out, empty, link), 0);
}

} // namespace
