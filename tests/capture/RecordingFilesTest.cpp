// Recording and raw image files checked byte by byte against the layout
// formulas, by a reader written here independently of the program's.
#include "RecordingTestSupport.h"
#include "capture/RecordingReader.h"
#include "platform/DebugLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace rectest;
using pyrtest::ReadFileBytes;

namespace {

// Timeout in milliseconds for each Drain call, which must return true for the written file to be
// checked.
constexpr uint32_t kDrainMs = 10000;

// Records the frames with a recorder of the camera type into path.
struct Take {
    // Members are built in declaration order, so the clock and reports exist before the recorder
    // takes their handler and clock, and the recorder exists before the feed is bound to it.
    FakeClock clock;
    Reports reports;
    Recorder recorder{reports.Handler(), clock.Clock()};
    ThermoTable table;
    SessionFeed feed{recorder};

    // The table pointer is handed over before the table is filled; the recorder keeps only the
    // address, so the later fill is what it sees.
    Take(int cameraType, int points) {
        recorder.SetCameraType(cameraType);
        recorder.SetTable(&table);
        MakeLinearTable(table, points, 1.5f);
    }
};

} // namespace

TEST(RecordingFiles, Version1LayoutAt320x240) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("take.pym");
    const int points = 7;
    const int frames = 5;
    Take take(8, points);
    ASSERT_TRUE(take.recorder.StartManualRecording(path));
    take.feed.Begin();
    for (int i = 0; i < frames; ++i) {
        Frame f(320, 240, uint16_t(100 * i));
        take.feed.Frame(f.View());
        take.clock.Advance(40);
    }
    take.recorder.StopRecording();
    take.feed.Frame(Frame(320, 240, 0).View());  // the capture thread sees the flag
    ASSERT_TRUE(take.recorder.Drain(kDrainMs));

    const std::string b = ReadFileBytes(path);
    // Version 1 size: 64-byte header, 8 bytes of table head, 8 bytes per point, then per frame a
    // 4-byte time and 320*240*2 = 153600 pixel bytes; here 64 + 8 + 56 + 5 * 153604 = 768148.
    ASSERT_EQ(b.size(), size_t(64 + 8 + 8 * points + frames * (4 + 153600)));
    EXPECT_EQ(b.substr(0, 16), "PYRAVELLE REC   ");
    EXPECT_EQ(b.substr(16, 16), "0001000000000000");
    EXPECT_EQ(U32(b, 32), 64u);
    EXPECT_EQ(U16(b, 36), 2026);  // start time: year, month, day of week, day, hour...
    EXPECT_EQ(U16(b, 44), 9);
    EXPECT_EQ(U32(b, 52), 320u);
    EXPECT_EQ(U32(b, 56), 240u);
    EXPECT_EQ(U32(b, 60), 16u);
    // The table head holds the point count and then the float passed to MakeLinearTable.
    EXPECT_EQ(U32(b, 64), uint32_t(points));
    EXPECT_FLOAT_EQ(F32(b, 68), 1.5f);
    // Each point is a 4-byte raw value followed by a 4-byte float, so the last one starts at 72 +
    // 8 * (points - 1).
    EXPECT_EQ(U32(b, 72 + 8 * (points - 1)), 16000u);
    EXPECT_FLOAT_EQ(F32(b, 76 + 8 * (points - 1)), 160.0f);
    for (int i = 0; i < frames; ++i) {
        const size_t rec = 72 + 8 * points + size_t(i) * (4 + 153600);
        // The clock starts at zero and moves 40 ms after each frame, so frame i is stamped 40 * i.
        EXPECT_EQ(U32(b, rec), uint32_t(40 * i)) << i;
        EXPECT_EQ(U16(b, rec + 4), uint16_t(100 * i)) << i;           // top-left pixel
        // The last pixel sits 153598 bytes into the pixel block; pixels count up by one in row
        // order, so it is the first value plus 320*240 - 1 = 76799.
        EXPECT_EQ(U16(b, rec + 4 + 153598), uint16_t(100 * i + 76799)) << i;  // bottom-right
    }
    EXPECT_EQ(take.recorder.FrameCount(), uint32_t(frames));
    EXPECT_EQ(take.reports.Count(), 0u);
}

