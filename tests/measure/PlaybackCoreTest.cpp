/*
 * Tests for PlaybackCore that build recordings byte by byte with the PlaybackFiles helpers and
 * open them from memory, a side source or disk. A FakeClock stands in for time, and each Tick is
 * tried against it, so frame pacing, looping, speed changes and jumps are checked without real
 * waiting. The tests cover which calibration table each frame uses in version 1 and version 2
 * files, how far corrupted files are read, and shape sampling during play and in PlaybackScan.
 * They also cover raw image, CSV and AVI export from the shown frame. Each test builds its own
 * clock and core, and declares the clock first so it outlives the core that reads it.
 */
#include "measure/AreaCsv.h"
#include "measure/PlaybackCore.h"

#include "PlaybackFiles.h"
#include "app/ColorScale.h"
#include "measure/Shapes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace playtest;

namespace {

// A clock the test moves by hand.
struct FakeClock {
    // Time in milliseconds that the core reads through Clock(); the tests move it forward by hand
    // before each Tick.
    uint64_t now = 50000;
    PlaybackClock Clock() {
        // The lambda captures this, so the FakeClock must outlive every PlaybackCore given this
        // clock.
        return PlaybackClock{[this] { return now; }};
    }
};

// A memory source that keeps its own copy of the bytes.
class OwnedSource : public RecordingSource {
public:
    // bytes_ is declared before mem_, so it is initialised first and mem_ views the string's own
    // buffer; swapping the two members would make mem_ view a moved-from string.
    explicit OwnedSource(std::string bytes)
        : bytes_(std::move(bytes)), mem_(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()) {}
    uint64_t Size() const override { return mem_.Size(); }
    bool ReadAt(uint64_t offset, void* out, size_t count) const override { return mem_.ReadAt(offset, out, count); }

private:
    std::string bytes_;
    MemoryRecordingSource mem_;
};

// Copies the bytes into an OwnedSource, so the caller's string may go away once Open returns.
std::unique_ptr<RecordingSource> Mem(const std::string& bytes) { return std::make_unique<OwnedSource>(bytes); }

uint16_t RawAt(const PlaybackCore& p, int x, int y) {
    // Reads pixel x of buffer row y as a 16-bit raw value.
    return reinterpret_cast<const uint16_t*>(p.Raw().Row(y))[x];
}

// Ticks the clock every 16 ms until the core shows a frame (bounded).
bool TickUntilShown(PlaybackCore& p, FakeClock& c, int maxTicks = 200) {
    // Each pass moves the clock by one tick before asking, so a frame due now is shown on the
    // first call. With the default 200 ticks the loop gives up after about 3.2 s of fake time.
    for (int i = 0; i < maxTicks; ++i) {
        c.now += kPlaybackTickMs;
        if (p.Tick()) return true;
    }
    return false;
}

} // namespace

TEST(PlaybackCore, Version1FirstFrameFollowsTheCalibrationAndAPartialRecordIsNotCounted) {
    FakeClock c;
    Table t;
    t.pairs = {{100, 1.0f}, {4000, 40.0f}, {8000, 80.0f}, {16000, 160.0f}};
    std::string file = Version1(6, 3, {{0, 500}, {40, 600}, {80, 700}}, t);
    // A record is a 4-byte time followed by three padded rows; Stride(6) is 12 bytes, so each
    // record is 4 + 36 = 40 bytes.
    const uint64_t record = 4 + Stride(6) * 3;
    // 72 header bytes, then 8 bytes for each of the 4 calibration pairs, then three whole records.
    ASSERT_EQ(file.size(), 72 + 8 * 4 + 3 * record);
    // One byte short of a full record, so the reader must stop at the third frame rather than
    // count a fourth.
    file += std::string(record - 1, '\x01');  // a partial fourth record
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(file)));
    // The first frame begins right after the header and the 32 bytes of pairs.
    EXPECT_EQ(p.Reader().FirstFramePos(), 72u + 8 * 4);
    EXPECT_EQ(p.FrameCount(), 3);
    EXPECT_EQ(RawAt(p, 0, 0), 500);
    // Pixel (5, 2) is the last one of the last row, so the whole first frame was copied, not just
    // its start.
    EXPECT_EQ(RawAt(p, 5, 2), 500);
    EXPECT_TRUE(p.IsPlaying());
    EXPECT_EQ(p.LastFrameTime(), 80u);
    // 500 lies on the line through the pairs, which here is raw / 100, so it reads 5.0.
    EXPECT_FLOAT_EQ(p.Table().RawToTemperature(500, 1.0f), 5.0f);
}

