#include "measure/gui/PlayFrame.h"

#include "app/ColorScale.h"
#include "app/LumekApp.h"
#include "app/MainNotify.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/LoadingDlg.h"
#include "app/gui/MainFrame.h"
#include "imaging/PictureFiles.h"
#include "measure/PictureSaving.h"
#include "app/gui/LogoBand.h"
#include "capture/LiveExports.h"
#include "capture/RecordWriter.h"
#include "capture/RecordingFormat.h"
#include "capture/gui/AreaCsvExport.h"
#include "capture/gui/ViewWidgets.h"
#include "measure/gui/SaveAviDlg.h"
#include "platform/Number.h"

#include <QCloseEvent>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// Strings of the title's time text and of the dialogs.
constexpr uint32_t kSecondsId = 5601, kMinutesId = 5602, kHoursId = 5603, kInProgressId = 5611;
constexpr uint32_t kShapeTitleBaseId = 5401;
constexpr uint32_t kLoadMeasureTitleId = 5502, kLoadMeasureFilterId = 5410;
// The pen of the shapes: solid red, 2 pixels.
constexpr ColorRef kShapePen = 0x0000FF;
constexpr int kShapePenWidth = 2;

std::string NameOf(const std::string& path) { return SaveStem(path); }

} // namespace

CPlayFrame::CPlayFrame(CLumekApp& app, const std::string& path, PlaybackClock clock, QWidget* parent)
    : QWidget(parent), app_(app), path_(path), core_(std::move(clock)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    save_ = app.ImageSaveSettings;
    measure_ = app.MeasureSettings;
    view_ = new PictureView(ViewRules{false, true}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->picture = [this] { return &core_.Shown(); };
    // The shapes (thousands of points, each with its label) are drawn on the
    // view's worker; the rubber band and the read-out, which follow the
    // mouse, over the finished picture as it is painted.
    view_->drawOverlays = [this](ImageBuffer& b, double ox, double oy, double sx, double sy) {
        DrawMouseOverlays(b, ox, oy, sx, sy);
    };
    view_->ComposeAside(
        [this](ImageBuffer& b, double ox, double oy, double sx, double sy) { DrawShapes(b, ox, oy, sx, sy); },
        [this] { return core_.Shapes().OutlineVersion(); }, [this] { return core_.PictureVersion(); });
    view_->currentTool = [this] { return app_.CurrentTool; };
    view_->onPress = [this](QMouseEvent* e, QPointF p) { MousePress(e, p); };
    view_->onRelease = [this](QMouseEvent* e, QPointF p) { MouseRelease(e, p); };
    view_->onMove = [this](QMouseEvent* e, QPointF p) { MouseMove(e, p); };
    view_->onVisibleChanged = [this] { PublishVisible(); };
    view_->onZoomChanged = [this] {
        if (IsViewSource()) app_.ViewLink.ZoomChanged = 1;
    };
    core_.onTableChanged = [this] {
        if (app_.ColorBoxLink.Range == &core_.ColorState()) {
            app_.ColorBoxLink.Table = &core_.Table();
            app_.SendMainNotify(NotifyRefreshColorBox);
        }
    };
    if (!core_.Open(path)) ShowWhyNotOpened();
    setWindowTitle(QString::fromStdString(NameOf(path)));
    playTimer_.setInterval(kPlaybackTickMs);
    playTimer_.setTimerType(Qt::PreciseTimer);
    connect(&playTimer_, &QTimer::timeout, this, &CPlayFrame::OnPlayTimer);
    titleTimer_.setInterval(kPlaybackTitleTickMs);
    connect(&titleTimer_, &QTimer::timeout, this, &CPlayFrame::OnTitleTimer);
    titleTimer_.start();
    if (core_.IsPlaying()) playTimer_.start();
    frameCountField_ = core_.FrameCount();
    OnTitleTimer();
}

void CPlayFrame::WaitForFinishingTake(QWidget* owner, const std::string& path, uint32_t waitMs) {
    if (!RecordWriter::IsFinishing(path)) return;
    CLoadingDlg::RunWithWorker(owner, nullptr, nullptr, [&path, waitMs] { RecordWriter::WaitForTake(path, waitMs); });
}

void CPlayFrame::ShowWhyNotOpened() {
    // A take this program still records or finishes holds its file; any
    // other reason is the reader's.
    std::string why;
    if (RecordWriter::IsWriting(path_))
        why = app_.LoadString(kTakeStillWritingId) + "\n" + path_;
    else
        why = app_.LoadString(kFileNotOpenedId) + "\n" + path_ + "\n" + core_.Error();
    whyNotOpened_ = new QLabel(QString::fromStdString(why), view_->viewport());
    whyNotOpened_->setWordWrap(true);
    whyNotOpened_->setAlignment(Qt::AlignCenter);
    whyNotOpened_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    whyNotOpened_->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 180); padding: 8px; }"));
    whyNotOpened_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(view_->viewport());
    layout->addStretch();
    layout->addWidget(whyNotOpened_);
    layout->addStretch();
}

