// Feeds arbitrary bytes to the PNG reader from memory (the signature is put
// in front when the input lacks it, so the fuzzer reaches the chunks).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/PictureFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageBuffer b;
    LoadPngMemory(data, size, b);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        std::vector<uint8_t> withSig(kSignature, kSignature + 8);
        withSig.insert(withSig.end(), data, data + size);
        ImageBuffer c;
        LoadPngMemory(withSig.data(), withSig.size(), c);
    }
    return 0;
}
