// A points shape of 1, 26, 1,000 or 10,000 points (the largest measurement
// file) over the picture of the real program's windows, on the path the
// operator meets: the main window made through the program's own wiring,
// the measurement file read into the window's shapes as File > Load
// measurement file reads it (the chart it then opens is left out: it draws
// on a worker of its own), measured over 5 s after a 2 s warm-up.
//
//   LivePoints/<points>      a live window on a simulated 640 x 480 camera
//                            (type 9) at 30 frames a second with a moving
//                            scene, at zoom 100 showing its whole picture;
//   PlaybackPoints/<points>  a playback window playing a 640 x 480 recording
//                            of the same scene (300 frames 33 ms apart, in
//                            a loop) on its own clock, at zoom 100.
//
// Counters: frames the capture processed (live) a second, pictures the
// window's worker composed (picture and overlays) and painted a second, and
// the whole process's CPU time over the wall time in cores (the simulated
// camera, the capture, the worker and the interface thread together).
//
// The display path is Qt's offscreen platform.
#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/programs/ProgramWiring.h"
#include "bench/FreshMachine.h"
#include "bench/SimRecording.h"
#include "bench/ToolkitMain.h"
#include "camera/device/CameraKind.h"
#include "capture/gui/CaptureFrm.h"
#include "measure/ShapeList.h"
#include "measure/gui/PlayFrame.h"
#include "platform/FileAccess.h"
#include "sim/SimModels.h"
#include "tests/support/PointsFile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <chrono>
#include <functional>
#include <tuple>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <sys/resource.h>

namespace {

constexpr int kType = 9;  // 640 x 480
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr double kFps = 30.0;
constexpr int kRecordingFrames = 300;
constexpr uint32_t kFrameStepMs = 33;
constexpr int kWarmUpMs = 2000;
constexpr int kMeasureMs = 5000;
constexpr int kStartWaitMs = 20000;

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms milliseconds.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or ms milliseconds passed.
bool RunEventsUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Writes the measurement file of n points over the picture; empty when it
// could not be written.
std::string PointsFile(const FreshMachine& machine, int n) {
    const std::string path = machine.root + "points" + std::to_string(n) + ".acp";
    return pyr::ReplaceFileContents(path, pyrtest::PointsFileText(n, kWidth, kHeight)) ? path : std::string();
}

// What one measured stretch counted, per second of wall time.
struct Rates {
    double processed = 0, composed = 0, painted = 0, cores = 0;
};

// Counts over kMeasureMs after the warm-up.
template <typename Counts>
Rates Measure(Counts counts) {
    RunEvents(kWarmUpMs);
    const auto [processed0, composed0, painted0] = counts();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    RunEvents(kMeasureMs);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto [processed1, composed1, painted1] = counts();
    Rates r;
    r.processed = double(processed1 - processed0) / wall;
    r.composed = double(composed1 - composed0) / wall;
    r.painted = double(painted1 - painted0) / wall;
    r.cores = (ProcessCpuSeconds() - cpu0) / wall;
    return r;
}

// Closes the windows, then the main window (the program then ends its run).
void CloseAll(CMainFrame& frame) {
    for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList()) sub->close();
    QTimer::singleShot(0, &frame, &QWidget::close);
}

void Report(benchmark::State& state, const Rates& r, bool live) {
    if (live) state.counters["processed_fps"] = r.processed;
    state.counters["composed_fps"] = r.composed;
    if (live) state.counters["painted_fps"] = r.painted;
    state.counters["cpu_cores"] = r.cores;
}

void BM_LivePoints(benchmark::State& state) {
    const int points = int(state.range(0));
    QApplication& qapp = BenchToolkit();
    state.SetLabel(QGuiApplication::platformName().toStdString());
    CCaptureFrm::SetSettingsFileChooser([](const std::string&) { return std::optional<std::string>(); });
    for (auto _ : state) {
        FreshMachine machine;
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = kFps;
        auto sim = pyrsim::MakeSimUsbCamera(kType, c);
        if (!sim || !sim->Publish()) {
            state.SkipWithError("cannot publish a simulated camera");
            break;
        }
        const std::string file = PointsFile(machine, points);
        std::string error;
        CLumekApp app(machine.paths);
        app.CaptureSettings.NucFlg = 0;  // every frame comes
        app.CaptureSettings.Fps = int(kFps);
        RunWiredProgram(qapp, app, [&](CMainFrame& frame) {
            CameraSelection s;
            s.Type = kType;
            s.DeviceIndex = 0;
            s.Table = machine.paths.programFolder + kDefaultTableName;
            s.Size = SizeClassInfo(CameraModelForType(kType)->sizeClass).defaults;
            auto* w = dynamic_cast<CCaptureFrm*>(frame.CreateChildFrame(LiveFromSelectionParams{&s}));
            if (!w || !w->CameraRunning() ||
                !RunEventsUntil([&] { return w->Session().FramesProcessed() >= 3; }, kStartWaitMs)) {
                error = "the live window did not start";
            } else {
                // The window at its picture's size: the whole picture at zoom 100.
                frame.resize(1000, 800);
                if (QMdiSubWindow* sub = frame.mdiArea()->subWindowList().value(0)) sub->move(0, 0);
                CTemperatureBase* shape = file.empty() ? nullptr : w->Shapes().CreateFromFile(file);
                if (!shape) {
                    error = "the measurement file did not load";
                } else {
                    app.GetShapeSampleInterval(shape);
                    const Rates r = Measure([w] {
                        return std::tuple{w->Session().FramesProcessed(), w->PicturesComposed(), w->PicturesPainted()};
                    });
                    Report(state, r, true);
                }
            }
            CloseAll(frame);
        });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    CCaptureFrm::SetSettingsFileChooser({});
}
BENCHMARK(BM_LivePoints)->ArgName("points")->Arg(1)->Arg(26)->Arg(1000)->Arg(10000)->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlaybackPoints(benchmark::State& state) {
    const int points = int(state.range(0));
    QApplication& qapp = BenchToolkit();
    state.SetLabel(QGuiApplication::platformName().toStdString());
    for (auto _ : state) {
        FreshMachine machine;
        const std::string recording = machine.root + "scene.pym";
        const std::string file = PointsFile(machine, points);
        if (!pyrbench::WriteSimRecording(recording, kWidth, kHeight, kRecordingFrames, kFrameStepMs)) {
            state.SkipWithError("cannot write the recording");
            break;
        }
        std::string error;
        CLumekApp app(machine.paths);
        RunWiredProgram(qapp, app, [&](CMainFrame& frame) {
            frame.resize(1000, 800);
            auto* w = dynamic_cast<CPlayFrame*>(frame.CreateChildFrame(PlaybackParams{recording}));
            if (!w) {
                error = "the playback window did not open";
            } else {
                CTemperatureBase* shape = file.empty() ? nullptr : w->Core().Shapes().CreateFromFile(file);
                if (!shape) {
                    error = "the measurement file did not load";
                } else {
                    app.GetShapeSampleInterval(shape);
                    w->Play();
                    const Rates r = Measure([w] {
                        const uint64_t composed = w->View().PicturesComposed();
                        return std::tuple{uint64_t(0), composed, uint64_t(0)};
                    });
                    Report(state, r, false);
                }
            }
            CloseAll(frame);
        });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_PlaybackPoints)->ArgName("points")->Arg(1)->Arg(26)->Arg(1000)->Arg(10000)->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithToolkit(argc, argv, "bench-points-windows"); }
