/*
 * PictureView shows a picture, given through the picture callback, scaled and placed by a
 * ViewGeometry, with zoom, pan and scroll bars, and passes mouse events to its owner in image
 * coordinates. Every read of the geometry first calls Sync, so the geometry follows the picture's
 * size and the view's area. By default each paint scales the visible part into part_ and draws the
 * mouse overlays over it. After ComposeAside, a worker does the scaling and the aside overlays
 * instead: RequestIfChanged copies the geometry and, for a new picture, its pixels under
 * inputsLock_; the worker composes from those copies; each finished picture queues a repaint; and
 * the paint shows it with the mouse overlays drawn over a copy.
 */
#include "measure/gui/PictureView.h"

#include "app/LumekApp.h"
#include "app/gui/LogoBand.h"
#include "capture/gui/PictureComposer.h"
#include "capture/gui/ViewWidgets.h"
#include "measure/ViewPart.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

namespace {

// The background around a picture smaller than the view: a fine check.
QBrush BackgroundBrush() {
    QImage tile(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile.setPixel(x, y, ((x / 4 + y / 4) % 2) ? 0xFF9A9A9A : 0xFF8A8A8A);
    return QBrush(tile);
}

int BandHeight() { return LogoBandHeight(TheApp()); }

} // namespace

PictureView::PictureView(ViewRules rules, QWidget* parent) : QAbstractScrollArea(parent), geometry_(rules) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking sends move events without a pressed button, so the cursor and onMove follow the
    // mouse.
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
}

// The worker's function reads this view's members, so it is stopped before they are destroyed.
PictureView::~PictureView() { StopComposing(); }

void PictureView::ComposeAside(OverlayFunction aside, std::function<uint64_t()> asideVersion,
                               std::function<uint64_t()> pictureVersion) {
    // A second call while a worker exists is ignored, and its functions are not taken.
    if (composer_) return;
    aside_ = std::move(aside);
    asideVersion_ = std::move(asideVersion);
    pictureVersion_ = std::move(pictureVersion);
    // With nothing asked yet, the next request copies the picture whatever its version.
    askedAny_ = false;
    composer_ = std::make_unique<PictureComposer>(
        [this](ImageBuffer& back, QPoint* at) { return ComposeOnWorker(back, at); },
        [this] {
            // One repaint queued at a time; it shows the newest picture.
            if (repaintQueued_.exchange(true)) return;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    repaintQueued_.store(false);
                    viewport()->update();
                },
                Qt::QueuedConnection);
        });
    // The paint that follows asks for the first picture.
    viewport()->update();
}

void PictureView::StopComposing() {
    if (composer_) composer_->Stop();
}

uint64_t PictureView::PicturesComposed() const { return composer_ ? composer_->PicturesComposed() : 0; }

bool PictureView::WaitComposed(int timeoutMs) {
    if (!composer_) return false;
    // The current state is asked for first, so a change not yet requested by a paint is covered by
    // the wait.
    RequestIfChanged();
    return composer_->WaitComposed(timeoutMs);
}

void PictureView::RequestIfChanged() {
    Sync();
    const ImageBuffer* pic = picture ? picture() : nullptr;
    Composition now;
    now.geometry = geometry_;
    now.source = pic;
    now.pictureVersion = pictureVersion_ ? pictureVersion_() : 0;
    now.asideVersion = asideVersion_ ? asideVersion_() : 0;
    // The same geometry, source and versions as the last request post nothing.
    if (askedAny_ && now == asked_) return;
    // The pixels are copied only on the first request, for another source pointer or for another
    // picture version; a scroll or zoom alone reuses the copy.
    const bool newPicture = !askedAny_ || now.source != asked_.source || now.pictureVersion != asked_.pictureVersion;
    {
        std::lock_guard<std::mutex> hold(inputsLock_);
        inputGeometry_ = geometry_;
        // The worker scales its own copy: the window renders the next frame
        // into the shown picture meanwhile. The copy's storage is kept while
        // the picture's size stays.
        if (newPicture) {
            // No picture, an empty one or any result but 1 from CreateForWriting leaves the copy
            // freed.
            if (!pic || pic->IsEmpty() || inputPicture_.CreateForWriting(pic->Width(), pic->Height(), pic->Bpp()) != 1)
                inputPicture_.Free();
            else
                std::memcpy(inputPicture_.Pixels(), pic->Pixels(), pic->PixelBytes());
        }
    }
    asked_ = now;
    askedAny_ = true;
    composer_->Request();
}

