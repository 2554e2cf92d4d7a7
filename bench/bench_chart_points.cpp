// The largest points shape a measurement file may hold (10,000 points, laid
// as a 100 x 100 grid over a 320 x 240 room scene with sensor noise) as the
// operator meets it once it has been sampled for a while: a curve chart of
// 600 x 300, shown, whose time axis has begun to scroll (90 readings a point
// in view).
//
//   PointsChartSecond   one second of the open chart: one sample of a new
//                       frame, the chart's timer (title, scroll) and the new
//                       picture on the screen; CPU time is the interface
//                       thread's, real time until the picture shows;
//   PointsChartRepaint  the window painted again with nothing changed (it
//                       was uncovered or moved);
//   PointsSample        one sample of the 10,000 points;
//   PointsCurves, PointsLegend  the two parts of a picture that draw the
//                       shape (drawn all on the calling thread);
//   PointsOutline       the shape's crosses and labels drawn over the live
//                       picture (the picture composer's work for each frame).
//
// Each takes the number of points (1,000 and 10,000) and the scene: 0 the room
// with noise, 1 a still scene at one temperature (the points then read alike,
// as on a simulated camera's still scene).
//
//   PointsCurvesLongHistory  the curves of 1,000 points on a still scene
//                       after two hours of samples (7,200 readings a point),
//                       the time axis at the newest two minutes.
//
//   PointsValueTableTick  one tick of the value table (the table form of the
//                       chart, opened with Ctrl; live values, one reading a
//                       point) of 500 x 90, shown, when every value changed:
//                       one sample, the table's timer and its new picture on
//                       the screen; CPU time is the interface thread's, real
//                       time until the picture shows;
//   PointsValueTableStill  a tick of the table when nothing changed (the
//                       timer and the events it leaves);
//   PointsValueTableDraw  the table drawn into a buffer of 500 x 90 on the
//                       calling thread, nothing else.
// Each for 4, 1,000 and 10,000 points.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "bench/ToolkitMain.h"
#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "platform/FileAccess.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr uint32_t kIntervalMs = 1000;
constexpr int kReadingsBefore = 90;  // the newest reading stands at three quarters of a 120-second axis

// The frames and files the windows are fed from (no window of its own: the
// toolkit is main's).
struct Scene {
    ThermoTable table;
    ImageBuffer frame;
    std::mt19937 rng{7};
    std::string folder;

    Scene() {
        InstallQtCanvas();
        const std::vector<ThermoPair> pairs = DefaultTablePairs();
        table.SetPairs(pairs.data(), pairs.size());
        table.BuildLookup(false);
        frame.CreateInMemory(kWidth, kHeight, 16);
        char pattern[] = "/tmp/bench-chart-points-XXXXXX";
        if (char* made = mkdtemp(pattern)) folder = std::string(made) + "/";
        NextFrame();
    }
    ~Scene() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    bool still = false;

    // A room between about 20 and 30 degrees, with new noise on every frame;
    // or (still) 25 degrees everywhere.
    void NextFrame() {
        if (still) {
            const uint16_t v = uint16_t(DefaultCurveRaw(25.0));
            for (int32_t y = 0; y < kHeight; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(frame.Row(y));
                for (int32_t x = 0; x < kWidth; ++x) row[x] = v;
            }
            return;
        }
        const int lo = DefaultCurveRaw(20.0), hi = DefaultCurveRaw(30.0);
        for (int32_t y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(frame.Row(y));
            for (int32_t x = 0; x < kWidth; ++x)
                row[x] = uint16_t(lo + (hi - lo) * (x + y) / (kWidth + kHeight) + rng() % 32);
        }
    }

