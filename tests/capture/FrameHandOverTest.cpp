// How a frame reaches the recording's writer: the pooled frame buffers that
// the live session publishes and the writer holds without copying them, the
// records they make on disk (the same bytes as a copied frame makes), the
// frames dropped when the disk does not keep up, and that no buffer is
// written again while the writer still has to write it.
#include "RecordingTestSupport.h"
#include "capture/FramePool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

using namespace rectest;
using pyrtest::ReadFileBytes;

namespace {

constexpr uint32_t kDrainMs = 10000;

// Fills a 16-bit buffer with value + x + y * width, and its row padding with
// 0xAB bytes (a file's padding must still be zero).
void Paint(ImageBuffer& image, uint16_t value) {
    for (int32_t y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Row(y);
        for (int32_t x = 0; x < image.Width(); ++x) {
            const uint16_t v = uint16_t(value + x + y * image.Width());
            std::memcpy(row + size_t(x) * 2, &v, 2);
        }
        std::memset(row + size_t(image.Width()) * 2, 0xAB, size_t(image.Stride()) - size_t(image.Width()) * 2);
    }
}

// What the live session does with each processed frame: copies it once into
// a pooled buffer and swaps that in as the shown frame.
struct Publisher {
    FramePool pool;
    SharedFrame shown;
    ImageBuffer work;
    Publisher(int32_t w, int32_t h) {
        pool.SetSize(w, h);
        work.CreateInMemory(w, h, 16);
    }
    CapturedFrame Publish(uint16_t value, uint64_t tick = 0) {
        Paint(work, value);
        shown = pool.CopyOf(work);
        return SharedFrameView(shown, tick);
    }
};

// The same pixels in a buffer of the caller's own (copied by the recorder).
struct PlainFrame {
    std::vector<uint8_t> bytes;
    CapturedFrame view;
    explicit PlainFrame(const CapturedFrame& from) : bytes(size_t(from.stride) * size_t(from.height)) {
        std::memcpy(bytes.data(), from.pixels, bytes.size());
        view = from;
        view.pixels = reinterpret_cast<const uint16_t*>(bytes.data());
        view.shared = nullptr;
    }
};

struct HandOverCase {
    const char* name;
    int cameraType;
    int32_t width;
    int32_t height;
    bool copied;  // the recorder has to copy the pooled frame (its rows are padded)
};

} // namespace

TEST(FramePool, ABufferIsNeverHandedOutWhileAnyoneHoldsIt) {
    FramePool pool;
    ASSERT_TRUE(pool.SetSize(8, 4));
    SharedFrame a = pool.Acquire();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Image().Width(), 8);
    EXPECT_EQ(a.Image().Height(), 4);
    EXPECT_EQ(a.Image().Bpp(), 16);
    const uint8_t* aPixels = a.Image().Pixels();
    SharedFrame held = a;  // the writer's hold
    EXPECT_EQ(a.Holders(), 2u);
    a.Reset();
    EXPECT_EQ(held.Holders(), 1u);
    SharedFrame b = pool.Acquire();
    EXPECT_NE(b.Image().Pixels(), aPixels);
    EXPECT_EQ(pool.Buffers(), 2u);
    held.Reset();  // written: back to the free list
    SharedFrame c = pool.Acquire();
    EXPECT_EQ(c.Image().Pixels(), aPixels);
    EXPECT_EQ(pool.Buffers(), 2u);

    // A new size: buffers of the old one go as they come back.
    ASSERT_TRUE(pool.SetSize(6, 2));
    SharedFrame d = pool.Acquire();
    EXPECT_EQ(d.Image().Width(), 6);
    EXPECT_EQ(pool.Buffers(), 3u);
    b.Reset();
    c.Reset();
    EXPECT_EQ(pool.Buffers(), 1u);
    EXPECT_FALSE(pool.SetSize(0, 2));
    EXPECT_FALSE(SharedFrame());
    EXPECT_TRUE(SharedFrame().Image().IsEmpty());
}

