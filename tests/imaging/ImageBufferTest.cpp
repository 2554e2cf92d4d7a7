/*
 * Tests ImageBuffer, a bitmap with a 40-byte header, bottom-up rows and a stride rounded up to
 * four bytes. Create gives a drawing context for 8, 16, 24 and 32 bits. Buffers of 48 or 64 bits,
 * and those from CreateInMemory, have no context. Memory-only buffers refuse drawing and cannot be
 * a BltFrom source, though DrawBitsFrom and the pixel callbacks take them. Failed creates leave
 * the buffer untouched. The later tests trace palette clipping, fills at each depth, blits with
 * clipping and depth conversion, ClipBlt's rectangle arithmetic, and how regions reach callbacks
 * as memory rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/ImageBuffer.h"

namespace {

// Pixel (x, y) in picture coordinates (y = 0 is the top row).
uint8_t* At(ImageBuffer& b, int x, int y) {
    return b.Row(b.Height() - 1 - y) + x * (b.Bpp() / 8);
}

// Stride is width times bytes per pixel, rounded up to a multiple of 4. For example, 321 * 3 = 963
// becomes 964, and 3 * 6 = 18 becomes 20. New pixels start at zero.
TEST(ImageBuffer, StrideAndDepths) {
    struct Case {
        int32_t w, h, bpp, stride;
        bool context;
    } cases[] = {
        {321, 10, 24, 964, true}, {320, 10, 16, 640, true}, {5, 1, 8, 8, true},
        {3, 2, 32, 12, true},     {3, 2, 48, 20, false},    {1, 1, 64, 8, false},
    };
    for (const auto& c : cases) {
        ImageBuffer b;
        ASSERT_EQ(b.Create(c.w, c.h, c.bpp), 1) << c.bpp;
        EXPECT_EQ(b.Stride(), c.stride) << c.w << "x" << c.bpp;
        EXPECT_EQ(b.HasContext(), c.context) << c.bpp;
        EXPECT_EQ(b.Header().bitCount, c.bpp);
        EXPECT_EQ(b.Header().planes, 1);
        EXPECT_EQ(b.Header().size, 40u);
        std::vector<uint8_t> zero(b.PixelBytes(), 0);
        EXPECT_EQ(std::memcmp(b.Pixels(), zero.data(), zero.size()), 0);
    }
}

TEST(ImageBuffer, RefusedCreatesLeaveTheBufferAsItWas) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(4, 4, 24), 1);
    // These are refused: a zero or negative side, depths 0, 1, 4 and 12, and sizes whose byte
    // count does not fit, such as 0x7FFFFFFF pixels of 8 bytes or 100000 x 100000 x 4 bytes. After
    // each one, the 4 x 4 x 24 buffer is still in place.
    const struct {
        int32_t w, h, bpp;
    } bad[] = {{0, 4, 24}, {4, -1, 24}, {4, 4, 0}, {4, 4, 12}, {4, 4, 1}, {4, 4, 4},
               {0x7FFFFFFF, 1, 64}, {100000, 100000, 32}};
    for (const auto& c : bad) {
        EXPECT_EQ(b.Create(c.w, c.h, c.bpp), 0) << c.w << " " << c.bpp;
        EXPECT_EQ(b.CreateInMemory(c.w, c.h, c.bpp), 0) << c.w << " " << c.bpp;
        EXPECT_EQ(b.Width(), 4);
        EXPECT_EQ(b.Bpp(), 24);
    }
    BitmapInfoHeader h;
    h.width = 4;
    h.height = 0;
    h.bitCount = 24;
    EXPECT_EQ(b.CreateFromHeader(&h), 0);
    EXPECT_EQ(b.CreateFromHeader(nullptr), 0);
    EXPECT_EQ(b.CreateLike(nullptr), 0);
    ImageBuffer empty;
    EXPECT_EQ(b.CreateLike(&empty), 0);
    EXPECT_EQ(b.Width(), 4);
}

// Drawing calls on a memory-only buffer return 0 and leave the pixels alone. Free returns 0 even
// when it empties the buffer. It resets width, stride and header width but keeps the header size
// at 40, and it may be called again.
TEST(ImageBuffer, FreeEmptiesAndMemoryOnlyBuffersDoNotDraw) {
    ImageBuffer b;
    ASSERT_EQ(b.CreateInMemory(3, 3, 24), 1);
    EXPECT_FALSE(b.HasContext());
    EXPECT_EQ(b.FillRect(nullptr, MakeRgb(1, 2, 3)), 0);
    EXPECT_EQ(b.SetPen(1, 0), 0);
    EXPECT_EQ(b.SelectFont(LogFont{}), 0);
    b.Canvas().LineTo(2, 2);  // draws nothing, does not crash
    EXPECT_EQ(b.Pixels()[0], 0);
    EXPECT_EQ(b.Free(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Stride(), 0);
    EXPECT_EQ(b.Header().size, 40u);
    EXPECT_EQ(b.Header().width, 0);
    EXPECT_EQ(b.Free(), 0);
}

TEST(ImageBuffer, CopiesAreDeepForBothKinds) {
    ImageBuffer a;
    ASSERT_EQ(a.Create(3, 2, 8), 1);
    const RgbQuad red{0, 0, 255, 0};
    a.SetPalette(2, &red, 7, 1);
    At(a, 2, 0)[0] = 7;
    ImageBuffer b(a);
    EXPECT_TRUE(b.HasContext());
    EXPECT_EQ(At(b, 2, 0)[0], 7);
    EXPECT_EQ(b.Palette()[7], red);
    At(a, 2, 0)[0] = 1;
    EXPECT_EQ(At(b, 2, 0)[0], 7);

    ImageBuffer m;
    ASSERT_EQ(m.CreateInMemory(2, 2, 48), 1);
    m.Pixels()[5] = 0x42;
    ImageBuffer n;
    // CopyFrom keeps the source's kind, so a copy of a memory-only 48-bit buffer still has no
    // context, yet it gets its own pixel memory. Copying an empty buffer returns 0.
    ASSERT_EQ(n.CopyFrom(m), 1);
    EXPECT_FALSE(n.HasContext());
    EXPECT_EQ(n.Bpp(), 48);
    EXPECT_EQ(n.Pixels()[5], 0x42);
    EXPECT_NE(n.Pixels(), m.Pixels());

    ImageBuffer empty, c;
    EXPECT_EQ(c.CopyFrom(empty), 0);
}

TEST(ImageBuffer, SetPaletteStaysInsideTheTable) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(1, 1, 8), 1);
    std::vector<RgbQuad> entries(40, RgbQuad{9, 9, 9, 0});
    // Start 250 with 40 entries writes only entries 250 to 255, and the call still returns 1.
    // Entry 249 keeps the default grey ramp, which holds i, i, i at index i.
    EXPECT_EQ(b.SetPalette(2, entries.data(), 250, 40), 1);
    EXPECT_EQ(b.Palette()[249], (RgbQuad{249, 249, 249, 0}));
    EXPECT_EQ(b.Palette()[255], (RgbQuad{9, 9, 9, 0}));
    // A start before the table takes the entries that land inside it.
    entries[3] = RgbQuad{1, 2, 3, 0};
    // Start -3 with 5 entries drops the first three: entries[3] lands at 0 and entries[4] at 1,
    // while entry 2 keeps its ramp value.
    EXPECT_EQ(b.SetPalette(2, entries.data(), -3, 5), 1);
    EXPECT_EQ(b.Palette()[0], (RgbQuad{1, 2, 3, 0}));
    EXPECT_EQ(b.Palette()[2], (RgbQuad{2, 2, 2, 0}));
    EXPECT_EQ(b.SetPalette(2, entries.data(), 0, -5), 1);
    // After the calls with a first argument of 0 and of 1, the checked entries hold grey-ramp
    // values rather than the passed entries.
    EXPECT_EQ(b.SetPalette(0, nullptr, 0, 0), 1);
    EXPECT_EQ(b.Palette()[255], (RgbQuad{255, 255, 255, 0}));
    EXPECT_EQ(b.SetPalette(1, entries.data(), 0, 256), 1);
    EXPECT_EQ(b.Palette()[0], (RgbQuad{0, 0, 0, 0}));
}

TEST(ImageBuffer, FillRectUsesPictureCoordinatesAndEachDepth) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(4, 3, 24), 1);
    const PixRect top{1, 0, 3, 1};
    // In a 3-row buffer, picture row 0 is memory row 2. Column 1 starts at byte 3 and is stored as
    // blue 30, green 20, red 10.
    ASSERT_EQ(b.FillRect(&top, MakeRgb(10, 20, 30)), 1);
    // The top picture row is the last memory row.
    EXPECT_EQ(b.Row(2)[3 + 0], 30);
    EXPECT_EQ(b.Row(2)[3 + 2], 10);
    EXPECT_EQ(b.Row(2)[0], 0);
    EXPECT_EQ(b.Row(1)[3], 0);
    const PixRect past{-5, -5, 100, 100};
    // A rectangle past every edge is clipped to the buffer. Byte 11 of memory row 0 is the red of
    // column 3.
    ASSERT_EQ(b.FillRect(&past, MakeRgb(1, 1, 1)), 1);
    EXPECT_EQ(b.Row(0)[11], 1);

    ImageBuffer q;
    ASSERT_EQ(q.Create(1, 1, 32), 1);
    std::memset(q.Pixels(), 0xFF, 4);
    ASSERT_EQ(q.FillRect(nullptr, MakeRgb(1, 2, 3)), 1);
    EXPECT_EQ(q.Pixels()[0], 3);
    EXPECT_EQ(q.Pixels()[2], 1);
    EXPECT_EQ(q.Pixels()[3], 0);

    ImageBuffer g;
    ASSERT_EQ(g.Create(2, 1, 8), 1);
    ASSERT_EQ(g.FillRect(nullptr, MakeRgb(100, 100, 100)), 1);
    // An 8-bit fill picks the palette entry for the colour. On the default grey ramp, 100, 100,
    // 100 is index 100.
    EXPECT_EQ(g.Pixels()[1], 100);  // the grey ramp's own entry

    ImageBuffer w;
    ASSERT_EQ(w.Create(1, 1, 16), 1);
    ASSERT_EQ(w.FillRect(nullptr, MakeRgb(255, 0, 8)), 1);
    // 16-bit pixels are 5-5-5 with red highest: 255 >> 3 = 31 gives 0x7C00, green adds 0, and 8 >>
    // 3 = 1 fills the low bits.
    EXPECT_EQ(w.Pixels()[0] | (w.Pixels()[1] << 8), 0x7C01);
}

TEST(ImageBuffer, BltCopiesOnlyTheCommonRegion) {
    ImageBuffer big, small;
    ASSERT_EQ(big.Create(5, 4, 24), 1);
    ASSERT_EQ(small.Create(3, 2, 24), 1);
    small.FillRect(nullptr, MakeRgb(9, 9, 9));
    big.FillRect(nullptr, MakeRgb(1, 1, 1));
    // Placed at (3, 3): only the 2x1 part inside the big buffer is written.
    ASSERT_EQ(big.BltFrom(small, nullptr, 3, 3), 1);
    EXPECT_EQ(At(big, 3, 3)[0], 9);
    EXPECT_EQ(At(big, 4, 3)[0], 9);
    EXPECT_EQ(At(big, 2, 3)[0], 1);
    EXPECT_EQ(At(big, 3, 2)[0], 1);
    // Copying a bigger buffer into a smaller one stays inside it.
    At(big, 0, 0)[1] = 77;
    ASSERT_EQ(small.BltFrom(big, nullptr, 0, 0), 1);
    EXPECT_EQ(At(small, 0, 0)[1], 77);
    EXPECT_EQ(big.BltFrom(small, nullptr, 5, 0), 0);
    // A memory-only source can be drawn but not blitted.
    ImageBuffer mem;
    ASSERT_EQ(mem.CreateInMemory(1, 1, 24), 1);
    mem.Pixels()[0] = 55;
    EXPECT_EQ(big.BltFrom(mem, nullptr, 0, 0), 0);
    EXPECT_EQ(big.DrawBitsFrom(mem, nullptr, 0, 0), 1);
    EXPECT_EQ(At(big, 0, 0)[0], 55);
}

TEST(ImageBuffer, BltConvertsBetweenDepths) {
    ImageBuffer grey, colour, back;
    ASSERT_EQ(grey.Create(2, 1, 8), 1);
    const RgbQuad entry{10, 20, 30, 0};
    grey.SetPalette(2, &entry, 5, 1);
    grey.Pixels()[1] = 5;
    ASSERT_EQ(colour.Create(2, 1, 24), 1);
    ASSERT_EQ(colour.BltFrom(grey, nullptr, 0, 0), 1);
    // Entry 5 holds 10, 20, 30 in blue, green, red order and is written out byte for byte.
    EXPECT_EQ(colour.Pixels()[3], 10);
    EXPECT_EQ(colour.Pixels()[4], 20);
    EXPECT_EQ(colour.Pixels()[5], 30);
    // Back to 8 bits through the nearest table entry.
    ASSERT_EQ(back.Create(2, 1, 8), 1);
    back.SetPalette(2, &entry, 200, 1);
    // Pixel 1 matches entry 200 exactly. Pixel 0 is black and maps to index 0, which on the ramp
    // is also black.
    ASSERT_EQ(back.BltFrom(colour, nullptr, 0, 0), 1);
    EXPECT_EQ(back.Pixels()[1], 200);
    EXPECT_EQ(back.Pixels()[0], 0);
}

// One ClipBlt case. The destination and source sizes, the source region and the destination point
// are given in picture rows. Then come the expected return and the region and point after
// clipping, which come back in memory rows.
struct ClipCase {
    const char* name;
    int32_t dw, dh, sw, sh;
    PixRect region;
    int32_t x, y;
    int32_t ok;
    PixRect outRegion;
    int32_t outX, outY;
};

// Take "off the left top" as an example. x = -1 drops source column 0 and y = -2 drops two rows,
// leaving picture rows 2 to 4 of the 4-row source, which are memory rows 0 to 2. The 2-row block
// at destination picture row 0 then starts at memory row 10 - 0 - 2 = 8.
TEST(ImageBuffer, ClipBlt) {
    const ClipCase cases[] = {
        {"whole on whole", 320, 240, 320, 240, {0, 0, 320, 240}, 0, 0, 1, {0, 0, 320, 240}, 0, 0},
        {"inside", 10, 10, 4, 4, {1, 1, 3, 3}, 5, 2, 1, {1, 1, 3, 3}, 5, 6},
        {"off the left top", 10, 10, 4, 4, {0, 0, 4, 4}, -1, -2, 1, {1, 0, 4, 2}, 0, 8},
        {"off the right bottom", 10, 10, 4, 4, {0, 0, 4, 4}, 8, 9, 1, {0, 3, 2, 4}, 8, 0},
        {"region past the source", 10, 10, 4, 4, {2, 2, 6, 6}, 0, 0, 1, {2, 0, 4, 2}, 0, 8},
        {"region before the source", 10, 10, 4, 4, {-2, -1, 2, 2}, 0, 0, 1, {0, 2, 2, 4}, 2, 7},
        {"wholly right", 10, 10, 4, 4, {0, 0, 4, 4}, 10, 0, 0, {0, 0, 0, 0}, 0, 0},
        {"wholly above", 10, 10, 4, 4, {0, 0, 4, 4}, 0, -4, 0, {0, 0, 0, 0}, 0, 0},
        {"region outside source", 10, 10, 4, 4, {5, 0, 8, 4}, 0, 0, 0, {0, 0, 0, 0}, 0, 0},
        {"empty region", 10, 10, 4, 4, {2, 2, 2, 3}, 0, 0, 0, {0, 0, 0, 0}, 0, 0},
        {"huge offsets", 10, 10, 4, 4, {0, 0, 4, 4}, INT32_MAX - 1, 0, 0, {0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        ImageBuffer d, s;
        // Plain 8-bit memory buffers are enough, since the test only looks at how ClipBlt rewrites
        // r, x and y.
        ASSERT_EQ(d.CreateInMemory(c.dw, c.dh, 8), 1);
        ASSERT_EQ(s.CreateInMemory(c.sw, c.sh, 8), 1);
        PixRect r = c.region;
        int32_t x = c.x, y = c.y;
        EXPECT_EQ(d.ClipBlt(s, r, x, y), c.ok) << c.name;
        EXPECT_EQ(r.left, c.outRegion.left) << c.name;
        EXPECT_EQ(r.top, c.outRegion.top) << c.name;
        EXPECT_EQ(r.right, c.outRegion.right) << c.name;
        EXPECT_EQ(r.bottom, c.outRegion.bottom) << c.name;
        EXPECT_EQ(x, c.outX) << c.name;
        EXPECT_EQ(y, c.outY) << c.name;
    }
}

// Records what a pixel callback was given.
struct Seen {
    PixRect region;
    int32_t x = -1, y = -1, db = 0, sb = 0, ds = 0, ss = 0;
    const uint8_t* dst = nullptr;
    const uint8_t* src = nullptr;
    int calls = 0;
};

// Stores every argument in the Seen passed as extra1 and returns 42, so a test can tell that
// ApplyPixelOp hands back the callback's result.
int32_t Record(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x, int32_t y,
               int32_t db, int32_t sb, int32_t ds, int32_t ss, void* extra1, void*) {
    Seen* s = static_cast<Seen*>(extra1);
    s->region = region;
    s->x = x;
    s->y = y;
    s->db = db;
    s->sb = sb;
    s->ds = ds;
    s->ss = ss;
    s->dst = dst;
    s->src = src;
    ++s->calls;
    return 42;
}

TEST(ImageBuffer, ApplyPixelOpPassesTheClippedRegionInMemoryRows) {
    ImageBuffer d, s;
    ASSERT_EQ(d.Create(320, 240, 24), 1);
    ASSERT_EQ(s.Create(320, 240, 16), 1);
    Seen seen;
    EXPECT_EQ(d.ApplyPixelOp(Record, s, nullptr, 0, 0, &seen, nullptr), 42);
    EXPECT_EQ(seen.region.left, 0);
    EXPECT_EQ(seen.region.top, 0);
    EXPECT_EQ(seen.region.right, 320);
    EXPECT_EQ(seen.region.bottom, 240);
    EXPECT_EQ(seen.x, 0);
    EXPECT_EQ(seen.y, 0);
    EXPECT_EQ(seen.db, 3);
    EXPECT_EQ(seen.sb, 2);
    EXPECT_EQ(seen.ds, 960);
    EXPECT_EQ(seen.ss, 640);
    EXPECT_EQ(seen.dst, d.Pixels());
    EXPECT_EQ(seen.src, s.Pixels());
    // The top ten picture rows are the last ten memory rows.
    const PixRect topRows{0, 0, 320, 10};
    EXPECT_EQ(d.ApplyPixelOp(Record, s, &topRows, 0, 0, &seen, nullptr), 42);
    EXPECT_EQ(seen.region.top, 230);
    EXPECT_EQ(seen.region.bottom, 240);
    EXPECT_EQ(seen.y, 230);
    // A destination x of 320 leaves no common region, and a null callback is refused. Neither
    // calls Record, so calls stays at 2.
    EXPECT_EQ(d.ApplyPixelOp(Record, s, nullptr, 320, 0, &seen, nullptr), 0);
    EXPECT_EQ(d.ApplyPixelOp(nullptr, s, nullptr, 0, 0, &seen, nullptr), 0);
    EXPECT_EQ(seen.calls, 2);
}

int32_t RecordStretch(uint8_t*, const uint8_t*, const PixRect& d, const PixRect& s, int32_t dw,
                      int32_t dh, int32_t sw, int32_t sh, int32_t, int32_t, int32_t, int32_t,
                      void* extra1, void*) {
    auto* out = static_cast<std::vector<int32_t>*>(extra1);
    *out = {d.left, d.top, d.right, d.bottom, s.left, s.top, s.right, s.bottom, dw, dh, sw, sh};
    return 7;
}

TEST(ImageBuffer, ApplyStretchOpAndImageOp) {
    ImageBuffer d, s;
    ASSERT_EQ(d.Create(8, 6, 24), 1);
    ASSERT_EQ(s.Create(4, 3, 8), 1);
    std::vector<int32_t> got;
    const PixRect part{1, 1, 3, 2};
    // The destination region defaults to the whole 8 x 6 buffer. The source region reaches the
    // callback as given, not turned into memory rows.
    EXPECT_EQ(d.ApplyStretchOp(RecordStretch, s, &part, nullptr, &got, nullptr), 7);
    EXPECT_EQ(got, (std::vector<int32_t>{0, 0, 8, 6, 1, 1, 3, 2, 8, 6, 4, 3}));
    EXPECT_EQ(d.ApplyStretchOp(nullptr, s, nullptr, nullptr, &got, nullptr), 0);

    // No operation: 1 and nothing changes.
    EXPECT_EQ(d.ApplyImageOp(nullptr, &s, nullptr, nullptr, nullptr, 0, 0), 1);
    // A resize from the 8-bit source with the default block.
    s.Pixels()[0] = 200;
    // The 4 x 3 8-bit source fills the 8 x 6 24-bit destination. Memory row 0, column 0 takes the
    // source byte 200 in its channels.
    EXPECT_EQ(d.ApplyImageOp(ImgOpResize, &s, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(d.Row(0)[0], 200);
    EXPECT_EQ(d.Row(0)[2], 200);
    // The divide with the default block fails, as ImgOpAccumDivide does with defaults in the
    // ImageOps tests. The gradient then starts black at column 0.
    EXPECT_EQ(d.ApplyImageOp(ImgOpAccumDivide, &s, nullptr, nullptr, nullptr, 0, 0), 12);
    EXPECT_EQ(d.ApplyImageOp(ImgOpGradient, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(d.Row(0)[0], 0);
    ImageBuffer empty;
    EXPECT_EQ(empty.ApplyImageOp(ImgOpGradient, nullptr, nullptr, nullptr, nullptr, 0, 0), 4);
}

TEST(ImageBuffer, RectUtilities) {
    ImageBuffer b;
    ASSERT_EQ(b.Create(7, 5, 8), 1);
    const PixRect whole = b.RectOrWhole(nullptr);
    EXPECT_EQ(whole.right, 7);
    EXPECT_EQ(whole.bottom, 5);
    const PixRect r{2, 3, 6, 4};
    EXPECT_EQ(b.RectOrWhole(&r).left, 2);
    // RectToOriginSize keeps the corner and turns right and bottom into width 4 and height 1.
    const PixRect os = b.RectToOriginSize(&r);
    EXPECT_EQ(os.left, 2);
    EXPECT_EQ(os.top, 3);
    EXPECT_EQ(os.right, 4);
    EXPECT_EQ(os.bottom, 1);
    EXPECT_EQ(b.RectToOriginSize(nullptr).right, 7);
}

}  // namespace
