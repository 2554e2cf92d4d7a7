#include "capture/gui/CaptureFrm.h"

#include "app/CameraChoice.h"
#include "app/LumekApp.h"
#include "app/gui/LogoBand.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ProgramRun.h"
#include "app/gui/SaveDlg.h"
#include "app/gui/ToolBarArt.h"
#include "capture/gui/CaptureFrmParts.h"
#include "capture/gui/ViewWidgets.h"
#include "platform/Number.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>

using namespace capture_frm;

namespace {

constexpr uint32_t kInsideWarningText = 5411, kInsideWarningCaption = 5412;
constexpr uint32_t kReminderText = 5413, kReminderCaption = 5414;
constexpr uint32_t kCameraLostId = 5423;
constexpr uint32_t kSaveFailedId = 5512;
constexpr uint32_t kPathTooLongId = 5904;

void SetTitleOf(QWidget* w, const QString& title) {
    w->setWindowTitle(title);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) sub->setWindowTitle(title);
}

SettingsFileChooser g_settingsChooser;

// What the status bar says of a recording that did not start or ended by itself.
constexpr uint32_t kRecordingNameTooLongId = 5462, kRecordingNoFreeNameId = 5463, kRecordingCreateFailedId = 5464,
                   kRecordingWriteFailedId = 5465, kRecordingDroppedId = 5466;

QString RecordingReportText(const RecordingReport& report) {
    std::string text;
    switch (report.kind) {
    case RecordingReport::Kind::NameTooLong: text = LoadLangString(kRecordingNameTooLongId); break;
    case RecordingReport::Kind::NoFreeName: text = LoadLangString(kRecordingNoFreeNameId); break;
    case RecordingReport::Kind::CreateFailed: text = LoadLangString(kRecordingCreateFailedId); break;
    case RecordingReport::Kind::WriteFailed: text = LoadLangString(kRecordingWriteFailedId); break;
    case RecordingReport::Kind::FramesDropped:
        text = pyr::FormatC(LoadLangString(kRecordingDroppedId).c_str(), (unsigned long long)report.dropped);
        break;
    }
    return QString::fromStdString(text + " " + report.path);
}

// Shows a recording's report in the main window's status bar (any thread).
void TellRecordingReport(const RecordingReport& report) {
    QMetaObject::invokeMethod(
        qApp,
        [text = RecordingReportText(report)] {
            if (CMainFrame* frame = CMainFrame::Instance()) frame->statusBar()->showMessage(text);
        },
        Qt::QueuedConnection);
}

} // namespace

