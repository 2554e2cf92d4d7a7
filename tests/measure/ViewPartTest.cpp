#include "measure/ViewPart.h"

#include "capture/ViewGeometry.h"

#include <gtest/gtest.h>

namespace {

// The colour at picture (x, y) of a 24-bit bottom-up buffer, as 0xRRGGBB.
uint32_t At(const ImageBuffer& b, int x, int y) {
    const uint8_t* p = b.Row(b.Height() - 1 - y) + 3 * x;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// A 4 x 3 picture whose pixel (x, y) has red x * 10 and green y * 10.
ImageBuffer Picture(int bpp) {
    ImageBuffer b;
    b.Create(4, 3, bpp);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = b.Row(2 - y) + (bpp == 8 ? x : 3 * x);
            if (bpp == 8) {
                p[0] = uint8_t(x * 10 + y);
            } else {
                p[0] = 0, p[1] = uint8_t(y * 10), p[2] = uint8_t(x * 10);
            }
        }
    return b;
}

} // namespace

TEST(ViewPart, NearestNeighbourFromTheScrollPositionAtTheZoom) {
    const ImageBuffer colour = Picture(24);
    ImageBuffer part;
    const struct {
        double sx, sy, zoom;
        int w, h;
        int px, py;        // a part pixel
        uint32_t expect;   // its colour
    } cases[] = {
        {0, 0, 1.0, 4, 3, 3, 2, 30 << 16 | 20 << 8},
        {0, 0, 2.0, 8, 6, 3, 5, 10 << 16 | 20 << 8},   // zoom 200: part (3, 5) is picture (1, 2)
        {2, 1, 2.0, 4, 4, 0, 0, 20 << 16 | 10 << 8},   // scrolled to (2, 1)
        {2, 1, 2.0, 4, 4, 3, 3, 30 << 16 | 20 << 8},
        {0, 0, 0.5, 2, 1, 1, 0, 20 << 16},             // zoom 50: every second pixel
    };
    for (auto& k : cases) {
        ASSERT_TRUE(ComposeViewPart(colour, k.sx, k.sy, k.zoom, k.zoom, k.w, k.h, part));
        EXPECT_EQ(part.Width(), k.w);
        EXPECT_EQ(At(part, k.px, k.py), k.expect) << k.zoom << " " << k.px << "," << k.py;
    }
    const ImageBuffer grey = Picture(8);
    ASSERT_TRUE(ComposeViewPart(grey, 0, 0, 1.0, 1.0, 4, 3, part));
    EXPECT_EQ(At(part, 2, 1), 21u << 16 | 21u << 8 | 21u);
    EXPECT_FALSE(ComposeViewPart(ImageBuffer(), 0, 0, 1.0, 1.0, 4, 3, part));
    EXPECT_FALSE(ComposeViewPart(colour, 0, 0, 0.0, 1.0, 4, 3, part));
    EXPECT_FALSE(ComposeViewPart(colour, 0, 0, 1.0, 1.0, 0, 3, part));
}

// What is drawn under the pointer is what the mouse maps it to, at 100 %, a
// fractional zoom and 3200 %, scrolled to a fractional origin.
TEST(ViewPart, EveryDrawnPixelShowsThePicturePixelTheMouseMapsTo) {
    // A picture whose every pixel has its own colour: red and green its x, blue its y.
    constexpr int kW = 200, kH = 150;
    ImageBuffer pic;
    pic.Create(kW, kH, 24);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = pic.Row(kH - 1 - y) + 3 * x;
            p[0] = uint8_t(y), p[1] = uint8_t(x >> 8), p[2] = uint8_t(x);
        }
    for (int zoom : {100, 234, 3200}) {
        ViewGeometry v;
        v.SetImageSize(kW, kH);
        v.SetArea(180, 120);
        v.SetZoomValue(zoom);
        v.ScrollTo(true, 7 * zoom / 100 + 3);  // a scroll position between picture pixels
        v.ScrollTo(false, 5 * zoom / 100 + 1);
        const ViewGeometry::Placement pl = v.PicturePlacement();
        const ViewPoint o = v.DrawOrigin();
        ImageBuffer part;
        ASSERT_TRUE(ComposeViewPart(pic, o.x, o.y, v.ScaleX(), v.ScaleY(), pl.width, pl.height, part));
        for (int cy = 0; cy < pl.height; cy += 3)
            for (int cx = 0; cx < pl.width; cx += 5) {
                const ViewPoint m = v.ClientToImage(pl.left + cx, pl.top + cy);
                const uint32_t expected = uint32_t(int(m.x) & 0xFF) << 16 | uint32_t(int(m.x) >> 8) << 8 | uint32_t(int(m.y));
                ASSERT_EQ(At(part, cx, cy), expected) << zoom << " at " << cx << "," << cy;
            }
    }
}
