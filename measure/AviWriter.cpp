/*
 * Writes a recording as one or more RIFF AVI files. WriteAviFiles checks the request, pulls each
 * frame from the source into one reused 24-bit buffer, encodes it as JPEG when asked, and hands it
 * to an AviPart. At Open, AviPart writes the full header block with zero placeholders and
 * remembers where they are. It then appends one chunk per stream position, collecting index
 * entries as it goes. At Finish it writes the idx1 index after the last whole frame and rewrites
 * the patched header block at offset 0. When a part's frame data pass the limit, or the next chunk
 * would overflow the 32-bit RIFF size, the part is finished and the next file begins.
 */
#include "measure/AviWriter.h"

#include "imaging/JpegEncoder.h"
#include "platform/FileAccess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kIndexEntryBytes = 16;
constexpr uint32_t kMainHeaderBytes = 56;
constexpr uint32_t kStreamHeaderBytes = 56;
constexpr uint32_t kBitmapHeaderBytes = 40;
// A RIFF size field is 32 bits: a part never grows past this.
constexpr uint64_t kRiffLimit = 0xFFFFFF00u;

// Little-endian fields into a byte vector.
struct Bytes {
    std::vector<uint8_t> b;
    void U16(uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // Mark returns the offset of the next field, so a placeholder written right after it can be
    // filled by Put32 once its value is known.
    size_t Mark() const { return b.size(); }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
};

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string SystemError(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// One AVI file being written: the headers first (sizes and counts patched
// when it is finished), then the frames, then the index.
class AviPart {
public:
    ~AviPart() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Builds every header into one vector with zero placeholders for the sizes, counts and buffer
    // sizes that are known only at Finish. The vector is kept in headers_ so Finish can patch it
    // and rewrite it at once.
    bool Open(const std::string& path, const AviExportRequest& r, uint32_t stride) {
        path_ = path;
        fd_ = pyr::OpenFileWrite(path, O_TRUNC);
        if (fd_ < 0) {
            error_ = SystemError("Cannot create", path, errno);
            return false;
        }
        compressed_ = r.compression == AviCompression::MotionJpeg;
        // A rate below 1 becomes 1, which also keeps the division by rate_ below from dividing by
        // zero. At 30 frames per second the main header holds 1000000 / 30 = 33333 microseconds
        // per frame.
        rate_ = uint32_t(std::max(r.framesPerSecond, 1));
        Bytes h;
        h.U32(MakeFourCC('R', 'I', 'F', 'F'));
        riffSize_ = h.Mark();
        h.U32(0);
        h.U32(MakeFourCC('A', 'V', 'I', ' '));
        h.U32(MakeFourCC('L', 'I', 'S', 'T'));
        // hdrlSize and strlSize mark LIST size fields. Each is later set to the bytes after that
        // field, the list's own fourcc included.
        const size_t hdrlSize = h.Mark();
        h.U32(0);
        h.U32(MakeFourCC('h', 'd', 'r', 'l'));
        // Main header.
        h.U32(MakeFourCC('a', 'v', 'i', 'h'));
        h.U32(kMainHeaderBytes);
        h.U32(1000000u / rate_);  // microseconds per frame
        maxBytesPerSec_ = h.Mark();
        h.U32(0);
        h.U32(0);                 // padding granularity
        h.U32(kAvifHasIndex);
        totalFrames_ = h.Mark();
        h.U32(0);
        h.U32(0);                 // initial frames
        h.U32(1);                 // streams
        mainBuffer_ = h.Mark();
        h.U32(0);
        h.U32(uint32_t(r.width));
        h.U32(uint32_t(r.height));
        for (int i = 0; i < 4; ++i) h.U32(0);
        // Stream list.
        h.U32(MakeFourCC('L', 'I', 'S', 'T'));
        const size_t strlSize = h.Mark();
        h.U32(0);
        h.U32(MakeFourCC('s', 't', 'r', 'l'));
        h.U32(MakeFourCC('s', 't', 'r', 'h'));
        h.U32(kStreamHeaderBytes);
        h.U32(MakeFourCC('v', 'i', 'd', 's'));
        h.U32(r.handler);
        h.U32(0);                 // flags
        h.U16(0);                 // priority
        h.U16(0);                 // language
        h.U32(0);                 // initial frames
        h.U32(1);                 // scale
        h.U32(rate_);
        h.U32(0);                 // start
        length_ = h.Mark();
        h.U32(0);
        streamBuffer_ = h.Mark();
        h.U32(0);
        h.U32(0xFFFFFFFFu);       // quality: the default
        h.U32(0);                 // sample size
        h.U16(0);
        h.U16(0);
        // The stream header's frame rectangle holds 16-bit sides. WriteAviFiles refuses sides
        // above kAviMaxSide (16384), which fit.
        h.U16(uint32_t(r.width));
        h.U16(uint32_t(r.height));
        // Format: the frames' bitmap header.
        h.U32(MakeFourCC('s', 't', 'r', 'f'));
        h.U32(kBitmapHeaderBytes);
        h.U32(kBitmapHeaderBytes);
        h.U32(uint32_t(r.width));
        h.U32(uint32_t(r.height));
        h.U16(1);
        h.U16(24);
        // The bitmap header names the compression as MJPG or BI_RGB (0). Its image size is the
        // uncompressed stride × height for both compressions.
        h.U32(compressed_ ? kAviHandlerMotionJpeg : kBiRgb);
        h.U32(stride * uint32_t(r.height));
        for (int i = 0; i < 4; ++i) h.U32(0);
        // Name, with its terminating zero, padded to an even size.
        const size_t nameLength = std::strlen(kAviStreamName) + 1;
        h.U32(MakeFourCC('s', 't', 'r', 'n'));
        h.U32(uint32_t(nameLength));
        for (size_t i = 0; i < nameLength; ++i) h.b.push_back(uint8_t(kAviStreamName[i]));
        // The name is 8 characters plus its zero, 9 bytes, so one pad byte keeps the next chunk at
        // an even offset.
        if (nameLength & 1) h.b.push_back(0);
        h.Put32(strlSize, uint32_t(h.Mark() - strlSize - 4));
        h.Put32(hdrlSize, uint32_t(h.Mark() - hdrlSize - 4));
        // The frame list.
        h.U32(MakeFourCC('L', 'I', 'S', 'T'));
        moviSize_ = h.Mark();
        h.U32(0);
        // moviStart_ is the offset of the 'movi' fourcc. Index offsets are measured from there, so
        // the first frame chunk, right after it, gets offset 4.
        moviStart_ = h.Mark();
        h.U32(MakeFourCC('m', 'o', 'v', 'i'));
        headers_ = std::move(h.b);
        if (!pyr::WriteFull(fd_, headers_.data(), headers_.size())) {
            error_ = SystemError("Cannot write", path, errno);
            ::close(fd_);
            fd_ = -1;
            // A part whose headers could not be written is deleted, so no file without headers is
            // left behind.
            std::remove(path.c_str());
            return false;
        }
        // end_ tracks the file's logical end: the headers plus every whole frame chunk. Fits,
        // WriteFrame and Finish all work from it.
        end_ = headers_.size();
        return true;
    }

    // Whether a chunk of size bytes still fits the RIFF size.
    bool Fits(size_t size) const {
        // Counts the 8-byte chunk header, a possible pad byte, and index entries for every chunk
        // so far plus this one, so the finished file's size still fits the RIFF size field.
        return end_ + 8 + size + 1 + kIndexEntryBytes * (index_.size() + 1) < kRiffLimit;
    }

    // One stream position; size 0 leaves it empty.
    bool WriteFrame(const uint8_t* data, size_t size) {
        // '00dc' marks compressed chunks of stream 0 and '00db' uncompressed ones.
        const uint32_t id = compressed_ ? MakeFourCC('0', '0', 'd', 'c') : MakeFourCC('0', '0', 'd', 'b');
        uint8_t head[8];
        PutLe32(head, id);
        PutLe32(head + 4, uint32_t(size));
        uint8_t pad = 0;
        // Header, data and pad go out in one vector write. The pad part has length 0 for even
        // sizes, so a 1001-byte frame writes 8 + 1001 + 1 = 1010 bytes.
        iovec parts[3] = {{head, 8}, {const_cast<uint8_t*>(data), size}, {&pad, size & 1}};
        const size_t total = 8 + size + (size & 1);
        if (!WriteVector(parts, 3, total)) {
            error_ = SystemError("Cannot write", path_, errno);
            // Whatever part of the frame reached the file is cut off again.
            if (::ftruncate(fd_, off_t(end_)) != 0) {}
            return false;
        }
        // The index entry is added only after the whole chunk is written. An empty position (size
        // 0) gets flags 0 instead of the key-frame flag.
        index_.push_back({id, size ? kAviKeyFrameFlag : 0u, uint32_t(end_ - moviStart_), uint32_t(size)});
        end_ += total;
        // The largest chunk so far becomes the suggested buffer sizes and, multiplied by the rate,
        // the maximum bytes per second.
        largest_ = std::max<uint32_t>(largest_, uint32_t(size));
        return true;
    }

    // Writes the index and the sizes and counts of the headers; the file is
    // closed. False when the disk refused them.
    bool Finish() {
        std::vector<uint8_t> idx(8 + kIndexEntryBytes * index_.size());
        PutLe32(idx.data(), MakeFourCC('i', 'd', 'x', '1'));
        PutLe32(idx.data() + 4, uint32_t(kIndexEntryBytes * index_.size()));
        uint8_t* p = idx.data() + 8;
        for (const Entry& e : index_) {
            PutLe32(p, e.id);
            PutLe32(p + 4, e.flags);
            PutLe32(p + 8, e.offset);
            PutLe32(p + 12, e.size);
            p += kIndexEntryBytes;
        }
        // Seeking to end_ places the index right after the last whole frame, even when a failed
        // frame write was cut back and the file offset still lies beyond it.
        bool ok = ::lseek(fd_, off_t(end_), SEEK_SET) >= 0 && pyr::WriteFull(fd_, idx.data(), idx.size());
        const uint64_t fileEnd = end_ + idx.size();
        // The RIFF size leaves out the RIFF header's own 8 bytes. The movi size covers the 'movi'
        // fourcc and every frame chunk.
        PutLe32(headers_.data() + riffSize_, uint32_t(fileEnd - 8));
        PutLe32(headers_.data() + moviSize_, uint32_t(end_ - moviSize_ - 4));
        PutLe32(headers_.data() + totalFrames_, uint32_t(index_.size()));
        PutLe32(headers_.data() + length_, uint32_t(index_.size()));
        // For example, chunks of 921600 bytes at 30 frames per second give 27648000; anything
        // above 32 bits is held at 0xFFFFFFFF.
        const uint64_t perSec = uint64_t(largest_) * rate_;
        PutLe32(headers_.data() + maxBytesPerSec_, uint32_t(std::min<uint64_t>(perSec, 0xFFFFFFFFu)));
        // The main header's buffer size adds the 8-byte chunk header to the largest chunk.
        PutLe32(headers_.data() + mainBuffer_, largest_ + 8);
        PutLe32(headers_.data() + streamBuffer_, largest_);
        // pwrite rewrites the patched headers at offset 0 without moving the file offset. It runs
        // only if the index was written.
        ok = ok && ::pwrite(fd_, headers_.data(), headers_.size(), 0) == ssize_t(headers_.size());
        // An error already recorded by WriteFrame is kept in place of this one.
        if (!ok && error_.empty()) error_ = SystemError("Cannot finish", path_, errno);
        // A close failure is reported only when everything before it succeeded, so an earlier
        // error stays in error_.
        if (::close(fd_) != 0 && ok) {
            ok = false;
            error_ = SystemError("Cannot finish", path_, errno);
        }
        fd_ = -1;
        return ok;
    }

    int32_t Positions() const { return int32_t(index_.size()); }
    const std::string& Error() const { return error_; }

private:
    struct Entry {
        uint32_t id, flags, offset, size;
    };

    // Repeats writev until all total bytes are out, advancing the caller's iovec array past what
    // was written. With parts of 8, 1001 and 1 bytes, a first write of 500 skips the header part
    // and leaves the data part at offset 492 with 509 bytes to go. A write of 0 bytes sets ENOSPC
    // so the caller's message has a cause.
    bool WriteVector(iovec* v, int count, size_t total) {
        size_t done = 0;
        while (done < total) {
            const ssize_t n = pyr::RetryOnInterrupt([&] { return ::writev(fd_, v, count); });
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            done += size_t(n);
            size_t left = size_t(n);
            while (count > 0 && left >= v->iov_len) {
                left -= v->iov_len;
                ++v;
                --count;
            }
            if (count > 0) {
                v->iov_base = static_cast<uint8_t*>(v->iov_base) + left;
                v->iov_len -= left;
            }
        }
        return true;
    }

    std::string path_;
    int fd_ = -1;
    bool compressed_ = false;
    uint32_t rate_ = 1;
    std::vector<uint8_t> headers_;
    size_t riffSize_ = 0, maxBytesPerSec_ = 0, totalFrames_ = 0, mainBuffer_ = 0;
    size_t length_ = 0, streamBuffer_ = 0, moviSize_ = 0, moviStart_ = 0;
    uint64_t end_ = 0;
    uint32_t largest_ = 0;
    std::vector<Entry> index_;
    std::string error_;
};

}  // namespace

// Part 0 of "/d/rec" is "/d/rec.avi", and part 2 is "/d/rec_2.avi".
std::string AviPartPath(const std::string& basePath, int part) {
    return part == 0 ? basePath + ".avi" : basePath + "_" + std::to_string(part) + ".avi";
}

std::string AviBasePath(const std::string& fileName) {
    // A dot counts only when it comes after the last slash: "/d/rec.avi" gives "/d/rec", while
    // "/d.x/rec" is returned whole.
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName;
    return fileName.substr(0, dot);
}

AviExportResult WriteAviFiles(const AviExportRequest& r, const AviFrameSource& source,
                              std::atomic<int32_t>* framesWritten, const std::atomic<bool>* cancel) {
    AviExportResult result;
    if (framesWritten) framesWritten->store(0);
    // The request is checked before anything is created, so a refused request leaves no file
    // behind.
    if (r.width <= 0 || r.height <= 0 || r.width > kAviMaxSide || r.height > kAviMaxSide) {
        result.error = "The frame size " + std::to_string(r.width) + " x " + std::to_string(r.height) +
                       " cannot be written.";
        return result;
    }
    if (r.frameCount <= 0) {
        result.error = "There are no frames to write.";
        return result;
    }
    if (!source) {
        result.error = "There is no frame source.";
        return result;
    }
    // One 24-bit buffer is allocated once and refilled by the source for every frame. Its stride
    // gives the bitmap header's image size.
    ImageBuffer frame;
    if (!frame.CreateInMemory(r.width, r.height, 24)) {
        result.error = "No memory for a frame.";
        return result;
    }
    const uint32_t stride = uint32_t(frame.Stride());
    // The request can lower the part limit but never raise it above kAviPartLimitBytes.
    const uint64_t limit = std::min(r.partLimitBytes, kAviPartLimitBytes);
    JpegFrameEncoder encoder;
    std::vector<uint8_t> jpeg;

    int32_t done = 0;
    for (int part = 0; done < r.frameCount; ++part) {
        const std::string path = AviPartPath(r.basePath, part);
        AviPart file;
        // Cancel is checked before each new part is opened, so a cancel never leaves an empty part
        // file.
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        if (!file.Open(path, r, stride)) {
            result.error = file.Error();
            return result;
        }
        result.files.push_back(path);
        uint64_t bytes = 0;
        bool stop = false;
        int32_t i = 0;
        // A part keeps taking frames while its data total is at most the limit, so it ends with
        // the first frame that pushes it past. With a 2000000000-byte limit and 921600-byte
        // frames, that is 2171 frames.
        while (done + i < r.frameCount && bytes <= limit) {
            if (cancel && cancel->load()) {
                result.cancelled = true;
                stop = true;
                break;
            }
            const uint8_t* data = nullptr;
            size_t size = 0;
            // A source answer other than 1, a frame of another size or depth, or a failed JPEG
            // encode leaves data null and size 0, which writes an empty position.
            if (source(frame) == 1 && frame.Width() == r.width && frame.Height() == r.height && frame.Bpp() == 24) {
                if (r.compression == AviCompression::MotionJpeg) {
                    if (encoder.Encode(frame, r.quality, jpeg)) {
                        data = jpeg.data();
                        size = jpeg.size();
                    }
                } else {
                    data = frame.Pixels();
                    size = frame.PixelBytes();
                }
            }
            if (!file.Fits(size)) break;  // the rest goes to the next part
            if (!file.WriteFrame(data, size)) {
                result.error = file.Error();
                stop = true;
                break;
            }
            // Empty positions count toward positions, but not toward framesWritten or the progress
            // counter.
            if (size > 0) {
                ++result.framesWritten;
                if (framesWritten) framesWritten->fetch_add(1);
            }
            bytes += size;
            ++i;
        }
        if (i == 0 && !stop && !result.cancelled) {
            // Not even one frame fits a file: nothing more can be done.
            result.error = "A frame is too large for an AVI file.";
            stop = true;
        }
        done += i;
        result.positions = done;
        // Every part, including one ended by an error or a cancel, is finished so that its headers
        // and index match the frames it holds.
        if (!file.Finish()) {
            if (result.error.empty()) result.error = file.Error();
            return result;
        }
        if (stop) break;
    }
    // A cancel without an error still counts as ok.
    result.ok = result.error.empty();
    return result;
}

int32_t AviPartCount(int64_t frameCount, uint64_t frameBytes, uint64_t partLimitBytes) {
    if (frameCount <= 0) return 0;
    const uint64_t limit = std::min(partLimitBytes, kAviPartLimitBytes);
    // One frame more than limit / frameBytes fits, matching the loop in WriteAviFiles. For
    // example, 5000 frames of 921600 bytes give 2170 + 1 = 2171 per part, and so 3 parts.
    // Zero-size frames all go into one part.
    const uint64_t perPart = frameBytes == 0 ? uint64_t(frameCount) : limit / frameBytes + 1;
    return int32_t((uint64_t(frameCount) + perPart - 1) / perPart);
}

int32_t AviFramesPerSecond(uint32_t firstMs, uint32_t lastMs, int64_t frames) {
    if (frames < 2 || lastMs <= firstMs) return 1;
    // For example, 30 frames over 0 to 1000 ms give 33 ms per frame and 1000 / 33 = 30. A spacing
    // above 1000 ms would give 0, which is raised to 1.
    const uint64_t perFrame = (uint64_t(lastMs) - firstMs) / uint64_t(frames);
    if (perFrame == 0) return 1000;
    return int32_t(std::max<uint64_t>(1000 / perFrame, 1));
}

int64_t AviRemainingSeconds(int64_t frameCount, int64_t framesWritten, uint64_t elapsedMs) {
    if (framesWritten <= 0 || !(elapsedMs > 5000 || framesWritten > 300)) return -1;
    // Elapsed time is capped so the cast to int64_t stays positive.
    const int64_t elapsed = int64_t(std::min<uint64_t>(elapsedMs, uint64_t(INT64_MAX / 4)));
    const int64_t perThousand = framesWritten * 1000;
    // Products of a frame count and milliseconds may pass 32 bits.
    const __int128 total = __int128(frameCount) * elapsed / perThousand;
    if (total < 5) return -1;
    const int64_t left = std::max<int64_t>(frameCount - framesWritten, 0);
    return int64_t(__int128(left) * elapsed / perThousand);
}
