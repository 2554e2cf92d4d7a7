// A live session under load from every side at once: the capture thread at 60
// frames a second with every stage on, the window's 100 ms timer, a paint
// thread copying the pictures out and settings changing underneath. Built
// with ThreadSanitizer it must run without a report; the normal suite runs it
// for two seconds (PYRAVELLE_SOAK_SECONDS sets the length).
#include "capture/CaptureSession.h"

#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "sim/SimModels.h"

#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int SoakSeconds() {
    const char* s = std::getenv("PYRAVELLE_SOAK_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 2;
}

TEST(CaptureSoak, CaptureTimerPaintAndSettingsTogether) {
    pyrtest::ScopedDeviceFolder folder;
    pyrtest::TempDir dir;
    pyrsim::SimCameraConfig config;
    config.framesPerSecond = 60;
    auto sim = pyrsim::MakeSimUsbCamera(8, config);
    ASSERT_TRUE(sim->Publish());
    const std::string table = dir.file("TableLo.pyt");
    ASSERT_TRUE(pyrtest::WriteFileBytes(table, DefaultTableFileBytes()));

    CameraSelection camera;
    camera.Type = 8;
    camera.Table = table;
    camera.Size = SizeClassInfo(CameraModelForType(8)->sizeClass).defaults;
    CaptureSettings capture;
    capture.Fps = 60;
    capture.NucFlg = 0;
    capture.AverageFlg = 1;
    capture.AverageCount = 4;
    capture.FilterMode = 1;
    CounterSettings counter;
    counter.Time = 30;
    counter.MinSize = 10;
    CaptureSession s(camera, capture, counter);
    ASSERT_TRUE(s.Create());
    std::atomic<int> repaints{0};
    s.SetRepaintCallback([&] { repaints.fetch_add(1); });
    ASSERT_EQ(s.StartCapture(), 1);
    s.ToggleCounter();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> painted{0};
    std::thread paint([&] {
        std::vector<uint8_t> copy;
        while (!done.load()) {
            {
                std::lock_guard<std::mutex> g(s.FrameLock());
                const ImageBuffer& c = s.Renderer().Colour();
                copy.assign(c.Pixels(), c.Pixels() + c.PixelBytes());
                size_t blobs = s.Renderer().Result().Blobs.size();
                (void)blobs;
            }
            int32_t hist = 0;
            for (const auto& h : s.ColorState().Histogram) hist += h;
            (void)hist;
            painted.fetch_add(1);
            std::this_thread::sleep_for(15ms);  // a paint per screen refresh
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(SoakSeconds());
    // A loaded machine runs every thread slower: the soak then goes on until
    // each of them did some work, within a bounded time.
    const auto limit = end + 30s;
    auto busyEnough = [&] { return s.FramesProcessed() > 10u && repaints.load() > 10 && painted.load() > 10u; };
    int tick = 0;
    // The window's thread: the 100 ms timer, title, settings and reference
    // frame changes, target clicks.
    for (auto t = start; t < limit && (t < end || !busyEnough()); t = std::chrono::steady_clock::now()) {
        const uint64_t now = CaptureSession::Now();
        s.OnTimer100ms(now);
        (void)s.TitleText(tick % 2);
        (void)s.OnTimer1s(now);
        if (tick % 3 == 0) {
            capture.AverageCount = 2 + tick % 7;
            capture.FilterMode = tick % 3;
            s.SetCaptureSettings(capture);
        }
        if (tick % 5 == 0) {
            ImageBuffer ref;
            {
                std::lock_guard<std::mutex> g(s.FrameLock());
                ref.CopyFrom(s.RawFrame());
            }
            s.SetReferenceFrame(tick % 10 == 0 ? ref : ImageBuffer(), 3000);
        }
        if (tick % 4 == 0) s.TargetClick(100 + tick % 50, 100);
        if (tick % 11 == 0) s.ColorState().Type = (tick / 11) % 5;
        if (tick % 13 == 0) s.SetFramePeriod(100 + tick % 60);
        ++tick;
        std::this_thread::sleep_for(100ms);  // the timer's period
    }
    done.store(true);
    paint.join();
    EXPECT_EQ(s.StopCapture(), 1);
    EXPECT_GT(s.FramesProcessed(), 10u);
    EXPECT_GT(repaints.load(), 10);
    EXPECT_GT(painted.load(), 10u);
}

} // namespace
