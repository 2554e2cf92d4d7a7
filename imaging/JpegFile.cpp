// JPEG pictures over libjpeg.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <cerrno>
#include <unistd.h>

#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"

#include <jpeglib.h>
#include <jerror.h>

// The library's error exit: prints the library's message to the standard error
// stream and returns to the call in progress; never returns.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo);

namespace {

// The library's standard error manager, then the return point of the call
// in progress. A file cut off inside its picture data is only a warning to the
// library: it gives what was decoded and grey below, and the load succeeds.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf returnPoint;
};

void InstallErrorManager(JpegErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
}

// The library's progress monitor, called as it decodes (also while a
// progressive picture's scans are read, before the first row is given): a
// read given up goes to the return point without a message.
struct GivenUpMonitor {
    jpeg_progress_mgr pub;
    const ReadGivenUp* givenUp;
};

void AskGivenUp(j_common_ptr cinfo) {
    const auto* monitor = reinterpret_cast<const GivenUpMonitor*>(cinfo->progress);
    if ((*monitor->givenUp)()) longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->returnPoint, 1);
}

// Reads one picture from the stream f, or from size bytes at data when f is
// null. forceColour: always three components. minWidth and minHeight above 0
// let the decoder scale the picture down in its DCT to the smallest size of
// n/8 of the picture (n = 1 .. 8) that is at least that large.
int32_t ReadJpeg(FILE* f, const uint8_t* data, size_t size, ImageBuffer& buffer, bool forceColour,
                 int32_t minWidth = 0, int32_t minHeight = 0, int32_t* fullWidth = nullptr,
                 int32_t* fullHeight = nullptr, const ReadGivenUp& givenUp = {}) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = &err.pub;
    InstallErrorManager(err);
    GivenUpMonitor monitor{};
    if (setjmp(err.returnPoint)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    if (givenUp) {
        monitor.pub.progress_monitor = AskGivenUp;
        monitor.givenUp = &givenUp;
        cinfo.progress = &monitor.pub;
    }
    if (f)
        jpeg_stdio_src(&cinfo, f);
    else
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);

    int components = 0;
    if (cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE)
        components = forceColour ? 3 : 1;
    else if (cinfo.num_components == 3 &&
             (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB))
        components = 3;
    const uint64_t pixels = uint64_t(cinfo.image_width) * cinfo.image_height;
    if (components == 0 || pixels == 0 || pixels > kMaxPicturePixels) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    if (fullWidth) *fullWidth = int32_t(cinfo.image_width);
    if (fullHeight) *fullHeight = int32_t(cinfo.image_height);
    // The decoder writes blue, green, red itself, straight into the rows.
    cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (minWidth > 0 && minHeight > 0) {
        for (unsigned n = 1; n <= 8; ++n) {
            cinfo.scale_num = n;
            cinfo.scale_denom = 8;
            jpeg_calc_output_dimensions(&cinfo);
            if (cinfo.output_width >= JDIMENSION(minWidth) && cinfo.output_height >= JDIMENSION(minHeight)) break;
        }
    }
    jpeg_start_decompress(&cinfo);
    const int32_t width = int32_t(cinfo.output_width);
    const int32_t height = int32_t(cinfo.output_height);
    // Every byte of every row is written below, so the rows are not cleared
    // first, and a buffer of the same size keeps its storage.
    if (cinfo.output_components != components || !buffer.CreateForWriting(width, height, components * 8)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const size_t used = size_t(width) * size_t(components);
    const size_t padding = size_t(buffer.Stride()) - used;
    // The picture's top row goes to the last memory row.
    while (cinfo.output_scanline < cinfo.output_height) {
        const int32_t line = int32_t(cinfo.output_scanline);
        uint8_t* d = buffer.Row(height - 1 - line);
        JSAMPROW rows[1] = {d};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
            jpeg_destroy_decompress(&cinfo);
            return 0;
        }
        if (padding) std::memset(d + used, 0, padding);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

// Destination manager of SaveJpegStream: 4096-byte pieces to a descriptor. A
// failing write is an error of the compression, not a suspension.
constexpr size_t kStreamPiece = 4096;

struct DescriptorDestination {
    jpeg_destination_mgr pub;
    int fd;
    JOCTET* piece;
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<DescriptorDestination*>(cinfo->dest);
    dest->piece = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kStreamPiece));
    dest->pub.next_output_byte = dest->piece;
    dest->pub.free_in_buffer = kStreamPiece;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<DescriptorDestination*>(cinfo->dest);
    if (!pyr::WriteFull(dest->fd, dest->piece, kStreamPiece)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->piece;
    dest->pub.free_in_buffer = kStreamPiece;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<DescriptorDestination*>(cinfo->dest);
    const size_t used = kStreamPiece - dest->pub.free_in_buffer;
    if (used > 0 && !pyr::WriteFull(dest->fd, dest->piece, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void UseDescriptor(j_compress_ptr cinfo, int fd) {
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(DescriptorDestination)));
    }
    auto* dest = reinterpret_cast<DescriptorDestination*>(cinfo->dest);
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyDestination;
    dest->pub.term_destination = TermDestination;
    dest->fd = fd;
    dest->piece = nullptr;
}

