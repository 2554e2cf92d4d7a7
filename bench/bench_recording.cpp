// Recording at 640 x 480: how many MB/s the recorder carries to the disk, and
// what one recorded frame costs the capture thread (a copy into the writer's
// queue, never a wait on the disk).
//
// The files go to $PYRAVELLE_BENCH_DIR, else a fresh folder under /tmp, and
// are written through the page cache (nothing syncs per frame, as in the
// program): the rates are the page cache's, not the disk's. Each benchmark
// first syncs what earlier ones left dirty, so no figure depends on the order
// the benchmarks run in.
#include "capture/Recorder.h"
#include "platform/Sync.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

std::string BenchFolder() {
    const char* dir = std::getenv("PYRAVELLE_BENCH_DIR");
    std::string base = dir && *dir ? dir : "/tmp";
    std::string path = base + "/pyr-bench-rec-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(path);
    ::sync();  // earlier benchmarks' dirty pages are written out before this one starts
    return path;
}

struct Scene {
    std::vector<uint16_t> pixels = std::vector<uint16_t>(size_t(kWidth) * kHeight);
    ThermoTable table;
    Scene() {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(3000 + i % 4000);
        const ThermoPair pairs[] = {{100, 1.0f}, {16000, 160.0f}};
        table.SetPairs(pairs, 2);
        table.BuildLookup(true);
    }
    CapturedFrame Frame() const {
        CapturedFrame f;
        f.pixels = pixels.data();
        f.width = kWidth;
        f.height = kHeight;
        f.stride = kWidth * 2;
        return f;
    }
};

// Frames written as fast as they come, 60 per iteration, each iteration
// ending when they are on the disk (page cache): the sustained rate.
void BM_WriteRecordFrameSustained(benchmark::State& state) {
    const std::string folder = BenchFolder();
    Scene scene;
    Recorder recorder;
    recorder.SetTable(&scene.table);
    recorder.SetCameraType(static_cast<int>(state.range(0)));
    recorder.StartManualRecording(folder + "sustained.pym");
    recorder.OpenRecording(1, recorder.RecordingPath());
    const CapturedFrame frame = scene.Frame();
    uint64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 60; ++i) recorder.WriteRecordFrame(frame);
        recorder.Drain(60000);
        frames += 60;
    }
    const uint64_t record = RecordingFrameBytes(kWidth, kHeight) + (state.range(0) == 12 ? 8 : 4);
    state.SetBytesProcessed(int64_t(frames * record));
    state.counters["dropped"] = double(recorder.DroppedFrames());
    recorder.CloseRecording();
    recorder.Drain(60000);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteRecordFrameSustained)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// A 60 fps capture: the time the capture thread spends in WriteRecordFrame
// per frame (manual time: the call alone), and whether any frame was dropped.
// The frame is rewritten before each call, as the per-frame pipeline leaves it.
void BM_CaptureThreadPerFrameAt60Fps(benchmark::State& state) {
    const std::string folder = BenchFolder();
    Scene scene;
    Recorder recorder;
    recorder.SetTable(&scene.table);
    recorder.SetCameraType(8);
    recorder.StartManualRecording(folder + "paced.pym");
    recorder.OpenRecording(1, recorder.RecordingPath());
    const CapturedFrame frame = scene.Frame();
    auto next = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    uint16_t frameNumber = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        // The pipeline has just written the frame it hands over (untimed).
        ++frameNumber;
        for (uint16_t& v : scene.pixels) v = uint16_t(v + frameNumber);
        benchmark::ClobberMemory();
        const auto t0 = std::chrono::steady_clock::now();
        recorder.WriteRecordFrame(frame);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++frames;
    }
    recorder.Drain(60000);
    state.counters["frames"] = double(frames);
    state.counters["dropped"] = double(recorder.DroppedFrames());
    state.counters["MB/s"] = double(RecordingRecordBytesV1(kWidth, kHeight)) * 60.0 / 1e6;
    recorder.CloseRecording();
    recorder.Drain(60000);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CaptureThreadPerFrameAt60Fps)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

// The floor of the capture thread's cost: the frame copied into a warm
// buffer of a record's size, nothing else.
void BM_FrameCopyAlone(benchmark::State& state) {
    Scene scene;
    const CapturedFrame frame = scene.Frame();
    std::vector<uint8_t> record(RecordingRecordBytesV1(kWidth, kHeight));
    for (auto _ : state) {
        CopyFramePixels(frame, record.data() + 4);
        benchmark::DoNotOptimize(record.data());
    }
}
BENCHMARK(BM_FrameCopyAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
