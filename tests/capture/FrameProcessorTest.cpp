#include "capture/FrameProcessor.h"

#include <gtest/gtest.h>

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
        p.Filter(c.mode);
        EXPECT_EQ(At(p.Work(), 2, 2), c.centre) << "mode " << c.mode;
        EXPECT_EQ(At(p.Work(), 0, 0), 1000);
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
    ImageBuffer ref;
    ref.CreateInMemory(4, 2, 16);
    Fill(ref, 900);
    Put(ref, 1, 0, 1000);
    p.CorrectOffset(ref, 950);  // + (950 - reference), saturated at 0
    EXPECT_EQ(At(p.Work(), 0, 0), 1050);
    EXPECT_EQ(At(p.Work(), 1, 0), 0);
    ImageBuffer other;
    other.CreateInMemory(3, 2, 16);
    p.CorrectOffset(other, 5000);  // another size: nothing
    EXPECT_EQ(At(p.Work(), 0, 0), 1050);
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
    EXPECT_EQ(At(p.Work(), 0, 0), 150);
    EXPECT_EQ(p.Take([](ImageBuffer&) { return 14; }), 14);
    EXPECT_EQ(p.RingFill(), 1);
    EXPECT_EQ(p.Take(frame(400)), 0);  // added without a subtraction
    EXPECT_EQ(At(p.Work(), 0, 0), 300);
    EXPECT_TRUE(p.SetAveraging(true, 0));  // clamped to 1
    EXPECT_EQ(p.AveragingCount(), 1);
    EXPECT_TRUE(p.SetAveraging(false, 30));
    EXPECT_EQ(p.AveragingCount(), 0);
}

} // namespace
