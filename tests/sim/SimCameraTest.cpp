#include "camera/sdk/CameraPipe.h"
#include "camera/thermo/DefaultTable.h"
#include "sim/SimCamera.h"
#include "sim/SimFacts.h"
#include "sim/SimPlainCameras.h"
#include "sim/SimScene.h"

#include "platform/Sync.h"
#include "support/Env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <vector>

using pyrsim::SimCamera;
using pyrsim::SimCameraConfig;
using pyrsim::SimScene;

namespace {

SimCameraConfig Config() {
    SimCameraConfig c;
    c.baseName = "SimTest";
    c.sensorWidth = 32;
    c.sensorHeight = 24;
    c.framesPerSecond = 0;
    c.replyTimeoutMs = 200;
    return c;
}

class SimCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cam_.Publish());
        h_ = OpenCameraDevice(cam_.DevicePath().c_str());
        ASSERT_NE(h_, pyr::kNoDevice);
    }
    void TearDown() override { CloseCameraDevice(h_); }

    int Write(const CommandBlock& b) { return PipeWrite(h_, kCommandPipe, 64, b.bytes); }
    uint32_t ReadFrame(std::vector<uint8_t>& buf) {
        uint32_t moved = 0;
        if (DeviceTransfer(h_, kFramePipe, static_cast<uint32_t>(buf.size()), buf.data(), &moved, 1) != 0) return 0;
        return moved;
    }

    pyrtest::ScopedDeviceFolder folder_;
    SimCamera cam_{Config()};
    pyr::DeviceHandle h_ = pyr::kNoDevice;
};

uint16_t Pixel16(const std::vector<uint8_t>& b, size_t i) { return static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8); }

} // namespace

TEST_F(SimCameraTest, LogsCommandsInOrderAndKeepsTheirState) {
    const CommandBlock sent[] = {
        CommandBlock(CMD_SET_BIT_DEPTH, {0}),  CommandBlock(CMD_WRITE_REGISTER, {14, 12}),
        CommandBlock(CMD_RESET),               FrameSizeCommand(76800),
        CommandBlock(CMD_SET_OUTPUT, {0x05}),  CommandBlock(CMD_CAMERA_PARAM, {0x65, 3, 7, 0x12, 0x34}),
        CommandBlock(CMD_START_FRAME),
    };
    for (const auto& b : sent) ASSERT_EQ(Write(b), kPipeOk);
    const auto log = cam_.Commands();
    ASSERT_EQ(log.size(), 6u);  // start-frame blocks are counted, not logged
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], sent[i]) << i;
    EXPECT_EQ(cam_.StartFrameCount(), 1u);
    EXPECT_FALSE(cam_.SixteenBit());
    EXPECT_EQ(cam_.Register(14), 12);
    EXPECT_EQ(cam_.FrameSize(), 76800u);
    EXPECT_EQ(cam_.OutputPattern(), 0x05);
    EXPECT_EQ(cam_.CameraParam(7), 0x1234);
    EXPECT_EQ(cam_.CommandsWithCode(CMD_RESET).size(), 1u);
}

TEST_F(SimCameraTest, RepliesComeAsDecoyThenAnswer) {
    cam_.SetRegister(9, 0x42);
    cam_.SetWord(0, 5, 0xBEEF);
    cam_.SetParam(3, 0x0102);
    struct Case {
        CommandBlock command;
        uint8_t b0, b1;
    } cases[] = {
        {CommandBlock(CMD_READ_REGISTER, {9}), 0x42, 0x00},
        {CommandBlock(CMD_READ_WORD, {0, 5}), 0xEF, 0xBE},  // low byte first
        {CommandBlock(CMD_READ_PARAM, {3}), 0x01, 0x02},    // high byte first
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Write(c.command), kPipeOk);
        CommandBlock decoy, reply;
        ASSERT_EQ(PipeRead(h_, kReplyPipe, 64, decoy.bytes), kPipeOk);
        ASSERT_EQ(PipeRead(h_, kReplyPipe, 64, reply.bytes), kPipeOk);
        EXPECT_NE(decoy, reply);
        EXPECT_EQ(reply[0], c.b0);
        EXPECT_EQ(reply[1], c.b1);
    }
    // No reply waiting: the read fails after the reply time-out.
    CommandBlock none;
    EXPECT_EQ(PipeRead(h_, kReplyPipe, 64, none.bytes), kPipeFailed);
}

