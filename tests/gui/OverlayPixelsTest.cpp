// The canvas keeps one painter open over a buffer for a whole overlay pass.
// Every picture it draws must be the very picture the per-item canvas (a new
// painter for each line and text) drew: the same overlays are drawn with
// both over the same frames and compared byte for byte, with what came
// before each drawing varied (other shapes, pens, fonts, clips, pixel work
// beside the canvas, another size of buffer first).
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/ImageBuffer.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/ShapeFixtures.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "support/PerItemCanvas.h"

namespace {

using Draw = std::function<void(ImageBuffer&)>;

class OverlayPixelsTest : public ::testing::Test {
protected:
    void SetUp() override { app_ = pyrtest::EnsureQApplication(); }
    void TearDown() override { SetImageCanvasFactory(nullptr); }

    std::unique_ptr<QApplication> app_;
};

// A noisy picture: every blended pixel of a text or a wide line shows.
void FillNoise(ImageBuffer& b, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t r = 0; r < b.Height(); ++r) {
        uint8_t* row = b.Row(r);
        for (int32_t i = 0; i < b.Stride(); ++i) row[i] = uint8_t(rng());
    }
}

// The steps drawn on one buffer of the given size and depth (noise first).
ImageBuffer Drawn(ImageCanvasFactory factory, int w, int h, int bpp, const std::vector<Draw>& steps) {
    SetImageCanvasFactory(factory);
    ImageBuffer b;
    b.Create(w, h, bpp);
    FillNoise(b, uint32_t(w * 31 + h * 7 + bpp));
    for (const Draw& step : steps) step(b);
    SetImageCanvasFactory(nullptr);
    return b;
}

// The first differing byte's place, or "" when the pictures are the same.
std::string Difference(const ImageBuffer& a, const ImageBuffer& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Bpp() != b.Bpp()) return "size or depth";
    const int bytes = a.Bpp() / 8;
    for (int32_t r = 0; r < a.Height(); ++r)
        for (int32_t x = 0; x < a.Width() * bytes; ++x)
            if (a.Row(r)[x] != b.Row(r)[x])
                return "picture pixel (" + std::to_string(x / bytes) + ", " + std::to_string(a.Height() - 1 - r) +
                       ")";
    return "";
}

void ExpectSamePictures(int w, int h, int bpp, const std::vector<Draw>& steps, const std::string& what) {
    const ImageBuffer before = Drawn(&pyrtest::MakePerItemCanvas, w, h, bpp, steps);
    const ImageBuffer now = Drawn(&MakeQtCanvas, w, h, bpp, steps);
    // The overlays drew something at all (else the comparison proves nothing).
    const ImageBuffer bare = Drawn(nullptr, w, h, bpp, {});
    ASSERT_NE(Difference(bare, before), "") << what << ": nothing was drawn";
    EXPECT_EQ(Difference(before, now), "") << what << " at " << w << " x " << h << ", " << bpp << " bits";
}

// ---- the overlays of a live or playback picture ----

std::shared_ptr<CTemperatureBase> Points(int n, int w, int h) {
    auto dots = std::make_shared<CTemperatureDot>();
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) dots->AddVertex((i % side + 0.5) * w / side, (i / side + 0.5) * h / side);
    return dots;
}

std::shared_ptr<CTemperatureBase> Cross(double x, double y) {
    auto s = std::make_shared<CTemperatureCrossLine>();
    s->AddVertex(x, y);
    return s;
}

std::shared_ptr<CTemperatureBase> Rect(double x0, double y0, double x1, double y1) {
    auto s = std::make_shared<CTemperatureRect>();
    s->AddVertex(x0, y0);
    s->AddVertex(x1, y1);
    return s;
}

std::shared_ptr<CTemperatureBase> Circle(double x0, double y0, double x1, double y1, double turn) {
    auto s = std::make_shared<CTemperatureCircle>();
    s->AddVertex(x0, y0);
    s->AddVertex(x1, y1);
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    s->AddVertex(cx + 20 * std::cos(turn), cy + 20 * std::sin(turn));
    return s;
}

std::shared_ptr<CTemperatureBase> Polygon(double cx, double cy, double r, int n) {
    auto s = std::make_shared<CTemperaturePolygon>();
    for (int i = 0; i < n; ++i) s->AddVertex(cx + r * std::cos(i * 6.2832 / n), cy + r * std::sin(i * 6.2832 / n));
    return s;
}