// Compresses the buffer to a stdio stream (f) or a descriptor (fd).
int32_t WriteJpeg(FILE* f, int fd, const ImageBuffer& buffer, int32_t quality,
                  int32_t progressive) {
    const int32_t bpp = buffer.Bpp();
    if (buffer.IsEmpty() || (bpp != 8 && bpp != 24)) return 0;
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = &err.pub;
    InstallErrorManager(err);
    if (setjmp(err.returnPoint)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    if (f)
        jpeg_stdio_dest(&cinfo, f);
    else
        UseDescriptor(&cinfo, fd);
    const int32_t width = buffer.Width(), height = buffer.Height();
    // An 8-bit picture with a colour table is written in its colours.
    const bool indexed = buffer.HasColourTable();
    const int components = indexed ? 3 : bpp / 8;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                JDIMENSION(width * components), 1);
    for (int32_t r = height - 1; r >= 0; --r) {
        const uint8_t* s = buffer.Row(r);
        JSAMPLE* d = row[0];
        if (components == 1) {
            for (int32_t x = 0; x < width; ++x) d[x] = s[x];
        } else if (indexed) {
            for (int32_t x = 0; x < width; ++x) {
                const RgbQuad& q = buffer.Palette()[s[x]];
                d[3 * x] = q.red;
                d[3 * x + 1] = q.green;
                d[3 * x + 2] = q.blue;
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

}  // namespace

void JpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    longjmp(err->returnPoint, 1);
}

namespace {
int32_t ReadJpegFile(const std::string& path, ImageBuffer& buffer, int32_t minWidth, int32_t minHeight,
                     int32_t* fullWidth, int32_t* fullHeight, const ReadGivenUp& givenUp) {
    FILE* f = pyr::OpenStreamRead(path);
    if (!f) return 0;
    uint8_t mark[2] = {0, 0};
    if (std::fread(mark, 1, 2, f) != 2 || mark[0] != 0xFF || mark[1] != 0xD8 ||
        std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    const int32_t ok = ReadJpeg(f, nullptr, 0, buffer, false, minWidth, minHeight, fullWidth, fullHeight, givenUp);
    std::fclose(f);
    return ok;
}
} // namespace

int32_t LoadJpegFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp) {
    return ReadJpegFile(path, buffer, 0, 0, nullptr, nullptr, givenUp);
}

int32_t LoadJpegFileReduced(const std::string& path, ImageBuffer& buffer, int32_t minWidth, int32_t minHeight,
                            int32_t* fullWidth, int32_t* fullHeight, const ReadGivenUp& givenUp) {
    return ReadJpegFile(path, buffer, std::max(minWidth, 1), std::max(minHeight, 1), fullWidth, fullHeight,
                        givenUp);
}

int32_t LoadJpegMemory(const uint8_t* data, size_t size, ImageBuffer& buffer) {
    if (!data || size < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    if (size > static_cast<size_t>(std::numeric_limits<unsigned long>::max())) return 0;
    return ReadJpeg(nullptr, data, size, buffer, false);
}

int32_t LoadJpegStream(FILE* stream, ImageBuffer& buffer) {
    if (!stream) return 0;
    return ReadJpeg(stream, nullptr, 0, buffer, true);
}

int32_t SaveJpegFile(const std::string& path, const ImageBuffer& buffer, int32_t quality,
                     int32_t progressive) {
    if (buffer.IsEmpty() || (buffer.Bpp() != 8 && buffer.Bpp() != 24)) return 0;
    FILE* f = pyr::OpenStreamWrite(path);
    if (!f) return 0;
    int32_t ok = WriteJpeg(f, -1, buffer, quality, progressive);
    if (std::fflush(f) != 0 || std::ferror(f)) ok = 0;
    if (std::fclose(f) != 0) ok = 0;
    if (!ok) std::remove(path.c_str());
    return ok;
}

int32_t SaveJpegStream(int fileHandle, const ImageBuffer& buffer, int32_t quality,
                       int32_t progressive) {
    if (fileHandle < 0) return 0;
    return WriteJpeg(nullptr, fileHandle, buffer, quality, progressive);
}
