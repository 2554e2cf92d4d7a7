// GIF pictures: the first picture of the file, drawn at its screen size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "imaging/ByteSource.h"
#include "imaging/ImageBuffer.h"

namespace {

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// The giflib input callback copies up to count bytes from the cursor and advances it. It returns
// fewer at the end of the data and 0 once the data is used up, so the cursor never passes size.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* m = static_cast<MemoryReader*>(gif->UserData);
    if (count <= 0) return 0;
    const size_t n = std::min(size_t(count), m->size - m->pos);
    std::memcpy(out, m->data + m->pos, n);
    m->pos += n;
    return int(n);
}

// Deleter for the decoder handle, so every early return below closes it; the close error code is
// ignored.
struct GifCloser {
    void operator()(GifFileType* g) const {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};

}  // namespace

int32_t ImageBuffer::LoadGifImage(const uint8_t* data, size_t size) {
    if (!data || size < 6) return 0;
    MemoryReader reader{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
    if (!gif) return 0;
    // All pictures of the file are decoded, but only the first is drawn.
    if (DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1) return 0;
    const SavedImage& image = gif->SavedImages[0];
    const GifImageDesc& desc = image.ImageDesc;
    // The picture's own colour table wins over the file's global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || !image.RasterBits) return 0;
    if (desc.Width <= 0 || desc.Height <= 0) return 0;

    // Without a screen size, the screen is taken as reaching the picture's right and bottom edges:
    // Left 10 and Width 20 give a width of 30.
    int32_t screenW = gif->SWidth, screenH = gif->SHeight;
    if (screenW <= 0 || screenH <= 0) {
        screenW = desc.Left + desc.Width;
        screenH = desc.Top + desc.Height;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif.get(), 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;

    // A buffer with a drawing context keeps its present size and contents; any other buffer is
    // made again at screen size, 24 bits.
    if (!HasContext() && !Create(screenW, screenH, 24)) return 0;

    // The picture over what lies under it: transparent pixels keep it.
    ImageBuffer frame;
    if (!frame.Create(desc.Width, desc.Height, 24)) return 0;
    const PixRect under{desc.Left, desc.Top, desc.Left + desc.Width, desc.Top + desc.Height};
    frame.DrawBitsFrom(*this, &under, 0, 0);
    // GIF rows run top-down and memory rows bottom-up, so raster row 0 goes to memory row Height -
    // 1.
    for (int32_t row = 0; row < desc.Height; ++row) {
        const GifByteType* src = image.RasterBits + size_t(row) * size_t(desc.Width);
        uint8_t* d = frame.Row(desc.Height - 1 - row);
        for (int32_t x = 0; x < desc.Width; ++x) {
            const int index = src[x];
            // Transparent indexes and indexes past the table leave the copied pixel from under the
            // picture.
            if (index == transparent || index >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[index];
            d[3 * x] = c.Blue;
            d[3 * x + 1] = c.Green;
            d[3 * x + 2] = c.Red;
        }
    }
    DrawBitsFrom(frame, nullptr, desc.Left, desc.Top);
    return 1;
}

// The whole file is read into memory and decoded as GIF.
int32_t ImageBuffer::LoadPictureFile(const std::string& path) {
    ByteSource file;
    if (!file.Load(path, "", nullptr)) return 0;
    return LoadGifImage(file.begin, size_t(file.end - file.begin));
}
