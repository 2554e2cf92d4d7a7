// Frame correction of the microbolometer cameras: one full 640 x 480 and
// 384 x 288 frame through gain, offset, NUC, factor, clamp and defects, and
// the accumulation that runs while an offset NUC collects frames.
#include "camera/sdk/FrameCorrection.h"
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