TEST_F(SimCameraTest, FramesFillTheRequestedLengthWithThePattern) {
    cam_.SetTestPattern(true);
    cam_.SetFrameWidth(10);
    // 16-bit: 3 full rows of 10 pixels, then 4 bytes left over.
    std::vector<uint8_t> frame(64);
    ASSERT_EQ(ReadFrame(frame), 64u);
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(Pixel16(frame, i), SimCamera::PatternPixel(0, i)) << i;
    EXPECT_EQ(frame[60] | frame[61] | frame[62] | frame[63], 0);
    ASSERT_EQ(ReadFrame(frame), 64u);
    EXPECT_EQ(Pixel16(frame, 0), 1u);  // frame number
    EXPECT_EQ(Pixel16(frame, 5), SimCamera::PatternPixel(1, 5));

    ASSERT_EQ(Write(CommandBlock(CMD_SET_BIT_DEPTH, {0})), kPipeOk);
    std::vector<uint8_t> eight(20);
    ASSERT_EQ(ReadFrame(eight), 20u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(eight[i], SimCamera::PatternPixel(2, i) >> 6) << i;
    EXPECT_EQ(cam_.FramesDelivered(), 3u);
}

TEST_F(SimCameraTest, ManualReleaseHoldsFramesBack) {
    cam_.SetManualRelease(true);
    std::vector<uint8_t> frame(128);
    auto pending = std::async(std::launch::async, [&] { return ReadFrame(frame); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    cam_.ReleaseFrames(1);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), 128u);
    EXPECT_TRUE(cam_.WaitFramesDelivered(1, 1000));
}

TEST_F(SimCameraTest, FramesArePacedAtTheRate) {
    cam_.SetFrameRate(50.0);
    std::vector<uint8_t> frame(256);
    const uint64_t t0 = pyr::TickCount64();
    for (int i = 0; i < 11; ++i) ASSERT_EQ(ReadFrame(frame), 256u);
    // Ten periods of 20 ms at least lie between the first and the last frame.
    EXPECT_GE(pyr::TickCount64() - t0, 190u);
}

TEST_F(SimCameraTest, InjectedFaults) {
    std::vector<uint8_t> frame(1024);
    cam_.InjectShortFrames(2);
    EXPECT_EQ(ReadFrame(frame), 512u);
    EXPECT_EQ(ReadFrame(frame), 512u);
    EXPECT_EQ(ReadFrame(frame), 1024u);
    cam_.InjectFailedFrames(1);
    EXPECT_EQ(ReadFrame(frame), 0u);
    EXPECT_EQ(ReadFrame(frame), 1024u);

    // A stalled read ends when its handle is closed from another thread.
    cam_.SetStall(true);
    pyr::DeviceHandle other = OpenCameraDevice(cam_.DevicePath().c_str());
    auto pending = std::async(std::launch::async, [&] {
        std::vector<uint8_t> f(1024);
        uint32_t moved = 0;
        return DeviceTransfer(other, kFramePipe, 1024, f.data(), &moved, 1);
    });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    pyr::CancelDeviceIo(other);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), -1);
    CloseCameraDevice(other);
    cam_.SetStall(false);
    EXPECT_EQ(ReadFrame(frame), 1024u);

    // A vanished device fails its open handles and cannot be opened; it can come back.
    cam_.Vanish();
    EXPECT_EQ(ReadFrame(frame), 0u);
    EXPECT_EQ(OpenCameraDevice(cam_.DevicePath().c_str()), pyr::kNoDevice);
    ASSERT_TRUE(cam_.Reappear());
    pyr::DeviceHandle back = OpenCameraDevice(cam_.DevicePath().c_str());
    EXPECT_NE(back, pyr::kNoDevice);
    CloseCameraDevice(back);
}

