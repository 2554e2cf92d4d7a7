/*
 * Tests the camera pipe layer against a simulated camera. Control codes and command block bytes
 * are checked with no device present. A fixture then publishes a SimCamera, and the tests open it,
 * write command blocks, read replies and frames, and inspect the commands the simulator logged.
 * The simulator's injected faults (failed writes, short or failed frames, a camera that answers
 * once) drive the error paths, so those tests read the return codes of PipeRead, PipeWrite,
 * DeviceTransfer and DeviceTransferLarge.
 */
#include "camera/sdk/CameraPipe.h"

#include "sim/SimCamera.h"
#include "support/Env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds the simulator settings. The tests open the device by the base name followed by the
// instance number, so the defaults make "PipeTest-0" the only published path.
pyrsim::SimCameraConfig Config(const char* base = "PipeTest", int instance = 0) {
    pyrsim::SimCameraConfig c;
    c.baseName = base;
    c.instance = instance;
    c.replyTimeoutMs = 200;
    c.framesPerSecond = 0;
    return c;
}

} // namespace

TEST(CameraPipe, ControlCodesAreThePipeTransferCodes) {
    struct Case {
        uint32_t code;
        uint32_t function;
        uint32_t method;
    } cases[] = {
        {IOCTL_CAM_BULK_OUTDIRECT, 0x813, pyr::kMethodOutDirect},
        {IOCTL_CAM_BULK_INDIRECT, 0x814, pyr::kMethodInDirect},
        {IOCTL_CAM_BULK_LARGE_OUTDIRECT, 0x829, pyr::kMethodOutDirect},
        {IOCTL_CAM_BULK_LARGE_INDIRECT, 0x82A, pyr::kMethodInDirect},
    };
    // Each code must equal ControlCode built from 0x22, its function number and its transfer
    // method; a failing case prints the code in hex.
    for (const Case& c : cases) EXPECT_EQ(c.code, pyr::ControlCode(0x22, c.function, c.method)) << std::hex << c.code;
}

TEST(CameraPipe, FrameSizeCommandCarriesSizeLowByteFirst) {
    // 76800 is 0x12C00, so after the command byte its four bytes, low byte first, are 00 2C 01 00;
    // every later byte of the block must stay zero.
    const CommandBlock b = FrameSizeCommand(76800);
    const uint8_t expected[5] = {CMD_SET_FRAME_SIZE, 0x00, 0x2C, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(b.bytes, expected, 5));
    for (size_t i = 5; i < kCommandBlockBytes; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(CameraPipe, ArgumentChecksComeBeforeAnyControl) {
    uint8_t buf[64] = {};
    uint32_t moved = 7;
    // A null buffer is reported first, even with a null handle.
    EXPECT_EQ(DeviceTransfer(pyr::kNoDevice, 0, 64, nullptr, &moved, 0), -2);
    EXPECT_EQ(DeviceTransferLarge(pyr::kNoDevice, 2, 64, nullptr, &moved, 1), -2);
    // Once a buffer is given, a missing handle is what fails: the transfers return -3 and the pipe
    // calls return kPipeNoHandle.
    EXPECT_EQ(DeviceTransfer(pyr::kNoDevice, 0, 64, buf, &moved, 1), -3);
    EXPECT_EQ(DeviceTransferLarge(pyr::kNoDevice, 0, 64, buf, &moved, 1), -3);
    EXPECT_EQ(PipeRead(pyr::kNoDevice, 1, 64, buf), kPipeNoHandle);
    EXPECT_EQ(PipeWrite(pyr::kNoDevice, 0, 64, buf), kPipeNoHandle);
    pyr::DeviceHandle none = pyr::kNoDevice;
    // Closing a handle that is already kNoDevice returns 0, while closing an open one returns 1.
    EXPECT_EQ(CloseCameraDevice(none), 0);
}

// folder_ is declared before cam_, so the folder exists when the camera is built and outlives it;
// SetUp publishes the camera before each test body runs.
class CameraPipeDevice : public ::testing::Test {
protected:
    pyrtest::ScopedDeviceFolder folder_;
    pyrsim::SimCamera cam_{Config()};
    void SetUp() override { ASSERT_TRUE(cam_.Publish()); }
};

TEST_F(CameraPipeDevice, AbsentInstanceFailsToOpenAndSendsNothing) {
    // Only instance 0 is published, so instance 1 and a null path both fail to open, and
    // SendCommandBlock on the missing path returns NoDevice without the camera logging anything.
    EXPECT_EQ(OpenCameraDevice("\\\\.\\PipeTest-1"), pyr::kNoDevice);
    EXPECT_EQ(OpenCameraDevice(nullptr), pyr::kNoDevice);
    CommandBlock reset(CMD_RESET);
    EXPECT_EQ(SendCommandBlock("\\\\.\\PipeTest-1", reset, false), CommandResult::NoDevice);
    EXPECT_TRUE(cam_.Commands().empty());

    pyr::DeviceHandle h = OpenCameraDevice("\\\\.\\PipeTest-0");
    ASSERT_NE(h, pyr::kNoDevice);
    EXPECT_EQ(CloseCameraDevice(h), 1);
    // CloseCameraDevice resets the caller's handle to kNoDevice.
    EXPECT_EQ(h, pyr::kNoDevice);
}

TEST_F(CameraPipeDevice, ReplyIsTheSecondBlock) {
    // The word at (1, 0) is 0x8000. A send that asks for a reply overwrites the block with the
    // reply, so the block then holds 00 80 low byte first, while the log still shows the command
    // as it was sent.
    cam_.SetWord(1, 0, 0x8000);
    CommandBlock block(CMD_READ_WORD, {1, 0});
    ASSERT_EQ(SendCommandBlock(cam_.DevicePath().c_str(), block, true), CommandResult::Ok);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x80);
    EXPECT_EQ(block[2], 0x00);  // not the decoy's bytes
    ASSERT_EQ(cam_.Commands().size(), 1u);
    EXPECT_EQ(cam_.Commands()[0], CommandBlock(CMD_READ_WORD, {1, 0}));
}

TEST_F(CameraPipeDevice, CameraThatAnswersOnceFailsTheCommand) {
    // With SetAnswerOnce, the first reply read succeeds and the second fails. SendCommandBlock
    // reads two reply blocks, so this camera makes it fail.
    cam_.SetAnswerOnce(true);
    pyr::DeviceHandle h = OpenCameraDevice(cam_.DevicePath().c_str());
    ASSERT_NE(h, pyr::kNoDevice);
    CommandBlock block(CMD_READ_REGISTER, {3});
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.bytes), kPipeOk);
    EXPECT_EQ(PipeRead(h, kReplyPipe, 64, block.bytes), kPipeOk);
    EXPECT_EQ(PipeRead(h, kReplyPipe, 64, block.bytes), kPipeFailed);
    CloseCameraDevice(h);

    CommandBlock again(CMD_READ_REGISTER, {3});
    EXPECT_EQ(SendCommandBlock(cam_.DevicePath().c_str(), again, true), CommandResult::Failed);
}

