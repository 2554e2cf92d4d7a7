// AVI export: the files' layout read back field by field, the split into
// parts, cancel, failures, and the files as ffprobe and ffmpeg see them.
#include "measure/AviCodecState.h"
#include "measure/AviWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using pyrtest::ReadFileBytes;
using pyrtest::TempDir;

// Reads a little-endian 32-bit value at a byte offset. Each char goes through uint8_t first, so
// bytes above 127 do not sign-extend into the higher bits.
uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    return v;
}
// The 16-bit form of Le32, with the same byte handling.
uint32_t Le16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

// Frame n: a pattern that differs per pixel and per frame.
void PaintFrame(ImageBuffer& frame, int n) {
    // Three bytes per pixel. Each channel mixes position and frame number and wraps modulo 256
    // through the uint8_t cast, so frames written out of order or shifted fail the byte
    // comparisons.
    for (int y = 0; y < frame.Height(); ++y) {
        uint8_t* row = frame.Row(y);
        for (int x = 0; x < frame.Width(); ++x) {
            row[3 * x] = uint8_t(x * 3 + n * 17);
            row[3 * x + 1] = uint8_t(y * 5 + n);
            row[3 * x + 2] = uint8_t((x ^ y) + n * 40);
        }
    }
}

// The frame as ffmpeg's bgr24 gives it: top row first, rows unpadded.
std::string TopDownBgr(int width, int height, int n) {
    ImageBuffer f;
    f.CreateInMemory(width, height, 24);
    PaintFrame(f, n);
    std::string out;
    // Row(height - 1) is the top row of the picture, which the Motion JPEG checks also rely on.
    // Rows are therefore appended from the last index down, each without padding, to match
    // ffmpeg's top-down output.
    for (int y = height - 1; y >= 0; --y) out.append(reinterpret_cast<const char*>(f.Row(y)), size_t(width) * 3);
    return out;
}

// Paints frames 0, 1, 2 and so on and returns 1 for each delivered frame. Tests pass it through
// std::ref, so the counter keeps running across calls and parts instead of living in a copy.
struct CountingSource {
    int next = 0;
    int operator()(ImageBuffer& frame) {
        PaintFrame(frame, next++);
        return 1;
    }
};

// Runs a command through the shell; its standard output.
std::string RunShell(const std::string& command) {
    std::string out;
    // The output is empty if the command cannot be started; otherwise the pipe is read to its end
    // before pclose.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string Probe(const std::string& path, const std::string& entries) {
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts the frames it could
    // actually read. Each value comes out as a key=value line.
    return RunShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
               " -of default=noprint_wrappers=1 '" + path + "'");
}

// One chunk of the index.
struct IndexEntry {
    // The offset counts from the "movi" list type; the uncompressed test reads the chunk id at
    // that position to confirm it.
    std::string id;
    uint32_t flags, offset, size;
};

// The fields a test checks, read straight from the file.
struct AviFields {
    // Every field starts at zero, so a chunk missing from the file shows up as a zero value in the
    // comparisons.
    uint32_t riffSize = 0, microSecPerFrame = 0, totalFrames = 0, streams = 0, width = 0, height = 0;
    std::string streamType, handler, name, compression;
    uint32_t scale = 0, rate = 0, start = 0, length = 0, quality = 0, bitCount = 0;
    uint32_t rect[4] = {};
    size_t movi = 0;
    std::vector<IndexEntry> index;
};

