/*
 * Qt MDI child windows that show a temperature shape's history, either as a curve chart
 * (CChartFrame) or as a value table (CChartTFrame). Both build on ChartFrameBase, which finds the
 * shape through the shape list's life token and sizes drawing buffers. A timer tick closes the
 * window once its shape has left the list; otherwise it asks for a new picture. Recompose posts a
 * job only when none is under way. The job is handed over under jobLock_ to a PictureComposer
 * worker, which draws it in ComposePicture. PictureComposed then runs back on the window's thread,
 * repaints, and posts again if something changed meanwhile.
 */
#include "measure/gui/ChartFrame.h"

#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/Language.h"
#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "capture/gui/PictureComposer.h"
#include "imaging/PictureFiles.h"
#include "measure/ShapeList.h"
#include "measure/TemperatureShape.h"
#include "platform/Number.h"
#include "platform/Sync.h"

namespace {

// Language strings.
constexpr uint32_t kSaveTitleId = 5401;
constexpr uint32_t kSaveFilterId = 5511;
constexpr uint32_t kSaveFailedId = 5512;
constexpr uint32_t kElapsedHoursId = 5508;
constexpr uint32_t kElapsedMinutesId = 5509;
constexpr uint32_t kElapsedSecondsId = 5510;
constexpr uint32_t kUnitSecondsId = 5609;
constexpr uint32_t kUnitMinutesId = 5610;

// Save filters of the curve chart, 1-based as the dialog answers them.
constexpr int kFilterCsv = 1;
constexpr int kFilterMeasure = 2;
constexpr int kFilterPng = 3;
// Quality handed to SaveImageFile when the chart is saved as PNG.
constexpr int32_t kPictureQuality = 60;

constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kAxisGrey = 0xC0C0C0;
// Fill of the hovered time-axis strip: its first tenth and the rest get separate colours, and the
// temperature strip works alike.
constexpr ColorRef kTimeStripFirst = 0xE1E1FF;
constexpr ColorRef kTimeStripRest = 0xDCDCFF;
constexpr ColorRef kTemperatureStripLast = 0xFFE1E1;
constexpr ColorRef kTemperatureStripRest = 0xFFDCDC;
constexpr int kTickLength = 5;
constexpr int kLabelGap = 10;  // temperature labels end this far left of the axis; time labels start this far below it
constexpr int kUnitGap = 5;

// A picture the worker has not drawn yet is drawn at once when its curves
// have no more points than this (a few milliseconds of drawing).
constexpr size_t kCurvePointsDrawnAtOnce = 20000;
// Likewise the value table's values (a text costs some tens of microseconds).
constexpr size_t kValuesDrawnAtOnce = 200;

constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;

// Function-local static, so it exists on first use. While it is empty, TellUser falls back to a Qt
// warning box.
std::function<void(const std::string&)>& MessageHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// While this is empty, OnSettings returns at once and nothing changes.
CChartFrame::SettingsDialog& SettingsDialogHook() {
    static CChartFrame::SettingsDialog dialog;
    return dialog;
}

void TellUser(QWidget* owner, const std::string& text) {
    if (MessageHandler()) {
        MessageHandler()(text);
        return;
    }
    QMessageBox::warning(owner, owner ? owner->windowTitle() : QString(), QString::fromStdString(text));
}

std::string Lang(uint32_t id) { return LoadLangString(id); }

// Gives 1 when there is no application object, so callers need no null check.
int SendNotify(int code, intptr_t argument) {
    CLumekApp* app = TheApp();
    return app ? app->SendMainNotify(code, argument) : 1;
}

// The buffer's picture on a widget (its bottom row is first in memory).
void Blit(QWidget& widget, const ImageBuffer& buffer) {
    if (buffer.IsEmpty()) return;
    // This QImage wraps the buffer's memory without copying. mirrored() makes the flipped copy
    // that turns the bottom-up rows right side up.
    const QImage image(buffer.Pixels(), buffer.Width(), buffer.Height(), buffer.Stride(), QImage::Format_BGR888);
    QPainter painter(&widget);
    painter.drawImage(0, 0, image.mirrored(false, true));
}

std::string LowerAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The path with the extension ext (".csv") unless it ends with it already (any case).
std::string WithExtension(const std::string& path, const std::string& ext) {
    // The comparison ignores case. For example, "data.CSV" stays as it is, while "data" becomes
    // "data.csv".
    if (path.size() >= ext.size() && LowerAscii(path.substr(path.size() - ext.size())) == ext) return path;
    return path + ext;
}

// A title made fit for a file name.
std::string FileNameOf(std::string title) {
    // Path separators and characters that file names refuse each become '_'. For example, "A/B:1"
    // becomes "A_B_1".
    for (char& c : title)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            c = '_';
    return title;
}

int32_t Trunc(double v) {
    // Clamps to ±2^28 so far-off coordinates still fit an int. NaN fails the first test and gives
    // -(1 << 28); 3e9 gives 268435456.
    constexpr double kLimit = 1 << 28;
    if (!(v > -kLimit)) return -(1 << 28);
    if (!(v < kLimit)) return 1 << 28;
    return int32_t(v);
}

void SetToolButtons(const std::vector<int>& enabled) {
    CLumekApp* app = TheApp();
    if (app == nullptr) return;
    // Every button is cleared first. Only listed ids inside the tool-button range are then set;
    // any other id is ignored.
    for (int i = 0; i < kToolButtonCount; ++i) app->ToolButtonState[i] = 0;
    for (int id : enabled)
        if (id >= kToolButtonFirst && id < kToolButtonFirst + kToolButtonCount)
            app->ToolButtonState[id - kToolButtonFirst] = 1;
}

} // namespace

