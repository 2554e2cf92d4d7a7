// TIFF pictures over libtiff.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiffio.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"

namespace {

constexpr int kColourMapEntries = 256;

// The colour map of an 8-bit palette picture into the buffer's colour table.
// Its entries are 16 bits; a map whose values all fit 8 bits was written by
// a program that put 8-bit values there, and is taken as it stands.
void ReadColourMap(TIFF* tif, ImageBuffer& buffer) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return;
    bool eightBit = true;
    for (int i = 0; i < kColourMapEntries; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    const int shift = eightBit ? 0 : 8;
    std::array<RgbQuad, kColourMapEntries> table{};
    for (int i = 0; i < kColourMapEntries; ++i)
        table[size_t(i)] = RgbQuad{uint8_t(blue[i] >> shift), uint8_t(green[i] >> shift), uint8_t(red[i] >> shift), 0};
    buffer.SetPalette(2, table.data(), 0, kColourMapEntries);
}

// Reads the first picture of an open file. Only 8 or 16 bits per sample with
// 1, 3 or 4 contiguous samples are taken, and a scanline must be exactly one
// row of the buffer's pixels (no subsampling, no tiles). givenUp is asked
// after every row.
int32_t ReadTiff(TIFF* tif, ImageBuffer& buffer, const ReadGivenUp& givenUp) {
    uint32_t width = 0, length = 0;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length))
        return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (bits != 8 && bits != 16) return 0;
    if (samples != 1 && samples != 3 && samples != 4) return 0;
    if (planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif)) return 0;
    if (width == 0 || length == 0 || uint64_t(width) * length > kMaxPicturePixels) return 0;
    const uint64_t rowBytes = uint64_t(width) * samples * (bits / 8);
    if (uint64_t(TIFFScanlineSize64(tif)) != rowBytes) return 0;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (!buffer.Create(int32_t(width), int32_t(length), samples * bits)) return 0;
    if (buffer.Bpp() == 8) {
        buffer.SetPalette(0, nullptr, 0, 0);
        if (photometric == PHOTOMETRIC_PALETTE) ReadColourMap(tif, buffer);
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (TIFFReadScanline(tif, buffer.Row(int32_t(length - 1 - i)), i, 0) < 0 || (givenUp && givenUp())) {
            buffer.Free();
            return 0;
        }
    }
    // File order red, green, blue and wide samples shifted left by 6, to
    // the buffer's blue, green, red and 10-bit samples.
    buffer.ApplyImageOp(ImgOpUnpackWideSwap, nullptr, nullptr, nullptr, nullptr, 0, 0);
    return 1;
}

struct MemoryFile {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

tmsize_t MemRead(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<MemoryFile*>(h);
    if (n <= 0 || m->pos >= m->size) return 0;
    const size_t count = std::min(size_t(n), m->size - m->pos);
    std::memcpy(out, m->data + m->pos, count);
    m->pos += count;
    return tmsize_t(count);
}
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryFile*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    if (whence == SEEK_END) base = m->size;
    const uint64_t to = base + off;
    if (to < base) return toff_t(-1);
    m->pos = size_t(std::min<uint64_t>(to, SIZE_MAX));
    return toff_t(m->pos);
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

}  // namespace

int32_t LoadTiffFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp) {
    const int fd = pyr::OpenFileRead(path);
    if (fd < 0) return 0;
    TIFF* tif = TIFFFdOpen(fd, path.c_str(), "r");
    if (!tif) {
        ::close(fd);
        return 0;
    }
    const int32_t ok = ReadTiff(tif, buffer, givenUp);
    TIFFClose(tif);
    return ok;
}

int32_t LoadTiffMemory(const uint8_t* data, size_t size, ImageBuffer& buffer) {
    if (!data || size == 0) return 0;
    MemoryFile m{data, size, 0};
    TIFF* tif = TIFFClientOpen("memory", "rm", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                               MemMap, MemUnmap);
    if (!tif) return 0;
    const int32_t ok = ReadTiff(tif, buffer, {});
    TIFFClose(tif);
    return ok;
}

int32_t SaveTiffFile(const std::string& path, const ImageBuffer& buffer) {
    if (buffer.IsEmpty()) return 0;
    uint16_t bits = 0, photometric = 0, samples = 0;
    // An 8-bit picture with a colour table keeps it: a palette picture.
    const bool indexed = buffer.HasColourTable();
    switch (buffer.Bpp()) {
    case 8: bits = 8, photometric = indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK, samples = 1; break;
    case 16: bits = 16, photometric = PHOTOMETRIC_MINISBLACK, samples = 1; break;
    case 24: bits = 8, photometric = PHOTOMETRIC_RGB, samples = 3; break;
    case 32: bits = 8, photometric = PHOTOMETRIC_RGB, samples = 4; break;
    case 48: bits = 16, photometric = PHOTOMETRIC_RGB, samples = 3; break;
    case 64: bits = 16, photometric = PHOTOMETRIC_RGB, samples = 4; break;
    default: return 0;
    }
    const int32_t width = buffer.Width(), height = buffer.Height();
    const size_t rowBytes = size_t(width) * size_t(buffer.Bpp() / 8);

    // Rows top first, red and blue exchanged, wide samples shifted left by 6,
    // packed without the bytes that fill the buffer's rows to the stride.
    std::vector<uint8_t> strip(rowBytes * size_t(height));
    ImageDesc packed;
    packed.width = width;
    packed.height = height;
    packed.stride = int32_t(rowBytes);
    packed.bpp = buffer.Bpp();
    packed.pixels = strip.data();
    packed.roiRight = width;
    packed.roiBottom = height;
    const ImageDesc source = buffer.Describe(nullptr);
    if (ImgOpFlipRows(&packed, &source, nullptr, 0, 0) != ImgOpOk) return 0;

    const int fd = pyr::OpenFileWrite(path, O_TRUNC);
    TIFF* tif = fd >= 0 ? TIFFFdOpen(fd, path.c_str(), "w") : nullptr;
    if (!tif) {
        if (fd >= 0) ::close(fd);
        // An open that created the file but could not write its header
        // leaves a stub behind.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 8)
            std::remove(path.c_str());
        return 0;
    }
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    if (ok && indexed) {
        std::array<uint16_t, kColourMapEntries> red{}, green{}, blue{};
        for (int i = 0; i < kColourMapEntries; ++i) {
            const RgbQuad& q = buffer.Palette()[size_t(i)];
            // 8-bit values spread over 16 bits: 255 is 65535.
            red[size_t(i)] = uint16_t(q.red * 257);
            green[size_t(i)] = uint16_t(q.green * 257);
            blue[size_t(i)] = uint16_t(q.blue * 257);
        }
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (ok && samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    ok = ok && TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) != -1;
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok) std::remove(path.c_str());
    return ok ? 1 : 0;
}
