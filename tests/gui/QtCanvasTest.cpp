/*
 * Checks that drawing through an ImageBuffer's canvas lands on the right pixels: lines, polylines,
 * rectangles, ellipses, text, clipping, and the 8, 16, 24 and 32 bit layouts. The fixture installs
 * the Qt canvas before each test and removes it after, so every test's drawing goes through it. At
 * and IsColour read the buffer in picture coordinates, while some checks read memory rows directly
 * to show that the rows are stored bottom-up.
 */
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "imaging/ImageBuffer.h"
#include "imaging/gui/QtCanvas.h"

namespace {

// An application object for the length of one test, unless one exists.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = pyrtest::EnsureQApplication();
        // Each test in this fixture draws through the canvas installed here, and TearDown sets the
        // factory back to null so that later tests start without it.
        InstallQtCanvas();
    }
    void TearDown() override { SetImageCanvasFactory(nullptr); }

    std::unique_ptr<QApplication> app_;
};

// Pixel (x, y) in picture coordinates (y = 0 is the top row).
const uint8_t* At(const ImageBuffer& b, int x, int y) {
    // Memory rows run bottom-up, so picture row y is memory row Height() - 1 - y. With a height of
    // 8, y = 0 is Row(7). The byte offset is x times the bytes per pixel, which is 3 at 24 bits.
    return b.Row(b.Height() - 1 - y) + x * (b.Bpp() / 8);
}

bool IsColour(const ImageBuffer& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    const uint8_t* p = At(b, x, y);
    // Pixels are stored blue, green, red, so p[2] is the red byte.
    return p[0] == bl && p[1] == g && p[2] == r;
}

TEST_F(CanvasTest, LineAtTheTopLandsInTheLastMemoryRow) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(10, 8, 24), 1);
    ASSERT_EQ(b.SetPen(1, MakeRgb(255, 0, 0)), 1);
    ASSERT_TRUE(&b.Canvas() != nullptr);
    b.Canvas().MoveTo(0, 0);
    b.Canvas().LineTo(9, 0);
    EXPECT_TRUE(b.HasCanvas());
    for (int x = 0; x < 10; ++x) {
        // The top picture row is memory row 7, and byte 3x+2 is red. Every x from 0 to 9 is lit,
        // so the line includes its end point, and row 6 below it stays dark.
        EXPECT_EQ(b.Row(7)[3 * x + 2], 255) << x;
        EXPECT_EQ(b.Row(6)[3 * x + 2], 0) << x;
    }
    // A vertical line down the left edge, then the bottom row.
    b.Canvas().MoveTo(0, 0);
    b.Canvas().LineTo(0, 7);
    // A line from (0,0) to (0,7) lights all eight rows, its end included. The one-pixel pen does
    // not spread to x = 1.
    for (int y = 0; y < 8; ++y) EXPECT_TRUE(IsColour(b, 0, y, 255, 0, 0)) << y;
    EXPECT_FALSE(IsColour(b, 1, 7, 255, 0, 0));
    const CanvasPoint bottom[] = {{2, 7}, {5, 7}};
    b.Canvas().Polyline(bottom, 2);
    // The polyline from (2,7) to (5,7) lies in the bottom picture row, which is memory row 0.
    // Pixel 5 is lit as the end point, while pixels 6 and 1 lie outside the run.
    EXPECT_EQ(b.Row(0)[3 * 5 + 2], 255);
    EXPECT_EQ(b.Row(0)[3 * 6 + 2], 0);
    EXPECT_EQ(b.Row(0)[3 * 1 + 2], 0);
}

