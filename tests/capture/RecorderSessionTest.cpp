// The recorder as the recording sink of a live session over a simulated
// camera: what the capture thread hands over plays back from the file.
#include "RecordingTestSupport.h"
#include "capture/CaptureSession.h"
#include "capture/RecordingReader.h"
#include "support/LiveRecordingCamera.h"
#include "support/TempDir.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/ThermoTableFile.h"
#include "sim/SimModels.h"
#include "support/Env.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace rectest;

using pyrtest::PollUntil;

namespace {

// A recorder as the recording sink of a session, with the reports it makes.
struct SessionTake {
    SessionTake(CaptureSession& s, int cameraType) : recorder(reports.Handler()), session(s) {
        recorder.SetCameraType(cameraType);
        recorder.SetTable(&session.Table());
        session.SetRecordingSink(&recorder);
    }
    // Ends the take, then the capture, and waits until the file is written
    // whole; nothing was reported.
    void Finish() {
        recorder.StopRecording();
        ASSERT_TRUE(PollUntil([&] { return !recorder.IsOpen(); }));
        session.StopCapture();
        ASSERT_TRUE(recorder.Drain(10000));
        EXPECT_EQ(reports.Count(), 0u);
    }

    Reports reports;
    Recorder recorder;
    CaptureSession& session;
};

} // namespace

TEST(RecorderWithSession, SimulatedCameraRecordsIntoAPlayableFile) {
    pyrtest::TempDir dir;
    pyrtest::LiveRecordingCamera live(dir);
    ASSERT_TRUE(live.Ready());
    const CameraSelection& camera = live.camera;
    CaptureSession session(camera, live.capture);
    SessionTake take(session, camera.Type);
    Recorder& recorder = take.recorder;
    ASSERT_TRUE(session.Create());

    ASSERT_TRUE(recorder.StartManualRecording(dir.file("live")));
    ASSERT_EQ(session.StartCapture(), 1);
    ASSERT_TRUE(PollUntil([&] { return recorder.FrameCount() >= 10; }));
    ASSERT_NO_FATAL_FAILURE(take.Finish());
    // The capture thread handed over the frames it published, without a copy.
    EXPECT_EQ(recorder.CopyBuffers(), 0u);

    RecordingReader reader;
    ASSERT_TRUE(reader.Open(dir.file("live.pym")));
    EXPECT_EQ(reader.Kind(), RecordingKind::Version1);
    EXPECT_EQ(int(reader.Width()), session.Width());
    EXPECT_EQ(int(reader.Height()), session.Height());
    EXPECT_EQ(reader.FrameCount(), recorder.FrameCount());
    ASSERT_NE(reader.Table(1), nullptr);
    EXPECT_EQ(reader.Table(1)->GetPairs().size(), session.Table().GetPairs().size());
    uint32_t last = 0;
    for (uint64_t i = 0; i < reader.FrameCount(); ++i) {
        uint32_t t = 0;
        ASSERT_TRUE(reader.ReadFrameTime(i, t));
        EXPECT_GE(t, last) << i;
        last = t;
    }
    EXPECT_GT(last, 0u);
}

// A camera of type 12 records version 2: its table follows the internal
// temperature. The take gets a table record at its start and one for every
// rebuild of the table the capture thread makes while it records, and every
// frame names the table in force when it was taken.
TEST(RecorderWithSession, AVersion2TakeGetsATableForEveryRebuildOfTheTable) {
    constexpr int kType = 12;
    pyrtest::TempDir dir;
    pyrtest::ScopedDeviceFolder folder;
    pyrsim::SimCameraConfig config;
    config.framesPerSecond = 50;
    config.replyTimeoutMs = 500;
    auto sim = pyrsim::MakeSimUsbCamera(kType, config, 7);
    ASSERT_TRUE(sim && sim->Publish());
    pyrsim::SetSimSensorTemperature(*sim, 30.0);
    // A table that moves with the internal temperature: reference 30 degrees.
    const float header[5] = {1.0f, 2.0f, 30.0f, 0.5f, 2.0f};
    std::vector<ThermoPair> points;
    for (int i = 0; i < 40; ++i) points.push_back({1000 + 100 * i, 10.0f + i});
    const std::string tablePath = dir.file("Moving.pyt");
    ASSERT_TRUE(pyrtest::WriteFileBytes(tablePath, EncodeThermoTableFile(4, points, header)));

    CameraSelection camera;
    camera.Type = kType;
    camera.Table = tablePath;
    camera.Size = SizeClassInfo(CameraModelForType(kType)->sizeClass).defaults;
    CaptureSettings capture;
    capture.Fps = 30;
    capture.NucFlg = 0;
    CaptureSession session(camera, capture);
    SessionTake take(session, kType);
    Recorder& recorder = take.recorder;
    ASSERT_TRUE(session.Create());
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("take")));
    ASSERT_EQ(session.StartCapture(), 1);
    ASSERT_TRUE(PollUntil([&] { return session.HasInternalReading() && recorder.FrameCount() >= 5; }));
    const float at30 = session.InternalTemperature();
    ASSERT_NEAR(at30, 30.0, 0.3);
    // Two degrees warmer: the next reading (every ten seconds) rebuilds the table.
    pyrsim::SetSimSensorTemperature(*sim, 32.0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::fabs(session.InternalTemperature() - 32.0) > 0.3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const float at32 = session.InternalTemperature();
    ASSERT_NEAR(at32, 32.0, 0.3);
    const uint32_t before = recorder.FrameCount();
    ASSERT_TRUE(PollUntil([&] { return recorder.FrameCount() >= before + 5; }));
    ASSERT_NO_FATAL_FAILURE(take.Finish());

    RecordingReader reader;
    ASSERT_TRUE(reader.Open(dir.file("take.pym")));
    ASSERT_EQ(reader.Kind(), RecordingKind::Version2);
    // The table at the start (before any reading), the rebuild at 30 degrees
    // and the rebuild at 32 degrees.
    ASSERT_EQ(reader.TableCount(), 3u);
    ASSERT_NE(reader.Table(1), nullptr);
    EXPECT_EQ(reader.Table(1)->GetPairs(), points);
    ThermoTable expected;
    float sensor = 0.0f;
    expected.cameraType = kType;
    expected.sensorTemperature = &sensor;
    const std::string bytes = EncodeThermoTableFile(4, points, header);
    ASSERT_TRUE(expected.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
    for (uint32_t n : {2u, 3u}) {
        SCOPED_TRACE(n);
        sensor = n == 2 ? at30 : at32;
        ASSERT_TRUE(expected.ApplySensorTemperature());
        ASSERT_NE(reader.Table(n), nullptr);
        EXPECT_EQ(reader.Table(n)->GetPairs(), expected.GetPairs());
    }
    // Frames name the table in force, in order; the last ones the newest.
    ASSERT_GT(reader.FrameCount(), 10u);
    std::vector<uint8_t> pixels(reader.FrameBytes());
    uint32_t last = 1;
    for (uint64_t i = 0; i < reader.FrameCount(); ++i) {
        RecordingFrameRecord record;
        ASSERT_TRUE(reader.ReadFrame(i, record, pixels.data())) << i;
        EXPECT_GE(record.tableNumber, last) << i;
        EXPECT_LE(record.tableNumber, 3u) << i;
        last = record.tableNumber;
    }
    EXPECT_EQ(last, 3u);
}
