/*
 * Checks the thermal models and the converter camera through a CameraDevice filled by kind, each
 * against a simulated camera published before the fill, so the fill's own open is already in the
 * simulator's command log. Each recorded command block is turned into short text, and a whole
 * sequence is compared in one expectation that reads plainly on failure. The thermal fixture runs
 * every test once per model row, with that model's sizes and its open sequence. The remaining
 * tests cover windows, sensor and register reads, bus writes, digital output, streaming, and a
 * camera that was never published.
 */
#include "camera/device/CameraDevice.h"
#include "camera/device/CameraKind.h"
#include "camera/sdk/PelundLib.h"
#include "camera/sdk/TolvexThermal.h"
#include "sim/SimPlainCameras.h"

#include "platform/Sync.h"
#include "support/Env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using pyrsim::SimCameraConfig;
using pyrsim::SimPelundCamera;
using pyrsim::SimTolvexThermalCamera;

namespace {

// A block as "{10, 1}": the code and the bytes up to the last non-zero one.
std::string Text(const CommandBlock& b) {
    // Trailing zero bytes are dropped but inner ones are kept: a block of 9, 0, 44, 1 and then
    // zeros prints "{9, 0, 44, 1}". An all-zero block keeps byte 0 and prints "{0}".
    size_t last = 0;
    for (size_t i = 0; i < kCommandBlockBytes; ++i)
        if (b[i] != 0) last = i;
    std::string s = "{";
    for (size_t i = 0; i <= last; ++i) s += (i ? ", " : "") + std::to_string(b[i]);
    return s + "}";
}

// Keeps the log's order, so a reordered send fails the comparison just like a wrong byte.
std::vector<std::string> Texts(const std::vector<CommandBlock>& blocks) {
    std::vector<std::string> out;
    for (const CommandBlock& b : blocks) out.push_back(Text(b));
    return out;
}

SimCameraConfig QuietConfig(int instance = 0) {
    SimCameraConfig c;
    c.instance = instance;
    c.framesPerSecond = 200;
    c.replyTimeoutMs = 300;
    return c;
}

// openSequence is every block the open sends, in order, as Text prints it.
struct ThermalCase {
    const char* name;
    SimTolvexThermalCamera::Model model;
    int32_t kind;
    int32_t width, height;
    std::vector<std::string> openSequence;
};

// The bytes after 9 are the frame size low byte first: 320 × 240 = 76,800 gives 0, 44, 1, and 640
// × 480 = 307,200 gives 0, 176, 4. The 37 blocks then set index 0 to 3 to the same bytes, and only
// the K25 row ends with the two extra 6 blocks.
const ThermalCase kThermalCases[] = {
    {"K25", SimTolvexThermalCamera::Model::K25, CameraKindTolvexK25, 320, 240,
     {"{10, 1}", "{37, 14, 12}", "{6}", "{1}", "{9, 0, 44, 1}", "{37}", "{37, 1, 44}", "{37, 2, 1}", "{37, 3}",
      "{37, 6, 16}", "{37, 6}"}},
    {"K27", SimTolvexThermalCamera::Model::K27, CameraKindTolvexK27, 640, 480,
     {"{10, 1}", "{37, 14, 12}", "{6}", "{1}", "{9, 0, 176, 4}", "{37}", "{37, 1, 176}", "{37, 2, 4}", "{37, 3}"}},
};

// folder_ is declared first, so it exists before the simulator publishes and is destroyed after
// device_ and sim_.
class ThermalModelTest : public ::testing::TestWithParam<ThermalCase> {
protected:
    void SetUp() override {
        sim_ = std::make_unique<SimTolvexThermalCamera>(GetParam().model, QuietConfig());
        ASSERT_TRUE(sim_->Publish());
        ASSERT_TRUE(device_.Fill(GetParam().kind));
        // The cast depends on Fill having made the thermal SDK object for this kind.
        cam_ = static_cast<CTolvexThermalSdk*>(device_.camera);
    }