QString CPlayFrame::WhyNotOpened() const { return whyNotOpened_ ? whyNotOpened_->text() : QString(); }

void CPlayFrame::closeEvent(QCloseEvent* event) {
    app_.SendMainNotify(NotifyDisableToolBox);
    event->accept();
}

CPlayFrame::~CPlayFrame() {
    // The view's worker draws the shapes: a drawing under way is called off
    // at its next point (the window goes at once, whatever the shapes), and
    // the worker ends before the shapes do.
    core_.Shapes().Active = 0;
    view_->StopComposing();
    playTimer_.stop();
    titleTimer_.stop();
    const auto list = static_cast<MeasureListRef>(&core_.Shapes());
    app_.SendMainNotify(NotifyCloseCharts, reinterpret_cast<intptr_t>(list));
    app_.SendMainNotify(NotifyCloseChartTs, reinterpret_cast<intptr_t>(list));
    if (app_.ShapeBeingDrawn && app_.DrawingView == this) app_.DrawingView = nullptr;
    app_.ViewLink.Withdraw(this);
    if (app_.ColorBoxLink.Range == &core_.ColorState()) {
        app_.CameraButtonOn = 0;
        app_.Recording = 0;
        app_.SendMainNotify(NotifyRefreshToolBox);
        app_.ColorBoxLink = ColorBoxLink{};
        app_.SendMainNotify(NotifyRefreshColorBox);
    }
}

bool CPlayFrame::IsViewSource() const { return app_.ViewLink.Source == static_cast<const void*>(this); }

void CPlayFrame::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (firstShow_) {
        firstShow_ = false;
        // Sizing with Shift held keeps the picture's proportions.
        sizing_ = new ProportionalSizing(
            parentWidget() ? parentWidget() : this, this, [this] { return view_->PictureSize(); },
            [this] { return LogoBandHeight(&app_); });
        // Once the child's frame is laid out around this widget.
        QTimer::singleShot(0, this, [this] { FitWindow(-1, -1); });
    }
}

// ---- clock ----

void CPlayFrame::OnPlayTimer() {
    if (!core_.IsPlaying()) return;
    const bool shown = core_.Tick();
    framePosField_ = core_.ShownFrame();
    speedField_ = core_.Speed();
    if (shown) {
        const uint64_t now = core_.Now();
        if (now - previewTick_ > uint64_t(kPlaybackPreviewMs)) {
            previewTick_ = now;
            if (IsViewSource()) CopyPreview();
        }
        view_->viewport()->update();
    }
}

void CPlayFrame::OnTitleTimer() {
    PlaybackTitleWords w;
    w.hours = app_.LoadString(kHoursId);
    w.minutes = app_.LoadString(kMinutesId);
    w.seconds = app_.LoadString(kSecondsId);
    w.tail = app_.LoadString(kInProgressId);
    const QString title = QString::fromStdString(PlaybackTitle(NameOf(path_), core_.FrameCount(), core_.FrameTime(),
                                                               core_.LastFrameTime(), core_.StartTime(), w));
    if (title != windowTitle()) setWindowTitle(title);
    // A pan whose button was let go outside the view ends here.
    if (view_->Panning() && !view_->ViewArea().contains(view_->viewport()->mapFromGlobal(QCursor::pos())))
        view_->EndPan();
}

