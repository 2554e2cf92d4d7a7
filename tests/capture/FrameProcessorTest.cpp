#include "capture/FrameProcessor.h"

#include "imaging/Filters.h"
#include "imaging/ImageOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint16_t At(const ImageBuffer& b, int x, int y) { return reinterpret_cast<const uint16_t*>(b.Row(y))[x]; }
void Put(ImageBuffer& b, int x, int y, uint16_t v) { reinterpret_cast<uint16_t*>(b.Row(y))[x] = v; }
void Fill(ImageBuffer& b, uint16_t v) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) Put(b, x, y, v);
}

TEST(FrameProcessor, NoiseFilterByMode) {
    struct Case { int mode; uint16_t centre; } cases[] = {
        {kFilterNone, 1500}, {kFilterMedian, 1000}, {kFilterMean, 1100}, {7, 1500},
    };
    for (const Case& c : cases) {
        FrameProcessor p;
        ASSERT_TRUE(p.Allocate(5, 5));
        p.Take([](ImageBuffer& b) {
            Fill(b, 1000);
            Put(b, 2, 2, 1500);  // a single hot pixel
            return 0;
        });
        ImageBuffer out;
        out.CreateInMemory(5, 5, 16);
        ASSERT_TRUE(p.Finish(c.mode, nullptr, 0, out));
        EXPECT_EQ(At(out, 2, 2), c.centre) << "mode " << c.mode;
        EXPECT_EQ(At(out, 0, 0), 1000);
        EXPECT_EQ(At(p.Taken(), 2, 2), 1500);  // the taken frame stays as it was
    }
}

// The filters write the inner pixels into the published frame and the
// outermost ones come from the taken frame: the result is the filter's over a
// copy of the frame, whatever the published buffer held before, for every
// filter, with and without a reference frame, at sizes down to one pixel.
TEST(FrameProcessor, FinishEqualsTheFilterOverACopy) {
    struct Size { int w, h; } sizes[] = {{1, 1}, {2, 7}, {3, 3}, {7, 2}, {37, 5}};
    uint32_t seed = 3;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const Size& sz : sizes) {
        for (int mode : {kFilterNone, kFilterMedian, kFilterMean}) {
            for (bool withReference : {false, true}) {
                SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " mode " << mode << " ref " << withReference);
                FrameProcessor p;
                ASSERT_TRUE(p.Allocate(sz.w, sz.h));
                ImageBuffer frame;
                ASSERT_TRUE(frame.CreateInMemory(sz.w, sz.h, 16));
                for (int y = 0; y < sz.h; ++y)
                    for (int x = 0; x < sz.w; ++x) Put(frame, x, y, uint16_t(next() >> 16));
                p.Take([&](ImageBuffer& b) { return b.CopyFrom(frame) ? 0 : 1; });
                ImageBuffer ref;
                ASSERT_TRUE(ref.CreateInMemory(sz.w, sz.h, 16));
                for (int y = 0; y < sz.h; ++y)
                    for (int x = 0; x < sz.w; ++x) Put(ref, x, y, uint16_t(next() >> 20));
                // The plain road: a copy of the frame, the filter from it, the correction.
                ImageBuffer plain, copy;
                ASSERT_TRUE(plain.CopyFrom(frame) && copy.CopyFrom(frame));
                if (mode == kFilterMedian) plain.ApplyPixelOp(FilterMedian5, copy, nullptr, 0, 0, nullptr, nullptr);
                if (mode == kFilterMean) plain.ApplyPixelOp(FilterMean5, copy, nullptr, 0, 0, nullptr, nullptr);
                int32_t value = 2000;
                int32_t* valuePtr = &value;
                if (withReference) plain.ApplyPixelOp(ApplyOffsetCorrection, ref, nullptr, 0, 0, &valuePtr, nullptr);
                ImageBuffer out;
                ASSERT_TRUE(out.CreateInMemory(sz.w, sz.h, 16));
                Fill(out, 0xBEEF);
                ASSERT_TRUE(p.Finish(mode, withReference ? &ref : nullptr, 2000, out));
                int diffs = 0;
                for (int y = 0; y < sz.h; ++y)
                    for (int x = 0; x < sz.w; ++x) diffs += At(out, x, y) != At(plain, x, y);
                EXPECT_EQ(diffs, 0);
            }
        }
    }
}

