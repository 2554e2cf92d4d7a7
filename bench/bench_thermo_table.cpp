// Raw-to-temperature conversion through the shipped table, as the program
// makes it: one value at a time, and an area's CSV export of a whole frame.
#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"
#include "measure/AreaCsv.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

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

// The program converts one raw value at a time (read-outs, shapes, CSV,
// chart curves): RawToTemperature over a 640 x 480 frame, pixel by pixel.
// /100 is emissivity 1 (every area shape, CSV and curve); /95 is 0.95 (only
// the points shape's charts convert with the emissivity).
void RawToTemperaturePerPixel(benchmark::State& state) {
    Frame f;
    const float emissivity = state.range(0) == 100 ? 1.0f : static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state) {
        for (size_t i = 0; i < f.raw.size(); ++i) f.out[i] = f.table.RawToTemperature(f.raw[i], emissivity);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.raw.size()));
}
BENCHMARK(RawToTemperaturePerPixel)->Arg(100)->Arg(95)->Unit(benchmark::kMicrosecond);

// An area's CSV export of the whole 640 x 480 frame as the live and playback
// windows write it (conversion at emissivity 1, "%.1f", one file in /tmp).
void AreaCsvWholeFrame(benchmark::State& state) {
    Frame f;
    ImageBuffer raw;
    raw.CreateInMemory(640, 480, 16);
    for (int y = 0; y < 480; ++y) std::memcpy(raw.Row(y), f.raw.data() + size_t(y) * 640, 640 * 2);
    const std::string path = "/tmp/pyravelle-bench-area-" + std::to_string(getpid()) + ".csv";
    for (auto _ : state) {
        if (!WriteAreaCsv(path, raw, 0, 0, 641, 481, 1, 1, ",", f.table)) {
            state.SkipWithError("cannot write the CSV file");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.raw.size()));
}
BENCHMARK(AreaCsvWholeFrame)->Unit(benchmark::kMillisecond);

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