void SetChartMessageHandler(std::function<void(const std::string&)> handler) { MessageHandler() = std::move(handler); }

void CChartFrame::SetSettingsDialog(SettingsDialog dialog) { SettingsDialogHook() = std::move(dialog); }

// ---------------------------------------------------------------------------
// Shared

ChartFrameBase::ChartFrameBase(const std::string& title, ShapeList* list, CTemperatureBase* shape,
                               const ThermoTable* table, float emissivity, QWidget* parent)
    : QWidget(parent),
      title_(title),
      list_(list),
      listAlive_(list ? list->LifeToken() : std::weak_ptr<const void>()),
      shape_(shape),
      table_(table),
      emissivity_(emissivity) {
    // Each window takes its own copy of the application's chart settings when there is an
    // application; otherwise the default settings stay.
    if (CLumekApp* app = TheApp()) settings_ = app->ChartSettings;
    // paintEvent covers the whole widget, so Qt is told to skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QString::fromStdString(title_));
}

ChartFrameBase::~ChartFrameBase() {
    // The shape goes with its chart. The list's lock keeps a drawing pass of
    // the capture thread from running while it is removed.
    if (CTemperatureBase* shape = Shape()) list_->RemoveAndDelete(shape);
}

// The life token is checked first so list_ is never used after the list is destroyed. A shape that
// the list no longer holds also gives null.
CTemperatureBase* ChartFrameBase::Shape() const {
    if (listAlive_.expired() || list_ == nullptr || shape_ == nullptr) return nullptr;
    return list_->Contains(shape_) ? shape_ : nullptr;
}

// Once the list is gone, the table is no longer handed out.
const ThermoTable* ChartFrameBase::Table() const { return listAlive_.expired() ? nullptr : table_; }

void ChartFrameBase::OnActivated() {
    // The window is passed to the main window as an integer holding its ChildWindow pointer.
    SendNotify(NotifyChildActivated, reinterpret_cast<intptr_t>(static_cast<ChildWindow*>(this)));
    SetToolButtons(EnabledButtons());
    SendNotify(NotifyApplyButtonStates, 0);
}

