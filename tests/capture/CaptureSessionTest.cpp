#include "capture/CaptureSession.h"
#include "capture/Recorder.h"

#include "app/LumekApp.h"
#include "platform/Profile.h"

#include "camera/device/CameraKind.h"
#include "camera/sdk/CameraPipe.h"
#include "camera/sdk/MicrobolometerCameras.h"
#include "camera/sdk/PelundLib.h"
#include "camera/thermo/DefaultTable.h"
#include "sim/DataSetWriter.h"
#include "sim/SimMicrobolometer.h"
#include "sim/SimModels.h"
#include "sim/net/SimNetCamera.h"

#include "support/Env.h"
#include "support/HeldStartCamera.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls a condition until it holds or the deadline passes. The bound is
// generous: a loaded machine only makes the wait longer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Stops the capture: it stops (1) in less than three seconds.
::testing::AssertionResult StopsPromptly(CaptureSession& s) {
    const auto t0 = std::chrono::steady_clock::now();
    const int stopped = s.StopCapture();
    const auto ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    if (stopped == 1 && ms < 3000u) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "StopCapture() gave " << stopped << " after " << ms << " ms";
}

// A recording sink that records what the capture thread handed it.
class FakeRecording : public RecordingSink {
public:
    struct Seen {
        uint64_t tick;
        std::vector<uint16_t> pixels;  // first row's first pixels and the last pixel
        std::thread::id thread;        // the capture thread's, or the timer's
    };
    int RecordingFlag() const override { return flag.load(); }
    bool RecordingPathIs(const std::string& p) const override {
        std::lock_guard<std::mutex> g(mu);
        return p == path;
    }
    std::string RecordingPath() const override {
        std::lock_guard<std::mutex> g(mu);
        return path;
    }
    void CheckRecordTrigger(const CapturedFrame& f) override {
        // The recording trigger runs before the recording step of the same
        // pass: what it changes, that pass sees.
        if (onTrigger) onTrigger(FrameCount());
        std::lock_guard<std::mutex> g(mu);
        Seen s;
        s.tick = f.tick;
        s.thread = std::this_thread::get_id();
        // The timer checks an empty frame while the camera object is made.
        if (f.pixels && f.width > 0 && f.height > 0) {
            for (int i = 0; i < 4; ++i) s.pixels.push_back(f.pixels[i]);
            s.pixels.push_back(f.Row(f.height - 1)[f.width - 1]);
        }
        frames.push_back(std::move(s));
        cv.notify_all();
    }
    int OpenRecording(int, const std::string& p) override { return Log("open " + p); }
    int WriteRecordFrame(const CapturedFrame&) override { return Log("write"); }
    int CloseRecording() override { return Log("close"); }
    void CreateRecTable(const ThermoTable&) override { Log("table"); }

    int Log(const std::string& what) {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(what);
        return 1;
    }
    size_t FrameCount() const {
        std::lock_guard<std::mutex> g(mu);
        return frames.size();
    }
    std::vector<Seen> Frames() const {
        std::lock_guard<std::mutex> g(mu);
        return frames;
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> g(mu);
        return calls;
    }
    void SetPath(const std::string& p) {
        std::lock_guard<std::mutex> g(mu);
        path = p;
    }

    std::atomic<int> flag{0};
    std::function<void(size_t frame)> onTrigger;  // set before the capture starts
    mutable std::mutex mu;
    std::condition_variable cv;
    std::string path = "a.pym";
    std::vector<Seen> frames;
    std::vector<std::string> calls;
};

CameraSelection SelectionFor(int type, const std::string& table) {
    CameraSelection c;
    c.Type = type;
    c.Table = table;
    c.Range = 1;
    const CameraModelInfo* m = CameraModelForType(type);
    c.Size = SizeClassInfo(m->sizeClass).defaults;
    return c;
}

CaptureSettings FastSettings(int fps = 30) {
    CaptureSettings s;
    s.Fps = fps;
    s.NucFlg = 0;
    return s;
}

// The data-set seed of a type's simulated camera (0: it takes none).
uint32_t SimSeedFor(int type) { return pyrsim::SimTypeTakesDataSet(type) ? 7 : 0; }

// Writes the file a window of the type takes its table from (the data set of
// SimSeedFor, or the default table) into dir; returns its path.
std::string WriteTableFor(int type, const pyrtest::TempDir& dir) {
    if (const uint32_t seed = SimSeedFor(type)) {
        const CameraSize z = SizeClassInfo(CameraModelForType(type)->sizeClass).defaults;
        const std::string path = dir.file("cam.cds");
        pyrsim::WriteDataSetFile(path, pyrsim::MakeSimulatedDataSet(z.eh, z.ev, seed));
        return path;
    }
    const std::string path = dir.file("TableLo.pyt");
    pyrtest::WriteFileBytes(path, DefaultTableFileBytes());
    return path;
}

// A USB camera of a type published in a fresh device folder, with the file
// its window takes its table from.
struct UsbRig {
    explicit UsbRig(int type, double fps = 200) {
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = fps;
        c.replyTimeoutMs = 500;
        c.logStartFrames = true;
        sim = pyrsim::MakeSimUsbCamera(type, c, SimSeedFor(type));
        table = WriteTableFor(type, dir);
        published = sim->Publish();
    }
    pyrtest::ScopedDeviceFolder folder;
    pyrtest::TempDir dir;
    std::unique_ptr<pyrsim::SimCamera> sim;
    std::string table;
    bool published = false;
};

// Index of the first logged block at or after `from` whose leading bytes are `lead`; -1 if none.
int FindBlock(const std::vector<CommandBlock>& log, const std::vector<uint8_t>& lead, int from = 0) {
    for (size_t i = size_t(std::max(from, 0)); i < log.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < lead.size(); ++k) match = match && log[i][k] == lead[k];
        if (match) return int(i);
    }
    return -1;
}

// ------------------------------------------------------------------ pacing

TEST(FramePacing, TableRowsAddTheirTenthsOverTenPasses) {
    for (int r = 0; r < 10; ++r) {
        int ones = 0;
        for (int d = 0; d < 10; ++d) ones += PacingExtraMs(r, d);
        EXPECT_EQ(ones, r) << "row " << r;
    }
    FramePacer p(333);
    std::vector<uint32_t> sleeps;
    for (int i = 0; i < 20; ++i) sleeps.push_back(p.NextSleepMs());
    const std::vector<uint32_t> ten = {34, 33, 33, 33, 34, 33, 33, 34, 33, 33};
    EXPECT_EQ(std::vector<uint32_t>(sleeps.begin(), sleeps.begin() + 10), ten);
    EXPECT_EQ(std::vector<uint32_t>(sleeps.begin() + 10, sleeps.end()), ten);
    FramePacer whole(330);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(whole.NextSleepMs(), 33u);
    EXPECT_EQ(whole.Dither(), 0);  // the dither moves only with tenths
}

TEST(FramePacing, PeriodsAreClampedAndFpsZeroCountsAsTen) {
    struct Case { int64_t in; int out; } cases[] = {{-5, 10}, {0, 10}, {9, 10}, {10, 10}, {333, 333}, {10000, 10000}, {10001, 10000}, {int64_t(1) << 40, 10000}};
    for (const Case& c : cases) EXPECT_EQ(ClampFramePeriod(c.in), c.out) << c.in;
    EXPECT_EQ(InitialFramePeriod(0), 10);
    EXPECT_EQ(InitialFramePeriod(30), 10);
    EXPECT_EQ(InitialFramePeriod(1), 100);
    EXPECT_EQ(FramePeriodForFps(0), 100);
    EXPECT_EQ(FramePeriodForFps(30), 33);
    EXPECT_EQ(EffectiveFps(0), 10);
    EXPECT_EQ(EffectiveFps(-3), 10);
}

// A camera whose frames take `busy` ms besides the sleep.
double PlantRate(int period, double busyMs) { return 1000.0 / (period / 10 + (period % 10) / 10.0 + busyMs); }

TEST(FramePacing, ControllerComputesThenStepsAndSettlesInFineSteps) {
    FramePacer p(10);
    const int target = 30;
    EXPECT_EQ(p.State(), RateStateWaitFirst);
    p.OnMeasuredRate(PlantRate(p.Period(), 5.0), target);
    EXPECT_EQ(p.State(), RateStateCompute);
    EXPECT_EQ(p.Period(), 10);
    p.OnMeasuredRate(PlantRate(p.Period(), 5.0), target);
    EXPECT_EQ(p.State(), RateStateCoarse);
    // trunc(10 x (1000 - 30 x (1000 - 1 x 166.67) / 166.67) / 30) = 283
    EXPECT_EQ(p.Period(), 283);
    // Rates on both sides of the target swing the period between two values.
    const int computed = p.Period();
    p.OnMeasuredRate(target + 1.0, target);
    EXPECT_EQ(p.Period(), computed + 10);
    p.OnMeasuredRate(target - 1.0, target);
    p.OnMeasuredRate(target + 1.0, target);
    EXPECT_EQ(p.State(), RateStateCoarse);
    p.OnMeasuredRate(target - 1.0, target);
    ASSERT_EQ(p.State(), RateStateFine);
    EXPECT_EQ(p.Period(), computed);
    p.OnMeasuredRate(target - 1.0, target);
    EXPECT_EQ(p.Period(), computed - 1);
    for (int i = 0; i < 100; ++i) p.OnMeasuredRate(PlantRate(p.Period(), 5.0), target);
    EXPECT_EQ(p.State(), RateStateFine);
    EXPECT_NEAR(PlantRate(p.Period(), 5.0), target, 0.15);
    // Within the tolerance nothing moves.
    const int settled = p.Period();
    p.OnMeasuredRate(target + 0.05, target);
    EXPECT_EQ(p.Period(), settled);
}

