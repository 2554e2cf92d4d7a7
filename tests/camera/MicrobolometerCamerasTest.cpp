// The four microbolometer camera classes against their simulated cameras, over
// the device interface.
#include "camera/sdk/MicrobolometerCameras.h"
#include "support/Eventually.h"
#include "platform/Sync.h"
#include "sim/DataSetWriter.h"
#include "sim/SimMicrobolometer.h"
#include "support/Env.h"
#include "support/TempDir.h"
#include "MicroCommandBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using pyrsim::CommandRecord;
using pyrsim::MicroSimOptions;
using pyrsim::SimCamera;
using pyrsim::SimMicrobolometer;

using namespace microtest;

CommandRecord FrameSize(uint32_t n) {
    return Blk({9, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)});
}
void Append(std::vector<CommandRecord>& v, const std::vector<CommandRecord>& more) {
    v.insert(v.end(), more.begin(), more.end());
}

std::string Describe(const std::vector<CommandRecord>& v) {
    std::string s;
    for (const auto& r : v) {
        s += "{";
        for (int i = 0; i < 6; ++i) s += std::to_string(r[i]) + (i < 5 ? "," : "");
        s += "} ";
    }
    return s;
}

// The documented open sequence of each variant, written out.
std::vector<CommandRecord> OpenSequence(MicroModel m, bool reprogram) {
    std::vector<CommandRecord> v = {Blk({10, 1}), Reg(14, 8), Blk({6})};
    if (IsWideSensor(m)) {
        Append(v, {ReadReg(7), Reg(7, 0x05), ReadReg(7), Reg(84, 0), Reg(80, 0), Reg(80, 16), Reg(80, 0),
                   ReadReg(50), Reg(49, 14), Reg(50, 0x81), ReadReg(48), Reg(48, 0x00),
                   Reg(40, 0x08), Reg(41, 7), Reg(42, 0x11), Reg(43, 4), Reg(64, 0x7C), Reg(65, 6),
                   Reg(66, 0x83), Reg(67, 0x0D), Reg(68, 0xAC), Reg(69, 8), Reg(70, 0x26), Reg(71, 0x0B),
                   ReadReg(48), Reg(48, 0x04), ReadReg(48), Reg(48, 0x0C)});
        // 640 x 480 at one byte per pixel: 307200 = 0x4B000.
        Append(v, {FrameSize(307200), Reg(16, 0), Reg(17, 0), Reg(18, 320 & 0xFF), Reg(19, 239),
                   Reg(0, 255), Reg(1, 0xB0), Reg(2, 0x04), Reg(3, 0), Reg(0, 0)});
    } else {
        Append(v, {ReadBus(0), ReadBus(1), ReadBus(2), ReadBus(3), Reg(84, 0), Reg(80, 0), Reg(80, 16), Reg(80, 0),
                   ReadBus(0xF7), ReadBus(0xF8), ReadBus(0xF9), ReadReg(46)});
        if (reprogram) Append(v, {Bus(0x5C, 0), Bus(0x41, 0x20), Bus(0x5B, 0x33), Bus(0x8B, 0x03), Bus(0x5C, 5)});
        Append(v, {ReadBus(0xF7), ReadBus(0xF8), ReadBus(0xF9),
                   Bus(0x5C, 0), Bus(0x50, 16), Bus(0x4F, 1), Bus(0x5C, 5),
                   Bus(0x5C, 0), ReadBus(0x40), Bus(0x40, 0x30), Bus(0x5C, 5),
                   Bus(0x5C, 0), Bus(0x4D, 80), Bus(0x4C, 1), Bus(0x5C, 5),
                   Bus(0x5C, 0), Bus(0x4B, 177), Bus(0x5C, 5),
                   ReadBus(0x40), Bus(0x40, 0x32), ReadBus(0x40), Bus(0x40, 0x33), Bus(0x41, 0x60)});
        // 384 x 288 at one byte per pixel: 110592 = 0x1B000.
        Append(v, {FrameSize(110592), Bus(0x5C, 0), Bus(0x47, 0), Bus(0x48, 0), Bus(0x43, 0), Bus(0x44, 0),
                   Bus(0x49, 0), Bus(0x4A, 192), Bus(0x45, 0), Bus(0x46, 143), Bus(0x56, 1), Bus(0x62, 0),
                   Reg(0, 255), Reg(1, 0xB0), Reg(2, 0x01), Reg(3, 0), Reg(0, 0)});
    }
    return v;
}