void ChartFrameBase::CloseWindow() {
    // Inside an MDI subwindow, the subwindow is closed so its frame goes too; otherwise the widget
    // itself is closed.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

// Returns true after stopping the timer and closing. Callers return at once, which lets TimerTick
// dereference Shape() afterwards.
bool ChartFrameBase::ShapeGoneCloses() {
    if (Shape() != nullptr) return false;
    timer_.stop();
    CloseWindow();
    return true;
}

bool ChartFrameBase::SizeBuffer(ImageBuffer& buffer, int w, int h) {
    // An existing buffer is reused only when its size, depth and context all match; Create signals
    // success with 1.
    if (buffer.Width() == w && buffer.Height() == h && buffer.Bpp() == 24 && buffer.HasContext()) return true;
    return buffer.Create(w, h, 24) == 1;
}

void ChartFrameBase::Render() {
    // Sizes of at least 1x1 keep a collapsed widget from asking for an empty buffer.
    const int cx = std::max(width(), 1), cy = std::max(height(), 1);
    if (!SizeBuffer(back_, cx, cy)) return;
    back_.FillRect(nullptr, kWhite);
    Draw(back_, cx, cy);
}

void ChartFrameBase::paintEvent(QPaintEvent*) {
    Render();
    Blit(*this, back_);
}

void ChartFrameBase::closeEvent(QCloseEvent* event) {
    // Stopping the timer here means no tick runs on a closing window.
    SendNotify(NotifyDisableToolBox, 0);
    timer_.stop();
    event->accept();
}

// ---------------------------------------------------------------------------
// Curve chart

CChartFrame::CChartFrame(const std::string& title, ShapeList* list, CTemperatureBase* shape,
                         const ThermoTable* table, float emissivity, QWidget* parent)
    : ChartFrameBase(title, list, shape, table, emissivity, parent) {
    // The first callback runs on the composer's worker and draws the posted job. The second tells
    // this window that a picture is ready.
    composer_ = std::make_unique<PictureComposer>(
        [this](ImageBuffer& back, QPoint* at) {
            *at = QPoint(0, 0);
            return ComposePicture(back);
        },
        // The finished picture is taken up on this window's thread (dropped
        // when the window has gone meanwhile).
        [this] { QMetaObject::invokeMethod(this, [this] { PictureComposed(); }, Qt::QueuedConnection); });
    setMouseTracking(true);
    // Layout runs after the resize, so plot_ fits the first client size before any resize event
    // arrives.
    resize(kChartClientWidth, kChartClientHeight);
    Layout();
    timer_.start(kChartTimerMs, this);
}

CChartFrame::~CChartFrame() {
    // The worker reads the job only; it ends before the job goes.
    composer_->Stop();
}

uint64_t CChartFrame::PicturesComposed() const { return composer_->PicturesComposed(); }

void CChartFrame::Recompose() {
    // At most one job is in flight. A request made during a pass only sets the flag, and
    // PictureComposed posts again afterwards.
    pictureWanted_ = true;
    if (!pictureUnderWay_) PostPicture();
}

bool CChartFrame::PictureUpToDate() const {
    // True only when nothing is wanted or under way and the composer's picture has the widget's
    // size.
    return !pictureUnderWay_ && !pictureWanted_ && composer_->PictureRect().size() == size();
}

bool CChartFrame::PictureJob::SameAs(const PictureJob& other) const {
    const ChartCurves &a = curves, &b = other.curves;
    // Only reached after the point counts have compared equal in the chain below, so q is never
    // read past its end.
    const auto samePoints = [](const std::vector<CanvasPoint>& p, const std::vector<CanvasPoint>& q) {
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i].x != q[i].x || p[i].y != q[i].y) return false;
        return true;
    };
    // Thanks to && short-circuiting, memcmp runs only once the widths, heights and byte counts
    // match.
    return frame.Width() == other.frame.Width() && frame.Height() == other.frame.Height() &&
           frame.PixelBytes() == other.frame.PixelBytes() &&
           std::memcmp(frame.Pixels(), other.frame.Pixels(), frame.PixelBytes()) == 0 &&
           a.plot.left == b.plot.left && a.plot.top == b.plot.top && a.plot.right == b.plot.right &&
           a.plot.bottom == b.plot.bottom && a.leaveOutCovered == b.leaveOutCovered && a.ends == b.ends &&
           a.colours == b.colours && a.points.size() == b.points.size() && samePoints(a.points, b.points);
}

void CChartFrame::PostPicture() {
    // Cleared first, so a failed buffer below leaves nothing wanted; the picture then waits for
    // the next Recompose.
    pictureWanted_ = false;
    const int cx = std::max(width(), 1), cy = std::max(height(), 1);
    if (!SizeBuffer(frame_, cx, cy)) return;
    auto job = std::make_shared<PictureJob>();
    frame_.FillRect(nullptr, kWhite);
    DrawFrame(frame_, cx, cy);
    GatherCurves(job->curves);
    // The job gets its own in-memory copy of the frame, so the worker draws on pixels the GUI
    // thread no longer touches.
    if (job->frame.CreateInMemory(cx, cy, 24) != 1) return;
    std::memcpy(job->frame.Pixels(), frame_.Pixels(), frame_.PixelBytes());
    // The picture asked for last is this very one: the worker is spared
    // drawing it again (thousands of curves of a file no longer sampled).
    if (lastPosted_ && job->SameAs(*lastPosted_)) {
        // No request is made, so pictureUnderWay_ stays false and the repaint shows the composer's
        // current picture.
        update();
        return;
    }
    lastPosted_ = job;
    {
        std::lock_guard<std::mutex> hold(jobLock_);
        // Replaces any job the worker has not taken up yet, so only the newest one is drawn.
        job_ = std::move(job);
    }
    pictureUnderWay_ = true;
    composer_->Request();
}

bool CChartFrame::ComposePicture(ImageBuffer& back) {
    std::shared_ptr<const PictureJob> job;
    {
        std::lock_guard<std::mutex> hold(jobLock_);
        // The job is moved out, so each one is drawn once. A later call finds none and keeps the
        // earlier picture.
        job = std::move(job_);
    }
    // Without a job (none is asked for without one) the picture stays.
    if (!job) return !back.IsEmpty();
    const ImageBuffer& frame = job->frame;
    if (!SizeBuffer(back, frame.Width(), frame.Height())) return false;
    back.DrawBitsFrom(frame, nullptr, 0, 0);
    // Curves are clipped to the plot rectangle, so they never spill over the axes or legend copied
    // from the frame.
    CanvasClip clip(back.Canvas(), job->curves.plot);
    job->curves.Draw(back);
    return true;
}