bool PictureView::ComposeOnWorker(ImageBuffer& back, QPoint* at) {
    ViewGeometry g;
    {
        // The scaling is short; the overlays are drawn without the lock.
        std::lock_guard<std::mutex> hold(inputsLock_);
        g = inputGeometry_;
        const ViewGeometry::Placement pl = g.PicturePlacement();
        // A placement without width or height composes nothing.
        if (pl.width <= 0 || pl.height <= 0) return false;
        const ViewPoint o = g.DrawOrigin();
        if (!ComposeViewPart(inputPicture_, o.x, o.y, g.ScaleX(), g.ScaleY(), pl.width, pl.height, back))
            return false;
        // A paint before this picture is handed over may pair it with the
        // picture before; the repaint that follows the hand-over sets it right.
        composedGeometry_ = g;
        *at = QPoint(pl.left, pl.top);
    }
    // The overlays use the copied geometry g, because the user-interface thread may change
    // geometry_ meanwhile.
    const ViewPoint o = g.DrawOrigin();
    if (aside_) aside_(back, o.x, o.y, g.ScaleX(), g.ScaleY());
    return true;
}

void PictureView::PaintComposed(QPainter& painter) {
    // Each paint asks for a new picture when something changed, then shows the newest one
    // finished.
    RequestIfChanged();
    if (!drawOverlays) {
        composer_->Paint(painter);
        return;
    }
    // The overlays that follow the mouse go over a copy of the finished
    // picture, at the geometry it was composed with.
    QPoint at;
    // Before the first picture is finished, only the background and the logo band are painted.
    if (!composer_->CopyPicture(overPart_, &at)) return;
    ViewGeometry g;
    {
        std::lock_guard<std::mutex> hold(inputsLock_);
        g = composedGeometry_;
    }
    const ViewPoint o = g.DrawOrigin();
    drawOverlays(overPart_, o.x, o.y, g.ScaleX(), g.ScaleY());
    const QImage image(overPart_.Pixels(), overPart_.Width(), overPart_.Height(), overPart_.Stride(),
                       QImage::Format_BGR888);
    painter.drawImage(at, image.mirrored(false, true));
}

QSize PictureView::PictureSize() const {
    const ImageBuffer* p = picture ? picture() : nullptr;
    // An absent or empty picture counts as 0 x 0.
    return p && !p->IsEmpty() ? QSize(p->Width(), p->Height()) : QSize(0, 0);
}

void PictureView::Sync() const {
    const QSize pic = PictureSize();
    if (pic.width() != geometry_.ImageWidth() || pic.height() != geometry_.ImageHeight())
        geometry_.SetImageSize(pic.width(), pic.height());
    // Sync is const but updates the geometry and hands the view to SetViewArea, so that const
    // reads stay current.
    SetViewArea(const_cast<PictureView&>(*this), geometry_, BandHeight());
}

const ViewGeometry& PictureView::Geometry() const {
    Sync();
    return geometry_;
}

QRect PictureView::ViewArea() const {
    Sync();
    return QRect(0, 0, geometry_.AreaWidth(), geometry_.AreaHeight());
}

QPointF PictureView::ClientToImage(QPointF c) const {
    Sync();
    const ViewPoint p = geometry_.ClientToImage(c.x(), c.y());
    return QPointF(p.x, p.y);
}

