// The operator's day, end to end, under a real X server: the program as the
// operator gets it (RunWiredProgram) with two simulated cameras of different
// models. The day runs from a timer inside the program's own event loop and
// drives the real widgets: menu commands found by their menu path, toolbox
// buttons, mouse clicks on the pictures, double clicks in the thumbnail
// browser. Modal dialogs are answered by a pilot that polls for them from
// inside their own event loops. Every wait is bounded.
//
// Two cases, each run in its own process by tests/e2e/xvfb_day.sh on one
// X server and one set of home folders:
//   OperatorsDay.FirstDay   the day itself, ending with File > Exit;
//   OperatorsDay.NextStart  the next start: the placement of the main window
//                           and the tool windows and the saved camera
//                           settings come back.
// PYRAVELLE_E2E_WORK names the folder the two share; PYRAVELLE_E2E_SHOTS the
// folder the screenshots of the main steps are written to.
#include "app/LumekApp.h"
#include "camera/device/CameraKind.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/LoadingDlg.h"
#include "app/gui/MainFrame.h"
#include "app/gui/NavigatorDlg.h"
#include "app/gui/SaveCsvDlg.h"
#include "app/gui/SaveDlg.h"
#include "app/programs/ProgramWiring.h"
#include "capture/LiveRenderer.h"
#include "capture/gui/CaptureFrm.h"
#include "measure/TemperatureShape.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/PlayFrame.h"
#include "measure/gui/ResultFrame.h"
#include "measure/gui/SaveAviDlg.h"
#include "measure/gui/ThumbnailWindow.h"
#include "measure/gui/ToolBox.h"
#include "sim/SimModels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The two camera models of the day: a 320 x 240 thermal camera and a
// 384 x 288 microbolometer.
constexpr int kFirstType = 8;
constexpr int kSecondType = 12;
// How long a step may take on a busy machine before it counts as failed.
constexpr int kStepMs = 30000;
// The recording the operator makes by hand.
constexpr int kRecordMs = 5000;

// Toolbox buttons.
constexpr int kCameraButton = 2000;
constexpr int kPointsButton = 2002;
constexpr int kRectButton = 2004;
constexpr int kSaveButton = 2014;
constexpr int kRecordButton = 2015;
constexpr int kCounterButton = 2023;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string WorkFolder() { return EnvOr("PYRAVELLE_E2E_WORK", fs::temp_directory_path().string()) + "/"; }
std::string ShotFolder() { return EnvOr("PYRAVELLE_E2E_SHOTS", WorkFolder() + "shots") + "/"; }

// Runs a command line and gives its standard output; rc gets its exit status.
std::string RunTool(const std::string& command, int* rc = nullptr) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        if (rc) *rc = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// The command at a menu path of the main window's menu bar ("File", "New camera").
QAction* MenuCommand(QMainWindow& window, const QStringList& path) {
    QList<QAction*> level = window.menuBar()->actions();
    for (qsizetype i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : level)
            if (!a->isSeparator() && Plain(a->text()) == path[i]) found = a;
        if (!found) return nullptr;
        if (i + 1 == path.size()) return found;
        if (!found->menu()) return nullptr;
        level = found->menu()->actions();
    }
    return nullptr;
}

// Screenshots of the whole screen, as the operator sees it.
class Shots {
public:
    explicit Shots(std::string prefix) : prefix_(std::move(prefix)) { fs::create_directories(ShotFolder()); }
    void Take(const std::string& step) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        // The X server draws what it was asked to: a moment of the event loop
        // lets the last changes reach the screen before it is read.
        QTest::qWait(200);
        char number[12];
        std::snprintf(number, sizeof number, "%02d", ++count_);
        const std::string path = ShotFolder() + prefix_ + number + "-" + step + ".png";
        screen->grabWindow(0).save(QString::fromStdString(path));
    }

private:
    std::string prefix_;
    int count_ = 0;
};

// Answers modal dialogs. The day queues what it expects before it starts a
// command; the pilot's timer fires inside the dialog's own event loop and
// hands the dialog to the first expectation, which fills and closes it (true)
// or waits for the dialog it wants (false). A modal dialog nobody expects is
// a failure: it is recorded and closed, so the day never hangs on it.
class Pilot : public QObject {
public:
    using Answer = std::function<bool(QWidget* dialog)>;

    Pilot() {
        timer_.setInterval(40);
        connect(&timer_, &QTimer::timeout, this, &Pilot::Poll);
        timer_.start();
    }
    void Expect(std::string what, Answer answer) { queue_.push_back({std::move(what), std::move(answer)}); }
    // Dialogs that run by themselves (progress) and are left alone.
    void Tolerate(std::function<bool(QWidget*)> which) { tolerated_.push_back(std::move(which)); }
    bool Idle() const { return queue_.empty(); }
    std::string Pending() const { return queue_.empty() ? std::string() : queue_.front().what; }
    const std::vector<std::string>& Unexpected() const { return unexpected_; }
    // After a failure: every dialog is declined.
    void DeclineEverything() {
        queue_.clear();
        declineAll_ = true;
    }

private:
    struct Expectation {
        std::string what;
        Answer answer;
    };