void CChartFrame::PictureComposed() {
    pictureUnderWay_ = false;
    // A picture that could not be made is asked for again at the next change.
    if (composer_->PictureRect().isEmpty()) lastPosted_.reset();
    update();
    // Changes that came in while the worker was drawing are posted now.
    if (pictureWanted_) PostPicture();
}

// Used as the canvas for legend hit tests; its size follows the window, at least 1x1.
bool CChartFrame::MeasuringBuffer() { return SizeBuffer(frame_, std::max(width(), 1), std::max(height(), 1)); }

void CChartFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The worker's picture is shown only when it matches the window; a stale size falls through to
    // drawing here.
    if (composer_->PictureRect().size() == size()) {
        composer_->Paint(painter);
        return;
    }
    // No picture of this size yet (the first show, a resize under way): the
    // chart drawn here when its curves are few, else without its curves
    // until the worker has drawn them.
    const int cx = std::max(width(), 1), cy = std::max(height(), 1);
    if (!SizeBuffer(frame_, cx, cy)) return;
    frame_.FillRect(nullptr, kWhite);
    DrawFrame(frame_, cx, cy);
    ChartCurves curves;
    // Curves are drawn here only when gathering succeeded and their point count is within the
    // limit.
    if (GatherCurves(curves) && curves.points.size() <= kCurvePointsDrawnAtOnce) {
        CanvasClip clip(frame_.Canvas(), plot_);
        curves.Draw(frame_);
    }
    const QImage image(frame_.Pixels(), frame_.Width(), frame_.Height(), frame_.Stride(), QImage::Format_BGR888);
    painter.drawImage(0, 0, image.mirrored(false, true));
}

std::vector<int> CChartFrame::EnabledButtons() const { return {2000, 2001, 2013, 2014, 2018, 2022}; }

void CChartFrame::Layout() {
    // The legend width depends on the interface language.
    const bool english = TheApp() && TheApp()->Language == kLanguageEnglish;
    plot_ = ChartPlotRect(width(), height(), english ? kLegendWidthEnglish : kLegendWidthNarrow);
}

void CChartFrame::resizeEvent(QResizeEvent*) {
    Layout();
    // The plot is laid out again for the new size before a picture of that size is asked for.
    Recompose();
}

void CChartFrame::showEvent(QShowEvent*) {
    Recompose();
    // The frame keeps at least its smallest size while it is resized.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        // The subwindow's decoration size. For example, a 10x30 decoration with a 300x200 smallest
        // frame leaves a 290x170 smallest client size.
        const QSize frame = sub->size() - sub->contentsRect().size();
        setMinimumSize(std::max(kChartMinFrameWidth - frame.width(), 1),
                       std::max(kChartMinFrameHeight - frame.height(), 1));
    }
}

std::string CChartFrame::TimerTitle(uint32_t nowMs) const {
    const CTemperatureBase* shape = Shape();
    if (shape == nullptr) return title_;
    // The clock of the first sample, 00:00:00 until there is one.
    const pyr::SystemTime& c = shape->FirstClock;
    // The window title followed by the first sample's clock as [hh:mm:ss].
    std::string text = pyr::FormatC("%s [%02d:%02d:%02d] ", title_.c_str(), c.hour, c.minute, c.second);
    // The elapsed time counts from the first sample, so it waits for one.
    if (shape->ShowElapsed == 1 && shape->HasFirstSample()) {
        // Unsigned subtraction stays right across a tick-count wrap. For example, FirstTime
        // 0xFFFFFF00 and now 0x100 give 512 ms, which is 0 s.
        const uint32_t e = (nowMs - shape->FirstTime) / 1000;
        // Exactly 3600 s still uses the minutes form and exactly 60 s the seconds form. For
        // example, 3725 s gives 1 h, 2 min, 5 s.
        if (e > kSecondsPerHour)
            text = pyr::FormatC(Lang(kElapsedHoursId).c_str(), text.c_str(), int(e / kSecondsPerHour),
                                int(e % kSecondsPerHour / kSecondsPerMinute), int(e % kSecondsPerMinute));
        else if (e <= kSecondsPerMinute)
            text = pyr::FormatC(Lang(kElapsedSecondsId).c_str(), text.c_str(), int(e));
        else
            text = pyr::FormatC(Lang(kElapsedMinutesId).c_str(), text.c_str(), int(e / kSecondsPerMinute),
                                int(e % kSecondsPerMinute));
    }
    return text;
}

void CChartFrame::TimerTick() {
    if (ShapeGoneCloses()) return;
    setWindowTitle(QString::fromStdString(TimerTitle(pyr::TickCount())));
    // A drag ends when the mouse has left the window.
    if (dragZone_ != ZoneOutside && !rect().contains(mapFromGlobal(QCursor::pos()))) dragZone_ = ZoneOutside;
    // Shape() is not null here because ShapeGoneCloses returned false. Both ends move by the same
    // shift, so the shown time span keeps its width.
    const int shift = Shape()->ChartScroll(ranges_.XMin, ranges_.XMax);
    ranges_.XMin += shift;
    ranges_.XMax += shift;
    Recompose();
}

void CChartFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        TimerTick();
    else
        QWidget::timerEvent(event);
}

// The legend runs from the plot's right edge to the client's right edge, over the plot's height.
PixRect CChartFrame::LegendRect(int cx) const { return PixRect{plot_.right, plot_.top, cx, plot_.bottom}; }

void CChartFrame::DrawAxes(ImageBuffer& dc, int cy) {
    ImageCanvas& c = dc.Canvas();
    const int w = plot_.right - plot_.left, h = plot_.bottom - plot_.top;
    // Pixels per axis unit; the span is taken in double so the int subtraction cannot overflow.
    const double sx = double(w) / (double(ranges_.XMax) - ranges_.XMin);
    const double sy = double(h) / (double(ranges_.YMax) - ranges_.YMin);
    PenKeeper keep(dc);
    dc.SetPen(1, kAxisGrey);
    c.MoveTo(plot_.left, plot_.top);
    c.LineTo(plot_.left, plot_.bottom + kTickLength);
    c.MoveTo(plot_.left - kTickLength, plot_.bottom);
    c.LineTo(plot_.right, plot_.bottom);

    // Temperature labels and grid lines.
    const int th = c.TextExtent("0000").height;
    const int32_t s = TemperatureLabelStep(th, sy);
    if (s > 0) {
        // For example, YMin 25 with step 10 gives lines at 30, 40 and on, while they stay below
        // YMax.
        for (int64_t m = int64_t(s) * (ranges_.YMin / s + 1); m < ranges_.YMax; m += s) {
            // Measured up from the plot's bottom edge, because larger temperatures are drawn
            // higher.
            const int y = plot_.bottom - Trunc((m - ranges_.YMin) * sy);
            c.MoveTo(plot_.left - kTickLength, y);
            c.LineTo(plot_.right, y);
            const std::string label = TemperatureLabel(int32_t(m), s);
            const CanvasSize size = c.TextExtent(label);
            // The label is right-aligned kLabelGap left of the axis and centred on its grid line.
            c.Text(plot_.left - kLabelGap - size.width, y - size.height / 2, label, 0);
        }
    }

    // Time labels and ticks.
    const int tw = c.TextExtent(pyr::FormatC("%d", ranges_.XMax)).width;
    const int32_t step = TimeLabelStep(Settings().MinTime, Settings().MinTimeUnit, tw, sx);
    int lastRight = plot_.right + kUnitGap;
    if (step > 0) {
        // p counts tenths of a time unit. For example, XMin 0, XMax 60 and step 50 put ticks at 5,
        // 10, and so on up to 55.
        for (int64_t p = int64_t(ranges_.XMin) * 10 + step; p < int64_t(ranges_.XMax) * 10; p += step) {
            const int x = plot_.left + Trunc((p / 10.0 - ranges_.XMin) * sx);
            c.MoveTo(x, plot_.bottom);
            c.LineTo(x, plot_.bottom + kTickLength);
            const std::string label = TimeLabel(p, Settings().MinTimeUnit);
            const CanvasSize size = c.TextExtent(label);
            c.Text(x - size.width / 2, plot_.bottom + kLabelGap, label, 0);
            // Tracks the right edge of the rightmost label so the unit text follows the labels; it
            // starts kUnitGap right of the plot.
            lastRight = std::max(lastRight, x + size.width / 2);
        }
    }
    const std::string unit = Lang(Settings().MinTimeUnit == 1 ? kUnitMinutesId : kUnitSecondsId);
    // The unit is drawn only when the label row starts inside the client area.
    if (plot_.bottom + kLabelGap < cy) c.Text(lastRight, plot_.bottom + kLabelGap, unit, 0);
}

void CChartFrame::Draw(ImageBuffer& dc, int cx, int cy) {
    // The curves and the legend lie in rectangles of their own: drawn in
    // either order they give the same picture.
    DrawFrame(dc, cx, cy);
    ChartCurves curves;
    if (!GatherCurves(curves)) return;
    CanvasClip clip(dc.Canvas(), plot_);
    curves.Draw(dc);
}

bool CChartFrame::GatherCurves(ChartCurves& out) {
    out.Clear();
    CTemperatureBase* shape = Shape();
    // Fails with out cleared when the shape is gone or the plot has no area.
    if (shape == nullptr || plot_.right <= plot_.left || plot_.bottom <= plot_.top) return false;
    shape->GatherCurves(out, plot_.left, plot_.top, plot_.right, plot_.bottom, ranges_.YMin, ranges_.YMax,
                        ranges_.XMin, ranges_.XMax, Table(), Emissivity());
    return true;
}