// Walks the chunks from byte 12, after the RIFF header and "AVI " type. A LIST other than "movi"
// is entered by stepping over only its 12 bytes of header and type, so the same loop reads its
// child chunks. "movi" is skipped whole once its position is noted.
AviFields ReadAvi(const std::string& b) {
    AviFields f;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 4), "AVI ");
    f.riffSize = Le32(b, 4);
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::string id = b.substr(pos, 4);
        const uint32_t size = Le32(b, pos + 4);
        if (id == "LIST") {
            const std::string kind = b.substr(pos + 8, 4);
            if (kind == "movi") {
                // pos + 8 is where the "movi" type is written, the base for the index offsets.
                f.movi = pos + 8;
                pos += 8 + size + (size & 1);
            } else {
                pos += 12;  // descend
            }
            continue;
        }
        const size_t d = pos + 8;
        if (id == "avih") {
            // Main header offsets: microseconds per frame at 0, total frames at 16, stream count
            // at 24, and width and height at 32 and 36.
            f.microSecPerFrame = Le32(b, d);
            f.totalFrames = Le32(b, d + 16);
            f.streams = Le32(b, d + 24);
            f.width = Le32(b, d + 32);
            f.height = Le32(b, d + 36);
        } else if (id == "strh") {
            // Stream header offsets: type 0, handler 4, scale 20, rate 24, start 28, length 32 and
            // quality 40. The frame rectangle follows at 48 as four 16-bit values.
            f.streamType = b.substr(d, 4);
            f.handler = b.substr(d + 4, 4);
            f.scale = Le32(b, d + 20);
            f.rate = Le32(b, d + 24);
            f.start = Le32(b, d + 28);
            f.length = Le32(b, d + 32);
            f.quality = Le32(b, d + 40);
            for (int i = 0; i < 4; ++i) f.rect[i] = Le16(b, d + 48 + 2 * size_t(i));
        } else if (id == "strf") {
            // The format chunk is a bitmap info header, with the bit count at 14 and the
            // compression code at 16.
            f.bitCount = Le16(b, d + 14);
            f.compression = b.substr(d + 16, 4);
        } else if (id == "strn") {
            f.name = b.substr(d, size);
        } else if (id == "idx1") {
            // Each index entry is 16 bytes: id, flags, offset and size.
            for (uint32_t i = 0; i + 16 <= size; i += 16)
                f.index.push_back({b.substr(d + i, 4), Le32(b, d + i + 4), Le32(b, d + i + 8), Le32(b, d + i + 12)});
        }
        // Chunks are padded to an even size, so an odd size skips one extra byte.
        pos += 8 + size + (size & 1);
    }
    return f;
}

// Builds a request at 30 frames a second; every other field keeps AviExportRequest's default.
AviExportRequest Request(const std::string& base, int w, int h, int frames) {
    AviExportRequest r;
    r.basePath = base;
    r.width = w;
    r.height = h;
    r.frameCount = frames;
    r.framesPerSecond = 30;
    return r;
}

// Times are in milliseconds. 9933 ms over 300 frames gives 33 ms a frame and 30 frames a second.
// Intervals under a millisecond give 1000, and slow, still or single-frame recordings give 1.
TEST(AviFramesPerSecond, FromTheRecordingsTimes) {
    struct Case {
        uint32_t first, last;
        int64_t frames;
        int32_t fps;
    } cases[] = {
        {33, 9966, 300, 30},   // 9933 / 300 = 33 ms per frame
        {0, 1000, 10, 10},
        {0, 100000, 10, 1},    // 10 s per frame: below one a second, written as 1
        {0, 10, 300, 1000},    // closer than a millisecond
        {500, 500, 300, 1},    // times that do not advance
        {0, 1000, 1, 1},       // a single frame
    };
    for (const Case& c : cases) EXPECT_EQ(AviFramesPerSecond(c.first, c.last, c.frames), c.fps) << c.last;
}

// -1 means no estimate is shown. With 100 frames written, 5000 ms is too soon but 5001 ms is not.
// Shown values match (count - written) * elapsed / (written * 1000) in 64 bits: for example 99000
// * 60000 / 1000000 = 5940.
TEST(AviRemainingSeconds, ShownLateEnoughAndInSixtyFourBits) {
    struct Case {
        int64_t count, written;
        uint64_t elapsed;
        int64_t left;
    } cases[] = {
        {1000, 100, 5000, -1},          // neither 5 s passed nor 300 frames written
        {1000, 100, 5001, 45},          // 900 * 5001 / 100000
        {10000, 301, 1000, 32},         // 9699 * 1000 / 301000
        {1000, 301, 1000, -1},          // the whole export estimated below 5 s
        {100000, 1000, 60000, 5940},    // 100000 x 60000 passes 32 bits
        {1000, 0, 9000, -1},
        {1000, 1000, 9000, 0},          // finishing
    };
    for (const Case& c : cases)
        EXPECT_EQ(AviRemainingSeconds(c.count, c.written, c.elapsed), c.left) << c.count << " " << c.elapsed;
}

