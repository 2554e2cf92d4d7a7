#include "capture/gui/CaptureFrm.h"

#include "app/gui/LogoBand.h"

#include "app/ColorScale.h"
#include "app/LumekApp.h"
#include "app/gui/EditDlg.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/LogoBand.h"
#include "app/gui/MainFrame.h"
#include "app/gui/SaveDlg.h"
#include "app/gui/ProgramRun.h"
#include "app/gui/SetBaseDlg.h"
#include "app/gui/ToolOffset.h"
#include "capture/RecordingFormat.h"
#include "capture/gui/AreaCsvExport.h"
#include "app/gui/ToolBarArt.h"
#include "imaging/PictureFiles.h"
#include "platform/Number.h"
#include "platform/StartupTrace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

constexpr uint32_t kInsideWarningText = 5411, kInsideWarningCaption = 5412;
constexpr uint32_t kReminderText = 5413, kReminderCaption = 5414;
constexpr uint32_t kShapeWordBase = 5401;   // + tool: the shape's word in chart titles
constexpr uint32_t kSaveTitleId = 5401, kSaveFilterId = 5402;
constexpr uint32_t kSelectFileTitleId = 5502, kMeasureFilterId = 5410;
constexpr uint32_t kCameraLostId = 5423;
constexpr ColorRef kShapePen = MakeRgb(255, 0, 0);
constexpr int kShapePenWidth = 2;
constexpr ColorRef kWhite = MakeRgb(255, 255, 255);
constexpr ColorRef kBlack = MakeRgb(0, 0, 0);
constexpr int kReadoutRise = 20;       // the cross cursor's read-out stands this far above it
constexpr float kMissingTemperature = -999.0f;
constexpr int kPaletteTypeLastColour = 2;  // types 0 to 2 show the colour picture

std::string TemperatureText(float t, int unit) {
    if (t == kMissingTemperature) return "---";
    switch (unit) {
    case 0: return pyr::FormatC("%.0f", double(t));
    case 1: return pyr::FormatC("%.1f", double(t));
    case 2: return pyr::FormatC("%.2f", double(t));
    default: return std::string();
    }
}

// A 24-bit buffer (bottom-up) as a top-down image, and back.
QImage ToQImage(const ImageBuffer& b) {
    QImage img(b.Width(), b.Height(), QImage::Format_BGR888);
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(img.scanLine(y), b.Row(b.Height() - 1 - y), size_t(b.Width()) * 3);
    return img;
}

void FromQImage(const QImage& src, ImageBuffer& b) {
    const QImage img = src.format() == QImage::Format_BGR888 ? src : src.convertToFormat(QImage::Format_BGR888);
    for (int y = 0; y < b.Height() && y < img.height(); ++y)
        std::memcpy(b.Row(b.Height() - 1 - y), img.constScanLine(y), size_t(std::min(b.Width(), img.width())) * 3);
}

bool PathFits(const std::string& path) {
    return size_t(std::count_if(path.begin(), path.end(), [](char c) { return (c & 0xC0) != 0x80; })) <=
           kSavePathChars;
}

// The zoom tools' pointer: a magnifier with a plus or a minus.
QCursor ZoomCursor(bool in) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 3));
    p.drawLine(18, 18, 28, 28);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(11, 11), 9, 9);
    p.drawLine(7, 11, 15, 11);
    if (in) p.drawLine(11, 7, 11, 15);
    p.end();
    return QCursor(pm, 11, 11);
}

void SetTitleOf(QWidget* w, const QString& title) {
    w->setWindowTitle(title);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) sub->setWindowTitle(title);
}

} // namespace

CCaptureFrm::CCaptureFrm(const CameraSelection& camera, std::string settingsPath, QWidget* parent)
    : QAbstractScrollArea(parent),
      recorder_([this](const RecordingReport& report) {
          // From the capture or writer thread: the message goes to the window's thread.
          QMetaObject::invokeMethod(
              this,
              [text = QString::fromStdString(report.message + " " + report.path)] {
                  if (CMainFrame* frame = CMainFrame::Instance()) frame->statusBar()->showMessage(text);
              },
              Qt::QueuedConnection);
      }),
      settingsPath_(std::move(settingsPath)) {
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
    const QRect r = frame->isMaximized() ? frame->normalGeometry() : frame->geometry();
    w.Placement.Max = frame->isMaximized() ? 1 : 0;
    w.Placement.Left = r.left();
    w.Placement.Top = r.top();
    w.Placement.Right = r.left() + r.width();
    w.Placement.Bottom = r.top() + r.height();
    return w;
}

void CCaptureFrm::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (!firstShowPending_) return;
    firstShowPending_ = false;
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget()) ? parentWidget() : nullptr;
    if (!frame || settingsPath_.empty()) return;
    WindowPlacementRecord p;
    LoadWindowPlacement(settingsPath_, p);
    if (p.Right > p.Left && p.Bottom > p.Top) frame->setGeometry(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top);
    if (p.Max) frame->showMaximized();
}