TEST(PlaybackCore, Version2SwitchesToTable2AtItsFirstFrameByClockSeekAndJump) {
    Table one, two;
    two.offset = 10.0f;
    std::vector<FrameSpec> frames;
    // Frames sit 1 s apart with raw 2000 + i; frames 0 to 3 use table 1 and frames 4 to 7 use
    // table 2.
    for (int i = 0; i < 8; ++i) frames.push_back({uint32_t(i) * 1000, uint16_t(2000 + i), i < 4 ? 1u : 2u});
    frames[6].table = 3;  // table 3 of 2: keeps the table in use
    const std::string file = Version2(4, 2, frames, {one, two});

    enum How { Clock, Seek, Jump };
    // Three routes to frame 4 must each switch to table index 1 exactly once: ticking the clock,
    // seeking, and jumping.
    for (How how : {Clock, Seek, Jump}) {
        SCOPED_TRACE(how);
        FakeClock c;
        PlaybackCore p(c.Clock());
        int changes = 0;
        p.onTableChanged = [&] { ++changes; };
        ASSERT_TRUE(p.Open(Mem(file)));
        ASSERT_EQ(p.FrameCount(), 8);
        EXPECT_EQ(p.CurrentTable(), 0);
        if (how == Clock) {
            while (p.ShownFrame() != 3) ASSERT_TRUE(TickUntilShown(p, c));
            // Frame 3 still belongs to table 1 (index 0); the switch is expected only when frame 4
            // is shown.
            EXPECT_EQ(p.CurrentTable(), 0);
            ASSERT_TRUE(TickUntilShown(p, c));
        } else if (how == Seek) {
            p.SeekFrame(3);
            EXPECT_EQ(p.CurrentTable(), 0);
            p.SeekFrame(4);
        } else {
            p.SeekFrame(1);
            // Jump counts seconds of recording time from the shown frame, so frame 1 at 1 s plus 3
            // s lands on frame 4 at 4 s.
            p.Jump(3);  // 1 s + 3 s: frame 4
        }
        EXPECT_EQ(p.ShownFrame(), 4);
        EXPECT_EQ(p.CurrentTable(), 1);
        EXPECT_EQ(changes, 1);
        // The link's table pointer must follow the switch, or readings taken through the link
        // would keep the old table.
        EXPECT_EQ(p.Link().Table, &p.Table());
        // With the default pairs, 2004 reads 20.04; table 2's offset of 10 adds 10.
        EXPECT_FLOAT_EQ(p.Table().RawToTemperature(2004, 1.0f), 30.04f);
        p.SeekFrame(6);
        // Frame 6 names a table the file lacks, so the table in use stays put and no change is
        // reported.
        EXPECT_EQ(p.CurrentTable(), 1) << "table 3 of a file with 2 is ignored";
        EXPECT_EQ(changes, 1);
    }
}

TEST(PlaybackCore, TableRecordsOutsideTheSlotsAreIgnored) {
    Table one, big;
    big.offset = 99.0f;
    // Frame 1 names table record 101, which lies outside the table slots, so its offset of 99 must
    // never take effect.
    std::string file = Version2Frames(2, 2, {{0, 300, 1}, {10, 300, 101}});
    file += TableRecord(1, one) + TableRecord(101, big) + Footer(2, 2);
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(file)));
    p.SeekFrame(1);
    EXPECT_EQ(p.CurrentTable(), 0);
    // 300 reads 3.0 under table one; had table 101 been used, the offset of 99 would show.
    EXPECT_FLOAT_EQ(p.Table().RawToTemperature(300, 1.0f), 3.0f);
}

TEST(PlaybackCore, ARecordOfAnotherKindAmongTheTablesIsPassedOverAfterItsTagAndCounted) {
    Table one, two;
    two.offset = 10.0f;
    const std::string frames = Version2Frames(4, 2, {{0, 2000, 1}, {10, 2000, 2}});
    // A record tag of another kind; the reader has to skip its 15 bytes to reach the table record
    // after it.
    const std::string foreign = "THREC NOTES    ";  // a tag of another kind, 15 bytes
    ASSERT_EQ(foreign.size(), 15u);
    const std::string tables = TableRecord(1, one) + foreign + TableRecord(2, two);

    // Three records counted: the table after the foreign record is read.
    FakeClock c;
    PlaybackCore p(c.Clock());
    // Footer(2, 3) counts three records among the tables, so the foreign one and both tables are
    // walked.
    ASSERT_TRUE(p.Open(Mem(frames + tables + Footer(2, 3))));
    ASSERT_NE(p.Reader().Table(2), nullptr);
    p.SeekFrame(1);
    EXPECT_EQ(p.CurrentTable(), 1);
    // 2000 reads 20.0 under the default pairs, plus table 2's offset of 10.
    EXPECT_FLOAT_EQ(p.Table().RawToTemperature(2000, 1.0f), 30.0f);

    // A raw image saved from that frame carries the recording's second table.
    pyrtest::TempDir dir;
    const std::string path = dir.file("second.pyi");
    std::string error;
    // The save takes the table in use for the shown frame, which the reopened image must carry.
    ASSERT_TRUE(p.SaveRawImage(path, &error)) << error;
    PlaybackCore back(c.Clock());
    ASSERT_TRUE(back.Open(path));
    EXPECT_EQ(back.Table().count, 3);
    EXPECT_FLOAT_EQ(back.Table().RawToTemperature(2000, 1.0f), 30.0f);

    // Two records counted: the foreign one is the second, so table 2 is not read.
    PlaybackCore two_counted(c.Clock());
    // Only two records are counted, and the foreign record uses up the second, so table 2 stays
    // unread.
    ASSERT_TRUE(two_counted.Open(Mem(frames + tables + Footer(2, 2))));
    EXPECT_NE(two_counted.Reader().Table(1), nullptr);
    EXPECT_EQ(two_counted.Reader().Table(2), nullptr);
}