TEST_F(CanvasTest, RectangleOutlineCoversItsEdgePixels) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(10, 8, 24), 1);
    ASSERT_EQ(b.SetPen(1, MakeRgb(0, 200, 0)), 1);
    // The right and bottom of PixRect are exclusive, so the edges fall on x = 2 and 5 and on y = 1
    // and 4. The pixels (6,1) and (2,5), and the inside pixel (3,2), stay unlit.
    b.Canvas().Rectangle(PixRect{2, 1, 6, 5});
    for (int x = 2; x < 6; ++x) {
        EXPECT_TRUE(IsColour(b, x, 1, 0, 200, 0)) << x;
        EXPECT_TRUE(IsColour(b, x, 4, 0, 200, 0)) << x;
    }
    for (int y = 1; y < 5; ++y) {
        EXPECT_TRUE(IsColour(b, 2, y, 0, 200, 0)) << y;
        EXPECT_TRUE(IsColour(b, 5, y, 0, 200, 0)) << y;
    }
    EXPECT_FALSE(IsColour(b, 3, 2, 0, 200, 0));
    EXPECT_FALSE(IsColour(b, 6, 1, 0, 200, 0));
    EXPECT_FALSE(IsColour(b, 2, 5, 0, 200, 0));
    EXPECT_FALSE(IsColour(b, 2, 0, 0, 200, 0));

    // An ellipse in the same box touches the middle of each edge.
    ImageBuffer e;
    ASSERT_EQ(e.Create(21, 21, 24), 1);
    ASSERT_EQ(e.SetPen(1, MakeRgb(0, 0, 255)), 1);
    e.Canvas().Ellipse(PixRect{0, 0, 21, 21});
    // In a 21 x 21 box the centre is 10, so the outline touches (10,0), (10,20) and (0,10). The
    // centre and the corner (0,0) stay dark.
    EXPECT_TRUE(IsColour(e, 10, 0, 0, 0, 255));
    EXPECT_TRUE(IsColour(e, 10, 20, 0, 0, 255));
    EXPECT_TRUE(IsColour(e, 0, 10, 0, 0, 255));
    EXPECT_FALSE(IsColour(e, 10, 10, 0, 0, 255));
    EXPECT_FALSE(IsColour(e, 0, 0, 0, 0, 255));

    // A null pen draws nothing.
    ImageBuffer n;
    ASSERT_EQ(n.Create(5, 5, 24), 1);
    ASSERT_EQ(n.SetStyledPen(PenNull, 1, MakeRgb(255, 255, 255)), 1);
    n.Canvas().Rectangle(PixRect{0, 0, 5, 5});
    // Create leaves the pixels at zero, so any byte the null pen wrote would show here.
    for (size_t i = 0; i < n.PixelBytes(); ++i) ASSERT_EQ(n.Pixels()[i], 0);
}

// Widest run of lit pixels in picture row y.
int LitWidth(const ImageBuffer& b, int y) {
    // Counts every pixel in the row whose green byte is above 128, whether or not the lit pixels
    // are next to each other.
    int n = 0;
    for (int x = 0; x < b.Width(); ++x)
        if (At(b, x, y)[1] > 128) ++n;
    return n;
}

TEST_F(CanvasTest, TextIsUpright) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(60, 50, 24), 1);
    LogFont font;
    font.height = -30;
    font.weight = 700;
    ASSERT_EQ(b.SelectFont(font), 1);
    b.Canvas().Text(10, 5, "T", MakeRgb(255, 255, 255));
    int top = -1, bottom = -1;
    for (int y = 0; y < b.Height(); ++y)
        if (LitWidth(b, y) > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    // The text was placed at y = 5, so nothing may be lit above it, and a 30-high glyph must reach
    // more than 10 rows down.
    ASSERT_GE(top, 5);
    ASSERT_GT(bottom, top + 10);
    // A "T" has its bar at the top and its stem below.
    EXPECT_GT(LitWidth(b, top + 1), 2 * LitWidth(b, bottom - 1));
    const CanvasSize size = b.Canvas().TextExtent("T");
    EXPECT_GT(size.height, 20);
    EXPECT_GT(size.width, 5);

    // An opaque background fills the text's box.
    ImageBuffer o;
    ASSERT_EQ(o.Create(60, 50, 24), 1);
    const ColorRef blue = MakeRgb(0, 0, 255);
    // Passing a background colour fills the text's box with it. Pixel (0,0) turns blue, while row
    // 49, far below the text, does not.
    o.Canvas().Text(0, 0, "ab", MakeRgb(255, 255, 255), &blue);
    EXPECT_TRUE(IsColour(o, 0, 0, 0, 0, 255));
    EXPECT_FALSE(IsColour(o, 0, 49, 0, 0, 255));
}