std::unique_ptr<CMicrobolometerSdk> MakeCamera(MicroModel m) {
    switch (m) {
    case MicroModel::Tolvex15: return std::make_unique<CTolvexK15Sdk>();
    case MicroModel::Tolvex24: return std::make_unique<CTolvexK24Sdk>();
    case MicroModel::Tolvex17: return std::make_unique<CTolvexK17Sdk>();
    default: return std::make_unique<CTolvexK23Sdk>();
    }
}

template <typename Pred>
bool Eventually(Pred pred) {
    return pyrtest::Eventually(pred, std::chrono::seconds(20));
}

// A published simulated camera and the camera object that opened it.
struct Rig {
    explicit Rig(MicroSimOptions o, double fps = 60.0) : sim(o, 0, fps) {
        sim.SetUniformScene(true);
        EXPECT_TRUE(sim.Publish());
        cam = MakeCamera(o.model);
    }
    ~Rig() {
        if (cam) cam->StopCapture();
    }
    // Starts streaming 16-bit frames.
    void Stream() {
        cam->SetTransferBits(1);
        ASSERT_EQ(cam->StartCapture(), 0);
    }
    // Waits for a new frame and takes it (corrected) into out.
    bool Take(std::vector<uint16_t>& out) {
        const SensorWindow w = cam->Window();
        out.assign(w.PixelCount(), 0);
        bool got = Eventually([&] { return cam->WaitImage() == kWaitFrame; });
        return got && cam->GetImage(out.data(), 0, 0, 1, 0) == 0;
    }

    pyrtest::ScopedDeviceFolder devices;
    SimMicrobolometer sim;
    std::unique_ptr<CMicrobolometerSdk> cam;
};

TEST(MicrobolometerCameras, OpenSendsTheModelsStartupSequence) {
    struct Case {
        MicroModel m;
        bool foreignIdentification;
    };
    const Case cases[] = {{MicroModel::Tolvex15, false}, {MicroModel::Tolvex15, true}, {MicroModel::Tolvex17, false},
                          {MicroModel::Tolvex17, true},  {MicroModel::Tolvex24, false}, {MicroModel::Tolvex23, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(MicroBaseName(c.m)) + (c.foreignIdentification ? " foreign" : ""));
        MicroSimOptions o;
        o.model = c.m;
        if (c.foreignIdentification) o.identification = {0x55, 0xC6, 0x00};
        Rig rig(o);
        std::vector<CommandRecord> got = rig.sim.Sensor().Commands();
        std::vector<CommandRecord> want = OpenSequence(c.m, c.foreignIdentification);
        EXPECT_EQ(got, want) << "got:  " << Describe(got) << "\nwant: " << Describe(want);
        EXPECT_EQ(rig.cam->IsDevicePresent(0), 1);
        EXPECT_EQ(rig.cam->GetDeviceIndex(), 0);
        EXPECT_EQ(rig.cam->outputWidth, SensorWidthOf(c.m));
        EXPECT_EQ(rig.cam->outputRows, SensorHeightOf(c.m));
        EXPECT_EQ(rig.cam->transferRows, TransferRowsOf(c.m));
        EXPECT_EQ(rig.cam->ringCount, 4);
        EXPECT_EQ(rig.cam->capture.largeTransfer, 0);
        EXPECT_EQ(rig.sim.Sensor().FrameSizeRegister(), static_cast<uint32_t>(rig.cam->frameBytes));
        // The calibration is the identity and the data set table is sized.
        EXPECT_TRUE(rig.cam->Core().Defects().empty());
        EXPECT_EQ(rig.cam->Core().Table().Count(), kDataSetTableEntries);
        EXPECT_EQ(rig.cam->Core().NucFrames(), 30);
        // An instance above 7 is refused by the base open.
        EXPECT_EQ(rig.cam->Open(8), kQmxBadInstance);
    }
}

