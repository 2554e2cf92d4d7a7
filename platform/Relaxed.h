// Relaxed<T>: a plain value shared between threads without a lock. Reads and
// writes are atomic with relaxed order, so a reader sees an old or a new value
// and never a torn one, and the program has no data race; nothing more is
// ordered. Use it for records that one thread writes while another reads them
// "as plain values" (display ranges, histograms, colour tables). Copying
// copies the current value.
//
// Threads: any; each read or write stands alone (a read-modify-write such as
// x = x + 1 is not atomic and needs a single writer).
#pragma once

#include <atomic>
#include <type_traits>

namespace pyr {

template <class T>
class Relaxed {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    constexpr Relaxed() noexcept : value_(T{}) {}
    constexpr Relaxed(T value) noexcept : value_(value) {}  // NOLINT: implicit on purpose
    Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
    Relaxed& operator=(const Relaxed& other) noexcept {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }  // NOLINT: implicit on purpose

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

} // namespace pyr