CCaptureFrm::CCaptureFrm(const CameraSelection& camera, std::string settingsPath, QWidget* parent)
    : QAbstractScrollArea(parent),
      // From the capture or writer thread: the message goes to the interface thread.
      recorder_(&TellRecordingReport),
      settingsPath_(std::move(settingsPath)) {
    // A take whose window has closed is still written to the end; what it
    // meets then is told the same way.
    static const bool unownedTold = [] {
        RecordWriter::SetUnownedFailureHandler([](const std::string& path, const std::string& what) {
            TellRecordingReport(RecordingReport{RecordingReport::Kind::WriteFailed, path, what});
        });
        return true;
    }();
    (void)unownedTold;
    if (CLumekApp* app = TheApp()) {
        capture_ = app->CaptureSettings;
        counter_ = app->CounterSettings;
        imageSave_ = app->ImageSaveSettings;
        rec_ = app->RecSettings;
        measure_ = app->MeasureSettings;
    }
    counter_.CounterOn = 0;
    CameraSelection chosen = camera;
    ReadSettingsFile(chosen);
    // A settings file that names no picture size (not read, or without its
    // size keys) takes the size of the camera model, as a new camera does.
    if (chosen.Size.eh <= 0 || chosen.Size.ev <= 0)
        chosen.Size = ReadCameraSize(chosen.Type, TheApp() ? TheApp()->IniPath : std::string());
    pushedCounter_ = counter_;
    session_ = std::make_unique<CaptureSession>(chosen, capture_, counter_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    OnCreate();
}

CCaptureFrm::~CCaptureFrm() { Teardown(); }

void CCaptureFrm::ReadSettingsFile(CameraSelection& camera) {
    if (settingsPath_.empty() || !HasWindowSettings(settingsPath_)) {
        settingsPath_.clear();
        return;
    }
    WindowSettings w = CurrentSettings();
    w.Camera = camera;
    if (!LoadWindowSettings(settingsPath_, w)) {
        settingsPath_.clear();
        return;
    }
    LoadWindowPlacement(settingsPath_, w.Placement);
    capture_ = w.Capture;
    counter_ = w.Counter;
    counter_.CounterOn = 0;
    imageSave_ = w.ImageSave;
    rec_ = w.Rec;
    measure_ = w.Measure;
    // The file names the camera; the device comes from the dialog.
    const int device = camera.DeviceIndex;
    camera = w.Camera;
    camera.DeviceIndex = device;
    loaded_ = std::move(w);
    loadedFromFile_ = true;
}

void CCaptureFrm::ApplyStatus() {
    if (!loadedFromFile_) return;
    const WindowSettings& w = loaded_;
    ColorTableState& c = session_->ColorState();
    c.Auto = w.Range.Auto.load();
    c.Type = std::clamp(int(w.Range.Type.load()), 0, 4);
    c.ResetTimer = w.Range.ResetTimer.load();
    c.SensorMax = w.Range.SensorMax.load();
    c.SensorMin = w.Range.SensorMin.load();
    c.SensorCelsiusMax = w.Range.SensorCelsiusMax.load();
    c.SensorCelsiusMin = w.Range.SensorCelsiusMin.load();
    c.TargetMax = w.Range.TargetMax.load();
    c.TargetMin = w.Range.TargetMin.load();
    c.TargetCelsiusMax = w.Range.TargetCelsiusMax.load();
    c.TargetCelsiusMin = w.Range.TargetCelsiusMin.load();
    moveCursor_ = w.Status.MoveCursor != 0;
    mouseX_ = w.Status.CursorX;
    mouseY_ = w.Status.CursorY;
    crossX_ = w.Status.CrossX;
    crossY_ = w.Status.CrossY;
    view_.SetZoomValue(w.Status.ImageScale);
    view_.SetOrigin(w.Status.ImagePosX, w.Status.ImagePosY);
    zoomLink_ = view_.Zoom();
    session_->SetFramePeriod(w.Status.FpsWaitTime);
}

WindowSettings CCaptureFrm::CurrentSettings() const {
    WindowSettings w;
    w.Capture = session_ ? session_->GetCaptureSettings() : capture_;
    w.Counter = counter_;
    w.ImageSave = imageSave_;
    w.Rec = rec_;
    w.Measure = measure_;
    w.Status.MoveCursor = moveCursor_ ? 1 : 0;
    w.Status.CursorX = mouseX_;
    w.Status.CursorY = mouseY_;
    w.Status.CrossX = crossX_;
    w.Status.CrossY = crossY_;
    w.Status.ImageScale = view_.Zoom();
    w.Status.ImagePosX = view_.OriginX();
    w.Status.ImagePosY = view_.OriginY();
    if (!session_) return w;
    w.Status.FpsWaitTime = session_->FramePeriod();
    const ColorTableState& c = session_->ColorState();
    w.Range.Auto = c.Auto.load();
    w.Range.Type = c.Type.load();
    w.Range.ResetTimer = c.ResetTimer.load();
    w.Range.SensorMax = c.SensorMax.load();
    w.Range.SensorMin = c.SensorMin.load();
    w.Range.SensorCelsiusMax = c.SensorCelsiusMax.load();
    w.Range.SensorCelsiusMin = c.SensorCelsiusMin.load();
    w.Range.TargetMax = c.TargetMax.load();
    w.Range.TargetMin = c.TargetMin.load();
    w.Range.TargetCelsiusMax = c.TargetCelsiusMax.load();
    w.Range.TargetCelsiusMin = c.TargetCelsiusMin.load();
    w.Camera = session_->Camera();
    const QWidget* frame = parentWidget() ? parentWidget() : this;
    // A maximised or minimised window stores the rectangle it comes back to;
    // the document area keeps none for its windows, so the window keeps it.
    const bool maximized = frame->isMaximized() && !frame->isMinimized();
    const bool normal = !frame->isMaximized() && !frame->isMinimized();
    const QRect r = normal || !normalRect_.isValid() ? frame->geometry() : normalRect_;
    w.Placement.Max = maximized ? 1 : 0;
    w.Placement.Left = r.left();
    w.Placement.Top = r.top();
    w.Placement.Right = r.left() + r.width();
    w.Placement.Bottom = r.top() + r.height();
    return w;
}

std::optional<ChildPlacement> CCaptureFrm::StoredPlacement() const {
    if (!loadedFromFile_) return std::nullopt;
    const WindowPlacementRecord& p = loaded_.Placement;
    return ChildPlacement{{p.Left, p.Top, p.Right, p.Bottom}, p.Max != 0};
}

bool CCaptureFrm::event(QEvent* event) {
    // The frame is watched from the moment the window is put into it: the
    // place the main window gives it before its first showing is its normal
    // rectangle, even when it is shown maximised.
    if (event->type() == QEvent::ParentChange) WatchFrame();
    return QAbstractScrollArea::event(event);
}

void CCaptureFrm::WatchFrame() {
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget()) ? parentWidget() : nullptr;
    if (frame == nullptr || frame == watchedFrame_) return;
    if (watchedFrame_) watchedFrame_->removeEventFilter(this);
    watchedFrame_ = frame;
    normalRect_ = QRect();
    frame->installEventFilter(this);
}

