// GIF pictures: the first picture of the file, at its place on a screen of
// the file's size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/ByteSource.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"

namespace {

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* m = static_cast<MemoryReader*>(gif->UserData);
    if (count <= 0) return 0;
    const size_t n = std::min(size_t(count), m->size - m->pos);
    std::memcpy(out, m->data + m->pos, n);
    m->pos += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};

}  // namespace

int32_t LoadGifMemory(const uint8_t* data, size_t size, ImageBuffer& buffer) {
    if (!data || size < 6) return 0;
    MemoryReader reader{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
    if (!gif) return 0;

    // Walk the records up to the first picture, remembering the transparent
    // colour of the control block before it. Sizes are checked before any
    // pixel memory is taken.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return 0;
        if (type == TERMINATE_RECORD_TYPE) return 0;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return 0;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            while (ext)
                if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return 0;
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return 0;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || desc.Width <= 0 || desc.Height <= 0) return 0;
    if (uint64_t(desc.Width) * uint64_t(desc.Height) > kMaxPicturePixels) return 0;
    int32_t screenW = gif->SWidth, screenH = gif->SHeight;
    if (screenW <= 0 || screenH <= 0) {
        screenW = desc.Left + desc.Width;
        screenH = desc.Top + desc.Height;
    }
    if (uint64_t(screenW) * uint64_t(screenH) > kMaxPicturePixels) return 0;

    // Rows in picture order; an interlaced picture comes in four passes.
    const int32_t w = desc.Width, h = desc.Height;
    std::vector<GifPixelType> raster(size_t(w) * size_t(h));
    if (desc.Interlace) {
        static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = start[pass]; y < h; y += step[pass])
                if (DGifGetLine(gif.get(), &raster[size_t(y) * w], w) != GIF_OK) return 0;
    } else {
        for (int32_t y = 0; y < h; ++y)
            if (DGifGetLine(gif.get(), &raster[size_t(y) * w], w) != GIF_OK) return 0;
    }

    // The picture replaces whatever the buffer held: a screen of its own size,
    // black where the picture does not cover it or is transparent.
    ImageBuffer frame;
    if (!frame.Create(w, h, 24)) return 0;
    for (int32_t row = 0; row < h; ++row) {
        const GifPixelType* src = &raster[size_t(row) * w];
        uint8_t* d = frame.Row(h - 1 - row);
        for (int32_t x = 0; x < w; ++x) {
            const int index = src[x];
            if (index == transparent || index >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[index];
            d[3 * x] = c.Blue;
            d[3 * x + 1] = c.Green;
            d[3 * x + 2] = c.Red;
        }
    }
    if (!buffer.Create(screenW, screenH, 24)) return 0;
    buffer.DrawBitsFrom(frame, nullptr, desc.Left, desc.Top);
    return 1;
}

int32_t LoadGifFile(const std::string& path, ImageBuffer& buffer) {
    ByteSource file;
    if (!file.Load(path, "", nullptr)) return 0;
    return LoadGifMemory(file.begin, size_t(file.end - file.begin), buffer);
}