TEST(AviWriter, UncompressedFramesDecodeByteForByte) {
    // 360 wide rows need no padding; 322 wide rows are padded to 968 bytes.
    for (int width : {360, 322}) {
        SCOPED_TRACE(width);
        TempDir dir;
        const int height = 240, frames = 5;
        AviExportRequest r = Request(dir.file("video"), width, height, frames);
        r.handler = kAviHandlerUncompressed;
        CountingSource source;
        std::atomic<int32_t> progress{0};
        // std::ref keeps the one CountingSource whose frame numbers TopDownBgr must reproduce, and
        // progress must end at the frame count.
        const AviExportResult result = WriteAviFiles(r, std::ref(source), &progress);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.framesWritten, frames);
        EXPECT_EQ(progress.load(), frames);
        ASSERT_EQ(result.files, std::vector<std::string>{dir.file("video.avi")});

        const std::string bytes = ReadFileBytes(dir.file("video.avi"));
        const AviFields f = ReadAvi(bytes);
        // The RIFF size counts everything after its own 8-byte header.
        EXPECT_EQ(f.riffSize, bytes.size() - 8);
        // 1000000 / 30 gives 33333 microseconds, truncated.
        EXPECT_EQ(f.microSecPerFrame, 1000000u / 30);
        EXPECT_EQ(f.totalFrames, 5u);
        EXPECT_EQ(f.streams, 1u);
        EXPECT_EQ(f.width, uint32_t(width));
        EXPECT_EQ(f.height, 240u);
        EXPECT_EQ(f.streamType, "vids");
        EXPECT_EQ(f.handler, "DIB ");
        EXPECT_EQ(f.scale, 1u);
        EXPECT_EQ(f.rate, 30u);
        EXPECT_EQ(f.start, 0u);
        EXPECT_EQ(f.length, 5u);
        // The stream's quality is written with all bits set.
        EXPECT_EQ(f.quality, 0xFFFFFFFFu);
        EXPECT_EQ(f.rect[2], uint32_t(width));
        EXPECT_EQ(f.rect[3], 240u);
        EXPECT_EQ(f.bitCount, 24u);
        // An all-zero compression code marks uncompressed RGB rows.
        EXPECT_EQ(f.compression, std::string(4, '\0'));
        // The stream name is stored with its terminating zero byte.
        EXPECT_EQ(f.name, std::string("Video #1") + '\0');
        ASSERT_EQ(f.index.size(), 5u);
        // Rows round up to a multiple of 4 bytes: 322 * 3 = 966, and (966 + 3) & ~3 = 968.
        const uint32_t stride = uint32_t((width * 3 + 3) & ~3);
        for (const IndexEntry& e : f.index) {
            // Uncompressed frames use the "00db" chunk id, and each is a key frame.
            EXPECT_EQ(e.id, "00db");
            EXPECT_EQ(e.flags, kAviKeyFrameFlag);
            EXPECT_EQ(e.size, stride * 240);
            // Offsets count from the frame list's "movi".
            EXPECT_EQ(bytes.substr(f.movi + e.offset, 4), "00db");
        }

        EXPECT_EQ(Probe(dir.file("video.avi"), "codec_name,width,height,r_frame_rate,nb_read_frames"),
                  "codec_name=rawvideo\nwidth=" + std::to_string(width) +
                      "\nheight=240\nr_frame_rate=30/1\nnb_read_frames=5\n");
        // ffmpeg writes decoded frames top row first with no padding, so each frame is compared
        // against TopDownBgr for its number.
        const std::string decoded =
            RunShell("ffmpeg -v error -i '" + dir.file("video.avi") + "' -f rawvideo -pix_fmt bgr24 -");
        ASSERT_EQ(decoded.size(), size_t(width) * 3 * height * frames);
        for (int n = 0; n < frames; ++n) {
            const size_t one = size_t(width) * 3 * height;
            EXPECT_TRUE(decoded.compare(one * size_t(n), one, TopDownBgr(width, height, n)) == 0) << "frame " << n;
        }
    }
}

