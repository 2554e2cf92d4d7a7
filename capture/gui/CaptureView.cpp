// The live window's view: zoom, scroll bars, the navigator's link, and the
// picture composed with its overlays.
#include "capture/gui/CaptureFrm.h"

#include "app/ColorScale.h"
#include "app/LumekApp.h"
#include "app/gui/LogoBand.h"
#include "app/gui/ToolOffset.h"
#include "capture/gui/CaptureFrmParts.h"
#include "platform/Number.h"
#include "platform/StartupTrace.h"

#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace capture_frm;

namespace {

constexpr ColorRef kShapePen = MakeRgb(255, 0, 0);
constexpr int kShapePenWidth = 2;
constexpr ColorRef kWhite = MakeRgb(255, 255, 255);
constexpr ColorRef kBlack = MakeRgb(0, 0, 0);
constexpr int kReadoutRise = 20;       // the cross cursor's read-out stands this far above it

std::string TemperatureText(float t, int unit) {
    if (t == kMissingTemperature) return "---";
    switch (unit) {
    case 0: return pyr::FormatC("%.0f", double(t));
    case 1: return pyr::FormatC("%.1f", double(t));
    case 2: return pyr::FormatC("%.2f", double(t));
    default: return std::string();
    }
}

} // namespace

namespace capture_frm {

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


} // namespace capture_frm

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