void CPlayFrame::Play() {
    core_.Play();
    if (core_.IsPlaying() && !playTimer_.isActive()) playTimer_.start();
    speedField_ = core_.Speed();
}

void CPlayFrame::Pause() {
    core_.Pause();
    playTimer_.stop();
    speedField_ = core_.Speed();
}

void CPlayFrame::StepSpeed(int step) {
    core_.StepSpeed(step);
    speedField_ = core_.Speed();
}

void CPlayFrame::SeekFrame(int frame) {
    core_.SeekFrame(frame);
    framePosField_ = core_.ShownFrame();
    if (IsViewSource()) CopyPreview();
    view_->viewport()->update();
}

void CPlayFrame::Jump(int seconds) {
    core_.Jump(seconds);
    if (!core_.IsPlaying()) playTimer_.stop();
    framePosField_ = core_.ShownFrame();
    view_->viewport()->update();
}

// ---- view ----

void CPlayFrame::SetZoom(int zoom) { view_->SetZoom(zoom); }

void CPlayFrame::Refresh() { view_->ScrollToPicture(app_.ViewLink.Visible.left, app_.ViewLink.Visible.top); }

void CPlayFrame::FitWindow(int width, int height) { view_->FitWindow(*this, width, height); }

void CPlayFrame::PublishVisible() {
    if (!IsViewSource()) return;
    app_.ViewLink.Visible = view_->GetSourceRect();
    app_.ViewLink.PreviewState = 1;
}

void CPlayFrame::CopyPreview() {
    ViewLink& v = app_.ViewLink;
    v.Preview = std::make_shared<const ImageBuffer>(core_.Shown());
    v.PreviewState = 1;
}

void CPlayFrame::PublishViewLink() {
    ViewLink& v = app_.ViewLink;
    if (!v.NavigatorShown) return;
    CopyPreview();
    v.Source = this;
    v.Visible = view_->GetSourceRect();
    frameCountField_ = core_.FrameCount();
    framePosField_ = core_.ShownFrame();
    speedField_ = core_.Speed();
    v.Zoom = view_->ZoomField();
    v.FrameCount = &frameCountField_;
    v.FramePos = &framePosField_;
    v.Speed = &speedField_;
    v.PreviewState = v.ZoomChanged = v.PlayControls = 1;
}

void CPlayFrame::UpdateToolbox() {
    for (int i = 0; i < kToolButtonCount; ++i) app_.ToolButtonState[i] = 1;
    for (int id : {2001, 2012, 2013, 2019, 2022, 2023}) app_.ToolButtonState[id - kToolButtonFirst] = 0;
    const int playable = core_.CanPlay() ? 1 : 0;
    app_.ToolButtonState[2000 - kToolButtonFirst] = playable;
    app_.ToolButtonState[2015 - kToolButtonFirst] = playable;
    app_.SendMainNotify(NotifyApplyButtonStates);
}

void CPlayFrame::OnActivated() {
    app_.ColorBoxLink.Range = &core_.ColorState();
    app_.ColorBoxLink.Table = &core_.Table();
    app_.ColorBoxLink.Counter = nullptr;
    app_.ColorBoxLink.Palette = core_.ColorState().Type;
    app_.CameraButtonOn = 1;
    app_.SendMainNotify(NotifyRefreshColorBox);
    PublishViewLink();
    UpdateToolbox();
}

void CPlayFrame::SetPaletteIndex(int index) {
    core_.ColorState().Type = ((index % kColorTableTypeCount) + kColorTableTypeCount) % kColorTableTypeCount;
    PublishViewLink();
    LoadPalette();
    RefreshPalette();
    app_.ColorBoxLink.Palette = core_.ColorState().Type;
}

void CPlayFrame::LoadPalette() { LoadColorTable(core_.ColorState().Palette, core_.ColorState().Type); }

void CPlayFrame::RefreshPalette() {
    // A still picture is drawn again at once; a playing recording picks the
    // colours up with its next frame.
    if (core_.IsPlaying()) return;
    core_.RenderFrame();
    view_->viewport()->update();
    if (IsViewSource()) CopyPreview();
}

// ---- overlays and mouse ----

