// The simulated camera of the driver's model, as the USB bus sees it: its
// descriptors, its pipes and how it answers them, and switches that make it
// misbehave the way real cameras and cables do.
//
// Interface 0, alternate setting 0: pipe 0 bulk OUT (commands, endpoint 0x01),
// pipe 1 bulk IN (replies, 0x81), pipe 2 bulk IN (frames, 0x82). Alternate
// setting 1 adds pipe 3, an isochronous IN endpoint (0x83).
//
// Commands are 64-byte blocks on pipe 0 with the command code in byte 0. The
// camera answers the reply commands with two 64-byte blocks on pipe 1, sends
// a frame on pipe 2 after the start-frame command, and takes the frame-queued
// command without an answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pyr::usbsim {

// Command codes the camera understands.
enum CameraCommand : uint8_t {
    kCmdInit = 1,
    kCmdStartFrame = 2,
    kCmdFrameQueued = 3,
    kCmdWriteBus = 4,
    kCmdReadWord = 5,
    kCmdReset = 6,
    kCmdSetFrameSize = 9,
    kCmdSetBitDepth = 10,
    kCmdReadParam = 12,
    kCmdWriteRegister = 37,
    kCmdReadRegister = 38,
    kCmdSetOutput = 40,
    kCmdCameraParam = 64,
};

inline constexpr uint16_t kCameraVendorId = 0x2F7A;
inline constexpr uint16_t kCameraProductId = 0x0B08;
inline constexpr uint32_t kDefaultFrameSize = 153600;   // 320 x 240, 16-bit

// The bytes the camera puts on one IN pipe for one command or frame.
struct InBlock {
    unsigned pipe;
    std::vector<uint8_t> bytes;
};

class SimCamera {
public:
    SimCamera();

    // Descriptors the camera answers with. Tests may replace them (under no
    // traffic) to make a camera with bad descriptors.
    std::vector<uint8_t> deviceDescriptor;
    std::vector<uint8_t> configDescriptor;
    // String descriptors by (index, language).
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> strings;

    // Fault switches.
    std::atomic<bool> failStart{false};          // the bus fails the start request
    std::atomic<bool> failConfiguration{false};  // select-configuration fails
    std::atomic<bool> failDescriptorReads{false};// every descriptor read fails
    std::atomic<bool> silent{false};             // commands are taken, nothing is answered
    std::atomic<uint32_t> shortFrameBy{0};       // frames come this many bytes short
    std::atomic<bool> stallIn{false};            // IN transfers on pipes 1 and 2 stall
    std::atomic<bool> negativeStatusOk{false};   // transfers succeed with a negative USB status
    std::atomic<bool> failVendorRequests{false}; // vendor and class requests fail
    std::atomic<bool> failIso{false};            // isochronous transfers fail
    std::atomic<bool> isoSilent{false};          // no isochronous packet comes: transfers wait
    std::atomic<bool> failResetPipe{false};      // pipe resets fail
    std::atomic<bool> portDisabled{false};       // the port is connected but not enabled

    // Fills one packet of an isochronous IN transfer: its bytes (at most
    // room) and the length that came. Every fourth packet comes half full.
    // sequence counts the camera's packets from 0.
    uint32_t IsoPacket(uint32_t sequence, uint8_t* data, uint32_t room);

    // Handles one block written to an OUT pipe; appends what the camera sends
    // back. Called by the bus with its lock held.
    void Receive(unsigned pipe, const uint8_t* data, size_t length, std::vector<InBlock>& out);
    // Data for a device-to-host vendor or class request.
    std::vector<uint8_t> VendorIn(uint8_t request, uint16_t value, uint16_t index, uint32_t length);

    // What the camera has been told.
    std::vector<std::vector<uint8_t>> Commands() const;
    uint32_t FrameSize() const;
    uint32_t FramesSent() const;

    // A frame's bytes: byte i of frame f is (i + f) mod 256.
    static std::vector<uint8_t> FrameBytes(uint32_t frameIndex, uint32_t size);

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> commands_;
    uint32_t frameSize_ = kDefaultFrameSize;
    uint32_t framesSent_ = 0;
};

// Builds a string descriptor for an ASCII text.
std::vector<uint8_t> MakeStringDescriptor(const std::string& text);

} // namespace pyr::usbsim