    static QString Describe(QWidget* w) {
        QString text = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) text += QStringLiteral(": ") + box->text();
        return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + text + u'"';
    }

    void Poll() {
        // A warning shown without waiting is a failure the operator would read.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && !box->isModal() && !seenBoxes_.count(box)) {
                seenBoxes_.insert(box);
                unexpected_.push_back(Describe(box).toStdString());
            }
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        if (!declineAll_) {
            for (const auto& t : tolerated_)
                if (t(modal)) return;
            if (!queue_.empty()) {
                if (queue_.front().answer(modal)) {
                    queue_.pop_front();
                    waiting_ = nullptr;
                    return;
                }
                // The expectation waits for its dialog a while (a dialog may
                // fill itself first), but neither a message box it did not ask
                // for nor another dialog that stays open holds the day.
                if (modal != waiting_) {
                    waiting_ = modal;
                    waitingSince_.start();
                }
                if (!qobject_cast<QMessageBox*>(modal) && waitingSince_.elapsed() < kUnansweredMs) return;
                waiting_ = nullptr;
                unexpected_.push_back(Describe(modal).toStdString() + " while waiting for " + queue_.front().what);
            } else {
                unexpected_.push_back(Describe(modal).toStdString());
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    }

    // How long an expectation may leave another modal dialog open.
    static constexpr int kUnansweredMs = 15000;

    QTimer timer_;
    QPointer<QWidget> waiting_;
    QElapsedTimer waitingSince_;
    std::deque<Expectation> queue_;
    std::vector<std::function<bool(QWidget*)>> tolerated_;
    std::vector<std::string> unexpected_;
    std::set<QObject*> seenBoxes_;
    bool declineAll_ = false;
};

// What the first day leaves for the next start, as the operator saw it.
struct Remembered {
    QRect main;
    QPoint toolBox;
    QPoint colorBox;
    QPoint thumbnails;
    QString settingsName;
    QString table;          // the table file the new-camera dialog used
    QString leftRecording;  // the recording still running when the program was left
    QRect cameraWindow;     // the first camera's window when its settings were saved

    void Write(const std::string& path) const {
        std::ofstream f(path);
        f << main.x() << ' ' << main.y() << ' ' << main.width() << ' ' << main.height() << ' ' << toolBox.x() << ' '
          << toolBox.y() << ' ' << colorBox.x() << ' ' << colorBox.y() << ' ' << thumbnails.x() << ' '
          << thumbnails.y() << '\n'
          << settingsName.toStdString() << '\n'
          << table.toStdString() << '\n'
          << leftRecording.toStdString() << '\n'
          << cameraWindow.x() << ' ' << cameraWindow.y() << ' ' << cameraWindow.width() << ' '
          << cameraWindow.height() << '\n';
    }
    bool Read(const std::string& path) {
        std::ifstream f(path);
        int v[10];
        for (int& x : v)
            if (!(f >> x)) return false;
        std::string name, tablePath, left;
        f.ignore(1);
        if (!std::getline(f, name) || !std::getline(f, tablePath) || !std::getline(f, left)) return false;
        leftRecording = QString::fromStdString(left);
        int c[4];
        for (int& x : c)
            if (!(f >> x)) return false;
        cameraWindow = QRect(c[0], c[1], c[2], c[3]);
        main = QRect(v[0], v[1], v[2], v[3]);
        toolBox = QPoint(v[4], v[5]);
        colorBox = QPoint(v[6], v[7]);
        thumbnails = QPoint(v[8], v[9]);
        settingsName = QString::fromStdString(name);
        table = QString::fromStdString(tablePath);
        return true;
    }
};

// The steps and waits both cases share.
class Day {
public:
    Day(CMainFrame& frame, Pilot& pilot, Shots& shots) : frame_(frame), pilot_(pilot), shots_(shots) {}

    // Waits for a condition, at most kStepMs; a failure is reported with what
    // was waited for and a screenshot.
    template <class Pred>
    bool WaitFor(Pred pred, const std::string& what, int ms = kStepMs) {
        if (QTest::qWaitFor(pred, ms)) return true;
        Fail("timed out waiting for " + what);
        return false;
    }
    void Fail(const std::string& what) {
        ADD_FAILURE() << what << (pilot_.Pending().empty() ? "" : " (dialog still expected: " + pilot_.Pending() + ")");
        shots_.Take("failed");
    }

    // Runs a menu command as a click on it does: from the event loop, so a
    // modal dialog it opens runs in its own loop while the day goes on.
    bool Command(const QStringList& path) {
        QAction* a = MenuCommand(frame_, path);
        if (!a) {
            Fail("no menu command " + path.join(QStringLiteral(" > ")).toStdString());
            return false;
        }
        if (!WaitFor([a] { return a->isEnabled(); }, path.join(QStringLiteral(" > ")).toStdString() + " enabled"))
            return false;
        QTimer::singleShot(0, a, &QAction::trigger);
        return true;
    }
    // Waits until every expected dialog was answered and none is open.
    bool DialogsDone(const std::string& what) {
        return WaitFor([this] { return pilot_.Idle() && QApplication::activeModalWidget() == nullptr; },
                       "the dialogs of " + what);
    }

    CToolBox* ToolBox() const {
        ToolWindow* t = frame_.Tool(ToolWindowKind::ToolBox);
        return t ? dynamic_cast<CToolBox*>(t->Widget()) : nullptr;
    }
    bool ClickToolBox(int id) {
        CToolBox* box = ToolBox();
        QAbstractButton* b = box ? box->Button(id) : nullptr;
        if (!b) {
            Fail("no toolbox button " + std::to_string(id));
            return false;
        }
        if (!WaitFor([b] { return b->isEnabled() && b->isVisible(); }, "toolbox button " + std::to_string(id)))
            return false;
        QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
        return true;
    }

    template <class T>
    std::vector<T*> ChildrenOf() const {
        std::vector<T*> out;
        for (ChildWindow* c : frame_.Children())
            if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
        return out;
    }
    static QMdiSubWindow* SubOf(QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) return sub;
        return nullptr;
    }
    void Activate(QWidget* child) {
        if (QMdiSubWindow* sub = SubOf(child)) frame_.mdiArea()->setActiveSubWindow(sub);
    }
    bool IsActive(QWidget* child) const { return frame_.mdiArea()->activeSubWindow() == SubOf(child); }

    static void Click(QWidget* w, Qt::MouseButton button, QPoint at) {
        QTest::mouseMove(w, at);
        QTest::mouseClick(w, button, Qt::NoModifier, at);
    }

    CMainFrame& frame_;
    Pilot& pilot_;
    Shots& shots_;
};