// A shape drawn as the views draw their shapes: the red pen of width 2 first.
Draw Outline(std::shared_ptr<CTemperatureBase> shape, double ox, double oy, double sx, double sy) {
    return [=](ImageBuffer& b) {
        b.SetPen(2, 0x0000FF);
        shape->DrawOutline(b, ox, oy, sx, sy);
    };
}

Draw RubberBand(std::shared_ptr<CTemperatureBase> shape, double mx, double my) {
    return [=](ImageBuffer& b) {
        b.SetPen(2, 0x0000FF);
        shape->DrawRubberBand(b, 0, 0, 1, 1, mx, my);
    };
}

LogFont Font(int height, int weight = 400, uint8_t italic = 0, uint8_t quality = 0, int escapement = 0,
             const char* face = "") {
    LogFont f;
    f.faceName = face;
    f.height = height;
    f.weight = weight;
    f.italic = italic;
    f.quality = quality;
    f.escapement = escapement;
    return f;
}

// The cursor read-out: the cross-hair in the line pen, then the haloed text.
Draw Readout(int x, int y, const std::string& text, const LogFont& font, int lineWidth, ColorRef line) {
    return [=](ImageBuffer& b) {
        ImageCanvas& c = b.Canvas();
        b.SetPen(lineWidth, line);
        c.MoveTo(x, 0);
        c.LineTo(x, b.Height());
        c.MoveTo(0, y);
        c.LineTo(b.Width(), y);
        b.SelectFont(font);
        c.Text(x + 1, y - 20, text, 0xFFFFFF);
        c.Text(x, y - 19, text, 0xFFFFFF);
        c.Text(x + 1, y - 19, text, 0xFFFFFF);
        c.Text(x, y - 20, text, 0x00FFFF);
    };
}

// The counter's boxes with their texts placed by their measured size.
Draw Boxes(const LogFont& font) {
    return [=](ImageBuffer& b) {
        ImageCanvas& c = b.Canvas();
        b.SetPen(1, 0x00FF00);
        b.SelectFont(font);
        const int boxes[3][4] = {{10, 10, 40, 30}, {b.Width() - 30, 20, b.Width() - 2, 50}, {50, b.Height() - 12, 80, b.Height() - 2}};
        for (const auto& k : boxes) {
            const CanvasPoint box[5] = {{k[0], k[1]}, {k[2], k[1]}, {k[2], k[3]}, {k[0], k[3]}, {k[0], k[1]}};
            c.Polyline(box, 5);
            const std::string text = std::to_string(k[0]) + ".5";
            const CanvasSize ext = c.TextExtent(text);
            int tx = k[2], ty = k[3];
            if (tx + ext.width > b.Width()) tx = k[0] - ext.width;
            if (ty + ext.height > b.Height()) ty -= ext.height;
            c.Text(tx + 1, ty, text, 0xFFFFFF);
            c.Text(tx, ty + 1, text, 0xFFFFFF);
            c.Text(tx + 1, ty + 1, text, 0xFFFFFF);
            c.Text(tx, ty, text, 0x000000);
        }
    };
}

// Pixel work beside the canvas, between two drawings.
Draw Fill(int l, int t, int r, int btm, ColorRef colour) {
    return [=](ImageBuffer& b) {
        const PixRect rect{l, t, r, btm};
        b.FillRect(&rect, colour);
    };
}

// Every shape kind, the read-out and the boxes, in the order the live window
// draws them.
std::vector<Draw> LiveOverlays(int w, int h, double s, const LogFont& font) {
    return {Outline(Points(30, int(w / s), int(h / s)), 0, 0, s, s),
            Outline(Cross(w / s / 3, h / s / 2), 0, 0, s, s),
            Outline(Rect(10, 12, w / s / 2, h / s / 2), 0, 0, s, s),
            Outline(Circle(w / s / 4, h / s / 4, w / s * 0.7, h / s * 0.8, 0.6), 0, 0, s, s),
            Outline(Polygon(w / s / 2, h / s / 2, h / s / 3, 7), 0, 0, s, s),
            Readout(w / 2, h / 3, "25.4", font, 1, 0x00FF00),
            Boxes(font)};
}