void CCaptureFrm::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (!firstShowPending_) return;
    firstShowPending_ = false;
    WatchFrame();
    QWidget* frame = watchedFrame_;
    if (!frame) return;
    if (!frame->isMaximized() && !frame->isMinimized()) normalRect_ = frame->geometry();
    // Sizing with Shift held keeps the picture's proportions.
    sizing_ = new ProportionalSizing(
        frame, this, [this] { return QSize(session_->Width(), session_->Height()); },
        [this] { return LogoBandHeight(); });
}

bool CCaptureFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange: {
            const QWidget* frame = parentWidget();
            if (!frame->isMaximized() && !frame->isMinimized()) normalRect_ = frame->geometry();
            break;
        }
        default:
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CCaptureFrm::OnCreate() {
    setWindowIcon(ProgramIcon());
    // A USB camera's object is made off this thread (its devices are
    // opened, which a camera server that hangs makes wait); the window takes
    // it over as soon as it is made and starts the capture then.
    session_->SetCameraMadeCallback([this] {
        QMetaObject::invokeMethod(this, [this] { CameraMade(); }, Qt::QueuedConnection);
    });
    session_->Create(CaptureSession::CameraMaking::InBackground);
    ApplyStatus();
    recorder_.SetSettings(rec_);
    recorder_.SetCameraType(session_->Camera().Type);
    recorder_.SetTable(&session_->Table());
    session_->SetRecordingSink(&recorder_);
    triggerSaver_.SetSettings(imageSave_);
    session_->SetTriggerPictureSink(&triggerSaver_);
    view_.SetImageSize(session_->Width(), session_->Height());
    LoadColorTable(session_->ColorState().Palette, session_->ColorState().Type);
    // The picture is composed on a worker of the window's own; when it is
    // finished the window is repainted (one repaint queued at a time).
    composer_ = std::make_unique<PictureComposer>(
        [this](ImageBuffer& back, QPoint* at) {
            ShownState shown;
            {
                std::lock_guard<std::mutex> g(inputsLock_);
                shown.inputs = inputs_;
            }
            const bool composed = ComposePicture(back, shown.inputs, composeColumns_, at, &shown.sources);
            std::lock_guard<std::mutex> g(inputsLock_);
            composedShown_ = shown;
            return composed;
        },
        [this] {
            if (repaintQueued_.exchange(true)) return;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    repaintQueued_.store(false);
                    // A picture where the last one was painted: only its
                    // rectangle is painted again (the background and the
                    // logo band around it stay as they are).
                    const QRect rect = composer_->PictureRect();
                    if (!rect.isEmpty() && rect == paintedRect_)
                        viewport()->update(rect);
                    else
                        viewport()->update();
                },
                Qt::QueuedConnection);
        });
    {
        std::lock_guard<std::mutex> g(inputsLock_);
        inputs_ = CurrentInputs();
    }
    // Each new frame (capture thread, or the 100 ms timer's render) only
    // wakes the composer.
    session_->SetRepaintCallback([this] { composer_->Request(); });
    timer100_ = startTimer(kTimer100Ms);
    timer1s_ = startTimer(kTimer1s);
    if (session_->HasNucReminderTimer()) timer180s_ = startTimer(kTimer180s);
    session_->StartCapture();
    TellStartFailure();
    UpdateTitle();
    // The window asks for its picture's size; the main window keeps it.
    resize(std::max(session_->Width(), 1), std::max(session_->Height(), 1) + LogoBandHeight());
}

