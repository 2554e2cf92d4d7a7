// One sample of each measurement shape on a 640 x 480 raw frame through the
// shipped temperature table: 26 points, a cross line, a 300 x 200 rectangle, a
// 300 x 200 circle turned by 30 degrees, a 12-vertex polygon, and all five
// together as a live window samples them on one tick. The circle and polygon
// keep their pixels between samples; CircleRebuilt moves the circle by a pixel
// every sample to show what finding its pixels costs.
#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"
#include "measure/Shapes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

struct Scene {
    ThermoTable table;
    ImageBuffer frame;
    explicit Scene(bool wide) {
        const std::vector<ThermoPair> pts = DefaultTablePairs();
        table.SetPairs(pts.data(), pts.size());
        table.BuildLookup(false);
        frame.CreateInMemory(kWidth, kHeight, 16);
        std::mt19937 rng(11);
        // A room between about 20 and 30 degrees with sensor noise, or (wide)
        // values over the whole 14-bit range.
        const int lo = DefaultCurveRaw(20.0), hi = DefaultCurveRaw(30.0);
        for (int32_t y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(frame.Row(y));
            for (int32_t x = 0; x < kWidth; ++x)
                row[x] = wide ? uint16_t(rng() % 16384)
                              : uint16_t(lo + (hi - lo) * (x + y) / (kWidth + kHeight) + rng() % 32);
        }
    }
};

const Scene& RoomScene() {
    static const Scene scene(false);
    return scene;
}
const Scene& WideScene() {
    static const Scene scene(true);
    return scene;
}

std::unique_ptr<CTemperatureBase> MakeShape(int kind) {
    switch (kind) {
    case 0: {
        auto dots = std::make_unique<CTemperatureDot>();
        for (int i = 0; i < 26; ++i) dots->AddVertex(20 + i * 23, 30 + i * 16);
        return dots;
    }
    case 1: {
        auto cross = std::make_unique<CTemperatureCrossLine>();
        cross->AddVertex(320, 240);
        return cross;
    }
    case 2: {
        auto rect = std::make_unique<CTemperatureRect>();
        rect->AddVertex(170, 140);
        rect->AddVertex(470, 340);
        return rect;
    }
    case 3: {
        auto circle = std::make_unique<CTemperatureCircle>();
        circle->AddVertex(170, 140);
        circle->AddVertex(470, 340);
        const double t = 30.0 / 180.0 * M_PI;
        circle->AddVertex(320 + 50 * std::cos(t), 240 + 50 * std::sin(t));
        return circle;
    }
    default: {
        // A 12-vertex star-like outline about as large as the rectangle.
        auto poly = std::make_unique<CTemperaturePolygon>();
        for (int i = 0; i < 12; ++i) {
            const double a = i * M_PI / 6, r = i % 2 ? 100 : 150;
            poly->AddVertex(320 + r * std::cos(a), 240 + 0.7 * r * std::sin(a));
        }
        return poly;
    }
    }
}

// One sample per iteration in live value mode (always due, one history entry).
void SampleShape(benchmark::State& state, const Scene& scene) {
    std::unique_ptr<CTemperatureBase> shape = MakeShape(int(state.range(0)));
    shape->Live = 1;
    shape->Fill(scene.frame);
    uint32_t t = 0;
    shape->TakeSample(scene.frame, t, scene.table);  // the circle finds its pixels once
    for (auto _ : state) benchmark::DoNotOptimize(shape->TakeSample(scene.frame, ++t, scene.table));
    if (!shape->History().empty()) state.counters["pixels"] = shape->History()[0].PixelCount;
}

void Sample(benchmark::State& state) { SampleShape(state, RoomScene()); }
BENCHMARK(Sample)->ArgName("shape")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void SampleWideRange(benchmark::State& state) { SampleShape(state, WideScene()); }
BENCHMARK(SampleWideRange)->ArgName("shape")->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

// All five shapes sampled once, as one timer tick of a live window does.
void SampleAllFive(benchmark::State& state) {
    const Scene& scene = RoomScene();
    std::vector<std::unique_ptr<CTemperatureBase>> shapes;
    for (int k = 0; k < 5; ++k) {
        shapes.push_back(MakeShape(k));
        shapes.back()->Live = 1;
        shapes.back()->Fill(scene.frame);
    }
    uint32_t t = 0;
    for (auto& s : shapes) s->TakeSample(scene.frame, t, scene.table);
    for (auto _ : state) {
        ++t;
        for (auto& s : shapes) benchmark::DoNotOptimize(s->TakeSample(scene.frame, t, scene.table));
    }
}
BENCHMARK(SampleAllFive)->Unit(benchmark::kMicrosecond);

// The circle moved by one pixel before every sample: its pixels are found anew.
void CircleRebuilt(benchmark::State& state) {
    const Scene& scene = RoomScene();
    std::unique_ptr<CTemperatureBase> circle = MakeShape(3);
    circle->Live = 1;
    uint32_t t = 0;
    for (auto _ : state) {
        circle->SetVertex(4, 320 + (t % 2), 240);
        benchmark::DoNotOptimize(circle->TakeSample(scene.frame, ++t, scene.table));
    }
}
BENCHMARK(CircleRebuilt)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