void CCaptureFrm::OnCreate() {
    setWindowIcon(ProgramIcon());
    session_->Create();
    ApplyStatus();
    recorder_.SetSettings(rec_);
    recorder_.SetCameraType(session_->Camera().Type);
    recorder_.SetTable(&session_->Table());
    session_->SetRecordingSink(&recorder_);
    triggerSaver_.SetSettings(imageSave_);
    session_->SetTriggerPictureSink(&triggerSaver_);
    view_.SetImageSize(session_->Width(), session_->Height());
    LoadColorTable(session_->ColorState().Palette, session_->ColorState().Type);
    session_->SetRepaintCallback([this] {
        if (repaintQueued_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                repaintQueued_.store(false);
                viewport()->update();
            },
            Qt::QueuedConnection);
    });
    timer100_ = startTimer(kTimer100Ms);
    timer1s_ = startTimer(kTimer1s);
    if (session_->HasNucReminderTimer()) timer180s_ = startTimer(kTimer180s);
    session_->StartCapture();
    UpdateTitle();
    // The window asks for its picture's size; the main window keeps it.
    resize(std::max(session_->Width(), 1), std::max(session_->Height(), 1) + LogoBandHeight());
}

void CCaptureFrm::Teardown() {
    if (tornDown_) return;
    tornDown_ = true;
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
    // "Offset" written, capture stopped, camera and links released, ring freed.
    session_->Destroy();
    shapes_.Active.store(0);
}

void CCaptureFrm::closeEvent(QCloseEvent* event) {
    if (!LeavingOnSignal()) SaveSettingsFile();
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
    session_->OnTimer100ms(now);  // automatic NUC, then the picture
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
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const ImageBuffer& raw = session_->RawFrame();
        if (!raw.IsEmpty())
            for (const auto& shape : shapes_) shape->TakeSample(raw, uint32_t(now), session_->Table());
    }
    viewport()->update();
    // The navigator follows the moving picture.
    if (CLumekApp* app = TheApp(); app && app->ViewLink.NavigatorShown && app->ViewLink.Source == this)
        CopyNavigatorPicture(*app);
    if (panDrag_ && !viewport()->underMouse()) panDrag_ = false;
    if (CLumekApp* app = TheApp()) {
        if (app->ColorBoxLink.Range == &session_->ColorState()) app->Recording = recorder_.RecordingFlag() ? 1 : 0;
        if (recorder_.TakeToolboxRefresh()) app->SendMainNotify(NotifyRefreshToolBox, 0);
    }
    // A camera that stopped answering: the capture thread ended by itself.
    if (!cameraLost_ && session_->PreviewStarted() && !session_->CaptureThreadRunning()) {
        cameraLost_ = true;
        UpdateTitle();
        if (CMainFrame* frame = CMainFrame::Instance())
            frame->statusBar()->showMessage(
                QString::fromStdString(session_->CameraName() + ": " + LoadLangString(kCameraLostId)));
    }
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
    std::string title = session_->TitleText(app ? app->Language : 0);
    if (cameraLost_) title += "   " + LoadLangString(kCameraLostId);
    return QString::fromStdString(title);
}

void CCaptureFrm::UpdateTitle() {
    const QString title = TitleLine();
    if (windowTitle() != title) SetTitleOf(this, title);
}

// ---------------------------------------------------------------- capture control

void CCaptureFrm::SendLanMode(int mode) {
    if (session_->Net().IsLanConnected()) session_->Net().SendLanMode(mode);
}

void CCaptureFrm::StartCapture() {
    cameraLost_ = false;
    session_->StartCapture();
    UpdateTitle();
}

void CCaptureFrm::StopCapture() {
    session_->StopCapture();
    UpdateTitle();
}

// ---------------------------------------------------------------- view

int CCaptureFrm::LogoBandHeight() const { return ::LogoBandHeight(TheApp()); }

void CCaptureFrm::UpdateArea() {
    view_.SetArea(viewport()->width(), std::max(viewport()->height() - LogoBandHeight(), 0));
}

void CCaptureFrm::UpdateScrollBars() {
    barsBandHeight_ = LogoBandHeight();
    // Without scroll bars the whole window is picture area: when the picture
    // fits there, the bars go (they would otherwise keep themselves shown).
    view_.SetArea(width(), std::max(height() - barsBandHeight_, 0));
    view_.ClampOrigin();
    if (!view_.HorizontalBar().shown && !view_.VerticalBar().shown) {
        const QSignalBlocker bh(horizontalScrollBar()), bv(verticalScrollBar());
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
        PublishVisibleRect();
        return;
    }
    UpdateArea();
    view_.ClampOrigin();
    const ScrollBarState h = view_.HorizontalBar(), v = view_.VerticalBar();
    const QSignalBlocker bh(horizontalScrollBar()), bv(verticalScrollBar());
    horizontalScrollBar()->setRange(0, h.shown ? h.range - h.page : 0);
    horizontalScrollBar()->setPageStep(std::max(h.page, 1));
    horizontalScrollBar()->setSingleStep(std::max(h.page / 4, 1));
    horizontalScrollBar()->setValue(h.position);
    verticalScrollBar()->setRange(0, v.shown ? v.range - v.page : 0);
    verticalScrollBar()->setPageStep(std::max(v.page, 1));
    verticalScrollBar()->setSingleStep(std::max(v.page / 4, 1));
    verticalScrollBar()->setValue(v.position);
    PublishVisibleRect();
}

void CCaptureFrm::scrollContentsBy(int, int) {
    view_.ScrollTo(true, horizontalScrollBar()->value());
    view_.ScrollTo(false, verticalScrollBar()->value());
    viewport()->update();
    PublishVisibleRect();
}