void CCaptureFrm::Teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    // The composer reads the shapes, the frame and the settings: it ends
    // first, its drawing of the shapes called off at their next point (a
    // picture of thousands of points would hold the window's going).
    shapes_.Active.store(0);
    if (composer_) composer_->Stop();
    CLumekApp* app = TheApp();
    // The chart and result windows of this window go first.
    if (app) {
        app->SendMainNotify(NotifyCloseCharts, reinterpret_cast<intptr_t>(&shapes_));
        app->SendMainNotify(NotifyCloseChartTs, reinterpret_cast<intptr_t>(&shapes_));
        app->SendMainNotify(NotifyCloseResults, reinterpret_cast<intptr_t>(&session_->Renderer().Result()));
        app->ViewLink.Withdraw(this);
        if (app->ColorBoxLink.Range == &session_->ColorState()) {
            app->CameraButtonOn = 0;
            app->Recording = 0;
            app->TriggerMode = 0;
            app->SendMainNotify(NotifyRefreshToolBox, 0);
            app->ColorBoxLink = ColorBoxLink{};
            app->SendMainNotify(NotifyRefreshColorBox, 0);
        }
        if (app->DrawingView == this) app->DrawingView = nullptr;
    }
    for (int* id : {&timer100_, &timer1s_, &timer180s_}) {
        if (*id) killTimer(*id);
        *id = 0;
    }
    if (insideBox_) insideBox_->close();
    if (reminderBox_) reminderBox_->close();
    // A closed window's camera is nothing the status bar speaks of.
    SetCameraLost(false);
    // "Offset" written, capture stopped, camera and links released, ring freed.
    session_->Destroy();
}

void CCaptureFrm::closeEvent(QCloseEvent* event) {
    if (!LeavingOnSignal() && !OfferSettingsSave(true)) {
        event->ignore();  // the operator keeps the window to save it again
        return;
    }
    // Like every child window, closing first disables the toolbox's buttons;
    // the window activated next enables its own.
    if (CLumekApp* app = TheApp()) app->SendMainNotify(NotifyDisableToolBox, 0);
    Teardown();
    event->accept();
}

// ---------------------------------------------------------------- timers

void CCaptureFrm::timerEvent(QTimerEvent* event) {
    const int id = event->timerId();
    if (id == timer100_)
        Tick100ms();
    else if (id == timer1s_)
        OnTimer1s();
    else if (id == timer180s_)
        OnTimer180s();
}

void CCaptureFrm::PushCounterSettings() {
    if (counter_ == pushedCounter_) return;
    session_->SetCounterSettings(counter_);
    pushedCounter_ = counter_;
}

