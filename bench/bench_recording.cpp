// Recording at 640 x 480: how many MB/s the recorder carries to the disk, and
// what recording costs the capture thread per frame.
//
// Each frame goes the capture thread's way: the pass's last stage writes the
// taken frame into a free buffer of the pool (FrameProcessor::Finish, no
// filter, no reference), which is swapped in as the shown frame, and that
// frame is handed to Recorder::WriteRecordFrame, which queues the buffer
// itself for the writer thread. The publish happens whether or not the
// window records; recording's share is what the recording call adds.
//
// The files go to $PYRAVELLE_BENCH_DIR, else a fresh folder under /tmp, and
// are written through the page cache (nothing syncs per frame, as in the
// program): the rates are the page cache's, not the disk's. Each benchmark
// first syncs what earlier ones left dirty, so no figure depends on the order
// the benchmarks run in.
#include "bench/AllocationCount.h"
#include "capture/FramePool.h"
#include "capture/FrameProcessor.h"
#include "capture/Recorder.h"
#include "platform/Sync.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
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

// The capture thread's side: the frame as taken from the camera and the
// window's shown frame in a pooled buffer.
struct Scene {
    FrameProcessor processor;
    FramePool pool;
    SharedFrame shown;
    ThermoTable table;
    uint16_t frameNumber = 0;
    Scene() {
        processor.Allocate(kWidth, kHeight);
        pool.SetSize(kWidth, kHeight);
        auto* px = reinterpret_cast<uint16_t*>(processor.Taken().Pixels());
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) px[i] = uint16_t(3000 + i % 4000);
        const ThermoPair pairs[] = {{100, 1.0f}, {16000, 160.0f}};
        table.SetPairs(pairs, 2);
        table.BuildLookup(true);
    }
    // The camera's next frame arrives in the taken buffer.
    void NextFrame() {
        ++frameNumber;
        auto* px = reinterpret_cast<uint16_t*>(processor.Taken().Pixels());
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) px[i] = uint16_t(px[i] + frameNumber);
        benchmark::ClobberMemory();
    }
    // The session's last stage and publish: the frame written into a free
    // pooled buffer, swapped in.
    CapturedFrame Publish(uint64_t tick) {
        SharedFrame next = pool.Acquire();
        processor.Finish(0, nullptr, 0, next.Writable());
        shown = std::move(next);
        return SharedFrameView(shown, tick);
    }
    // The shown frame handed over without a hold on its buffer, as frames
    // were before they were pooled: the recorder copies it.
    CapturedFrame ShownWithoutHold() const {
        CapturedFrame f = SharedFrameView(shown, 0);
        f.shared = nullptr;
        return f;
    }
};

void StartTake(Recorder& recorder, Scene& scene, int cameraType, const std::string& path) {
    recorder.SetTable(&scene.table);
    recorder.SetCameraType(cameraType);
    recorder.StartManualRecording(path);
    recorder.OpenRecording(1, recorder.RecordingPath());
}

// Frames published and recorded as fast as they come, 60 per iteration, each
// iteration ending when they are on the disk (page cache): the sustained rate.
void BM_WriteRecordFrameSustained(benchmark::State& state) {
    const std::string folder = BenchFolder();
    Scene scene;
    Recorder recorder;
    StartTake(recorder, scene, static_cast<int>(state.range(0)), folder + "sustained.pym");
    uint64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 60; ++i) recorder.WriteRecordFrame(scene.Publish(0));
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

// How the paced benchmark hands the frame over.
enum HandOver : int64_t {
    kNotRecording = 0,  // the publish alone: the capture thread's work without a recording
    kPooled = 1,        // the published frame's buffer queued as it is (the program's way)
    kCopied = 2,        // the frame handed over without a hold, copied by the recorder (the way before pooling)
};

// A 60 fps capture: per frame, the time the capture thread spends publishing
// the frame and, while recording, in WriteRecordFrame (manual time: these
// calls alone; publish_us and record_us split it), whether any frame was
// dropped, and the allocations per frame of every thread once the first
// 60 frames have passed. Recording's share of the capture thread is the
// record_us of kPooled (also its time less kNotRecording's).
void BM_CaptureThreadPerFrameAt60Fps(benchmark::State& state) {
    const HandOver how = static_cast<HandOver>(state.range(0));
    const std::string folder = BenchFolder();
    Scene scene;
    Recorder recorder;
    if (how != kNotRecording) StartTake(recorder, scene, 8, folder + "paced.pym");
    auto next = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    double publishSeconds = 0;
    double recordSeconds = 0;
    std::vector<double> recordCalls;
    recordCalls.reserve(size_t(state.max_iterations));
    uint64_t allocationsBefore = 0;  // from the 60th frame on, all threads
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        scene.NextFrame();  // untimed: the pipeline's own work
        if (frames == 60) allocationsBefore = pyrbench::AllocationsSoFar();
        const auto t0 = std::chrono::steady_clock::now();
        const CapturedFrame frame = scene.Publish(uint64_t(frames));
        const auto t1 = std::chrono::steady_clock::now();
        if (how == kPooled) recorder.WriteRecordFrame(frame);
        if (how == kCopied) recorder.WriteRecordFrame(scene.ShownWithoutHold());
        const auto t2 = std::chrono::steady_clock::now();
        publishSeconds += std::chrono::duration<double>(t1 - t0).count();
        recordSeconds += std::chrono::duration<double>(t2 - t1).count();
        recordCalls.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        ++frames;
    }
    if (pyrbench::kCountsAllocations && frames > 60) {
        state.counters["allocs/frame"] = double(pyrbench::AllocationsSoFar() - allocationsBefore) / double(frames - 60);
    }
    recorder.Drain(60000);
    state.counters["publish_us"] = publishSeconds * 1e6 / double(frames);
    state.counters["record_us"] = recordSeconds * 1e6 / double(frames);
    std::sort(recordCalls.begin(), recordCalls.end());
    if (!recordCalls.empty()) {
        state.counters["record_median_us"] = recordCalls[recordCalls.size() / 2] * 1e6;
        state.counters["record_max_us"] = recordCalls.back() * 1e6;
    }
    state.counters["dropped"] = double(recorder.DroppedFrames());
    state.counters["buffers"] = double(scene.pool.Buffers());
    recorder.CloseRecording();
    recorder.Drain(60000);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CaptureThreadPerFrameAt60Fps)
    ->Arg(kNotRecording)
    ->Arg(kPooled)
    ->Arg(kCopied)
    ->UseManualTime()
    ->Iterations(600)
    ->Unit(benchmark::kMicrosecond);

// A plain copy of the frame into a warm buffer of a record's size, nothing
// else: the cost each copy of a frame would add.
void BM_FrameCopyAlone(benchmark::State& state) {
    Scene scene;
    scene.Publish(0);
    const CapturedFrame frame = scene.ShownWithoutHold();
    std::vector<uint8_t> record(RecordingRecordBytesV1(kWidth, kHeight));
    for (auto _ : state) {
        CopyFramePixels(frame, record.data() + 4);
        benchmark::DoNotOptimize(record.data());
    }
}
BENCHMARK(BM_FrameCopyAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