TEST(PlaybackCore, CorruptedFilesAreRejectedWithAllThreePicturesOrReadAsFarAsTheyGo) {
    const std::string good = Version1(4, 2, EvenFrames(3, 40));
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
        int frames;
    };
    std::string badCount = good;
    // Overwrites the four bytes at offset 64, just after the 64-byte header, with 0x7FFFFFFF as a
    // little-endian count.
    badCount[64] = '\xFF', badCount[65] = '\xFF', badCount[66] = '\xFF', badCount[67] = '\x7F';
    // Rejected files must give no frames; cut files keep each whole frame before the cut, and
    // version 2 frames count even when the footer is missing or wrong. "cut in its first frame"
    // keeps 72 header bytes, 24 bytes of pairs for the default table and 5 bytes of a record.
    const Case cases[] = {
        {"empty", "", false, 0},
        {"short header", good.substr(0, 40), false, 0},
        {"other magic", "PYRAVELLE XXX   " + good.substr(16), false, 0},
        {"version 3", Header("PYRAVELLE REC   ", "0003000000000000", 4, 2) + good.substr(64), false, 0},
        {"header size 65", Header("PYRAVELLE REC   ", "0001000000000000", 4, 2, 65) + good.substr(64), false, 0},
        {"width 0", Header("PYRAVELLE REC   ", "0001000000000000", 0, 2) + good.substr(64), false, 0},
        {"width 4097", Header("PYRAVELLE REC   ", "0001000000000000", 4097, 2) + good.substr(64), false, 0},
        {"height 70000", Header("PYRAVELLE REC   ", "0001000000000000", 4, 70000) + good.substr(64), false, 0},
        {"huge pair count", badCount, false, 0},
        {"cut in its first frame", good.substr(0, 72 + 24 + 5), true, 0},
        {"cut in its last frame", good.substr(0, good.size() - 3), true, 2},
        {"raw image without its frame", RawImage(4, 2, 100).substr(0, 72 + 24 + 4), false, 0},
        {"version 2 without a footer", Version2Frames(4, 2, EvenFrames(3, 40)), true, 3},
        {"version 2 with a lying footer", Version2Frames(4, 2, EvenFrames(3, 40)) + Footer(1000, 5), true, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeClock c;
        PlaybackCore p(c.Clock());
        // The frame count is checked whether Open accepts the file or not.
        EXPECT_EQ(p.Open(Mem(k.bytes)), k.accepted);
        EXPECT_EQ(p.FrameCount(), k.frames);
        // Even a rejected file leaves three pictures that are not empty, so a window can draw them
        // at once.
        EXPECT_FALSE(p.Raw().IsEmpty());
        EXPECT_FALSE(p.Colour().IsEmpty());
        EXPECT_FALSE(p.Grey().IsEmpty());
        if (!k.accepted) {
            // A rejected file takes the fixed rejected size, not any size read from its header.
            EXPECT_EQ(p.Width(), kRejectedWidth);
            EXPECT_EQ(p.Height(), kRejectedHeight);
        }
        // Nothing a window may ask of it goes wrong.
        p.Play();
        // Ticks, out-of-range seeks, jumps both ways and a speed step must all be harmless on
        // every case, including one with no frames.
        for (int i = 0; i < 5; ++i) {
            c.now += 16;
            p.Tick();
        }
        p.SeekFrame(-5);
        p.SeekFrame(1000);
        p.Jump(5);
        p.Jump(-5);
        p.StepSpeed(1);
        p.Pause();
        // With no frames the shown frame must stay at 0; otherwise it stays below the frame count.
        EXPECT_LE(p.ShownFrame(), std::max(k.frames - 1, 0));
    }
}

TEST(PlaybackCore, Version2WithoutFooterTakesItsTablesFromTheSideFile) {
    Table one;
    one.offset = 5.0f;
    const std::string frames = Version2Frames(4, 2, EvenFrames(3, 40));
    const std::string side = TableRecord(1, one);
    FakeClock c;
    PlaybackCore p(c.Clock());
    // The second source holds the table records that a version 2 file without a footer lacks, so
    // 1000 reads 10.0 plus the offset of 5.
    ASSERT_TRUE(p.Open(Mem(frames), Mem(side)));
    EXPECT_TRUE(p.Reader().Recovered());
    EXPECT_EQ(p.FrameCount(), 3);
    EXPECT_FLOAT_EQ(p.Table().RawToTemperature(1000, 1.0f), 15.0f);
}

