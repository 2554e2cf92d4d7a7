// PNG pictures over libpng 1.6.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "imaging/ByteSource.h"
#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"

#include <png.h>

// The library's error function: prints the message to the standard error
// stream and returns to the call in progress; never returns.
[[noreturn]] void PngErrorFn(png_structp png, png_const_charp message);
// Copies the requested bytes from the memory block handed to png_set_read_fn;
// asking for more than is left is a library error.
void PngReadMemoryFn(png_structp png, png_bytep out, size_t count);

namespace {

// Only one PNG reader works at a time.
std::mutex g_pngReaders;

// Read cursor over caller-owned PNG bytes for PngReadMemoryFn; offset only grows, and never past
// size.
struct MemoryBlock {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

// PNG stores 16-bit samples big-endian; on a little-endian host the readers and writers swap them
// so buffer samples are in host order.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Reads the picture whose signature has been read already (8 bytes). Either
// f or block is given. givenUp is asked after every row of every pass.
int32_t ReadPng(FILE* f, MemoryBlock* block, ImageBuffer& buffer, const ReadGivenUp& givenUp) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, nullptr);
    if (!png) return 0;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 0;
    }
    // Volatile so the value assigned after setjmp is still seen when a library error jumps back
    // here; free(nullptr) is harmless if the jump comes before malloc.
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(rows);
        return 0;
    }
    if (f)
        png_init_io(png, f);
    else
        png_set_read_fn(png, block, PngReadMemoryFn);
    // The caller has already consumed the 8 signature bytes, in the file or by starting the
    // block's offset at 8.
    png_set_sig_bytes(png, 8);
    // A width or height above 65536 is a library error, so the read returns 0 through the setjmp
    // branch.
    png_set_user_limits(png, 1u << 16, 1u << 16);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    // Multiplied in 64 bits: 65536 by 65536 is 2^32, which would wrap in 32 bits.
    if (uint64_t(width) * height > kMaxPicturePixels) png_error(png, "picture too large");

    // Palette pictures become colour, depths below 8 become 8, and a tRNS chunk becomes an alpha
    // channel.
    if (colourType == PNG_COLOR_TYPE_PALETTE || depth < 8 || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_expand(png);
    // Grey with alpha comes out as colour with alpha (32 or 64 bits).
    const bool greyAlpha = colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                           (colourType == PNG_COLOR_TYPE_GRAY && png_get_valid(png, info, PNG_INFO_tRNS));
    if (greyAlpha) png_set_gray_to_rgb(png);
    // The buffer's blue, green, red order.
    png_set_bgr(png);
    if (depth == 16 && kLittleEndianHost) png_set_swap(png);
    double gamma = 0;
    // Corrects from the file's gamma to 2.2 only when a gAMA chunk is present.
    if (png_get_gAMA(png, info, &gamma)) png_set_gamma(png, 2.2, gamma);
    // 7 for an Adam7 interlaced file, otherwise 1; every pass visits every row.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Reread after the transforms so depth and channels describe the decoded rows: a 4-bit palette
    // file with tRNS becomes 4 channels of 8 bits, bpp 32.
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const int channels = png_get_channels(png, info);
    const int bpp = channels * depth;
    // A decoded row must fit in one buffer row, or row writes would spill into the next.
    if (!buffer.Create(int32_t(width), int32_t(height), bpp) ||
        rowBytes > size_t(buffer.Stride()))
        png_error(png, "LoadPngFile : メモリ確保に失敗");
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!rows) png_error(png, "LoadPngFile : メモリ確保に失敗");
    // Buffer rows run bottom-up: with height 100, file row 0 goes to buffer row 99.
    for (png_uint_32 i = 0; i < height; ++i) rows[i] = buffer.Row(int32_t(height - 1 - i));
    // Row by row, as png_read_image does, so a read given up ends between rows.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 i = 0; i < height; ++i) {
            png_read_row(png, rows[i], nullptr);
            // Jumps to the setjmp branch, so a given-up read frees the rows and returns 0.
            if (givenUp && givenUp()) png_longjmp(png, 1);
        }
    // Reads the chunks after the picture data; an error there still fails the load.
    png_read_end(png, nullptr);
    std::free(rows);
    rows = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
}

// After a load: the wide samples back to 10 bits.
int32_t Finish(int32_t ok, ImageBuffer& buffer) {
    // Converts the wide samples to the buffer's 10-bit form; 8-bit pictures pass through. The op's
    // result is not checked; ok is returned as given.
    if (ok) buffer.ApplyImageOp(ImgOpUnpackWide, nullptr, nullptr, nullptr, nullptr, 0, 0);
    return ok;
}

}  // namespace

