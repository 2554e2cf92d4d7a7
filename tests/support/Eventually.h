// Bounded polling for tests without an event loop: waits until a condition
// holds, checking it every millisecond, and gives up after the limit.
//
// Threading: runs on the calling thread; the condition is read from it.
#pragma once

#include <chrono>
#include <thread>

namespace pyrtest {

// True once pred() holds; false when limit passed first.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace pyrtest