TEST(PlaybackCore, SpeedLadder) {
    const struct {
        int from, dir, to;
    } cases[] = {{1, 1, 2}, {2, 1, 4}, {16, 1, 32}, {32, 1, 32}, {-1, 1, 1}, {-32, 1, -16}, {1, -1, -1},
                 {-1, -1, -2}, {-16, -1, -32}, {-32, -1, -32}, {32, -1, 16}, {2, -1, 1}};
    // The ladder doubles the magnitude up to a cap of 32 either way. A step against the sign
    // halves it, and from ±1 it crosses straight to ∓1, so the speed is never 0.
    for (auto& k : cases) EXPECT_EQ(NextPlaybackSpeed(k.from, k.dir), k.to) << k.from << " " << k.dir;

    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(10, 40)))));
    EXPECT_EQ(p.StepSpeed(1), 2);
    EXPECT_EQ(p.StepSpeed(1), 4);
    EXPECT_EQ(p.StepSpeed(1), 8);
    p.Pause();
    // StepSpeed returns 0 when the step is refused, which happens while paused.
    EXPECT_EQ(p.StepSpeed(1), 0) << "no speed change while paused";
    p.Play();
    // Play after a pause restarts at speed 1 rather than at the old speed.
    EXPECT_EQ(p.Speed(), 1) << "pausing at speed 8 and playing again plays at speed 1";
}

TEST(PlaybackCore, PlaybackLoopsAtTheEndAndWrapsInReverse) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(4, 40)))));
    std::vector<int> shown;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(TickUntilShown(p, c));
        shown.push_back(p.ShownFrame());
    }
    // Four frames 40 ms apart play 0 to 3 and then loop back to 0.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(p.StepSpeed(-1), -1);
    shown.clear();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(TickUntilShown(p, c));
        shown.push_back(p.ShownFrame());
    }
    // The frame read ahead for forward play (2) comes first.
    EXPECT_EQ(shown, (std::vector<int>{2, 1, 0, 3, 2, 1}));
}

TEST(PlaybackCore, FastSpeedsShowTheLastFrameBeforeLooping) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(10, 10)))));
    // Three steps up from 1 give speed 8.
    for (int i = 0; i < 3; ++i) p.StepSpeed(1);  // 8
    std::vector<int> shown;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(TickUntilShown(p, c));
        shown.push_back(p.ShownFrame());
    }
    // At speed 8, frames 1 to 7 fall due within one tick of each other and are passed over. Frame
    // 9, the last, is still shown before the loop to 0.
    EXPECT_EQ(shown, (std::vector<int>{0, 8, 9, 0}));
}

TEST(PlaybackCore, JumpsStopAtTheEnds) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(10, 1000)))));  // 0 .. 9 s
    const struct {
        int from, seconds, to;
    } cases[] = {{8, 5, 9}, {9, 5, 9}, {2, -5, 0}, {0, -5, 0}, {2, 5, 7}, {7, -5, 1}, {3, 10, 9}, {5, -1, 3}};
    for (auto& k : cases) {
        p.SeekFrame(k.from);
        p.Jump(k.seconds);
        EXPECT_EQ(p.ShownFrame(), k.to) << k.from << " " << k.seconds;
        // The shown frame's time must match its place, 1000 ms per frame here.
        EXPECT_EQ(p.FrameTime(), uint32_t(k.to) * 1000);
    }
    // A jump while playing leaves the core playing; a jump while paused must not start it.
    EXPECT_TRUE(p.IsPlaying()) << "a jump resumes playing";
    p.Pause();
    p.Jump(5);
    EXPECT_FALSE(p.IsPlaying());
}

TEST(PlaybackCore, SeeksAreClampedAndPlayGoesOnFromTheSoughtFrame) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(5, 100)))));
    p.Pause();
    // Seeks outside the frames clamp to the first or last frame.
    p.SeekFrame(-3);
    EXPECT_EQ(p.ShownFrame(), 0);
    p.SeekFrame(77);
    EXPECT_EQ(p.ShownFrame(), 4);
    // EvenFrames gives frame i the raw value 1000 + i, so 1004 shows frame 4 was read.
    EXPECT_EQ(RawAt(p, 0, 0), 1004);
    p.SeekFrame(2);
    const uint64_t at = c.now;
    p.Play();
    // After Play, the sought frame 2 is shown first, before play moves on.
    ASSERT_TRUE(TickUntilShown(p, c));
    EXPECT_EQ(p.ShownFrame(), 2);
    ASSERT_TRUE(TickUntilShown(p, c));
    EXPECT_EQ(p.ShownFrame(), 3);
    // Frame 3 lies 100 ms after frame 2 and may be shown up to kPlaybackEarlyMs early, but no
    // later than one tick after that.
    EXPECT_GE(c.now - at, 100u - kPlaybackEarlyMs) << "each frame at its own time";
    EXPECT_LT(c.now - at, 100u - kPlaybackEarlyMs + kPlaybackTickMs);
}