TEST(MicrobolometerCameras, AbsentCameraOpensWithNothingSent) {
    pyrtest::ScopedDeviceFolder devices;
    CTolvexK15Sdk cam;
    EXPECT_EQ(cam.IsDevicePresent(0), 0);
    EXPECT_EQ(cam.Open(0), 0);
    EXPECT_EQ(cam.Core().SensorSettings(), kDefaultSensorSettings);
    EXPECT_EQ(cam.SetSetting3(5), 0);
    EXPECT_EQ(cam.ReadTemperatureWord(), 0);
    uint8_t v = 9;
    EXPECT_EQ(cam.ReadSensorRegister(1, &v), 0);
    EXPECT_EQ(v, 0);
}

// A camera whose last geometry could not be set has no ring: GetImage gives
// nothing and says so, instead of answering success with the buffer untouched.
TEST(MicrobolometerCameras, GetImageWithoutARingFails) {
    pyrtest::ScopedDeviceFolder devices;
    for (MicroModel m : {MicroModel::Tolvex15, MicroModel::Tolvex23}) {
        SCOPED_TRACE(MicroBaseName(m));
        std::unique_ptr<CMicrobolometerSdk> cam = MakeCamera(m);
        std::vector<uint16_t> out(static_cast<size_t>(SensorWidthOf(m)) * SensorHeightOf(m), 0xABCD);
        ASSERT_EQ(cam->GetImage(out.data(), 0, 0, 1, 0), 0);  // the ring Open made
        ASSERT_EQ(cam->SetGeometry(30000, 0, 30000, 30000, 0, 30000, 4), kQmxNoMemory);
        std::fill(out.begin(), out.end(), 0xABCD);
        EXPECT_NE(cam->GetImage(out.data(), 0, 0, 1, 0), 0);
        EXPECT_NE(cam->GetImage(out.data(), 0, 0, 1), 0);
        EXPECT_EQ(cam->GetImage(nullptr, 0, 0, 1), kQmxNullBuffer);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 0xABCD; }));
    }
}

TEST(MicrobolometerCameras, TransferBitsAndWindow) {
    Rig rig(MicroSimOptions{MicroModel::Tolvex15});
    rig.sim.ClearCommands();
    rig.sim.Sensor().ClearCommands();
    EXPECT_EQ(rig.cam->SetTransferBits(1), 1);
    EXPECT_EQ(rig.cam->sixteenBit, 1);
    EXPECT_EQ(rig.sim.Sensor().Commands(), (std::vector<CommandRecord>{Blk({10, 1}), Reg(14, 9)}));
    EXPECT_EQ(rig.cam->SetTransferBits(0), 1);
    EXPECT_EQ(rig.sim.Sensor().Commands().back(), Reg(14, 8));

    // Refused windows change nothing; binning 17 is accepted, 4 is not.
    struct Case {
        int x, y, w, h, b, result;
    };
    const Case cases[] = {{0, 0, 384, 288, 4, 1}, {0, 0, 385, 288, 0, 1}, {-2, 0, 100, 100, 0, 1},
                          {0, 0, 3, 100, 0, 1},   {0, 0, 384, 288, 17, 0}, {10, 20, 100, 50, 0, 0}};
    for (const Case& c : cases) {
        SensorWindow before = rig.cam->Window();
        int binningBefore = rig.cam->binning;
        EXPECT_EQ(rig.cam->SetWindow(c.x, c.y, c.w, c.h, c.b), c.result) << c.w << "x" << c.h << " b" << c.b;
        if (c.result != 0) {
            EXPECT_EQ(rig.cam->Window().width, before.width);
            EXPECT_EQ(rig.cam->binning, binningBefore);
        } else {
            EXPECT_EQ(rig.cam->Window().x, c.x);
            EXPECT_EQ(rig.cam->outputWidth, c.w);
            EXPECT_EQ(rig.cam->outputRows, c.h);
            EXPECT_EQ(rig.cam->binning, c.b);
        }
    }
    EXPECT_EQ(rig.sim.Sensor().BusRegister(0x48), 5);
    EXPECT_EQ(rig.sim.Sensor().BusRegister(0x4A), 50);
    EXPECT_EQ(rig.sim.Sensor().BusRegister(0x46), 24);
    EXPECT_EQ(rig.cam->GetImage(nullptr, 0, 0, 1), kQmxNullBuffer);
}