// Only the four pipe-transfer codes are served; any other code gets the
// status a device gives for a code it does not serve.
TEST_F(SimCameraTest, CodesItDoesNotServeAreInvalidDeviceRequests) {
    const uint32_t pipe = kCommandPipe;
    uint8_t out[64] = {};
    for (uint32_t code : {0x222000u, 0x222074u, 0x222040u, 0x22204Cu}) {
        uint32_t n = 0, st = 0;
        EXPECT_FALSE(pyr::DeviceControl(h_, code, &pipe, 4, out, sizeof out, &n, &st)) << code;
        EXPECT_EQ(st, pyr::kStatusInvalidDeviceRequest) << code;
    }
    std::vector<uint8_t> frame(1024);
    EXPECT_EQ(ReadFrame(frame), 1024u);  // the handle still serves
}

// A model adds its own answers on top of the common commands.
class ModelCamera : public SimCamera {
public:
    ModelCamera() : SimCamera(Config()) {}
    ~ModelCamera() override { Shutdown(); }

protected:
    bool OnCommand(const CommandBlock& b, CommandBlock& reply) override {
        if (b.code() == CMD_READ_PARAM && b[1] == 0x01) {  // two-byte id 0x01xx
            reply[0] = 0xAA;
            reply[1] = b[2];
            return true;
        }
        return SimCamera::OnCommand(b, reply);
    }
};

TEST(SimCameraModel, SubclassAnswersItsOwnCommands) {
    pyrtest::ScopedDeviceFolder folder;
    ModelCamera cam;
    cam.SetRegister(1, 7);
    ASSERT_TRUE(cam.Publish());
    CommandBlock own(CMD_READ_PARAM, {0x01, 0x33});
    ASSERT_EQ(SendCommandBlock(cam.DevicePath().c_str(), own, true), CommandResult::Ok);
    EXPECT_EQ(own[0], 0xAA);
    EXPECT_EQ(own[1], 0x33);
    CommandBlock common(CMD_READ_REGISTER, {1});
    ASSERT_EQ(SendCommandBlock(cam.DevicePath().c_str(), common, true), CommandResult::Ok);
    EXPECT_EQ(common[0], 7);
}

TEST(SimScene, DeterministicMovingFourteenBitScene) {
    SimScene a, b;
    const int w = 160, h = 120;
    std::vector<uint16_t> f0(w * h), f0b(w * h), f90(w * h);
    a.Render(0, f0.data(), w, h);
    b.Render(0, f0b.data(), w, h);
    a.Render(90, f90.data(), w, h);
    EXPECT_EQ(f0, f0b);
    EXPECT_NE(f0, f90);
    EXPECT_LE(*std::max_element(f0.begin(), f0.end()), 16383);

    // The background warms from left to right.
    auto columnMean = [&](int x) {
        double s = 0;
        for (int y = 0; y < h; ++y) s += f0[y * w + x];
        return s / h;
    };
    EXPECT_LT(columnMean(0) + 300, columnMean(w - 1));
    // Warm bodies and the hot spot are there.
    const uint16_t bodyRaw = pyrsim::DefaultRawForTemperature(34.0);
    const uint16_t hotRaw = pyrsim::DefaultRawForTemperature(85.0);
    const auto warm = std::count_if(f0.begin(), f0.end(), [&](uint16_t v) { return v > bodyRaw - 30; });
    const auto hot = std::count_if(f0.begin(), f0.end(), [&](uint16_t v) { return v > hotRaw - 30; });
    EXPECT_GT(warm, 100);
    EXPECT_GT(hot, 0);
    EXPECT_LT(hot, 40);
    // Noise: neighbouring background pixels differ.
    int differing = 0;
    for (int x = 1; x < 40; ++x) differing += f0[(h - 1) * w + x] != f0[(h - 1) * w + x - 1];
    EXPECT_GT(differing, 10);
    EXPECT_EQ(pyrsim::DefaultRawForTemperature(-100.0), 0);
    EXPECT_EQ(pyrsim::DefaultRawForTemperature(200.0), 16383);
}

