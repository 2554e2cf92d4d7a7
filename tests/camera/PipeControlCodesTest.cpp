// Which device control carries each pipe transfer: a device that records every
// control it is given (code, pipe index, buffer sizes, first data byte) and
// answers like a camera, so a swapped code or pipe shows at once.
#include "camera/sdk/CameraPipe.h"
#include "camera/sdk/QmxSdkLib.h"

#include "platform/DeviceServer.h"
#include "platform/Sync.h"
#include "support/Env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Control {
    uint32_t code = 0;
    uint32_t inputBytes = 0;
    uint32_t pipe = 0;
    uint32_t outputBytes = 0;
    int firstByte = -1;  // first byte the device was handed in the output buffer
    bool operator==(const Control&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Control& c) {
    return os << std::hex << "{code 0x" << c.code << std::dec << ", input " << c.inputBytes << ", pipe " << c.pipe
              << ", output " << c.outputBytes << ", first " << c.firstByte << "}";
}

// Answers pipe 0 writes, pipe 1 reads (64 bytes of 0x5A) and pipe 2 reads
// (filled with 0x33) while frames are allowed; a frame read beyond them waits
// until the read is cancelled.
class RecordingDevice : public pyr::DeviceHandler {
public:
    void OnControl(pyr::DeviceCall& call) override {
        const auto in = call.input();
        const auto out = call.output();
        Control c;
        c.code = call.code();
        c.inputBytes = static_cast<uint32_t>(in.size());
        if (in.size() >= 4) c.pipe = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
        c.outputBytes = static_cast<uint32_t>(out.size());
        c.firstByte = call.outputSent() && !out.empty() ? out[0] : -1;
        bool wait = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            log_.push_back(c);
            if (c.pipe == 2) {
                if (framesAllowed_ > 0) --framesAllowed_;
                else wait = true;
            }
        }
        if (wait) {
            while (!call.SleepUnlessCancelled(10)) {
            }
            call.status = pyr::kStatusCancelled;
            return;
        }
        if (c.pipe == 0) {
            call.SetReplyBytes(0);
        } else {
            std::memset(out.data(), c.pipe == 1 ? 0x5A : 0x33, out.size());
        }
        call.bytesReturned = static_cast<uint32_t>(out.size());
        call.status = pyr::kStatusSuccess;
    }
    std::vector<Control> Log() const {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }
    size_t FrameReads() const {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [](const Control& c) { return c.pipe == 2; }));
    }
    void Clear(int framesAllowed) {
        std::lock_guard<std::mutex> g(lock_);
        log_.clear();
        framesAllowed_ = framesAllowed;
    }

private:
    mutable std::mutex lock_;
    std::vector<Control> log_;
    int framesAllowed_ = 0;
};

class PipeControlCodes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Publish("CodeCam-0", device_)); }
    void TearDown() override { server_.RemoveAll(); }

    pyrtest::ScopedDeviceFolder folder_;
    RecordingDevice device_;
    pyr::DeviceServer server_;
};

constexpr const char* kPath = "\\\\.\\CodeCam-0";

} // namespace