TEST(FramePacing, AZeroRateOrZeroFpsGivesTheShortestPeriod) {
    FramePacer p(500);
    p.OnMeasuredRate(0.0, 30);
    p.OnMeasuredRate(0.0, 30);  // state 2: no finite answer
    EXPECT_EQ(p.Period(), kMinFramePeriod);
    // "Camera.Fps" 0 aims at 10 frames a second: at a 50 ms sleep and 15
    // frames a second each frame takes 16.7 ms besides the sleep, so the
    // sleep that gives 10 frames a second is 83.3 ms.
    FramePacer q(500);
    q.OnMeasuredRate(15.0, 0);
    q.OnMeasuredRate(15.0, 0);
    EXPECT_EQ(q.State(), RateStateCoarse);
    EXPECT_EQ(q.Period(), 833);
    // Within the tolerance of 10 nothing moves; above it the sleep grows.
    q.OnMeasuredRate(10.05, 0);
    EXPECT_EQ(q.Period(), 833);
    q.OnMeasuredRate(12.0, 0);
    EXPECT_EQ(q.Period(), 843);
    q.OnMeasuredRate(8.0, 0);
    EXPECT_EQ(q.Period(), 833);
}

TEST(CaptureSessionBasics, RangeRegisterAndNetworkGeometry) {
    EXPECT_EQ(RangeRegisterValue(0), 0);
    EXPECT_EQ(RangeRegisterValue(1), 1);
    EXPECT_EQ(RangeRegisterValue(2), 0);
    EXPECT_EQ(RangeRegisterValue(3), 1);
    EXPECT_EQ(RangeRegisterValue(4), 16);
    EXPECT_EQ(RangeRegisterValue(-1), 16);
    for (int type : {2, 3, 4, 5}) {
        CameraSelection c = SelectionFor(type, "");
        c.Size.eh = 640;
        c.Size.ev = 480;
        CaptureSession s(c, FastSettings());
        EXPECT_EQ(s.Width(), 320) << type;
        EXPECT_EQ(s.Height(), 240) << type;
    }
    CaptureSession s(SelectionFor(0, ""), FastSettings());
    s.SetFramePeriod(3);
    EXPECT_EQ(s.FramePeriod(), 10);
    s.SetFramePeriod(99999);
    EXPECT_EQ(s.FramePeriod(), 10000);
}

TEST(CaptureSessionBasics, TypesWithoutACameraNeverStart) {
    for (int type : {6, 7, 14}) {
        CameraSelection c;
        c.Type = type;
        c.Size = {388, 320, 0, 263, 240, 0};
        CaptureSession s(c, FastSettings());
        EXPECT_TRUE(s.Create());
        EXPECT_EQ(s.CameraName(), "") << type;
        EXPECT_EQ(s.StartCapture(), 0) << type;
        EXPECT_EQ(s.StopCapture(), 0) << type;
        EXPECT_NE(s.TitleText(1).find("0.0 fps"), std::string::npos);
    }
}

// ------------------------------------------------------------------ USB cameras

class UsbSessionTest : public ::testing::TestWithParam<int> {};

TEST_P(UsbSessionTest, StartsInOrderDeliversFramesAndStops) {
    const int type = GetParam();
    UsbRig rig(type);
    ASSERT_TRUE(rig.published);
    CaptureSession s(SelectionFor(type, rig.table), FastSettings());
    FakeRecording rec;
    s.SetRecordingSink(&rec);
    ASSERT_TRUE(s.Create());
    EXPECT_EQ(s.CameraName(), std::string(CameraModelForType(type)->name));
    rig.sim->ClearCommands();
    ASSERT_EQ(s.StartCapture(), 1);
    EXPECT_TRUE(s.PreviewStarted());
    ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= 3; }));
    EXPECT_EQ(s.StartCapture(), 1);  // a started window is left alone

    const std::vector<CommandBlock> log = rig.sim->Commands();
    const int depth = FindBlock(log, {CMD_SET_BIT_DEPTH, 1});
    const int firstFrame = FindBlock(log, {CMD_START_FRAME});
    ASSERT_GE(depth, 0);
    if (type == 0 || type == 1 || type == 8 || type == 9) {
        ASSERT_GT(firstFrame, depth);
        // Start register, then the range register (range 1 writes 1), then the stream.
        const int start = FindBlock(log, {CMD_WRITE_BUS, 0, 7, 0, 1}, depth);
        const int range = FindBlock(log, {CMD_WRITE_BUS, 0, 0, 0, 1}, start + 1);
        ASSERT_GT(start, depth);
        ASSERT_GT(range, start);
        EXPECT_GT(firstFrame, range);
    }
    if (type == 0 || type == 1) {
        EXPECT_LT(FindBlock(log, {CMD_SET_FRAME_SIZE}), depth);
    }
    if (type == 10 || type == 11) {
        EXPECT_GE(FindBlock(log, {CMD_WRITE_REGISTER, 80}), 0);  // the start's NUC
    }
    if (type == 12 || type == 13) {
        EXPECT_GE(FindBlock(log, {CMD_CAMERA_PARAM, 0x65, 3, 7}), 0);  // NUC table 0
    }

    EXPECT_TRUE(StopsPromptly(s));
    EXPECT_FALSE(s.PreviewStarted());
    EXPECT_FALSE(s.CaptureThreadRunning());
    const size_t seen = rec.FrameCount();
    // A stopped window starts again with fresh buffers.
    ASSERT_EQ(s.StartCapture(), 1);
    ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= seen + 2; }));
    EXPECT_EQ(s.StopCapture(), 1);
    for (const auto& f : rec.Frames()) EXPECT_LE(f.pixels[4], 16383);
}

