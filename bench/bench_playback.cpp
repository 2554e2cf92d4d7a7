// The recording player at 640 x 480 over a 600-frame recording of the
// simulated scene (version 1, the shipped table) in the temporary folder:
//  - Frame/<speed>: one shown frame of the playback clock (positioned read of
//    the time and the pixels, the colour pass with the automatic range, and
//    the view's composition of the visible part at 100 %) at speeds 1, 8, 32
//    and -8;
//  - Scan: the scan worker feeding every frame to five shapes (26 points, a
//    cross line, a 300 x 200 rectangle, a 300 x 200 circle, a 12-vertex
//    polygon), beside ReadOnly: the same frames read and nothing else.
//  - Paint/<aside>/<points>: what one shown frame costs the interface thread
//    in the playback window's picture view (420 x 320, the picture at 100 %,
//    the cursor read-out over it) with a points shape of 26 or 10,000 points
//    (the largest measurement file): aside 0 draws the shapes as it paints,
//    as the window did; aside 1 has the view's worker compose the picture
//    with the shapes (the window now), and the paint puts the newest finished
//    picture with the read-out on the screen. "composed" counts the worker's
//    pictures per shown frame.
// The file is read through the page cache after the first pass; frames per
// second are reported as items per second.
#include "bench/SimRecording.h"
#include "bench/ToolkitMain.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/PlaybackCore.h"
#include "measure/Shapes.h"
#include "measure/ViewPart.h"
#include "measure/gui/PictureView.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <memory>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int kFrames = 600;
constexpr uint32_t kFrameStepMs = 33;

const std::string& RecordingPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/pyravelle-bench-playback.pym";
        pyrbench::WriteSimRecording(p, kWidth, kHeight, kFrames, kFrameStepMs);
        return p;
    }();
    return path;
}

void BM_PlaybackFrame(benchmark::State& state) {
    const int speed = int(state.range(0));
    uint64_t now = 1000000;
    PlaybackCore player(PlaybackClock{[&now] { return now; }});
    if (!player.Open(RecordingPath())) {
        state.SkipWithError(("the recording cannot be opened: " + player.Error()).c_str());
        return;
    }
    // Up or down the ladder until the speed is reached (at most 12 steps).
    for (int i = 0; i < 12 && player.Speed() != speed; ++i) player.StepSpeed(speed > player.Speed() ? 1 : -1);
    if (player.Speed() != speed) {
        state.SkipWithError("the speed could not be set");
        return;
    }
    ImageBuffer part;
    int64_t shown = 0;
    for (auto _ : state) {
        // A clock far enough on that the pending frame is always due.
        now += uint64_t(kFrameStepMs) * 64;
        shown += player.Tick() ? 1 : 0;
        ComposeViewPart(player.Shown(), 0, 0, 1.0, 1.0, kWidth, kHeight, part);
        benchmark::DoNotOptimize(part.Pixels());
    }
    state.SetItemsProcessed(shown);
    state.counters["shown"] = double(shown) / double(state.iterations());
}
BENCHMARK(BM_PlaybackFrame)->Arg(1)->Arg(8)->Arg(32)->Arg(-8)->Unit(benchmark::kMillisecond);

std::vector<std::unique_ptr<CTemperatureBase>> FiveShapes() {
    std::vector<std::unique_ptr<CTemperatureBase>> v;
    auto dots = std::make_unique<CTemperatureDot>();
    for (int i = 0; i < 26; ++i) dots->AddVertex(20 + i * 23, 40 + (i % 5) * 80);
    v.push_back(std::move(dots));
    auto cross = std::make_unique<CTemperatureCrossLine>();
    cross->AddVertex(320, 240);
    v.push_back(std::move(cross));
    auto rect = std::make_unique<CTemperatureRect>();
    rect->AddVertex(170, 140);
    rect->AddVertex(470, 340);
    v.push_back(std::move(rect));
    auto circle = std::make_unique<CTemperatureCircle>();
    circle->AddVertex(170, 140);
    circle->AddVertex(470, 340);
    circle->AddVertex(320 + 50 * std::cos(0.5236), 240 + 50 * std::sin(0.5236));  // turned by 30 degrees
    v.push_back(std::move(circle));
    auto polygon = std::make_unique<CTemperaturePolygon>();
    for (int i = 0; i < 12; ++i)
        polygon->AddVertex(320 + 150 * std::cos(i * 0.5236), 240 + 150 * std::sin(i * 0.5236));
    v.push_back(std::move(polygon));
    return v;
}

