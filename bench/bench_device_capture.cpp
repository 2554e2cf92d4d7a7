// Frames per second through device I/O: the simulated camera renders 640 x 480
// 16-bit frames as fast as they are read, the device capture thread reads them
// over the device socket into the frame ring, and the reader takes each newest
// frame with WaitImage and GetImage. Also counts heap allocations per frame
// once streaming (the goal is none).
#include "bench/AllocationCount.h"
#include "camera/sdk/QmxSdkLib.h"
#include "sim/SimCamera.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace {

class BenchCamera : public CQmxSdkLib {
public:
    BenchCamera() {
        SetBaseName("BenchCam");
        EnumerateDevices();
        Open(0);
    }
};

void DeviceCapture640(benchmark::State& state) {
    char tmpl[] = "/tmp/pyrbench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ::setenv("PYRAVELLE_DEVICE_DIR", dir.c_str(), 1);

    pyrsim::SimCameraConfig cfg;
    cfg.baseName = "BenchCam";
    cfg.sensorWidth = 640;
    cfg.sensorHeight = 480;
    cfg.framesPerSecond = 0;  // a frame whenever one is read
    pyrsim::SimCamera sim(cfg);
    if (!sim.Publish()) {
        state.SkipWithError("cannot publish the simulated camera");
        return;
    }
    {
        BenchCamera cam;
        cam.SetGeometry(640, 0, 640, 480, 0, 480, 10);
        cam.SetTransferBits(1);
        std::vector<uint16_t> frame(640 * 480);
        if (cam.StartCapture() != kQmxOk) {
            state.SkipWithError("capture did not start");
            return;
        }
        auto takeFrame = [&]() {
            int r;
            while ((r = cam.WaitImage()) == kWaitAgain) {
            }
            if (r != kWaitFrame) return false;
            return cam.GetImage(frame.data(), 0, 0, 1) == kQmxOk;
        };
        for (int i = 0; i < 20; ++i) takeFrame();  // warm up: buffers reach their size

        const uint64_t delivered0 = sim.FramesDelivered();
        const uint64_t allocs0 = pyrbench::AllocationsSoFar();
        uint64_t taken = 0;
        for (auto _ : state) {
            if (!takeFrame()) {
                state.SkipWithError("capture failed");
                break;
            }
            benchmark::DoNotOptimize(frame.data());
            ++taken;
        }
        const uint64_t allocs = pyrbench::AllocationsSoFar() - allocs0;
        const uint64_t delivered = sim.FramesDelivered() - delivered0;
        cam.StopCapture();

        state.counters["frames_read"] = benchmark::Counter(static_cast<double>(taken), benchmark::Counter::kIsRate);
        state.counters["frames_through_device"] =
            benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
        if (pyrbench::kCountsAllocations) {
            state.counters["allocs_per_frame"] =
                delivered ? static_cast<double>(allocs) / static_cast<double>(delivered) : 0.0;
        }
    }
    sim.Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The simulator's share: one 640 x 480 frame of the moving scene.
void SceneRender640(benchmark::State& state) {
    pyrsim::SimScene scene;
    std::vector<uint16_t> frame(640 * 480);
    uint64_t n = 0;
    for (auto _ : state) {
        scene.Render(n++, frame.data(), 640, 480);
        benchmark::DoNotOptimize(frame.data());
    }
}

BENCHMARK(SceneRender640)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeviceCapture640)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