TEST(FramePool, HeldBuffersOutliveThePoolOnAnyThread) {
    std::vector<SharedFrame> held;
    {
        FramePool pool;
        ASSERT_TRUE(pool.SetSize(16, 16));
        ImageBuffer work;
        ASSERT_TRUE(work.CreateInMemory(16, 16, 16));
        for (uint16_t i = 0; i < 4; ++i) {
            Paint(work, uint16_t(100 * i));
            held.push_back(pool.CopyOf(work));
        }
        SharedFrame freeOne = pool.Acquire();  // back in the free list when the pool goes
    }
    // The pool is gone; the holders read their frames on other threads and let go there.
    std::vector<std::thread> readers;
    std::vector<int> good(held.size(), 0);
    for (size_t i = 0; i < held.size(); ++i) {
        readers.emplace_back([&, i] {
            SharedFrame mine = std::move(held[i]);
            const ImageBuffer& image = mine.Image();
            const uint16_t first = reinterpret_cast<const uint16_t*>(image.Row(15))[15];
            good[i] = first == uint16_t(100 * i + 15 + 15 * 16);
        });
    }
    for (std::thread& t : readers) t.join();
    for (size_t i = 0; i < good.size(); ++i) EXPECT_EQ(good[i], 1) << i;
}

// Records of pooled frames (handed over as they lie) are byte for byte those
// of the same frames copied from buffers of the caller's own, for version 1
// and version 2 (with a table change during the take), and frames whose rows
// are padded are copied with zero padding as before.
TEST(RecorderHandOver, PooledFramesMakeTheSameRecordsAsCopiedFrames) {
    const HandOverCase cases[] = {
        {"version 1", 8, 64, 48, false},
        {"version 2", 12, 64, 48, false},
        {"version 1, odd width", 8, 33, 5, true},
        {"version 2, odd width", 13, 33, 5, true},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        pyrtest::TempDir dir;
        FakeClock clock;
        Reports reports;
        ThermoTable table;
        MakeLinearTable(table, 5);
        ThermoTable rebuilt;
        MakeLinearTable(rebuilt, 7, 0.5f);
        Recorder pooled{reports.Handler(), clock.Clock()};
        Recorder copied{reports.Handler(), clock.Clock()};
        Publisher session(c.width, c.height);
        for (Recorder* r : {&pooled, &copied}) {
            r->SetTable(&table);
            r->SetCameraType(c.cameraType);
        }
        ASSERT_TRUE(pooled.StartManualRecording(dir.file("pooled")));
        ASSERT_TRUE(copied.StartManualRecording(dir.file("copied")));
        SessionFeed feedPooled{pooled};
        SessionFeed feedCopied{copied};
        feedPooled.Begin();
        feedCopied.Begin();
        constexpr int kFrames = 12;
        for (int i = 0; i < kFrames; ++i) {
            const CapturedFrame frame = session.Publish(uint16_t(1000 + 97 * i));
            const PlainFrame plain(frame);
            feedPooled.Frame(frame);
            feedCopied.Frame(plain.view);
            if (i == 5) {
                pooled.CreateRecTable(rebuilt);
                copied.CreateRecTable(rebuilt);
            }
            clock.Advance(33);
        }
        feedPooled.Stop();
        feedCopied.Stop();
        ASSERT_TRUE(pooled.Drain(kDrainMs));
        ASSERT_TRUE(copied.Drain(kDrainMs));
        EXPECT_EQ(reports.Count(), 0u);
        EXPECT_EQ(pooled.CopyBuffers() != 0, c.copied) << "pooled frames are handed over without a copy";
        EXPECT_EQ(pooled.FrameCount(), uint32_t(kFrames));

        const std::string a = ReadFileBytes(dir.file("pooled.pym"));
        const std::string b = ReadFileBytes(dir.file("copied.pym"));
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();

        // Field by field: every record's time, pixels, padding and table number.
        const bool v2 = c.cameraType == 12 || c.cameraType == 13;
        const size_t stride = (size_t(c.width) * 2 + 3) & ~size_t(3);
        const size_t pixelBytes = stride * size_t(c.height);
        const size_t record = pixelBytes + (v2 ? 8 : 4);
        const size_t first = 64 + (v2 ? 0 : 8 + 5 * 8);
        const size_t tables = v2 ? 2 * 27 + 8 * (5 + 7) + 23 : 0;
        ASSERT_EQ(a.size(), first + kFrames * record + tables);
        for (int i = 0; i < kFrames; ++i) {
            const size_t at = first + size_t(i) * record;
            EXPECT_EQ(U32(a, at), uint32_t(33 * i)) << i;
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    ASSERT_EQ(U16(a, at + 4 + size_t(y) * stride + size_t(x) * 2),
                              uint16_t(1000 + 97 * i + x + y * c.width))
                        << i << " " << x << " " << y;
                }
                for (size_t p = size_t(c.width) * 2; p < stride; ++p) ASSERT_EQ(a[at + 4 + size_t(y) * stride + p], 0);
            }
            if (v2) {
                EXPECT_EQ(U32(a, at + 4 + pixelBytes), i <= 5 ? 1u : 2u) << i;
            }
        }
    }
}

