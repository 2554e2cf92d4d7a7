// The process's choice of how the C library's allocator treats large
// blocks. By default it hands large freed blocks back to the system, so a
// picture decoder that allocates and frees several megabytes for every
// picture (the JPEG library's coefficient buffers of a progressive picture)
// has every page of them faulted in and cleared again on the next load.
// The program keeps such memory instead: blocks up to kHeapBlockLimit come
// from the allocator's heap, and up to kKeptFreeMemory of freed memory at
// its top stays with the process for the next allocation.
//
// Threading: call once at the start of main, before any other thread runs.
#pragma once

#include <cstddef>

namespace pyr {

// Blocks up to this size come from the heap instead of their own mapping
// (the allocator's largest such limit on 64-bit systems).
inline constexpr size_t kHeapBlockLimit = size_t(32) << 20;
// Freed memory the allocator keeps at the top of a heap before it gives any
// back to the system.
inline constexpr size_t kKeptFreeMemory = size_t(64) << 20;

// Applies the choice above to the whole process; false when the C library
// refused a setting (or has none: the system's defaults stay).
bool KeepFreedMemoryForReuse();

} // namespace pyr