TEST_F(OverlayPixelsTest, EveryShapeKindTheReadoutAndTheBoxesAsBeforeAtEverySizeDepthAndFont) {
    struct Case {
        int w, h, bpp;
        double scale;
        LogFont font;
    };
    const Case cases[] = {
        {320, 240, 24, 1.0, Font(-12)},
        {640, 480, 24, 2.0, Font(-20, 700)},
        {101, 77, 24, 0.5, Font(-9)},  // rows padded to a multiple of four
        {420, 320, 24, 1.0, Font(-16, 400, 1)},
        {320, 240, 24, 1.0, Font(-14, 400, 0, 3)},  // no smoothing
        {320, 240, 32, 1.0, Font(-12)},
        {160, 120, 16, 1.0, Font(-11)},
    };
    for (const Case& c : cases)
        ExpectSamePictures(c.w, c.h, c.bpp, LiveOverlays(c.w, c.h, c.scale, c.font), "the live overlays");
}

TEST_F(OverlayPixelsTest, ManyPointsWithEveryLabelAndColourAsBefore) {
    // 60 points: every label and colour, the 27th label ("Ａ2") among them,
    // some crosses and labels past the picture's edges.
    auto dots = Points(60, 300, 220);
    dots->AddVertex(-3, 5);
    dots->AddVertex(318, 238);
    ExpectSamePictures(320, 240, 24, {Outline(dots, 0, 0, 1, 1)}, "60 points");
    ExpectSamePictures(640, 480, 24, {Outline(dots, -10, -5, 2, 2)}, "60 points at 200 %");
    ExpectSamePictures(200, 150, 24, {Outline(dots, 30, 20, 1.5, 1.5)}, "60 points scrolled");
}

TEST_F(OverlayPixelsTest, WhatCameBeforeDoesNotChangeTheNextDrawing) {
    const LogFont small = Font(-12), large = Font(-24, 700), turned = Font(-14, 400, 0, 0, 900);
    auto dots = Points(12, 320, 240);
    auto rect = Rect(30, 30, 200, 150);
    auto circle = Circle(40, 40, 260, 200, -0.4);
    auto polygon = Polygon(160, 120, 90, 5);
    const std::vector<std::pair<std::string, std::vector<Draw>>> orders = {
        {"points after a large bold read-out", {Readout(100, 100, "31.0", large, 3, 0xFF00FF), Outline(dots, 0, 0, 1, 1)}},
        {"a read-out after the points", {Outline(dots, 0, 0, 1, 1), Readout(200, 60, "---", small, 1, 0x00FF00)}},
        {"circle, polygon, rectangle, then points",
         {Outline(circle, 0, 0, 1, 1), Outline(polygon, 0, 0, 1, 1), Outline(rect, 0, 0, 1, 1), Outline(dots, 0, 0, 1, 1)}},
        {"points, then rectangle in a dashed pen",
         {Outline(dots, 0, 0, 1, 1),
          [rect](ImageBuffer& b) {
              b.SetStyledPen(PenDash, 1, 0x00FF00);
              rect->DrawOutline(b, 0, 0, 1, 1);
          }}},
        {"a font turned by 90 degrees, then points", {Readout(150, 150, "12.5", turned, 1, 0x00FF00), Outline(dots, 0, 0, 1, 1)}},
        {"the rubber bands of every kind",
         {RubberBand(Rect(0, 0, 0, 0), 50, 60), RubberBand(polygon, 300, 10), RubberBand(circle, 10, 230),
          RubberBand(dots, 0, 0), RubberBand(std::make_shared<CTemperatureCrossLine>(), 77, 88)}},
        {"pixels filled between texts and lines",
         {Outline(dots, 0, 0, 1, 1), Fill(0, 0, 160, 120, 0x404040), Readout(80, 80, "20", small, 2, 0x0000FF),
          Fill(100, 100, 300, 200, 0x102030), Outline(dots, 0, 0, 1, 1), Boxes(large)}},
        {"a text with its background, then lines",
         {[small](ImageBuffer& b) {
              b.SelectFont(small);
              const ColorRef blue = 0xFF0000;
              b.Canvas().Text(5, 5, "ab", 0xFFFFFF, &blue);
              b.Canvas().Text(40, 5, "", 0xFFFFFF, &blue);
          },
          Outline(rect, 0, 0, 1, 1)}},
        {"no font and no pen selected",
         {[](ImageBuffer& b) {
              b.Canvas().Text(10, 10, "x", 0xFFFFFF);
              b.Canvas().MoveTo(0, 0);
              b.Canvas().LineTo(50, 50);
          },
          Outline(dots, 0, 0, 1, 1)}},
    };
    for (const auto& [what, steps] : orders) ExpectSamePictures(320, 240, 24, steps, what);
}