TEST_F(CanvasTest, OtherDepths) {
    // 8 bits: covered pixels take the nearest colour-table entry.
    ImageBuffer g;
    ASSERT_EQ(g.Create(6, 4, 8), 1);
    const RgbQuad red{0, 0, 255, 0};
    // The pen's (250,0,0) has to map to the only red entry in the colour table, which sits at
    // index 77. Memory row 3 is the top picture row.
    g.SetPalette(2, &red, 77, 1);
    ASSERT_EQ(g.SetPen(1, MakeRgb(250, 0, 0)), 1);
    g.Canvas().MoveTo(0, 0);
    g.Canvas().LineTo(5, 0);
    EXPECT_EQ(g.Row(3)[0], 77);
    EXPECT_EQ(g.Row(3)[5], 77);
    EXPECT_EQ(g.Row(2)[0], 0);

    // 16 bits: five bits per channel.
    ImageBuffer w;
    ASSERT_EQ(w.Create(4, 2, 16), 1);
    ASSERT_EQ(w.SetPen(1, MakeRgb(255, 0, 0)), 1);
    w.Canvas().MoveTo(0, 1);
    w.Canvas().LineTo(3, 1);
    // With 5 bits per channel, red 255 becomes 31 << 10 = 0x7C00, read here from two little-endian
    // bytes. Picture y = 1 in a 2-row buffer is memory row 0.
    EXPECT_EQ(w.Row(0)[0] | (w.Row(0)[1] << 8), 0x7C00);
    EXPECT_EQ(w.Row(1)[0] | (w.Row(1)[1] << 8), 0);

    // 32 bits: drawn pixels come out opaque.
    ImageBuffer q;
    ASSERT_EQ(q.Create(4, 2, 32), 1);
    ASSERT_EQ(q.SetPen(1, MakeRgb(1, 2, 3)), 1);
    q.Canvas().MoveTo(0, 0);
    q.Canvas().LineTo(3, 0);
    // The bytes are blue, green, red, alpha, so (1,2,3) is stored as 3, 2, 1 with an alpha of 255.
    // The undrawn row keeps an alpha of 0.
    EXPECT_EQ(q.Row(1)[0], 3);
    EXPECT_EQ(q.Row(1)[2], 1);
    EXPECT_EQ(q.Row(1)[3], 255);
    EXPECT_EQ(q.Row(0)[3], 0);

    // Memory-only and wide pictures have no canvas.
    ImageBuffer m;
    ASSERT_EQ(m.Create(4, 2, 48), 1);
    // A 48-bit buffer has no canvas, and a LineTo on it returns without drawing.
    m.Canvas().LineTo(3, 1);
    EXPECT_FALSE(m.HasCanvas());
}

}  // namespace

TEST_F(CanvasTest, ClipKeepsLinesAndTextInsideItsRectangle) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(20, 20, 24), 1);
    // A null rectangle fills the whole buffer white, so any pixel outside the clip that stays
    // white was left untouched.
    b.FillRect(nullptr, 0xFFFFFF);
    b.SetPen(2, MakeRgb(255, 0, 0));
    const PixRect clip{5, 5, 10, 10};
    {
        // The clip lasts only while this object lives, that is, until the closing brace below.
        CanvasClip hold(b.Canvas(), clip);
        b.Canvas().Text(0, 0, "WWWWWWW", 0x000000);
        b.Canvas().MoveTo(0, 7);
        b.Canvas().LineTo(19, 7);
    }
    for (int x = 0; x < 20; ++x) {
        // The clip {5,5,10,10} excludes its right edge, so only x = 5 to 9 may turn red.
        const bool inside = x >= 5 && x < 10;
        EXPECT_EQ(IsColour(b, x, 7, 255, 0, 0), inside) << x;
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (x < 5 || x >= 10 || y < 5 || y >= 10) {
                // The text starts at (0,0) and the line runs the full width, yet nothing outside
                // the clip may change.
                EXPECT_TRUE(IsColour(b, x, y, 255, 255, 255)) << x << "," << y;
            }
    // Released: drawing reaches everywhere again.
    b.Canvas().MoveTo(0, 15);
    b.Canvas().LineTo(19, 15);
    // Once the clip object is gone, a line at y = 15 reaches x = 0 again.
    EXPECT_TRUE(IsColour(b, 0, 15, 255, 0, 0));
}
