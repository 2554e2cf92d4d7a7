/*
 * Tests the pixel callbacks from Filters.h on small pictures in memory. They are the five-pixel
 * cross mean and median and the offset correction on 16-bit pixels, brightness on 24-bit pixels,
 * packed samples to grey, nearest-pixel stretching and CompareU16. Pic keeps padded rows in a
 * vector and can hand the callbacks a bottom-up layout, with memory row 0 and a negative stride.
 * At addresses pixels the same way the callbacks do. Each test checks every destination pixel,
 * including that pixels outside the written area keep their fill and that refused calls return 0
 * and change nothing.
 */
#include "imaging/Filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A small picture in plain memory: rows of `stride` bytes. With bottomUp the
// callbacks get memory row 0 at the end of the block and a negative stride.
struct Pic {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bpp = 0;
    int32_t stride = 0;
    bool bottomUp = false;
    std::vector<uint8_t> bytes;

    // Stride is the row width plus pad bytes, so rows are not packed tight: 3 pixels of 2 bytes
    // with the default pad give 9. The 0xEE fill marks bytes nobody set.
    Pic(int32_t w, int32_t h, int32_t bytesPerPixel, bool flipped = false, int32_t pad = 3)
        : width(w), height(h), bpp(bytesPerPixel), stride(w * bytesPerPixel + pad),
          bottomUp(flipped), bytes(static_cast<size_t>(h) * stride, 0xEE) {}

    // Memory row 0 and the stride the callbacks are given.
    uint8_t* Base() { return bottomUp ? bytes.data() + (height - 1) * stride : bytes.data(); }
    // For a bottom-up picture memory row 0 is the vector's last row: with height 3 and stride 9 it
    // starts at byte 18, and row 2 at byte 0.
    int32_t Stride() const { return bottomUp ? -stride : stride; }
    uint8_t* At(int32_t col, int32_t row) { return Base() + row * Stride() + col * bpp; }

    // memcpy because an odd stride leaves pixels unaligned; values are in the machine's byte
    // order.
    uint16_t Get16(int32_t col, int32_t row) {
        uint16_t v;
        std::memcpy(&v, At(col, row), 2);
        return v;
    }
    void Set16(int32_t col, int32_t row, uint16_t v) { std::memcpy(At(col, row), &v, 2); }
    void Fill16(uint16_t v) {
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c) Set16(c, r, v);
    }
};

// region is the source rectangle as left, top, right, bottom with right and bottom exclusive. x, y
// is where its top-left lands in the destination. extra1 is the first extra argument, and this
// helper always passes null as the second.
int32_t RunPixelOp(PixelOp op, Pic& dst, Pic& src, PixRect region, int32_t x, int32_t y,
                   void* extra1 = nullptr) {
    return op(dst.Base(), src.Base(), region, x, y, dst.bpp, src.bpp, dst.Stride(), src.Stride(),
              extra1, nullptr);
}

// Both cross filters on a 3 x 3 frame whose centre and four neighbours are
// given; returns what the centre becomes.
uint16_t CrossOf(PixelOp op, uint16_t centre, uint16_t left, uint16_t right, uint16_t up,
                 uint16_t down) {
    // Only the centre of a 3 x 3 frame has all four neighbours, so it is the one pixel the filters
    // compute; the corners are never read.
    Pic src(3, 3, 2);
    src.Fill16(0);
    src.Set16(1, 1, centre);
    src.Set16(0, 1, left);
    src.Set16(2, 1, right);
    src.Set16(1, 0, up);
    src.Set16(1, 2, down);
    Pic dst(3, 3, 2);
    dst.Fill16(0);
    EXPECT_EQ(RunPixelOp(op, dst, src, {0, 0, 3, 3}, 0, 0), 1);
    return dst.Get16(1, 1);
}

struct CrossCase {
    uint16_t centre, left, right, up, down;
    uint16_t mean, median;
};