void CCaptureFrm::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    session_->RestartRateControl();
    UpdateScrollBars();
    viewport()->update();
}

void CCaptureFrm::SetZoom(int zoom) {
    UpdateArea();
    view_.SetZoom(zoom, std::nullopt, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    zoomLink_ = view_.Zoom();
    if (CLumekApp* app = TheApp(); app && app->ViewLink.Source == this) app->ViewLink.ZoomChanged = 1;
    session_->RestartRateControl();
    UpdateScrollBars();
    viewport()->update();
}

void CCaptureFrm::ScrollFromNavigator() {
    CLumekApp* app = TheApp();
    if (!app) return;
    view_.SetOrigin(app->ViewLink.Visible.left, app->ViewLink.Visible.top);
    UpdateScrollBars();
    viewport()->update();
}

void CCaptureFrm::FitWindowToImage(int width, int height) {
    QWidget* frame = parentWidget() && qobject_cast<QMdiSubWindow*>(parentWidget()) ? parentWidget() : this;
    if (frame->isMaximized()) return;
    int w = width, h = height;
    if (width == -1 && height == -1) {
        w = session_->Width();
        h = session_->Height();
    } else if (width == -2 && height == -2) {
        w = int(session_->Width() * view_.ScaleX());
        h = int(session_->Height() * view_.ScaleY());
    }
    const QSize client(std::max(w, 1), std::max(h, 1) + LogoBandHeight());
    const QSize extra = frame == this ? QSize() : frame->size() - viewport()->size();
    frame->resize(client + extra);
}

void CCaptureFrm::PublishVisibleRect() {
    CLumekApp* app = TheApp();
    if (!app || app->ViewLink.Source != this) return;
    app->ViewLink.Visible = view_.VisibleRect();
    app->ViewLink.PreviewState = 1;
}

void CCaptureFrm::SetPaletteIndex(int index) { session_->ColorState().Type = std::clamp(index, 0, 4); }

void CCaptureFrm::LoadPalette() { LoadColorTable(session_->ColorState().Palette, session_->ColorState().Type); }

void CCaptureFrm::CopyNavigatorPicture(CLumekApp& app) {
    // A new picture each time, swapped in whole: the navigator may still hold the last one.
    auto preview = std::make_shared<ImageBuffer>();
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const int type = session_->ColorState().Type;
        const ImageBuffer& src = type <= kPaletteTypeLastColour ? session_->Renderer().Colour() : session_->Renderer().Grey();
        if (!src.IsEmpty()) preview->CopyFrom(src);
    }
    app.ViewLink.Preview = std::move(preview);
    app.ViewLink.PreviewState = 1;
}

void CCaptureFrm::UpdateNavigatorImage() {
    CLumekApp* app = TheApp();
    if (!app || !app->ViewLink.NavigatorShown) return;
    CopyNavigatorPicture(*app);
    zoomLink_ = view_.Zoom();
    app->ViewLink.Source = this;
    app->ViewLink.Visible = view_.VisibleRect();
    app->ViewLink.Zoom = &zoomLink_;
    app->ViewLink.PreviewState = 1;
    app->ViewLink.ZoomChanged = 1;
    app->ViewLink.PlayControls = -1;
    app->ViewLink.FrameCount = nullptr;
    app->ViewLink.FramePos = nullptr;
    app->ViewLink.Speed = nullptr;
}

ColorBoxLink CCaptureFrm::OwnColorLink() {
    ColorBoxLink link;
    link.Range = &session_->ColorState();
    link.Table = &session_->Table();
    link.Counter = &counter_;
    link.Palette = session_->ColorState().Type;
    return link;
}

void CCaptureFrm::OnActivated() {
    CLumekApp* app = TheApp();
    if (!app) return;
    app->ColorBoxLink = OwnColorLink();
    app->SendMainNotify(NotifyRefreshColorBox, 0);
    if (app->OffsetPanel) app->OffsetPanel->Bind(&counter_);
    UpdateNavigatorImage();
    for (int& b : app->ToolButtonState) b = 1;
    app->SendMainNotify(NotifyApplyButtonStates, 0);
}

// ---------------------------------------------------------------- drawing