void PngErrorFn(png_structp png, png_const_charp message) {
    if (png) std::fprintf(stderr, "libpng error: %s\n", message ? message : "");
    // Jumps to the setjmp in ReadPng or WritePng for this png.
    png_longjmp(png, 1);
}

void PngReadMemoryFn(png_structp png, png_bytep out, size_t count) {
    auto* block = static_cast<MemoryBlock*>(png_get_io_ptr(png));
    // Comparing against size - offset cannot wrap because offset never exceeds size.
    if (!block || count > block->size - block->offset) png_error(png, "read past the end of the data");
    std::memcpy(out, block->data + block->offset, count);
    block->offset += count;
}

int32_t LoadPngFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp) {
    if (path.empty()) return 0;
    // Held through the whole open and read, and released on every return.
    std::lock_guard<std::mutex> turn(g_pngReaders);
    FILE* f = pyr::OpenStreamRead(path);
    if (!f) return 0;
    uint8_t sig[8];
    // Non-PNG files are refused before any libpng state is created.
    if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(f);
        return 0;
    }
    const int32_t ok = ReadPng(f, nullptr, buffer, givenUp);
    std::fclose(f);
    // Finish runs only after the file is closed; a failed read skips the conversion.
    return Finish(ok, buffer);
}

int32_t LoadPngMemory(const uint8_t* data, size_t size, ImageBuffer& buffer) {
    // The signature is checked before taking the lock, so a non-PNG block never waits.
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return 0;
    std::lock_guard<std::mutex> turn(g_pngReaders);
    // Offset 8 matches png_set_sig_bytes(png, 8) in ReadPng.
    MemoryBlock block{data, size, 8};
    return Finish(ReadPng(nullptr, &block, buffer, {}), buffer);
}

int32_t LoadPngResource(ImageBuffer& buffer, std::string_view module, uint32_t id,
                        const char* type) {
    if (!type) return 0;
    ByteSource resource;
    if (!resource.Load(id, module, type)) return 0;
    return LoadPngMemory(resource.begin, size_t(resource.end - resource.begin), buffer);
}

namespace {

int32_t WritePng(FILE* f, const ImageBuffer& buffer) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, nullptr);
    if (!png) return 0;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::free(rows);
        return 0;
    }
    png_init_io(png, f);
    const int32_t bpp = buffer.Bpp();
    // 16-bit, 48-bit and 64-bit buffers write 16 bits per sample; the rest write 8.
    const int depth = (bpp == 16 || bpp == 48 || bpp == 64) ? 16 : 8;
    // An 8-bit picture with a colour table keeps it: a palette picture.
    const bool indexed = buffer.HasColourTable();
    int colourType = indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
    if (bpp == 24 || bpp == 48) colourType = PNG_COLOR_TYPE_RGB;
    // 24/48 and 32/64 override the earlier choice; 8 and 16 bits stay grey, or palette when a
    // colour table is present.
    if (bpp == 32 || bpp == 64) colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    const png_uint_32 width = png_uint_32(buffer.Width()), height = png_uint_32(buffer.Height());
    png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color table[PNG_MAX_PALETTE_LENGTH];
        // All 256 entries are written, and each entry's fourth byte is dropped.
        for (int i = 0; i < PNG_MAX_PALETTE_LENGTH; ++i) {
            const RgbQuad& q = buffer.Palette()[size_t(i)];
            table[i] = png_color{q.red, q.green, q.blue};
        }
        png_set_PLTE(png, info, table, PNG_MAX_PALETTE_LENGTH);
    }
    png_write_info(png, info);
    // Set after png_write_info, so the header is unaffected and each row is converted from blue,
    // green, red as it is written.
    png_set_bgr(png);
    if (depth == 16 && kLittleEndianHost) png_set_swap(png);
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!rows) PngErrorFn(png, "SavePngFile : メモリ確保に失敗");
    for (png_uint_32 i = 0; i < height; ++i)
        rows[i] = const_cast<png_bytep>(buffer.Row(int32_t(height - 1 - i)));
    png_write_image(png, rows);
    png_write_end(png, info);
    std::free(rows);
    rows = nullptr;
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

int32_t SavePngFile(const std::string& path, const ImageBuffer& buffer) {
    if (path.empty() || buffer.IsEmpty()) return 0;
    const int32_t bpp = buffer.Bpp();
    // Any other depth fails before a file is created.
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32 && bpp != 48 && bpp != 64) return 0;
    FILE* f = pyr::OpenStreamWrite(path);
    if (!f) return 0;
    int32_t ok = WritePng(f, buffer);
    // Catches buffered data that could not be written; with the close check, any failure deletes
    // the file so no partial PNG remains.
    if (std::fflush(f) != 0 || std::ferror(f)) ok = 0;
    if (std::fclose(f) != 0) ok = 0;
    if (!ok) std::remove(path.c_str());
    return ok;
}
