// Counts the program's heap allocations for the benchmarks that report
// allocations per frame: replacements of the global allocation functions
// (malloc and free underneath) that count every new. A header that defines
// them, so it is included from the one source file of a benchmark
// executable. Sanitizer builds keep their own allocator: there nothing is
// replaced and kCountsAllocations is false.
//
// Threading: the count is an atomic; every thread's allocations count.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace pyrbench {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCountsAllocations = false;
inline uint64_t AllocationsSoFar() { return 0; }
#else
inline constexpr bool kCountsAllocations = true;
inline std::atomic<uint64_t> gAllocations{0};
inline uint64_t AllocationsSoFar() { return gAllocations.load(std::memory_order_relaxed); }
#endif

} // namespace pyrbench

#if !defined(__SANITIZE_ADDRESS__)
// The replacements pair malloc with free; the compiler cannot see that every
// new and delete of the program is one of them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    pyrbench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    pyrbench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