TEST_F(OverlayPixelsTest, ClipsSetAndReleasedAroundLinesAndTextAsBefore) {
    const LogFont font = Font(-15);
    const std::vector<Draw> steps = {
        [font](ImageBuffer& b) {
            b.SelectFont(font);
            b.SetPen(2, 0x00FF00);
            CanvasClip clip(b.Canvas(), PixRect{20, 20, 120, 90});
            b.Canvas().Text(0, 30, "WWWWWWWWWWWWWWW", 0xFFFFFF);
            b.Canvas().MoveTo(0, 50);
            b.Canvas().LineTo(300, 60);
        },
        Outline(Points(9, 320, 240), 0, 0, 1, 1),  // drawn everywhere again
        [font](ImageBuffer& b) {
            CanvasClip clip(b.Canvas(), PixRect{200, 100, 310, 230});
            b.Canvas().Text(180, 120, "clipped 28.5", 0x00FFFF);
            b.SetPen(1, 0xFF0000);
            b.Canvas().Ellipse(PixRect{150, 90, 330, 250});
        },
    };
    ExpectSamePictures(320, 240, 24, steps, "clipped drawings");
}

TEST_F(OverlayPixelsTest, ABufferMadeAgainAtAnotherSizeDrawsAsANewOne) {
    // The composer makes its picture again at each frame (the same storage
    // when the size stays). A painter kept over the old pixels must not be
    // drawn with afterwards.
    const LogFont font = Font(-13);
    auto dots = Points(20, 300, 200);
    const std::vector<std::pair<int, int>> sizes = {{320, 240}, {240, 320}, {400, 300}, {320, 240}, {96, 64}};
    std::vector<ImageBuffer> before, now;
    for (ImageCanvasFactory factory : {&pyrtest::MakePerItemCanvas, &MakeQtCanvas}) {
        SetImageCanvasFactory(factory);
        ImageBuffer b;
        std::vector<ImageBuffer>& out = factory == &MakeQtCanvas ? now : before;
        for (const auto& [w, h] : sizes) {
            ASSERT_EQ(b.CreateForWriting(w, h, 24), 1);
            FillNoise(b, uint32_t(w + h));
            b.SetPen(2, 0x0000FF);
            dots->DrawOutline(b, 0, 0, 1, 1);
            Readout(w / 2, h / 2, "19.9", font, 1, 0x00FF00)(b);
            out.push_back(b);
        }
        SetImageCanvasFactory(nullptr);
    }
    ASSERT_EQ(before.size(), now.size());
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(Difference(before[i], now[i]), "") << "picture " << i << " (" << sizes[i].first << " x "
                                                     << sizes[i].second << ")";
}

// Texts of several scripts in many colours, haloed as labels are, inside the
// picture, across each of its edges and across a clip.
Draw TextsEverywhere(const LogFont& font) {
    return [font](ImageBuffer& b) {
        // Latin, full-width and Japanese labels, a combining accent, a
        // right-to-left script, spaces only.
        static const char* const texts[] = {"P1234",    "Ａ27",     "温度 -12.5",      "Ä e\u0301 ñ",
                                            "fjy[]|/W", "مرحبا 12", "  ", "Min 8.0"};
        static const ColorRef colours[] = {0x000000, 0xFFFFFF, 0x00FFFF, 0x808080, 0x123456, 0xFF00FF};
        b.SelectFont(font);
        ImageCanvas& c = b.Canvas();
        const int w = b.Width(), h = b.Height();
        const int places[][2] = {{20, 20}, {w / 2, h / 2}, {-6, h / 3}, {w - 9, h / 4}, {w / 3, -4}, {w / 4, h - 5},
                                 {-20, -7}, {w - 4, h - 3}};
        int n = 0;
        for (const char* text : texts)
            for (const auto& at : places) {
                const ColorRef colour = colours[n++ % 6];
                const int x = at[0] + n % 7, y = at[1] + n % 5;
                c.Text(x, y + 1, text, 0x000000);
                c.Text(x + 1, y, text, 0x000000);
                c.Text(x, y - 1, text, 0x000000);
                c.Text(x - 1, y, text, 0x000000);
                c.Text(x, y, text, colour);
            }
        // Across a clip.
        CanvasClip clip(c, PixRect{w / 5, h / 5, w / 2, h / 2});
        for (int i = 0; i < 8; ++i) c.Text(w / 5 - 15 + i * 9, h / 5 - 8 + i * 11, texts[i], colours[i % 6]);
    };
}

