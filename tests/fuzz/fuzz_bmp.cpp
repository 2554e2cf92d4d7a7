// Feeds arbitrary bytes to the BMP readers: as a whole file and as a packed
// bitmap, each into a new buffer and into buffers that already hold a picture
// of another size and depth, which must end up holding the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"

namespace {

bool Same(const ImageBuffer& a, const ImageBuffer& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Bpp() == b.Bpp() &&
           a.PixelBytes() == b.PixelBytes() && a.Palette() == b.Palette() &&
           std::memcmp(a.Pixels(), b.Pixels(), a.PixelBytes()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer file;
    const int32_t fileLoaded = LoadBmpMemory(data, size, file);
    ImageBuffer existing;
    if (existing.Create(17, 9, 24) && LoadBmpMemory(data, size, existing) != fileLoaded) std::abort();
    if (fileLoaded && !Same(file, existing)) std::abort();

    ImageBuffer packed;
    const int32_t packedLoaded = packed.LoadPackedDib(data, size);
    ImageBuffer grey;
    if (grey.Create(5, 3, 8) && grey.LoadPackedDib(data, size) != packedLoaded) std::abort();
    if (packedLoaded && !Same(packed, grey)) std::abort();
    return 0;
}
