/*
 * Ties a scroll area to ViewGeometry and gives the capture view its pointers and Shift-drag
 * proportional resizing. SetViewArea and ApplyScrollBars size the geometry's area from the area
 * minus a band at the bottom, then push the geometry's bar state into Qt's scroll bars.
 * QueueScrollBarUpdate merges repeated requests into one queued update. ProportionalSizing watches
 * the frame's resizes and, while Shift is held, resizes the frame again so the view keeps the
 * image's proportions.
 */
#include "capture/gui/ViewWidgets.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>

int ScrollBarExtent(const QWidget& widget) {
    return widget.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &widget);
}

namespace {

// The band comes off the contents height, clamped at 0, so a band taller than the area leaves a
// height of 0.
ViewGeometry::BarLayout BarsFor(const QAbstractScrollArea& area, const ViewGeometry& view, int bandHeight) {
    const QRect client = area.contentsRect();
    return view.LayoutBars(client.width(), std::max(client.height() - bandHeight, 0), ScrollBarExtent(area));
}

} // namespace

void SetViewArea(QAbstractScrollArea& area, ViewGeometry& view, int bandHeight) {
    // A visible area takes its size from the viewport; a hidden one takes it from the bar layout
    // computed from its contents rectangle.
    if (area.isVisible()) {
        const QWidget* vp = area.viewport();
        view.SetArea(vp->width(), std::max(vp->height() - bandHeight, 0));
        return;
    }
    const ViewGeometry::BarLayout l = BarsFor(area, view, bandHeight);
    view.SetArea(l.areaWidth, l.areaHeight);
}

void ApplyScrollBars(QAbstractScrollArea& area, ViewGeometry& view, int bandHeight) {
    const ViewGeometry::BarLayout l = BarsFor(area, view, bandHeight);
    // Shown exactly when needed: the policy, not the range, decides, so the
    // bars appear and go at once, whatever their signals do.
    const Qt::ScrollBarPolicy h = l.horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    const Qt::ScrollBarPolicy v = l.vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (area.horizontalScrollBarPolicy() != h) area.setHorizontalScrollBarPolicy(h);
    if (area.verticalScrollBarPolicy() != v) area.setVerticalScrollBarPolicy(v);
    // Set after the policies change, so the area matches the bars just shown or hidden; the origin
    // is then clamped to it.
    SetViewArea(area, view, bandHeight);
    view.ClampOrigin();
    const ScrollBarState hb = view.HorizontalBar(), vb = view.VerticalBar();
    // Blocks the bars' signals while range and value change, so these settings don't feed back
    // into the view.
    const QSignalBlocker bh(area.horizontalScrollBar()), bv(area.verticalScrollBar());
    for (auto [bar, s] : {std::pair{area.horizontalScrollBar(), hb}, std::pair{area.verticalScrollBar(), vb}}) {
        // The top of the range is content minus page: range 1000 and page 400 allow positions 0 to
        // 600. A hidden bar gets 0.
        bar->setRange(0, s.shown ? std::max(s.range - s.page, 0) : 0);
        bar->setPageStep(std::max(s.page, 1));
        bar->setSingleStep(std::max(s.page / 4, 1));
        bar->setValue(s.position);
    }
}

void QueueScrollBarUpdate(QAbstractScrollArea& area, bool& queued, std::function<void()> update) {
    // queued must outlive the posted call, since the lambda writes it by reference.
    if (queued) return;
    queued = true;
    QMetaObject::invokeMethod(
        &area,
        [&area, &queued, update = std::move(update)] {
            // Cleared before update runs, so a request made inside update queues again.
            queued = false;
            update();
            area.viewport()->update();
        },
        Qt::QueuedConnection);
}

namespace {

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
    // The hot spot is the lens's centre.
    return QCursor(pm, 11, 11);
}

} // namespace

QCursor ToolCursor(int tool) {
    switch (tool) {
    case ToolZoomIn: return ZoomCursor(true);
    case ToolZoomOut: return ZoomCursor(false);
    case ToolPan: return QCursor(Qt::OpenHandCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

ProportionalSizing::ProportionalSizing(QWidget* frame, QWidget* view, std::function<QSize()> imageSize,
                                       std::function<int()> extraHeight)
    : QObject(frame), frame_(frame), view_(view), imageSize_(std::move(imageSize)),
      extraHeight_(std::move(extraHeight)), last_(frame->geometry()) {
    // The predicate can be replaced; Adjust also treats an empty one as Shift not held.
    shiftHeld = [] { return (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0; };
    frame->installEventFilter(this);
}

bool ProportionalSizing::eventFilter(QObject* watched, QEvent* event) {
    // Returns false so the resize still reaches the frame.
    if (watched == frame_ && event->type() == QEvent::Resize) Adjust();
    return false;
}

void ProportionalSizing::Adjust() {
    const QRect before = last_, now = frame_->geometry();
    // Updated on every resize, even ignored ones, so the next comparison starts from the current
    // geometry.
    last_ = now;
    // adjusting_ keeps the setGeometry below from re-entering Adjust through this filter.
    if (adjusting_ || !shiftHeld || !shiftHeld() || frame_->isMaximized() || frame_->isMinimized()) return;
    SizingEdges edges;
    // The left edge counts as dragged only when the left moved and the width changed, since a
    // plain move shifts the left side without resizing. The right edge counts only when the left
    // does not; top and bottom follow the same rule.
    edges.left = now.left() != before.left() && now.width() != before.width();
    edges.right = now.right() != before.right() && !edges.left;
    edges.top = now.top() != before.top() && now.height() != before.height();
    edges.bottom = now.bottom() != before.bottom() && !edges.top;
    const QSize image = imageSize_ ? imageSize_() : QSize();
    const int extra = extraHeight_ ? extraHeight_() : 0;
    // The frame's decorations around the view stay as they are.
    const QSize decorations = now.size() - view_->size();
    // The extra height is left out of the proportional part and added back afterwards.
    const ViewSize wanted{view_->width(), view_->height() - extra};
    if (wanted.width <= 0 || wanted.height <= 0) return;
    const ViewSize kept = KeepProportions(edges, wanted, image.width(), image.height());
    // Already in proportion: nothing to do. This also ends the loop after the frame's own
    // corrective resize.
    if (kept.width == wanted.width && kept.height == wanted.height) return;
    const QSize size = QSize(kept.width, kept.height + extra) + decorations;
    // The edges opposite the dragged ones stay.
    QRect r(now.topLeft(), size);
    if (edges.left) r.moveRight(now.right());
    if (edges.top) r.moveBottom(now.bottom());
    adjusting_ = true;
    frame_->setGeometry(r);
    adjusting_ = false;
    // Read again after setGeometry, so last_ holds the geometry actually applied.
    last_ = frame_->geometry();
}