QImage CCaptureFrm::DisplayImage() const {
    std::lock_guard<std::mutex> g(session_->FrameLock());
    const int type = session_->ColorState().Type;
    if (type <= kPaletteTypeLastColour) {
        const ImageBuffer& c = session_->Renderer().Colour();
        if (c.IsEmpty() || c.Bpp() != 24) return {};
        return ToQImage(c);
    }
    const ImageBuffer& grey = session_->Renderer().Grey();
    if (grey.IsEmpty() || grey.Bpp() != 8) return {};
    QImage img(grey.Width(), grey.Height(), QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (const RgbQuad& q : grey.Palette()) colours.push_back(qRgb(q.red, q.green, q.blue));
    img.setColorTable(colours);
    for (int y = 0; y < grey.Height(); ++y)
        std::memcpy(img.scanLine(y), grey.Row(grey.Height() - 1 - y), size_t(grey.Width()));
    return img;
}

bool CCaptureFrm::DrawToDc(ImageBuffer& out) {
    if (session_->InNucPause(CaptureSession::Now())) return false;
    const QImage src = DisplayImage();
    if (src.isNull()) return false;
    UpdateArea();
    const LiveView::Placement pl = view_.PicturePlacement();
    if (pl.width <= 0 || pl.height <= 0) return false;
    const double sx = view_.ScaleX(), sy = view_.ScaleY();
    const double ox = view_.Zoom() == kZoomFit ? 0.0 : std::floor(view_.OriginX());
    const double oy = view_.Zoom() == kZoomFit ? 0.0 : std::floor(view_.OriginY());
    QImage scaled(pl.width, pl.height, QImage::Format_BGR888);
    {
        QPainter p(&scaled);
        p.drawImage(QRectF(0, 0, pl.width, pl.height), src, QRectF(ox, oy, pl.width / sx, pl.height / sy));
    }
    if (out.Create(pl.width, pl.height, 24) != 1) return false;
    FromQImage(scaled, out);
    DrawOverlays(out, ox, oy, sx, sy);
    return true;
}

void CCaptureFrm::DrawOverlays(ImageBuffer& back, double ox, double oy, double sx, double sy) {
    CLumekApp* app = TheApp();
    ImageCanvas& canvas = back.Canvas();
    back.SetPen(kShapePenWidth, kShapePen);
    shapes_.DrawAll(back, ox, oy, sx, sy);
    if (app && app->ShapeBeingDrawn && (app->DrawingView == this || app->DrawingView == nullptr))
        app->ShapeBeingDrawn->DrawRubberBand(back, ox, oy, sx, sy, mouseX_, mouseY_);

    const int mode = app ? app->CursorTempMode : 0;
    if ((mode == 0 || mode == 1) && view_.InsideImage(crossX_, crossY_)) {
        const int x = int((crossX_ - ox) * sx), y = int((crossY_ - oy) * sy);
        if (mode == 0) {
            back.SetPen(measure_.LineSize, measure_.LineColor);
            canvas.MoveTo(x, 0);
            canvas.LineTo(x, int(session_->Height() * sy));
            canvas.MoveTo(0, y);
            canvas.LineTo(int(session_->Width() * sx), y);
        }
        float t = kMissingTemperature;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            const ImageBuffer& raw = session_->RawFrame();
            const int px = int(crossX_), py = int(crossY_);
            if (!raw.IsEmpty() && px < raw.Width() && py < raw.Height())
                t = session_->Table().RawToTemperature(reinterpret_cast<const uint16_t*>(raw.Row(py))[px], 1.0f);
        }
        const std::string text = TemperatureText(t, measure_.Unit);
        if (!text.empty()) {
            back.SelectFont(measure_.Font);
            canvas.Text(x + 1, y - kReadoutRise, text, kWhite, nullptr);
            canvas.Text(x, y - kReadoutRise + 1, text, kWhite, nullptr);
            canvas.Text(x + 1, y - kReadoutRise + 1, text, kWhite, nullptr);
            canvas.Text(x, y - kReadoutRise, text, measure_.TextColor, nullptr);
        }
    }

    if (counter_.CounterOn) {
        std::vector<BlobResult> blobs;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            const ::CounterResult& r = session_->Renderer().Result();
            const size_t n = std::min(size_t(std::max(r.Count.load(), 0)), r.Blobs.size());
            blobs.assign(r.Blobs.begin(), r.Blobs.begin() + long(n));
        }
        back.SetPen(1, counter_.LineColor);
        back.SelectFont(measure_.Font);
        for (const BlobResult& b : blobs) {
            const int l = int((b.left - ox) * sx), r = int((b.right - ox) * sx);
            const int t = int((b.top - oy) * sy), btm = int((b.bottom - oy) * sy);
            const CanvasPoint box[5] = {{l, t}, {r, t}, {r, btm}, {l, btm}, {l, t}};
            canvas.Polyline(box, 5);
            if (b.pixelCount <= 0) continue;
            const float temp =
                session_->Table().RawToTemperature(uint32_t(b.rawSum / uint64_t(b.pixelCount)), 1.0f);
            const std::string text = pyr::FormatC("%.1f", double(temp));
            const CanvasSize ext = canvas.TextExtent(text);
            int tx = std::max(r, l), ty = std::max(btm, t);
            if (tx + ext.width > back.Width()) tx = std::min(l, r) - ext.width;
            if (ty + ext.height > back.Height()) ty -= ext.height;
            canvas.Text(tx + 1, ty, text, kWhite, nullptr);
            canvas.Text(tx, ty + 1, text, kWhite, nullptr);
            canvas.Text(tx + 1, ty + 1, text, kWhite, nullptr);
            canvas.Text(tx, ty, text, kBlack, nullptr);
        }
    }
}

void CCaptureFrm::paintEvent(QPaintEvent*) {
    // The logo setting changed since the bars were set: the area did too.
    if (LogoBandHeight() != barsBandHeight_) UpdateScrollBars();
    QPainter p(viewport());
    UpdateArea();
    const QRect area(0, 0, view_.AreaWidth(), view_.AreaHeight());
    p.fillRect(area, QColor(48, 48, 52));
    p.fillRect(area, QBrush(QColor(70, 70, 76), Qt::Dense6Pattern));
    ImageBuffer back;
    // Counted before the picture is taken: a frame counted here is in it.
    const bool holdsFrame = session_->FramesProcessed() > 0;
    if (DrawToDc(back)) {
        const LiveView::Placement pl = view_.PicturePlacement();
        p.drawImage(pl.left, pl.top, ToQImage(back));
        if (holdsFrame && framesShown_++ == 0) pyr::TraceStartupStage(pyr::kStageFirstLiveFrameShown);
    }
    PaintLogoBand(p, TheApp(), view_.AreaHeight(), viewport()->width());
}