TEST(PlaybackCore, AFrameTimeOfZeroIsAFrameLikeAnyOther) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    // Three frames share the time 0, and each must still be shown once, in order.
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, {{0, 10}, {0, 11}, {0, 12}, {50, 13}}))));
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) {
        // A cap of 20 ticks makes a frame that is never shown fail quickly.
        ASSERT_TRUE(TickUntilShown(p, c, 20));
        shown.push_back(RawAt(p, 0, 0));
    }
    EXPECT_EQ(shown, (std::vector<int>{10, 11, 12, 13, 10}));
}

TEST(PlaybackCore, Speed2RunsTwiceAsFastAsSpeed1) {
    // Ticks for a fixed span of fake time and returns the recording time reached, after the given
    // number of speed steps.
    auto recordingTimeAfter = [](int steps, uint64_t ms) {
        FakeClock c;
        PlaybackCore p(c.Clock());
        EXPECT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(200, 20)))));
        for (int i = 0; i < steps; ++i) p.StepSpeed(1);
        const uint64_t end = c.now + ms;
        while (c.now < end) {
            c.now += kPlaybackTickMs;
            p.Tick();
        }
        return p.FrameTime();
    };
    const uint32_t one = recordingTimeAfter(0, 1000);
    const uint32_t two = recordingTimeAfter(1, 1000);
    // The tolerances are two frames at speed 1 and four at speed 2, with frames 20 ms apart.
    EXPECT_NEAR(one, 1000, 40);
    EXPECT_NEAR(two, 2000, 80);
}

TEST(PlaybackCore, ASpeedChangeRescalesTheClockFromTheShownFrame) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(2, 2, EvenFrames(400, 20)))));
    const uint64_t end = c.now + 2000;
    while (c.now < end) {
        c.now += kPlaybackTickMs;
        p.Tick();
    }
    // After 2 s at speed 1, the shown frame is near 2000 ms.
    const uint32_t at = p.FrameTime();  // about 2 s
    p.StepSpeed(1);
    // At speed 2 the next shown frame is a frame or two on, not a jump to twice the time.
    ASSERT_TRUE(TickUntilShown(p, c));
    // The clock is rescaled from the shown frame, so speed 2 moves on from about 2 s instead of
    // jumping to the recording time of twice the elapsed time.
    EXPECT_LE(p.FrameTime(), at + 100);
    const uint64_t end2 = c.now + 1000;
    while (c.now < end2) {
        c.now += kPlaybackTickMs;
        p.Tick();
    }
    // One more second at speed 2 covers about 2 s of recording.
    EXPECT_NEAR(p.FrameTime(), at + 2000, 120);
}

TEST(PlaybackCore, TitleTexts) {
    const pyr::SystemTime start{2026, 12, 1, 14, 10, 20, 30, 0};
    PlaybackTitleWords w;
    // A recording of one frame shows only its name.
    EXPECT_EQ(PlaybackTitle("rec", 1, 0, 0, start, w), "rec");
    // 75000 ms is 1 min 15 s and the total 3725000 ms is 1 h 2 min 5 s. Once the total reaches an
    // hour both parts show hours, and the wall clock is start 10:20:30 plus 75 s, which is
    // 10:21:45.
    EXPECT_EQ(PlaybackTitle("rec", 100, 75000, 3725000, start, w),
              "rec    0時間1分15秒 / 1時間2分5秒中    26/12/14 10:21:45");
    // 75500 ms shows as 1 min 15 s, with the half second dropped; a total of 10 minutes shows no
    // hours.
    EXPECT_EQ(PlaybackTitle("rec", 100, 75500, 600000, start, w), "rec    1分15秒 / 10分0秒中    26/12/14 10:21:45");
    // 59999 ms is cut to 59 s, and 12 s after 10:20:30 is 10:20:42.
    EXPECT_EQ(PlaybackTitle("rec", 100, 12000, 59999, start, w), "rec    12秒 / 59秒中    26/12/14 10:20:42");
    // Past midnight the date moves on.
    EXPECT_EQ(PlaybackTitle("x", 2, 14 * 3600000u, 20 * 3600000u, start, w),
              "x    14時間0分0秒 / 20時間0分0秒中    26/12/15 00:20:30");
}