void CChartFrame::DrawFrame(ImageBuffer& dc, int cx, int cy) {
    const int w = plot_.right - plot_.left, h = plot_.bottom - plot_.top;
    // Nothing is drawn while the window is too small to hold a plot.
    if (w <= 0 || h <= 0) return;
    // The strip under the mouse.
    if (hoverZone_ == ZoneTimeAxis) {
        // The first tenth of the time-axis strip, from the plot's left edge down to the client's
        // bottom.
        const PixRect first{plot_.left, plot_.bottom, plot_.left + w / 10, cy};
        const PixRect rest = ChartZoneRect(plot_, cx, cy, ZoneTimeAxis);
        dc.FillRect(&first, kTimeStripFirst);
        dc.FillRect(&rest, kTimeStripRest);
    } else if (hoverZone_ == ZoneTemperatureAxis) {
        // The last tenth of the temperature-axis strip, just above the plot's bottom edge.
        const PixRect last{0, plot_.bottom - h / 10, plot_.left, plot_.bottom};
        const PixRect rest = ChartZoneRect(plot_, cx, cy, ZoneTemperatureAxis);
        dc.FillRect(&last, kTemperatureStripLast);
        dc.FillRect(&rest, kTemperatureStripRest);
    }
    DrawAxes(dc, cy);
    CTemperatureBase* shape = Shape();
    if (shape == nullptr) return;
    // The legend is clipped to its own rectangle right of the plot.
    CanvasClip clip(dc.Canvas(), LegendRect(cx));
    shape->DrawLegend(dc, plot_.right, plot_.top, cx, plot_.bottom, Table(), Emissivity(), Settings().MinTUnit);
}

void CChartFrame::SetCursorFor(int zone, int x, int y) {
    switch (zone) {
    case ZonePlot: setCursor(Qt::OpenHandCursor); break;
    case ZoneTimeAxis: setCursor(Qt::SizeHorCursor); break;
    case ZoneTemperatureAxis: setCursor(Qt::SizeVerCursor); break;
    case ZoneLegend: {
        CTemperatureBase* shape = Shape();
        // The last argument is 0 for hover here and 1 on release; any non-zero answer counts as a
        // hit.
        const bool word = shape && MeasuringBuffer() &&
                          shape->HitLegend(frame_, plot_.right, plot_.top, width(), plot_.bottom, x, y, 0) != 0;
        setCursor(word ? Qt::PointingHandCursor : Qt::ArrowCursor);
        break;
    }
    case ZoneOther: setCursor(Qt::ArrowCursor); break;
    default: break;
    }
}

void CChartFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    const int zone = ChartZoneAt(plot_, width(), height(), p.x(), p.y());
    // A press on the legend starts no drag. A ZoneOther drag is recorded but changes no range in
    // mouseMoveEvent.
    if (zone == ZoneOther || zone == ZonePlot || zone == ZoneTimeAxis || zone == ZoneTemperatureAxis) {
        dragZone_ = zone;
        pressX_ = p.x() - plot_.left;
        pressY_ = p.y() - plot_.top;
        // Each move works from the ranges saved at the press plus the total offset, so steps do
        // not pile up.
        saved_ = ranges_;
    }
}

void CChartFrame::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const int zone = ChartZoneAt(plot_, width(), height(), p.x(), p.y());
    SetCursorFor(zone, p.x(), p.y());
    // A new hover zone needs a new picture, because DrawFrame colours the hovered axis strip.
    if (zone != hoverZone_) {
        hoverZone_ = zone;
        Recompose();
    }
    if (dragZone_ == ZoneOutside) return;
    const int w = plot_.right - plot_.left, h = plot_.bottom - plot_.top;
    const int x = p.x() - plot_.left, y = p.y() - plot_.top;
    switch (dragZone_) {
    case ZonePlot: ranges_ = PanChart(saved_, w, h, pressX_, pressY_, x, y); break;
    case ZoneTimeAxis: ranges_ = StretchTimeAxis(saved_, w, pressX_, x); break;
    case ZoneTemperatureAxis: ranges_ = StretchTemperatureAxis(saved_, h, pressY_, y); break;
    default: break;
    }
    // Leaving the zone ends the drag, after this move has applied.
    const PixRect r = ChartZoneRect(plot_, width(), height(), dragZone_);
    // Right and bottom edges are exclusive, matching a half-open rectangle.
    if (p.x() < r.left || p.x() >= r.right || p.y() < r.top || p.y() >= r.bottom) dragZone_ = ZoneOutside;
    Recompose();
}

void CChartFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragZone_ = ZoneOutside;
    const QPoint p = event->position().toPoint();
    CTemperatureBase* shape = Shape();
    if (shape == nullptr || !MeasuringBuffer()) return;
    // A release that hits the legend redraws the chart.
    if (shape->HitLegend(frame_, plot_.right, plot_.top, width(), plot_.bottom, p.x(), p.y(), 1) != 0) Recompose();
}