// The new-camera dialog: the model of a camera type, its first present device, OK.
Pilot::Answer NewCameraAnswer(int type, QString* table = nullptr) {
    return [type, table](QWidget* w) {
        auto* dlg = qobject_cast<CNewDlg*>(w);
        if (!dlg) return false;
        dlg->ModelCombo()->setCurrentIndex(type);
        if (dlg->DeviceCombo()->count() < 1 || !dlg->OkButton()->isEnabled()) return false;
        dlg->DeviceCombo()->setCurrentIndex(0);
        if (table) *table = dlg->TableEdit()->text();
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        return true;
    };
}

// A file dialog: the filter whose text contains filterWord (when given), the
// path (when given, else the proposal), accepted. *chosen gets the path.
Pilot::Answer FileAnswer(QString filterWord, std::string path, std::string* chosen = nullptr) {
    return [filterWord, path, chosen](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd) return false;
        if (!filterWord.isEmpty()) {
            for (const QString& f : fd->nameFilters())
                if (f.contains(filterWord, Qt::CaseInsensitive)) fd->selectNameFilter(f);
        }
        if (!path.empty()) {
            fd->setDirectory(QString::fromStdString(fs::path(path).parent_path().string()));
            fd->selectFile(QString::fromStdString(fs::path(path).filename().string()));
        }
        if (chosen) *chosen = fd->selectedFiles().value(0).toStdString();
        static_cast<QDialog*>(fd)->accept();  // the file dialog's own accept, through its base
        return true;
    };
}

// The settings save offer: saved under name, or declined with an empty name.
Pilot::Answer SettingsNameAnswer(QString name) {
    return [name](QWidget* w) {
        auto* dlg = qobject_cast<CSaveDlg*>(w);
        if (!dlg) return false;
        if (name.isEmpty()) {
            dlg->reject();
            return true;
        }
        dlg->NameEdit()->setText(name);
        QTest::mouseClick(dlg->SaveButton(), Qt::LeftButton);
        return true;
    };
}

std::vector<fs::path> FilesWithExtension(const std::string& folder, const std::string& ext) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    return out;
}

class SimCameras {
public:
    SimCameras() {
        for (int type : {kFirstType, kSecondType}) {
            pyrsim::SimCameraConfig config;
            config.framesPerSecond = 30.0;
            config.scene.seed = uint32_t(type);
            auto cam = pyrsim::MakeSimUsbCamera(type, config);
            if (cam) pyrsim::SetSimSensorTemperature(*cam, 30.0);
            EXPECT_TRUE(cam && cam->Publish()) << "simulated camera of type " << type;
            cameras_.push_back(std::move(cam));
        }
    }

private:
    std::vector<std::unique_ptr<pyrsim::SimCamera>> cameras_;
};

struct ProgramRun {
    int argc = 1;
    char name[16] = "Pyravelle";
    char* argv[2] = {name, nullptr};
};

// ---------------------------------------------------------------- the day

struct FirstDayResult {
    bool finished = false;
    Remembered remembered;
};

