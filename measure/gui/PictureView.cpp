#include "measure/gui/PictureView.h"

#include "app/LumekApp.h"
#include "app/gui/LogoBand.h"
#include "measure/ViewPart.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace {

// The background around a picture smaller than the view: a fine check.
QBrush BackgroundBrush() {
    QImage tile(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile.setPixel(x, y, ((x / 4 + y / 4) % 2) ? 0xFF9A9A9A : 0xFF8A8A8A);
    return QBrush(tile);
}

} // namespace

PictureView::PictureView(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
}

QRect PictureView::ViewArea() const {
    const QRect all = viewport()->rect();
    return QRect(all.left(), all.top(), all.width(), std::max(all.height() - LogoBandHeight(TheApp()), 0));
}

QSize PictureView::PictureSize() const {
    const ImageBuffer* p = picture ? picture() : nullptr;
    return p && !p->IsEmpty() ? QSize(p->Width(), p->Height()) : QSize(0, 0);
}

void PictureView::Layout(int* ox, int* oy, int* dw, int* dh) const {
    const QSize pic = PictureSize();
    const QRect area = ViewArea();
    const double z = Scale();
    *ox = *oy = 0;
    *dw = area.width();
    *dh = area.height();
    if (area.width() > pic.width() * z) {
        *ox = int((area.width() - pic.width() * z) / 2);
        *dw = area.width() - 2 * *ox;
    }
    if (area.height() > pic.height() * z) {
        *oy = int((area.height() - pic.height() * z) / 2);
        *dh = area.height() - 2 * *oy;
    }
}

QPointF PictureView::ClientToImage(QPointF c) const {
    int ox, oy, dw, dh;
    Layout(&ox, &oy, &dw, &dh);
    const double z = Scale();
    return QPointF((c.x() - ox) / z + scrollX_, (c.y() - oy) / z + scrollY_);
}

int PictureView::FitZoom(bool plainFit) const {
    const QSize pic = PictureSize();
    const QRect area = ViewArea();
    if (pic.isEmpty() || area.width() <= 0 || area.height() <= 0) return zoom_;
    double aw = area.width(), ah = area.height();
    if (!plainFit) {
        // A bar shown because the picture overflows gives its room back.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        if (verticalScrollBar()->isVisible()) aw += bar;
        if (horizontalScrollBar()->isVisible()) ah += bar;
    }
    const double f = std::min(aw / pic.width(), ah / pic.height());
    return std::clamp(int(f * 100), kMinZoom, kMaxZoom);
}

void PictureView::SetZoom(int percent, const QPoint* point, bool plainFit) {
    const QRect area = ViewArea();
    const QPointF at = point ? QPointF(*point) : QPointF(area.center());
    const QPointF p = ClientToImage(at);
    zoom_ = percent <= 0 ? FitZoom(plainFit) : std::clamp(percent, kMinZoom, kMaxZoom);
    const QSize pic = PictureSize();
    const double z = Scale();
    scrollX_ = area.width() >= pic.width() * z ? 0.0 : (p.x() * z - area.width() * 0.5) / z;
    scrollY_ = area.height() >= pic.height() * z ? 0.0 : (p.y() * z - area.height() * 0.5) / z;
    UpdateScrollBars();
    viewport()->update();
}

void PictureView::LimitScroll() {
    const QSize pic = PictureSize();
    const QRect area = ViewArea();
    const double z = Scale();
    scrollX_ = std::max(std::min(scrollX_, pic.width() - area.width() / z), 0.0);
    scrollY_ = std::max(std::min(scrollY_, pic.height() - area.height() / z), 0.0);
}

void PictureView::UpdateScrollBars() {
    const QSize pic = PictureSize();
    const QRect area = ViewArea();
    const double z = Scale();
    LimitScroll();
    syncing_ = true;
    const int fullW = int(pic.width() * z), fullH = int(pic.height() * z);
    // A picture that fits the whole view needs no bar, even where a bar shown
    // a moment ago takes room from the area.
    bandHeight_ = viewport()->height() - area.height();
    const bool fitsWhole = fullW <= width() && fullH <= height() - bandHeight_;
    horizontalScrollBar()->setRange(0, fitsWhole ? 0 : std::max(fullW - area.width(), 0));
    horizontalScrollBar()->setPageStep(std::max(area.width(), 1));
    horizontalScrollBar()->setSingleStep(std::max(area.width() / 4, 1));
    horizontalScrollBar()->setValue(int(scrollX_ * z));
    verticalScrollBar()->setRange(0, fitsWhole ? 0 : std::max(fullH - area.height(), 0));
    verticalScrollBar()->setPageStep(std::max(area.height(), 1));
    verticalScrollBar()->setSingleStep(std::max(area.height() / 4, 1));
    verticalScrollBar()->setValue(int(scrollY_ * z));
    syncing_ = false;
    if (onVisibleChanged) onVisibleChanged();
}