// The internal temperature a simulated camera is set to is the one the
// window reads, whatever the model's sensor word (camsim's --sensor-temp).
TEST_P(UsbSessionTest, ReadsTheInternalTemperatureTheSimulatorIsSetTo) {
    const int type = GetParam();
    UsbRig rig(type);
    ASSERT_TRUE(rig.published);
    pyrsim::SetSimSensorTemperature(*rig.sim, 37.5);
    CaptureSession s(SelectionFor(type, rig.table), FastSettings());
    ASSERT_TRUE(s.Create());
    ASSERT_EQ(s.StartCapture(), 1);
    ASSERT_TRUE(WaitUntil([&] { return s.HasInternalReading(); }));
    EXPECT_NEAR(s.InternalTemperature(), 37.5, 0.3);
    EXPECT_EQ(s.StopCapture(), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryUsbType, UsbSessionTest, ::testing::ValuesIn(pyrsim::SimulatedUsbCameraTypes()),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST(UsbSession, StartFailsWhenTheDeviceIsAbsent) {
    pyrtest::ScopedDeviceFolder folder;
    CaptureSession s(SelectionFor(8, ""), FastSettings());
    ASSERT_TRUE(s.Create());
    EXPECT_EQ(s.StartCapture(), 0);
    EXPECT_FALSE(s.CaptureThreadRunning());
}

// Cameras on instances 1 and 3 with instance 0 absent: a window on either
// chosen instance streams from that camera and never touches the other.
class UsbInstanceTest : public ::testing::TestWithParam<int> {};

TEST_P(UsbInstanceTest, StreamsFromTheChosenInstanceWithInstanceZeroAbsent) {
    const int type = GetParam();
    pyrtest::ScopedDeviceFolder folder;
    pyrtest::TempDir dir;
    const std::string table = WriteTableFor(type, dir);
    const int instances[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("instance " + std::to_string(instances[i]));
        // Both cameras published afresh for each window, so nothing the
        // previous window's camera object still had on its way is taken for
        // a word to the other camera.
        std::unique_ptr<pyrsim::SimCamera> sims[2];
        for (int k = 0; k < 2; ++k) {
            pyrsim::SimCameraConfig c;
            c.framesPerSecond = 200;
            c.replyTimeoutMs = 500;
            c.instance = instances[k];
            c.logStartFrames = true;
            sims[k] = pyrsim::MakeSimUsbCamera(type, c, SimSeedFor(type));
            ASSERT_TRUE(sims[k]->Publish()) << instances[k];
        }
        CameraSelection sel = SelectionFor(type, table);
        sel.DeviceIndex = instances[i];
        CaptureSession s(sel, FastSettings());
        FakeRecording rec;
        s.SetRecordingSink(&rec);
        ASSERT_TRUE(s.Create());
        ASSERT_EQ(s.StartCapture(), 1);
        ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= 3; }));
        EXPECT_FALSE(sims[i]->Commands().empty());
        EXPECT_TRUE(sims[1 - i]->Commands().empty());  // the other camera is never spoken to
        EXPECT_EQ(s.StopCapture(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryUsbType, UsbInstanceTest, ::testing::ValuesIn(pyrsim::SimulatedUsbCameraTypes()),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// A first-generation camera whose data set cannot be read (missing, or the
// plain table file the new-camera dialog offers) keeps its identity
// calibration: it starts, runs its NUC and shows corrected frames, and every
// temperature is missing.
TEST(UsbSession, AFirstGenerationCameraWithoutAReadableDataSetStillShowsFrames) {
    struct Case {
        int type;
        const char* table;  // file name in the rig's folder
        bool plainTable;    // write a raw-to-temperature table file there
    } cases[] = {
        {10, "missing.cds", false},
        {10, "TableLo.pyt", true},
        {11, "TableLo.pyt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.table);
        UsbRig rig(c.type);
        ASSERT_TRUE(rig.published);
        const std::string table = rig.dir.file(c.table);
        if (c.plainTable) pyrtest::WriteFileBytes(table, DefaultTableFileBytes());
        CaptureSession s(SelectionFor(c.type, table), FastSettings());
        FakeRecording rec;
        s.SetRecordingSink(&rec);
        ASSERT_TRUE(s.Create());
        ASSERT_EQ(s.StartCapture(), 1);
        EXPECT_TRUE(s.PreviewStarted());
        ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= 3; }));
        EXPECT_GT(s.FramesProcessed(), 0u);
        for (uint32_t raw : {0u, 1000u, 8000u, 16383u}) EXPECT_EQ(s.Table().RawToTemperature(raw, 1.0f), kNoTemperature) << raw;
        EXPECT_EQ(s.StopCapture(), 1);
        for (const auto& f : rec.Frames()) EXPECT_LE(f.pixels[4], 16383);
    }
}

// The operator opens the one camera twice. The second window does not start
// while the first streams from the camera: nothing reaches the camera, and the
// first keeps its stream and its frames. Once the first stops, the second
// starts.
TEST(UsbSession, ASecondWindowOnTheStreamedCameraDoesNotStartUntilTheFirstStops) {
    struct Case { int type; } cases[] = {{0}, {8}, {12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        UsbRig rig(c.type);
        ASSERT_TRUE(rig.published);
        CaptureSession first(SelectionFor(c.type, rig.table), FastSettings());
        ASSERT_TRUE(first.Create());
        ASSERT_EQ(first.StartCapture(), 1);
        ASSERT_TRUE(WaitUntil([&] { return first.FramesProcessed() >= 3; }));
        rig.sim->ClearCommands();

        CaptureSession second(SelectionFor(c.type, rig.table), FastSettings());
        ASSERT_TRUE(second.Create());
        EXPECT_EQ(second.StartCapture(), 0);
        EXPECT_FALSE(second.PreviewStarted());
        for (const CommandBlock& b : rig.sim->Commands())
            EXPECT_EQ(b.code(), CMD_START_FRAME) << "only the first window's frame requests reach the camera";
        EXPECT_TRUE(rig.sim->SixteenBit());
        const uint64_t processed = first.FramesProcessed();
        EXPECT_TRUE(WaitUntil([&] { return first.FramesProcessed() >= processed + 3; }));

        EXPECT_EQ(first.StopCapture(), 1);
        EXPECT_EQ(second.StartCapture(), 1);
        EXPECT_TRUE(WaitUntil([&] { return second.FramesProcessed() >= 3; }));
        EXPECT_EQ(second.StopCapture(), 1);
    }
}

// Two windows on one camera, the second started while the first's start is
// still on its way to the camera (its preparation held at the camera): the
// first keeps the camera, the second stays stopped and says that the camera
// is in use, and nothing of its start reaches the camera. Once the first
// stops, the second takes the camera.
TEST(UsbSession, AStartWhileAnotherWindowsStartIsOnItsWayToTheCameraFindsItInUse) {
    pyrtest::ScopedDeviceFolder folder;
    pyrtest::TempDir dir;
    pyrsim::SimCameraConfig config;
    config.framesPerSecond = 200;
    config.replyTimeoutMs = 500;
    pyrtest::HeldStartCamera sim(config);
    const std::string table = WriteTableFor(0, dir);
    ASSERT_TRUE(sim.Publish());

    CaptureSession first(SelectionFor(0, table), FastSettings());
    CaptureSession second(SelectionFor(0, table), FastSettings());
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    sim.Hold();
    ASSERT_EQ(first.StartCapture(), 1);
    ASSERT_TRUE(sim.WaitHeld(1, 30000)) << "the first start reaches the camera";
    EXPECT_EQ(second.StartCapture(), 0);
    EXPECT_EQ(second.LastStartFailure(), StartFailure::InUse);
    EXPECT_FALSE(second.PreviewStarted());
    EXPECT_FALSE(second.CaptureThreadRunning());
    sim.Let();

    ASSERT_TRUE(WaitUntil([&] { return first.FramesProcessed() >= 5; }));
    EXPECT_EQ(second.FramesProcessed(), 0u);
    EXPECT_EQ(sim.HeldCount(), 1u) << "only the first window prepared the camera";
    EXPECT_EQ(first.Reconnects(), 0) << "the first window's stream never broke";

    EXPECT_EQ(first.StopCapture(), 1);
    EXPECT_EQ(second.StartCapture(), 1);
    EXPECT_EQ(second.LastStartFailure(), StartFailure::None);
    EXPECT_TRUE(WaitUntil([&] { return second.FramesProcessed() >= 3; }));
    EXPECT_EQ(second.StopCapture(), 1);
}

// Two windows started on one camera at the same moment from two threads,
// round after round: exactly one gets the camera and its frames, the other
// stays stopped and says that the camera is in use; once the one that has it
// stops, the other takes it.
TEST(UsbSession, TwoWindowsStartedAtOnceOnOneCameraGiveItToExactlyOne) {
    constexpr int kRounds = 12;
    struct Case { int type; } cases[] = {{0}, {8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        UsbRig rig(c.type);
        ASSERT_TRUE(rig.published);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            CaptureSession a(SelectionFor(c.type, rig.table), FastSettings());
            CaptureSession b(SelectionFor(c.type, rig.table), FastSettings());
            ASSERT_TRUE(a.Create());
            ASSERT_TRUE(b.Create());
            std::latch go(2);
            int startedA = -1;
            std::thread other([&] {
                go.arrive_and_wait();
                startedA = a.StartCapture();
            });
            go.arrive_and_wait();
            const int startedB = b.StartCapture();
            other.join();
            ASSERT_EQ(startedA + startedB, 1) << "a: " << startedA << ", b: " << startedB;
            CaptureSession& winner = startedA == 1 ? a : b;
            CaptureSession& loser = startedA == 1 ? b : a;
            EXPECT_EQ(loser.LastStartFailure(), StartFailure::InUse);
            EXPECT_FALSE(loser.PreviewStarted());
            ASSERT_TRUE(WaitUntil([&] { return winner.FramesProcessed() >= 3; }));
            EXPECT_EQ(loser.FramesProcessed(), 0u);
            EXPECT_EQ(winner.Reconnects(), 0) << "the winner's stream never broke";

            EXPECT_EQ(winner.StopCapture(), 1);
            EXPECT_EQ(loser.StartCapture(), 1);
            EXPECT_TRUE(WaitUntil([&] { return loser.FramesProcessed() >= 3; }));
            EXPECT_EQ(loser.StopCapture(), 1);
        }
    }
}

// A converter-connected camera object as another window's maker makes it:
// it opens instance 0 when it finds it free (a reset and the 8-bit depth),
// and `between` runs after it found it free and before its open.
class LateOpener : public CQmxSdkLib {
public:
    explicit LateOpener(const std::function<void()>& between) {
        SetBaseName(kPelundBaseName);
        EnumerateDevices();
        OpenFirstInstance([&] {
            between();
            if (CQmxSdkLib::Open(0) == kQmxOk) SendReset();
        });
    }
};

// A window claims and starts instance 0 just after other windows' camera
// objects found it free and before they opened it (one, or two at once of
// which the later ends first): their opens come before the window prepares
// the camera, so its stream keeps the 16-bit depth and every frame stays
// whole for good.
TEST(UsbSession, AWindowStartedWhileOtherCameraObjectsOpenItsCameraKeepsWholeFrames) {
    struct Case { int openers; } cases[] = {{1}, {2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openers);
        UsbRig rig(0);
        ASSERT_TRUE(rig.published);
        rig.sim->SetTestPattern(true);
        FakeRecording rec;  // outlives the session's capture thread
        CaptureSession s(SelectionFor(0, rig.table), FastSettings());
        s.SetRecordingSink(&rec);
        ASSERT_TRUE(s.Create());
        int started = -1;
        auto startWindow = [&] {
            started = s.StartCapture();
            // The window streams, or waits for the opens under way.
            WaitUntil([&] { return s.FramesProcessed() >= 3 || InstanceClaim::WaitingForOpens() > 0; });
        };
        if (c.openers == 1) {
            LateOpener other(startWindow);
        } else {
            LateOpener outer([&] { LateOpener inner(startWindow); });
        }
        ASSERT_EQ(started, 1);
        const size_t before = rec.FrameCount();
        ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= before + 10; }));
        EXPECT_TRUE(rig.sim->SixteenBit()) << "the camera was left at 8 bits";
        const auto frames = rec.Frames();
        for (size_t k = frames.size() - 10; k < frames.size(); ++k) {
            for (uint16_t v : frames[k].pixels) ASSERT_LE(v, 0x3FFF) << "frame " << k << " is garbled";
        }
        EXPECT_EQ(InstanceClaim::WaitingForOpens(), 0);
        EXPECT_EQ(s.StopCapture(), 1);
    }
}

// Frames of the test pattern one at a time: pixel 0 of frame n is n.
struct PatternRun {
    explicit PatternRun(const CaptureSettings& settings) : rig(8, 0) {
        rig.sim->SetTestPattern(true);
        rig.sim->SetManualRelease(true);
        session = std::make_unique<CaptureSession>(SelectionFor(8, rig.table), settings);
        session->SetRecordingSink(&rec);
        session->Create();
    }
    // Releases one frame and waits until the pipeline has processed it.
    bool Next() {
        const size_t before = rec.FrameCount();
        rig.sim->ReleaseFrames(1);
        return WaitUntil([&] { return rec.FrameCount() > before; });
    }
    UsbRig rig;
    FakeRecording rec;
    std::unique_ptr<CaptureSession> session;
};