TEST(PlaybackCore, AutoRangeLooksAtItsWindowOnlyAndGreyWithoutASpanDoesNotFail) {
    // A 640 x 480 frame: 1000 everywhere but a hot column outside the window.
    FakeClock c;
    // A one-frame raw image with no calibration pairs; U32 appends the frame time of 0 before the
    // pixels.
    std::string file = Header("PYRAVELLE IMG   ", "0001000000000000", 640, 480) + Calibration({});
    U32(file, 0);
    std::string px = Pixels(640, 480, 1000);
    for (uint32_t y = 0; y < 480; ++y) {
        px[y * Stride(640) + 2 * 400] = char(0x10), px[y * Stride(640) + 2 * 400 + 1] = char(0x27);  // 10000
    }
    px[(100 * Stride(640)) + 2 * 100] = char(0xD0), px[(100 * Stride(640)) + 2 * 100 + 1] = char(0x07);  // 2000
    file += px;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(file)));
    EXPECT_EQ(p.Kind(), RecordingKind::RawImage);
    // The automatic range sees 1000 and the 2000 pixel, but not the 10000 column, and pads each
    // end by 50.
    EXPECT_EQ(p.ColorState().SensorMax, 2050);
    EXPECT_EQ(p.ColorState().SensorMin, 950);

    p.ColorState().Auto = 0;
    p.ColorState().Type = ColorTypeGrey;
    // Max equal to min gives a span of zero; grey rendering must still work and succeed.
    p.ColorState().SensorMax = 1000;
    p.ColorState().SensorMin = 1000;
    EXPECT_EQ(p.RenderFrame(), 1);
    const uint8_t* top = p.Grey().Row(479);  // picture row 0 is the buffer's last row
    // With a zero span, 1000 maps to 0 and 2000 maps to 255.
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[100], 0);
    // Buffer row 379 holds picture row 100, where the 2000 pixel sits.
    EXPECT_EQ(p.Grey().Row(479 - 100)[100], 255);
}

TEST(PlaybackCore, LiveShapesAreSampledWithEveryShownFrame) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(8, 8, EvenFrames(5, 40)))));
    // The core's shape list takes these raw pointers; the test keeps them only to read the
    // results.
    auto* live = new CTemperatureRect;
    live->AddVertex(1, 1);
    live->AddVertex(5, 5);
    live->Live = 1;
    auto* other = new CTemperatureRect;
    other->AddVertex(1, 1);
    other->AddVertex(5, 5);
    p.Shapes().Add(live);
    p.Shapes().Add(other);
    ASSERT_TRUE(TickUntilShown(p, c));
    ASSERT_TRUE(TickUntilShown(p, c));
    // Each of the two shown frames is sampled, but only one history entry is kept: frame 1 with
    // raw 1001.
    EXPECT_EQ(live->SampleCount, 2);
    ASSERT_EQ(live->History().size(), 1u);
    EXPECT_EQ(live->History().back().RawMax, 1001);
    // A shape that is not live is left for PlaybackScan to fill.
    EXPECT_EQ(other->SampleCount, 0) << "other shapes get their history from the scan";
}

TEST(PlaybackCore, ASecondScannedShapeGetsItsHistoryAndTheFirstKeepsItsOwn) {
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version1(8, 8, EvenFrames(30, 100)))));
    p.Pause();
    p.SeekFrame(7);
    auto* a = new CTemperatureRect;
    a->AddVertex(0, 0);
    a->AddVertex(4, 4);
    p.Shapes().Add(a);
    {
        // The scan runs in its own scope, so it is destroyed before the second scan starts.
        PlaybackScan scan(p, {a});
        scan.Start();
        scan.Wait();
        EXPECT_TRUE(scan.Done());
        // Progress and frames read both reach 30, one per frame of the recording.
        EXPECT_EQ(scan.Progress(), 30);
        EXPECT_EQ(scan.FramesRead(), 30);
    }
    ASSERT_EQ(a->History().size(), 30u);
    // Frame 12 has raw 1012 and, at 100 ms per frame, time 1200 ms.
    EXPECT_EQ(a->History()[12].RawMax, 1012);
    EXPECT_EQ(a->History()[12].TimeMs, 1200u);

    auto* b = new CTemperatureRect;
    b->AddVertex(2, 2);
    b->AddVertex(6, 6);
    // With frames 100 ms apart, a 1000 ms interval keeps frames 0, 10 and 20.
    b->IntervalMs = 1000;  // one sample a second: every tenth frame is read
    p.Shapes().Add(b);
    PlaybackScan scan(p, {b});
    scan.Start();
    scan.Wait();
    EXPECT_EQ(scan.FramesRead(), 3);
    ASSERT_EQ(b->History().size(), 3u);
    EXPECT_EQ(b->History()[1].TimeMs, 1000u);
    // History entry 2 is frame 20, with raw 1020 everywhere.
    EXPECT_EQ(b->History()[2].RawMin, 1020);
    EXPECT_EQ(a->History().size(), 30u) << "the first shape is not fed again";
    // The window's picture and position are untouched by the scans.
    EXPECT_EQ(p.ShownFrame(), 7);
    EXPECT_EQ(RawAt(p, 0, 0), 1007);
}