void CChartFrame::leaveEvent(QEvent*) {
    if (hoverZone_ == ZoneOutside) return;
    hoverZone_ = ZoneOutside;
    Recompose();
}

void CChartFrame::OnSettings() {
    if (!SettingsDialogHook()) return;
    ::ChartSettings copy = Settings();
    // The dialog edits a copy; a refusal leaves the window's settings untouched.
    if (!SettingsDialogHook()(this, copy)) return;
    // A negative label step is refused; the rest is taken.
    if (copy.MinTime < 0) copy.MinTime = Settings().MinTime;
    Settings() = copy;
    Recompose();
}

void CChartFrame::OnSave() {
    CTemperatureBase* shape = Shape();
    if (shape == nullptr) return;
    const std::string folder = TheApp() ? TheApp()->DocumentsFolder : std::string();
    const pyr::SystemTime& c = shape->FirstClock;
    // For example, title "A/B" with first sample 09:05:07 gives folder + "A_B [090507]".
    std::string path = pyr::FormatC("%s%s [%02d%02d%02d]", folder.c_str(), FileNameOf(title_).c_str(), c.hour,
                                    c.minute, c.second);
    int filter = 0;
    if (!ShowFileDialog(this, &path, Lang(kSaveTitleId), Lang(kSaveFilterId), 0, "csv", &filter)) return;
    if (filter == 0) {
        // The dialog did not say which filter: the typed extension decides.
        const std::string lower = LowerAscii(path);
        // For example, a typed "run.PNG" lowers to "run.png" and picks the PNG filter; anything
        // but .acp or .png is saved as CSV.
        filter = lower.ends_with(".acp") ? kFilterMeasure : lower.ends_with(".png") ? kFilterPng : kFilterCsv;
    }
    // The message names the path with the extension that SaveAs actually used.
    if (!SaveAs(path, filter)) TellUser(this, Lang(kSaveFailedId) + "\n" + ChartSavePath(path, filter));
}

std::string CChartFrame::ChartSavePath(const std::string& path, int filter) {
    switch (filter) {
    case kFilterCsv: return WithExtension(path, ".csv");
    case kFilterMeasure: return WithExtension(path, ".acp");
    case kFilterPng: return WithExtension(path, ".png");
    // An unknown filter keeps the path, and SaveAs then returns false.
    default: return path;
    }
}