void CCaptureFrm::Tick100ms() {
    const uint64_t now = CaptureSession::Now();
    UpdateTitle();
    PushCounterSettings();
    session_->OnTimer100ms(now);  // the camera object once made, automatic NUC, then the picture
    // A start that waited for the camera object may have failed meanwhile.
    if (session_->LastStartFailure() != toldFailure_) {
        TellStartFailure();
        UpdateTitle();
    }
    if (CLumekApp* app = TheApp(); app && app->ImageSaveSettings.SaveOnTrigger != saveOnTrigger_) {
        saveOnTrigger_ = app->ImageSaveSettings.SaveOnTrigger;
        session_->SetSaveOnTrigger(saveOnTrigger_);
    }
    // The trigger pictures number on from where the window's naming stands.
    imageSave_.AutoNumber = triggerSaver_.AutoNumber();
    if (!session_->Net().TriggerMode()) {
        IntervalSave(now);
        triggerSaver_.SetSettings(imageSave_);
    }
    {
        // Sampling changes only the shapes' histories, which the picture
        // composer never reads: it does not wait for a drawing of the shapes
        // under way (the list is changed on this thread alone).
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const ImageBuffer& raw = session_->RawFrame();
        if (!raw.IsEmpty())
            for (const auto& shape : shapes_) shape->TakeSample(raw, uint32_t(now), session_->Table());
    }
    // While frames come, each of them composes the picture with the inputs
    // taken here (what changed shows with the next frame): composing here too
    // would paint the same frame again. Without frames (a stopped window, a
    // camera that sends none) the tick composes only when something shown
    // changed since the last picture: the read-out, the shapes, the range
    // and the colours still follow, and a window at rest paints nothing.
    const uint64_t processed = session_->FramesProcessed();
    if (processed != tickFrames_)
        StoreInputs();
    else
        RequestChangedPicture();
    tickFrames_ = processed;
    // The navigator follows the moving picture.
    if (CLumekApp* app = TheApp(); app && app->ViewLink.NavigatorShown && app->ViewLink.Source == this)
        CopyNavigatorPicture(*app);
    if (panDrag_ && !viewport()->underMouse()) panDrag_ = false;
    if (CLumekApp* app = TheApp()) {
        if (app->ColorBoxLink.Range == &session_->ColorState()) app->Recording = recorder_.RecordingFlag() ? 1 : 0;
        if (recorder_.TakeToolboxRefresh()) app->SendMainNotify(NotifyRefreshToolBox, 0);
    }
    // A camera that stopped answering is said in the title (the session's
    // title line) and the status bar until it answers again; the capture
    // reaches it again by itself.
    SetCameraLost(session_->NotAnswering(now));
}

QString CCaptureFrm::CameraLostText() const {
    return QString::fromStdString(session_->CameraName() + ": " + LoadLangString(kCameraLostId));
}

void CCaptureFrm::SetCameraLost(bool lost) {
    if (lost == cameraLost_) return;
    cameraLost_ = lost;
    UpdateTitle();
    CMainFrame* frame = CMainFrame::Instance();
    if (!frame) return;
    QStatusBar* bar = frame->statusBar();
    const QString text = CameraLostText();
    if (lost) {
        bar->showMessage(text);
        return;
    }
    if (bar->currentMessage() != text) return;  // something else has been said since
    bar->clearMessage();
    for (ChildWindow* child : frame->Children()) {
        auto* other = dynamic_cast<CCaptureFrm*>(child);
        if (other && other != this && other->cameraLost_) {
            bar->showMessage(other->CameraLostText());
            return;
        }
    }
}

void CCaptureFrm::CameraMade() {
    if (tornDown_) return;
    session_->AdoptMadeCamera();
    // A start that waited for the camera object may have failed.
    if (session_->LastStartFailure() != toldFailure_) TellStartFailure();
    UpdateTitle();
}

void CCaptureFrm::OnTimer1s() {
    const uint64_t now = CaptureSession::Now();
    if (!session_->OnTimer1s(now)) return;
    // Shown without waiting: the other timers go on and none runs inside another.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(LoadLangString(kInsideWarningCaption)),
                                QString::fromStdString(LoadLangString(kInsideWarningText)), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] { session_->InsideWarningClosed(CaptureSession::Now()); });
    insideBox_ = box;
    box->open();
}