TEST(UsbSession, AveragingOverOneAndOverThirtyFrames) {
    struct Case { int count; } cases[] = {{1}, {30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        CaptureSettings set = FastSettings();
        set.AverageFlg = 1;
        set.AverageCount = c.count;
        PatternRun run(set);
        ASSERT_TRUE(run.rig.published);
        ASSERT_EQ(run.session->StartCapture(), 1);
        for (int k = 1; k <= 35; ++k) {
            ASSERT_TRUE(run.Next()) << k;
            const auto f = run.rec.Frames().back();
            // Frames 0 .. k-1 arrived; the mean of the last min(k, N).
            const int n = std::min(k, c.count);
            const int first = k - n;
            const int sum = (first + k - 1) * n / 2;
            EXPECT_EQ(f.pixels[0], sum / n) << "after " << k << " frames";
        }
        run.session->StopCapture();
    }
}

TEST(UsbSession, AveragingChangedWhileRunningRebuildsTheRing) {
    CaptureSettings set = FastSettings();
    PatternRun run(set);
    ASSERT_TRUE(run.rig.published);
    ASSERT_EQ(run.session->StartCapture(), 1);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(run.Next());
    EXPECT_EQ(run.rec.Frames().back().pixels[0], 2);
    set.AverageFlg = 1;
    set.AverageCount = 4000;  // clamped to the largest ring
    run.session->SetCaptureSettings(set);
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(run.Next());
    EXPECT_EQ(run.rec.Frames().back().pixels[0], (3 + 4) / 2);
    set.AverageCount = 1;
    run.session->SetCaptureSettings(set);
    ASSERT_TRUE(run.Next());
    EXPECT_EQ(run.rec.Frames().back().pixels[0], 5);
    run.session->StopCapture();
}

// A 320 x 240 USB camera at 100 frames a second, started and delivering.
struct RunningUsb {
    RunningUsb() : rig(8, 100), s(SelectionFor(8, rig.table), FastSettings()) {
        s.SetRecordingSink(&rec);
        started = rig.published && s.Create() && s.StartCapture() == 1 &&
                  WaitUntil([&] { return rec.FrameCount() >= 2; });
    }
    UsbRig rig;
    FakeRecording rec;
    CaptureSession s;
    bool started = false;
};

TEST(UsbSession, NucDropsFramesForOneSecond) {
    RunningUsb run;
    ASSERT_TRUE(run.started);
    UsbRig& rig = run.rig;
    CaptureSession& s = run.s;
    FakeRecording& rec = run.rec;
    rig.sim->ClearCommands();
    s.ExecuteNuc();
    const uint64_t nuc = s.NucTime();
    ASSERT_NE(nuc, kNeverTick);
    EXPECT_GE(FindBlock(rig.sim->Commands(), {CMD_WRITE_BUS, 0, 6, 0, 1}), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const auto f = rec.Frames();
        return f.back().tick >= nuc + kNucDropMs;
    }));
    s.StopCapture();
    // A frame of the NUC's own millisecond was taken before it started.
    for (const auto& f : rec.Frames()) EXPECT_FALSE(f.tick > nuc && f.tick < nuc + kNucDropMs) << f.tick - nuc;
}

// A first-generation camera takes its offset NUC from frames of its closed
// shutter. When those frames come slowly (a low frame rate, a busy machine)
// the NUC outlasts the first second; none of its frames is shown, and the
// picture comes back with the first frame after it.
TEST(UsbSession, NoFrameOfAFirstGenerationNucIsShownEvenAfterTheFirstSecond) {
    UsbRig rig(10, 0);
    ASSERT_TRUE(rig.published);
    rig.sim->SetManualRelease(true);
    CaptureSession s(SelectionFor(10, rig.table), FastSettings());
    FakeRecording rec;
    s.SetRecordingSink(&rec);
    ASSERT_TRUE(s.Create());
    ASSERT_EQ(s.StartCapture(), 1);
    ASSERT_NE(s.Device().camera, nullptr);
    const MicrobolometerCore& core = static_cast<CMicrobolometerSdk*>(s.Device().camera)->Core();
    // One frame out, and until the pipeline has taken it (accumulated, shown
    // or dropped after the NUC).
    auto feed = [&] {
        const int32_t count = core.NucCount();
        const bool running = core.NucRunning();
        const size_t shown = rec.FrameCount();
        const uint64_t delivered = rig.sim->FramesDelivered();
        rig.sim->ReleaseFrames(1);
        return rig.sim->WaitFramesDelivered(delivered + 1, 5000) && WaitUntil([&] {
                   return core.NucCount() != count || core.NucRunning() != running || rec.FrameCount() != shown;
               }, 3s);
    };
    // The start's own NUC, then a picture: frames let out as they are read.
    uint64_t released = 0;
    ASSERT_TRUE(WaitUntil([&] {
        if (rig.sim->FramesDelivered() >= released) rig.sim->ReleaseFrames(1), ++released;
        return rec.FrameCount() > 0;
    }, 20s));

    s.ExecuteNuc();
    const uint64_t nuc = s.NucTime();
    ASSERT_TRUE(WaitUntil([&] { return core.NucRunning(); }));
    const int32_t needed = core.NucFrames();
    ASSERT_GT(needed, 6);
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(feed()) << k;
    ASSERT_LT(core.NucCount(), needed - 3);
    ASSERT_TRUE(WaitUntil([&] { return CaptureSession::Now() > nuc + kNucDropMs; }));
    // The first second is over; the shutter stays closed until the NUC has
    // its frames.
    for (int k = 0; k < needed && core.NucCount() < needed; ++k) {
        ASSERT_TRUE(feed()) << k;
        if (core.NucCount() < needed) {
            EXPECT_TRUE(s.InNucPause(CaptureSession::Now())) << k;
        }
    }
    // The last frame finishes it (the closing pulses take a moment).
    ASSERT_TRUE(WaitUntil([&] { return !core.NucRunning(); }));
    const uint64_t finished = CaptureSession::Now();
    const size_t before = rec.FrameCount();
    for (int k = 0; k < 50 && rec.FrameCount() == before; ++k) feed();
    EXPECT_GT(rec.FrameCount(), before);
    EXPECT_FALSE(s.InNucPause(CaptureSession::Now()));
    s.StopCapture();
    for (const auto& f : rec.Frames()) EXPECT_FALSE(f.tick > nuc && f.tick <= finished) << f.tick - nuc;
}

// A first-generation camera behind its simulated data set, looking at a
// uniform scene at its shutter's level (the data set's reference level):
// the window's frames after the NUC of its start, and after a NUC by hand,
// are flat at that level, with no trace of the data set's pattern.
TEST(UsbSession, FramesAfterAnOffsetNucAreFlatBehindTheDataSet) {
    for (int type : {10, 11}) {
        SCOPED_TRACE(type);
        UsbRig rig(type);
        ASSERT_TRUE(rig.published);
        auto* micro = dynamic_cast<pyrsim::SimMicrobolometer*>(rig.sim.get());
        ASSERT_NE(micro, nullptr);
        micro->SetUniformScene(true);
        const double level = micro->Sensor().Options().sceneLevel;
        CaptureSession s(SelectionFor(type, rig.table), FastSettings());
        ASSERT_TRUE(s.Create());
        ASSERT_EQ(s.StartCapture(), 1);
        auto flat = [&]() -> ::testing::AssertionResult {
            std::lock_guard<std::mutex> g(s.FrameLock());
            const ImageBuffer& raw = s.RawFrame();
            if (raw.Width() <= 0 || raw.Height() <= 0) return ::testing::AssertionFailure() << "no frame";
            int off = 0, largest = 0;
            for (int32_t y = 0; y < raw.Height(); ++y) {
                const auto* row = reinterpret_cast<const uint16_t*>(raw.Row(y));
                for (int32_t x = 0; x < raw.Width(); ++x) {
                    const int d = int(std::lround(std::fabs(row[x] - level)));
                    largest = std::max(largest, d);
                    off += d > 2;
                }
            }
            if (off == 0) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << off << " pixels off " << level << ", up to " << largest;
        };
        // The start's NUC comes first; every frame shown is after it.
        ASSERT_TRUE(WaitUntil([&] { return s.FramesProcessed() >= 2; }));
        EXPECT_TRUE(flat()) << "after the start's NUC";
        s.ExecuteNuc();
        // The frame under way when the NUC started may still be shown; the
        // next one is after it.
        const uint64_t shown = s.FramesProcessed();
        ASSERT_TRUE(WaitUntil([&] { return s.FramesProcessed() >= shown + 2; }));
        EXPECT_TRUE(flat()) << "after a NUC by hand";
        EXPECT_TRUE(StopsPromptly(s));
    }
}

TEST(UsbSession, StopEndsPromptlyWithAStalledCamera) {
    RunningUsb run;
    ASSERT_TRUE(run.started);
    UsbRig& rig = run.rig;
    CaptureSession& s = run.s;
    rig.sim->SetStall(true);
    ASSERT_TRUE(WaitUntil([&] { return rig.sim->WaitReadWaiting(rig.sim->FramesDelivered(), 0); }));
    EXPECT_TRUE(StopsPromptly(s));
    EXPECT_FALSE(s.CaptureThreadRunning());
    rig.sim->SetStall(false);
}

// A camera that stalls (its frames stop, the device keeps its connections)
// or vanishes and comes back: the session says it is not answering within a
// few seconds, shows no rate, keeps its capture thread, and takes up the
// stream again by itself once the camera answers.
TEST(UsbSession, TakesUpTheStreamAgainAfterAStallAndAVanishedCamera) {
    RunningUsb run;
    ASSERT_TRUE(run.started);
    UsbRig& rig = run.rig;
    CaptureSession& s = run.s;
    FakeRecording& rec = run.rec;
    // A stall that ends before the camera layer gives the stream up goes on
    // on the same stream; one longer than that, and a vanished camera, are
    // started afresh.
    struct Case {
        const char* what;
        std::function<void()> fail, recover;
        uint32_t holdMs;
    } cases[] = {
        {"short stall", [&] { rig.sim->SetStall(true); }, [&] { rig.sim->SetStall(false); }, 0},
        {"long stall", [&] { rig.sim->SetStall(true); }, [&] { rig.sim->SetStall(false); }, kWaitImageLimitMs},
        {"vanish", [&] { rig.sim->Vanish(); }, [&] { ASSERT_TRUE(rig.sim->Reappear()); }, 0},
    };
    for (const Case& c : cases) {
        const int reconnects = s.Reconnects();
        c.fail();
        ASSERT_TRUE(WaitUntil([&] { return s.NotAnswering(CaptureSession::Now()); }, 20s)) << c.what;
        EXPECT_EQ(s.MeasuredRate(), 0.0) << c.what;
        EXPECT_NE(s.TitleText(1).find(" 0.0 fps"), std::string::npos) << c.what << ": " << s.TitleText(1);
        EXPECT_TRUE(s.CaptureThreadRunning()) << c.what;
        EXPECT_TRUE(s.PreviewStarted()) << c.what;
        if (c.holdMs) {
            ASSERT_TRUE(WaitUntil([&] { return s.Reconnects() > reconnects; }, 30s)) << c.what;
        }
        c.recover();
        const size_t seen = rec.FrameCount();
        ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= seen + 3; }, 30s)) << c.what;
        EXPECT_FALSE(s.NotAnswering(CaptureSession::Now())) << c.what;
        if (std::string(c.what) == "vanish") {
            EXPECT_GT(s.Reconnects(), reconnects) << c.what;
        }
    }
    EXPECT_TRUE(StopsPromptly(s));
}

