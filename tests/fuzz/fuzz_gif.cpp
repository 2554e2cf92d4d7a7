// Feeds arbitrary bytes to the GIF reader, into a new picture and into an
// existing 8-bit one, which must end up holding the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer fresh;
    const int32_t loaded = LoadGifMemory(data, size, fresh);
    ImageBuffer existing;
    if (existing.Create(7, 5, 8) && LoadGifMemory(data, size, existing) != loaded) std::abort();
    if (loaded && (existing.Width() != fresh.Width() || existing.Height() != fresh.Height() ||
                   existing.Bpp() != fresh.Bpp() ||
                   std::memcmp(existing.Pixels(), fresh.Pixels(), fresh.PixelBytes()) != 0))
        std::abort();
    return 0;
}