// Motion JPEG frames use "00dc" chunks, each smaller than three quarters of the raw frame.
// Decoding is checked at two corners of frame 2 with a tolerance of 6.
TEST(AviWriter, MotionJpegFramesDecodeCloseToTheirPictures) {
    TempDir dir;
    const int width = 680, height = 480, frames = 4;
    AviExportRequest r = Request(dir.file("mj"), width, height, frames);
    r.compression = AviCompression::MotionJpeg;
    r.handler = kAviHandlerMotionJpeg;
    r.quality = 95;
    r.framesPerSecond = 25;
    // Smooth pictures, which JPEG keeps well.
    int n = 0;
    // Gradients that change slowly along x and y, with the first channel shifted by 10 per frame.
    auto source = [&](ImageBuffer& frame) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = frame.Row(y);
            for (int x = 0; x < width; ++x) {
                row[3 * x] = uint8_t(x / 3 + n * 10);
                row[3 * x + 1] = uint8_t(y / 2);
                row[3 * x + 2] = uint8_t(200 - y / 4);
            }
        }
        ++n;
        return 1;
    };
    const AviExportResult result = WriteAviFiles(r, source);
    ASSERT_TRUE(result.ok) << result.error;
    const AviFields f = ReadAvi(ReadFileBytes(dir.file("mj.avi")));
    EXPECT_EQ(f.handler, "MJPG");
    EXPECT_EQ(f.compression, "MJPG");
    ASSERT_EQ(f.index.size(), 4u);
    for (const IndexEntry& e : f.index) {
        EXPECT_EQ(e.id, "00dc");
        EXPECT_EQ(e.flags, kAviKeyFrameFlag);
        EXPECT_LT(e.size, uint32_t(width * height * 3 / 4));
    }
    EXPECT_EQ(Probe(dir.file("mj.avi"), "codec_name,width,height,r_frame_rate,nb_read_frames"),
              "codec_name=mjpeg\nwidth=680\nheight=480\nr_frame_rate=25/1\nnb_read_frames=4\n");
    const std::string decoded = RunShell("ffmpeg -v error -i '" + dir.file("mj.avi") + "' -f rawvideo -pix_fmt bgr24 -");
    ASSERT_EQ(decoded.size(), size_t(width) * 3 * height * frames);
    // Frame 2, top-left and bottom-right pixels, within JPEG's error.
    const size_t base = size_t(width) * 3 * height * 2;
    // This is frame 2, so the first channel is x / 3 + 20.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(decoded.data()) + base;
    EXPECT_NEAR(p[0], 0 + 20, 6);
    // The first decoded pixel is the top-left one, from Row(479): 479 / 2 = 239, and 200 - 479 / 4
    // = 81.
    EXPECT_NEAR(p[1], 239, 6);  // the top row: y = height - 1
    EXPECT_NEAR(p[2], 200 - 479 / 4, 6);
    // The last pixel is the bottom-right one, from Row(0) at x 679: 679 / 3 + 20 = 246, then 0 and
    // 200.
    const uint8_t* q = p + (size_t(height) * width - 1) * 3;
    EXPECT_NEAR(q[0], 679 / 3 + 20, 6);
    EXPECT_NEAR(q[1], 0, 6);
    EXPECT_NEAR(q[2], 200, 6);
}