TEST(Filters, CrossFilterValues) {
    // For example, {10,50,20,40,30} sums to 150, which gives mean 30, and sorts to 10..50 with 30
    // in the middle. {7,7,7,1,9} sums to 31, and 31/5 truncates to 6. Five times 65535 is 327675,
    // beyond 16 bits, and 65535+1+65535+2+65535 = 196607 gives 39321.
    const CrossCase cases[] = {
        {100, 0, 0, 0, 0, 20, 0},
        {65535, 65535, 65535, 65535, 65535, 65535, 65535},  // no 16-bit overflow in the sum
        {10, 50, 20, 40, 30, 30, 30},
        {7, 7, 7, 1, 9, 6, 7},
        {0, 0, 0, 0, 4, 0, 0},                               // the mean truncates
        {1, 2, 3, 4, 5, 3, 3},
        {65535, 1, 65535, 2, 65535, 39321, 65535},           // compared unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre << "," << c.left << "," << c.right << ","
                                        << c.up << "," << c.down);
        EXPECT_EQ(CrossOf(FilterMean5, c.centre, c.left, c.right, c.up, c.down), c.mean);
        EXPECT_EQ(CrossOf(FilterMedian5, c.centre, c.left, c.right, c.up, c.down), c.median);
    }
}

TEST(Filters, MedianMatchesSortForEveryArrangement) {
    // Every arrangement of five values drawn from a set with ties and extremes,
    // against the third of the five sorted largest first with CompareU16.
    const uint16_t values[] = {0, 1, 2, 32768, 65535};
    for (int code = 0; code < 5 * 5 * 5 * 5 * 5; ++code) {
        std::array<uint16_t, 5> v;
        // Reads the code as five base-5 digits, digit k choosing v[k]: code 7 gives digits 2, 1,
        // 0, 0, 0, so v = {2, 1, 0, 0, 0}.
        for (int k = 0, rest = code; k < 5; ++k, rest /= 5) v[k] = values[rest % 5];
        std::array<uint16_t, 5> sorted = v;
        // The middle of five sorted values is the same in either order, so sorting largest first
        // still leaves the median at index 2.
        std::qsort(sorted.data(), sorted.size(), sizeof(uint16_t), CompareU16);
        ASSERT_EQ(CrossOf(FilterMedian5, v[0], v[1], v[2], v[3], v[4]), sorted[2]) << code;
    }
}

// Border pixels lack a full cross and keep the destination's 7; the centre sees 100 and four
// zeros, so mean 20 and median 0.
TEST(Filters, CrossFilterBorderKeepsDestination) {
    for (PixelOp op : {FilterMean5, FilterMedian5}) {
        Pic src(3, 3, 2);
        src.Fill16(0);
        src.Set16(1, 1, 100);
        Pic dst(3, 3, 2);
        dst.Fill16(7);
        ASSERT_EQ(RunPixelOp(op, dst, src, {0, 0, 3, 3}, 0, 0), 1);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c)
                if (r != 1 || c != 1) {
                    EXPECT_EQ(dst.Get16(c, r), 7) << c << "," << r;
                }
        EXPECT_EQ(dst.Get16(1, 1), op == FilterMean5 ? 20 : 0);
    }
}

// Each region is under 3 columns or rows wide ({1,1,2,2} is one pixel, {3,3,3,3} none), so it has
// no interior pixel; the call still returns 1 and leaves the 7s.
TEST(Filters, CrossFilterTooSmallRegionWritesNothing) {
    const PixRect regions[] = {{0, 0, 5, 2}, {0, 0, 2, 5}, {1, 1, 2, 2}, {3, 3, 3, 3}};
    for (PixelOp op : {FilterMean5, FilterMedian5}) {
        for (const auto& region : regions) {
            Pic src(5, 5, 2);
            src.Fill16(1000);
            Pic dst(5, 5, 2);
            dst.Fill16(7);
            EXPECT_EQ(RunPixelOp(op, dst, src, region, 0, 0), 1);
            for (int32_t r = 0; r < 5; ++r)
                for (int32_t c = 0; c < 5; ++c) ASSERT_EQ(dst.Get16(c, r), 7);
        }
    }
}