// ---------------------------------------------------------------- mouse

bool CCaptureFrm::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        MouseMove(m->position().x(), m->position().y(), m->modifiers());
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::LeftButton) LeftDown(m->position().x(), m->position().y(), m->modifiers());
        if (m->button() == Qt::RightButton) RightDown(m->position().x(), m->position().y(), m->modifiers());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::LeftButton) LeftUp(m->position().x(), m->position().y(), m->modifiers());
        if (m->button() == Qt::RightButton) RightUp(m->position().x(), m->position().y(), m->modifiers());
        return true;
    }
    default: return QAbstractScrollArea::viewportEvent(event);
    }
}

void CCaptureFrm::SetToolCursor(int tool) {
    switch (tool) {
    case ToolZoomIn: viewport()->setCursor(ZoomCursor(true)); break;
    case ToolZoomOut: viewport()->setCursor(ZoomCursor(false)); break;
    case ToolPan: viewport()->setCursor(Qt::OpenHandCursor); break;
    default: viewport()->setCursor(Qt::ArrowCursor); break;
    }
}

void CCaptureFrm::MouseMove(double x, double y, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    const int tool = EffectiveTool(app ? app->CurrentTool : ToolNone, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    SetToolCursor(tool);
    UpdateArea();
    const ViewPoint p = view_.ClientToImage(x, y);
    mouseX_ = p.x;
    mouseY_ = p.y;
    if (moveCursor_) {
        crossX_ = p.x;
        crossY_ = p.y;
    }
    if (panDrag_ && tool == ToolPan) {
        view_.SetOrigin(grabX_ - x / view_.ScaleX(), grabY_ - y / view_.ScaleY());
        UpdateScrollBars();
    } else if (handleDrag_ && dragShape_ && shapes_.Contains(dragShape_)) {
        if (view_.InsideImage(p.x, p.y)) {
            dragShape_->SetVertex(dragVertex_, p.x, p.y);
            viewport()->setCursor(Qt::SizeAllCursor);
        }
    } else {
        for (const auto& shape : shapes_)
            if (shape->HitVertex(p.x, p.y) >= 0) viewport()->setCursor(Qt::SizeAllCursor);
    }
    viewport()->update();
}

void CCaptureFrm::LeftDown(double x, double y, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    const int tool = EffectiveTool(app ? app->CurrentTool : ToolNone, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    SetToolCursor(tool);
    if (tool == ToolPan) {
        UpdateArea();
        panDrag_ = true;
        grabX_ = x / view_.ScaleX() + view_.OriginX();
        grabY_ = y / view_.ScaleY() + view_.OriginY();
        viewport()->setCursor(Qt::SizeAllCursor);
    }
}

void CCaptureFrm::LeftUp(double x, double y, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    if (!app) return;
    const int tool = EffectiveTool(app->CurrentTool, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    UpdateArea();
    const ViewPoint p = view_.ClientToImage(x, y);
    switch (tool) {
    case ToolDot:
    case ToolCrossLine:
    case ToolRect:
    case ToolCircle:
    case ToolPolygon: {
        CTemperatureBase* shape = app->ShapeBeingDrawn;
        if (!shape || (app->DrawingView != nullptr && app->DrawingView != this) || !view_.InsideImage(p.x, p.y)) break;
        if (shape->AddVertex(p.x, p.y))
            FinishShape(shape, mods);
        else
            app->DrawingView = this;
        break;
    }
    case ToolTempCorrection: TemperatureCorrectionAt(p.x, p.y); break;
    case ToolZoomIn:
    case ToolZoomOut: {
        const int zoom = tool == ToolZoomIn ? view_.Zoom() * 2 : view_.Zoom() / 2;
        view_.SetZoom(zoom, ViewPoint{x, y}, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        zoomLink_ = view_.Zoom();
        if (app->ViewLink.Source == this) app->ViewLink.ZoomChanged = 1;
        session_->RestartRateControl();
        UpdateScrollBars();
        break;
    }
    case ToolPan: panDrag_ = false; break;
    case ToolTargetByClick: session_->TargetClick(int32_t(p.x), int32_t(p.y)); break;
    default: break;
    }
    viewport()->update();
}

void CCaptureFrm::RightDown(double x, double y, Qt::KeyboardModifiers) {
    UpdateArea();
    const ViewPoint p = view_.ClientToImage(x, y);
    for (const auto& shape : shapes_) {
        const int v = shape->HitVertex(p.x, p.y);
        if (v >= 0) {
            handleDrag_ = true;
            dragShape_ = shape.get();
            dragVertex_ = v;
        }
    }
}

void CCaptureFrm::RightUp(double, double, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    if (handleDrag_) {
        handleDrag_ = false;
        if (dragShape_ && shapes_.Contains(dragShape_)) {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            dragShape_->Fill(session_->RawFrame());
        }
        dragShape_ = nullptr;
        dragVertex_ = -1;
        return;
    }
    const int tool = app ? EffectiveTool(app->CurrentTool, mods & Qt::ControlModifier, mods & Qt::ShiftModifier) : 0;
    if ((tool == ToolDot || tool == ToolPolygon) && app->ShapeBeingDrawn && app->DrawingView == this) {
        FinishShape(app->ShapeBeingDrawn, mods);
    } else if (tool == ToolTargetByClick) {
        delete app->OffsetPanel;  // the range panel goes with the tool; it forgets itself
        ClearTool();
    } else {
        moveCursor_ = !moveCursor_;
    }
    viewport()->update();
}

void CCaptureFrm::FinishShape(CTemperatureBase* shape, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    const int tool = app->CurrentTool;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        if (!session_->RawFrame().IsEmpty()) shape->Fill(session_->RawFrame());
    }
    app->ShapeBeingDrawn = nullptr;
    shapes_.Add(shape);
    app->GetShapeSampleInterval(shape);
    const std::string title = pyr::FormatC("%s ", session_->CameraName().c_str()) + LoadLangString(kShapeWordBase + uint32_t(tool));
    const bool valueTable = (mods & Qt::ControlModifier) != 0;
    if (valueTable) shape->Live = 1;
    OpenChartFor(shape, title, valueTable);
    ClearTool();
}

void CCaptureFrm::OpenChartFor(CTemperatureBase* shape, const std::string& title, bool valueTable) {
    CMainFrame* frame = CMainFrame::Instance();
    if (!frame) return;
    if (valueTable)
        frame->OpenChartTFrame(title, &shapes_, shape, &session_->Table());
    else
        frame->OpenChartFrame(title, &shapes_, shape, &session_->Table());
}

void CCaptureFrm::ClearTool() {
    CLumekApp* app = TheApp();
    if (!app) return;
    app->CurrentTool = ToolNone;
    app->ShapeBeingDrawn = nullptr;
    app->DrawingView = nullptr;
    app->SendMainNotify(NotifyRefreshToolBox, 0);
}

void CCaptureFrm::TemperatureCorrectionAt(double x, double y) {
    if (!view_.InsideImage(x, y)) return;
    ThermoTable& table = session_->Table();
    float t = kMissingTemperature;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const ImageBuffer& raw = session_->RawFrame();
        if (raw.IsEmpty()) return;
        t = table.RawToTemperature(reinterpret_cast<const uint16_t*>(raw.Row(int(y)))[int(x)], 1.0f);
    }
    if (t == kMissingTemperature) return;
    const float offset = table.offset.load();
    const float reset = t - offset;
    std::optional<double> entered;
    if (askTemperature_) {
        entered = askTemperature_(t, reset);
    } else {
        CEditDlg dialog(this);
        dialog.Value = t;
        dialog.ResetValue = reset;
        dialog.Prepare();
        if (dialog.exec() == QDialog::Accepted) entered = dialog.Value;
    }
    if (entered) {
        table.offset.store(CorrectionOffset(float(*entered), t, offset));
        if (CLumekApp* app = TheApp()) app->SendMainNotify(NotifyRefreshColorBox, 0);
    }
    ClearTool();
}

// ---------------------------------------------------------------- commands

void CCaptureFrm::OnSettings() {
    SettingsBlocks blocks;
    blocks.Capture = session_->GetCaptureSettings();
    blocks.Counter = counter_;
    const ColorTableState& c = session_->ColorState();
    blocks.Counter.TargetMax = c.TargetMax;
    blocks.Counter.TargetMin = c.TargetMin;
    blocks.Counter.TargetCelsiusMax = c.TargetCelsiusMax;
    blocks.Counter.TargetCelsiusMin = c.TargetCelsiusMin;
    blocks.ImageSave = imageSave_;
    blocks.Rec = recorder_.Settings();
    blocks.Measure = measure_;
    if (CLumekApp* app = TheApp()) blocks.Chart = app->ChartSettings;
    if (settingsDialog_ ? !settingsDialog_(blocks) : !RunWindowSettingsDialog(this, blocks)) return;
    ApplySettings(blocks);
}

void CCaptureFrm::ApplySettings(SettingsBlocks blocks) {
    const CaptureSettings oldCapture = session_->GetCaptureSettings();
    if (blocks.Capture.NucFlg != oldCapture.NucFlg) {
        blocks.Capture.NucLast = 0;  // periodic NUC timing restarts
        session_->RestartPeriodicNuc();
    }
    if (blocks.Capture.Fps != oldCapture.Fps) {
        session_->SetFramePeriod(std::max(kMinFramePeriod, int(1000.0 / std::max(blocks.Capture.Fps, 1))));
        session_->RestartRateControl();
    }
    // An alarm action switched off ends the alarm under way; the next count
    // starts the actions still on. A new sound is loaded by the session.
    const CounterSettings& oldCounter = counter_;
    if ((oldCounter.Wave && !blocks.Counter.Wave) || (oldCounter.IO && !blocks.Counter.IO) ||
        (oldCounter.Mail && !blocks.Counter.Mail)) {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        session_->Renderer().EndAlarm(oldCounter);
    }
    if (blocks.ImageSave.AutoFlg != imageSave_.AutoFlg) {
        autoStarted_ = false;
        autoStart_ = autoLast_ = 0;
        blocks.ImageSave.AutoNumber = 0;
    }
    ColorTableState& c = session_->ColorState();
    c.TargetMax = blocks.Counter.TargetMax;
    c.TargetMin = blocks.Counter.TargetMin;
    c.TargetCelsiusMax = blocks.Counter.TargetCelsiusMax;
    c.TargetCelsiusMin = blocks.Counter.TargetCelsiusMin;
    capture_ = blocks.Capture;
    session_->SetCaptureSettings(capture_);
    blocks.Counter.CounterOn = counter_.CounterOn;
    counter_ = blocks.Counter;
    PushCounterSettings();
    imageSave_ = blocks.ImageSave;
    triggerSaver_.SetSettings(imageSave_);
    rec_ = blocks.Rec;
    recorder_.SetSettings(rec_);
    measure_ = blocks.Measure;
    viewport()->update();
}

void CCaptureFrm::ToggleRecording() {
    const std::string title = LoadLangString(kRecordingDialogTitleId);
    const std::string filter = LoadLangString(kRecordingDialogFilterId);
    recorder_.ToggleRecording([this, title, filter](const std::string& proposal) -> std::optional<std::string> {
        std::string path = proposal;
        if (ShowFileDialog(this, &path, title, filter, 0) != 1) return std::nullopt;
        return path;
    });
    if (CLumekApp* app = TheApp()) {
        app->Recording = recorder_.RecordingFlag() ? 1 : 0;
        app->SendMainNotify(NotifyRefreshToolBox, 0);
    }
}

namespace {
SettingsFileChooser g_settingsChooser;
}

void CCaptureFrm::SetSettingsFileChooser(SettingsFileChooser choose) { g_settingsChooser = std::move(choose); }

void CCaptureFrm::SaveSettingsFile() {
    SettingsFileChooser choose = g_settingsChooser;
    if (!choose) {
        // The settings save dialog: a bare name in the "Set" folder.
        choose = [this](const std::string& proposedName) { return AskSettingsFilePath(this, proposedName); };
    }
    ::SaveSettingsFile(settingsPath_, CurrentSettings(), choose);
}

void CCaptureFrm::ToggleCounter() {
    PushCounterSettings();
    const int on = session_->ToggleCounter();
    counter_.CounterOn = on;
    pushedCounter_ = counter_;
    if (on == 1) {
        if (CMainFrame* frame = CMainFrame::Instance())
            frame->OpenResultFrame(session_->CameraName(), &session_->Renderer().Result());
    }
}

void CCaptureFrm::ToggleReferenceFrame() {
    if (referenceOn_) {
        session_->SetReferenceFrame(ImageBuffer(), 0);
        referenceOn_ = false;
        return;
    }
    const int32_t zeroRaw = session_->Table().TemperatureToRaw(0.0f);
    // Without a raw value for 0 degrees the correction has nothing to aim at.
    if (zeroRaw < 0 || session_->Table().RawToTemperature(uint32_t(zeroRaw), 1.0f) == kMissingTemperature) return;
    ImageBuffer copy;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        if (session_->RawFrame().IsEmpty()) return;
        copy.CopyFrom(session_->RawFrame());
    }
    session_->SetReferenceFrame(copy, zeroRaw);
    referenceOn_ = true;
}

void CCaptureFrm::OpenMeasureFile() {
    std::string path;
    if (ShowFileDialog(this, &path, LoadLangString(kSelectFileTitleId), LoadLangString(kMeasureFilterId), 1) != 1)
        return;
    CTemperatureBase* shape = shapes_.CreateFromFile(path);
    if (!shape) return;
    CLumekApp* app = TheApp();
    if (app) app->GetShapeSampleInterval(shape);
    const int tool = app ? EffectiveTool(app->CurrentTool, false, false) : 0;
    const std::string title =
        pyr::FormatC("%s ", session_->CameraName().c_str()) + LoadLangString(kShapeWordBase + uint32_t(tool));
    const bool valueTable = QApplication::keyboardModifiers() & Qt::ControlModifier;
    if (valueTable) shape->Live = 1;
    OpenChartFor(shape, title, valueTable);
    if (app) app->SendMainNotify(NotifyRefreshToolBox, 0);
}

bool CCaptureFrm::ComposeSavedPicture(ImageBuffer& out) {
    ImageBuffer picture;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const int type = session_->ColorState().Type;
        const ImageBuffer& src =
            type <= kPaletteTypeLastColour ? session_->Renderer().Colour() : session_->Renderer().Grey();
        if (src.IsEmpty()) return false;
        picture.CopyFrom(src);
    }
    // The scale is the saving window's own, whichever window is active.
    const ColorBoxLink link = OwnColorLink();
    return ComposeWithColorScale(out, picture, link) == 1;
}

