// Frame correction of the microbolometer cameras: one full 640 x 480 and
// 384 x 288 frame through gain, offset, NUC, factor, clamp and defects, and
// the accumulation that runs while an offset NUC collects frames.
#include "camera/sdk/FrameCorrection.h"
#include "camera/sdk/Microbolometer.h"
#include "sim/DataSetWriter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void CorrectFullFrame(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = w == 640 ? 480 : 288;
    DataSet ds = pyrsim::MakeSimulatedDataSet(w, h, 3);
    std::vector<uint16_t> raw(ds.calibration.PixelCount());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = pyrsim::RawForLevel(ds.calibration, i, 5000.0 + (i % 97));
    std::vector<uint16_t> frame(raw.size());
    const SensorWindow whole{0, 0, w, h};
    for (auto _ : state) {
        state.PauseTiming();
        frame = raw;
        state.ResumeTiming();
        ApplyCalibration(frame.data(), whole, ds.calibration);
        ReplaceDefects(frame.data(), whole, h, ds.defects);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(CorrectFullFrame)->Arg(640)->Arg(384)->Unit(benchmark::kMicrosecond);

// A link to no camera: the correction of a first-generation camera sends
// nothing unless a NUC finishes.
class NoLink : public SensorLink {
public:
    bool SendCommand(const uint8_t*) override { return false; }
    bool QueryCommand(uint8_t*) override { return false; }
    void Pause(uint32_t) override {}
};

// The camera object's whole pass (lock, calibration, clamp, defects) with a
// loaded data set, as GetImage runs it on every frame.
void CameraCorrectFrame(benchmark::State& state) {
    NoLink link;
    MicrobolometerCore core(MicroModel::Tolvex24, link);
    DataSet ds = pyrsim::MakeSimulatedDataSet(640, 480, 3);
    std::vector<uint16_t> raw(ds.calibration.PixelCount());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = pyrsim::RawForLevel(ds.calibration, i, 5000.0 + (i % 97));
    core.ApplyDataSet(std::move(ds));
    std::vector<uint16_t> frame(raw.size());
    const SensorWindow whole{0, 0, 640, 480};
    for (auto _ : state) {
        state.PauseTiming();
        frame = raw;
        state.ResumeTiming();
        core.CorrectFrame(frame.data(), whole);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CameraCorrectFrame)->Unit(benchmark::kMicrosecond);

void AccumulateNucFrame(benchmark::State& state) {
    std::vector<uint16_t> frame(640 * 480, 5000);
    std::vector<uint64_t> sums(frame.size(), 0);
    for (auto _ : state) {
        AccumulateFrame(sums, frame.data(), frame.size());
        benchmark::DoNotOptimize(sums.data());
    }
}
BENCHMARK(AccumulateNucFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
