// Eight live windows of the real program, each on a simulated 640 x 480
// camera at 30 frames a second with a moving scene, four by two in the main
// window, each at zoom 100 showing its whole picture (no measurement shapes,
// no cross cursor). Over 10 s after a 3 s
// warm-up (over a whole NUC period, 20 s, with the NUC on) it counts, per
// window, the frames the capture thread processed, the
// pictures composed (picture and overlays, off the user-interface thread) and
// the pictures painted, and the user-interface thread's busy share (its CPU
// time over the wall time).
//
// The display path is the toolkit platform QT_QPA_PLATFORM names, offscreen
// when it is unset (the paint then ends in a backing store in memory). Under
// an X server (xcb; bench/eight_live_windows_xvfb.sh starts Xvfb) the paint
// goes through the X server as the operator's does; when
// PYRAVELLE_BENCH_DISPLAY_PID names the server's process, its busy share over
// the same 10 s is reported too (display_busy_pct).
//
// BM_EightLiveWindows/default_nuc:0 runs with the periodic NUC off (every
// frame comes); /default_nuc:1 with the program's default NUC settings (a
// NUC every 20 s, after which the window drops the camera's frames for a
// second), measured over one whole NUC period.
//
// BM_EightStoppedWindows: the same eight windows once each has shown its
// camera's pictures and been stopped (the toolbox's stop), at rest: over
// 10 s after a 2 s settling, the user-interface thread's busy share and the
// pictures composed and painted a second per window.
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "app/programs/ProgramWiring.h"
#include "bench/FreshMachine.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/FileAccess.h"
#include "sim/SimModels.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kCameras = 8;
constexpr int kType = 9;  // 640 x 480
constexpr double kFps = 30.0;

// The toolkit, made in main before the benchmarks run and gone before exit.
QApplication* g_toolkit = nullptr;
QApplication& Toolkit() { return *g_toolkit; }

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds (user and system) of another process so far, from
// /proc/PID/stat; negative when it cannot be read.
double ProcessCpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1.0;
    // The fields after the command's closing parenthesis; utime and stime
    // are the 14th and 15th fields of the whole line.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The display server's process (PYRAVELLE_BENCH_DISPLAY_PID), 0 when none.