// A frame is 40 * 3 * 30 = 3600 bytes with no row padding, and the limit is 9000 bytes. A part
// passes it with its third frame, so 7 frames become parts of 3, 3 and 1, named base, base_1 and
// base_2.
TEST(AviWriter, PartsSplitPastTheLimitEachStartingAtZeroWithItsOwnCount) {
    TempDir dir;
    const int width = 40, height = 30, frames = 7;
    AviExportRequest r = Request(dir.file("split"), width, height, frames);
    const uint64_t frameBytes = uint64_t(width) * 3 * height;
    r.partLimitBytes = frameBytes * 2 + frameBytes / 2;  // a part ends after its third frame
    EXPECT_EQ(AviPartCount(frames, frameBytes, r.partLimitBytes), 3);
    CountingSource source;
    const AviExportResult result = WriteAviFiles(r, std::ref(source));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.files,
              (std::vector<std::string>{dir.file("split.avi"), dir.file("split_1.avi"), dir.file("split_2.avi")}));
    const uint32_t counts[] = {3, 3, 1};
    int n = 0;
    for (size_t part = 0; part < 3; ++part) {
        SCOPED_TRACE(part);
        const AviFields f = ReadAvi(ReadFileBytes(result.files[part]));
        // Each part is a file of its own: its stream starts at 0, and its headers and index count
        // only its own frames.
        EXPECT_EQ(f.start, 0u);
        EXPECT_EQ(f.length, counts[part]);
        EXPECT_EQ(f.totalFrames, counts[part]);
        EXPECT_EQ(f.index.size(), counts[part]);
        EXPECT_EQ(Probe(result.files[part], "nb_read_frames,start_time"),
                  "start_time=0.000000\nnb_read_frames=" + std::to_string(counts[part]) + "\n");
        const std::string decoded =
            RunShell("ffmpeg -v error -i '" + result.files[part] + "' -f rawvideo -pix_fmt bgr24 -");
        const size_t one = frameBytes;
        ASSERT_EQ(decoded.size(), one * counts[part]);
        // n runs on across parts, so part 1 must begin with source frame 3.
        for (uint32_t i = 0; i < counts[part]; ++i, ++n)
            EXPECT_TRUE(decoded.compare(one * i, one, TopDownBgr(width, height, n)) == 0) << "frame " << n;
    }
}

// The flag is set while the source makes frame 3. That frame is still written and no later one is,
// and the result is both ok and cancelled, with headers that count 3 frames.
TEST(AviWriter, CancelBetweenFramesLeavesAPlayableFile) {
    TempDir dir;
    AviExportRequest r = Request(dir.file("cancel"), 64, 48, 100);
    std::atomic<bool> cancel{false};
    int n = 0;
    auto source = [&](ImageBuffer& frame) {
        PaintFrame(frame, n);
        if (++n == 3) cancel = true;  // asked while the third frame is made
        return 1;
    };
    // nullptr means no progress counter is passed.
    const AviExportResult result = WriteAviFiles(r, source, nullptr, &cancel);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.framesWritten, 3);
    const AviFields f = ReadAvi(ReadFileBytes(dir.file("cancel.avi")));
    EXPECT_EQ(f.length, 3u);
    EXPECT_EQ(f.totalFrames, 3u);
    EXPECT_EQ(Probe(dir.file("cancel.avi"), "nb_read_frames"), "nb_read_frames=3\n");
}

// The source returns 0 for position 1. The index still keeps four entries, with a zero-size entry
// at 1, while framesWritten and progress count only the 3 delivered frames and positions counts
// all 4.
TEST(AviWriter, AFrameTheSourceCannotGiveLeavesItsPositionEmpty) {
    TempDir dir;
    AviExportRequest r = Request(dir.file("gap"), 16, 8, 4);
    int n = 0;
    auto source = [&](ImageBuffer& frame) {
        PaintFrame(frame, n);
        return n++ == 1 ? 0 : 1;
    };
    std::atomic<int32_t> progress{0};
    const AviExportResult result = WriteAviFiles(r, source, &progress);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.framesWritten, 3);
    EXPECT_EQ(result.positions, 4);
    EXPECT_EQ(progress.load(), 3);
    const AviFields f = ReadAvi(ReadFileBytes(dir.file("gap.avi")));
    ASSERT_EQ(f.index.size(), 4u);
    EXPECT_EQ(f.length, 4u);
    EXPECT_EQ(f.index[1].size, 0u);
    // 16 * 3 = 48 bytes a row, already a multiple of 4, times 8 rows.
    EXPECT_EQ(f.index[2].size, 16u * 3 * 8);
    EXPECT_EQ(f.index[2].flags, kAviKeyFrameFlag);
}

