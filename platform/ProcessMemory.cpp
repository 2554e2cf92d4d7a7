#include "platform/ProcessMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pyr {

bool KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Setting either value also stops the allocator from moving its limits
    // by itself, so both are set.
    const bool heap = mallopt(M_MMAP_THRESHOLD, int(kHeapBlockLimit)) == 1;
    const bool kept = mallopt(M_TRIM_THRESHOLD, int(kKeptFreeMemory)) == 1;
    return heap && kept;
#else
    return false;
#endif
}

} // namespace pyr