long DisplayServerPid() {
    const QByteArray v = qgetenv("PYRAVELLE_BENCH_DISPLAY_PID");
    bool ok = false;
    const long pid = v.toLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// Runs the event loop for ms milliseconds.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Opens the eight windows four by two in the main window, each showing its
// whole picture; the error in words when one did not start.
std::string OpenEightWindows(CMainFrame& frame, const FreshMachine& machine, std::vector<CCaptureFrm*>& windows) {
    for (int i = 0; i < kCameras; ++i) {
        CameraSelection s;
        s.Type = kType;
        s.DeviceIndex = i;
        s.Table = machine.paths.programFolder + kDefaultTableName;
        s.Size = SizeClassInfo(CameraModelForType(kType)->sizeClass).defaults;
        auto* w = dynamic_cast<CCaptureFrm*>(frame.CreateChildFrame(LiveFromSelectionParams{&s}));
        if (!w || !w->CameraRunning()) return "a live window did not start";
        windows.push_back(w);
    }
    // Four by two windows, each at its picture's size (the whole 640 x 480
    // picture shown), the main window grown so that its document area holds
    // them all.
    QMdiArea* area = frame.mdiArea();
    const QList<QMdiSubWindow*> subs = area->subWindowList();
    const QSize cell = subs.front()->size();
    frame.resize(frame.size() + QSize(4 * cell.width(), 2 * cell.height()) - area->viewport()->size());
    for (int i = 0; i < int(subs.size()); ++i) {
        subs[i]->resize(cell);
        subs[i]->move((i % 4) * cell.width(), (i / 4) * cell.height());
    }
    return {};
}

// Publishes the eight simulated cameras; false when one cannot be published.
bool PublishCameras(std::vector<std::unique_ptr<pyrsim::SimCamera>>& sims) {
    for (int i = 0; i < kCameras; ++i) {
        pyrsim::SimCameraConfig c;
        c.instance = i;
        c.framesPerSecond = kFps;
        sims.push_back(pyrsim::MakeSimUsbCamera(kType, c));
        if (!sims.back() || !sims.back()->Publish()) return false;
    }
    return true;
}

// Runs `measure` over the eight windows open in the real program's main
// window, once per iteration (the periodic NUC off unless defaultNuc); its
// answer is an error in words, or empty.
void WithEightWindows(benchmark::State& state, bool defaultNuc,
                      const std::function<std::string(CLumekApp&, std::vector<CCaptureFrm*>&)>& measure) {
    QApplication& qapp = Toolkit();
    state.SetLabel(QGuiApplication::platformName().toStdString());
    CCaptureFrm::SetSettingsFileChooser([](const std::string&) { return std::optional<std::string>(); });
    for (auto _ : state) {
        FreshMachine machine;
        std::vector<std::unique_ptr<pyrsim::SimCamera>> sims;
        if (!PublishCameras(sims)) {
            state.SkipWithError("cannot publish a simulated camera");
            break;
        }
        std::string error;
        CLumekApp app(machine.paths);
        if (!defaultNuc) app.CaptureSettings.NucFlg = 0;
        app.CaptureSettings.Fps = int(kFps);
        RunWiredProgram(qapp, app, [&](CMainFrame& frame) {
            frame.resize(4 * 660, 2 * 540);
            std::vector<CCaptureFrm*> windows;
            error = OpenEightWindows(frame, machine, windows);
            if (error.empty()) error = measure(app, windows);
            for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList()) sub->close();
            QTimer::singleShot(0, &frame, &QWidget::close);
        });
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    CCaptureFrm::SetSettingsFileChooser({});
}

void BM_EightLiveWindows(benchmark::State& state) {
    const long displayPid = DisplayServerPid();
    const bool defaultNuc = state.range(0) != 0;
    WithEightWindows(state, defaultNuc, [&](CLumekApp& app, std::vector<CCaptureFrm*>& windows) {
        const int measureMs =
            defaultNuc && (app.CaptureSettings.NucFlg & 1) ? std::max(10000, app.CaptureSettings.NucTime * 1000) : 10000;
        RunEvents(3000);  // the rate controllers settle
        std::vector<uint64_t> processed0, composed0, painted0;
        for (CCaptureFrm* w : windows) {
            processed0.push_back(w->Session().FramesProcessed());
            composed0.push_back(w->PicturesComposed());
            painted0.push_back(w->PicturesPainted());
        }
        const double cpu0 = ThreadCpuSeconds();
        const double display0 = displayPid ? ProcessCpuSeconds(displayPid) : -1.0;
        const auto t0 = std::chrono::steady_clock::now();
        RunEvents(measureMs);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ThreadCpuSeconds() - cpu0;
        const double display1 = displayPid ? ProcessCpuSeconds(displayPid) : -1.0;
        double processed = 0, composed = 0, painted = 0, minPainted = 1e9;
        for (size_t i = 0; i < windows.size(); ++i) {
            const double p = double(windows[i]->Session().FramesProcessed() - processed0[i]) / wall;
            const double c = double(windows[i]->PicturesComposed() - composed0[i]) / wall;
            const double q = double(windows[i]->PicturesPainted() - painted0[i]) / wall;
            processed += p;
            composed += c;
            painted += q;
            minPainted = std::min(minPainted, q);
        }
        const double n = double(windows.size());
        state.counters["processed_fps"] = processed / n;
        state.counters["composed_fps"] = composed / n;
        state.counters["painted_fps"] = painted / n;
        state.counters["min_painted_fps"] = minPainted;
        state.counters["ui_busy_pct"] = 100.0 * cpu / wall;
        if (display0 >= 0.0 && display1 >= 0.0)
            state.counters["display_busy_pct"] = 100.0 * (display1 - display0) / wall;
        return std::string();
    });
}
BENCHMARK(BM_EightLiveWindows)->ArgName("default_nuc")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_EightStoppedWindows(benchmark::State& state) {
    constexpr int kMeasureMs = 10000;
    WithEightWindows(state, false, [&](CLumekApp&, std::vector<CCaptureFrm*>& windows) {
        // Each shows its camera's pictures, then is stopped.
        QDeadlineTimer deadline(30000);
        auto allShown = [&] {
            for (CCaptureFrm* w : windows)
                if (w->FramesShown() < 10) return false;
            return true;
        };
        while (!allShown() && !deadline.hasExpired()) RunEvents(100);
        if (!allShown()) return std::string("a live window showed no pictures");
        for (CCaptureFrm* w : windows) w->StopCapture();
        RunEvents(2000);
        std::vector<uint64_t> composed0, painted0;
        for (CCaptureFrm* w : windows) {
            composed0.push_back(w->PicturesComposed());
            painted0.push_back(w->PicturesPainted());
        }
        const double cpu0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        RunEvents(kMeasureMs);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ThreadCpuSeconds() - cpu0;
        double composed = 0, painted = 0;
        for (size_t i = 0; i < windows.size(); ++i) {
            composed += double(windows[i]->PicturesComposed() - composed0[i]) / wall;
            painted += double(windows[i]->PicturesPainted() - painted0[i]) / wall;
        }
        const double n = double(windows.size());
        state.counters["composed_fps"] = composed / n;
        state.counters["painted_fps"] = painted / n;
        state.counters["ui_busy_pct"] = 100.0 * cpu / wall;
        return std::string();
    });
}
BENCHMARK(BM_EightStoppedWindows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "bench-eight-live-windows";
    char* qtArgv[] = {name, nullptr};
    QApplication toolkit(qtArgc, qtArgv);
    g_toolkit = &toolkit;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_toolkit = nullptr;
    return 0;
}