// Stopping a window whose camera is not answering, while the capture
// thread tries to reach it again, ends at once.
TEST(UsbSession, StopEndsPromptlyWhileReconnecting) {
    RunningUsb run;
    ASSERT_TRUE(run.started);
    run.rig.sim->Vanish();
    ASSERT_TRUE(WaitUntil([&] { return run.s.NotAnswering(CaptureSession::Now()); }, 20s));
    EXPECT_TRUE(StopsPromptly(run.s));
    EXPECT_FALSE(run.s.CaptureThreadRunning());
}

// A window whose camera vanished gives it up while it tries to reach it
// again: a second window started meanwhile takes it once it is back, the
// first waits (its title says that the camera is in use, not that it does
// not answer), and the first takes it again once the second stops.
TEST(UsbSession, AWindowWhoseCameraVanishedLetsAnotherTakeItWhenItComesBack) {
    RunningUsb run;
    ASSERT_TRUE(run.started);
    CaptureSession& first = run.s;
    CaptureSession second(SelectionFor(8, run.rig.table), FastSettings());
    ASSERT_TRUE(second.Create());
    EXPECT_EQ(second.StartCapture(), 0);
    EXPECT_EQ(second.LastStartFailure(), StartFailure::InUse);

    run.rig.sim->Vanish();
    ASSERT_TRUE(WaitUntil([&] { return first.NotAnswering(CaptureSession::Now()); }));
    // The first holds the camera only for each attempt to reach it.
    ASSERT_TRUE(WaitUntil([&] { return second.StartCapture() == 1; }));
    ASSERT_TRUE(run.rig.sim->Reappear());
    ASSERT_TRUE(WaitUntil([&] { return second.FramesProcessed() >= 3; }));
    const uint64_t firstFrames = first.FramesProcessed();
    const uint64_t secondFrames = second.FramesProcessed();
    ASSERT_TRUE(WaitUntil([&] { return second.FramesProcessed() >= secondFrames + 30; }));
    EXPECT_EQ(first.FramesProcessed(), firstFrames) << "the first window takes no frame while the second has the camera";
    EXPECT_TRUE(first.PreviewStarted());
    const std::string inUse = StartFailureText(StartFailure::InUse);
    ASSERT_FALSE(inUse.empty());
    EXPECT_TRUE(WaitUntil([&] { return first.TitleText(1).find(inUse) != std::string::npos; })) << first.TitleText(1);
    EXPECT_EQ(second.TitleText(1).find(inUse), std::string::npos) << second.TitleText(1);

    EXPECT_EQ(second.StopCapture(), 1);
    EXPECT_TRUE(WaitUntil([&] { return first.FramesProcessed() >= firstFrames + 3; }));
    EXPECT_TRUE(WaitUntil([&] { return !first.NotAnswering(CaptureSession::Now()); }));
    EXPECT_EQ(first.TitleText(1).find(inUse), std::string::npos) << first.TitleText(1);
    EXPECT_TRUE(StopsPromptly(first));
}

TEST(UsbSession, FramesFlowAtTheConfiguredRate) {
    UsbRig rig(8, 200);
    ASSERT_TRUE(rig.published);
    CaptureSession s(SelectionFor(8, rig.table), FastSettings(25));
    ASSERT_TRUE(s.Create());
    ASSERT_EQ(s.StartCapture(), 1);
    // The first second runs at the shortest period (the camera's 200 frames
    // a second at most); the controller then computes the period and steps
    // toward 25 frames a second. The bounds leave room for a loaded machine;
    // the controller's arithmetic is tested exactly above.
    EXPECT_TRUE(WaitUntil([&] { return s.RateState() >= RateStateCoarse; }));
    EXPECT_TRUE(WaitUntil([&] { return std::abs(s.MeasuredRate() - 25.0) < 10.0 && s.RateState() >= RateStateCoarse; }, 20s))
        << s.MeasuredRate();
    EXPECT_NE(s.TitleText(1).find("TOLVEX-K25"), std::string::npos);
    s.StopCapture();
}

// NUCs the camera was told to run (register 6 := 1 of the converter and
// first-generation USB models).
int NucCommands(const pyrsim::SimCamera& sim) {
    int n = 0;
    for (const CommandBlock& b : sim.Commands())
        if (b[0] == CMD_WRITE_BUS && b[1] == 0 && b[2] == 6 && b[3] == 0 && b[4] == 1) ++n;
    return n;
}

// The automatic NUC of the 100 ms timer, by "Camera.Nuc.Flg": bit 0 every
// "Camera.Nuc.Time" seconds, bit 1 when the internal temperature has moved
// more than a degree from where the last automatic NUC left it.
TEST(UsbSession, AutomaticNucRunsByTimeAndByInternalTemperatureAsItsFlagsSay) {
    struct Case { int flag; } cases[] = {{0}, {1}, {2}, {3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("Camera.Nuc.Flg " + std::to_string(c.flag));
        const bool periodic = (c.flag & 1) != 0, onTemperature = (c.flag & 2) != 0;
        UsbRig rig(8, 100);
        ASSERT_TRUE(rig.published);
        pyrsim::SetSimSensorTemperature(*rig.sim, 30.0);
        CaptureSettings set = FastSettings();
        set.NucFlg = c.flag;
        set.NucTime = 20;
        CaptureSession s(SelectionFor(8, rig.table), set);
        ASSERT_TRUE(s.Create());
        ASSERT_EQ(s.StartCapture(), 1);
        ASSERT_TRUE(WaitUntil([&] { return s.HasInternalReading() && s.FramesProcessed() >= 2; }));
        ASSERT_NEAR(s.InternalTemperature(), 30.0, 0.3);
        int expected = NucCommands(*rig.sim);
        // One timer tick at `now`; a NUC it starts reaches the camera while
        // the camera delivers its next frames (which the NUC's pause drops).
        auto tick = [&](uint64_t now, bool nuc) {
            s.OnTimer100ms(now);
            if (nuc) ++expected;
            const uint64_t frames = rig.sim->FramesDelivered();
            EXPECT_TRUE(WaitUntil([&] { return NucCommands(*rig.sim) >= expected && rig.sim->FramesDelivered() >= frames + 3; }));
            EXPECT_EQ(NucCommands(*rig.sim), expected);
        };
        // The internal temperature read afresh (a restarted capture reads it at once).
        auto sensorAt = [&](double celsius) {
            pyrsim::SetSimSensorTemperature(*rig.sim, celsius);
            s.StopCapture();
            ASSERT_EQ(s.StartCapture(), 1);
            ASSERT_TRUE(WaitUntil([&] { return std::fabs(s.InternalTemperature() - celsius) < 0.3; }));
        };
        const uint64_t base = 1000000000;  // a tick long after the start
        tick(base, periodic);
        tick(base + 20000, false);          // 20 s later: not more than "Camera.Nuc.Time"
        tick(base + 20001, periodic);
        sensorAt(31.5);                     // 1.5 degrees warmer
        tick(base + 20101, onTemperature);
        tick(base + 20201, false);          // the reference moved with the NUC
        sensorAt(32.3);                     // 0.8 degrees from it: no NUC
        tick(base + 20301, false);
        sensorAt(30.0);                     // 1.5 degrees cooler
        tick(base + 20401, onTemperature);
        EXPECT_EQ(s.StopCapture(), 1);
    }
}

// With no automatic NUC the operator is reminded once no NUC has run for 30
// minutes, again every 3 minutes (the timer's period) until one runs; one
// reminder is open at a time in the whole program. The calibrated types 10
// and 11 run no reminder timer.
TEST(UsbSession, TheNucReminderComesAfterThirtyMinutesAndEveryThreeUntilANucRuns) {
    constexpr uint64_t kThreeMinutes = 180000;
    // The last NUC time is the creation's, which lies between these two.
    const uint64_t before = CaptureSession::Now();
    RunningUsb run;
    ASSERT_TRUE(run.started);
    CaptureSession& s = run.s;
    ASSERT_TRUE(s.HasNucReminderTimer());
    const uint64_t created = CaptureSession::Now();
    EXPECT_FALSE(s.OnTimer180s(before + kNucReminderMs - kThreeMinutes));
    EXPECT_FALSE(s.OnTimer180s(before + kNucReminderMs));
    const uint64_t due = created + kNucReminderMs + 1;
    ASSERT_TRUE(s.OnTimer180s(due));
    // While the box is open no second one comes, from this window or another.
    EXPECT_FALSE(s.OnTimer180s(due + kThreeMinutes));
    CaptureSession other(SelectionFor(0, run.rig.table), FastSettings());
    ASSERT_TRUE(other.Create());
    EXPECT_FALSE(other.OnTimer180s(due + kNucReminderMs + kThreeMinutes));
    s.NucReminderClosed();
    // Closed without a NUC: it comes again at the next tick, three minutes on.
    EXPECT_TRUE(s.OnTimer180s(due + kThreeMinutes));
    s.NucReminderClosed();
    EXPECT_TRUE(s.OnTimer180s(due + 2 * kThreeMinutes));
    s.NucReminderClosed();
    // A NUC starts the 30 minutes again.
    s.ExecuteNuc();
    const uint64_t nuc = s.NucTime();
    ASSERT_NE(nuc, kNeverTick);
    EXPECT_FALSE(s.OnTimer180s(nuc + kThreeMinutes));
    EXPECT_FALSE(s.OnTimer180s(nuc + kNucReminderMs));
    EXPECT_TRUE(s.OnTimer180s(nuc + kNucReminderMs + 1));
    s.NucReminderClosed();
    // An automatic NUC chosen: no reminder.
    CaptureSettings automatic = FastSettings();
    automatic.NucFlg = 1;
    s.SetCaptureSettings(automatic);
    EXPECT_FALSE(s.OnTimer180s(nuc + 10 * kNucReminderMs));
    s.StopCapture();

    for (int type : {10, 11}) {
        SCOPED_TRACE(type);
        CaptureSession calibrated(SelectionFor(type, ""), FastSettings());
        ASSERT_TRUE(calibrated.Create());
        EXPECT_FALSE(calibrated.HasNucReminderTimer());
        EXPECT_FALSE(calibrated.OnTimer180s(CaptureSession::Now() + 10 * kNucReminderMs));
    }
    for (int type : {0, 1, 8, 9, 12, 13}) {
        CaptureSession plain(SelectionFor(type, ""), FastSettings());
        EXPECT_TRUE(plain.HasNucReminderTimer()) << type;
    }
}

// ------------------------------------------------------------------ a camera made in the background

// A session whose camera object is made in the background, as a window makes
// it; the maker's call says when the object is made (the window then takes it
// over on its own thread). No timer ticks unless a test ticks it.
struct MadeInBackground {
    explicit MadeInBackground(const CaptureSettings& settings = FastSettings(), int type = 8)
        : rig(type, 100), s(SelectionFor(type, rig.table), settings) {
        s.SetRecordingSink(&rec);
        s.SetCameraMadeCallback([this] {
            std::lock_guard<std::mutex> g(mu);
            made = true;
            cv.notify_all();
        });
        created = rig.published && s.Create(CaptureSession::CameraMaking::InBackground);
    }
    bool WaitMade() {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, 30s, [this] { return made; });
    }
    UsbRig rig;
    FakeRecording rec;
    std::mutex mu;
    std::condition_variable cv;
    bool made = false;
    CaptureSession s;  // after what its maker's call touches
    bool created = false;
};

