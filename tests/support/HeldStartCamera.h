// A simulated converter-connected camera ("Camera.Type" 0) whose 16-bit depth
// command, which a live window sends only while it prepares the camera for
// its stream, can be held at a gate: a start is then caught between the
// moment it was decided and the camera's stream, as long as the test likes.
// The camera serialises its commands, so every other command waits behind the
// held one. Header only.
//
// Threading: the gate is opened and closed from any thread; the held command
// waits on the camera's connection thread (never longer than kHeldLimitMs).
#pragma once

#include "sim/SimFacts.h"
#include "sim/SimPlainCameras.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pyrtest {

class HeldStartCamera : public pyrsim::SimPelundCamera {
public:
    // A gate left closed opens by itself after this long.
    static constexpr uint32_t kHeldLimitMs = 30000;

    explicit HeldStartCamera(pyrsim::SimCameraConfig config) : SimPelundCamera(0, std::move(config)) {}
    ~HeldStartCamera() override {
        Let();
        Shutdown();
    }

    // From now on the depth command of a preparation waits at the gate.
    void Hold() {
        std::lock_guard<std::mutex> g(gateLock_);
        closed_ = true;
    }
    // Opens the gate: the held commands go on.
    void Let() {
        {
            std::lock_guard<std::mutex> g(gateLock_);
            closed_ = false;
        }
        gateCond_.notify_all();
    }
    // Depth commands that have come to the gate while it was closed.
    uint64_t HeldCount() const {
        std::lock_guard<std::mutex> g(gateLock_);
        return held_;
    }
    // Waits until `count` depth commands have come to the closed gate; false
    // after timeoutMs.
    bool WaitHeld(uint64_t count, uint32_t timeoutMs) const {
        std::unique_lock<std::mutex> g(gateLock_);
        return gateCond_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return held_ >= count; });
    }

protected:
    bool OnCommand(const CommandBlock& block, CommandBlock& reply) override {
        if (block.code() == pyrsim::SimCmd::SetBitDepth && block[1] == 1) {
            std::unique_lock<std::mutex> g(gateLock_);
            if (closed_) {
                ++held_;
                gateCond_.notify_all();
                gateCond_.wait_for(g, std::chrono::milliseconds(kHeldLimitMs), [&] { return !closed_; });
            }
        }
        return SimPelundCamera::OnCommand(block, reply);
    }

private:
    mutable std::mutex gateLock_;
    mutable std::condition_variable gateCond_;
    bool closed_ = false;
    uint64_t held_ = 0;
};

} // namespace pyrtest