bool RunFirstDay(Day& d, FirstDayResult& result) {
    CMainFrame& frame = d.frame_;
    CLumekApp& app = *TheApp();
    // The operator puts the main window where it suits the day.
    const QRect placed(24, 16, 1220, 960);
    frame.setGeometry(placed);
    if (!d.WaitFor([&] { return frame.geometry() == placed && frame.isVisible(); }, "the main window placed")) return false;
    if (!d.WaitFor([&] { return frame.windowTitle() == QStringLiteral("Pyravelle"); }, "the main window's title"))
        return false;
    if (!d.WaitFor([&] { return d.ToolBox() && d.ToolBox()->isVisible(); }, "the toolbox shown at start")) return false;
    d.shots_.Take("start");

    // Two cameras of different models, each from File > New camera.
    const std::string models[2] = {std::string(CameraModelForType(kFirstType)->name),
                                   std::string(CameraModelForType(kSecondType)->name)};
    CCaptureFrm* live[2] = {};
    for (int i = 0; i < 2; ++i) {
        const int type = i == 0 ? kFirstType : kSecondType;
        d.pilot_.Expect("new camera " + models[i], NewCameraAnswer(type, &result.remembered.table));
        if (!d.Command({QStringLiteral("File"), QStringLiteral("New camera")})) return false;
        if (!d.DialogsDone("File > New camera")) return false;
        if (!d.WaitFor([&] { return d.ChildrenOf<CCaptureFrm>().size() == size_t(i + 1); }, "live window " + models[i]))
            return false;
        for (CCaptureFrm* w : d.ChildrenOf<CCaptureFrm>())
            if (w->CameraType() == type) live[i] = w;
        if (!live[i]) {
            d.Fail("no live window of type " + std::to_string(type));
            return false;
        }
    }
    // The first camera stopped while the second was chosen: the toolbox starts it again.
    d.Activate(live[0]);
    if (!d.WaitFor([&] { return d.IsActive(live[0]); }, "the first live window active")) return false;
    if (!live[0]->CameraRunning() && !d.ClickToolBox(kCameraButton)) return false;
    // Both pictures move: the title line tells the frame rate.
    static const QRegularExpression fps(QStringLiteral("  ([0-9]+\\.[0-9]) fps"));
    for (int i = 0; i < 2; ++i) {
        CCaptureFrm* w = live[i];
        QMdiSubWindow* sub = Day::SubOf(w);
        if (!d.WaitFor(
                [&] {
                    const QRegularExpressionMatch m = fps.match(sub->windowTitle());
                    return sub->windowTitle().startsWith(QString::fromStdString(models[i])) && m.hasMatch() &&
                           m.captured(1).toDouble() > 1.0;
                },
                "a moving picture in the live window of " + models[i]))
            return false;
    }
    // Side by side at the top of the document area, right of the tool windows.
    int left = 0;
    for (ToolWindowKind kind : {ToolWindowKind::ToolBox, ToolWindowKind::ColorBox})
        if (ToolWindow* t = frame.Tool(kind); t && t->Widget()->isVisible())
            left = std::max(left, frame.mdiArea()->mapFromGlobal(t->Widget()->frameGeometry().topRight()).x() + 6);
    Day::SubOf(live[0])->move(left, 0);
    Day::SubOf(live[1])->move(Day::SubOf(live[0])->frameGeometry().right() + 6, 0);
    d.shots_.Take("two-cameras");

    // A point set and a rectangle on the first camera, with the toolbox and the mouse.
    d.Activate(live[0]);
    if (!d.WaitFor([&] { return d.IsActive(live[0]); }, "the first live window active")) return false;
    QWidget* view = live[0]->viewport();
    if (!d.ClickToolBox(kPointsButton)) return false;
    if (!d.WaitFor([&] { return app.CurrentTool == ToolDot && app.ShapeBeingDrawn; }, "the point tool")) return false;
    for (QPoint p : {QPoint(60, 50), QPoint(160, 120), QPoint(250, 190)}) Day::Click(view, Qt::LeftButton, p);
    Day::Click(view, Qt::RightButton, QPoint(250, 190));
    if (!d.WaitFor([&] { return d.ChildrenOf<CChartFrame>().size() == 1; }, "the point set's chart")) return false;
    d.Activate(live[0]);
    if (!d.WaitFor([&] { return d.IsActive(live[0]); }, "the first live window active again")) return false;
    if (!d.ClickToolBox(kRectButton)) return false;
    if (!d.WaitFor([&] { return app.CurrentTool == ToolRect && app.ShapeBeingDrawn; }, "the rectangle tool"))
        return false;
    Day::Click(view, Qt::LeftButton, QPoint(100, 60));
    Day::Click(view, Qt::LeftButton, QPoint(220, 170));
    if (!d.WaitFor([&] { return d.ChildrenOf<CChartFrame>().size() == 2; }, "the rectangle's chart")) return false;
    if (live[0]->Shapes().Count() != 2u) {
        d.Fail("the live window holds " + std::to_string(live[0]->Shapes().Count()) + " shapes, not 2");
        return false;
    }
    // The charts fill: each shows the time of its first sample and gathers samples.
    static const QRegularExpression firstSample(QStringLiteral("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]"));
    int chartX = left;
    for (CChartFrame* chart : d.ChildrenOf<CChartFrame>()) {
        QMdiSubWindow* sub = Day::SubOf(chart);
        sub->resize(420, 300);
        sub->move(chartX, Day::SubOf(live[1])->frameGeometry().bottom() + 6);
        chartX += 426;
        if (!d.WaitFor(
                [&] {
                    return chart->Shape() && chart->Shape()->SampleCount >= 5 &&
                           firstSample.match(sub->windowTitle()).hasMatch();
                },
                "a chart filling (" + sub->windowTitle().toStdString() + ")"))
            return false;
    }
    d.shots_.Take("shapes-and-charts");

    // The alarm counter on: its result window counts the warm bodies.
    d.Activate(live[0]);
    if (!d.WaitFor([&] { return d.IsActive(live[0]); }, "the first live window active for the counter")) return false;
    if (!d.ClickToolBox(kCounterButton)) return false;
    if (!d.WaitFor([&] { return d.ChildrenOf<CResultFrame>().size() == 1; }, "the counter's result window")) return false;
    CResultFrame* resultWindow = d.ChildrenOf<CResultFrame>().front();
    const auto* counted = static_cast<const CounterResult*>(resultWindow->CounterResult());
    Day::SubOf(resultWindow)->move(Day::SubOf(live[1])->frameGeometry().right() + 6, 0);
    static const QRegularExpression objects(QStringLiteral("  ([0-9]+)   [0-9]+$"));
    if (!d.WaitFor(
            [&] {
                const QRegularExpressionMatch m = objects.match(Day::SubOf(live[0])->windowTitle());
                return counted->Count.load() > 0 && m.hasMatch() && m.captured(1).toInt() > 0;
            },
            "a count above 0 in the result window and the title line"))
        return false;
    d.shots_.Take("counter");

    // Five seconds recorded by hand.
    d.Activate(live[0]);
    if (!d.WaitFor([&] { return d.IsActive(live[0]); }, "the first live window active for recording")) return false;
    std::string recordingChoice;
    d.pilot_.Expect("the recording's file", FileAnswer({}, {}, &recordingChoice));
    if (!d.ClickToolBox(kRecordButton)) return false;
    if (!d.DialogsDone("the recording's file")) return false;
    if (!d.WaitFor([&] { return live[0]->Recording().RecordingFlag() && app.Recording == 1; }, "the recording running"))
        return false;
    QElapsedTimer recording;
    recording.start();
    d.shots_.Take("recording");
    // The counter goes on counting while the recording runs.
    int fewest = INT_MAX;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            fewest = std::min(fewest, counted->Count.load());
            return recording.elapsed() >= kRecordMs;
        },
        kRecordMs + 1000));
    if (fewest <= 0) {
        d.Fail("the counter's count fell to " + std::to_string(fewest) + " while recording");
        return false;
    }
    if (!d.ClickToolBox(kRecordButton)) return false;
    if (!d.WaitFor([&] { return !live[0]->Recording().RecordingFlag() && app.Recording == 0; }, "the recording stopped"))
        return false;
    const std::string imageFolder = app.DocumentsFolder + "Image/";
    const std::vector<fs::path> recordings = FilesWithExtension(imageFolder, ".pym");
    if (recordings.size() != 1) {
        d.Fail("the image folder holds " + std::to_string(recordings.size()) + " recordings, not 1");
        return false;
    }
    const fs::path recordingPath = recordings.front();

    // The recording opened from the thumbnail browser with a double click.
    if (!d.Command({QStringLiteral("View"), QStringLiteral("Thumbnails")})) return false;
    CWndThumbnail* thumbs = nullptr;
    if (!d.WaitFor(
            [&] {
                ToolWindow* t = frame.Tool(ToolWindowKind::Thumbnail);
                thumbs = t ? dynamic_cast<CWndThumbnail*>(t->Widget()) : nullptr;
                return thumbs && thumbs->isVisible();
            },
            "the thumbnail browser"))
        return false;
    int item = -1;
    if (!d.WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(thumbs->List().Mutex());
                for (int32_t i = 0; i < thumbs->List().Count(); ++i)
                    if (fs::path(thumbs->List().ItemAt(i)->path) == recordingPath) item = i;
                return item >= 0;
            },
            "the recording listed in the thumbnail browser (" + thumbs->Folder() + ")"))
        return false;
    d.shots_.Take("thumbnails");
    const QPoint cell = thumbs->CellRect(item).center();
    QTest::mouseDClick(thumbs, Qt::LeftButton, Qt::NoModifier, cell);
    if (!d.WaitFor([&] { return d.ChildrenOf<CPlayFrame>().size() == 1; }, "the playback window")) return false;
    CPlayFrame* play = d.ChildrenOf<CPlayFrame>().front();
    QMdiSubWindow* playSub = Day::SubOf(play);
    const QString recordingName = QString::fromStdString(recordingPath.stem().string());
    if (!d.WaitFor([&] { return playSub->windowTitle().contains(recordingName); }, "the recording's name in the title"))
        return false;
    // The frames of five seconds at 30 frames a second, give or take a busy machine.
    const int64_t frames = play->Core().FrameCount();
    if (frames < 60 || frames > 200) {
        d.Fail("the recording holds " + std::to_string(frames) + " frames for 5 s at 30 frames per second");
        return false;
    }
    thumbs->hide();

    // Played at 2x from the navigator's speed button.
    d.Activate(play);
    if (!d.Command({QStringLiteral("View"), QStringLiteral("Navigator")})) return false;
    CNavigatorDlg* nav = nullptr;
    if (!d.WaitFor(
            [&] {
                ToolWindow* t = frame.Tool(ToolWindowKind::Navigator);
                nav = t ? dynamic_cast<CNavigatorDlg*>(t->Widget()) : nullptr;
                return nav && nav->isVisible() && nav->PlayControlsShown();
            },
            "the navigator with its playback controls"))
        return false;
    if (!d.WaitFor([&] { return play->IsPlaying(); }, "the recording playing")) return false;
    QTest::mouseClick(nav->Button(CNavigatorDlg::kSpeedUpId), Qt::LeftButton);
    if (!d.WaitFor([&] { return play->Core().Speed() == 2 && nav->SpeedText()->text().contains(u'2'); },
                   "speed 2 in the navigator"))
        return false;

    // The rectangle scanned through the whole recording.
    d.Activate(play);
    if (!d.WaitFor([&] { return d.IsActive(play); }, "the playback window active")) return false;
    if (!d.ClickToolBox(kRectButton)) return false;
    if (!d.WaitFor([&] { return app.CurrentTool == ToolRect && app.ShapeBeingDrawn; }, "the rectangle tool in playback"))
        return false;
    // The scan's progress window runs by itself and closes when the scan is done.
    d.pilot_.Tolerate([](QWidget* w) { return qobject_cast<CLoadingDlg*>(w) != nullptr; });
    QWidget* playView = play->View().viewport();
    Day::Click(playView, Qt::LeftButton, QPoint(90, 60));
    Day::Click(playView, Qt::LeftButton, QPoint(230, 180));
    CChartFrame* scanChart = nullptr;
    if (!d.WaitFor(
            [&] {
                for (CChartFrame* c : d.ChildrenOf<CChartFrame>())
                    if (c->MeasureList() == static_cast<MeasureListRef>(&play->Core().Shapes())) scanChart = c;
                return scanChart != nullptr && QApplication::activeModalWidget() == nullptr;
            },
            "the scan's chart"))
        return false;
    // The scan samples the rectangle at its interval through the whole recording.
    const CTemperatureBase* scanned = scanChart->Shape();
    const auto& history = scanned->History();
    if (history.size() < 2 || int64_t(history.size()) != scanned->SampleCount ||
        history.back().TimeMs - history.front().TimeMs + uint32_t(scanned->IntervalMs) < uint32_t(kRecordMs) - 1000) {
        d.Fail("the scan gave " + std::to_string(history.size()) + " samples over " +
               std::to_string(history.empty() ? 0 : history.back().TimeMs - history.front().TimeMs) + " ms at " +
               std::to_string(scanned->IntervalMs) + " ms intervals");
        return false;
    }
    Day::SubOf(scanChart)->resize(420, 300);
    d.Activate(play);
    // The scan paused the playing (back to 1x); 2x again for the picture of it.
    if (!d.WaitFor([&] { return play->IsPlaying(); }, "the recording playing after the scan")) return false;
    if (play->Core().Speed() != 2) QTest::mouseClick(nav->Button(CNavigatorDlg::kSpeedUpId), Qt::LeftButton);
    if (!d.WaitFor([&] { return play->Core().Speed() == 2 && nav->SpeedText()->text().contains(u'2'); },
                   "speed 2 again after the scan"))
        return false;
    // The playback window and its scan's chart side by side on top, the navigator beside them.
    playSub->move(left, 0);
    Day::SubOf(scanChart)->move(playSub->frameGeometry().right() + 6, 0);
    nav->move(frame.mdiArea()->mapToGlobal(QPoint(Day::SubOf(scanChart)->frameGeometry().right() + 6, 0)));
    d.shots_.Take("playback-2x-scan");

    // The shown frame exported as CSV and as a picture with its scale, the recording as AVI.
    d.Activate(play);
    if (!d.WaitFor([&] { return d.IsActive(play); }, "the playback window active for the exports")) return false;
    const std::string csvPath = imageFolder + "day-frame.csv";
    d.pilot_.Expect("the CSV file", FileAnswer(QStringLiteral("csv"), csvPath));
    d.pilot_.Expect("the CSV choices", [](QWidget* w) {
        auto* dlg = qobject_cast<CSaveCsvDlg*>(w);
        if (!dlg) return false;
        dlg->accept();
        return true;
    });
    if (!d.ClickToolBox(kSaveButton)) return false;
    if (!d.DialogsDone("the CSV export")) return false;
    // With the dialog's default column limit the frame comes as numbered tiles
    // ("day-frame_1.csv", ...), side by side; each is read back by Python's csv module.
    std::vector<fs::path> tiles;
    if (!d.WaitFor(
            [&] {
                tiles.clear();
                for (const fs::path& f : FilesWithExtension(imageFolder, ".csv"))
                    if (f.stem().string().rfind("day-frame", 0) == 0) tiles.push_back(f);
                std::sort(tiles.begin(), tiles.end());
                return !tiles.empty();
            },
            "the CSV files " + csvPath))
        return false;
    const int width = play->Core().Raw().Width(), height = play->Core().Raw().Height();
    {
        std::string files;
        for (const fs::path& t : tiles) files += " " + Quoted(t.string());
        int rc = 0;
        const std::string out = RunTool(
            "python3 -c " +
            Quoted("import csv,sys\n"
                   "for name in sys.argv[1:]:\n"
                   "  rows=list(csv.reader(open(name,newline='',encoding='ascii')))\n"
                   "  vals=[float(v) for r in rows for v in r]\n"
                   "  print(len(rows),min(len(r) for r in rows),max(len(r) for r in rows),len(vals),min(vals),max(vals))\n") +
            files, &rc);
        EXPECT_EQ(rc, 0) << out;
        std::istringstream in(out);
        int columns = 0;
        for (size_t i = 0; i < tiles.size(); ++i) {
            int rows = 0, narrow = 0, wide = 0, values = 0;
            double lo = 0, hi = 0;
            in >> rows >> narrow >> wide >> values >> lo >> hi;
            EXPECT_EQ(rows, height) << tiles[i] << ": " << out;
            EXPECT_EQ(narrow, wide) << tiles[i] << ": " << out;
            EXPECT_EQ(values, rows * wide) << tiles[i] << ": " << out;
            EXPECT_GT(lo, 0.0) << out;  // the scene lies between about 18 and 85 degrees
            EXPECT_LT(hi, 150.0) << out;
            columns += wide;
        }
        EXPECT_EQ(columns, width) << out;
    }

    const std::string pngPath = imageFolder + "day-frame.png";
    d.pilot_.Expect("the picture file", FileAnswer(QStringLiteral("png"), pngPath));
    if (!d.ClickToolBox(kSaveButton)) return false;
    if (!d.DialogsDone("the picture export")) return false;
    if (!d.WaitFor([&] { return fs::exists(pngPath); }, pngPath)) return false;
    {
        int rc = 0;
        const std::string out = RunTool("identify -format '%m %w %h' " + Quoted(pngPath), &rc);
        EXPECT_EQ(rc, 0) << out;
        // The colour scale takes 40 pixels at the picture's left.
        EXPECT_EQ(out, "PNG " + std::to_string(width + 40) + " " + std::to_string(height));
    }

    const std::string aviPath = imageFolder + "day.avi";
    CSaveAviDlg* aviDialog = nullptr;
    // The AVI dialog: the file name, the compressor chosen (Motion JPEG), save.
    d.pilot_.Expect("the AVI dialog", [&](QWidget* w) {
        auto* dlg = qobject_cast<CSaveAviDlg*>(w);
        if (!dlg) return false;
        aviDialog = dlg;
        dlg->NameEdit()->setText(QString::fromStdString(aviPath));
        auto* choose = dlg->findChild<QPushButton*>(QStringLiteral("1064"));
        if (!choose) return false;
        QTimer::singleShot(0, choose, [choose] { QTest::mouseClick(choose, Qt::LeftButton); });
        return true;
    });
    d.pilot_.Expect("the video compressor", [](QWidget* w) {
        auto* combo = w->findChild<QComboBox*>();
        if (!combo || qobject_cast<CSaveAviDlg*>(w)) return false;
        for (int i = 0; i < combo->count(); ++i)
            if (combo->itemText(i).contains(QStringLiteral("JPEG"), Qt::CaseInsensitive)) combo->setCurrentIndex(i);
        qobject_cast<QDialog*>(w)->accept();
        return true;
    });
    d.pilot_.Expect("the AVI dialog's save", [&](QWidget* w) {
        if (w != aviDialog || !aviDialog->CodecEdit()->text().contains(QStringLiteral("JPEG"), Qt::CaseInsensitive))
            return false;
        QTimer::singleShot(0, aviDialog->SaveButton(),
                           [b = aviDialog->SaveButton()] { QTest::mouseClick(b, Qt::LeftButton); });
        return true;
    });
    d.pilot_.Tolerate([&](QWidget* w) { return aviDialog && w == aviDialog && d.pilot_.Idle(); });
    if (!d.ClickToolBox(kRecordButton)) return false;
    if (!d.DialogsDone("the AVI export")) return false;
    if (!d.WaitFor([&] { return fs::exists(aviPath); }, aviPath)) return false;
    {
        int rc = 0;
        const std::string out = RunTool(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + Quoted(aviPath), &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, "mjpeg," + std::to_string(width + 40) + "," + std::to_string(height) + "," +
                           std::to_string(frames) + "\n");
    }
    d.shots_.Take("exports");

    // Close everything: the first camera's settings kept under a name, then File > Exit.
    CToolBox* box = d.ToolBox();
    const QRect client = frame.mdiArea()->geometry().translated(frame.mapToGlobal(QPoint(0, 0)));
    const QPoint boxAt(client.right() - box->width() - 80, client.top() + 340);
    box->move(boxAt);
    if (!d.Command({QStringLiteral("View"), QStringLiteral("Thumbnails")})) return false;
    if (!d.WaitFor([&] { return thumbs->isVisible(); }, "the thumbnail browser shown again")) return false;
    const QPoint thumbsAt(client.left() + 120, client.bottom() - thumbs->frameGeometry().height() - 60);
    thumbs->move(thumbsAt);
    // The window system reports the moves back before they are remembered.
    if (!d.WaitFor([&] { return box->pos() == boxAt && thumbs->pos() == thumbsAt; }, "the tool windows moved"))
        return false;
    result.remembered.main = frame.geometry();
    result.remembered.toolBox = box->pos();
    result.remembered.colorBox = frame.Tool(ToolWindowKind::ColorBox)->Widget()->pos();
    result.remembered.thumbnails = thumbs->pos();
    result.remembered.settingsName = QStringLiteral("day-camera");

    d.Activate(live[0]);
    if (!d.WaitFor([&] { return d.IsActive(live[0]); }, "the first live window active for closing")) return false;
    // The first camera's window moved a little before its settings are kept.
    QMdiSubWindow* firstSub = Day::SubOf(live[0]);
    firstSub->move(firstSub->pos() + QPoint(30, 24));
    result.remembered.cameraWindow = firstSub->geometry();
    d.pilot_.Expect("the first camera's settings", SettingsNameAnswer(result.remembered.settingsName));
    if (!d.Command({QStringLiteral("File"), QStringLiteral("Close")})) return false;
    if (!d.DialogsDone("File > Close")) return false;
    if (!d.WaitFor([&] { return d.ChildrenOf<CCaptureFrm>().size() == 1 && d.ChildrenOf<CResultFrame>().empty(); },
                   "the first live window closed with its charts and result window"))
        return false;
    if (!fs::exists(app.DataFolder + "Set/" + result.remembered.settingsName.toStdString() + ".set")) {
        d.Fail("no settings file " + app.DataFolder + "Set/day-camera.set");
        return false;
    }
    // The second camera records while the program is left: the recording is
    // finished with the program and read again at the next start.
    d.Activate(live[1]);
    if (!d.WaitFor([&] { return d.IsActive(live[1]); }, "the second live window active for recording")) return false;
    std::string leftRecording;
    d.pilot_.Expect("the second recording's file", FileAnswer({}, {}, &leftRecording));
    if (!d.ClickToolBox(kRecordButton)) return false;
    if (!d.DialogsDone("the second recording's file")) return false;
    if (!d.WaitFor([&] { return live[1]->Recording().RecordingFlag() && app.Recording == 1; },
                   "the second camera recording"))
        return false;
    const uint64_t frameBytes = uint64_t(CameraModelForType(kSecondType)->sensorWidth) *
                                uint64_t(CameraModelForType(kSecondType)->sensorHeight) * 2u;
    if (!d.WaitFor(
            [&] {
                for (const fs::path& f : FilesWithExtension(imageFolder, ".pym"))
                    if (f != recordingPath && fs::file_size(f) > 20 * frameBytes) {
                        result.remembered.leftRecording = QString::fromStdString(f.filename().string());
                        return true;
                    }
                return false;
            },
            "twenty frames of the second recording on disk"))
        return false;
    d.shots_.Take("before-exit");
    d.pilot_.Expect("the second camera's settings (declined)", SettingsNameAnswer({}));
    if (!d.Command({QStringLiteral("File"), QStringLiteral("Exit")})) return false;
    result.finished = true;
    return true;
}

