// Feeds arbitrary bytes to the GIF reader, into a new picture and into an
// existing 8-bit one.
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer fresh;
    LoadGifMemory(data, size, fresh);
    ImageBuffer existing;
    if (existing.Create(7, 5, 8)) LoadGifMemory(data, size, existing);
    return 0;
}
