// Raw-to-temperature conversion of whole frames through the shipped table.
#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Frame {
    ThermoTable table;
    std::vector<uint16_t> raw;
    std::vector<float> out;
    Frame() : raw(640 * 480), out(640 * 480) {
        const std::vector<ThermoPair> pts = DefaultTablePairs();
        table.SetPairs(pts.data(), pts.size());
        table.BuildLookup(false);
        table.offset = 0.5f;
        std::mt19937 rng(7);
        // A scene: a smooth gradient with noise, all inside the 14-bit range.
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<uint16_t>((4000 + (i % 640) * 10 + rng() % 64) & 0x3FFF);
    }
};

void RawToTemperatureFrame(benchmark::State& state) {
    Frame f;
    const float emissivity = state.range(0) == 100 ? 1.0f : static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state) {
        for (size_t i = 0; i < f.raw.size(); ++i) f.out[i] = f.table.RawToTemperature(f.raw[i], emissivity);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.raw.size()));
}
BENCHMARK(RawToTemperatureFrame)->Arg(100)->Arg(95)->Unit(benchmark::kMicrosecond);

void RawToTemperatureWholeFrame(benchmark::State& state) {
    Frame f;
    const float emissivity = state.range(0) == 100 ? 1.0f : static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state) {
        f.table.RawToTemperatureFrame(f.raw.data(), f.out.data(), f.raw.size(), emissivity);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.raw.size()));
}
BENCHMARK(RawToTemperatureWholeFrame)->Arg(100)->Arg(95)->Unit(benchmark::kMicrosecond);

void TemperatureToRaw(benchmark::State& state) {
    Frame f;
    float t = -10.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.table.TemperatureToRaw(t));
        t = t > 140.0f ? -10.0f : t + 1.7f;
    }
}
BENCHMARK(TemperatureToRaw);

void InterpolatingBuild(benchmark::State& state) {
    ThermoTable table;
    std::vector<ThermoPair> pts;
    for (int r = 0; r < 16384; r += static_cast<int>(state.range(0))) pts.push_back({r, static_cast<float>(DefaultCurveTemperature(r))});
    table.SetPairs(pts.data(), pts.size());
    for (auto _ : state) benchmark::DoNotOptimize(table.BuildLookup(true));
}
BENCHMARK(InterpolatingBuild)->Arg(64)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