TEST(AviWriter, FailuresAreToldAndLeaveNoBrokenFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.avi").c_str(), 0600), 0);
    struct Case {
        const char* name;
        AviExportRequest r;
    } cases[] = {
        {"missing folder", Request(dir.file("none/v"), 16, 8, 2)},
        {"a named pipe", Request(dir.file("pipe"), 16, 8, 2)},
        {"no frames", Request(dir.file("empty"), 16, 8, 0)},
        {"no size", Request(dir.file("nosize"), 0, 8, 2)},
        {"too wide", Request(dir.file("wide"), kAviMaxSide + 1, 8, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource source;
        const AviExportResult result = WriteAviFiles(c.r, std::ref(source));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_TRUE(result.files.empty());
    }
    struct stat st;
    EXPECT_NE(::stat(dir.file("empty.avi").c_str(), &st), 0);
}

// The state is 640 bytes of 16-bit little-endian units: the type from byte 0, the handler from
// byte 64 and the description from byte 128. Each character sits in the low byte and every other
// byte is zero, and decoding must give the same state back.
TEST(AviCodecState, FileLayoutByteForByte) {
    CodecState s{kAviCompressorTypeVideo, kAviHandlerMotionJpeg, "Motion JPEG"};
    const auto bytes = EncodeCodecState(s);
    ASSERT_EQ(bytes.size(), 640u);
    std::array<uint8_t, 640> expected{};
    const char* type = "vidc";
    const char* handler = "MJPG";
    for (int i = 0; i < 4; ++i) {
        expected[size_t(2 * i)] = uint8_t(type[i]);
        expected[size_t(64 + 2 * i)] = uint8_t(handler[i]);
    }
    const char* text = "Motion JPEG";
    for (size_t i = 0; i < std::strlen(text); ++i) expected[128 + 2 * i] = uint8_t(text[i]);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(DecodeCodecState(bytes.data(), bytes.size()), s);

    // Bytes above 127 are written sign-extended and read back by their low byte.
    const auto high = EncodeCodecState({MakeFourCC('\xE9', 'a', 0, 'b'), 0, ""});
    EXPECT_EQ(high[0], 0xE9);
    EXPECT_EQ(high[1], 0xFF);
    EXPECT_EQ(high[4], 0);
    EXPECT_EQ(high[6], 'b');
    EXPECT_EQ(DecodeCodecState(high.data(), high.size()).type, MakeFourCC('\xE9', 'a', 0, 'b'));

    // The description: at most 127 units and then zeros.
    const auto longText = EncodeCodecState({0, 0, std::string(300, 'x')});
    EXPECT_EQ(longText[128 + 2 * 126], 'x');
    EXPECT_EQ(longText[128 + 2 * 127], 0);
    EXPECT_EQ(DecodeCodecState(longText.data(), longText.size()).description, std::string(127, 'x'));
    // UTF-16 text of the Japanese description survives.
    const CodecState jp{kAviCompressorTypeVideo, kAviHandlerUncompressed, UncompressedDescription(0)};
    const auto jpBytes = EncodeCodecState(jp);
    EXPECT_EQ(DecodeCodecState(jpBytes.data(), jpBytes.size()), jp);
}

TEST(AviCodecState, DibWithAZeroByteReadsAsDibWithASpace) {
    std::array<uint8_t, 640> bytes{};
    const char* code = "DIB";
    for (int i = 0; i < 3; ++i) bytes[size_t(64 + 2 * i)] = uint8_t(code[i]);
    // A handler stored as "DIB" with a zero fourth unit reads as kAviHandlerUncompressed, which
    // the next check shows is "DIB " with a space. With only 70 bytes, the fourth unit at byte 70
    // is past the end and becomes "DIB " in the same way.
    EXPECT_EQ(DecodeCodecState(bytes.data(), bytes.size()).handler, kAviHandlerUncompressed);
    // A short file reads as zeros past its end.
    EXPECT_EQ(DecodeCodecState(bytes.data(), 70).handler, MakeFourCC('D', 'I', 'B', ' '));
}

// The state file is Codec.cpu in the given folder. The second argument of ChoiceFromCodecState
// picks the description language: 1 gives English and 0 gives Japanese here.
TEST(AviCodecState, ChoicesFromTheStoredState) {
    TempDir dir;
    const std::string path = CodecStatePath(dir.path());
    EXPECT_EQ(path, dir.file("Codec.cpu"));

    // No file: uncompressed, ready, handler 0, described in the language.
    CodecState stored;
    // With no file the read fails, and the default state gives a ready, not held, uncompressed
    // choice whose stream handler is 0.
    EXPECT_FALSE(ReadCodecStateFile(path, stored));
    AviCompressorChoice c = ChoiceFromCodecState(stored, 1);
    EXPECT_TRUE(c.ready);
    EXPECT_FALSE(c.held);
    EXPECT_EQ(c.compression, AviCompression::Uncompressed);
    EXPECT_EQ(c.description, "Full Frames (Uncompressed)");
    EXPECT_EQ(AviStreamHandler(c), 0u);
    EXPECT_EQ(ChoiceFromCodecState(stored, 0).description, "全フレーム (未圧縮)");

    // Motion JPEG chosen, stored, restored.
    const AviCompressorChoice mj = ChooseAviCompressorKind(AviCompression::MotionJpeg, 90, 1);
    // A stored Motion JPEG choice fills 640 bytes and reads back held and ready, with MJPG in the
    // stream header.
    ASSERT_TRUE(WriteCodecStateFile(path, CodecStateOf(mj)));
    EXPECT_EQ(ReadFileBytes(path).size(), 640u);
    ASSERT_TRUE(ReadCodecStateFile(path, stored));
    c = ChoiceFromCodecState(stored, 1);
    EXPECT_TRUE(c.ready);
    EXPECT_TRUE(c.held);
    EXPECT_EQ(c.compression, AviCompression::MotionJpeg);
    EXPECT_EQ(AviStreamHandler(c), kAviHandlerMotionJpeg);

    // A description that no longer matches: held, but the user is asked.
    stored.description = "Motion JPEG 2";
    c = ChoiceFromCodecState(stored, 1);
    EXPECT_TRUE(c.held);
    EXPECT_FALSE(c.ready);

    // Uncompressed chosen as such keeps "DIB " in the stream header.
    const AviCompressorChoice dib = ChooseAviCompressorKind(AviCompression::Uncompressed, 75, 2);
    ASSERT_TRUE(WriteCodecStateFile(path, CodecStateOf(dib)));
    ASSERT_TRUE(ReadCodecStateFile(path, stored));
    EXPECT_EQ(stored.handler, kAviHandlerUncompressed);
    c = ChoiceFromCodecState(stored, 2);
    EXPECT_TRUE(c.ready);
    EXPECT_EQ(c.compression, AviCompression::Uncompressed);
    EXPECT_EQ(AviStreamHandler(c), kAviHandlerUncompressed);

    // A compressor we do not have: uncompressed frames, handler 0 in the stream.
    c = ChoiceFromCodecState({kAviCompressorTypeVideo, MakeFourCC('X', 'Y', 'Z', 'W'), "Other"}, 1);
    EXPECT_TRUE(c.ready);
    EXPECT_EQ(c.compression, AviCompression::Uncompressed);
    EXPECT_EQ(AviStreamHandler(c), 0u);

    // A state file that cannot be written is told.
    EXPECT_FALSE(WriteCodecStateFile(dir.file("no/Codec.cpu"), CodecStateOf(mj)));
}

}  // namespace