// Random frames with a region away from the corner, a different position in
// the destination and both row orders, against a direct computation.
TEST(Filters, CrossFilterRegionAndPositionAgainstDirectComputation) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 24; ++round) {
        // Rounds cycle through all four pairings of row orders, and a source pad of 1 to 3 varies
        // the stride.
        const bool srcFlipped = round % 2 == 1;
        const bool dstFlipped = round % 4 >= 2;
        Pic src(17, 13, 2, srcFlipped, 1 + round % 3);
        Pic dst(19, 15, 2, dstFlipped, 2);
        for (int32_t r = 0; r < src.height; ++r)
            for (int32_t c = 0; c < src.width; ++c)
                src.Set16(c, r, static_cast<uint16_t>(rng() % (round < 12 ? 65536 : 8)));
        const PixRect region{2, 1, 15, 12};
        const int32_t x = 4;
        const int32_t y = 3;
        for (PixelOp op : {FilterMean5, FilterMedian5}) {
            dst.Fill16(9);
            ASSERT_EQ(RunPixelOp(op, dst, src, region, x, y), 1);
            for (int32_t r = 0; r < dst.height; ++r) {
                for (int32_t c = 0; c < dst.width; ++c) {
                    // i, j is the offset into the 13 x 11 region. Only i from 1 to 9 and j from 1
                    // to 11 have a full cross, and every other destination pixel, on the region's
                    // border or outside it, must keep 9.
                    const int32_t i = r - y;
                    const int32_t j = c - x;
                    uint16_t want = 9;
                    if (i >= 1 && i < 11 - 1 && j >= 1 && j < 13 - 1) {
                        const int32_t sc = region.left + j;
                        const int32_t sr = region.top + i;
                        std::array<uint16_t, 5> v = {src.Get16(sc, sr), src.Get16(sc - 1, sr),
                                                     src.Get16(sc + 1, sr), src.Get16(sc, sr - 1),
                                                     src.Get16(sc, sr + 1)};
                        if (op == FilterMean5) {
                            // Summed in 32 bits so five large values cannot wrap, then truncated
                            // by the division.
                            want = static_cast<uint16_t>(
                                (uint32_t{v[0]} + v[1] + v[2] + v[3] + v[4]) / 5);
                        } else {
                            std::sort(v.begin(), v.end());
                            want = v[2];
                        }
                    }
                    ASSERT_EQ(dst.Get16(c, r), want)
                        << "round " << round << " at " << c << "," << r;
                }
            }
        }
    }
}

// Each call below returns 0 and writes nothing. The causes are the destination as its own source,
// 2 bytes per pixel missing on either side, a null source, a negative region edge and a negative
// position.
TEST(Filters, SixteenBitCallbacksRefuseBadArguments) {
    const PixelOp ops[] = {FilterMean5, FilterMedian5, ApplyOffsetCorrection};
    for (PixelOp op : ops) {
        Pic a(4, 4, 2);
        a.Fill16(5);
        Pic b(4, 4, 2);
        b.Fill16(3);
        Pic wide(4, 4, 3);
        const std::vector<uint8_t> before = a.bytes;
        // Its own source.
        EXPECT_EQ(op(a.Base(), a.Base(), {0, 0, 4, 4}, 0, 0, 2, 2, a.Stride(), a.Stride(),
                     nullptr, nullptr),
                  0);
        // Wrong bytes per pixel on either side.
        EXPECT_EQ(op(a.Base(), b.Base(), {0, 0, 4, 4}, 0, 0, 3, 2, a.Stride(), b.Stride(),
                     nullptr, nullptr),
                  0);
        EXPECT_EQ(op(a.Base(), wide.Base(), {0, 0, 4, 4}, 0, 0, 2, 3, a.Stride(), wide.Stride(),
                     nullptr, nullptr),
                  0);
        // Missing pixels, negative region or position.
        EXPECT_EQ(op(a.Base(), nullptr, {0, 0, 4, 4}, 0, 0, 2, 2, a.Stride(), 0, nullptr, nullptr),
                  0);
        EXPECT_EQ(op(a.Base(), b.Base(), {-1, 0, 3, 4}, 0, 0, 2, 2, a.Stride(), b.Stride(),
                     nullptr, nullptr),
                  0);
        EXPECT_EQ(op(a.Base(), b.Base(), {0, 0, 3, 3}, 0, -1, 2, 2, a.Stride(), b.Stride(),
                     nullptr, nullptr),
                  0);
        EXPECT_EQ(a.bytes, before);
    }
}

struct OffsetCase {
    uint16_t dst, ref;
    bool hasValue;
    int32_t value;
    uint16_t want;
};

