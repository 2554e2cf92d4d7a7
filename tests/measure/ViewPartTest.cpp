#include "measure/ViewPart.h"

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
        ASSERT_TRUE(ComposeViewPart(colour, k.sx, k.sy, k.zoom, k.w, k.h, part));
        EXPECT_EQ(part.Width(), k.w);
        EXPECT_EQ(At(part, k.px, k.py), k.expect) << k.zoom << " " << k.px << "," << k.py;
    }
    const ImageBuffer grey = Picture(8);
    ASSERT_TRUE(ComposeViewPart(grey, 0, 0, 1.0, 4, 3, part));
    EXPECT_EQ(At(part, 2, 1), 21u << 16 | 21u << 8 | 21u);
    EXPECT_FALSE(ComposeViewPart(ImageBuffer(), 0, 0, 1.0, 4, 3, part));
    EXPECT_FALSE(ComposeViewPart(colour, 0, 0, 0.0, 4, 3, part));
    EXPECT_FALSE(ComposeViewPart(colour, 0, 0, 1.0, 0, 3, part));
}