// The ring belongs to the device capture thread while the preview runs: a new
// window is refused then, with nothing stored and no register sent, and is
// taken once the preview has stopped.
TEST(MicrobolometerCameras, WindowIsRefusedDuringThePreview) {
    for (MicroModel m : {MicroModel::Tolvex15, MicroModel::Tolvex24, MicroModel::Tolvex17, MicroModel::Tolvex23}) {
        SCOPED_TRACE(MicroBaseName(m));
        Rig rig(MicroSimOptions{m});
        rig.Stream();
        std::vector<uint16_t> frame;
        ASSERT_TRUE(rig.Take(frame));
        const SensorWindow before = rig.cam->Window();
        rig.sim.Sensor().ClearCommands();
        EXPECT_EQ(rig.cam->SetWindow(10, 20, 100, 50, 0), 1);
        EXPECT_EQ(rig.cam->Window().width, before.width);
        EXPECT_EQ(rig.cam->Window().height, before.height);
        EXPECT_EQ(rig.cam->outputWidth, before.width);
        EXPECT_TRUE(rig.sim.Sensor().Commands().empty()) << Describe(rig.sim.Sensor().Commands());
        ASSERT_TRUE(rig.Take(frame));  // the stream goes on with its window
        EXPECT_EQ(frame.size(), before.PixelCount());

        ASSERT_EQ(rig.cam->StopCapture(), 0);
        EXPECT_EQ(rig.cam->SetWindow(10, 20, 100, 50, 0), 0);
        EXPECT_EQ(rig.cam->Window().width, 100);
        EXPECT_EQ(rig.cam->outputRows, 50);
        EXPECT_FALSE(rig.sim.Sensor().Commands().empty());
    }
}

TEST(MicrobolometerCameras, DataSetMakesTheSimulatedCameraFlat) {
    for (MicroModel m : {MicroModel::Tolvex15, MicroModel::Tolvex24}) {
        SCOPED_TRACE(MicroBaseName(m));
        pyrtest::TempDir dir;
        const uint32_t seed = 21;
        const int32_t w = SensorWidthOf(m), h = SensorHeightOf(m);
        DataSet ds = pyrsim::MakeSimulatedDataSet(w, h, seed);
        ds.sensorSettings = {300, 1, 350, 180, 1500, 3000, 2000, 2500};
        ASSERT_TRUE(pyrsim::WriteDataSetFile(dir.file("cam.dat"), ds));
        MicroSimOptions o;
        o.model = m;
        o.dataSetSeed = seed;
        o.sceneLevel = 7000;
        Rig rig(o);
        rig.Stream();

        std::vector<uint16_t> frame;
        ASSERT_TRUE(rig.Take(frame));
        auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
        EXPECT_GT(*hi - *lo, 200) << "the fixed pattern shows without a data set";

        std::u16string wide;
        for (char ch : dir.file("cam.dat")) wide.push_back(static_cast<char16_t>(ch));
        ASSERT_EQ(rig.cam->LoadDataSetW(wide.c_str()), 1);
        // The settings reached the sensor: bus registers on the 384 x 288, registers on the 640 x 480.
        if (IsWideSensor(m)) {
            EXPECT_EQ(rig.sim.Sensor().Register(70), 2500 & 0xFF);
            EXPECT_EQ(rig.sim.Sensor().Register(71), 2500 >> 8);
        } else {
            EXPECT_EQ(rig.sim.Sensor().BusRegister(0x4B), 180);
        }
        EXPECT_EQ(rig.cam->Core().SensorSettings(), ds.sensorSettings);
        ASSERT_TRUE(rig.Take(frame));
        for (size_t i = 0; i < frame.size(); ++i) ASSERT_NEAR(frame[i], 7000, 1) << i;
        EXPECT_EQ(rig.cam->StopCapture(), 0);
    }
}

