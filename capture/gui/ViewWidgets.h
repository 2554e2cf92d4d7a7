// What the picture views of the live, playback and still-image windows share
// on the screen: the scroll bars set from the view geometry (shown exactly
// when the picture overflows), the tools' pointers, and sizing with Shift
// held that keeps the picture's proportions.
//
// Threading: user-interface thread only.
#pragma once

#include "capture/ViewGeometry.h"

#include <QCursor>
#include <QObject>
#include <QRect>
#include <functional>

class QAbstractScrollArea;
class QWidget;

// The width of a scroll bar in the widget's style.
int ScrollBarExtent(const QWidget& widget);

// Sets the view's area: the viewport less the logo band (bandHeight) once the
// scroll area is laid out, else what ApplyScrollBars decides.
void SetViewArea(QAbstractScrollArea& area, ViewGeometry& view, int bandHeight);

// Lays the scroll area out for the view: decides which bars the picture needs
// in the whole client area less the logo band (bandHeight), shows exactly
// those, sets the view's area to what is left, clamps the origin and sets the
// bars' range, page, steps and position. The bars' signals stay quiet.
void ApplyScrollBars(QAbstractScrollArea& area, ViewGeometry& view, int bandHeight);

// Sets the bars again once the event under way (a paint) is done: runs
// `update` and repaints the viewport from the event loop, once however often
// it is asked before then. `queued` is the area's own flag and says a run is
// waiting; nothing runs after the area is gone.
void QueueScrollBarUpdate(QAbstractScrollArea& area, bool& queued, std::function<void()> update);

// The pointer of an effective tool: the zoom tools a magnifier with a plus or
// a minus, the pan tool an open hand, any other the arrow.
QCursor ToolCursor(int effectiveTool);

// Keeps a window's picture area in the picture's proportions while the user
// sizes the window with Shift held. Watches `frame` (the window the user
// sizes, such as the child window's frame); `view` is the widget whose size is
// the picture area plus `extraHeight()` (the logo band); `imageSize` answers
// the picture's size. The opposite edge or corner stays where it is.
class ProportionalSizing : public QObject {
public:
    ProportionalSizing(QWidget* frame, QWidget* view, std::function<QSize()> imageSize,
                       std::function<int()> extraHeight);
    // Whether Shift is held now (tests replace it).
    std::function<bool()> shiftHeld;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Adjust();

    QWidget* frame_;
    QWidget* view_;
    std::function<QSize()> imageSize_;
    std::function<int()> extraHeight_;
    QRect last_;
    bool adjusting_ = false;
};