    pyrtest::ScopedDeviceFolder folder_;
    std::unique_ptr<SimTolvexThermalCamera> sim_;
    CameraDevice device_;
    CTolvexThermalSdk* cam_ = nullptr;
};

TEST_P(ThermalModelTest, OpensWithItsCommandSequenceAndFullSensorWindow) {
    const ThermalCase& c = GetParam();
    EXPECT_EQ(Texts(sim_->Commands()), c.openSequence);
    EXPECT_EQ(sim_->FrameSize(), static_cast<uint32_t>(c.width * c.height));
    EXPECT_EQ(sim_->RegisterFrameSize(), static_cast<uint32_t>(c.width * c.height));
    EXPECT_EQ(cam_->GetDeviceIndex(), 0);
    EXPECT_EQ(cam_->IsDevicePresent(0), 1);
    EXPECT_EQ(cam_->IsDevicePresent(1), 0);
    EXPECT_EQ(cam_->outputWidth, c.width);
    EXPECT_EQ(cam_->outputRows, c.height);
    EXPECT_EQ(cam_->windowWidth, c.width);
    EXPECT_EQ(cam_->windowHeight, c.height);
    // The thermal open sets up four ring slots; the converter camera has none after its open.
    EXPECT_EQ(cam_->ringCount, 4);
    EXPECT_EQ(cam_->capture.largeTransfer, 0);

    // The live window asks for 16-bit pixels next.
    sim_->ClearCommands();
    // Only the mode block differs from the open: 13 in place of 12 after 14.
    EXPECT_EQ(device_.SetTransferBits(1), 1);
    EXPECT_EQ(Texts(sim_->Commands()), (std::vector<std::string>{"{10, 1}", "{37, 14, 13}"}));
    EXPECT_EQ(cam_->sixteenBit, 1);

    // Open by the record: the same sequence again; an instance above 7 is refused untouched.
    sim_->ClearCommands();
    EXPECT_EQ(device_.Open(0, 1), 0);
    EXPECT_EQ(Texts(sim_->Commands()), c.openSequence);
    sim_->ClearCommands();
    // Instance 8 gives 22, and nothing is sent or changed: width and index stay from the earlier
    // open.
    EXPECT_EQ(device_.Open(8, 1), 22);
    EXPECT_TRUE(sim_->Commands().empty());
    EXPECT_EQ(cam_->outputWidth, c.width);
    EXPECT_EQ(device_.GetDeviceIndex(), 0);
}

TEST_P(ThermalModelTest, SetWindowRefusesBadWindowsBeforeSendingAnything) {
    const ThermalCase& c = GetParam();
    const int32_t W = c.width, H = c.height;
    // Expected 0 means taken and 1 means refused. A one-pixel offset of a full window, a width
    // below 4 or a height below 3, and binning 4, 16, 19 or −1 are refused, while binning 3, 17
    // and 18 pass. An x near the top of int32 is refused too, since x plus 32 is past INT32_MAX.
    struct Window { int32_t x, y, w, h, binning; int expected; } windows[] = {
        {0, 0, W, H, 0, 0},        {1, 0, W, H, 0, 1},       {0, 1, W, H, 0, 1},
        {-1, 0, 8, 8, 0, 1},       {0, -1, 8, 8, 0, 1},      {0, 0, 3, 8, 0, 1},
        {0, 0, 8, 2, 0, 1},        {0, 0, 4, 3, 0, 0},       {W - 4, H - 3, 4, 3, 0, 0},
        {0, 0, W, H, 3, 0},        {0, 0, W, H, 4, 1},       {0, 0, W, H, 16, 1},
        {0, 0, W, H, 17, 0},       {0, 0, W, H, 18, 0},      {0, 0, W, H, 19, 1},
        {0, 0, W, H, -1, 1},       {0x7FFFFFF0, 0, 32, 8, 0, 1},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(testing::Message() << w.x << "," << w.y << " " << w.w << "x" << w.h << " b" << w.binning);
        sim_->ClearCommands();
        EXPECT_EQ(device_.SetWindow(w.x, w.y, w.w, w.h, w.binning), w.expected);
        // A refusal must leave no command and keep the full window with zero binning.
        if (w.expected == 1) {
            EXPECT_TRUE(sim_->Commands().empty());
            EXPECT_EQ(cam_->windowWidth, W);
            EXPECT_EQ(cam_->outputWidth, W);
            EXPECT_EQ(cam_->binning, 0);
        } else {
            EXPECT_EQ(cam_->windowWidth, w.w);
            EXPECT_EQ(cam_->outputRows, w.h);
            EXPECT_EQ(cam_->binning, w.binning);
            EXPECT_FALSE(sim_->Commands().empty());
            // Restores the full window, so each row starts from the same state.
            ASSERT_EQ(device_.SetWindow(0, 0, W, H, 0), 0);
        }
    }
}

TEST_P(ThermalModelTest, SmallWindowSendsOnlyTheFrameSize) {
    sim_->ClearCommands();
    // 100 × 50 = 5,000 bytes, rounded up to 5 × 1024 = 5,120, which is 0x1400; registers 0 to 3
    // then hold 0x00, 0x14, 0x00, 0x00.
    ASSERT_EQ(device_.SetWindow(10, 10, 100, 50, 0), 0);
    EXPECT_EQ(cam_->frameBytes, 5120);
    EXPECT_EQ(sim_->FrameSize(), 5120u);
    EXPECT_EQ(sim_->Register(0), 0x00);
    EXPECT_EQ(sim_->Register(1), 0x14);
    EXPECT_EQ(sim_->Register(2), 0x00);
    EXPECT_EQ(sim_->Register(3), 0x00);
    EXPECT_EQ(cam_->outputWidth, 100);
    EXPECT_EQ(cam_->outputRows, 50);
    EXPECT_EQ(cam_->windowX, 10);
    EXPECT_EQ(cam_->windowY, 10);
    std::vector<std::string> expected = {"{9, 0, 20}", "{37}", "{37, 1, 20}", "{37, 2}", "{37, 3}"};
    if (GetParam().model == SimTolvexThermalCamera::Model::K25) {
        expected.push_back("{37, 6, 16}");
        expected.push_back("{37, 6}");
    }
    EXPECT_EQ(Texts(sim_->Commands()), expected);
}

TEST_P(ThermalModelTest, SensorWordGivesTheInternalTemperature) {
    // The word is degrees times 256 in two's complement: 30 gives 0x1E00, −10 gives 0xF600 and 0.5
    // gives 0x0080.
    struct Case { double celsius; uint16_t word; float expected; } cases[] = {
        {30.0, 0x1E00, 30.0f}, {-10.0, 0xF600, -10.0f}, {0.5, 0x0080, 0.5f}, {-0.5, 0xFF80, -0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        sim_->SetSensorTemperature(c.celsius);
        sim_->ClearCommands();
        uint16_t raw = 0xFFFF;
        ASSERT_EQ(device_.GetSensorRaw(&raw), 1);
        // Shifting by 7 leaves half-degree steps in 9 bits. For −10, 0xF600 >> 7 is 492, and 492 −
        // 512 = −20 half degrees. For −0.5, 0xFF80 >> 7 is 511, which is −1 half degree.
        EXPECT_EQ(raw, c.word >> 7);
        EXPECT_EQ(HalfDegreeTemperature(raw), c.expected);
        // Any register index reads the same sensor word.
        EXPECT_EQ(device_.ReadRegister(256), c.word);
        EXPECT_EQ(device_.ReadRegister(3), c.word);
        // One raw read and two register reads each send the same {5, 1}, whatever the index.
        EXPECT_EQ(Texts(sim_->Commands()), (std::vector<std::string>{"{5, 1}", "{5, 1}", "{5, 1}"}));
    }
    sim_->SetWord(1, 0, 0x8000);
    uint16_t raw = 0;
    ASSERT_EQ(device_.GetSensorRaw(&raw), 1);
    // 0x8000 >> 7 = 256, the lowest value in the 9 bits.
    EXPECT_EQ(raw, 256);

    // A camera that answers only once: the read fails and the output is untouched.
    sim_->SetAnswerOnce(true);
    // The failed read must leave this value in place.
    raw = 1234;
    EXPECT_EQ(device_.GetSensorRaw(&raw), 0);
    EXPECT_EQ(raw, 1234);
    EXPECT_EQ(device_.ReadRegister(0), 0);
}

TEST_P(ThermalModelTest, RegisterWritesGoOverTheBus) {
    sim_->ClearCommands();
    EXPECT_EQ(device_.WriteRegister(7, 1), 1);
    EXPECT_EQ(device_.WriteRegister(0, 0x1234), 1);
    // The word goes high byte first: 0x1234 is sent as 18, 52 after bank 0 and register 0.
    EXPECT_EQ(Texts(sim_->Commands()), (std::vector<std::string>{"{4, 0, 7, 0, 1}", "{4, 0, 0, 18, 52}"}));
    EXPECT_EQ(sim_->BusWord(0, 0), 0x1234);
    sim_->InjectFailedWrites(1);
    // One injected bus failure turns the next write into 0.
    EXPECT_EQ(device_.WriteRegister(7, 1), 0);
    // Digital output is the converter cameras' only.
    sim_->ClearCommands();
    EXPECT_EQ(device_.SetDigitalOutput(5), 0);
    EXPECT_TRUE(sim_->Commands().empty());
}

TEST_P(ThermalModelTest, StreamsTheWindowAtSixteenBits) {
    const ThermalCase& c = GetParam();
    sim_->SetTestPattern(true);
    ASSERT_EQ(device_.SetWindow(0, 0, c.width, c.height, 0), 0);
    ASSERT_EQ(device_.SetTransferBits(1), 1);
    ASSERT_EQ(device_.StartPreview(), 0);
    std::vector<uint16_t> frame(static_cast<size_t>(c.width) * c.height, 0xFFFF);
    int got = 0;
    // Only a status of 3 is read; 1 fails the test, and any other status polls again, up to 200
    // times.
    for (int tries = 0; tries < 200 && got < 3; ++tries) {
        const int stat = device_.GetPreviewStat();
        ASSERT_NE(stat, 1);
        if (stat != 3) continue;
        ASSERT_EQ(device_.GetPreviewImage(frame.data(), 0, 0, 1, 0), 0);
        // Pixels 0 and 1 carry the frame number; the rest follow the pattern of that frame.
        const uint64_t n = frame[0] | static_cast<uint64_t>(frame[1]) << 14;
        for (size_t i : {size_t{2}, size_t{1000}, frame.size() - 1}) {
            EXPECT_EQ(frame[i], SimTolvexThermalCamera::PatternPixel(n, i)) << i;
        }
        ++got;
    }
    EXPECT_EQ(got, 3);
    // No window change under a running preview; it succeeds once stopped.
    sim_->ClearCommands();
    // While the preview runs, the call returns 1 and no frame-size block goes out.
    EXPECT_EQ(device_.SetWindow(0, 0, 64, 48, 0), 1);
    EXPECT_TRUE(sim_->CommandsWithCode(CMD_SET_FRAME_SIZE).empty());
    EXPECT_EQ(cam_->outputWidth, c.width);
    EXPECT_EQ(device_.StopPreview(), 0);
    EXPECT_EQ(device_.SetWindow(0, 0, 64, 48, 0), 0);
    EXPECT_EQ(cam_->outputWidth, 64);
    // After StopPreview the status reads 0.
    EXPECT_EQ(device_.GetPreviewStat(), 0);
}

// Names each instance after its row, as Models/ThermalModelTest.X/K25.
INSTANTIATE_TEST_SUITE_P(Models, ThermalModelTest, ::testing::ValuesIn(kThermalCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PelundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Publish());
        ASSERT_TRUE(device_.Fill(CameraKindPelund));
        cam_ = static_cast<CPelundLib*>(device_.camera);
    }

    pyrtest::ScopedDeviceFolder folder_;
    SimPelundCamera sim_{0, QuietConfig()};
    CameraDevice device_;
    CPelundLib* cam_ = nullptr;
};

TEST_F(PelundTest, OpensWithDepthAndReset) {
    // The depth block loses its zero byte in Text; the camera stays at 8 bits.
    EXPECT_EQ(Texts(sim_.Commands()), (std::vector<std::string>{"{10}", "{6}"}));
    EXPECT_FALSE(sim_.SixteenBit());
    EXPECT_EQ(cam_->ringCount, 0);  // no frame ring until the application sets the geometry
    sim_.ClearCommands();
    EXPECT_EQ(device_.Open(0, 1), 0);
    EXPECT_EQ(Texts(sim_.Commands()), (std::vector<std::string>{"{10}", "{6}"}));
    sim_.ClearCommands();
    // Instance 9 gives 22 without a send.
    EXPECT_EQ(device_.Open(9, 1), 22);
    EXPECT_TRUE(sim_.Commands().empty());
}

TEST_F(PelundTest, RegistersSplitTheIndexIntoBankAndRegister) {
    sim_.SetSensorTemperature(30.0);
    sim_.ClearCommands();
    EXPECT_EQ(device_.ReadRegister(256), 0x1E00);
    EXPECT_EQ(ConverterSensorTemperature(device_.ReadRegister(256)), 30.0f);
    EXPECT_EQ(device_.WriteRegister(0x0107, 0xABCD), 1);
    EXPECT_EQ(device_.ReadRegister(0x0107), 0xABCD);
    EXPECT_EQ(device_.WriteRegister(0, 16), 1);
    // 0x0107 splits into bank 1 and register 7, with 0xABCD sent as 171, 205; index 256 reads bank
    // 1, register 0.
    EXPECT_EQ(Texts(sim_.Commands()),
              (std::vector<std::string>{"{5, 1}", "{5, 1}", "{4, 1, 7, 171, 205}", "{5, 1, 7}", "{4, 0, 0, 0, 16}"}));
    EXPECT_EQ(sim_.BusWord(0), 16);

    sim_.SetAnswerOnce(true);
    uint16_t out = 77;
    // The direct SDK read also fails with 0 and leaves its output at 77.
    EXPECT_EQ(cam_->ReadRegister(0, &out, 1), 0);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(device_.ReadRegister(256), 0);
    sim_.InjectFailedWrites(1);
    EXPECT_EQ(device_.WriteRegister(1, 1), 0);
}

TEST_F(PelundTest, DigitalOutputReachesTheCamera) {
    sim_.ClearCommands();
    EXPECT_EQ(device_.SetDigitalOutput(0x05), 1);
    EXPECT_EQ(sim_.OutputPattern(), 0x05);
    EXPECT_EQ(device_.SetDigitalOutput(0), 1);
    EXPECT_EQ(sim_.OutputPattern(), 0);
    // A zero pattern loses its only byte in Text, leaving "{40}".
    EXPECT_EQ(Texts(sim_.Commands()), (std::vector<std::string>{"{40, 5}", "{40}"}));
    // A pattern that did not reach the camera is not reported as set.
    sim_.InjectFailedWrites(1);
    // A write that fails, like one to a camera that has gone, returns 0 and leaves the last good
    // pattern recorded.
    EXPECT_EQ(device_.SetDigitalOutput(0x03), 0);
    EXPECT_EQ(sim_.OutputPattern(), 0);
    sim_.Vanish();
    EXPECT_EQ(device_.SetDigitalOutput(0x03), 0);
}

TEST_F(PelundTest, StreamsTheGeometryTheApplicationSets) {
    // The 320-class geometry: 388 x 263 transferred, 320 x 240 delivered from (0, 5).
    const CameraSize s = SizeClassInfo(CameraSizeClass::A).defaults;
    sim_.SetTestPattern(true);
    sim_.SetManualRelease(true);
    // One frame is released before the start, so five polls are enough.
    sim_.ReleaseFrames(1);
    ASSERT_EQ(device_.SetGeometry(s.th, s.ehs, s.eh, s.tv, s.evs, s.ev, 10), 0);
    EXPECT_EQ(cam_->frameBytes, 95232);
    EXPECT_EQ(sim_.FrameSize(), 95232u);
    EXPECT_EQ(device_.SetWindow(0, 0, 320, 240, 0), 1);  // the converter cameras have no window setter
    ASSERT_EQ(device_.SetTransferBits(1), 1);
    EXPECT_TRUE(sim_.SixteenBit());
    ASSERT_EQ(device_.StartPreview(), 0);
    // A second start while the preview runs gives 21.
    EXPECT_EQ(device_.StartPreview(), 21);
    std::vector<uint16_t> frame(static_cast<size_t>(s.eh) * s.ev);
    bool got = false;
    for (int tries = 0; tries < 5 && !got; ++tries) {
        const int stat = device_.GetPreviewStat();
        ASSERT_NE(stat, 1);
        if (stat != 3) continue;
        ASSERT_EQ(device_.GetPreviewImage(frame.data(), 0, 0, 1, 0), 0);
        got = true;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(device_.StopPreview(), 0);
    // Frame 0 of the pattern holds i at transferred pixel i (past the first two);
    // delivered pixel (x, y) is transferred pixel (x, y + 5) of a 388-wide row.
    for (int y : {0, 1, 239}) {
        for (int x : {0, 7, 319}) {
            // Delivered (7, 1) is transferred index 6 × 388 + 7 = 2,335, stored at 1 × 320 + 7 =
            // 327.
            const size_t i = static_cast<size_t>(y + s.evs) * s.th + x;
            EXPECT_EQ(frame[static_cast<size_t>(y) * s.eh + x], i & 0x3FFF) << x << "," << y;
        }
    }
}

// No simulator is published here, yet Fill, Open and StartPreview all return success.
TEST(PlainCameraAbsent, AnAbsentCameraOpensNothingAndReadsZero) {
    pyrtest::ScopedDeviceFolder folder;
    CameraDevice device;
    ASSERT_TRUE(device.Fill(CameraKindTolvexK25));
    EXPECT_EQ(device.IsDevicePresent(0), 0);
    EXPECT_EQ(device.GetDeviceIndex(), 0);
    EXPECT_EQ(device.Open(0, 1), 0);  // the sends after selecting are not checked
    EXPECT_EQ(device.ReadRegister(0), 0);
    uint16_t raw = 5;
    EXPECT_EQ(device.GetSensorRaw(&raw), 0);
    // The failed raw read leaves 5 in place.
    EXPECT_EQ(raw, 5);
    EXPECT_EQ(device.WriteRegister(7, 1), 0);
    ASSERT_EQ(device.StartPreview(), 0);
    // The capture thread cannot open the device and ends with 19.
    for (int waited = 0; waited < 5000 && device.camera->capture.failed == 0; waited += 10) pyr::SleepMs(10);
    EXPECT_EQ(device.GetPreviewStat(), 1);
    // The failure code 19 comes back from the stop, not from the start.
    EXPECT_EQ(device.StopPreview(), 19);
}

} // namespace