TEST(MicrobolometerCameras, SmallWindowStaysInsideTheSlot) {
    MicroSimOptions o;
    o.model = MicroModel::Tolvex24;
    o.sceneLevel = 20000;  // clamps to 16383
    Rig rig(o);
    ASSERT_EQ(rig.cam->SetWindow(8, 4, 320, 240, 0), 0);
    EXPECT_LT(rig.cam->slotBytes, 640 * 480 * 2);
    rig.Stream();
    std::vector<uint16_t> frame;
    ASSERT_TRUE(rig.Take(frame));
    ASSERT_EQ(frame.size(), 320u * 240u);
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], 16383) << i;
}

// A window set on the camera comes as that window of the sensor, row for
// row (the simulated camera's test pattern numbers the sensor's pixels): any
// width the camera can be told, any height, on every model.
TEST(MicrobolometerCameras, AWindowArrivesAsThatPartOfTheSensor) {
    for (MicroModel m : {MicroModel::Tolvex15, MicroModel::Tolvex24, MicroModel::Tolvex17, MicroModel::Tolvex23}) {
        SCOPED_TRACE(MicroBaseName(m));
        MicroSimOptions o;
        o.model = m;
        Rig rig(o);
        rig.sim.SetUniformScene(false);
        rig.sim.SetTestPattern(true);
        const int32_t sensorWidth = rig.cam->Core().SensorWidth(), sensorHeight = rig.cam->Core().SensorHeight();
        std::vector<std::pair<int32_t, int32_t>> windows = {{4, 3},           {200, 150},  {200, 151},
                                                            {sensorWidth, 3}, {4, sensorHeight}, {sensorWidth, sensorHeight}};
        if (IsWideSensor(m)) windows.insert(windows.end(), {{600, 101}, {100, 3}, {512, 7}});
        for (const auto& [w, h] : windows) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            ASSERT_EQ(rig.cam->StopCapture(), 0);
            ASSERT_EQ(rig.cam->SetWindow(0, 0, w, h, 0), 0);
            rig.Stream();
            std::vector<uint16_t> frame;
            ASSERT_TRUE(rig.Take(frame));
            ASSERT_EQ(frame.size(), size_t(w) * size_t(h));
            // The first two pixels of the sensor count the frames.
            const uint64_t n = uint64_t(frame[0]) | uint64_t(frame[1]) << 14;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(frame[size_t(y) * w + x], SimCamera::PatternPixel(n, size_t(y) * sensorWidth + x))
                        << x << ", " << y;
        }
    }
}

