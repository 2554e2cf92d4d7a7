/*
 * Builds the simulated camera's default descriptors and answers the traffic the bus hands it.
 * Commands written to pipe 0 are recorded and may queue reply blocks for pipe 1 or a frame for
 * pipe 2. Vendor requests and isochronous packets get bytes computed from their arguments. The
 * recorded commands, the frame size and the frame counter are guarded by mutex_, because the bus
 * calls in from its worker threads while tests read them through the accessors.
 */
#include "driver/bus/SimCamera.h"

namespace pyr::usbsim {

namespace {

// Appends a 16-bit value low byte first, so 0x0200 becomes 0x00 then 0x02.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Appends one 7-byte endpoint descriptor: length, type, address, attributes, two bytes of packet
// size and the interval.
void Endpoint(std::vector<uint8_t>& v, uint8_t address, uint8_t attributes, uint16_t maxPacket,
              uint8_t interval) {
    v.insert(v.end(), {7, 5, address, attributes});
    Put16(v, maxPacket);
    v.push_back(interval);
}

std::vector<uint8_t> DefaultDeviceDescriptor() {
    std::vector<uint8_t> d{18, 1};
    Put16(d, 0x0200);                   // USB 2.0
    d.insert(d.end(), {0xFF, 0, 0, 64}); // vendor class, packet size 64 on pipe zero
    Put16(d, kCameraVendorId);
    Put16(d, kCameraProductId);
    Put16(d, 0x0100);
    d.insert(d.end(), {1, 2, 0, 1});
    return d;
}

std::vector<uint8_t> DefaultConfigDescriptor() {
    std::vector<uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 250};
    // interface 0, alternate 0: three bulk pipes
    c.insert(c.end(), {9, 4, 0, 0, 3, 0xFF, 0, 0, 0});
    Endpoint(c, 0x01, 2, 512, 0);
    Endpoint(c, 0x81, 2, 512, 0);
    Endpoint(c, 0x82, 2, 512, 0);
    // interface 0, alternate 1: the same and an isochronous IN pipe
    c.insert(c.end(), {9, 4, 0, 1, 4, 0xFF, 0, 0, 0});
    Endpoint(c, 0x01, 2, 512, 0);
    Endpoint(c, 0x81, 2, 512, 0);
    Endpoint(c, 0x82, 2, 512, 0);
    Endpoint(c, 0x83, 1, 1024, 1);
    // The total length is written into bytes 2 and 3 only after every descriptor is appended. That
    // is 9 + 9 + 3×7 + 9 + 4×7 = 76 bytes, so byte 2 is 76 and byte 3 is 0.
    c[2] = static_cast<uint8_t>(c.size() & 0xFF);
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    return c;
}

} // namespace

std::vector<uint8_t> MakeStringDescriptor(const std::string& text) {
    // Two header bytes plus two bytes per character, each character widened to 16 bits: "AB" gives
    // 6, 3, 'A', 0, 'B', 0.
    std::vector<uint8_t> s{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char ch : text)
        Put16(s, static_cast<uint8_t>(ch));
    return s;
}

SimCamera::SimCamera()
    : deviceDescriptor(DefaultDeviceDescriptor()), configDescriptor(DefaultConfigDescriptor()) {
    // The bus looks strings up by both index and language, so this entry is found only when index
    // 0 is asked for with language 0.
    strings[{0, 0}] = {4, 3, 0x09, 0x04};   // supported language: 0x0409
    strings[{1, 0x0409}] = MakeStringDescriptor("Quorin");
    strings[{2, 0x0409}] = MakeStringDescriptor("Thermal Camera K08");
}

// For example, byte 254 of frame 3 is (254 + 3) & 0xFF = 1, so the pattern wraps every 256 bytes.
std::vector<uint8_t> SimCamera::FrameBytes(uint32_t frameIndex, uint32_t size) {
    std::vector<uint8_t> f(size);
    for (uint32_t i = 0; i < size; ++i)
        f[i] = static_cast<uint8_t>((i + frameIndex) & 0xFF);
    return f;
}

void SimCamera::Receive(unsigned pipe, const uint8_t* data, size_t length, std::vector<InBlock>& out) {
    // Only non-empty writes to pipe 0 count as commands; anything else is dropped without being
    // recorded.
    if (pipe != 0 || length == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The command is recorded before the silent check, so a silent camera still shows what it was
    // told.
    commands_.emplace_back(data, data + length);
    if (silent.load())
        return;
    // Each reply is padded with zeros to 64 bytes and queued twice on pipe 1, giving the two
    // blocks the reply commands produce.
    auto reply = [&](std::vector<uint8_t> block) {
        block.resize(64, 0);
        out.push_back({1, block});
        out.push_back({1, block});
    };
    switch (data[0]) {
    case kCmdStartFrame: {
        uint32_t size = frameSize_;
        uint32_t shortBy = shortFrameBy.load();
        // With frame size 153600 and shortFrameBy 100 the frame is 153500 bytes; with shortFrameBy
        // 200000 it is empty rather than wrapping around.
        size = shortBy >= size ? 0 : size - shortBy;
        // The frame index is the count before this frame, so the first frame is frame 0.
        out.push_back({2, FrameBytes(framesSent_, size)});
        ++framesSent_;
        break;
    }
    case kCmdSetFrameSize:
        // Bytes 1 to 4 are read low byte first: 00 2C 01 00 gives 0x12C00 = 76800. A command
        // shorter than 5 bytes leaves the size unchanged.
        if (length >= 5)
            frameSize_ = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                         static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
        break;
    case kCmdReadWord:
        reply({0x34, 0x12});
        break;
    case kCmdReadParam:
        reply({0x12, 0x34});
        break;
    case kCmdReadRegister:
        reply({0x5A});
        break;
    default:
        break;   // commands without an answer, the frame-queued command among them
    }
}

// The index is ignored. Byte i is (request + value + i) mod 256, so request 0x10 with value 2
// starts with 0x12, and exactly length bytes are returned.
std::vector<uint8_t> SimCamera::VendorIn(uint8_t request, uint16_t value, uint16_t, uint32_t length) {
    std::vector<uint8_t> d(length);
    for (uint32_t i = 0; i < length; ++i)
        d[i] = static_cast<uint8_t>(request + value + i);
    return d;
}

uint32_t SimCamera::IsoPacket(uint32_t sequence, uint8_t* data, uint32_t room) {
    // Packets 3, 7, 11 and so on get half the room, rounded down (1023 gives 511). Byte i is
    // (sequence + i) mod 256.
    uint32_t n = sequence % 4 == 3 ? room / 2 : room;
    for (uint32_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(sequence + i);
    return n;
}

std::vector<std::vector<uint8_t>> SimCamera::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can read it while the bus keeps adding commands.
    return commands_;
}

uint32_t SimCamera::FrameSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameSize_;
}

uint32_t SimCamera::FramesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

} // namespace pyr::usbsim
