// The recorder as the recording sink of a live session over a simulated
// camera: what the capture thread hands over plays back from the file.
#include "RecordingTestSupport.h"
#include "capture/CaptureSession.h"
#include "capture/RecordingReader.h"
#include "support/LiveRecordingCamera.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace rectest;

using pyrtest::PollUntil;

TEST(RecorderWithSession, SimulatedCameraRecordsIntoAPlayableFile) {
    pyrtest::TempDir dir;
    pyrtest::LiveRecordingCamera live(dir);
    ASSERT_TRUE(live.Ready());
    const CameraSelection& camera = live.camera;
    CaptureSession session(camera, live.capture);
    Reports reports;
    Recorder recorder(reports.Handler());
    recorder.SetCameraType(camera.Type);
    recorder.SetTable(&session.Table());
    session.SetRecordingSink(&recorder);
    ASSERT_TRUE(session.Create());

    ASSERT_TRUE(recorder.StartManualRecording(dir.file("live")));
    ASSERT_EQ(session.StartCapture(), 1);
    ASSERT_TRUE(PollUntil([&] { return recorder.FrameCount() >= 10; }));
    recorder.StopRecording();
    ASSERT_TRUE(PollUntil([&] { return !recorder.IsOpen(); }));
    session.StopCapture();
    ASSERT_TRUE(recorder.Drain(10000));
    EXPECT_EQ(reports.Count(), 0u);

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