TEST(PlaybackCore, ACancelledScanStopsAndAVersion2ScanUsesEachFramesTable) {
    Table one, two;
    two.offset = 100.0f;
    std::vector<FrameSpec> frames = EvenFrames(6, 100);
    for (int i = 3; i < 6; ++i) frames[size_t(i)].table = 2;
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version2(4, 4, frames, {one, two}))));
    auto* a = new CTemperatureRect;
    a->AddVertex(0, 0);
    a->AddVertex(3, 3);
    p.Shapes().Add(a);
    {
        PlaybackScan scan(p, {a});
        // Cancel before Start must end the scan at once with no frame read.
        scan.Cancel();
        scan.Start();
        scan.Wait();
        EXPECT_TRUE(scan.Done());
        EXPECT_EQ(scan.FramesRead(), 0);
    }
    PlaybackScan scan(p, {a});
    // ScanWorker is called on this thread, so the history is complete when it returns.
    scan.ScanWorker();
    ASSERT_EQ(a->History().size(), 6u);
    // Frames 0 to 2 use table 1, so frame 2's raw 1002 reads 10.02; frame 3 uses table 2, whose
    // offset of 100 gives 110.03.
    EXPECT_FLOAT_EQ(a->History()[2].TempMax, 10.02f);
    EXPECT_FLOAT_EQ(a->History()[3].TempMax, 110.03f);
    EXPECT_EQ(p.CurrentTable(), 0) << "the scan does not switch the window's table";
}

TEST(PlaybackCore, RawImagesOpenAnyNumberOfTimesAndARecordingOnlyOnce) {
    pyrtest::TempDir dir;
    const std::string raw = dir.file("a.pyi"), rec = dir.file("b.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(raw, RawImage(320, 240, 1500, {}, 1)));
    ASSERT_TRUE(pyrtest::WriteFileBytes(rec, Version1(4, 4, EvenFrames(3, 40))));
    FakeClock c;
    PlaybackCore r1(c.Clock()), r2(c.Clock()), p1(c.Clock()), p2(c.Clock());
    ASSERT_TRUE(r1.Open(raw));
    ASSERT_TRUE(r2.Open(raw));
    EXPECT_EQ(r1.FrameCount(), 1);
    EXPECT_FALSE(r1.CanPlay());
    EXPECT_FALSE(r1.IsPlaying());
    r1.Play();
    // A raw image has one frame and cannot play, so Play leaves it stopped.
    EXPECT_FALSE(r1.IsPlaying());
    // Shown with its own automatic range: the left edge dark, the right bright.
    EXPECT_EQ(r1.ColorState().SensorMin, 1500 + 21 - 50);
    EXPECT_EQ(r1.ColorState().SensorMax, 1500 + 299 + 50);
    // Its file is closed: it can be replaced.
    EXPECT_TRUE(pyrtest::WriteFileBytes(raw, RawImage(320, 240, 1, {})));
    EXPECT_EQ(RawAt(r1, 0, 0), 1500);

    ASSERT_TRUE(p1.Open(rec));
    // The second Open of a recording that is already open is rejected and takes the rejected size.
    EXPECT_FALSE(p2.Open(rec)) << "a recording that is open cannot be opened again";
    EXPECT_TRUE(p2.IsRejected());
    EXPECT_EQ(p2.Width(), kRejectedWidth);
}

TEST(PlaybackCore, SavedRawImageCarriesTheTableInUseAndAFailedSaveIsReported) {
    Table one, two;
    two.offset = 7.0f;
    std::vector<FrameSpec> frames = EvenFrames(4, 100);
    // Frames 2 and 3 use table 2, whose offset is 7.
    frames[2].table = frames[3].table = 2;
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(Version2(6, 3, frames, {one, two}))));
    p.SeekFrame(3);
    pyrtest::TempDir dir;
    const std::string path = dir.file("frame.pyi");
    std::string error;
    ASSERT_TRUE(p.SaveRawImage(path, &error)) << error;
    PlaybackCore back(c.Clock());
    ASSERT_TRUE(back.Open(path));
    EXPECT_EQ(back.Kind(), RecordingKind::RawImage);
    EXPECT_EQ(back.Width(), 6);
    EXPECT_EQ(RawAt(back, 5, 2), 1003);
    EXPECT_FLOAT_EQ(back.Table().RawToTemperature(1003, 1.0f), p.Table().RawToTemperature(1003, 1.0f));
    // 1003 reads 10.03 under the default pairs, plus the offset of 7.
    EXPECT_FLOAT_EQ(back.Table().RawToTemperature(1003, 1.0f), 17.03f);

    // A path in a missing folder must fail and leave an error message.
    EXPECT_FALSE(p.SaveRawImage(dir.file("missing/x.pyi"), &error));
    EXPECT_FALSE(error.empty());
    SaveCsvSettings whole;
    whole.MaxFlgX = 0;
    // CSV export to a missing folder must fail the same way.
    EXPECT_FALSE(ExportAreaCsv(dir.file("missing/x.csv"), whole, p.Raw(), p.Table()).Ok());
}

