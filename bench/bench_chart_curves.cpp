// Plotting a curve chart: 3 curves of 100,000 samples each, all in view, on a
// 600 x 300 chart through the Qt canvas. The shapes' PlotCurves (decimated to
// the pixel columns) beside the same curves drawn through every sample, and a
// whole repaint of the chart window (axes, labels, curves, legend).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/ToolkitMain.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"

namespace {

constexpr int kSamples = 100000;

// A rectangle of a list with kSamples samples, one a second, of a slowly
// swinging scene with noise.
CTemperatureRect* SampledRectangle(ShapeList& list, const ThermoTable& table) {
    auto* rect = new CTemperatureRect;
    rect->AddVertex(2, 2);
    rect->AddVertex(14, 14);
    list.Add(rect);
    ImageBuffer frame;
    frame.CreateInMemory(16, 16, 16);
    uint32_t noise = 12345;
    for (int i = 0; i < kSamples; ++i) {
        const double base = 300 + 150 * std::sin(i / 500.0);
        for (int y = 0; y < 16; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(frame.Row(y));
            for (int x = 0; x < 16; ++x) {
                noise = noise * 1664525u + 1013904223u;
                row[x] = uint16_t(base + (noise >> 27));
            }
        }
        rect->TakeSample(frame, uint32_t(i) * 1000u, table);
    }
    return rect;
}

// The sampled rectangle the benchmarks share (no window: the toolkit is main's).
struct Fixture {
    ThermoTable table;
    ShapeList list;
    CTemperatureRect* rect = nullptr;

    Fixture() {
        InstallQtCanvas();
        const ThermoPair points[3] = {{1, 0.1f}, {8000, 800.0f}, {16000, 1600.0f}};
        table.SetPairs(points, 3);
        table.BuildLookup(true);
        rect = SampledRectangle(list, table);
    }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

constexpr int kLeft = 50, kTop = 10, kRight = 520, kBottom = 250;
constexpr int kYMin = 0, kYMax = 1000, kXMin = 0, kXMax = kSamples;

void BM_PlotCurvesDecimated(benchmark::State& state) {
    Fixture& f = Shared();
    ImageBuffer dc;
    dc.Create(600, 300, 24);
    for (auto _ : state) {
        dc.FillRect(nullptr, 0xFFFFFF);
        f.rect->PlotCurves(dc, kLeft, kTop, kRight, kBottom, kYMin, kYMax, kXMin, kXMax, &f.table, 1.0f);
    }
    state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}
BENCHMARK(BM_PlotCurvesDecimated)->Unit(benchmark::kMillisecond);

// The decimation alone: a picture without a drawing context draws nothing.
void BM_PlotCurvesComputeOnly(benchmark::State& state) {
    Fixture& f = Shared();
    ImageBuffer dc;
    dc.CreateInMemory(600, 300, 24);
    for (auto _ : state)
        f.rect->PlotCurves(dc, kLeft, kTop, kRight, kBottom, kYMin, kYMax, kXMin, kXMax, &f.table, 1.0f);
    state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}
BENCHMARK(BM_PlotCurvesComputeOnly)->Unit(benchmark::kMillisecond);

// The same three curves with a line through every sample.
void BM_PlotCurvesEveryPoint(benchmark::State& state) {
    Fixture& f = Shared();
    ImageBuffer dc;
    dc.Create(600, 300, 24);
    const auto& h = f.rect->History();
    const double sx = double(kRight - kLeft) / (kXMax - kXMin), sy = double(kBottom - kTop) / (kYMax - kYMin);
    std::vector<CanvasPoint> points;
    points.reserve(h.size());
    int32_t TemperatureSample::*series[3] = {&TemperatureSample::RawMin, &TemperatureSample::RawMax,
                                             &TemperatureSample::RawAvg};
    for (auto _ : state) {
        dc.FillRect(nullptr, 0xFFFFFF);
        for (auto raw : series) {
            points.clear();
            for (const TemperatureSample& s : h) {
                const float t = f.table.RawToTemperature(uint32_t(s.*raw), 1.0f);
                if (t == kNoTemperature) continue;
                const uint32_t d = s.TimeMs - h.front().TimeMs;
                points.push_back({kLeft + int32_t((d / 1000.0 - kXMin) * sx), kBottom - int32_t((t * 10.0 - kYMin) * sy)});
            }
            dc.SetPen(2, 0x0000FF);
            dc.Canvas().Polyline(points.data(), int32_t(points.size()));
        }
    }
    state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}
BENCHMARK(BM_PlotCurvesEveryPoint)->Unit(benchmark::kMillisecond);

// A whole repaint of the curve chart window's picture with every sample in view.
void BM_ChartRepaint(benchmark::State& state) {
    Fixture& f = Shared();
    // A shape of its own: closing the chart deletes it.
    ShapeList list;
    CTemperatureRect* rect = SampledRectangle(list, f.table);
    CChartFrame chart("bench", &list, rect, &f.table, 1.0f);
    chart.SetRanges(ChartRanges{kYMin, kYMax, kXMin, kXMax});
    for (auto _ : state) chart.Render();
    state.SetItemsProcessed(state.iterations() * 3 * kSamples);
}
BENCHMARK(BM_ChartRepaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithToolkit(argc, argv, "bench-chart"); }
