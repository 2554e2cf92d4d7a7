// Feeds arbitrary bytes to the GIF reader, into a new picture and into an
// existing 8-bit one.
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer fresh;
    fresh.LoadGifImage(data, size);
    ImageBuffer existing;
    if (existing.Create(7, 5, 8)) existing.LoadGifImage(data, size);
    return 0;
}