    // A measurement file of n points on a grid over the picture.
    std::string PointsFile(int n) {
        const std::string path = folder + "points" + std::to_string(n) + ".acp";
        std::string text = "[Chart]\r\nType=0\r\n[Dot]\r\nCount=" + std::to_string(n) + "\r\n";
        const int side = int(std::ceil(std::sqrt(double(n))));
        for (int i = 0; i < n; ++i) {
            char line[96];
            std::snprintf(line, sizeof line, "Pos.x_%d=%f\r\nPos.y_%d=%f\r\n", i,
                          (i % side + 0.5) * kWidth / side, i, (i / side + 0.5) * kHeight / side);
            text += line;
        }
        pyr::ReplaceFileContents(path, text);
        return path;
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// Counts the paint events of a chart and keeps its own timer from firing
// (the benchmarks call its timer's work themselves).
struct PaintCounter : QObject {
    uint64_t paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return event->type() == QEvent::Timer;
    }
};

// The longest wait for a picture on the screen before a benchmark gives up.
constexpr int kPaintWaitMs = 30000;

// Handles events until the widget has painted once more (the event loop
// sleeps meanwhile: only the interface thread's work costs CPU time); false
// when no paint came within kPaintWaitMs.
bool WaitForPaint(PaintCounter& counter) {
    const uint64_t before = counter.paints;
    QElapsedTimer waited;
    waited.start();
    while (counter.paints == before) {
        const qint64 left = kPaintWaitMs - waited.elapsed();
        if (left <= 0) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::min<qint64>(left, 100)));
    }
    return true;
}

// Handles events until none has painted for quietMs.
void WaitUntilQuiet(PaintCounter& counter, int quietMs) {
    QElapsedTimer quiet;
    quiet.start();
    uint64_t seen = counter.paints;
    while (quiet.elapsed() < quietMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (counter.paints != seen) {
            seen = counter.paints;
            quiet.restart();
        }
    }
}

// A points shape loaded from a file as the live window loads it, sampled for
// `readings` seconds, with its curve chart shown; the chart's time axis
// follows the newest reading.
struct OpenShape {
    ShapeList list;
    CTemperatureBase* shape = nullptr;
    std::unique_ptr<CChartFrame> chart;
    PaintCounter painted;
    uint32_t now = 0;

    explicit OpenShape(int points, int readings = kReadingsBefore) {
        Scene& s = TheScene();
        shape = list.CreateFromFile(s.PointsFile(points));
        if (shape == nullptr) return;
        shape->IntervalMs = kIntervalMs;
        for (int i = 0; i < readings; ++i) Sample();
        chart = std::make_unique<CChartFrame>("bench", &list, shape, &s.table, 1.0f);
        chart->installEventFilter(&painted);
        // The axis follows the readings as the chart's timer moves it.
        for (int guard = 0; guard < 1000; ++guard) {
            const ChartRanges before = chart->Ranges();
            chart->TimerTick();
            if (chart->Ranges() == before) break;
        }
        chart->show();
        WaitUntilQuiet(painted, 3000);
    }
    void Sample() {
        Scene& s = TheScene();
        s.NextFrame();
        now += kIntervalMs;
        shape->TakeSample(s.frame, now, s.table);
    }
};

// The charts kept from one benchmark to the next (as the operator's chart
// stays open); main lets them go while the toolkit still lives.
struct KeptCharts {
    std::map<std::pair<int, bool>, std::unique_ptr<OpenShape>> shared;  // by points and scene
    std::unique_ptr<OpenShape> longHistory;
};
KeptCharts& Charts() {
    static KeptCharts kept;
    return kept;
}

OpenShape* Shared(int points, benchmark::State& state) {
    TheScene().still = state.range(1) != 0;
    auto& open = Charts().shared[{points, TheScene().still}];
    if (!open) open = std::make_unique<OpenShape>(points);
    if (!open->chart) {
        state.SkipWithError("the measurement file did not load");
        return nullptr;
    }
    return open.get();
}