TEST_F(OverlayPixelsTest, TextsOfEveryScriptSizeAndColourAcrossTheEdgesAsBefore) {
    const LogFont fonts[] = {
        Font(-13),
        Font(-6),
        Font(-9, 700),
        Font(-17, 400, 1),                          // italic: glyphs reach out of their boxes
        Font(-24, 400, 0, 3),                       // no smoothing
        Font(-15, 400, 0, 0, 0, "DejaVu Serif"),
        Font(-14, 400, 0, 0, 0, "Noto Sans CJK JP"),
        Font(-40, 700, 1),
        Font(-72),
        Font(-130),
    };
    for (const LogFont& font : fonts)
        ExpectSamePictures(360, 260, 24, {TextsEverywhere(font)}, "texts in " + std::to_string(-font.height) +
                                                                      " px " + font.faceName);
    // Many fonts in turn on one buffer, more than the canvas keeps, twice:
    // their glyphs are made again after a font was let go.
    std::vector<Draw> turns;
    for (int round = 0; round < 2; ++round)
        for (const LogFont& font : fonts)
            if (-font.height < 60) turns.push_back(TextsEverywhere(font));
    ExpectSamePictures(360, 260, 24, turns, "fonts in turn");
}

TEST_F(OverlayPixelsTest, MoreTextsThanAFontKeepsAsBefore) {
    // Past the texts a font keeps, its texts and their glyphs start afresh;
    // texts laid out before are drawn again after that.
    const Draw many = [](ImageBuffer& b) {
        b.SelectFont(Font(-8));
        for (int i = 0; i < 16500; ++i)
            b.Canvas().Text(i % 50 - 10, (i / 50) % 40, std::to_string(i * 7), ColorRef(0x010203u * uint32_t(i % 80)));
        for (int i = 0; i < 40; ++i) b.Canvas().Text(i, i, std::to_string(i * 7), 0xFFFFFF);
    };
    ExpectSamePictures(64, 48, 24, {many}, "16,500 texts");
}

TEST_F(OverlayPixelsTest, ChartLegendAndValueTableAsBefore) {
    ThermoTable table;
    shapetest::MakeTenthTable(table);
    const ImageBuffer frame = shapetest::MakeFrame(64, 48, [](int32_t x, int32_t y) { return uint16_t(200 + x + y); });
    auto dots = Points(5, 64, 48);
    auto rect = Rect(2, 2, 40, 30);
    for (uint32_t t = 1000; t <= 20000; t += 1000) {
        dots->TakeSample(frame, t, table);
        rect->TakeSample(frame, t, table);
    }
    const ChartFonts fonts{Font(-12), Font(-14, 700), Font(-12, 400, 1)};
    const std::vector<Draw> steps = {
        [&](ImageBuffer& b) {
            b.SelectFont(Font(-12));
            {
                CanvasClip clip(b.Canvas(), PixRect{10, 10, 300, 200});
                dots->PlotCurves(b, 10, 10, 300, 200, 150, 400, 0, 30, &table, 1.0f);
                rect->PlotCurves(b, 10, 10, 300, 200, 150, 400, 0, 30, &table, 1.0f);
            }
            CanvasClip legend(b.Canvas(), PixRect{300, 10, 400, 200});
            dots->DrawLegend(b, 300, 10, 400, 200, &table, 1.0f, 1);
        },
        [&](ImageBuffer& b) { rect->DrawLegend(b, 300, 10, 400, 300, &table, 1.0f, 0); },
        [&](ImageBuffer& b) {
            dots->DrawValueTable(b, 0, 200, 200, 290, &table, 1.0f, 1, fonts);
            rect->DrawValueTable(b, 200, 200, 400, 290, &table, 1.0f, 0, fonts);
        },
    };
    ExpectSamePictures(400, 300, 24, steps, "the chart's curves, legends and value tables");
}

}  // namespace