// The expected values fit dst - ref + v clamped to 0..65535, with v cut to 16 bits. So 5000 - 800
// + 1000 = 5200, 100 - 5000 + 1000 = -3900 gives 0, 65000 + 1000 = 66000 gives 65535, and 70000 -
// 65536 = 4464 plus 10 gives 4474.
TEST(Filters, OffsetCorrectionSaturates) {
    const OffsetCase cases[] = {
        {5000, 800, true, 1000, 5200},
        {5000, 4800, true, 1000, 1200},
        {100, 5000, true, 1000, 0},        // would wrap to 61636
        {65000, 0, true, 1000, 65535},     // would wrap to 464
        {4000, 4000, true, 1000, 1000},    // the reference pattern comes out at v
        {3000, 1000, false, 0, 2000},      // no value: v is 0
        {10, 0, true, 70000, 4474},        // v taken as a 16-bit number (70000 - 65536)
        {65535, 0, true, 65535, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dst << " " << c.ref << " " << c.value);
        Pic ref(3, 2, 2);
        ref.Fill16(c.ref);
        Pic dst(3, 2, 2);
        dst.Fill16(c.dst);
        int32_t value = c.value;
        int32_t* valuePtr = &value;
        // extra1 holds the address of valuePtr, so the value is reached through two pointers; no
        // extra1 means v is 0.
        ASSERT_EQ(RunPixelOp(ApplyOffsetCorrection, dst, ref, {0, 0, 3, 2}, 0, 0,
                             c.hasValue ? &valuePtr : nullptr),
                  1);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t col = 0; col < 3; ++col) EXPECT_EQ(dst.Get16(col, r), c.want);
    }
    // extra1 leading to no value also reads 0.
    Pic ref(1, 1, 2);
    ref.Fill16(1);
    Pic dst(1, 1, 2);
    dst.Fill16(10);
    int32_t* none = nullptr;
    ASSERT_EQ(RunPixelOp(ApplyOffsetCorrection, dst, ref, {0, 0, 1, 1}, 0, 0, &none), 1);
    EXPECT_EQ(dst.Get16(0, 0), 9);
}

TEST(Filters, OffsetCorrectionCoversRegionAtPosition) {
    // Every pixel of the region, border included, lands at the position.
    Pic ref(4, 4, 2, true);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) ref.Set16(c, r, static_cast<uint16_t>(10 * r + c));
    Pic dst(5, 5, 2);
    dst.Fill16(1000);
    int32_t value = 0;
    int32_t* valuePtr = &value;
    // Region {1,1,4,3} is source columns 1 to 3 and rows 1 to 2, landing at destination columns 2
    // to 4, rows 3 to 4. So destination (2,3) reads source (1,1) = 11 and becomes 1000 - 11 = 989.
    ASSERT_EQ(RunPixelOp(ApplyOffsetCorrection, dst, ref, {1, 1, 4, 3}, 2, 3, &valuePtr), 1);
    for (int32_t r = 0; r < 5; ++r) {
        for (int32_t c = 0; c < 5; ++c) {
            const bool inside = c >= 2 && c < 5 && r >= 3 && r < 5;
            const uint16_t want =
                inside ? static_cast<uint16_t>(1000 - (10 * (r - 2) + (c - 1))) : 1000;
            EXPECT_EQ(dst.Get16(c, r), want) << c << "," << r;
        }
    }
}

// Each byte gets the offset added and is clamped to 0..255: with -128, 100 and 50 go to 0 and 200
// to 72. The INT32_MAX and INT32_MIN cases show that extreme offsets clamp too.
TEST(Filters, BrightnessClampsEachByte) {
    struct Case {
        int32_t offset;
        std::array<uint8_t, 3> in, want;
    };
    const Case cases[] = {
        {-128, {100, 200, 50}, {0, 72, 0}},
        {100, {200, 10, 155}, {255, 110, 255}},
        {0, {1, 2, 3}, {1, 2, 3}},
        {INT32_MAX, {0, 1, 2}, {255, 255, 255}},
        {INT32_MIN, {255, 254, 253}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Pic pic(2, 2, 3);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t col = 0; col < 2; ++col) std::memcpy(pic.At(col, r), c.in.data(), 3);
        int32_t value = c.offset;
        int32_t* valuePtr = &value;
        // In place, as the toolbox darkens its button pictures.
        ASSERT_EQ(RunPixelOp(AddBrightness24, pic, pic, {0, 0, 2, 2}, 0, 0, &valuePtr), 1);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t col = 0; col < 2; ++col)
                EXPECT_EQ(0, std::memcmp(pic.At(col, r), c.want.data(), 3)) << col << "," << r;
    }
}