bool CCaptureFrm::SaveTo(const std::string& path) {
    const int type = SaveTypeOfPath(path);
    if (type < 0) return false;
    if (type == SaveTypeCsv || type == SaveTypeRawImage) {
        ImageBuffer raw;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            if (session_->RawFrame().IsEmpty()) return false;
            raw.CopyFrom(session_->RawFrame());
        }
        if (type == SaveTypeRawImage) return WriteRawImage(path, raw, session_->Table());
        // The CSV dialog shows the picture the area is chosen on.
        ImageBuffer picture;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            const ImageBuffer& src = session_->ColorState().Type <= kPaletteTypeLastColour
                                         ? session_->Renderer().Colour()
                                         : session_->Renderer().Grey();
            if (!src.IsEmpty()) picture.CopyFrom(src);
        }
        return ExportAreaCsvWithDialog(this, path, raw, session_->Table(), picture.IsEmpty() ? nullptr : &picture);
    }
    ImageBuffer composite;
    if (!ComposeSavedPicture(composite)) return false;
    return SaveImageFile(path, composite, kSavedPictureQuality) == 1;
}

void CCaptureFrm::SaveImageAs() {
    const std::string folder = imageSave_.AutoszDir;
    const pyr::SystemTime now = pyr::LocalTimeNow();
    int number = imageSave_.NameNumber;
    const std::string proposal =
        imageSave_.NameNaming == 0
            ? (folder.empty() ? pyr::FileTimeStamp(now) : folder + "/" + pyr::FileTimeStamp(now))
            : (folder.empty() ? std::string() : folder + "/") + imageSave_.NameBase + std::to_string(number);
    std::string path;
    if (imageSave_.NameFlg == 0) {
        std::optional<std::pair<std::string, int>> chosen;
        const int filterIndex = std::clamp(imageSave_.NameType, 0, kSaveTypeCount - 1) + 1;
        if (askSavePath_) {
            chosen = askSavePath_(proposal, filterIndex);
        } else {
            std::string p = proposal;
            int index = filterIndex;
            if (ShowFileDialog(this, &p, LoadLangString(kSaveTitleId), LoadLangString(kSaveFilterId), 0, nullptr,
                               &index) == 1)
                chosen = std::make_pair(p, index);
        }
        if (!chosen) return;
        // The chosen filter gives the extension; a typed one is dropped.
        const std::filesystem::path p(chosen->first);
        const int type = std::clamp(chosen->second, 1, kSaveTypeCount) - 1;
        path = (p.parent_path() / p.stem()).string() + SaveTypeExtension(type);
        if (!PathFits(path)) return;
        if (imageSave_.NameNaming == 1 &&
            p.stem().string() == imageSave_.NameBase + std::to_string(imageSave_.NameNumber))
            imageSave_.NameNumber += 1;
    } else {
        const auto next = NextPicturePath(folder, imageSave_.NameNaming, imageSave_.NameBase, &number,
                                          SaveTypeExtension(std::clamp(imageSave_.NameType, 0, kSaveTypeCount - 1)),
                                          now);
        if (!next) return;
        path = *next;
        if (imageSave_.NameNaming == 1) imageSave_.NameNumber = number + 1;
    }
    SaveTo(path);
}