// The start waits for the camera object; the maker's call alone (no timer
// tick) lets the window take it over, and the frames come.
TEST(CameraMadeInBackground, TheMakersCallStartsTheCaptureWithoutATimerTick) {
    MadeInBackground m;
    ASSERT_TRUE(m.created);
    EXPECT_EQ(m.s.StartCapture(), 1);
    ASSERT_TRUE(m.WaitMade());
    m.s.AdoptMadeCamera();
    EXPECT_TRUE(WaitUntil([&] { return m.s.FramesProcessed() >= 2; }));
    EXPECT_TRUE(StopsPromptly(m.s));
}

// A NUC asked (from the toolbox) while the camera object is being made waits
// for it, then reaches the camera: the device worker never reads the camera
// record while the window's thread writes it, and the NUC is not lost.
TEST(CameraMadeInBackground, ANucAskedWhileTheCameraIsMadeReachesItOnceItIsThere) {
    for (bool start : {false, true}) {
        SCOPED_TRACE(start ? "a start waits for the camera" : "no start");
        MadeInBackground m;
        ASSERT_TRUE(m.created);
        if (start) {
            EXPECT_EQ(m.s.StartCapture(), 1);
        }
        ASSERT_TRUE(m.WaitMade());  // made, not yet taken over
        m.s.RequestNuc();
        EXPECT_FALSE(m.s.WaitDeviceWorkerIdle(200)) << "the NUC ran before the camera was there";
        EXPECT_EQ(m.s.NucTime(), kNeverTick);
        m.s.AdoptMadeCamera();
        ASSERT_TRUE(m.s.WaitDeviceWorkerIdle(30000));
        EXPECT_NE(m.s.NucTime(), kNeverTick);
        EXPECT_EQ(NucCommands(*m.rig.sim), 1);
        if (start) {
            EXPECT_TRUE(WaitUntil([&] { return m.s.FramesProcessed() >= 1; }));
        }
        EXPECT_EQ(m.s.StopCapture(), 1);
    }
}

// The automatic NUC of a new window ("Camera.Nuc.Last" is 0, so it is due at
// once) comes once the start's first frame is there: it never drops the
// first picture for its second. The timer ticks far more often here than
// every 100 ms, from the moment the window asks for its camera.
TEST(CameraMadeInBackground, TheFirstAutomaticNucComesAfterTheFirstFrame) {
    CaptureSettings set = FastSettings();
    set.NucFlg = 1;
    set.NucTime = 20;
    MadeInBackground m(set);
    ASSERT_TRUE(m.created);
    ASSERT_EQ(m.s.StartCapture(), 1);
    const std::thread::id timer = std::this_thread::get_id();
    auto firstFrame = [&]() -> std::optional<uint64_t> {
        for (const FakeRecording::Seen& f : m.rec.Frames())
            if (f.thread != timer) return f.tick;
        return std::nullopt;
    };
    ASSERT_TRUE(WaitUntil([&] {
        m.s.OnTimer100ms(CaptureSession::Now());
        return firstFrame().has_value();
    }));
    // The NUC, once it ran, ran after the first frame was taken.
    ASSERT_TRUE(WaitUntil([&] {
        m.s.OnTimer100ms(CaptureSession::Now());
        return m.s.NucTime() != kNeverTick;
    }));
    EXPECT_GE(m.s.NucTime(), *firstFrame());
    EXPECT_TRUE(WaitUntil([&] { return NucCommands(*m.rig.sim) == 1; }));
    EXPECT_EQ(m.s.StopCapture(), 1);
}

// ------------------------------------------------------------------ a stopped window at rest

// A stopped window's timer renders its last frame again only when the
// picture would change: another colouring, palette, range, automatic range,
// mix colour or band; then the picture is the one a render of that frame
// from scratch gives. With the counter on it renders at every tick (the
// counting follows its rhythm). A restart's new frames are rendered too.
TEST(UsbSession, AStoppedWindowRendersItsLastFrameAgainOnlyWhenThePictureWouldChange) {
    RunningUsb run;
    ASSERT_TRUE(run.started);
    CaptureSession& s = run.s;
    ColorTableState& state = s.ColorState();
    ASSERT_TRUE(StopsPromptly(s));
    uint64_t now = CaptureSession::Now() + 1000;
    auto tick = [&] {
        now += kTimer100msInterval;
        s.OnTimer100ms(now);
    };
    // A render writes the whole histogram: a mark in it tells whether one ran.
    auto mark = [&] {
        std::lock_guard<std::mutex> g(s.FrameLock());
        state.Histogram[0] = -1;
    };
    auto rendered = [&] {
        std::lock_guard<std::mutex> g(s.FrameLock());
        return state.Histogram[0] != -1;
    };
    // The picture and histogram equal a render of the frame from scratch.
    auto sameAsFreshRender = [&]() -> ::testing::AssertionResult {
        std::lock_guard<std::mutex> g(s.FrameLock());
        const ImageBuffer& raw = s.RawFrame();
        LiveRenderer fresh;
        if (!fresh.Allocate(raw.Width(), raw.Height())) return ::testing::AssertionFailure() << "no buffers";
        ColorTableState st;
        for (size_t i = 0; i < st.Palette.size(); ++i) st.Palette[i] = state.Palette[i].load();
        st.Auto = 0;  // the range the window's render used
        st.Type = state.Type.load();
        st.SensorMax = state.SensorMax.load();
        st.SensorMin = state.SensorMin.load();
        st.TargetCelsiusMax = state.TargetCelsiusMax.load();
        st.TargetCelsiusMin = state.TargetCelsiusMin.load();
        fresh.RenderFrame(raw, s.Table(), st, s.GetCounterSettings(), now);
        const ImageBuffer& mine = IsGreyType(st.Type) ? s.Renderer().Grey() : s.Renderer().Colour();
        const ImageBuffer& theirs = IsGreyType(st.Type) ? fresh.Grey() : fresh.Colour();
        if (std::memcmp(mine.Pixels(), theirs.Pixels(), mine.PixelBytes()) != 0)
            return ::testing::AssertionFailure() << "another picture";
        for (size_t i = 0; i < st.Histogram.size(); ++i)
            if (st.Histogram[i].load() != state.Histogram[i].load())
                return ::testing::AssertionFailure() << "another histogram at " << i;
        return ::testing::AssertionSuccess();
    };
    // Once the automatic range has settled: the picture of the frame, and
    // no render at the next ticks.
    auto rests = [&] {
        for (int i = 0; i < 3; ++i) tick();
        EXPECT_TRUE(sameAsFreshRender());
        int32_t first = 0;
        {
            std::lock_guard<std::mutex> g(s.FrameLock());
            first = state.Histogram[0];
        }
        mark();
        tick();
        tick();
        EXPECT_FALSE(rendered()) << "rendered again without a change";
        std::lock_guard<std::mutex> g(s.FrameLock());
        state.Histogram[0] = first;
    };
    // After a change: rendered at the next tick, then at rest.
    auto rendersOnceThenRests = [&](const char* what) {
        SCOPED_TRACE(what);
        mark();
        tick();
        EXPECT_TRUE(rendered()) << "not rendered after the change";
        rests();
    };
    {
        SCOPED_TRACE("the last frame with the range it brought");
        rests();
    }

    auto counter = [&](auto change) {
        CounterSettings c = s.GetCounterSettings();
        change(c);
        s.SetCounterSettings(c);
    };
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"colour table 1", [&] { state.Type = 1; LoadColorTable(state.Palette, 1); }},
        {"one colour of the palette", [&] { state.Palette[200] = state.Palette[200].load() ^ 0xFFFFFFu; }},
        {"a manual range", [&] { state.Auto = 0; state.SensorMax = state.SensorMax + 300; }},
        {"its minimum", [&] { state.SensorMin = state.SensorMin + 40; }},
        {"the automatic range again", [&] { state.Auto = 1; }},
        {"grey", [&] { state.Type = 3; }},
        {"inverted grey", [&] { state.Type = 4; }},
        {"colour table 0", [&] { state.Type = 0; LoadColorTable(state.Palette, 0); }},
        {"mix colours", [&] { counter([](CounterSettings& c) { c.Mix = 1, c.MixType = 1; }); }},
        {"another mix colour", [&] { counter([](CounterSettings& c) { c.MixType = 3; }); }},
        {"the band", [&] { state.TargetCelsiusMin = -20.0f, state.TargetCelsiusMax = 200.0f; }},
        {"no mix colours", [&] { counter([](CounterSettings& c) { c.Mix = 0; }); }},
    };
    for (const Change& c : changes) {
        c.apply();
        rendersOnceThenRests(c.what);
    }

    // The counter on: every tick renders; off again, it rests.
    counter([](CounterSettings& c) { c.CounterOn = 1, c.Time = 100; });
    for (int i = 0; i < 3; ++i) {
        mark();
        tick();
        EXPECT_TRUE(rendered()) << "counter on, tick " << i;
    }
    counter([](CounterSettings& c) { c.CounterOn = 0; });
    {
        SCOPED_TRACE("the counter off");
        rests();
    }

    // Started again (new buffers, new frames) and stopped: the new last
    // frame is rendered, whatever buffer it came in.
    ASSERT_EQ(s.StartCapture(), 1);
    const uint64_t before = s.FramesProcessed();
    ASSERT_TRUE(WaitUntil([&] { return s.FramesProcessed() >= before + 3; }));
    ASSERT_TRUE(StopsPromptly(s));
    now = CaptureSession::Now() + 1000;
    SCOPED_TRACE("started again");
    rests();
}