TEST(Filters, BrightnessIntoAnotherPictureAndRefusals) {
    Pic src(2, 1, 3);
    const uint8_t in[6] = {10, 20, 30, 40, 50, 60};
    std::memcpy(src.At(0, 0), in, 6);
    // Bottom-up and zeroed; the two source pixels land at columns 1 and 2 of row 1 with 5 added to
    // each byte, and column 0 stays 0.
    Pic dst(3, 2, 3, true);
    std::fill(dst.bytes.begin(), dst.bytes.end(), 0);
    int32_t value = 5;
    int32_t* valuePtr = &value;
    ASSERT_EQ(RunPixelOp(AddBrightness24, dst, src, {0, 0, 2, 1}, 1, 1, &valuePtr), 1);
    const uint8_t want[6] = {15, 25, 35, 45, 55, 65};
    EXPECT_EQ(0, std::memcmp(dst.At(1, 1), want, 6));
    EXPECT_EQ(dst.At(0, 1)[0], 0);

    // A shifted copy inside one picture, and a wrong depth, are refused.
    Pic pic(3, 1, 3);
    const std::vector<uint8_t> before = pic.bytes;
    // Source and destination are one picture at a shifted position, which is refused, though the
    // same position in place is accepted above.
    EXPECT_EQ(RunPixelOp(AddBrightness24, pic, pic, {0, 0, 2, 1}, 1, 0, &valuePtr), 0);
    EXPECT_EQ(pic.bytes, before);
    Pic grey(3, 1, 2);
    EXPECT_EQ(RunPixelOp(AddBrightness24, pic, grey, {0, 0, 2, 1}, 0, 0, &valuePtr), 0);
    EXPECT_EQ(pic.bytes, before);
}

// The expected greys fit taking the low 10 bits and dropping their lowest two: 1024 keeps 0, and
// 0x1234 keeps 0x234 = 564, which over 4 is 141 = 0x8D. All three bytes get that grey.
TEST(Filters, GreyFromPackedSamples) {
    const std::array<std::pair<uint16_t, uint8_t>, 6> cases = {{
        {1023, 255}, {1024, 0}, {4, 1}, {3, 0}, {0, 0}, {0x1234, 0x8D},
    }};
    Pic src(static_cast<int32_t>(cases.size()), 1, 2);
    for (size_t k = 0; k < cases.size(); ++k) src.Set16(static_cast<int32_t>(k), 0, cases[k].first);
    Pic dst(static_cast<int32_t>(cases.size()), 1, 3);
    ASSERT_EQ(RunPixelOp(Packed10ToGrey24, dst, src, {0, 0, src.width, 1}, 0, 0), 1);
    for (size_t k = 0; k < cases.size(); ++k) {
        const uint8_t* p = dst.At(static_cast<int32_t>(k), 0);
        EXPECT_EQ(p[0], cases[k].second) << cases[k].first;
        EXPECT_EQ(p[1], cases[k].second);
        EXPECT_EQ(p[2], cases[k].second);
    }
    Pic wrong(2, 1, 2);
    EXPECT_EQ(RunPixelOp(Packed10ToGrey24, wrong, src, {0, 0, 2, 1}, 0, 0), 0);
}

// Colour pixel whose three bytes encode its own position.
void FillPositions(Pic& pic) {
    // Byte 0 holds the column, byte 1 the row and byte 2 a fixed 0x5A, so each copied pixel names
    // its source.
    for (int32_t r = 0; r < pic.height; ++r)
        for (int32_t c = 0; c < pic.width; ++c) {
            uint8_t* p = pic.At(c, r);
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(r);
            p[2] = 0x5A;
        }
}

int32_t RunStretch(Pic& dst, Pic& src, PixRect dstRect, PixRect srcRect) {
    return StretchNearest24(dst.Base(), src.Base(), dstRect, srcRect, dst.width, dst.height,
                            src.width, src.height, dst.bpp, src.bpp, dst.Stride(), src.Stride(),
                            nullptr, nullptr);
}