void BM_PointsChartSecond(benchmark::State& state) {
    OpenShape* o = Shared(int(state.range(0)), state);
    if (!o) return;
    for (auto _ : state) {
        state.PauseTiming();
        TheScene().NextFrame();
        state.ResumeTiming();
        o->now += kIntervalMs;
        o->shape->TakeSample(TheScene().frame, o->now, TheScene().table);
        o->chart->TimerTick();
        if (!WaitForPaint(o->painted)) {
            state.SkipWithError("the chart showed no new picture");
            break;
        }
    }
}
// CPU time is this thread's (the interface thread's), as the library measures by default.
BENCHMARK(BM_PointsChartSecond)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_PointsChartRepaint(benchmark::State& state) {
    OpenShape* o = Shared(int(state.range(0)), state);
    if (!o) return;
    for (auto _ : state) {
        o->chart->update();
        if (!WaitForPaint(o->painted)) {
            state.SkipWithError("the chart was not painted");
            break;
        }
    }
}
BENCHMARK(BM_PointsChartRepaint)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_PointsSample(benchmark::State& state) {
    // A shape of its own: this one's readings grow without a chart.
    TheScene().still = state.range(1) != 0;
    ShapeList list;
    CTemperatureBase* shape = list.CreateFromFile(TheScene().PointsFile(int(state.range(0))));
    if (!shape) {
        state.SkipWithError("the measurement file did not load");
        return;
    }
    shape->IntervalMs = kIntervalMs;
    uint32_t now = 0;
    for (auto _ : state) {
        now += kIntervalMs;
        benchmark::DoNotOptimize(shape->TakeSample(TheScene().frame, now, TheScene().table));
    }
}
BENCHMARK(BM_PointsSample)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

constexpr int kLeft = 50, kTop = 10, kRight = 520, kBottom = 250, kClientRight = 600;

void BM_PointsCurves(benchmark::State& state) {
    OpenShape* o = Shared(int(state.range(0)), state);
    if (!o) return;
    ImageBuffer dc;
    dc.Create(600, 300, 24);
    const ChartRanges& r = o->chart->Ranges();
    for (auto _ : state) {
        CanvasClip clip(dc.Canvas(), PixRect{kLeft, kTop, kRight, kBottom});
        o->shape->PlotCurves(dc, kLeft, kTop, kRight, kBottom, r.YMin, r.YMax, r.XMin, r.XMax, &TheScene().table,
                             1.0f);
    }
}
BENCHMARK(BM_PointsCurves)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_PointsCurvesLongHistory(benchmark::State& state) {
    TheScene().still = true;
    std::unique_ptr<OpenShape>& open = Charts().longHistory;
    if (!open) open = std::make_unique<OpenShape>(1000, 7200);
    if (!open->chart) {
        state.SkipWithError("the measurement file did not load");
        return;
    }
    open->chart->hide();
    ImageBuffer dc;
    dc.Create(600, 300, 24);
    // The newest reading at three quarters of a two-minute axis (where the
    // chart's scrolling keeps it once it passes there).
    ChartRanges r = open->chart->Ranges();
    r.XMin = int(open->now / 1000) - 90 - 1;
    r.XMax = r.XMin + 120;
    for (auto _ : state) {
        CanvasClip clip(dc.Canvas(), PixRect{kLeft, kTop, kRight, kBottom});
        open->shape->PlotCurves(dc, kLeft, kTop, kRight, kBottom, r.YMin, r.YMax, r.XMin, r.XMax,
                                &TheScene().table, 1.0f);
    }
    state.counters["xmin"] = r.XMin;
}
BENCHMARK(BM_PointsCurvesLongHistory)->Unit(benchmark::kMillisecond);

void BM_PointsLegend(benchmark::State& state) {
    OpenShape* o = Shared(int(state.range(0)), state);
    if (!o) return;
    ImageBuffer dc;
    dc.Create(600, 300, 24);
    for (auto _ : state) {
        CanvasClip clip(dc.Canvas(), PixRect{kRight, kTop, kClientRight, kBottom});
        o->shape->DrawLegend(dc, kRight, kTop, kClientRight, kBottom, &TheScene().table, 1.0f, 1);
    }
}
BENCHMARK(BM_PointsLegend)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

void BM_PointsOutline(benchmark::State& state) {
    OpenShape* o = Shared(int(state.range(0)), state);
    if (!o) return;
    ImageBuffer picture;
    picture.Create(2 * kWidth, 2 * kHeight, 24);
    for (auto _ : state) {
        picture.SetPen(2, 0x0000FF);
        o->shape->DrawOutline(picture, 0.0, 0.0, 2.0, 2.0);
    }
}
BENCHMARK(BM_PointsOutline)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

