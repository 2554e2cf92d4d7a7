// Eight simulated 640 x 480 cameras at 30 frames a second in one process, each
// with a live session running the whole per-frame pass (median filter, colour
// pass with histogram and automatic range, counting once a second). Reports
// the frames each session processed per second, the share of the frames the
// cameras delivered that the sessions took, and the process's CPU per camera
// (simulators, device transport and sessions together) over a 10 s window
// after a warm-up in which the rate controllers settle. It has no display
// path (sessions only, no window): bench_eight_live_windows has the windows,
// offscreen and under an X server.
#include <benchmark/benchmark.h>

#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/CaptureSession.h"
#include "platform/FileAccess.h"
#include "sim/SimModels.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameras = 8;
constexpr int kType = 9;  // 640 x 480 thermal camera
constexpr double kFps = 30.0;

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_EightCameras(benchmark::State& state) {
    char folder[] = "/tmp/pyr-eight-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("PYRAVELLE_DEVICE_DIR", folder, 1);
    const std::string table = std::string(folder) + "/TableLo.pyt";
    pyr::ReplaceFileContents(table, DefaultTableFileBytes());

    std::vector<std::unique_ptr<pyrsim::SimCamera>> sims;
    std::vector<std::unique_ptr<CaptureSession>> sessions;
    for (int i = 0; i < kCameras; ++i) {
        pyrsim::SimCameraConfig c;
        c.instance = i;
        c.framesPerSecond = kFps;
        sims.push_back(pyrsim::MakeSimUsbCamera(kType, c));
        sims.back()->Publish();
    }
    for (int i = 0; i < kCameras; ++i) {
        CameraSelection cam;
        cam.Type = kType;
        cam.DeviceIndex = i;
        cam.Table = table;
        cam.Size = SizeClassInfo(CameraModelForType(kType)->sizeClass).defaults;
        CaptureSettings capture;
        capture.Fps = int(kFps);
        capture.NucFlg = 0;
        capture.FilterMode = kFilterMedian;
        CounterSettings counter;
        counter.CounterOn = 1;
        counter.Time = 1000;
        auto s = std::make_unique<CaptureSession>(cam, capture, counter);
        s->Create();
        if (s->StartCapture() != 1) {
            state.SkipWithError("a session did not start");
            return;
        }
        sessions.push_back(std::move(s));
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(4));  // the controllers settle
        std::vector<uint64_t> delivered0, processed0;
        for (int i = 0; i < kCameras; ++i) {
            delivered0.push_back(sims[size_t(i)]->FramesDelivered());
            processed0.push_back(sessions[size_t(i)]->FramesProcessed());
        }
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ProcessCpuSeconds() - cpu0;
        double processed = 0, delivered = 0, minRate = 1e9;
        for (int i = 0; i < kCameras; ++i) {
            const double p = double(sessions[size_t(i)]->FramesProcessed() - processed0[size_t(i)]);
            const double d = double(sims[size_t(i)]->FramesDelivered() - delivered0[size_t(i)]);
            processed += p;
            delivered += d;
            minRate = std::min(minRate, p / wall);
        }
        state.counters["fps_per_camera"] = processed / kCameras / wall;
        state.counters["min_fps"] = minRate;
        state.counters["kept_share"] = delivered > 0 ? processed / delivered : 0;
        state.counters["cpu_pct_per_camera"] = 100.0 * cpu / wall / kCameras;
    }
    for (auto& s : sessions) s->StopCapture();
    sessions.clear();
    sims.clear();
    std::remove(table.c_str());
    rmdir(folder);
}
BENCHMARK(BM_EightCameras)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