TEST(MicrobolometerCameras, OffsetNucWhileStreaming) {
    MicroSimOptions o;
    o.model = MicroModel::Tolvex15;
    o.driftAmplitude = 250;
    o.mode = 1;  // a quarter of the frames
    Rig rig(o);
    ASSERT_TRUE(rig.cam->Core().QuarterNuc());
    rig.Stream();
    std::vector<uint16_t> frame;
    ASSERT_TRUE(rig.Take(frame));
    auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
    EXPECT_GT(*hi - *lo, 300);

    rig.sim.Sensor().ClearCommands();
    EXPECT_EQ(rig.cam->StartNuc(20), 1);
    EXPECT_EQ(rig.cam->Core().NucFrames(), 5);
    int frames = 0;
    while (rig.cam->Core().NucRunning() && frames < 50) {
        ASSERT_TRUE(rig.Take(frame));
        ++frames;
    }
    EXPECT_EQ(frames, 5);
    std::vector<CommandRecord> pulses = {Reg(80, 32), Reg(80, 0), Reg(80, 32), Reg(80, 0),
                                         Reg(80, 16), Reg(80, 0), Reg(80, 16), Reg(80, 0)};
    EXPECT_EQ(rig.sim.Sensor().Commands(), pulses);
    // The frame that finished the NUC is already flat, and so are the next.
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_NEAR(frame[i], 6000, 1) << i;
    ASSERT_TRUE(rig.Take(frame));
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_NEAR(frame[i], 6000, 1) << i;
}

// The offset NUC of a first-generation camera is taken from its closed
// shutter, not from what it looks at: after the NUC the moving scene is shown
// as it is, its background gradient and all, and the shutter is open again.
TEST(MicrobolometerCameras, OffsetNucTakesTheShutterNotTheScene) {
    for (MicroModel m : {MicroModel::Tolvex15, MicroModel::Tolvex24}) {
        SCOPED_TRACE(MicroBaseName(m));
        MicroSimOptions o;
        o.model = m;
        Rig rig(o, 200.0);
        rig.sim.SetUniformScene(false);
        rig.Stream();
        std::vector<uint16_t> frame;
        const int32_t w = rig.cam->Window().width, h = rig.cam->Window().height;
        // Mean of the first and of the last ten columns: the scene's
        // background rises from left to right.
        auto slope = [&] {
            double left = 0, right = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < 10; ++x) {
                    left += frame[size_t(y) * w + x];
                    right += frame[size_t(y) * w + (w - 1 - x)];
                }
            return (right - left) / (10.0 * h);
        };
        ASSERT_TRUE(rig.Take(frame));
        const double before = slope();
        ASSERT_GT(before, 100.0);

        EXPECT_EQ(rig.cam->StartNuc(8), 1);
        EXPECT_TRUE(rig.sim.Sensor().ShutterClosed());
        for (int frames = 0; rig.cam->Core().NucRunning() && frames < 100; ++frames) ASSERT_TRUE(rig.Take(frame));
        ASSERT_FALSE(rig.cam->Core().NucRunning());
        EXPECT_FALSE(rig.sim.Sensor().ShutterClosed());
        // The frames after it: the scene again, not flattened by the NUC.
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(rig.Take(frame));
        EXPECT_NEAR(slope(), before, 0.2 * before);
    }
}