TEST_F(PipeControlCodes, EachTransferUsesItsControlCodeAndPipe) {
    pyr::DeviceHandle h = OpenCameraDevice(kPath);
    ASSERT_NE(h, pyr::kNoDevice);
    uint8_t buf[128];
    // The caller's buffer travels to the device with every transfer.
    auto fresh = [&]() -> uint8_t* {
        std::memset(buf, 0x07, sizeof buf);
        return buf;
    };
    uint32_t moved = 0;
    device_.Clear(4);
    EXPECT_EQ(DeviceTransfer(h, 1, 64, fresh(), &moved, 0), 0);
    EXPECT_EQ(DeviceTransfer(h, 2, 128, fresh(), &moved, 1), 0);
    EXPECT_EQ(moved, 128u);
    EXPECT_EQ(buf[127], 0x33);
    EXPECT_EQ(DeviceTransferLarge(h, 1, 64, fresh(), &moved, 0), 0);
    EXPECT_EQ(DeviceTransferLarge(h, 2, 128, fresh(), &moved, 1), 0);
    EXPECT_EQ(PipeRead(h, 1, 64, fresh()), kPipeOk);
    EXPECT_EQ(buf[0], 0x5A);
    CommandBlock block(CMD_RESET);
    EXPECT_EQ(PipeWrite(h, 0, 64, block.bytes), kPipeOk);
    const uint8_t payload[3] = {1, 2, 3};
    EXPECT_EQ(WriteBusBytes(h, 3, payload), kPipeOk);
    CloseCameraDevice(h);

    const Control expected[] = {
        {IOCTL_CAM_BULK_OUTDIRECT, 4, 1, 64, 0x07},         // flag 0
        {IOCTL_CAM_BULK_INDIRECT, 4, 2, 128, 0x07},         // flag 1
        {IOCTL_CAM_BULK_LARGE_OUTDIRECT, 4, 1, 64, 0x07},   // flag 0
        {IOCTL_CAM_BULK_LARGE_INDIRECT, 4, 2, 128, 0x07},   // flag 1
        {IOCTL_CAM_BULK_OUTDIRECT, 4, 1, 64, 0x07},         // PipeRead: flag 0
        {IOCTL_CAM_BULK_INDIRECT, 4, 0, 64, CMD_RESET},     // PipeWrite: flag 1
        {IOCTL_CAM_BULK_INDIRECT, 4, 0, 64, CMD_WRITE_BUS}, // WriteBusBytes: a PipeWrite on pipe 0
    };
    const std::vector<Control> log = device_.Log();
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], expected[i]) << "control " << i;

    // One command exchange with a reply: the write, then two reads of pipe 1.
    device_.Clear(0);
    CommandBlock read(CMD_READ_REGISTER, {3});
    ASSERT_EQ(SendCommandBlock(kPath, read, true), CommandResult::Ok);
    const std::vector<Control> exchange = device_.Log();
    const Control expectedExchange[] = {
        {IOCTL_CAM_BULK_INDIRECT, 4, 0, 64, CMD_READ_REGISTER},
        {IOCTL_CAM_BULK_OUTDIRECT, 4, 1, 64, CMD_READ_REGISTER},
        {IOCTL_CAM_BULK_OUTDIRECT, 4, 1, 64, 0x5A},
    };
    ASSERT_EQ(exchange.size(), std::size(expectedExchange));
    for (size_t i = 0; i < exchange.size(); ++i) EXPECT_EQ(exchange[i], expectedExchange[i]) << "control " << i;
}

// The capture thread writes the start-frame block with the out-direct code on
// pipe 0 and reads the frame with the in-direct code (or the large one) on
// pipe 2, transferBytes long.
TEST_F(PipeControlCodes, CaptureThreadStartsAndReadsEachFrameWithItsCodes) {
    for (int large : {0, 1}) {
        CQmxSdkLib cam;
        cam.SetBaseName("CodeCam");
        ASSERT_EQ(cam.Open(0), kQmxOk);
        ASSERT_EQ(cam.SetGeometry(40, 0, 40, 30, 0, 30, 3), kQmxOk);  // 1200 bytes -> 2048
        cam.SetTransferBits(1);
        cam.capture.largeTransfer = large;
        device_.Clear(2);
        ASSERT_EQ(cam.StartCapture(), kQmxOk);
        // Two frames come, the third read waits on the device.
        const uint64_t end = pyr::TickCount64() + 10000;
        while (device_.FrameReads() < 3 && pyr::TickCount64() < end) pyr::SleepMs(2);
        ASSERT_EQ(device_.FrameReads(), 3u);
        EXPECT_EQ(cam.StopCapture(), 0);

        const uint32_t frameCode = large ? IOCTL_CAM_BULK_LARGE_INDIRECT : IOCTL_CAM_BULK_INDIRECT;
        const Control start{IOCTL_CAM_BULK_OUTDIRECT, 4, 0, 64, CMD_START_FRAME};
        const std::vector<Control> log = device_.Log();
        ASSERT_EQ(log.size(), 6u) << "large " << large;
        for (size_t i = 0; i < 6; i += 2) {
            EXPECT_EQ(log[i], start) << "large " << large << " control " << i;
            EXPECT_EQ(log[i + 1].code, frameCode) << "large " << large << " control " << i + 1;
            EXPECT_EQ(log[i + 1].pipe, 2u);
            EXPECT_EQ(log[i + 1].inputBytes, 4u);
            EXPECT_EQ(log[i + 1].outputBytes, 4096u);  // 2048 bytes at 16 bits
        }
        // The two frames went into slots 0 and 1.
        EXPECT_EQ(cam.ring[0].data[0], 0x33);
        EXPECT_EQ(cam.ring[1].data[4095], 0x33);
        EXPECT_EQ(cam.ring[2].data[0], 0);
    }
}