void PictureView::SetZoom(int percent, const QPoint* point) {
    Sync();
    std::optional<ViewPoint> at;
    if (point) at = ViewPoint{double(point->x()), double(point->y())};
    // Zero or below selects the fit zoom.
    geometry_.SetZoom(percent <= 0 ? kZoomFit : percent, at, ScrollBarExtent(*this));
    // The zoom the geometry ended with is kept, not the percentage asked for.
    zoomLink_ = geometry_.Zoom();
    UpdateScrollBars();
    viewport()->update();
    if (onZoomChanged) onZoomChanged();
}

void PictureView::UpdateScrollBars() {
    if (layingOut_) return;  // showing or hiding a bar resizes the view again
    layingOut_ = true;
    Sync();
    bandHeight_ = BandHeight();
    ApplyScrollBars(*this, geometry_, bandHeight_);
    layingOut_ = false;
    // Runs after every bar update, also one with nothing changed.
    if (onVisibleChanged) onVisibleChanged();
}

PixRect PictureView::GetSourceRect() const {
    Sync();
    return geometry_.VisibleRect();
}

void PictureView::ScrollTo(double x, double y) {
    // No Sync here: ScrollToPicture and the pan both sync before calling this.
    geometry_.SetOrigin(x, y);
    UpdateScrollBars();
    viewport()->update();
}

void PictureView::ScrollToPicture(double x, double y) {
    Sync();
    ScrollTo(x, y);
}

QSize PictureView::FitSize(int w, int h) const {
    const QSize pic = PictureSize();
    QSize size(w, h);
    // -1, -1 asks for the picture's own size and -2, -2 for its size at the zoom: 640 x 480 at 150
    // gives 960 x 720, then the band's height is added.
    if (w == -1 && h == -1) size = pic;
    if (w == -2 && h == -2) size = QSize(pic.width() * Zoom() / 100, pic.height() * Zoom() / 100);
    // An empty size is returned without the band, and FitWindow then leaves the frame alone.
    if (size.isEmpty()) return size;
    return size + QSize(0, BandHeight());
}

void PictureView::FitWindow(QWidget& window, int w, int h) const {
    QWidget* frame = window.parentWidget() ? window.parentWidget() : &window;
    // A maximized frame keeps its size.
    if (frame->isMaximized()) return;
    const QSize client = FitSize(w, h);
    if (client.isEmpty()) return;
    // The frame's decorations stay; the window's whole area becomes the view.
    frame->resize(client + (frame->size() - window.size()));
}

int PictureView::EffectiveToolFor(Qt::KeyboardModifiers mods) const {
    // Ctrl and Shift change the tool through EffectiveTool.
    return EffectiveTool(currentTool ? currentTool() : ToolNone, mods & Qt::ControlModifier,
                         mods & Qt::ShiftModifier);
}

void PictureView::ShowToolCursor(Qt::KeyboardModifiers mods) { viewport()->setCursor(ToolCursor(EffectiveToolFor(mods))); }

void PictureView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

// The deltas are ignored: the bars' absolute values become the origin.
void PictureView::scrollContentsBy(int, int) {
    Sync();
    geometry_.ScrollTo(true, horizontalScrollBar()->value());
    geometry_.ScrollTo(false, verticalScrollBar()->value());
    viewport()->update();
    if (onVisibleChanged) onVisibleChanged();
}

