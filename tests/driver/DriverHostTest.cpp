// The driver host end to end: the program's pipe functions against
// "\\.\TvexK31-0" through the device server.
#include "camera/sdk/CameraPipe.h"
#include "driver/host/DriverHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

namespace {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("PYRAVELLE_DEVICE_DIR", dir.path().c_str(), 1); }
    void TearDown() override {
        EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
        EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        EXPECT_EQ(pyr::kern::LiveMdls(), 0);
        EXPECT_EQ(pyr::kern::LiveDevices(), 0);
        EXPECT_EQ(pyr::OpenDeviceCount(), 0u);
    }
    pyrtest::TempDir dir;
};

} // namespace

TEST_F(HostTest, ProgramPipeFunctionsReachTheDriver) {
    pyr::usbsim::DriverHost host({2, 1});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    EXPECT_EQ(host.Published(), (std::vector<std::string>{"TvexK31-0", "TvexK31-1"}));

    pyr::DeviceHandle h = OpenCameraDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    // A command with a reply: written once, the reply read twice.
    CommandBlock block(CMD_READ_WORD, {1, 2});
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.data()), kPipeOk);
    EXPECT_EQ(PipeRead(h, kReplyPipe, 64, block.data()), kPipeOk);
    block = CommandBlock();
    EXPECT_EQ(PipeRead(h, kReplyPipe, 64, block.data()), kPipeOk);
    EXPECT_EQ(block[0], 0x34);
    EXPECT_EQ(block[1], 0x12);

    // A frame read on pipe 2: the driver does the handshake itself.
    std::vector<uint8_t> frame(153600);
    uint32_t moved = 0;
    EXPECT_EQ(DeviceTransfer(h, kFramePipe, 153600, frame.data(), &moved, 1), 0);
    EXPECT_EQ(moved, 153600u);
    EXPECT_EQ(frame, pyr::usbsim::SimCamera::FrameBytes(0, 153600));
    // A pipe the camera does not have.
    EXPECT_EQ(PipeRead(h, 3, 64, block.data()), kPipeFailed);
    EXPECT_EQ(CloseCameraDevice(h), 1);

    // The whole exchange as the camera classes do it, on the second camera.
    CommandBlock reg(CMD_READ_REGISTER, {7});
    EXPECT_EQ(SendCommandBlock("\\\\.\\TvexK31-1", reg, true), CommandResult::Ok);
    EXPECT_EQ(reg[0], 0x5A);
    // An instance that is not attached.
    EXPECT_EQ(OpenCameraDevice("\\\\.\\TvexK31-2"), pyr::kNoDevice);

    // A camera that answers nothing: the second reply read fails.
    host.Bus()->Camera(host.Pnp()->Pdo(0))->silent = true;
    uint8_t timeout[8] = {1, 0, 0, 0, 0x2C, 0x01, 0, 0};   // selector 1, 300 ms
    h = OpenCameraDevice("\\\\.\\TvexK31-0");
    uint32_t bytes = 0;
    EXPECT_TRUE(pyr::DeviceControl(h, 0x2220A0, timeout, 8, nullptr, 0, &bytes));
    CloseCameraDevice(h);
    CommandBlock word(CMD_READ_WORD, {0, 1});
    EXPECT_EQ(SendCommandBlock("\\\\.\\TvexK31-0", word, true), CommandResult::Failed);

    host.Stop();
    EXPECT_EQ(OpenCameraDevice("\\\\.\\TvexK31-0"), pyr::kNoDevice);
}

TEST_F(HostTest, RemovalWhileAProgramHoldsAHandle) {
    pyr::usbsim::DriverHost host({1, 2});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    pyr::DeviceHandle h = OpenCameraDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    ASSERT_EQ(host.Pnp()->SurpriseRemove(0), STATUS_SUCCESS);
    CommandBlock block(CMD_RESET);
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.data()), kPipeFailed);
    CloseCameraDevice(h);
    host.Stop();
}

TEST_F(HostTest, StopEndsAControlThatWouldWaitForEver) {
    pyr::usbsim::DriverHost host({1, 1});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    pyr::DeviceHandle h = pyr::OpenDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    uint32_t bytes = 0;
    uint8_t alternate[2] = {0, 1};
    ASSERT_TRUE(pyr::DeviceControl(h, 0x222040, alternate, 2, nullptr, 0, &bytes));
    // A one-shot isochronous read of 8 packets that the camera never sends.
    uint8_t block[20] = {3, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    std::vector<uint8_t> out(8 * 28);
    auto read = std::async(std::launch::async, [&] {
        uint32_t n = 0;
        return pyr::DeviceControl(h, 0x222069, block, 20, out.data(), static_cast<uint32_t>(out.size()), &n);
    });
    ASSERT_TRUE(host.Bus()->WaitPendingReads(host.Pnp()->Pdo(0), 3, 2, 20000));
    host.Stop();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(read.get());
    pyr::CloseDevice(h);
}
