// The recording player at 640 x 480 over a 600-frame recording of the
// simulated scene (version 1, the shipped table) in the temporary folder:
//  - Frame/<speed>: one shown frame of the playback clock (positioned read of
//    the time and the pixels, the colour pass with the automatic range, and
//    the view's composition of the visible part at 100 %) at speeds 1, 8, 32
//    and -8;
//  - Scan: the scan worker feeding every frame to five shapes (26 points, a
//    cross line, a 300 x 200 rectangle, a 300 x 200 circle, a 12-vertex
//    polygon), beside ReadOnly: the same frames read and nothing else.
// The file is read through the page cache after the first pass; frames per
// second are reported as items per second.
#include "camera/thermo/DefaultTable.h"
#include "capture/RecordingFormat.h"
#include "measure/PlaybackCore.h"
#include "measure/Shapes.h"
#include "measure/ViewPart.h"
#include "sim/SimScene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
        ThermoTable table;
        const std::vector<ThermoPair> pts = DefaultTablePairs();
        table.SetPairs(pts.data(), pts.size());
        const RecordingHeader h = MakeRecordingHeader(kRecordingMagic, kRecordingVersion1, pyr::LocalTimeNow(),
                                                      kWidth, kHeight);
        uint8_t head[kRecordingHeaderSize];
        EncodeRecordingHeader(h, head);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        const std::string cal = EncodeCalibrationBlock(table);
        out.write(cal.data(), std::streamsize(cal.size()));
        pyrsim::SimScene scene;
        std::vector<uint16_t> px(size_t(kWidth) * kHeight);
        for (int i = 0; i < kFrames; ++i) {
            uint8_t t[4];
            PutU32(t, uint32_t(i) * kFrameStepMs);
            out.write(reinterpret_cast<const char*>(t), 4);
            scene.Render(uint64_t(i), px.data(), kWidth, kHeight);
            out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 2));
        }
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

} // namespace

BENCHMARK_MAIN();
