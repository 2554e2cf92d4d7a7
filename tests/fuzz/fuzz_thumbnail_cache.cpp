// Feeds arbitrary bytes to the thumbnail cache reader as a folder's
// "ThumbNail" file: the index is opened and every name it holds is looked up
// (reading the rest of the index lazily and decoding each thumbnail). A
// thumbnail that comes back is 24 bits and no larger than a thumbnail; a cache
// found damaged is deleted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "FuzzFiles.h"
#include "imaging/ImageBuffer.h"
#include "measure/ThumbnailCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ThumbnailCachePath(pyrfuzz::ScratchFolder("thumb"));
    if (!pyrfuzz::WriteInput(path, data, size)) return 0;
    ThumbnailCache cache;
    if (cache.Open(path)) {
        // A name the cache lacks (reads the whole index), then every name read.
        for (uint32_t i = 0; i <= 64 && cache.IsOpen(); ++i) {
            const std::u16string name = i == 0 ? u"missing.bmp" : cache.RecordName(i - 1);
            ImageBuffer thumb;
            uint32_t marker = 0;
            if (cache.Lookup(name, thumb, marker)) {
                if (thumb.Bpp() != 24 || thumb.Width() > kThumbnailWidth || thumb.Height() > kThumbnailHeight)
                    std::abort();
            }
        }
        if (cache.RecordsRead() > cache.RecordCount()) std::abort();
    }
    ::unlink(path.c_str());
    return 0;
}