// A points shape in live value mode with its value table shown, as the
// window opens it with Ctrl held. Its frames are the room of 20 to 30 degrees
// without noise, one degree warmer every other frame: every value changes
// from one sample to the next.
struct OpenTable {
    ShapeList list;
    CTemperatureBase* shape = nullptr;
    std::unique_ptr<CChartTFrame> table;
    PaintCounter painted;
    uint32_t now = 0;
    ImageBuffer frames[2];

    explicit OpenTable(int points) {
        Scene& s = TheScene();
        for (int k = 0; k < 2; ++k) {
            frames[k].CreateInMemory(kWidth, kHeight, 16);
            for (int32_t y = 0; y < kHeight; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(frames[k].Row(y));
                for (int32_t x = 0; x < kWidth; ++x)
                    row[x] = uint16_t(DefaultCurveRaw(20.0 + (x + y) * 10 / (kWidth + kHeight) + k));
            }
        }
        shape = list.CreateFromFile(s.PointsFile(points));
        if (shape == nullptr) return;
        shape->IntervalMs = kIntervalMs;
        shape->Live = 1;
        Sample(0);
        table = std::make_unique<CChartTFrame>("bench", &list, shape, &s.table, 1.0f);
        table->installEventFilter(&painted);
        table->show();
        WaitUntilQuiet(painted, 1000);
    }
    void Sample(int k) {
        now += kIntervalMs;
        shape->TakeSample(frames[k], now, TheScene().table);
    }
    // A sample of the other frame than the last.
    void SampleOther() { Sample(next = 1 - next); }
    int next = 0;
};

// The tables kept from one benchmark to the next, by points; main lets them
// go while the toolkit still lives.
std::map<int, std::unique_ptr<OpenTable>>& Tables() {
    static std::map<int, std::unique_ptr<OpenTable>> kept;
    return kept;
}

// The table of that many points, shown (a benchmark before may have hidden it).
OpenTable* SharedTable(int points, benchmark::State& state) {
    auto& open = Tables()[points];
    if (!open) open = std::make_unique<OpenTable>(points);
    if (!open->table) {
        state.SkipWithError("the measurement file did not load");
        return nullptr;
    }
    if (open->table->isHidden()) {
        open->table->show();
        WaitUntilQuiet(open->painted, 1000);
    }
    return open.get();
}

void BM_PointsValueTableTick(benchmark::State& state) {
    OpenTable* o = SharedTable(int(state.range(0)), state);
    if (!o) return;
    for (auto _ : state) {
        o->SampleOther();
        o->table->TimerTick();
        if (!WaitForPaint(o->painted)) {
            state.SkipWithError("the table showed no new picture");
            break;
        }
    }
}
// CPU time is this thread's (the interface thread's).
BENCHMARK(BM_PointsValueTableTick)->Arg(4)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PointsValueTableStill(benchmark::State& state) {
    OpenTable* o = SharedTable(int(state.range(0)), state);
    if (!o) return;
    for (auto _ : state) {
        o->table->TimerTick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PointsValueTableStill)->Arg(4)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PointsValueTableDraw(benchmark::State& state) {
    OpenTable* o = SharedTable(int(state.range(0)), state);
    if (!o) return;
    // Hidden while it runs (its own drawing stays out of the figure); the
    // next table benchmark of this size shows it again.
    o->table->hide();
    ImageBuffer dc;
    dc.Create(kChartTClientWidth, kChartTClientHeight, 24);
    const ::ChartSettings& s = o->table->Settings();
    for (auto _ : state) {
        dc.FillRect(nullptr, 0xFFFFFF);
        o->shape->DrawValueTable(dc, 0, 0, kChartTClientWidth, kChartTClientHeight, &TheScene().table, 1.0f,
                                 s.MinTUnit, ChartFonts{s.FontMin, s.FontMax, s.FontAvg});
    }
}
BENCHMARK(BM_PointsValueTableDraw)->Arg(4)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithToolkit(argc, argv, "bench-chart-points", [] {
        Tables().clear();
        Charts().shared.clear();
        Charts().longHistory.reset();
    });
}