TEST(FrameProcessor, OffsetCorrectionAgainstAReferenceFrame) {
    FrameProcessor p;
    ASSERT_TRUE(p.Allocate(4, 2));
    p.Take([](ImageBuffer& b) {
        Fill(b, 1000);
        Put(b, 1, 0, 10);
        return 0;
    });
    ImageBuffer ref, out;
    ref.CreateInMemory(4, 2, 16);
    out.CreateInMemory(4, 2, 16);
    Fill(ref, 900);
    Put(ref, 1, 0, 1000);
    ASSERT_TRUE(p.Finish(kFilterNone, &ref, 950, out));  // + (950 - reference), saturated at 0
    EXPECT_EQ(At(out, 0, 0), 1050);
    EXPECT_EQ(At(out, 1, 0), 0);
    ImageBuffer other;
    other.CreateInMemory(3, 2, 16);
    ASSERT_TRUE(p.Finish(kFilterNone, &other, 5000, out));  // a reference of another size: no correction
    EXPECT_EQ(At(out, 0, 0), 1000);
    EXPECT_FALSE(p.Finish(kFilterNone, nullptr, 0, other));  // a published frame of another size: nothing
}

TEST(FrameProcessor, AFailedReadLeavesTheRingOneFrameShort) {
    FrameProcessor p;
    ASSERT_TRUE(p.Allocate(2, 2));
    ASSERT_TRUE(p.SetAveraging(true, 2));
    auto frame = [](uint16_t v) {
        return [v](ImageBuffer& b) {
            Fill(b, v);
            return 0;
        };
    };
    EXPECT_EQ(p.Take(frame(100)), 0);
    EXPECT_EQ(p.Take(frame(200)), 0);
    EXPECT_EQ(At(p.Taken(), 0, 0), 150);
    EXPECT_EQ(p.Take([](ImageBuffer&) { return 14; }), 14);
    EXPECT_EQ(p.RingFill(), 1);
    EXPECT_EQ(p.Take(frame(400)), 0);  // added without a subtraction
    EXPECT_EQ(At(p.Taken(), 0, 0), 300);
    EXPECT_TRUE(p.SetAveraging(true, 0));  // clamped to 1
    EXPECT_EQ(p.AveragingCount(), 1);
    EXPECT_TRUE(p.SetAveraging(false, 30));
    EXPECT_EQ(p.AveragingCount(), 0);
}

// The running mean against the accumulate, subtract and divide image
// operations taken one after the other, as the pipeline describes them: the
// same means for every count, frame by frame, with extreme samples, a width
// that is no multiple of the vector width, and failed reads on the way.
TEST(FrameProcessor, MeanEqualsTheImageOperationsStepByStep) {
    constexpr int w = 37, h = 3;
    uint32_t seed = 5;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int count : {1, 2, 3, 7, 30, 99, 100}) {
        SCOPED_TRACE(count);
        FrameProcessor p;
        ASSERT_TRUE(p.Allocate(w, h));
        ASSERT_TRUE(p.SetAveraging(true, count));
        // The plain road: a ring of frames, a 32-bit sum and the image operations.
        std::vector<ImageBuffer> ring(static_cast<size_t>(count));
        for (ImageBuffer& b : ring) ASSERT_TRUE(b.CreateInMemory(w, h, 16));
        ImageBuffer sum, mean;
        ASSERT_TRUE(sum.CreateInMemory(w, h, 32));
        ASSERT_TRUE(mean.CreateInMemory(w, h, 16));
        ImageOpParams params = ImgOpAveragingParams(0);
        int fill = 0, pos = 0;
        for (int frame = 0; frame < 3 * count + 20; ++frame) {
            const bool fails = next() % 11 == 0;
            std::vector<uint16_t> f(size_t(w) * h);
            const uint32_t kind = next() % 4;
            for (uint16_t& v : f) v = kind == 0 ? 65535 : kind == 1 ? uint16_t(next() >> 16) : uint16_t(8000 + next() % 40);
            auto read = [&](ImageBuffer& b) {
                if (fails) return 3;
                for (int y = 0; y < h; ++y) std::memcpy(b.Row(y), f.data() + size_t(y) * w, size_t(w) * 2);
                return 0;
            };
            ImageBuffer& slot = ring[size_t(pos)];
            if (fill == count) {
                sum.ApplyImageOp(ImgOpAccumSubtract, &slot, &params, nullptr, nullptr, 0, 0);
                --fill;
            }
            const int plain = read(slot);
            if (plain == 0) {
                sum.ApplyImageOp(ImgOpAccumAdd, &slot, &params, nullptr, nullptr, 0, 0);
                ++fill;
                ImageOpParams divide = params;
                divide.averaging.count = fill;
                mean.ApplyImageOp(ImgOpAccumDivide, &sum, &divide, nullptr, nullptr, 0, 0);
                pos = pos + 1 >= count ? 0 : pos + 1;
            }
            ASSERT_EQ(p.Take(read), plain);
            ASSERT_EQ(p.RingFill(), fill);
            if (plain != 0) continue;
            int diffs = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) diffs += At(p.Taken(), x, y) != At(mean, x, y);
            ASSERT_EQ(diffs, 0) << "frame " << frame;
        }
    }
}

} // namespace