TEST(UsbSession, RecordingOpensOnOnePassAndWritesTheNext) {
    PatternRun run(FastSettings());
    ASSERT_TRUE(run.rig.published);
    // Frame 1 starts recording, frame 3 brings a new automatic file, frame 5 ends it.
    run.rec.onTrigger = [&](size_t frame) {
        if (frame == 1) run.rec.flag = 1;
        if (frame == 3) run.rec.SetPath("b.pym");
        if (frame == 5) run.rec.flag = 0;
    };
    ASSERT_EQ(run.session->StartCapture(), 1);
    for (int k = 0; k < 7; ++k) ASSERT_TRUE(run.Next());
    run.session->StopCapture();
    EXPECT_EQ(run.rec.Calls(), (std::vector<std::string>{"open a.pym", "write", "close", "open b.pym", "write", "close"}));
}

// The window's 100 ms timer checks the recording's start and end conditions
// as well as every frame does: a clock start comes while no frame arrives.
TEST(UsbSession, TheTimerChecksTheRecordingConditionsWithoutFrames) {
    pyrtest::ScopedDeviceFolder folder;
    pyrtest::TempDir dir;
    CaptureSession s(SelectionFor(0, ""), FastSettings());
    ASSERT_TRUE(s.Create());
    Recorder recorder;
    RecSettings r;
    r.Auto = 1;
    r.Start = 1;  // by clock: midnight has passed
    r.RecStartClock.hour = r.RecStartClock.minute = r.RecStartClock.second = 0;
    r.End = 1;
    r.EndTime = 10;
    r.szDir = dir.path();
    recorder.SetSettings(r);
    recorder.SetTable(&s.Table());
    s.SetRecordingSink(&recorder);
    EXPECT_EQ(recorder.RecordingFlag(), 0);
    s.OnTimer100ms(CaptureSession::Now());
    EXPECT_EQ(recorder.RecordingFlag(), 1);
    EXPECT_TRUE(recorder.TakeToolboxRefresh());
    s.SetRecordingSink(nullptr);
}

// The application object of a test, in its own folders, with a notification
// sink that records what it is sent.
struct TestApp : MainNotifySink {
    TestApp() {
        ::mkdir(dir.file("prog").c_str(), 0755);
        AppPaths paths;
        paths.programFolder = dir.file("prog/");
        paths.appDataBase = dir.file("data");
        paths.documentsBase = dir.file("docs/");
        app = std::make_unique<CLumekApp>(paths);
        app->IniPath = dir.file("Pyravelle.ini");
        app->SetMainNotifySink(this);
    }
    ~TestApp() override { app->SetMainNotifySink(nullptr); }
    int OnMainNotify(int code, intptr_t argument) override {
        codes.push_back(code);
        arguments.push_back(argument);
        return 1;
    }
    pyrtest::TempDir dir;
    std::unique_ptr<CLumekApp> app;
    std::vector<int> codes;
    std::vector<intptr_t> arguments;
};

TEST(LiveCounter, CountsTheCamerasWarmBodiesAndTogglesOff) {
    TestApp app;
    RunningUsb run;
    ASSERT_TRUE(run.started);
    CaptureSession& s = run.s;
    CounterSettings c = s.GetCounterSettings();
    c.Time = 50;
    c.MinSize = 20;
    s.SetCounterSettings(c);
    EXPECT_EQ(s.ToggleCounter(), 1);
    // The scene's bodies are at 34 degrees, inside the default band 30 .. 40.
    ASSERT_TRUE(WaitUntil([&] { return s.ObjectCount() >= 2; }));
    {
        std::lock_guard<std::mutex> g(s.FrameLock());
        EXPECT_EQ(int(s.Renderer().Result().Blobs.size()), s.ObjectCount());
        int32_t total = 0;
        for (const auto& h : s.ColorState().Histogram) total += h;
        EXPECT_GT(total, 0);
    }
    EXPECT_NE(s.TitleText(0).find("内部"), std::string::npos);
    EXPECT_EQ(s.ToggleCounter(), 0);
    EXPECT_EQ(s.ObjectCount(), 0);
    ASSERT_EQ(app.codes, (std::vector<int>{NotifyCloseResults, NotifyApplyButtonStates}));
    EXPECT_EQ(app.arguments[0], reinterpret_cast<intptr_t>(&s.Renderer().Result()));
    for (int b : app.app->ToolButtonState) EXPECT_EQ(b, 1);
}

TEST(LiveCounter, TheTablesOffsetIsReadAtCreationAndWrittenAtTheEnd) {
    TestApp app;
    UsbRig rig(8);
    ASSERT_TRUE(rig.published);
    ASSERT_TRUE(pyr::WriteProfileString("TableLo", "Offset", "1.500000", app.app->IniPath));
    {
        CaptureSession s(SelectionFor(8, rig.table), FastSettings());
        ASSERT_TRUE(s.Create());
        EXPECT_FLOAT_EQ(s.Table().offset.load(), 1.5f);
        s.Table().offset.store(-0.25f);
        s.Destroy();
    }
    EXPECT_EQ(pyr::ReadProfileString("TableLo", "Offset", "", 64, app.app->IniPath), "-0.250000");
}

// ------------------------------------------------------------------ network cameras

CameraSelection NetSelection(int type, const std::string& address) {
    CameraSelection c = SelectionFor(type, "");
    int a, b, cc, d;
    std::sscanf(address.c_str(), "%d.%d.%d.%d", &a, &b, &cc, &d);
    c.Ip[0] = uint8_t(a);
    c.Ip[1] = uint8_t(b);
    c.Ip[2] = uint8_t(cc);
    c.Ip[3] = uint8_t(d);
    return c;
}

// Frames as sent (pixel 0 carries the frame number): whole frames only.
void ExpectWholeFrames(const FakeRecording& rec) {
    for (const auto& f : rec.Frames()) {
        const uint32_t n = f.pixels[0];
        EXPECT_EQ(f.pixels[4], SimNetCamera::Pixel(319, 239, n)) << "frame " << n;
    }
}

// A network camera of a type on a free loopback address, and a session on
// it, started and delivering.
struct RunningNet {
    explicit RunningNet(int type)
        : cam(SimNetCamera::StartOnFreeLoopback(type <= 3 ? SimNetDesign::Streaming : SimNetDesign::Message)) {
        if (!cam) return;
        cam->SetFramesPerSecond(100);
        s = std::make_unique<CaptureSession>(NetSelection(type, cam->Address()), FastSettings());
        s->SetRecordingSink(&rec);
        started = s->Create() && s->StartCapture() == 1 && WaitUntil([&] { return rec.FrameCount() >= 3; });
    }
    std::unique_ptr<SimNetCamera> cam;
    FakeRecording rec;
    std::unique_ptr<CaptureSession> s;
    bool started = false;
};

class NetSessionTest : public ::testing::TestWithParam<int> {};

TEST_P(NetSessionTest, StartsSendsStartAndRangeCommandsAndDeliversFrames) {
    const int type = GetParam();
    const SimNetDesign design = type <= 3 ? SimNetDesign::Streaming : SimNetDesign::Message;
    RunningNet run(type);
    ASSERT_TRUE(run.started);
    SimNetCamera* cam = run.cam.get();
    CaptureSession& s = *run.s;
    FakeRecording& rec = run.rec;
    // Start command (7, 1), then the range command (0, 1).
    // (The capture thread's temperature query sends code 2 on its own.)
    std::vector<std::vector<uint8_t>> commands;
    auto collect = [&] {
        commands.clear();
        for (const auto& m : cam->Received()) {
            std::vector<uint8_t> c;
            if (design == SimNetDesign::Streaming && m.bytes.size() == 6 && m.bytes[0] == 32) c = {m.bytes[1], m.bytes[3]};
            if (design == SimNetDesign::Message && m.bytes.size() == 8 && m.bytes[4] == 1) c = {m.bytes[5], m.bytes[7]};
            if (!c.empty() && (c[0] == 7 || c[0] == 0)) commands.push_back(c);
        }
        return commands.size() >= 2;
    };
    ASSERT_TRUE(WaitUntil(collect));
    EXPECT_EQ(commands[0], (std::vector<uint8_t>{7, 1}));
    EXPECT_EQ(commands[1], (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(StopsPromptly(s));
    EXPECT_FALSE(s.CaptureThreadRunning());
    ExpectWholeFrames(rec);
}

INSTANTIATE_TEST_SUITE_P(BothDesigns, NetSessionTest, ::testing::Values(2, 4),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

TEST(NetSession, MessageDesignKeepsReconnectingWhileTheCameraIsNotAnswering) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Message);
    ASSERT_TRUE(cam);
    cam->SetFramesPerSecond(100);
    CaptureSession s(NetSelection(4, cam->Address()), FastSettings());
    FakeRecording rec;
    s.SetRecordingSink(&rec);
    ASSERT_TRUE(s.Create());
    cam->SetFault(SimNetFault::NoFrame);
    ASSERT_EQ(s.StartCapture(), 1);
    const int accepted = cam->Accepted(kLanCommandPort);
    // Five failures in a row and more: the camera is not answering, its rate
    // is 0, and the command link is connected again and again.
    ASSERT_TRUE(WaitUntil([&] { return s.NotAnswering(CaptureSession::Now()); }, 30s));
    EXPECT_EQ(s.MeasuredRate(), 0.0);
    EXPECT_NE(s.TitleText(1).find("  0.0 fps"), std::string::npos) << s.TitleText(1);
    EXPECT_TRUE(WaitUntil([&] { return cam->Accepted(kLanCommandPort) - accepted >= 6; }, 30s))
        << cam->Accepted(kLanCommandPort) - accepted;
    EXPECT_TRUE(s.CaptureThreadRunning());
    EXPECT_EQ(s.FramesProcessed(), 0u);
    // The camera answers again: frames flow, and it is told to start again.
    cam->ClearReceived();
    cam->SetFault(SimNetFault::None);
    ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= 3 && !s.NotAnswering(CaptureSession::Now()); }, 30s));
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& m : cam->Received())
            if (m.bytes.size() == 8 && m.bytes[4] == 1 && m.bytes[5] == 7) return true;
        return false;
    }));
    EXPECT_TRUE(StopsPromptly(s));
}