void CPlayFrame::DrawShapes(ImageBuffer& part, double ox, double oy, double sx, double sy) {
    part.SetPen(kShapePenWidth, kShapePen);
    core_.Shapes().DrawAll(part, ox, oy, sx, sy);
}

void CPlayFrame::DrawMouseOverlays(ImageBuffer& part, double ox, double oy, double sx, double sy) {
    // Over the shapes, in the pen they were drawn with.
    part.SetPen(kShapePenWidth, kShapePen);
    if (app_.ShapeBeingDrawn && (app_.DrawingView == nullptr || app_.DrawingView == this))
        app_.ShapeBeingDrawn->DrawRubberBand(part, ox, oy, sx, sy, cursor_.x(), cursor_.y());
    const int mode = app_.CursorTempMode;
    const QSize pic = view_->PictureSize();
    if ((mode != 0 && mode != 1) || !(readout_.x() >= 0 && readout_.x() < pic.width() && readout_.y() >= 0 &&
                                      readout_.y() < pic.height()))
        return;
    const int X = int((readout_.x() - ox) * sx), Y = int((readout_.y() - oy) * sy);
    if (mode == 0) {
        part.SetPen(measure_.LineSize, measure_.LineColor);
        part.Canvas().MoveTo(X, 0);
        part.Canvas().LineTo(X, int(pic.height() * sy));
        part.Canvas().MoveTo(0, Y);
        part.Canvas().LineTo(int(pic.width() * sx), Y);
    }
    const uint16_t raw =
        reinterpret_cast<const uint16_t*>(core_.Raw().Row(int(readout_.y())))[int(readout_.x())];
    const float t = core_.Table().RawToTemperature(raw, 1.0f);
    std::string text;
    if (t == kNoTemperature) {
        text = "---";
    } else if (measure_.Unit >= 0 && measure_.Unit <= 2) {
        const char* formats[] = {"%.0f", "%.1f", "%.2f"};
        text = pyr::FormatDouble(formats[measure_.Unit], double(t));
    }
    part.SelectFont(measure_.Font);
    const ColorRef white = 0xFFFFFF;
    part.Canvas().Text(X + 1, Y - 20, text, white);
    part.Canvas().Text(X, Y - 19, text, white);
    part.Canvas().Text(X + 1, Y - 19, text, white);
    part.Canvas().Text(X, Y - 20, text, measure_.TextColor);
}

void CPlayFrame::MouseMove(QMouseEvent*, QPointF p) {
    cursor_ = p;
    if (showReadout_) {
        readout_ = p;
        if (!core_.IsPlaying()) view_->viewport()->update();
    }
    if (view_->Panning()) return;
    if (dragActive_ && dragShape_) {
        // Under the list's lock, so the picture of the moved shape is composed again.
        core_.Shapes().ChangeShapes([&] { dragShape_->SetVertex(dragVertex_, p.x(), p.y()); });
        view_->viewport()->setCursor(Qt::SizeAllCursor);
        view_->viewport()->update();
        return;
    }
    // Over a handle the size-all pointer; elsewhere the tool's, as the view set it.
    for (const auto& s : core_.Shapes())
        if (s->HitVertex(p.x(), p.y()) != -1) {
            view_->viewport()->setCursor(Qt::SizeAllCursor);
            break;
        }
    if (app_.ShapeBeingDrawn && !core_.IsPlaying()) view_->viewport()->update();
}

void CPlayFrame::MousePress(QMouseEvent* e, QPointF p) {
    if (e->button() != Qt::RightButton) return;
    for (const auto& s : core_.Shapes()) {
        const int v = s->HitVertex(p.x(), p.y());
        if (v != -1) {  // the last shape hit wins
            dragActive_ = true;
            dragShape_ = s.get();
            dragVertex_ = v;
        }
    }
}

