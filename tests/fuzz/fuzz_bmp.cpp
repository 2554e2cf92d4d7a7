// Feeds arbitrary bytes to the BMP readers: as a whole file, as a packed
// bitmap, and into a picture that already exists (drawn at its top-left).
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer file;
    LoadBmpMemory(data, size, file);
    ImageBuffer packed;
    packed.LoadPackedDib(data, size);
    ImageBuffer existing;
    if (existing.Create(17, 9, 24)) LoadBmpMemory(data, size, existing);
    ImageBuffer grey;
    if (grey.Create(5, 3, 8)) grey.LoadPackedDib(data, size);
    return 0;
}
