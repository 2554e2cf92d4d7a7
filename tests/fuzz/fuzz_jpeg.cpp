// Feeds arbitrary bytes to the JPEG readers: the file reader (through an
// in-memory file, so nothing touches the disk), the memory reader and the
// stream reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imaging/PictureFiles.h"

namespace {
int g_fd = -1;
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fd = memfd_create("fuzz-jpeg", 0);
    g_path = "/proc/self/fd/" + std::to_string(g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_fd >= 0 && ftruncate(g_fd, 0) == 0 && pwrite(g_fd, data, size, 0) == ssize_t(size)) {
        ImageBuffer b;
        LoadJpegFile(g_path, b);
    }
    ImageBuffer m;
    LoadJpegMemory(data, size, m);
    if (size > 0) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (f) {
            ImageBuffer c;
            LoadJpegStream(f, c);
            std::fclose(f);
        }
    }
    return 0;
}