void CCaptureFrm::OnTimer180s() {
    if (!session_->OnTimer180s(CaptureSession::Now())) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(LoadLangString(kReminderCaption)),
                                QString::fromStdString(LoadLangString(kReminderText)), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] { session_->NucReminderClosed(); });
    reminderBox_ = box;
    box->open();
}

QString CCaptureFrm::TitleLine() const {
    CLumekApp* app = TheApp();
    return QString::fromStdString(session_->TitleText(app ? app->Language : 0));
}

void CCaptureFrm::UpdateTitle() {
    const QString title = TitleLine();
    if (windowTitle() != title) SetTitleOf(this, title);
}

// ---------------------------------------------------------------- capture control

void CCaptureFrm::SendLanMode(int mode) {
    // From the device worker: the window never waits for the camera.
    session_->RequestLanMode(mode);
}

void CCaptureFrm::StartCapture() {
    SetCameraLost(false);  // said again should the camera still not answer
    session_->StartCapture();
    TellStartFailure();
    UpdateTitle();
}

void CCaptureFrm::TellStartFailure() {
    const StartFailure why = session_->LastStartFailure();
    toldFailure_ = why;
    CMainFrame* frame = CMainFrame::Instance();
    if (!frame) return;
    // A reason told for an earlier start goes once the camera starts.
    if (why == StartFailure::None) {
        if (!startFailureTold_.isEmpty() && frame->statusBar()->currentMessage() == startFailureTold_)
            frame->statusBar()->clearMessage();
        startFailureTold_.clear();
        return;
    }
    startFailureTold_ = QString::fromStdString(session_->CameraName() + ": " + StartFailureText(why));
    frame->statusBar()->showMessage(startFailureTold_);
}

void CCaptureFrm::StopCapture() {
    session_->StopCapture();
    UpdateTitle();
}

// ---------------------------------------------------------------- settings file

void CCaptureFrm::SetSettingsFileChooser(SettingsFileChooser choose) { g_settingsChooser = std::move(choose); }

void CCaptureFrm::SaveSettingsFile() { OfferSettingsSave(false); }

bool CCaptureFrm::OfferSettingsSave(bool closing) {
    SettingsFileChooser choose = g_settingsChooser;
    if (!choose) {
        // The settings save dialog: a bare name in the "Set" folder.
        choose = [this](const std::string& proposedName) { return AskSettingsFilePath(this, proposedName); };
    }
    std::string failed;
    if (::SaveSettingsFile(settingsPath_, CurrentSettings(), choose, &failed) || failed.empty()) return true;
    const QString text = QString::fromStdString(LoadLangString(kSaveFailedId) + "\n" + failed);
    if (!closing) {
        QMessageBox::warning(this, windowTitle(), text);
        return true;
    }
    // Closing: the operator chooses to keep the window (and try again) or
    // to close it without its settings.
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Retry | QMessageBox::Discard, this);
    box.setDefaultButton(QMessageBox::Retry);
    return box.exec() == QMessageBox::Discard;
}

void CCaptureFrm::TellSaveFailed(const std::string& path) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(LoadLangString(kSaveFailedId) + "\n" + path));
}

void CCaptureFrm::TellSaveRefused(const std::string& path) {
    if (SavePathFits(path)) {
        TellSaveFailed(path);
        return;
    }
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(LoadLangString(kPathTooLongId) + "\n" + path));
}

// ---------------------------------------------------------------- creators

std::unique_ptr<LiveChild> MakeCaptureFrame(const CameraSelection& camera) {
    return std::make_unique<CCaptureFrm>(camera);
}

std::unique_ptr<LiveChild> MakeCaptureFrameFromSettings(int deviceIndex, const std::string& settingsPath) {
    CameraSelection camera;
    camera.DeviceIndex = deviceIndex;
    return std::make_unique<CCaptureFrm>(camera, settingsPath);
}