class OperatorsDay : public ::testing::Test {
protected:
    void SetUp() override {
        if (QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")) != QStringLiteral("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "runs under an X server through tests/e2e/xvfb_day.sh";
    }
};

TEST_F(OperatorsDay, FirstDay) {
    SimCameras cameras;
    CLumekApp app;
    ProgramRun args;
    QApplication qapp(args.argc, args.argv);
    Pilot pilot;
    Shots shots("day-");
    FirstDayResult result;
    const int rc = RunWiredProgram(qapp, app, [&](CMainFrame& frame) {
        QTimer::singleShot(0, &frame, [&] {
            Day day(frame, pilot, shots);
            if (!RunFirstDay(day, result)) {
                pilot.DeclineEverything();
                QTimer::singleShot(0, [] { QApplication::closeAllWindows(); });
            }
        });
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(result.finished);
    for (const std::string& u : pilot.Unexpected()) ADD_FAILURE() << "unexpected: " << u;
    if (result.finished) result.remembered.Write(WorkFolder() + "remembered.txt");
    // The settings file keeps the main window's placement and the table the dialog used.
    const std::string ini = pyrtest::ReadFileBytes(app.IniPath);
    EXPECT_NE(ini.find("[MainWindow]"), std::string::npos);
    EXPECT_NE(ini.find("TableName="), std::string::npos);
}

TEST_F(OperatorsDay, NextStart) {
    Remembered expected;
    ASSERT_TRUE(expected.Read(WorkFolder() + "remembered.txt")) << "the first day did not finish";
    SimCameras cameras;
    CLumekApp app;
    ProgramRun args;
    QApplication qapp(args.argc, args.argv);
    Pilot pilot;
    Shots shots("next-");
    bool finished = false;
    const int rc = RunWiredProgram(qapp, app, [&](CMainFrame& frame) {
        QTimer::singleShot(0, &frame, [&] {
            Day d(frame, pilot, shots);
            auto run = [&]() -> bool {
                // The main window and the toolbox where the operator left them.
                if (!d.WaitFor([&] { return frame.isVisible() && frame.geometry() == expected.main; },
                               "the main window back at its place"))
                    return false;
                if (!d.WaitFor([&] { return d.ToolBox() && d.ToolBox()->isVisible() &&
                                            d.ToolBox()->pos() == expected.toolBox; },
                               "the toolbox back at its place"))
                    return false;
                if (!d.WaitFor(
                        [&] {
                            ToolWindow* t = frame.Tool(ToolWindowKind::ColorBox);
                            return t && t->Widget()->isVisible() && t->Widget()->pos() == expected.colorBox;
                        },
                        "the colour scale back at its place"))
                    return false;
                // The new-camera dialog offers the table of the first day.
                QString offered;
                d.pilot_.Expect("the new-camera dialog (looked at)", [&](QWidget* w) {
                    auto* dlg = qobject_cast<CNewDlg*>(w);
                    if (!dlg) return false;
                    offered = dlg->TableEdit()->text();
                    dlg->reject();
                    return true;
                });
                if (!d.Command({QStringLiteral("File"), QStringLiteral("New camera")})) return false;
                if (!d.DialogsDone("File > New camera")) return false;
                if (offered != expected.table || offered.isEmpty()) {
                    d.Fail("the new-camera dialog offers the table \"" + offered.toStdString() + "\", not \"" +
                           expected.table.toStdString() + "\"");
                    return false;
                }
                if (!d.Command({QStringLiteral("View"), QStringLiteral("Thumbnails")})) return false;
                if (!d.WaitFor(
                        [&] {
                            ToolWindow* t = frame.Tool(ToolWindowKind::Thumbnail);
                            return t && t->Widget()->isVisible() && t->Widget()->pos() == expected.thumbnails;
                        },
                        "the thumbnail browser back at its place"))
                    return false;
                // The recording left running at the end of the day plays.
                auto* thumbs = dynamic_cast<CWndThumbnail*>(frame.Tool(ToolWindowKind::Thumbnail)->Widget());
                int item = -1;
                if (!d.WaitFor(
                        [&] {
                            std::lock_guard<std::mutex> lock(thumbs->List().Mutex());
                            for (int32_t i = 0; i < thumbs->List().Count(); ++i)
                                if (fs::path(thumbs->List().ItemAt(i)->path).filename().string() ==
                                    expected.leftRecording.toStdString())
                                    item = i;
                            return item >= 0;
                        },
                        "the recording left running listed in the thumbnail browser"))
                    return false;
                QTest::mouseDClick(thumbs, Qt::LeftButton, Qt::NoModifier, thumbs->CellRect(item).center());
                if (!d.WaitFor(
                        [&] {
                            const auto play = d.ChildrenOf<CPlayFrame>();
                            return play.size() == 1 && play.front()->Core().FrameCount() >= 20 &&
                                   play.front()->IsPlaying();
                        },
                        "the recording left running playing with its frames"))
                    return false;
                thumbs->hide();
                // The camera saved under a name opens again from File > Load camera settings.
                d.pilot_.Expect("the saved camera settings", [&](QWidget* w) {
                    auto* dlg = qobject_cast<COpenDlg*>(w);
                    if (!dlg) return false;
                    const auto items = dlg->FileList()->findItems(expected.settingsName, Qt::MatchStartsWith);
                    if (items.isEmpty() || dlg->DeviceCombo()->count() < 1) return false;
                    dlg->FileList()->setCurrentItem(items.front());
                    if (!dlg->OkButton()->isEnabled()) return false;
                    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
                    return true;
                });
                if (!d.Command({QStringLiteral("File"), QStringLiteral("Load camera settings...")})) return false;
                if (!d.DialogsDone("File > Load camera settings")) return false;
                if (!d.WaitFor(
                        [&] {
                            const auto live = d.ChildrenOf<CCaptureFrm>();
                            return live.size() == 1 && live.front()->CameraType() == kFirstType &&
                                   live.front()->CameraRunning();
                        },
                        "the saved camera open and running"))
                    return false;
                QMdiSubWindow* cameraSub = Day::SubOf(d.ChildrenOf<CCaptureFrm>().front());
                static const QRegularExpression rate(QStringLiteral("  ([0-9]+\\.[0-9]) fps"));
                if (!d.WaitFor(
                        [&] {
                            const QRegularExpressionMatch m = rate.match(cameraSub->windowTitle());
                            return m.hasMatch() && m.captured(1).toDouble() > 1.0;
                        },
                        "a moving picture in the camera opened from its settings"))
                    return false;
                if (!d.WaitFor([&] { return cameraSub->geometry() == expected.cameraWindow; },
                               "the saved camera's window at its place and size"))
                    return false;
                d.shots_.Take("next-start");
                d.pilot_.Expect("the settings at exit (declined)", SettingsNameAnswer({}));
                if (!d.Command({QStringLiteral("File"), QStringLiteral("Exit")})) return false;
                finished = true;
                return true;
            };
            if (!run()) {
                pilot.DeclineEverything();
                QTimer::singleShot(0, [] { QApplication::closeAllWindows(); });
            }
        });
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(finished);
    for (const std::string& u : pilot.Unexpected()) ADD_FAILURE() << "unexpected: " << u;
}

} // namespace