// The scene is made through the shipped default table, so reading a frame
// back through that table gives the temperatures the scene was made from.
TEST(SimScene, ReadsBackThroughTheShippedTable) {
    ThermoTable table;
    const std::vector<ThermoPair> pairs = DefaultTablePairs();
    ASSERT_TRUE(table.SetPairs(pairs.data(), pairs.size()));
    ASSERT_TRUE(table.BuildLookup(true));
    for (double t : {-10.0, 0.0, 21.5, 34.0, 85.0, 140.0}) {
        const uint16_t raw = pyrsim::DefaultRawForTemperature(t);
        EXPECT_NEAR(table.RawToTemperature(raw, 1.0f), t, 0.03) << t;
    }
    pyrsim::SceneOptions options;
    options.noiseRaw = 0;
    options.bodies = 0;
    pyrsim::SimScene scene(options);
    std::vector<uint16_t> frame(64 * 48);
    scene.Render(0, frame.data(), 64, 48);
    const float corner = table.RawToTemperature(frame[0], 1.0f);
    EXPECT_NEAR(corner, options.backgroundLow, 0.5);
}

namespace {

// A converter camera whose frames a test renders by number.
struct ConverterFrames : pyrsim::SimPelundCamera {
    explicit ConverterFrames(int type) : pyrsim::SimPelundCamera(type) {}
    using pyrsim::SimPelundCamera::RenderFrame;
};

} // namespace

// A video converter sends blanking around its picture. The scene lies in the
// picture, so the hot spot and the warm bodies never wander into columns or
// rows the program does not take, nor into the border the automatic display
// range leaves out (20 pixels); the blanking carries nothing.
TEST(SimConverterCamera, TheSceneStaysInsideThePictureThroughAWholeCycle) {
    constexpr int kBorder = 20;
    constexpr uint64_t kHotSpotCycle = 600;  // frames of one crossing of the hot spot
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        const pyrsim::SimTypeFacts& f = *pyrsim::SimTypeFactsFor(type);
        ASSERT_GT(f.pictureWidth, 0);
        ConverterFrames cam(type);
        const int width = f.frameWidth, rows = f.frameRows;
        std::vector<uint8_t> out(size_t(width) * size_t(rows) * 2);
        for (uint64_t index = 0; index < kHotSpotCycle; index += (type == 0 ? 5 : 23)) {
            SCOPED_TRACE(index);
            cam.RenderFrame(index, out, true);
            size_t hottest = 0;
            bool blankingEmpty = true;
            for (size_t i = 0; i < size_t(width) * size_t(rows); ++i) {
                const int x = int(i % size_t(width)), y = int(i / size_t(width));
                const bool inPicture = x >= f.pictureX && x < f.pictureX + f.pictureWidth && y >= f.pictureY &&
                                       y < f.pictureY + f.pictureHeight;
                if (!inPicture) blankingEmpty = blankingEmpty && Pixel16(out, i) == 0;
                if (Pixel16(out, i) > Pixel16(out, hottest)) hottest = i;
            }
            EXPECT_TRUE(blankingEmpty);
            const int hx = int(hottest % size_t(width)) - f.pictureX, hy = int(hottest / size_t(width)) - f.pictureY;
            EXPECT_GE(hx, kBorder);
            EXPECT_LT(hx, f.pictureWidth - kBorder);
            EXPECT_GE(hy, kBorder);
            EXPECT_LT(hy, f.pictureHeight - kBorder);
        }
    }
}