TEST(RecordingFiles, Version2TablesSwitchAtKnownFrames) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("v2.pym");
    std::vector<std::string> debug;
    pyr::SetDebugOutputSink([&](std::string_view t) { debug.emplace_back(t); });
    const int points = 4;
    Take take(12, points);
    const uint32_t w = 64, h = 48;
    // Bytes of pixels in one 64x48 frame: 6144.
    const uint64_t S = 64 * 2 * 48;
    ASSERT_TRUE(take.recorder.StartManualRecording(path));
    take.feed.Begin();
    // Frames 0-2 under table 1, 3-5 under table 2, 6-7 under table 3.
    for (int i = 0; i < 8; ++i) {
        if (i == 3 || i == 6) take.recorder.CreateRecTable(take.table);
        take.feed.Frame(Frame(w, h, uint16_t(i)).View());
        take.clock.Advance(10);
    }
    // The table records wait in the side file until the take ends.
    ASSERT_TRUE(take.recorder.Drain(kDrainMs));
    // Even after draining, the side file stays while the take is still running.
    EXPECT_TRUE(std::filesystem::exists(path + ".tmp"));
    // Stopping the feed ends the take, and the second drain lets the table records and footer be
    // appended.
    take.feed.Stop();
    ASSERT_TRUE(take.recorder.Drain(kDrainMs));
    // Resetting the sink keeps the logger from calling a lambda that refers to the local vector
    // after the test ends.
    pyr::SetDebugOutputSink({});

    const std::string b = ReadFileBytes(path);
    const size_t n = 8, k = 3;
    // Version 2 size: each frame record is a 4-byte time, the pixels and a 4-byte table number;
    // each table record is a 15-byte tag, number, count, float and 8 bytes per point; the footer
    // is a tag and two counts. Here 64 + 8 * 6152 + 3 * 59 + 23 = 49480.
    ASSERT_EQ(b.size(), 64 + n * (8 + S) + k * (27 + 8 * points) + 23);
    EXPECT_EQ(b.substr(16, 16), "0002000000000000");
    const uint32_t expectTable[8] = {1, 1, 1, 2, 2, 2, 3, 3};
    for (size_t i = 0; i < n; ++i) {
        const size_t rec = 64 + i * (8 + S);
        EXPECT_EQ(U32(b, rec), uint32_t(10 * i));
        EXPECT_EQ(U16(b, rec + 4), uint16_t(i));
        // The table number follows the pixels, at rec + 4 + S.
        EXPECT_EQ(U32(b, rec + 4 + S), expectTable[i]) << i;
    }
    size_t at = 64 + n * (8 + S);
    for (uint32_t t = 1; t <= k; ++t) {
        EXPECT_EQ(b.substr(at, 15), "THREC TABLE    ");
        EXPECT_EQ(U32(b, at + 15), t);
        EXPECT_EQ(U32(b, at + 19), uint32_t(points));
        EXPECT_FLOAT_EQ(F32(b, at + 23), 1.5f);
        // Steps over one whole table record, 27 + 8 * 4 = 59 bytes here.
        at += 27 + 8 * points;
    }
    EXPECT_EQ(b.substr(at, 15), "THREC FOOTER   ");
    EXPECT_EQ(U32(b, at + 15), n);
    EXPECT_EQ(U32(b, at + 19), k);
    // Once the take ends, the side file has been removed.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // The table and footer writers leave their lines in the debug log only.
    ASSERT_GE(debug.size(), 8u);
    EXPECT_NE(debug.front().find("CreateRecTable enter\r\n"), std::string::npos);
    // rfind from position 0 is a starts-with test: the first log line begins with the separator.
    EXPECT_EQ(debug.front().rfind("----- ", 0), 0u);
    EXPECT_NE(debug.back().find("CreateRecFooter exit Count=8\r\n"), std::string::npos);

    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.Kind(), RecordingKind::Version2);
    EXPECT_FALSE(reader.Recovered());
    EXPECT_EQ(reader.FrameCount(), n);
    EXPECT_EQ(reader.TableCount(), k);
    ASSERT_NE(reader.Table(3), nullptr);
    EXPECT_NEAR(reader.Table(3)->RawToTemperature(8000, 1.0f), 81.5f, 0.01f);
    RecordingFrameRecord rec;
    std::vector<uint8_t> pixels(reader.FrameBytes());
    // Frame 4 was fed at 40 ms, after the first CreateRecTable call, with every pixel set to 4;
    // pixels[0] is the low byte of the first pixel.
    ASSERT_TRUE(reader.ReadFrame(4, rec, pixels.data()));
    EXPECT_EQ(rec.timeMs, 40u);
    EXPECT_EQ(rec.tableNumber, 2u);
    EXPECT_EQ(pixels[0], 4);
}

