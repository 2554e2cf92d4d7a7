// Feeds arbitrary bytes to the TIFF reader (from memory).
#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "imaging/PictureFiles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer b;
    LoadTiffMemory(data, size, b);
    return 0;
}