void PictureView::paintEvent(QPaintEvent*) {
    // The logo setting changed since the bars were set: the area did too. The
    // bars follow once this paint is done (they resize what is painted).
    if (BandHeight() != bandHeight_) QueueScrollBarUpdate(*this, barsQueued_, [this] { UpdateScrollBars(); });
    Sync();
    const QRect area(0, 0, geometry_.AreaWidth(), geometry_.AreaHeight());
    QPainter painter(viewport());
    painter.fillRect(area, BackgroundBrush());
    PaintLogoBand(painter, TheApp(), area.height(), viewport()->width());
    // While a worker composes, paints show only its pictures.
    if (composer_) {
        PaintComposed(painter);
        return;
    }
    const ImageBuffer* pic = picture ? picture() : nullptr;
    if (!pic || pic->IsEmpty()) return;
    const ViewGeometry::Placement pl = geometry_.PicturePlacement();
    if (pl.width <= 0 || pl.height <= 0) return;
    const ViewPoint o = geometry_.DrawOrigin();
    const double sx = geometry_.ScaleX(), sy = geometry_.ScaleY();
    // part_ is reused from paint to paint, and the visible part is scaled again each time.
    if (!ComposeViewPart(*pic, o.x, o.y, sx, sy, pl.width, pl.height, part_)) return;
    if (drawOverlays) drawOverlays(part_, o.x, o.y, sx, sy);
    const QImage image(part_.Pixels(), part_.Width(), part_.Height(), part_.Stride(), QImage::Format_BGR888);
    painter.drawImage(pl.left, pl.top, image.mirrored(false, true));
}

void PictureView::mousePressEvent(QMouseEvent* e) {
    ShowToolCursor(e->modifiers());
    const QPointF c = e->position();
    if (e->button() == Qt::LeftButton && EffectiveToolFor(e->modifiers()) == ToolPan) {
        Sync();
        panning_ = true;
        // The anchor is the image point under the press: x 100 at scale 2 with origin 50 gives
        // 100.
        panAnchorX_ = c.x() / geometry_.ScaleX() + geometry_.OriginX();
        panAnchorY_ = c.y() / geometry_.ScaleY() + geometry_.OriginY();
        return;
    }
    if (onPress) onPress(e, ClientToImage(c));
}

void PictureView::mouseReleaseEvent(QMouseEvent* e) {
    ShowToolCursor(e->modifiers());
    const QPointF c = e->position();
    if (e->button() == Qt::LeftButton) {
        const QPoint at = c.toPoint();
        switch (EffectiveToolFor(e->modifiers())) {
        // A zoom click zooms about the click point and is not passed to onRelease.
        case ToolZoomIn: SetZoom(Zoom() * 2, &at); return;
        case ToolZoomOut: SetZoom(Zoom() / 2, &at); return;  // from 1 this is 0, which fits
        case ToolPan: panning_ = false; return;
        default: break;
        }
    }
    if (onRelease) onRelease(e, ClientToImage(c));
}

void PictureView::mouseMoveEvent(QMouseEvent* e) {
    ShowToolCursor(e->modifiers());
    const QPointF c = e->position();
    // The view scrolls only while the effective tool is still the pan.
    if (panning_ && EffectiveToolFor(e->modifiers()) == ToolPan) {
        Sync();
        // The anchor stays under the mouse: with anchor 100 at scale 2, moving to x 140 sets the
        // origin to 100 - 70 = 30, and 140 / 2 + 30 = 100.
        ScrollTo(panAnchorX_ - c.x() / geometry_.ScaleX(), panAnchorY_ - c.y() / geometry_.ScaleY());
    }
    // onMove gets every move, also during a pan.
    if (onMove) onMove(e, ClientToImage(c));
}

// This override keeps the second click of a double click from reaching mousePressEvent, which the
// base class would call.
void PictureView::mouseDoubleClickEvent(QMouseEvent* e) { ShowToolCursor(e->modifiers()); }

void PictureView::keyPressEvent(QKeyEvent* e) {
    ShowToolCursor(e->modifiers());
    // The key goes on to the scroll area, so its own key handling still runs.
    QAbstractScrollArea::keyPressEvent(e);
}

void PictureView::keyReleaseEvent(QKeyEvent* e) {
    ShowToolCursor(e->modifiers());
    QAbstractScrollArea::keyReleaseEvent(e);
}