TEST(PlaybackCore, ARawImageSavedFromAnOddWidthRecordingKeepsTheRowPaddingAsRecorded) {
    // 5 pixels wide: rows of 10 bytes padded to 12, the padding not zero.
    std::string pixels = Pixels(5, 3, 700, 3);
    // Three rows at a stride of 12 bytes.
    ASSERT_EQ(pixels.size(), 36u);
    for (size_t row = 0; row < 3; ++row) {
        // Marks each row's two padding bytes with values that are not zero, so a save that
        // rewrites the padding would be caught.
        pixels[row * 12 + 10] = char(0xA5);
        pixels[row * 12 + 11] = char(row + 1);
    }
    std::string file = Header("PYRAVELLE REC   ", "0001000000000000", 5, 3) + Calibration(Table{});
    U32(file, 0);
    file += pixels;
    U32(file, 40);
    file += Pixels(5, 3, 900);
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(file)));
    p.SeekFrame(0);
    pyrtest::TempDir dir;
    const std::string path = dir.file("odd.pyi");
    ASSERT_TRUE(p.SaveRawImage(path));
    const std::string saved = pyrtest::ReadFileBytes(path);
    ASSERT_GE(saved.size(), pixels.size());
    // The saved pixels must match the recorded bytes exactly, padding included.
    EXPECT_EQ(saved.substr(saved.size() - pixels.size()), pixels);
    // 64 header bytes, 8 more bytes, 8 per calibration pair, a 4-byte time, then the pixels.
    EXPECT_EQ(saved.size(), 64 + 8 + 8 * Table{}.pairs.size() + 4 + pixels.size());
}

TEST(PlaybackCore, CsvHoldsTheShownFramesTemperaturesRowByRow) {
    FakeClock c;
    std::string file = Header("PYRAVELLE IMG   ", "0001000000000000", 3, 2) + Calibration({});
    U32(file, 0);
    // The first row rises from 1000 in steps of 100; the second row is 50 throughout.
    file += Pixels(3, 1, 1000, 100) + Pixels(3, 1, 50);  // the second row has no temperature
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(Mem(file)));
    pyrtest::TempDir dir;
    SaveCsvSettings whole;
    whole.MaxFlgX = 0;
    whole.Delimiter = ";";
    ASSERT_TRUE(ExportAreaCsv(dir.file("a.csv"), whole, p.Raw(), p.Table()).Ok());
    // Values are written with one decimal, split by the chosen delimiter, and each row ends in
    // CRLF; raw 50 has no temperature and is written as -999.0.
    EXPECT_EQ(pyrtest::ReadFileBytes(dir.file("a.csv")), "10.0;11.0;12.0\r\n-999.0;-999.0;-999.0\r\n");
}

TEST(PlaybackCore, AviFramesComeFromTheirOwnPositionAndAShortReadIsReported) {
    pyrtest::TempDir dir;
    const std::string rec = dir.file("r.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(rec, Version1(8, 4, EvenFrames(4, 100))));
    FakeClock c;
    PlaybackCore p(c.Clock());
    ASSERT_TRUE(p.Open(rec));
    p.Pause();
    p.SeekFrame(2);
    PlaybackAviSource avi(p);
    // Each AVI frame is the picture with the colour scale strip beside it.
    EXPECT_EQ(avi.Width(), 8 + kColorScaleStripWidth);
    EXPECT_EQ(avi.Height(), 4);
    // Four frames span 300 ms, about 75 ms per frame, which gives 13 frames per second in integer
    // division.
    EXPECT_EQ(avi.FramesPerSecond(), 1000u / (300 / 4));
    ImageBuffer target;
    ASSERT_EQ(avi.ReadAviFrame(target), 1);
    EXPECT_EQ(target.Width(), avi.Width());
    EXPECT_EQ(target.Bpp(), 24);
    ASSERT_EQ(avi.ReadAviFrame(target), 1);
    // The export keeps its own position, apart from the shown frame, which stays at 2 with its own
    // pixels.
    EXPECT_EQ(avi.Position(), 2);
    EXPECT_EQ(p.ShownFrame(), 2);
    EXPECT_EQ(RawAt(p, 0, 0), 1002);
    // The file loses its last frame while the export runs.
    std::filesystem::resize_file(rec, std::filesystem::file_size(rec) - 10);
    // Frame 2 is still whole after the cut; frame 3 lost its last 10 bytes.
    ASSERT_EQ(avi.ReadAviFrame(target), 1);
    EXPECT_EQ(avi.ReadAviFrame(target), 0);
    EXPECT_NE(avi.Error().find("cannot be read"), std::string::npos);
    // The lost frame costs only its own place: the export moves on past it.
    EXPECT_EQ(avi.Position(), 4);
    EXPECT_EQ(avi.ReadAviFrame(target), 0);
    EXPECT_NE(avi.Error().find("no frame is left"), std::string::npos);
}