// A simulated first-generation camera behind its data set: the corrected
// picture of a uniform scene is flat before an offset NUC, and flat after it
// at the reference level moved by the scene's distance from the shutter
// (here both at one level: the reference itself); the data set's offsets,
// which the correction keeps applying over the NUC, leave no pattern, nor
// does the sensor's drift, which the NUC takes away. A second NUC keeps it so.
TEST(MicrobolometerCameras, AnOffsetNucKeepsTheDataSetsPictureFlat) {
    for (MicroModel m : {MicroModel::Tolvex15, MicroModel::Tolvex24}) {
        for (int32_t drift : {0, 250}) {
            SCOPED_TRACE(std::string(MicroBaseName(m)) + ", drift " + std::to_string(drift));
            pyrtest::TempDir dir;
            const uint32_t seed = 29;
            const DataSet ds = pyrsim::MakeSimulatedDataSet(SensorWidthOf(m), SensorHeightOf(m), seed);
            ASSERT_TRUE(pyrsim::WriteDataSetFile(dir.file("cam.dat"), ds));
            MicroSimOptions o;
            o.model = m;
            o.dataSetSeed = seed;
            o.sceneLevel = 7000;
            o.driftAmplitude = drift;
            Rig rig(o, 200.0);
            std::u16string wide;
            for (char ch : dir.file("cam.dat")) wide.push_back(static_cast<char16_t>(ch));
            ASSERT_EQ(rig.cam->LoadDataSetW(wide.c_str()), 1);
            ASSERT_EQ(rig.cam->Core().ReferenceLevel(), ds.referenceLevel);
            rig.Stream();
            std::vector<uint16_t> frame;
            ASSERT_TRUE(rig.Take(frame));
            auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
            if (drift == 0) {
                EXPECT_LE(*hi - *lo, 2) << "flat before the NUC";
            } else {
                EXPECT_GT(*hi - *lo, 300) << "the drift shows before the NUC";
            }
            for (int nuc = 0; nuc < 2; ++nuc) {
                SCOPED_TRACE(nuc == 0 ? "first NUC" : "second NUC");
                // Frames sent once the shutter has closed (or opened): the
                // newest in the ring is one of them.
                auto framesSince = [&](uint64_t from) { return rig.sim.FramesDelivered() >= from + 2; };
                ASSERT_EQ(rig.cam->StartNuc(8), 1);
                ASSERT_TRUE(rig.sim.Sensor().ShutterClosed());
                const uint64_t closed = rig.sim.FramesDelivered();
                ASSERT_TRUE(Eventually([&] { return framesSince(closed); }));
                for (int frames = 0; rig.cam->Core().NucRunning() && frames < 100; ++frames) ASSERT_TRUE(rig.Take(frame));
                ASSERT_FALSE(rig.cam->Core().NucRunning());
                ASSERT_FALSE(rig.sim.Sensor().ShutterClosed());
                const uint64_t opened = rig.sim.FramesDelivered();
                ASSERT_TRUE(Eventually([&] { return framesSince(opened); }));
                ASSERT_TRUE(rig.Take(frame));
                const double want = ds.referenceLevel;  // 7000 seen, 7000 on the shutter
                size_t off = 0, first = frame.size();
                double largest = 0;
                for (size_t i = 0; i < frame.size(); ++i) {
                    const double d = std::abs(frame[i] - want);
                    largest = std::max(largest, d);
                    if (d <= 2) continue;
                    if (off++ == 0) first = i;
                }
                EXPECT_EQ(off, 0u) << "pixels off the level, up to " << largest << "; the first, " << first << ", at "
                                   << (first < frame.size() ? frame[first] : 0) << " instead of " << want;
            }
            EXPECT_EQ(rig.cam->StopCapture(), 0);
        }
    }
}

TEST(MicrobolometerCameras, SecondGenerationNucAndParameters) {
    MicroSimOptions o;
    o.model = MicroModel::Tolvex23;
    o.driftAmplitude = 250;
    o.temperatureWord = 0x2345;
    Rig rig(o);
    rig.Stream();
    std::vector<uint16_t> frame;
    ASSERT_TRUE(rig.Take(frame));
    auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
    EXPECT_GT(*hi - *lo, 300);

    EXPECT_EQ(rig.cam->SelectNucTable(0), 1);
    EXPECT_EQ(rig.sim.Sensor().CameraParam(7), 1);
    uint16_t raw = 0;
    EXPECT_EQ(rig.cam->GetSensorRaw(&raw), 1);
    EXPECT_EQ(raw, 0x2345);
    EXPECT_EQ(rig.cam->StartNuc(20), 1);
    EXPECT_EQ(rig.sim.Sensor().CameraNucCount(), 1);
    // The camera's own NUC removes the pattern; frames are only clamped here.
    ASSERT_TRUE(Eventually([&] {
        if (!rig.Take(frame)) return false;
        auto [a, b] = std::minmax_element(frame.begin(), frame.end());
        return *b - *a == 0;
    }));
    EXPECT_EQ(frame[0], 6000);
}

} // namespace