bool CCaptureFrm::SaveAutomatic() {
    int number = imageSave_.AutoNumber;
    const int type = std::clamp(imageSave_.AutoType, 0, int(SaveTypeRawImage));
    const auto next = NextPicturePath(imageSave_.AutoszDir, imageSave_.AutoNaming, imageSave_.AutoBase, &number,
                                      SaveTypeExtension(type), pyr::LocalTimeNow());
    if (!next) return false;
    if (imageSave_.AutoNaming == 1) imageSave_.AutoNumber = number + 1;
    return SaveTo(*next);
}

void CCaptureFrm::IntervalSave(uint64_t now) {
    if (!imageSave_.AutoFlg) return;
    if (autoStarted_ && now - autoStart_ > uint64_t(std::max(imageSave_.AutoTime, 0)) * 1000u) {
        imageSave_.AutoFlg = 0;  // saving ends by itself
        autoStarted_ = false;
        return;
    }
    if (!autoStarted_ || now - autoLast_ > uint64_t(std::max(imageSave_.AutoInterval, 0)) * 1000u) {
        SaveAutomatic();
        if (!autoStarted_) {
            autoStarted_ = true;
            autoStart_ = now;
        }
        autoLast_ = now;
    }
}

// ---------------------------------------------------------------- trigger saving

void CCaptureFrm::TriggerSaver::SetSettings(const ImageSaveSettings& s) {
    std::lock_guard<std::mutex> g(lock_);
    settings_ = s;
}

int CCaptureFrm::TriggerSaver::AutoNumber() const {
    std::lock_guard<std::mutex> g(lock_);
    return settings_.AutoNumber;
}

void CCaptureFrm::TriggerSaver::SaveTriggerFrame(const CapturedFrame& frame) {
    std::string path;
    int type = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        type = std::clamp(settings_.AutoType, 0, int(SaveTypeRawImage));
        int number = settings_.AutoNumber;
        const auto next = NextPicturePath(settings_.AutoszDir, settings_.AutoNaming, settings_.AutoBase, &number,
                                          SaveTypeExtension(type), pyr::LocalTimeNow());
        if (!next) return;
        if (settings_.AutoNaming == 1) settings_.AutoNumber = number + 1;
        path = *next;
    }
    // No message for an automatic save: a failed one is simply not there.
    if (type == SaveTypeRawImage) {
        WriteRawImage(path, frame, window_.session_->Table());
        return;
    }
    ImageBuffer composite;
    if (window_.ComposeSavedPicture(composite)) SaveImageFile(path, composite, kSavedPictureQuality);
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