// With the writer stalled, every queued frame's buffer stays held, the
// session's next frames go into other buffers, and the file gets each frame
// as it was published, even when the session (and its pool) is gone before
// the writer writes.
TEST(RecorderHandOver, ABufferIsNotWrittenAgainWhileTheWriterHoldsIt) {
    pyrtest::TempDir dir;
    FakeClock clock;
    Reports reports;
    ThermoTable table;
    MakeLinearTable(table, 5);
    Recorder recorder{reports.Handler(), clock.Clock()};
    recorder.SetTable(&table);
    recorder.SetCameraType(8);
    SessionFeed feed{recorder};
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("held")));
    feed.Begin();
    constexpr int kFrames = 10;
    constexpr int32_t kW = 32, kH = 16;
    {
        Publisher session(kW, kH);
        feed.Frame(session.Publish(1));  // creates the file, writes the first frame
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        recorder.StallWriterForTest(true);
        std::set<const uint8_t*> queued;
        for (int i = 0; i < kFrames; ++i) {
            const CapturedFrame frame = session.Publish(uint16_t(500 * (i + 1)));
            const uint8_t* pixels = reinterpret_cast<const uint8_t*>(frame.pixels);
            EXPECT_EQ(queued.count(pixels), 0u) << "frame " << i << " went into a buffer the writer still holds";
            feed.Frame(frame);
            EXPECT_EQ(session.shown.Holders(), 2u) << i;  // shown and queued
            queued.insert(pixels);
        }
        EXPECT_EQ(session.pool.Buffers(), size_t(kFrames));
        session.shown.Reset();
        // The session goes (its pool with it) while the writer still holds its frames.
    }
    recorder.StallWriterForTest(false);
    feed.Stop();
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_EQ(recorder.DroppedFrames(), 0u);
    const std::string bytes = ReadFileBytes(dir.file("held.pym"));
    const size_t first = 64 + 8 + 5 * 8;
    const size_t record = 4 + size_t(kW) * kH * 2;
    ASSERT_EQ(bytes.size(), first + (kFrames + 1) * record);
    for (int i = 0; i < kFrames; ++i) {
        const size_t at = first + size_t(i + 1) * record + 4;
        EXPECT_EQ(U16(bytes, at), uint16_t(500 * (i + 1))) << i;
        EXPECT_EQ(U16(bytes, at + record - 6), uint16_t(500 * (i + 1) + kW * kH - 1)) << i;
    }
}

// A frame that would overfill the queue is dropped and counted and its
// buffer let go at once; the buffers and the queue's room that streaming
// needs are made once: a second stall of the same length makes none.
TEST(RecorderHandOver, DroppedFramesAreCountedAndStreamingMakesNoNewBuffers) {
    pyrtest::TempDir dir;
    FakeClock clock;
    Reports reports;
    constexpr int32_t kW = 64, kH = 64;
    const size_t record = 4 + size_t(kW) * kH * 2;
    Recorder recorder{reports.Handler(), clock.Clock(), 4 * record};  // room for four frames
    ThermoTable table;
    MakeLinearTable(table, 5);
    recorder.SetTable(&table);
    recorder.SetCameraType(8);
    SessionFeed feed{recorder};
    Publisher session(kW, kH);
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("drops")));
    feed.Begin();
    feed.Frame(session.Publish(1));
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    size_t buffers = 0;
    size_t room = 0;
    for (int stall = 1; stall <= 3; ++stall) {
        SCOPED_TRACE(stall);
        recorder.StallWriterForTest(true);
        for (int i = 0; i < 30; ++i) {
            feed.Frame(session.Publish(uint16_t(i)));
            clock.Advance(40);
        }
        EXPECT_EQ(recorder.DroppedInTake(), uint64_t(26 * stall));
        // Four queued, the shown one and the one before it at most.
        EXPECT_LE(session.pool.Buffers(), 6u);
        EXPECT_EQ(session.shown.Holders(), 1u) << "a dropped frame's buffer is let go";
        recorder.StallWriterForTest(false);
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        if (stall == 1) {
            buffers = session.pool.Buffers();
            room = recorder.QueueCapacity();
        } else {
            EXPECT_EQ(session.pool.Buffers(), buffers);
            EXPECT_EQ(recorder.QueueCapacity(), room);
        }
    }
    EXPECT_EQ(recorder.CopyBuffers(), 0u);
    feed.Stop();
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_EQ(recorder.DroppedFrames(), 78u);
    EXPECT_EQ(std::filesystem::file_size(dir.file("drops.pym")), 64u + 8u + 5u * 8u + (1u + 3u * 4u) * record);
}