bool CChartFrame::SaveAs(const std::string& chosen, int filter) {
    CTemperatureBase* shape = Shape();
    if (shape == nullptr) return false;
    const std::string path = ChartSavePath(chosen, filter);
    switch (filter) {
    case kFilterCsv:
        return shape->ExportCsv(path, Table(), Emissivity(), Settings().MinTUnit, Settings().Format) == 1;
    case kFilterMeasure: return shape->SaveToFile(path) == 1;
    case kFilterPng: {
        // The picture on the screen; drawn here when there is none of the window's size.
        ImageBuffer shown;
        // The worker's picture is saved only when it is the window's size; otherwise Render draws
        // the full chart, all curves included, into back_.
        if (composer_->CopyPicture(shown, nullptr) && shown.Width() == width() && shown.Height() == height())
            return SaveImageFile(path, shown, kPictureQuality) == 1;
        Render();
        return SaveImageFile(path, back_, kPictureQuality) == 1;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Value table

CChartTFrame::CChartTFrame(const std::string& title, ShapeList* list, CTemperatureBase* shape,
                           const ThermoTable* table, float emissivity, QWidget* parent)
    : ChartFrameBase(title, list, shape, table, emissivity, parent) {
    composer_ = std::make_unique<PictureComposer>(
        [this](ImageBuffer& back, QPoint* at) {
            *at = QPoint(0, 0);
            return ComposePicture(back);
        },
        // The finished picture is taken up on this window's thread (dropped
        // when the window has gone meanwhile).
        [this] { QMetaObject::invokeMethod(this, [this] { PictureComposed(); }, Qt::QueuedConnection); });
    setMouseTracking(true);
    // No Layout here: the table is drawn over the whole client area.
    resize(kChartTClientWidth, kChartTClientHeight);
    timer_.start(kChartTTimerMs, this);
}

CChartTFrame::~CChartTFrame() {
    // The worker reads the job only; it ends before the job goes.
    composer_->Stop();
}

std::vector<int> CChartTFrame::EnabledButtons() const { return {2000, 2001, 2018, 2022}; }

void CChartTFrame::TimerTick() {
    if (ShapeGoneCloses()) return;
    // The table's title carries no clock, unlike the curve chart's.
    setWindowTitle(QString::fromStdString(title_));
    Recompose();
}

void CChartTFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        TimerTick();
    else
        QWidget::timerEvent(event);
}

uint64_t CChartTFrame::PicturesComposed() const { return composer_->PicturesComposed(); }

bool CChartTFrame::PictureUpToDate() const {
    return !pictureWanted_ && !pictureUnderWay_ && composer_->PictureRect().size() == size();
}

void CChartTFrame::Recompose() {
    pictureWanted_ = true;
    if (!pictureUnderWay_) PostPicture();
}

bool CChartTFrame::GatherCells(ValueTableCells& out) {
    out.Clear();
    CTemperatureBase* shape = Shape();
    const int cx = std::max(width(), 1), cy = std::max(height(), 1);
    // back_, sized to the window, goes to the shape along with the table's area.
    if (shape == nullptr || !SizeBuffer(back_, cx, cy)) return false;
    const ::ChartSettings& s = Settings();
    shape->GatherValueTable(out, back_, 0, 0, cx, cy, Table(), Emissivity(), s.MinTUnit,
                            ChartFonts{s.FontMin, s.FontMax, s.FontAvg});
    return true;
}

void CChartTFrame::PostPicture() {
    pictureWanted_ = false;
    auto cells = std::make_shared<ValueTableCells>();
    // The result is ignored: without a shape the cells stay cleared and an empty table is posted.
    GatherCells(*cells);
    TableJob job{std::max(width(), 1), std::max(height(), 1), std::move(cells)};
    // Between samples the table stays as it is: the picture asked for last shows it.
    if (posted_.cells && job.width == posted_.width && job.height == posted_.height && *job.cells == *posted_.cells)
        return;
    posted_ = job;
    {
        std::lock_guard<std::mutex> hold(jobLock_);
        // A job the worker has not taken up yet is replaced.
        job_ = std::make_unique<TableJob>(std::move(job));
    }
    pictureUnderWay_ = true;
    composer_->Request();
}

bool CChartTFrame::ComposePicture(ImageBuffer& back) {
    std::unique_ptr<TableJob> job;
    {
        std::lock_guard<std::mutex> hold(jobLock_);
        job = std::move(job_);
    }
    // Without a job (none is asked for without one) the picture stays.
    if (!job) return !back.IsEmpty();
    if (!SizeBuffer(back, job->width, job->height)) return false;
    back.FillRect(nullptr, kWhite);
    job->cells->Draw(back);
    return true;
}

void CChartTFrame::PictureComposed() {
    pictureUnderWay_ = false;
    // A picture that could not be made is asked for again at the next change.
    if (composer_->PictureRect().isEmpty()) posted_ = TableJob{};
    update();
    if (pictureWanted_) PostPicture();
}

void CChartTFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (composer_->PictureRect().size() == size()) {
        composer_->Paint(painter);
        return;
    }
    // No picture of this size yet (the first show, a resize under way): the
    // table drawn here when its values are few, else without them until the
    // worker has drawn them.
    ValueTableCells cells;
    GatherCells(cells);
    // Too many values are dropped for this direct drawing, and the rest of the table is still
    // drawn.
    if (cells.values.size() > kValuesDrawnAtOnce) cells.values.clear();
    const int cx = std::max(width(), 1), cy = std::max(height(), 1);
    if (!SizeBuffer(back_, cx, cy)) return;
    back_.FillRect(nullptr, kWhite);
    cells.Draw(back_);
    const QImage image(back_.Pixels(), back_.Width(), back_.Height(), back_.Stride(), QImage::Format_BGR888);
    painter.drawImage(0, 0, image.mirrored(false, true));
}

void CChartTFrame::resizeEvent(QResizeEvent*) { Recompose(); }

void CChartTFrame::showEvent(QShowEvent*) { Recompose(); }

// Used by Render; the table's own paintEvent draws from gathered cells instead.
void CChartTFrame::Draw(ImageBuffer& dc, int cx, int cy) {
    CTemperatureBase* shape = Shape();
    if (shape == nullptr) return;
    const ::ChartSettings& s = Settings();
    shape->DrawValueTable(dc, 0, 0, cx, cy, Table(), Emissivity(), s.MinTUnit,
                          ChartFonts{s.FontMin, s.FontMax, s.FontAvg});
}

void CChartTFrame::mouseMoveEvent(QMouseEvent* event) {
    CTemperatureBase* shape = Shape();
    const QPoint p = event->position().toPoint();
    // A hover test needs a drawn back_; mode 0 here, 1 on release.
    const bool header =
        shape && !back_.IsEmpty() && shape->HitValueTable(back_, 0, 0, width(), height(), p.x(), p.y(), 0) != 0;
    setCursor(header ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CChartTFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    CTemperatureBase* shape = Shape();
    const QPoint p = event->position().toPoint();
    // A release that hits the table redraws it.
    if (shape && !back_.IsEmpty() && shape->HitValueTable(back_, 0, 0, width(), height(), p.x(), p.y(), 1) != 0)
        Recompose();
}