TEST(RecordingFiles, RawImagesAndOddWidthsArePadded) {
    pyrtest::TempDir dir;
    ThermoTable table;
    MakeLinearTable(table, 3);
    const std::string big = dir.file("big.pyi");
    ASSERT_TRUE(WriteRawImage(big, Frame(384, 288, 7).View(), table));
    const std::string b = ReadFileBytes(big);
    // 64 header + 8 table head + 3 points * 8 + 4-byte time + 384*288*2 = 221184 pixel bytes.
    EXPECT_EQ(b.size(), size_t(64 + 8 + 8 * 3 + 4 + 221184));
    EXPECT_EQ(b.substr(0, 16), "PYRAVELLE IMG   ");
    EXPECT_EQ(b.substr(16, 16), "0001000000000000");
    EXPECT_EQ(U32(b, 64 + 8 + 24), 0u);  // the frame's time

    // Width 5: rows of 10 bytes padded to 12 with zeros.
    const std::string odd = dir.file("odd.pyi");
    ASSERT_TRUE(WriteRawImage(odd, Frame(5, 3, 1).View(), table));
    const std::string o = ReadFileBytes(odd);
    // Pixel data starts at byte 100, after the header, the three-point table and the time.
    const size_t px = 64 + 8 + 24 + 4;
    ASSERT_EQ(o.size(), px + 12 * 3);
    for (int r = 0; r < 3; ++r) {
        // Pixels count up from the frame's value, so row r starts at 1 + 5r and its fifth pixel,
        // at byte 8, is 5 + 5r.
        EXPECT_EQ(U16(o, px + 12 * r), uint16_t(1 + 5 * r));
        EXPECT_EQ(U16(o, px + 12 * r + 8), uint16_t(5 + 5 * r));
        EXPECT_EQ(U16(o, px + 12 * r + 10), 0) << "padding of row " << r;
    }
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(odd));
    EXPECT_EQ(reader.Kind(), RecordingKind::RawImage);
    EXPECT_EQ(reader.FrameCount(), 1u);
    // The reader's frame size includes the padding: 3 rows of 12 bytes.
    EXPECT_EQ(reader.FrameBytes(), 36u);

    // A raw image that cannot be written leaves no file behind.
    EXPECT_FALSE(WriteRawImage(dir.file("missing/x.pyi"), Frame(4, 4, 0).View(), table));
    // A failed write does not create the missing directory either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(RecordingFiles, ReaderRejectsWhatIsNotARecording) {
    pyrtest::TempDir dir;
    ThermoTable table;
    MakeLinearTable(table, 3);
    const std::string good = dir.file("g.pyi");
    ASSERT_TRUE(WriteRawImage(good, Frame(4, 2, 0).View(), table));
    const std::string bytes = ReadFileBytes(good);
    // Each case overwrites bytes at one offset of a valid raw image, with a name for the failure
    // message.
    struct Case {
        const char* name;
        size_t at;
        std::string with;
    } cases[] = {
        {"magic", 10, "X"},
        {"version 3", 16, "0003"},
        {"header size", 32, std::string("\x40\x01", 2)},
        {"width 0", 52, std::string(4, '\0')},
        {"huge width", 52, std::string("\xff\xff\x00\x00", 4)},
        {"too many points", 64, std::string("\xff\xff\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so each open sees only one bad field.
        std::string b = bytes;
        // Replacing the same number of bytes keeps the size unchanged, so only the field's value
        // differs.
        b.replace(c.at, c.with.size(), c.with);
        RecordingReader r;
        EXPECT_FALSE(r.Open(std::make_unique<MemoryRecordingSource>(reinterpret_cast<const uint8_t*>(b.data()), b.size())))
            << c.name;
        // A rejected open must also leave an error message.
        EXPECT_FALSE(r.Error().empty()) << c.name;
    }
    // A raw image without its whole frame is no raw image.
    std::string cut = bytes.substr(0, bytes.size() - 1);
    RecordingReader r;
    // The header is intact but the final pixel byte is gone.
    EXPECT_FALSE(r.Open(std::make_unique<MemoryRecordingSource>(reinterpret_cast<const uint8_t*>(cut.data()), cut.size())));
}