TEST(Filters, StretchPicksNearestSourcePixels) {
    struct Case {
        int32_t srcW, srcH, dstW, dstH;
        PixRect srcRect;
        // Expected source column of each destination column, row of each row.
        std::vector<int32_t> cols, rows;
    };
    // The expected indices fit left + j * rectWidth / dstWidth truncated and held at the last
    // source column, and likewise for rows. From {2,1,5,5} into 3 x 2, columns are 2 + j and rows
    // 1 + i * 4 / 2 = 1, 3. From {2,0,8,1}, 2 + j * 6 / 3 gives 2, 4, 6, held to 2, 3, 3.
    const Case cases[] = {
        {4, 4, 2, 2, {0, 0, 4, 4}, {0, 2}, {0, 2}},
        {2, 2, 4, 4, {0, 0, 2, 2}, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {3, 1, 2, 1, {0, 0, 3, 1}, {0, 1}, {0}},               // ratio 1.5 truncates
        {6, 5, 3, 2, {2, 1, 5, 5}, {2, 3, 4}, {1, 3}},          // from a corner of the source
        {4, 4, 3, 1, {2, 0, 8, 1}, {2, 3, 3}, {0}},             // held inside the source
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x"
                                        << c.dstH);
        Pic src(c.srcW, c.srcH, 3, true);
        FillPositions(src);
        Pic dst(c.dstW, c.dstH, 3);
        ASSERT_EQ(RunStretch(dst, src, {0, 0, c.dstW, c.dstH}, c.srcRect), 1);
        for (int32_t i = 0; i < c.dstH; ++i)
            for (int32_t j = 0; j < c.dstW; ++j) {
                const uint8_t* p = dst.At(j, i);
                EXPECT_EQ(p[0], c.cols[j]) << j << "," << i;
                EXPECT_EQ(p[1], c.rows[i]) << j << "," << i;
                EXPECT_EQ(p[2], 0x5A);
            }
    }
}

TEST(Filters, StretchWritesOnlyInsideDestination) {
    Pic src(4, 4, 3);
    FillPositions(src);
    Pic dst(3, 3, 3);
    std::fill(dst.bytes.begin(), dst.bytes.end(), 0);
    // A destination rectangle hanging over every edge of a 3 x 3 picture.
    ASSERT_EQ(RunStretch(dst, src, {-2, -2, 6, 6}, {0, 0, 4, 4}), 1);
    // Destination (c, r) is offset (c + 2, r + 2) of the rectangle, ratio 0.5.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(dst.At(c, r)[0], (c + 2) / 2);
            EXPECT_EQ(dst.At(c, r)[1], (r + 2) / 2);
        }
    // Empty rectangles change nothing; bad depths, sizes or sharing are refused.
    const std::vector<uint8_t> before = dst.bytes;
    EXPECT_EQ(RunStretch(dst, src, {1, 1, 1, 3}, {0, 0, 4, 4}), 1);
    EXPECT_EQ(StretchNearest24(dst.Base(), src.Base(), {0, 0, 3, 3}, {0, 0, 4, 4}, 3, 3, 4, 4, 4,
                               3, dst.Stride(), src.Stride(), nullptr, nullptr),
              0);
    EXPECT_EQ(StretchNearest24(dst.Base(), src.Base(), {0, 0, 3, 3}, {0, 0, 4, 4}, 3, 3, 0, 4, 3,
                               3, dst.Stride(), src.Stride(), nullptr, nullptr),
              0);
    // One picture as both source and destination.
    EXPECT_EQ(RunStretch(dst, dst, {0, 0, 3, 3}, {0, 0, 2, 2}), 0);
    EXPECT_EQ(dst.bytes, before);
}

// CompareU16 returns 1 when the first value is smaller and -1 otherwise, equal values included, so
// qsort puts the largest first and never gets 0.
TEST(Filters, CompareU16OrdersLargestFirst) {
    struct Case {
        uint16_t a, b;
        int want;
    };
    const Case cases[] = {{1, 2, 1}, {2, 1, -1}, {5, 5, -1}, {65535, 1, -1}, {1, 65535, 1}};
    for (const auto& c : cases) EXPECT_EQ(CompareU16(&c.a, &c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
