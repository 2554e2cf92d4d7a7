// Writing a recording as AVI video: RIFF AVI files of one video stream (the
// header list with the main header and the stream's header, format and name
// "Video #1", the frame list, and the index with every frame a key frame),
// holding either uncompressed 24-bit device-independent bitmaps or Motion
// JPEG frames. Frames come one at a time from a frame source; a file that has
// taken more than the part limit of frame data is closed and the export goes
// on in "%s_1.avi", "%s_2.avi"... beside "%s.avi".
//
// Threading: WriteAviFiles runs on the export's writer thread and calls the
// frame source there. The progress counter and the cancel flag are the only
// fields it shares, both atomic: the user-interface thread reads the one and
// sets the other.
#pragma once

#include "imaging/ImageBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

// Compressor type code of video compressors, and the handler codes of ours.
inline constexpr uint32_t kAviCompressorTypeVideo = MakeFourCC('v', 'i', 'd', 'c');
inline constexpr uint32_t kAviHandlerUncompressed = MakeFourCC('D', 'I', 'B', ' ');
inline constexpr uint32_t kAviHandlerMotionJpeg = MakeFourCC('M', 'J', 'P', 'G');
// A file is closed once the frame data written to it exceed this many bytes.
inline constexpr uint64_t kAviPartLimitBytes = 2000000000;
// The stream's name.
inline constexpr const char* kAviStreamName = "Video #1";
// Index flag of a key frame.
inline constexpr uint32_t kAviKeyFrameFlag = 0x10;
// The largest frame side written (the stream header holds 16-bit sides).
inline constexpr int32_t kAviMaxSide = 16384;

enum class AviCompression { Uncompressed, MotionJpeg };

// Frame source: fills the 24-bit buffer (Width x Height) with the next frame
// and returns 1; any other answer leaves that stream position empty.
using AviFrameSource = std::function<int(ImageBuffer& frame)>;

struct AviExportRequest {
    std::string basePath;         // folder and name without ".avi"
    int32_t width = 0;            // frame size in pixels
    int32_t height = 0;
    int32_t frameCount = 0;       // positions to write
    int32_t framesPerSecond = 1;  // the stream's rate (below 1 is written as 1)
    AviCompression compression = AviCompression::Uncompressed;
    uint32_t handler = 0;         // the stream header's handler code
    int32_t quality = 75;         // Motion JPEG quality, 1 to 100
    uint64_t partLimitBytes = kAviPartLimitBytes;  // at most kAviPartLimitBytes
};

struct AviExportResult {
    bool ok = false;          // every position was written (or the export was cancelled cleanly)
    bool cancelled = false;   // stopped between frames on request
    int32_t framesWritten = 0;
    int32_t positions = 0;    // stream positions written, empty ones included
    std::vector<std::string> files;  // the files written, in order
    std::string error;        // what failed, for the user
};

// "%s.avi" for part 0, "%s_%d.avi" after.
std::string AviPartPath(const std::string& basePath, int part);
// The file name without its extension ("%s" of the parts).
std::string AviBasePath(const std::string& fileName);

// Writes frameCount positions from the source. framesWritten (when given)
// counts the frames written as they go; cancel (when given) is looked at
// before each frame: set, the file under way is finished (playable, its
// headers telling the frames it holds) and the export ends. Every file ends
// valid: a write failure cuts the file back to its last whole frame and
// finishes it when the disk lets it.
AviExportResult WriteAviFiles(const AviExportRequest& request, const AviFrameSource& source,
                              std::atomic<int32_t>* framesWritten = nullptr,
                              const std::atomic<bool>* cancel = nullptr);

// The files an export of frameCount uncompressed frames of that size would
// write (an upper bound for Motion JPEG): the parts the split gives.
int32_t AviPartCount(int64_t frameCount, uint64_t frameBytes, uint64_t partLimitBytes = kAviPartLimitBytes);

// The rate of a recording: 1000 / ((lastMs - firstMs) / frames) in integers,
// at least 1; 1000 when the frames are closer than a millisecond; 1 for fewer
// than two frames or times that do not advance.
int32_t AviFramesPerSecond(uint32_t firstMs, uint32_t lastMs, int64_t frames);

// The remaining-time estimate of the progress title, in 64-bit arithmetic:
// nothing to show (-1) until more than 5000 ms passed or more than 300 frames
// are written, or while no frame is written, or when the whole export is
// estimated below 5 s; else the seconds left.
int64_t AviRemainingSeconds(int64_t frameCount, int64_t framesWritten, uint64_t elapsedMs);