// The streaming design: a camera that goes silent (connection kept open) or
// is killed and started again on its address is connected again by itself.
TEST(NetSession, StreamingReconnectsAfterASilentAndAVanishedCamera) {
    RunningNet run(2);
    ASSERT_TRUE(run.started);
    SimNetCamera* cam = run.cam.get();
    CaptureSession& s = *run.s;
    FakeRecording& rec = run.rec;
    struct Case {
        const char* what;
        std::function<void()> fail, recover;
    } cases[] = {
        {"silent", [&] { cam->SetFault(SimNetFault::Stall); }, [&] { cam->SetFault(SimNetFault::None); }},
        {"killed", [&] { cam->Stop(); }, [&] { ASSERT_TRUE(cam->Start()); }},
    };
    for (const Case& c : cases) {
        const int reconnects = s.Reconnects();
        c.fail();
        ASSERT_TRUE(WaitUntil([&] { return s.NotAnswering(CaptureSession::Now()); }, 20s)) << c.what;
        EXPECT_EQ(s.MeasuredRate(), 0.0) << c.what;
        EXPECT_TRUE(s.CaptureThreadRunning()) << c.what;
        // A silent camera is connected to again (and again) while it stays silent.
        if (std::string(c.what) == "silent") {
            ASSERT_TRUE(WaitUntil([&] { return s.Reconnects() > reconnects; }, 20s)) << c.what;
        }
        cam->ClearReceived();
        c.recover();
        const size_t seen = rec.FrameCount();
        ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= seen + 3; }, 30s)) << c.what;
        EXPECT_FALSE(s.NotAnswering(CaptureSession::Now())) << c.what;
        EXPECT_GT(s.Reconnects(), reconnects) << c.what;
        // Told to start again: the start command on a new connection, then
        // the start and range commands.
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto& m : cam->Received())
                if (m.bytes.size() == 6 && m.bytes[0] == 32 && m.bytes[1] == 7) return true;
            return false;
        })) << c.what;
    }
    ExpectWholeFrames(rec);
    EXPECT_TRUE(StopsPromptly(s));
}

TEST(NetSession, StreamingStopsAfterAFailedModeCommandAndNeverShowsABrokenFrame) {
    RunningNet run(2);
    ASSERT_TRUE(run.started);
    SimNetCamera* cam = run.cam.get();
    CaptureSession& s = *run.s;
    FakeRecording& rec = run.rec;
    cam->SetFault(SimNetFault::CloseMidFrame);
    // The camera closes mid-frame; the mode command of the stop then fails.
    ASSERT_TRUE(WaitUntil([&] { return s.Net().LastLanResult() != pyr::NetResult::Ok; }));
    EXPECT_TRUE(StopsPromptly(s));
    EXPECT_FALSE(s.CaptureThreadRunning());
    ExpectWholeFrames(rec);
}

// A stop of the streaming design sends the mode command off (from the
// device worker) on the connection it stops; a start right after it connects
// anew, with the start command first and the start's own mode command off.
TEST(NetSession, AStopSendsTheModeCommandOffOnTheConnectionItStops) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
    ASSERT_TRUE(cam);
    // Slower than the window reads: the camera takes commands between its
    // frames, also once the stopped window no longer reads them.
    cam->SetFramesPerSecond(10);
    CaptureSession s(NetSelection(2, cam->Address()), FastSettings(30));
    FakeRecording rec;
    s.SetRecordingSink(&rec);
    ASSERT_TRUE(s.Create());
    ASSERT_EQ(s.StartCapture(), 1);
    ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= 2; }));
    const std::vector<uint8_t> start = {1, 0, 0, 0}, modeOff = {2, 0, 0, 0, 0, 0};
    auto streamConnection = [&] {
        int last = 0;
        for (const auto& m : cam->Received())
            if (m.port == kLanStreamPort && m.bytes == start) last = std::max(last, m.connection);
        return last;
    };
    auto received = [&](int connection, const std::vector<uint8_t>& bytes) {
        for (const auto& m : cam->Received())
            if (m.port == kLanStreamPort && m.connection == connection && m.bytes == bytes) return true;
        return false;
    };
    // The start's own mode command has gone out: what comes next is the stop's.
    const int stopped = streamConnection();
    ASSERT_GT(stopped, 0);
    ASSERT_TRUE(WaitUntil([&] { return received(stopped, modeOff); }));
    cam->ClearReceived();
    EXPECT_TRUE(StopsPromptly(s));
    EXPECT_TRUE(WaitUntil([&] { return received(stopped, modeOff); }));

    const size_t seen = rec.FrameCount();
    ASSERT_EQ(s.StartCapture(), 1);
    ASSERT_TRUE(WaitUntil([&] { return rec.FrameCount() >= seen + 2; }));
    const int next = streamConnection();
    EXPECT_GT(next, stopped);
    EXPECT_TRUE(WaitUntil([&] { return received(next, modeOff); }));
    EXPECT_TRUE(StopsPromptly(s));
}

TEST(NetSession, AFailedTemperatureReadingNeverRaisesTheWarning) {
    struct Case { SimNetFault fault; bool warns; } cases[] = {
        {SimNetFault::None, true},               // 25.5 degrees, above the limit of -50
        {SimNetFault::CloseWithoutAnswer, false}, // no reading: 0, ignored
    };
    for (const Case& c : cases) {
        auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
        ASSERT_TRUE(cam);
        cam->SetFault(c.fault);
        CaptureSettings set = FastSettings();
        set.InsideFlg = 1;
        set.InsideT = -50;
        set.InsideTime = 0;
        CaptureSession s(NetSelection(2, cam->Address()), set);
        ASSERT_TRUE(s.Create());
        ASSERT_EQ(s.StartCapture(), 1);
        ASSERT_TRUE(WaitUntil([&] { return s.HasInternalReading(); }));
        EXPECT_EQ(s.OnTimer1s(CaptureSession::Now() + 1000), c.warns);
        if (c.warns) {
            EXPECT_FLOAT_EQ(s.InternalTemperature(), 25.5f);
            s.InsideWarningClosed(CaptureSession::Now());
        } else {
            EXPECT_EQ(s.InternalTemperature(), 0.0f);
        }
        EXPECT_EQ(s.StopCapture(), 1);
    }
}

// A camera of either design that takes no connection (its accept queue full,
// as when it hangs): the start leaves the connecting to the capture thread,
// the title says it is connecting, then that the camera is not answering;
// the capture goes on trying, a stop ends it at once, whether it comes while
// a connect waits or between two tries, and a camera that takes connections
// again is reached by the next try.
TEST(NetSession, AStartAgainstACameraThatTakesNoConnectionLeavesTheConnectingToTheCaptureThread) {
    for (int type : {2, 4}) {
        for (bool stopWhileWaiting : {true, false}) {
            SCOPED_TRACE("type " + std::to_string(type) + (stopWhileWaiting ? ", stop in a connect" : ", stop between tries"));
            // A loopback address of its own, its ports listening with no room.
            auto probe = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Message);
            ASSERT_TRUE(probe);
            const std::string address = probe->Address();
            probe->Stop();
            uint32_t ip = 0;
            ASSERT_TRUE(pyr::ParseIpv4(address, &ip));
            const uint16_t port = type <= 3 ? kLanStreamPort : kLanCommandPort;
            pyr::TcpListener camera;
            ASSERT_TRUE(camera.Listen({ip, port}, 0));
            pyr::TcpSocket filler;
            ASSERT_EQ(filler.Connect({ip, port}, 3000), pyr::NetResult::Ok);

            CaptureSession s(NetSelection(type, address), FastSettings());
            ASSERT_TRUE(s.Create());
            ASSERT_EQ(s.StartCapture(), 1);
            // Returned while the connect cannot have completed.
            EXPECT_TRUE(s.Connecting());
            EXPECT_TRUE(s.PreviewStarted());
            EXPECT_NE(s.TitleText(1).find(LoadLangString(5444)), std::string::npos) << s.TitleText(1);
            EXPECT_NE(s.TitleText(1).find(" 0.0 fps"), std::string::npos) << s.TitleText(1);
            if (stopWhileWaiting) {
                EXPECT_TRUE(StopsPromptly(s));
                EXPECT_FALSE(s.Connecting());
                continue;
            }
            ASSERT_TRUE(WaitUntil([&] { return s.NotAnswering(CaptureSession::Now()); }, 30s));
            EXPECT_FALSE(s.Connecting());
            EXPECT_NE(s.TitleText(1).find(LoadLangString(5423)), std::string::npos) << s.TitleText(1);
            EXPECT_EQ(s.TitleText(1).find(LoadLangString(5444)), std::string::npos) << s.TitleText(1);
            // The camera takes its waiting connection: a later try gets through.
            pyr::TcpSocket first, next;
            ASSERT_EQ(camera.Accept(&first, 5000), pyr::NetResult::Ok);
            EXPECT_EQ(camera.Accept(&next, 30000), pyr::NetResult::Ok);
            EXPECT_TRUE(StopsPromptly(s));
        }
    }
}

TEST(NetSession, StopEndsPromptlyWithAStalledStream) {
    RunningNet run(2);
    ASSERT_TRUE(run.started);
    CaptureSession& s = *run.s;
    run.cam->SetFault(SimNetFault::Stall);
    EXPECT_TRUE(StopsPromptly(s));
}

} // namespace
