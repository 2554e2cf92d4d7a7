// A recording made by a live session over a simulated camera plays back with
// the temperatures the live window had.
#include "capture/CaptureSession.h"
#include "capture/Recorder.h"
#include "measure/PlaybackCore.h"
#include "measure/Shapes.h"
#include "support/LiveRecordingCamera.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using pyrtest::PollUntil;

// A thousandth of a degree, far below the two decimals the read-out shows.
constexpr float kSameTemperature = 0.001f;

// Hands everything to the recorder and keeps a copy of each frame written.
class KeepingSink : public RecordingSink {
public:
    // Each override forwards to the wrapped recorder, which must outlive the sink; only
    // WriteRecordFrame adds work of its own.
    explicit KeepingSink(Recorder& r) : r_(r) {}
    int RecordingFlag() const override { return r_.RecordingFlag(); }
    bool RecordingPathIs(const std::string& p) const override { return r_.RecordingPathIs(p); }
    std::string RecordingPath() const override { return r_.RecordingPath(); }
    void CheckRecordTrigger(const CapturedFrame& f) override { r_.CheckRecordTrigger(f); }
    int OpenRecording(int flag, const std::string& path) override { return r_.OpenRecording(flag, path); }
    // The copy is taken before forwarding, so a frame is kept for every write call, whatever the
    // recorder then answers.
    int WriteRecordFrame(const CapturedFrame& f) override {
        {
            // Frames are written from the capture session's thread while the test thread reads
            // them through Frames(), so both sides take this mutex.
            std::lock_guard<std::mutex> l(m_);
            std::vector<uint16_t> copy;
            // Only width pixels are taken from each row, so any stride padding is dropped and the
            // copy is packed, indexed later as y * width + x.
            for (int32_t y = 0; y < f.height; ++y) copy.insert(copy.end(), f.Row(y), f.Row(y) + f.width);
            frames_.push_back(std::move(copy));
        }
        return r_.WriteRecordFrame(f);
    }
    int CloseRecording() override { return r_.CloseRecording(); }
    void CreateRecTable(const ThermoTable& t) override { r_.CreateRecTable(t); }
    // Returns a copy made under the lock, so the caller can walk it while writing carries on.
    std::vector<std::vector<uint16_t>> Frames() {
        std::lock_guard<std::mutex> l(m_);
        return frames_;
    }

private:
    Recorder& r_;
    std::mutex m_;
    std::vector<std::vector<uint16_t>> frames_;
};

} // namespace

// Records at least eight frames live, keeping a copy of each, then plays the file back and checks
// raw pixels, temperatures and a scanned rectangle against those copies.
TEST(PlaybackOfLiveRecording, ASimulatedCamerasRecordingPlaysWithTheSameTemperatures) {
    pyrtest::TempDir dir;
    pyrtest::LiveRecordingCamera simulated(dir);
    ASSERT_TRUE(simulated.Ready());
    const CameraSelection& camera = simulated.camera;
    CaptureSession session(camera, simulated.capture);
    Recorder recorder;
    recorder.SetCameraType(camera.Type);
    // The recorder is handed a pointer to the session's own table, so the session must outlive the
    // recorder's use of it.
    recorder.SetTable(&session.Table());
    KeepingSink sink(recorder);
    session.SetRecordingSink(&sink);
    ASSERT_TRUE(session.Create());
    // The recording is opened before capture starts, so the recorded frames and the kept copies
    // are the same frames.
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("live")));
    ASSERT_EQ(session.StartCapture(), 1);
    ASSERT_TRUE(PollUntil([&] { return recorder.FrameCount() >= 8; }));
    recorder.StopRecording();
    // Stopping does not close the file at once; capture is stopped only after the recorder reports
    // it closed, and Drain is then given a bound of 10000.
    ASSERT_TRUE(PollUntil([&] { return !recorder.IsOpen(); }));
    session.StopCapture();
    ASSERT_TRUE(recorder.Drain(10000));

    const auto frames = sink.Frames();
    PlaybackCore player;
    ASSERT_TRUE(player.Open(dir.file("live.pym"))) << player.Error();
    // The player must find exactly as many frames as the sink saw written.
    ASSERT_EQ(size_t(player.FrameCount()), frames.size());
    player.Pause();
    const ThermoTable& live = session.Table();
    const int32_t w = player.Width(), h = player.Height();
    // The kept copies are packed at the session's width, so the player's width must match for the
    // indexing below to line up.
    ASSERT_EQ(w, session.Width());
    for (int32_t i = 0; i < player.FrameCount(); ++i) {
        player.SeekFrame(i);
        const auto& f = frames[size_t(i)];
        // Every 7th row and 5th column are compared, a sparse grid that still crosses the whole
        // frame.
        for (int32_t y = 0; y < h; y += 7) {
            // The player's raw row is read as 16-bit values; playback rows may be padded, so only
            // x < w is read.
            const uint16_t* row = reinterpret_cast<const uint16_t*>(player.Raw().Row(y));
            for (int32_t x = 0; x < w; x += 5) {
                ASSERT_EQ(row[x], f[size_t(y) * size_t(w) + size_t(x)]) << i << " " << x << "," << y;
                // The same temperature to well within the read-out's two decimals (the
                // player interpolates the stored points; the live table may look them up).
                ASSERT_NEAR(player.Table().RawToTemperature(row[x], 1.0f), live.RawToTemperature(row[x], 1.0f),
                            kSameTemperature);
            }
        }
    }
    // A rectangle scanned over the recording reads what the live frames held.
    auto* rect = new CTemperatureRect;
    // The reference maximum below covers x from 10 to w - 11 and y from 10 to h - 11, so the
    // rectangle's far corner is taken as excluded.
    rect->AddVertex(10, 10);
    rect->AddVertex(w - 10, h - 10);
    player.Shapes().Add(rect);
    // ScanWorker runs on this thread, so the history is complete when it returns: one entry per
    // frame.
    PlaybackScan scan(player, {rect});
    scan.ScanWorker();
    ASSERT_EQ(rect->History().size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // Starting at -1, below every 16-bit value, the first pixel always replaces it.
        int32_t mx = -1;
        for (int32_t y = 10; y < h - 10; ++y)
            for (int32_t x = 10; x < w - 10; ++x) mx = std::max<int32_t>(mx, frames[i][size_t(y) * size_t(w) + size_t(x)]);
        EXPECT_EQ(rect->History()[i].RawMax, mx) << i;
        // The scanned maximum's temperature must match the live table at the same raw value.
        EXPECT_NEAR(rect->History()[i].TempMax, live.RawToTemperature(uint32_t(mx), 1.0f), kSameTemperature) << i;
    }
}
