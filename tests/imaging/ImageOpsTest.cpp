/*
 * Tests the ImageOps functions on pictures in plain memory described by ImageDesc. Each operation
 * takes a destination descriptor, an optional source descriptor, an optional parameter block from
 * an ImgOp…Params helper and two trailing numbers passed as 0, and returns an ImgOpResult. With
 * two pictures, an operation works on their common region. The cases cover the order of argument
 * checks, averaging through a 32-bit accumulator, shifting 16-bit channel samples by 6 bits, depth
 * reduction, row flipping, gradients, and nearest-neighbour resizing with alpha blending.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/ImageOps.h"

namespace {

// A picture in plain memory with a descriptor over it (whole picture region).
struct Pic {
    // d.pixels points into bytes, so a copied Pic would still point at the original's bytes.
    // Returning a Pic, as Numbered does, moves or elides the vector, and that keeps the pointer
    // valid.
    std::vector<uint8_t> bytes;
    ImageDesc d;
    Pic(int32_t w, int32_t h, int32_t bpp) {
        d.width = w;
        d.height = h;
        d.bpp = bpp;
        d.stride = ((w * (bpp / 8)) + 3) & ~3;
        bytes.assign(size_t(d.stride) * h, 0);
        d.pixels = bytes.data();
        d.roiRight = w;
        d.roiBottom = h;
    }
    // Addresses memory rows directly, with y = 0 the first row in memory, unlike the ImageBuffer
    // tests' At.
    uint8_t* At(int x, int y) { return d.pixels + y * d.stride + x * (d.bpp / 8); }
    uint16_t Get16(int x, int y, int k = 0) {
        uint16_t v;
        std::memcpy(&v, At(x, y) + 2 * k, 2);
        return v;
    }
    void Set16(int x, int y, int k, uint16_t v) { std::memcpy(At(x, y) + 2 * k, &v, 2); }
    uint32_t Get32(int x, int y) {
        uint32_t v;
        std::memcpy(&v, At(x, y), 4);
        return v;
    }
    void Set32(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, 4); }
};

struct ValidateCase {
    const char* name;
    int32_t width, height, stride, bpp;
    bool pixels;
    int32_t l, t, r, b;
    ImgOpResult expected;
};

// The cases that break two fields at once show the order: width, height, stride, depth, pixels,
// then the region. The region must keep 0 <= left < right <= width, and the same for rows. A
// stride of 956 is shorter than a 320 x 3 = 960-byte row.
TEST(ImgOpValidateDesc, ChecksInOrderFirstFailureWins) {
    static uint8_t block[320 * 240 * 3];
    const ValidateCase cases[] = {
        {"whole picture", 320, 240, 960, 24, true, 0, 0, 320, 240, ImgOpOk},
        {"width 0 before stride 0", 0, 240, 0, 24, true, 0, 0, 320, 240, ImgOpBadWidth},
        {"height 0 before stride 0", 320, 0, 0, 24, true, 0, 0, 320, 240, ImgOpBadHeight},
        {"stride 0", 320, 240, 0, 24, true, 0, 0, 320, 240, ImgOpBadStride},
        {"bpp 0 before pixels", 320, 240, 960, 0, false, 0, 0, 320, 240, ImgOpBadDepth},
        {"no pixels before region", 320, 240, 960, 24, false, 0, 0, 0, 0, ImgOpNoPixels},
        {"region one too wide", 320, 240, 960, 24, true, 0, 0, 321, 240, ImgOpBadRegion},
        {"region empty", 320, 240, 960, 24, true, 10, 10, 10, 20, ImgOpBadRegion},
        {"region negative", 320, 240, 960, 24, true, -1, 0, 10, 20, ImgOpBadRegion},
        {"region too tall", 320, 240, 960, 24, true, 0, 0, 320, 241, ImgOpBadRegion},
        {"region starts past the end", 320, 240, 960, 24, true, 320, 0, 321, 1, ImgOpBadRegion},
        {"stride shorter than a row", 320, 240, 956, 24, true, 0, 0, 320, 240, ImgOpBadStride},
    };
    for (const auto& c : cases) {
        ImageDesc d;
        d.width = c.width;
        d.height = c.height;
        d.stride = c.stride;
        d.bpp = c.bpp;
        d.pixels = c.pixels ? block : nullptr;
        d.roiLeft = c.l;
        d.roiTop = c.t;
        d.roiRight = c.r;
        d.roiBottom = c.b;
        EXPECT_EQ(ImgOpValidateDesc(&d), c.expected) << c.name;
    }
}

TEST(ImgOpChecks, TwoPictureOperationsCheckArgumentsInOrder) {
    // acc is a 32-bit accumulator, frame a 16-bit picture and bad a 0-wide one. small claims a
    // descriptor size of 39, wrongKind is a resize block given to an averaging operation, and
    // shortOwn is an averaging block with its size cut to 16.
    Pic acc(4, 2, 32), frame(4, 2, 16), bad(0, 2, 16);
    ImageDesc small = frame.d;
    small.size = 39;
    ImageOpParams wrongKind = ImgOpResizeParams();
    ImageOpParams shortOwn = ImgOpAveragingParams(3);
    shortOwn.size = 16;
    const ImageOpParams defaults = ImgOpDefaultParams();
    const ImageOpParams count3 = ImgOpAveragingParams(3);

    EXPECT_EQ(ImgOpAccumAdd(nullptr, nullptr, nullptr, 0, 0), ImgOpNothingGiven);
    // A missing destination is refused, not read.
    EXPECT_EQ(ImgOpAccumAdd(nullptr, &frame.d, &defaults, 0, 0), ImgOpNothingGiven);
    EXPECT_EQ(ImgOpAccumAdd(&acc.d, nullptr, &defaults, 0, 0), ImgOpNothingGiven);
    EXPECT_EQ(ImgOpAccumAdd(&acc.d, &small, &defaults, 0, 0), ImgOpTooSmall);
    EXPECT_EQ(ImgOpAccumAdd(&acc.d, &frame.d, &wrongKind, 0, 0), ImgOpWrongKind);
    EXPECT_EQ(ImgOpAccumAdd(&acc.d, &frame.d, &shortOwn, 0, 0), ImgOpTooSmall);
    // The divide's count is looked at before the descriptors.
    EXPECT_EQ(ImgOpAccumDivide(&frame.d, &bad.d, &defaults, 0, 0), ImgOpUnsupported);
    EXPECT_EQ(ImgOpAccumDivide(&frame.d, &acc.d, &defaults, 0, 0), ImgOpUnsupported);
    EXPECT_EQ(ImgOpAccumDivide(&frame.d, &bad.d, &count3, 0, 0), ImgOpBadWidth);
    // Destination validated before source; then the depths.
    EXPECT_EQ(ImgOpAccumAdd(&bad.d, &small, &defaults, 0, 0), ImgOpTooSmall);
    EXPECT_EQ(ImgOpAccumAdd(&acc.d, &bad.d, &defaults, 0, 0), ImgOpBadWidth);
    // Averaging needs a 32-bit accumulator and 16-bit frames, and the divide needs a 16-bit
    // result. Going from 16 to 32 bits for display is refused.
    EXPECT_EQ(ImgOpAccumAdd(&frame.d, &frame.d, &defaults, 0, 0), ImgOpBadDepth);
    EXPECT_EQ(ImgOpAccumDivide(&acc.d, &acc.d, &count3, 0, 0), ImgOpBadDepth);
    EXPECT_EQ(ImgOpToDisplayDepth(&acc.d, &frame.d, nullptr, 0, 0), ImgOpBadDepth);
}

TEST(ImgOpAveraging, AddSubtractDivideWithWrappingAccumulator) {
    Pic acc(3, 2, 32), frame(3, 2, 16), out(3, 2, 16);
    const ImageOpParams defaults = ImgOpDefaultParams();
    // Frames of 40 + x, 30 + x and 30 + x sum to 100 at x = 0 and to 106 at x = 2. Divided by 3,
    // they give 33 and 35.
    for (uint16_t v : {40, 30, 30}) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) frame.Set16(x, y, 0, uint16_t(v + x));
        ASSERT_EQ(ImgOpAccumAdd(&acc.d, &frame.d, &defaults, 0, 0), ImgOpOk);
    }
    EXPECT_EQ(acc.Get32(0, 0), 100u);
    EXPECT_EQ(acc.Get32(2, 1), 106u);
    const ImageOpParams count3 = ImgOpAveragingParams(3);
    ASSERT_EQ(ImgOpAccumDivide(&out.d, &acc.d, &count3, 0, 0), ImgOpOk);
    EXPECT_EQ(out.Get16(0, 0), 33);
    EXPECT_EQ(out.Get16(2, 1), 35);

    // Taking the oldest frame out again.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) frame.Set16(x, y, 0, uint16_t(40 + x));
    // Subtracting 40 + x at x = 1 takes 41 from 103, leaving 62.
    ASSERT_EQ(ImgOpAccumSubtract(&acc.d, &frame.d, &defaults, 0, 0), ImgOpOk);
    EXPECT_EQ(acc.Get32(1, 1), 62u);

    // The accumulator wraps as an unsigned number both ways.
    acc.Set32(0, 0, 0xFFFFFFFFu);
    acc.Set32(1, 0, 0);
    frame.Set16(0, 0, 0, 2);
    frame.Set16(1, 0, 0, 0xFFFF);
    ASSERT_EQ(ImgOpAccumAdd(&acc.d, &frame.d, &defaults, 0, 0), ImgOpOk);
    EXPECT_EQ(acc.Get32(0, 0), 1u);
    ASSERT_EQ(ImgOpAccumSubtract(&acc.d, &frame.d, &defaults, 0, 0), ImgOpOk);
    ASSERT_EQ(ImgOpAccumSubtract(&acc.d, &frame.d, &defaults, 0, 0), ImgOpOk);
    EXPECT_EQ(acc.Get32(1, 0), 0xFFFF0001u);  // 0 + 0xFFFF - 2 * 0xFFFF
    // The quotient keeps its low 16 bits.
    acc.Set32(2, 0, 0x00123456u);
    const ImageOpParams count1 = ImgOpAveragingParams(1);
    ASSERT_EQ(ImgOpAccumDivide(&out.d, &acc.d, &count1, 0, 0), ImgOpOk);
    // 0x123456 divided by 1 does not fit in 16 bits, and only 0x3456 is kept.
    EXPECT_EQ(out.Get16(2, 0), 0x3456);
}

TEST(ImgOpAveraging, DivideIsExactForEveryCountAndSum) {
    const uint32_t counts[] = {1, 2, 3, 5, 7, 10, 30, 64, 255, 1000, 65535, 1048575, 1048576, 0x7FFFFFFF};
    const uint32_t sums[] = {0, 1, 2, 99, 100, 65535, 123456789, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t n : counts) {
        Pic acc(14, 1, 32), out(14, 1, 16);
        int x = 0;
        for (uint32_t a : sums) acc.Set32(x++, 0, a);
        // Each count adds four sums. n - 1 gives 0, 3n - 1 gives 2 (7 when n is 1), a multiple of
        // n divides exactly, and n * 65535 + n - 1 gives 65535. These products are taken in 32
        // bits, so for large n they wrap, and the expectation uses the stored sum.
        acc.Set32(x++, 0, n - 1);
        acc.Set32(x++, 0, n == 1 ? 7 : 3 * n - 1);
        acc.Set32(x++, 0, n * 4321u);         // exact multiples
        acc.Set32(x++, 0, n * 65535u + n - 1);
        const ImageOpParams p = ImgOpAveragingParams(int32_t(n));
        ASSERT_EQ(ImgOpAccumDivide(&out.d, &acc.d, &p, 0, 0), ImgOpOk);
        for (int k = 0; k < 14; ++k)
            EXPECT_EQ(out.Get16(k, 0), uint16_t(acc.Get32(k, 0) / n)) << acc.Get32(k, 0) << " / " << n;
    }
}

TEST(ImgOpAveraging, DivideMatchesIntegerDivisionOverManyCountsAndSums) {
    uint64_t state = 88172645463325252ull;  // xorshift: the same sums every run
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state);
    };
    Pic acc(64, 1, 32), out(64, 1, 16);
    for (uint32_t n = 2; n < 400; ++n) {
        // Half the columns stay below n * 65536, so their quotient fits in 16 bits, and half take
        // any 32-bit value. For n below 400, n * 65536 still fits in 32 bits.
        for (int k = 0; k < 64; ++k) acc.Set32(k, 0, k < 32 ? next() % (n * 65536u) : next());
        const ImageOpParams p = ImgOpAveragingParams(int32_t(n));
        ASSERT_EQ(ImgOpAccumDivide(&out.d, &acc.d, &p, 0, 0), ImgOpOk);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(out.Get16(k, 0), uint16_t(acc.Get32(k, 0) / n)) << acc.Get32(k, 0) << " / " << n;
    }
}

TEST(ImgOpAveraging, WorksOverTheCommonRegionOnly) {
    Pic acc(4, 3, 32), frame(2, 2, 16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) frame.Set16(x, y, 0, 7);
    // A null parameter block is accepted. The 2 x 2 frame adds only into the accumulator's first
    // two columns and rows, leaving column 2 and row 2 at 0.
    ASSERT_EQ(ImgOpAccumAdd(&acc.d, &frame.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(acc.Get32(1, 1), 7u);
    EXPECT_EQ(acc.Get32(2, 0), 0u);
    EXPECT_EQ(acc.Get32(0, 2), 0u);
    // Regions pick where the common region lies in each picture.
    acc.d.roiLeft = 2;
    acc.d.roiTop = 1;
    // With the accumulator's region starting at column 2, row 1, the frame lands at columns 2 and
    // 3 of rows 1 and 2 as Pic::At counts them. The earlier sum at (1, 1) is untouched.
    ASSERT_EQ(ImgOpAccumAdd(&acc.d, &frame.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(acc.Get32(2, 1), 7u);
    EXPECT_EQ(acc.Get32(3, 2), 7u);
    EXPECT_EQ(acc.Get32(1, 1), 7u);
}

TEST(ImgOpUnpack, WideSamplesShiftRightAndColourPicturesAreLeftAlone) {
    const ImageOpParams conv = ImgOpConversionParams();
    Pic wide(2, 1, 16);
    // 16-bit samples shift right by 6: 0xFFC0 becomes 0x03FF and 0x0040 becomes 1. Without a
    // source, the picture changes in place, while 24-bit pixels are left as they are.
    wide.Set16(0, 0, 0, 0xFFC0);
    wide.Set16(1, 0, 0, 0x0040);
    ASSERT_EQ(ImgOpUnpackWide(&wide.d, nullptr, &conv, 0, 0), ImgOpOk);
    EXPECT_EQ(wide.Get16(0, 0), 0x03FF);
    EXPECT_EQ(wide.Get16(1, 0), 0x0001);

    Pic colour(2, 1, 24);
    colour.At(0, 0)[0] = 0xAB;
    ASSERT_EQ(ImgOpUnpackWide(&colour.d, nullptr, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(colour.At(0, 0)[0], 0xAB);

    // With a source: copy for colour depths, shift for wide ones.
    Pic src24(2, 1, 24), dst24(2, 1, 24);
    src24.At(1, 0)[2] = 9;
    // With a source, 24-bit pixels are copied and each channel of a 64-bit pixel is shifted: 0x40
    // << k becomes 1 << k, and the source keeps 0x40.
    ASSERT_EQ(ImgOpUnpackWide(&dst24.d, &src24.d, &conv, 0, 0), ImgOpOk);
    EXPECT_EQ(dst24.At(1, 0)[2], 9);
    Pic src64(1, 1, 64), dst64(1, 1, 64);
    for (int k = 0; k < 4; ++k) src64.Set16(0, 0, k, uint16_t(0x40 << k));
    ASSERT_EQ(ImgOpUnpackWide(&dst64.d, &src64.d, &conv, 0, 0), ImgOpOk);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dst64.Get16(0, 0, k), 1 << k);
    EXPECT_EQ(src64.Get16(0, 0, 0), 0x40);

    // The two depths must match, 12 bits is refused, and a resize block is the wrong kind.
    EXPECT_EQ(ImgOpUnpackWide(&dst24.d, &wide.d, &conv, 0, 0), ImgOpBadDepth);
    Pic odd(2, 1, 12);
    odd.d.stride = 4;
    EXPECT_EQ(ImgOpUnpackWide(&odd.d, nullptr, &conv, 0, 0), ImgOpBadDepth);
    EXPECT_EQ(ImgOpUnpackWide(nullptr, nullptr, nullptr, 0, 0), ImgOpNothingGiven);
    ImageOpParams resize = ImgOpResizeParams();
    EXPECT_EQ(ImgOpUnpackWide(&wide.d, nullptr, &resize, 0, 0), ImgOpWrongKind);
}

TEST(ImgOpUnpack, SwapExchangesRedAndBlue) {
    Pic p48(1, 1, 48);
    p48.Set16(0, 0, 0, 0x4000);
    p48.Set16(0, 0, 1, 0x8000);
    p48.Set16(0, 0, 2, 0xC000);
    // After the same 6-bit shift, channels 0 and 2 trade places, so 0x4000, 0x8000, 0xC000 become
    // 0x0300, 0x0200, 0x0100.
    ASSERT_EQ(ImgOpUnpackWideSwap(&p48.d, nullptr, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(p48.Get16(0, 0, 0), 0x0300);
    EXPECT_EQ(p48.Get16(0, 0, 1), 0x0200);
    EXPECT_EQ(p48.Get16(0, 0, 2), 0x0100);

    Pic p32(1, 1, 32);
    const uint8_t rgba[4] = {1, 2, 3, 4};
    std::memcpy(p32.At(0, 0), rgba, 4);
    ASSERT_EQ(ImgOpUnpackWideSwap(&p32.d, nullptr, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(p32.At(0, 0)[0], 3);
    EXPECT_EQ(p32.At(0, 0)[2], 1);
    EXPECT_EQ(p32.At(0, 0)[3], 4);

    Pic p64(1, 1, 64), out64(1, 1, 64);
    for (int k = 0; k < 4; ++k) p64.Set16(0, 0, k, uint16_t((k + 1) << 6));
    // At 64 bits, (k + 1) << 6 shifts down to k + 1. Channels 0 and 2 swap to 3 and 1, and channel
    // 3 keeps 4.
    ASSERT_EQ(ImgOpUnpackWideSwap(&out64.d, &p64.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(out64.Get16(0, 0, 0), 3);
    EXPECT_EQ(out64.Get16(0, 0, 2), 1);
    EXPECT_EQ(out64.Get16(0, 0, 3), 4);

    Pic p16(1, 1, 16);
    p16.Set16(0, 0, 0, 0x8000);
    ASSERT_EQ(ImgOpUnpackWideSwap(&p16.d, nullptr, nullptr, 0, 0), ImgOpOk);
    // A single 16-bit channel is only shifted, from 0x8000 to 0x0200. An 8-bit picture is
    // unsupported.
    EXPECT_EQ(p16.Get16(0, 0), 0x0200);

    Pic p8(1, 1, 8);
    EXPECT_EQ(ImgOpUnpackWideSwap(&p8.d, nullptr, nullptr, 0, 0), ImgOpUnsupported);
}

TEST(ImgOpToDisplayDepth, ReducesEachPair) {
    Pic g16(2, 1, 16), g8(2, 1, 8);
    g16.Set16(0, 0, 0, 1023);
    g16.Set16(1, 0, 0, 512);
    // 16 to 8 bits shifts right by 2: 1023 gives 255 and 512 gives 128.
    ASSERT_EQ(ImgOpToDisplayDepth(&g8.d, &g16.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(g8.At(0, 0)[0], 255);
    EXPECT_EQ(g8.At(1, 0)[0], 128);

    Pic c32(1, 1, 32), c24(1, 1, 24);
    const uint8_t bgra[4] = {10, 20, 30, 40};
    std::memcpy(c32.At(0, 0), bgra, 4);
    ASSERT_EQ(ImgOpToDisplayDepth(&c24.d, &c32.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(c24.At(0, 0)[0], 10);
    EXPECT_EQ(c24.At(0, 0)[2], 30);

    Pic c48(1, 1, 48);
    c48.Set16(0, 0, 0, 4);
    c48.Set16(0, 0, 1, 400);
    c48.Set16(0, 0, 2, 1023);
    // 48 to 24 bits shifts each channel right by 2, so 4, 400 and 1023 become 1, 100 and 255.
    ASSERT_EQ(ImgOpToDisplayDepth(&c24.d, &c48.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(c24.At(0, 0)[0], 1);
    EXPECT_EQ(c24.At(0, 0)[1], 100);
    EXPECT_EQ(c24.At(0, 0)[2], 255);

    Pic s24(1, 1, 24), d24(1, 1, 24);
    s24.At(0, 0)[1] = 77;
    ASSERT_EQ(ImgOpToDisplayDepth(&d24.d, &s24.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(d24.At(0, 0)[1], 77);

    EXPECT_EQ(ImgOpToDisplayDepth(&g8.d, &c24.d, nullptr, 0, 0), ImgOpBadDepth);
    EXPECT_EQ(ImgOpToDisplayDepth(&c24.d, &g16.d, nullptr, 0, 0), ImgOpBadDepth);
}

TEST(ImgOpPackAndFlip, WideSamplesShiftLeftAndRowsTurnOver) {
    Pic s16(1, 1, 16), d16(1, 1, 16);
    s16.Set16(0, 0, 0, 1023);
    ASSERT_EQ(ImgOpPackWide(&d16.d, &s16.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(d16.Get16(0, 0), 65472);
    Pic d24(1, 1, 24);
    EXPECT_EQ(ImgOpPackWide(&d24.d, &s16.d, nullptr, 0, 0), ImgOpBadDepth);

    // Three rows of 24 bits: reversed and red/blue exchanged.
    Pic s24(2, 3, 24), f24(2, 3, 24);
    for (int y = 0; y < 3; ++y) {
        s24.At(1, y)[0] = uint8_t(10 * y + 1);  // blue
        s24.At(1, y)[2] = uint8_t(10 * y + 3);  // red
    }
    // Destination memory row y takes source row 2 - y with bytes 0 and 2 exchanged, so row 0 gets
    // 23 as byte 0 and 21 as byte 2.
    ASSERT_EQ(ImgOpFlipRows(&f24.d, &s24.d, nullptr, 0, 0), ImgOpOk);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(f24.At(1, y)[0], 10 * (2 - y) + 3);
        EXPECT_EQ(f24.At(1, y)[2], 10 * (2 - y) + 1);
    }
    Pic s48(1, 2, 48), f48(1, 2, 48);
    s48.Set16(0, 0, 0, 1);
    s48.Set16(0, 0, 2, 2);
    // At 48 bits, the channels are also shifted left by 6. Source row 0 holding 1 and 2 becomes
    // row 1 holding 2 << 6 and 1 << 6.
    ASSERT_EQ(ImgOpFlipRows(&f48.d, &s48.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(f48.Get16(0, 1, 0), 2 << 6);
    EXPECT_EQ(f48.Get16(0, 1, 2), 1 << 6);
    EXPECT_EQ(ImgOpFlipRows(&f48.d, &s24.d, nullptr, 0, 0), ImgOpBadDepth);
}

TEST(ImgOpGradient, RampNeverReachesTheEndColour) {
    Pic p(256, 2, 24);
    // With no block, each channel runs from 0 across the width towards 255 without reaching it.
    // Column 128 gets 127 and column 255 gets 254, the same in both rows.
    ASSERT_EQ(ImgOpGradient(&p.d, nullptr, nullptr, 0, 0), ImgOpOk);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p.At(0, 1)[k], 0);
        EXPECT_EQ(p.At(255, 1)[k], 254);
        EXPECT_EQ(p.At(128, 0)[k], 127);
    }
    // Own colours over a region; a falling channel.
    Pic q(10, 1, 24);
    q.d.roiLeft = 5;
    // The block gives three start channels, then three end channels. Over the 5-column region,
    // channel 0 falls from 200 to 100, so column 9 (offset 4) gets 120, channel 1 gets 40 and
    // channel 2 stays 10. Column 4, outside the region, stays 0.
    const ImageOpParams colours = ImgOpGradientParams(200, 0, 10, 100, 50, 10);
    ASSERT_EQ(ImgOpGradient(&q.d, nullptr, &colours, 0, 0), ImgOpOk);
    EXPECT_EQ(q.At(4, 0)[0], 0);
    EXPECT_EQ(q.At(5, 0)[0], 200);
    EXPECT_EQ(q.At(9, 0)[0], 120);  // 200 + trunc(-100 / 5 * 4)
    EXPECT_EQ(q.At(9, 0)[1], 40);
    EXPECT_EQ(q.At(9, 0)[2], 10);
    Pic g(4, 1, 32);
    EXPECT_EQ(ImgOpGradient(&g.d, nullptr, nullptr, 0, 0), ImgOpBadDepth);
    ImageOpParams shortBlock = colours;
    shortBlock.size = 12;
    EXPECT_EQ(ImgOpGradient(&q.d, nullptr, &shortBlock, 0, 0), ImgOpTooSmall);
}

// A 24-bit picture whose pixel (x, memory row y) has blue x and green y.
Pic Numbered(int w, int h) {
    Pic p(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.At(x, y)[0] = uint8_t(x);
            p.At(x, y)[1] = uint8_t(y);
        }
    return p;
}

// Destination column x takes source column x * 2 / width, truncated, and rows work the same way.
// At 4 x 4, each source pixel is doubled. At 3 x 3, the picks are 0, 0, 1, so the extra column and
// row repeat the left and memory row 0.
TEST(ImgOpResize, NearestNeighbourAnchoredAtLeftAndBottom) {
    Pic src = Numbered(2, 2);
    Pic d4(4, 4, 24);
    ASSERT_EQ(ImgOpResize(&d4.d, &src.d, nullptr, 0, 0), ImgOpOk);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(d4.At(x, y)[0], x / 2);
            EXPECT_EQ(d4.At(x, y)[1], y / 2);
        }
    Pic d3(3, 3, 24);
    ASSERT_EQ(ImgOpResize(&d3.d, &src.d, nullptr, 0, 0), ImgOpOk);
    const int pick[3] = {0, 0, 1};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(d3.At(x, y)[0], pick[x]);
            EXPECT_EQ(d3.At(x, y)[1], pick[y]);
        }
}

TEST(ImgOpResize, RegionsAreTopDownAndClippedPerPixel) {
    // Source region: the top-left 2x2 of a 4x4 picture = memory rows 2 and 3.
    Pic src = Numbered(4, 4);
    src.d.roiRight = 2;
    src.d.roiBottom = 2;
    Pic dst(4, 4, 24);
    std::memset(dst.bytes.data(), 0xEE, dst.bytes.size());
    // Destination region: the bottom-right 2x2 (memory rows 0 and 1), running
    // one column past the picture's edge.
    dst.d.roiLeft = 2;
    dst.d.roiTop = 2;
    dst.d.roiRight = 5;
    dst.d.roiBottom = 4;
    const ImageOpParams p = ImgOpResizeParams();
    ASSERT_EQ(ImgOpResize(&dst.d, &src.d, &p, 0, 0), ImgOpOk);
    // xRatio = 2/3: columns 2, 3 take source columns 0, 0; row ratio 1.
    EXPECT_EQ(dst.At(2, 0)[1], 2);
    // With a row ratio of 1, destination memory rows 0 and 1 take source memory rows 2 and 3,
    // whose green bytes are 2 and 3. Column 4 lies past the edge, and bytes outside the region
    // keep 0xEE.
    EXPECT_EQ(dst.At(2, 1)[1], 3);
    EXPECT_EQ(dst.At(3, 1)[0], 0);
    EXPECT_EQ(dst.At(1, 0)[0], 0xEE);
    EXPECT_EQ(dst.At(2, 2)[0], 0xEE);
}

TEST(ImgOpResize, DepthPairsAndRequests) {
    Pic g(2, 1, 8), c(2, 1, 24), g8(2, 1, 8);
    g.At(1, 0)[0] = 99;
    // 8 bits into 24 copies the grey value into all three channels; 8 into 8 copies it as is.
    ASSERT_EQ(ImgOpResize(&c.d, &g.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(c.At(1, 0)[0], 99);
    EXPECT_EQ(c.At(1, 0)[1], 99);
    EXPECT_EQ(c.At(1, 0)[2], 99);
    ASSERT_EQ(ImgOpResize(&g8.d, &g.d, nullptr, 0, 0), ImgOpOk);
    EXPECT_EQ(g8.At(1, 0)[0], 99);

    Pic w(2, 1, 16), c32(2, 1, 32);
    // 16-bit sources, 32-bit destinations and 24 into 8 are refused, as is a resize block whose
    // second value is 2.
    EXPECT_EQ(ImgOpResize(&c.d, &w.d, nullptr, 0, 0), ImgOpBadDepth);
    EXPECT_EQ(ImgOpResize(&c32.d, &c.d, nullptr, 0, 0), ImgOpBadDepth);
    EXPECT_EQ(ImgOpResize(&g8.d, &c.d, nullptr, 0, 0), ImgOpBadDepth);
    const ImageOpParams interp2 = ImgOpResizeParams(0, 2, 100);
    EXPECT_EQ(ImgOpResize(&c.d, &g.d, &interp2, 0, 0), ImgOpUnsupported);
    Pic none(2, 1, 24);
    none.d.pixels = nullptr;
    EXPECT_EQ(ImgOpResize(&none.d, &g.d, nullptr, 0, 0), ImgOpNoPixels);
    EXPECT_EQ(ImgOpResize(&c.d, nullptr, nullptr, 0, 0), ImgOpNothingGiven);
}

TEST(ImgOpResize, AlphaCompositingFromThirtyTwoBits) {
    struct Case {
        uint8_t alpha;
        int32_t opacity;
        uint8_t dst, src, expected;
    } cases[] = {
        {0, 100, 50, 255, 50},     // transparent: destination stays
        {255, 100, 50, 200, 200},  // opaque: source copied
        {128, 100, 0, 255, 128},   // half: mixed
        {255, 50, 100, 200, 150},  // opacity 50: 50 kept + 100 added
        {255, 0, 100, 200, 100},   // opacity 0: destination kept
    };
    // A 32-bit source blends into the 24-bit destination by its fourth byte and the block's third
    // value. At alpha 128 over 0, a source of 255 gives 128. At opacity 50, a destination of 100
    // moves half way to 200, giving 150.
    for (const auto& c : cases) {
        Pic src(1, 1, 32), dst(1, 1, 24);
        src.At(0, 0)[0] = src.At(0, 0)[1] = src.At(0, 0)[2] = c.src;
        src.At(0, 0)[3] = c.alpha;
        dst.At(0, 0)[0] = dst.At(0, 0)[1] = dst.At(0, 0)[2] = c.dst;
        const ImageOpParams p = ImgOpResizeParams(0, 0, c.opacity);
        ASSERT_EQ(ImgOpResize(&dst.d, &src.d, &p, 0, 0), ImgOpOk);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(dst.At(0, 0)[k], c.expected) << int(c.alpha) << " " << c.opacity;
    }
}

}  // namespace