PixRect PictureView::GetSourceRect() const {
    const QSize pic = PictureSize();
    const QRect area = ViewArea();
    const double z = Scale();
    PixRect r{0, 0, pic.width(), pic.height()};
    if (area.width() <= pic.width() * z) {
        r.left = int(scrollX_);
        r.right = r.left + int(area.width() / z);
    }
    if (area.height() <= pic.height() * z) {
        r.top = int(scrollY_);
        r.bottom = r.top + int(area.height() / z);
    }
    return r;
}

void PictureView::ScrollToPicture(double x, double y) {
    scrollX_ = x;
    scrollY_ = y;
    UpdateScrollBars();
    viewport()->update();
}

QSize PictureView::FitSize(int w, int h) const {
    const QSize pic = PictureSize();
    QSize size(w, h);
    if (w == -1 && h == -1) size = pic;
    if (w == -2 && h == -2) size = QSize(pic.width() * zoom_ / 100, pic.height() * zoom_ / 100);
    if (size.isEmpty()) return size;
    return size + QSize(0, LogoBandHeight(TheApp()));
}

void PictureView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void PictureView::scrollContentsBy(int, int) {
    if (syncing_) return;
    const double z = Scale();
    scrollX_ = horizontalScrollBar()->value() / z;
    scrollY_ = verticalScrollBar()->value() / z;
    viewport()->update();
    if (onVisibleChanged) onVisibleChanged();
}

void PictureView::paintEvent(QPaintEvent*) {
    const QRect area = ViewArea();
    // The logo setting changed since the bars were set: the area did too.
    if (viewport()->height() - area.height() != bandHeight_) UpdateScrollBars();
    QPainter painter(viewport());
    painter.fillRect(area, BackgroundBrush());
    PaintLogoBand(painter, TheApp(), area.bottom() + 1, viewport()->width());
    const ImageBuffer* pic = picture ? picture() : nullptr;
    if (!pic || pic->IsEmpty() || (pic->Bpp() != 24 && pic->Bpp() != 8)) return;
    int ox, oy, dw, dh;
    Layout(&ox, &oy, &dw, &dh);
    if (dw <= 0 || dh <= 0) return;
    const double z = Scale();
    if (!ComposeViewPart(*pic, scrollX_, scrollY_, z, dw, dh, part_)) return;
    if (drawOverlays) drawOverlays(part_, scrollX_, scrollY_, z, z);
    const QImage image(part_.Pixels(), part_.Width(), part_.Height(), part_.Stride(), QImage::Format_BGR888);
    painter.drawImage(ox, oy, image.mirrored(false, true));
}

void PictureView::mousePressEvent(QMouseEvent* e) {
    const QPointF c = e->position();
    const int tool = currentTool ? currentTool() : 0;
    if (e->button() == Qt::LeftButton && tool == ToolPan) {
        panning_ = true;
        panAnchorX_ = c.x() / Scale() + scrollX_;
        panAnchorY_ = c.y() / Scale() + scrollY_;
        return;
    }
    if (onPress) onPress(e, ClientToImage(c));
}

void PictureView::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF c = e->position();
    const int tool = currentTool ? currentTool() : 0;
    if (e->button() == Qt::LeftButton) {
        const QPoint at = c.toPoint();
        if (tool == ToolZoomIn) {
            SetZoom(zoom_ >= kMaxZoom / 2 ? kMaxZoom : zoom_ * 2, &at);
            return;
        }
        if (tool == ToolZoomOut) {
            SetZoom(zoom_ / 2, &at);  // from 1 this is 0, which fits
            return;
        }
        if (tool == ToolPan) {
            panning_ = false;
            return;
        }
    }
    if (onRelease) onRelease(e, ClientToImage(c));
}

void PictureView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF c = e->position();
    const int tool = currentTool ? currentTool() : 0;
    if (tool == ToolPan && panning_) {
        scrollX_ = panAnchorX_ - c.x() / Scale();
        scrollY_ = panAnchorY_ - c.y() / Scale();
        UpdateScrollBars();
        viewport()->update();
    }
    if (onMove) onMove(e, ClientToImage(c));
}