void CPlayFrame::MouseRelease(QMouseEvent* e, QPointF p) {
    const int tool = app_.CurrentTool;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool mine = app_.ShapeBeingDrawn && (app_.DrawingView == nullptr || app_.DrawingView == this);
    const QSize pic = view_->PictureSize();
    if (e->button() == Qt::LeftButton) {
        if (tool >= ToolDot && tool <= ToolPolygon && mine) {
            if (p.x() >= 0 && p.x() < pic.width() && p.y() >= 0 && p.y() < pic.height()) {
                CTemperatureBase* shape = app_.ShapeBeingDrawn;
                if (shape->AddVertex(p.x(), p.y()) == 1) {
                    shape->Fill(core_.Raw());
                    FinishShape(shape, ctrl);
                } else {
                    app_.DrawingView = this;
                }
            }
            view_->viewport()->update();
        }
        return;
    }
    if (e->button() != Qt::RightButton) return;
    if (dragActive_) {
        if (dragShape_) core_.Shapes().ChangeShapes([&] { dragShape_->Fill(core_.Raw()); });
        dragActive_ = false;
        dragShape_ = nullptr;
    } else if (tool == ToolDot || tool == ToolPolygon) {
        // Before the first vertex there is nothing to close: the first one
        // placed here made this window the drawing view (the points shape
        // keeps its dots apart from the area shapes' points).
        if (app_.ShapeBeingDrawn && app_.DrawingView == this) {
            app_.ShapeBeingDrawn->Fill(core_.Raw());
            FinishShape(app_.ShapeBeingDrawn, ctrl);
        }
    } else {
        showReadout_ = !showReadout_;
    }
    view_->viewport()->update();
}

void CPlayFrame::FinishShape(CTemperatureBase* shape, bool ctrl) {
    if (!shape) return;
    core_.Shapes().Add(shape);
    if (app_.ShapeBeingDrawn == shape) app_.ShapeBeingDrawn = nullptr;
    const std::string title = app_.LoadString(kShapeTitleBaseId + uint32_t(std::max(app_.CurrentTool, 0)));
    app_.CurrentTool = ToolNone;
    app_.DrawingView = nullptr;
    app_.SendMainNotify(NotifyRefreshToolBox);
    ScanAndChart(shape, title, ctrl);
}

void CPlayFrame::ScanAndChart(CTemperatureBase* shape, const std::string& title, bool ctrl) {
    // The shape's history is complete before its chart opens: while the scan
    // worker appends to it nothing else reads it.
    if (ctrl) {
        shape->Live = 1;
    } else {
        shape->ShowElapsed = 0;
        ScanRecording({shape});
    }
    CMainFrame* main = CMainFrame::Instance();
    if (!main || !core_.Shapes().Contains(shape)) return;
    const auto list = static_cast<MeasureListRef>(&core_.Shapes());
    if (ctrl)
        main->OpenChartTFrame(title, list, shape, &core_.Table());
    else
        main->OpenChartFrame(title, list, shape, &core_.Table());
}

void CPlayFrame::OnLoadMeasureFile() {
    std::string path;
    if (ShowFileDialog(this, &path, app_.LoadString(kLoadMeasureTitleId), app_.LoadString(kLoadMeasureFilterId), 1) !=
        1)
        return;
    CTemperatureBase* shape = core_.Shapes().CreateFromFile(path);
    if (!shape) return;
    app_.GetShapeSampleInterval(shape);
    shape->Fill(core_.Raw());
    const bool ctrl = QApplication::keyboardModifiers() & Qt::ControlModifier;
    // Titled with the shape's own word, as a shape drawn by hand is, whatever
    // tool is chosen now.
    const std::string title = app_.LoadString(kShapeTitleBaseId + uint32_t(ShapeTool(shape->TypeCode)));
    app_.SendMainNotify(NotifyRefreshToolBox);
    ScanAndChart(shape, title, ctrl);
    view_->viewport()->update();
}

void CPlayFrame::ScanRecording(const std::vector<CTemperatureBase*>& shapes) {
    if (core_.FrameCount() <= 0 || shapes.empty()) return;
    const bool wasPlaying = core_.IsPlaying();
    if (wasPlaying) Pause();
    // The progress window cannot be dismissed: the shapes get their whole
    // history, and nothing else of the program may change them while the
    // worker feeds them (the window is modal to the whole program).
    PlaybackScan scan(core_, shapes);
    CLoadingDlg::RunWithWorker(this, scan.ProgressCounter(), scan.TotalCounter(), [&scan] { scan.ScanWorker(); });
    if (wasPlaying) Play();
}

// ---- saving ----