// Each case sends a payload one byte longer than the length given, numbered from 1. For 70, only
// bytes 1 to 63 reach block positions 1 to 63. For 4, bytes 1 to 4 go in and the fifth does not.
TEST_F(CameraPipeDevice, BusPayloadIsCutTo63Bytes) {
    struct Case {
        size_t length;
        size_t sent;
    } cases[] = {{70, 63}, {63, 63}, {4, 4}, {0, 0}};
    for (const Case& c : cases) {
        cam_.ClearCommands();
        std::vector<uint8_t> payload(c.length + 1);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
        pyr::DeviceHandle h = OpenCameraDevice(cam_.DevicePath().c_str());
        EXPECT_EQ(WriteBusBytes(h, c.length, payload.data()), kPipeOk);
        CloseCameraDevice(h);
        const auto log = cam_.Commands();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0][0], CMD_WRITE_BUS);
        for (size_t i = 1; i < kCommandBlockBytes; ++i) {
            // Position i holds payload byte i while i is within the sent count, and zero after it,
            // so the extra payload byte must never appear.
            EXPECT_EQ(log[0][i], i <= c.sent ? payload[i - 1] : 0) << c.length << " byte " << i;
        }
    }
}

TEST_F(CameraPipeDevice, FailedOrShortTransfersGive12) {
    pyr::DeviceHandle h = OpenCameraDevice(cam_.DevicePath().c_str());
    ASSERT_NE(h, pyr::kNoDevice);
    CommandBlock block(CMD_RESET);
    // One injected write failure fails only the next PipeWrite; the write after it succeeds.
    cam_.InjectFailedWrites(1);
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.bytes), kPipeFailed);
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.bytes), kPipeOk);

    std::vector<uint8_t> frame(2048);
    // One short frame fails PipeRead on the frame pipe; the next DeviceTransfer then moves the
    // full 2048 bytes and returns 0.
    cam_.InjectShortFrames(1, 1000);
    EXPECT_EQ(PipeRead(h, kFramePipe, 2048, frame.data()), kPipeFailed);
    uint32_t moved = 0;
    EXPECT_EQ(DeviceTransfer(h, kFramePipe, 2048, frame.data(), &moved, 1), 0);
    EXPECT_EQ(moved, 2048u);
    cam_.InjectFailedFrames(1);
    // The injected frame failure makes DeviceTransfer return -1, and the following
    // DeviceTransferLarge gets a whole frame again.
    EXPECT_EQ(DeviceTransfer(h, kFramePipe, 2048, frame.data(), &moved, 1), -1);
    EXPECT_EQ(DeviceTransferLarge(h, kFramePipe, 2048, frame.data(), &moved, 1), 0);
    EXPECT_EQ(moved, 2048u);

    // A closed handle fails like a failed control.
    pyr::DeviceHandle stale = h;
    CloseCameraDevice(h);
    // stale still holds the value h had before CloseCameraDevice reset it.
    EXPECT_EQ(DeviceTransfer(stale, kFramePipe, 2048, frame.data(), &moved, 1), -1);
    EXPECT_EQ(PipeRead(stale, kReplyPipe, 64, block.bytes), kPipeFailed);
}
