// From nothing to the first live frame, in one process on Qt's offscreen
// platform: the application object over fresh (empty) folders, its
// initialisation and the main window shown (its document area painted), the
// new-camera command with its dialog accepted as offered, the live window
// opened with its camera started, the first camera frame rendered by the
// capture thread, and that frame painted in the live window. The camera is
// the simulator's camera of the first model, the one the dialog offers first;
// QApplication exists once for the whole run, made in main.
//
// Each stage is reported as a counter (milliseconds, the median over the
// iterations), the whole road as 0_total_ms (median) and as the benchmark's
// time (mean).
//   frame rate 30: the simulator as scripts/run starts it;
//   frame rate 0: a frame whenever one is asked for, so the camera's frame
//                 period drops out and what is left is the program's own.
#include "app/LumekApp.h"
#include "bench/FreshMachine.h"
#include "bench/ToolkitMain.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/programs/ProgramWiring.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/FileAccess.h"
#include "sim/SimModels.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// How long a stage may take before the run is given up.
constexpr int kWaitMs = 20000;

// Runs the event loop until the condition holds; false after kWaitMs.
template <class F>
bool WaitUntil(F condition) {
    QDeadlineTimer deadline(kWaitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Notes the first paint of a widget.
class PaintSeen : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen = true;
        return false;
    }
};

struct Stages {
    double shown = 0, dialog = 0, opened = 0, rendered = 0, painted = 0, total = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void FirstLiveFrame(benchmark::State& state) {
    QApplication& qapp = BenchToolkit();
    const int fps = int(state.range(0));
    CCaptureFrm::SetSettingsFileChooser([](const std::string&) { return std::optional<std::string>(); });
    std::vector<Stages> runs;
    for (auto _ : state) {
        FreshMachine machine;
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = fps;
        auto sim = pyrsim::MakeSimUsbCamera(0, c, 0);
        if (!sim || !sim->Publish()) {
            state.SkipWithError("cannot publish the simulated camera");
            break;
        }
        std::string error;
        Stages s;
        const Clock::time_point t0 = Clock::now();
        {
            CLumekApp app(machine.paths);
            Clock::time_point tCommand, tDialog, tOpened, tRendered, tPainted;
            RunWiredProgram(qapp, app, [&](CMainFrame& frame) {
                PaintSeen mainPaint;
                frame.mdiArea()->viewport()->installEventFilter(&mainPaint);
                if (!WaitUntil([&] { return mainPaint.seen; })) error = "the main window was not painted";
                frame.mdiArea()->viewport()->removeEventFilter(&mainPaint);
                tCommand = Clock::now();
                s.shown = Ms(t0, tCommand);

                // The dialog looks for the devices in the background: OK is
                // pressed once it offers one, and the dialog is given up after
                // the wait's deadline.
                QTimer accept;
                QDeadlineTimer offered(kWaitMs);
                QObject::connect(&accept, &QTimer::timeout, [&] {
                    auto* dlg = qobject_cast<CNewDlg*>(QApplication::activeModalWidget());
                    if (dlg == nullptr) return;
                    if (!dlg->OkButton()->isEnabled()) {
                        if (!offered.hasExpired()) return;
                        accept.stop();
                        error = "the dialog offers no camera";
                        dlg->reject();
                        return;
                    }
                    accept.stop();
                    tDialog = Clock::now();
                    dlg->OkButton()->click();
                });
                accept.start(0);
                frame.CommandAction(MainCommand::NewCamera)->trigger();
                const QList<QMdiSubWindow*> subs = frame.mdiArea()->subWindowList();
                auto* live = subs.isEmpty() ? nullptr : qobject_cast<CCaptureFrm*>(subs.front()->widget());
                tOpened = Clock::now();
                if (live == nullptr || !live->CameraRunning()) {
                    if (error.empty()) error = "no running live window";
                } else {
                    if (!WaitUntil([&] { return live->Session().FramesProcessed() > 0; })) error = "no frame";
                    tRendered = Clock::now();
                    if (!WaitUntil([&] { return live->FramesShown() > 0; })) error = "no frame painted";
                    tPainted = Clock::now();
                }
                QTimer::singleShot(0, &frame, &QWidget::close);
            });
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
            s.dialog = Ms(tCommand, tDialog);
            s.opened = Ms(tDialog, tOpened);
            s.rendered = Ms(tOpened, tRendered);
            s.painted = Ms(tRendered, tPainted);
            s.total = Ms(t0, tPainted);
            state.SetIterationTime(std::chrono::duration<double>(tPainted - t0).count());
        }
        runs.push_back(s);
    }
    CCaptureFrm::SetSettingsFileChooser({});
    // Medians: a run the machine's other work delays does not move them.
    auto median = [&runs](double Stages::*stage) {
        std::vector<double> v;
        for (const Stages& s : runs) v.push_back(s.*stage);
        return Median(std::move(v));
    };
    // The first road of the process also pays the toolkit's one-time work
    // (fonts, styles, the platform plugin's first windows).
    if (!runs.empty()) state.counters["first_shown_ms"] = runs.front().shown;
    state.counters["0_total_ms"] = median(&Stages::total);
    state.counters["1_shown_ms"] = median(&Stages::shown);
    state.counters["2_dialog_ms"] = median(&Stages::dialog);
    state.counters["3_opened_ms"] = median(&Stages::opened);
    state.counters["4_rendered_ms"] = median(&Stages::rendered);
    state.counters["5_painted_ms"] = median(&Stages::painted);
}
BENCHMARK(FirstLiveFrame)
    ->Arg(30)
    ->Arg(0)
    ->ArgName("fps")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithToolkit(argc, argv, "bench-first-live-frame"); }