void CPlayFrame::TellSaveFailed(const std::string& path) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(app_.LoadString(kSaveFailedId) + "\n" + path));
}

CPlayFrame::FrameCopy CPlayFrame::CopyShownFrame() {
    FrameCopy copy;
    copy.shown.CopyFrom(core_.Shown());
    copy.range = core_.ColorState();
    copy.raw.CopyFrom(core_.Raw());
    copy.table = &core_.Table();
    return copy;
}

bool CPlayFrame::SaveFrame(const FrameCopy& frame, const std::string& path, int kind) {
    bool ok = false;
    if (kind == SavePyi) {
        ok = !frame.raw.IsEmpty() && frame.table && WriteRawImage(path, frame.raw, *frame.table);
    } else if (kind == SaveCsv) {
        // The CSV dialog and its files tell their own failures.
        return frame.table && ExportAreaCsvWithDialog(this, path, frame.raw, *frame.table,
                                                      frame.shown.IsEmpty() ? nullptr : &frame.shown);
    } else if (kind >= SaveBmp && kind <= SavePng) {
        ImageBuffer composed;
        ColorTableState range = frame.range;
        ColorBoxLink link;
        link.Range = &range;
        link.Table = frame.table;
        link.Palette = range.Type;
        ok = ComposeWithColorScale(composed, frame.shown, link) == 1 &&
             SaveImageFile(path, composed, kSavedJpegQuality) > 0;
    }
    if (!ok) TellSaveFailed(path);
    return ok;
}

void CPlayFrame::OnSave() {
    // The frame on screen now is the one saved, however long the dialog
    // stays open while the recording plays on.
    const FrameCopy frame = CopyShownFrame();
    const pyr::SystemTime now = pyr::LocalTimeNow();
    const std::string proposal = ProposedSavePath(save_, now);
    int kind = std::clamp(save_.NameType, 0, kSaveKindCount - 1);
    std::string path;
    int nextNumber = -1;  // the name number after this save, when it uses one
    if (save_.NameFlg == 0) {
        std::string chosen = proposal;
        int filter = kind + 1;  // the dialog opens on the kind of the settings
        const std::string title = app_.LoadString(kSaveTitleId);
        if (ShowFileDialog(this, &chosen, title, app_.LoadString(kSaveFilterId), 0, "bmp", &filter) != 1) return;
        if (filter >= 1 && filter <= kSaveKindCount) kind = filter - 1;
        path = WithSaveExtension(chosen, kind);
        // A file of the name written, other than the one the dialog asked
        // about, is replaced only when the operator says so.
        if (!MayWriteChosenFile(this, title, chosen, path)) return;
        if (save_.NameNaming == 1 && SaveStem(path) == save_.NameBase + std::to_string(save_.NameNumber))
            nextNumber = save_.NameNumber + 1;
    } else {
        if (proposal.empty()) return;
        // Without a dialog nobody is asked: a numbered name that is taken is
        // passed over, as the live window does.
        int number = save_.NameNumber;
        const auto next =
            NextPicturePath(save_.AutoszDir, save_.NameNaming, save_.NameBase, &number, SaveExtension(kind), now);
        if (!next) {
            TellSaveFailed(proposal + SaveExtension(kind));
            return;
        }
        path = *next;
        if (save_.NameNaming == 1) nextNumber = number + 1;
    }
    if (SaveFrame(frame, path, kind) && nextNumber >= 0) save_.NameNumber = nextNumber;
}

void CPlayFrame::ExportAvi() {
    // The AVI dialog reads its frames from a PlaybackAviSource of this window:
    // its own position, buffers and range, so the window stays as it is.
    Pause();
    if (!core_.CanPlay()) return;  // a video needs at least two frames
    PlaybackAviSource source(core_);
    CSaveAviDlg dlg(this);
    dlg.FileName = AviBasePath(path_) + ".avi";
    dlg.Width = source.Width();
    dlg.Height = source.Height();
    dlg.FrameCount = int32_t(std::min<int64_t>(source.FrameCount(), INT32_MAX));
    dlg.FramesPerSecond = int32_t(source.FramesPerSecond());
    dlg.FrameSource = [&source](ImageBuffer& frame) { return source.ReadAviFrame(frame); };
    dlg.exec();
}