void BM_PlaybackScan(benchmark::State& state) {
    PlaybackCore player;
    if (!player.Open(RecordingPath())) {
        state.SkipWithError(("the recording cannot be opened: " + player.Error()).c_str());
        return;
    }
    player.Pause();
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto shapes = FiveShapes();
        std::vector<CTemperatureBase*> raw;
        for (auto& s : shapes) {
            s->Fill(player.Raw());
            raw.push_back(s.get());
        }
        state.ResumeTiming();
        PlaybackScan scan(player, raw);
        scan.ScanWorker();
        frames += scan.FramesRead();
        if (shapes[2]->History().size() != size_t(kFrames)) state.SkipWithError("the scan missed frames");
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_PlaybackScan)->Unit(benchmark::kMillisecond);

void BM_PlaybackReadOnly(benchmark::State& state) {
    PlaybackCore player;
    if (!player.Open(RecordingPath())) {
        state.SkipWithError(("the recording cannot be opened: " + player.Error()).c_str());
        return;
    }
    player.Pause();
    std::vector<uint8_t> px(size_t(player.Reader().FrameBytes()));
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < player.Reader().FrameCount(); ++i) {
            RecordingFrameRecord rec;
            frames += player.Reader().ReadFrame(i, rec, px.data()) ? 1 : 0;
        }
        benchmark::DoNotOptimize(px.data());
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_PlaybackReadOnly)->Unit(benchmark::kMillisecond);

void BM_PlaybackPaint(benchmark::State& state) {
    const bool aside = state.range(0) != 0;
    const int points = int(state.range(1));
    InstallQtCanvas();
    uint64_t now = 1000000;
    PlaybackCore player(PlaybackClock{[&now] { return now; }});
    if (!player.Open(RecordingPath())) {
        state.SkipWithError(("the recording cannot be opened: " + player.Error()).c_str());
        return;
    }
    // The points on a grid over the picture, as a measurement file lays them.
    auto* dots = new CTemperatureDot;
    const int side = int(std::ceil(std::sqrt(double(points))));
    for (int i = 0; i < points; ++i)
        dots->AddVertex((i % side + 0.5) * kWidth / side, (i / side + 0.5) * kHeight / side);
    player.Shapes().Add(dots);
    const double readoutX = kWidth / 3.0, readoutY = kHeight / 2.0;
    auto drawShapes = [&player](ImageBuffer& part, double ox, double oy, double sx, double sy) {
        part.SetPen(2, 0x0000FF);
        player.Shapes().DrawAll(part, ox, oy, sx, sy);
    };
    // The read-out as the window draws it: the cross-hair and the haloed text.
    auto drawReadout = [&](ImageBuffer& part, double ox, double oy, double sx, double sy) {
        const int X = int((readoutX - ox) * sx), Y = int((readoutY - oy) * sy);
        part.SetPen(1, 0x00FF00);
        part.Canvas().MoveTo(X, 0);
        part.Canvas().LineTo(X, int(kHeight * sy));
        part.Canvas().MoveTo(0, Y);
        part.Canvas().LineTo(int(kWidth * sx), Y);
        const uint16_t raw = reinterpret_cast<const uint16_t*>(player.Raw().Row(int(readoutY)))[int(readoutX)];
        const std::string text = std::to_string(int(player.Table().RawToTemperature(raw, 1.0f)));
        for (auto [dx, dy, c] : {std::tuple{1, -20, 0xFFFFFFu}, {0, -19, 0xFFFFFFu}, {1, -19, 0xFFFFFFu}, {0, -20, 0u}})
            part.Canvas().Text(X + dx, Y + dy, text, ColorRef(c));
    };
    {
        PictureView view(ViewRules{false, true});
        view.picture = [&player] { return &player.Shown(); };
        if (aside) {
            view.drawOverlays = drawReadout;
            view.ComposeAside(drawShapes, [&player] { return player.Shapes().OutlineVersion(); },
                              [&player] { return player.PictureVersion(); });
        } else {
            view.drawOverlays = [&](ImageBuffer& part, double ox, double oy, double sx, double sy) {
                drawShapes(part, ox, oy, sx, sy);
                drawReadout(part, ox, oy, sx, sy);
            };
        }
        view.resize(420, 320);
        view.show();
        QCoreApplication::processEvents();
        view.SetZoom(100);
        if (aside && !view.WaitComposed(600000)) state.SkipWithError("no picture was composed");
        const uint64_t composedBefore = view.PicturesComposed();
        int64_t shown = 0;
        for (auto _ : state) {
            now += uint64_t(kFrameStepMs) * 64;
            shown += player.Tick() ? 1 : 0;
            view.viewport()->repaint();
        }
        state.SetItemsProcessed(shown);
        state.counters["composed"] = double(view.PicturesComposed() - composedBefore) / double(state.iterations());
        view.StopComposing();
    }
}
BENCHMARK(BM_PlaybackPaint)
    ->ArgsProduct({{0, 1}, {26, 10000}})
    ->ArgNames({"aside", "points"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithToolkit(argc, argv, "bench-playback"); }
