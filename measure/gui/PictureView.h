// The picture view of the playback and still-image windows: paints the shown
// picture at a zoom (centred when smaller than the view, a nearest-neighbour
// rescale of the visible part otherwise) over a patterned background, with
// the window's overlays drawn into the visible part at the view's scale. Its
// geometry (zoom, scroll position, mapping, scroll bars) is the one every
// picture view shares (capture/ViewGeometry.h), under the window's rules. It
// runs the pan and zoom tools itself, under the held keys (EffectiveTool),
// shows the tools' pointers, and hands every other mouse message to its
// window.
//
// Threading: user-interface thread only.
#pragma once

#include "capture/ViewGeometry.h"
#include "imaging/ImageBuffer.h"

#include <QAbstractScrollArea>
#include <QPointF>
#include <functional>

class QKeyEvent;
class QMouseEvent;

class PictureView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PictureView(ViewRules rules, QWidget* parent = nullptr);

    // The picture shown (8-bit grey or 24-bit colour, bottom-up); null: none.
    std::function<const ImageBuffer*()> picture;
    // Draws the window's overlays into the visible part: origin (ox, oy) in
    // picture coordinates, scale (sx, sy).
    std::function<void(ImageBuffer& part, double ox, double oy, double sx, double sy)> drawOverlays;
    // Mouse messages the pan and zoom tools did not take: the event and its
    // picture coordinates.
    std::function<void(QMouseEvent*, QPointF)> onPress, onRelease, onMove;
    // The visible rectangle changed (zoom, scroll, size).
    std::function<void()> onVisibleChanged;
    // The zoom changed (a command, the navigator or a zoom tool).
    std::function<void()> onZoomChanged;
    // The application's current tool (the pan and zoom tools act here).
    std::function<int()> currentTool;

    int Zoom() const { return geometry_.Zoom(); }
    // What the navigator's zoom link points at.
    int* ZoomField() { return &zoomLink_; }
    double ScrollX() const { return geometry_.OriginX(); }
    double ScrollY() const { return geometry_.OriginY(); }
    bool Panning() const { return panning_; }
    void EndPan() { panning_ = false; }
    QSize PictureSize() const;
    // The view area: the viewport less the logo band at its bottom.
    QRect ViewArea() const;
    // The geometry as it stands now.
    const ViewGeometry& Geometry() const;

    // Picture coordinates of a point of the view area.
    QPointF ClientToImage(QPointF client) const;
    // Sets the zoom (0 or less fits the picture to the view) at the given
    // view point (or the view's centre), by the window's rules.
    void SetZoom(int percent, const QPoint* point = nullptr);
    void UpdateScrollBars();
    // The visible picture rectangle (right and bottom exclusive).
    PixRect GetSourceRect() const;
    // Moves the view's top-left corner to a picture point (the navigator).
    void ScrollToPicture(double x, double y);
    // The client size for a picture size: (-1, -1) the picture at 100 %,
    // (-2, -2) at the current zoom; the logo band's height is added.
    QSize FitSize(int w, int h) const;
    // Sizes `window` (the window the view fills, or its child-window frame
    // when it has one) so the view's client is FitSize(w, h); a maximised
    // frame or an empty size is left as it is.
    void FitWindow(QWidget& window, int w, int h) const;
    // The tool the mouse works with under the held keys.
    int EffectiveToolFor(Qt::KeyboardModifiers mods) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;

private:
    // Brings the geometry to the picture's size and the view's area.
    void Sync() const;
    void ShowToolCursor(Qt::KeyboardModifiers mods);
    void ScrollTo(double x, double y);

    mutable ViewGeometry geometry_;
    int zoomLink_ = kZoomDefault;
    bool panning_ = false;
    double panAnchorX_ = 0.0;
    double panAnchorY_ = 0.0;
    bool layingOut_ = false;  // the scroll bars are being shown or hidden
    int bandHeight_ = 0;      // the logo band's height when the bars were last set
    bool barsQueued_ = false; // the bars are to be set again after this paint
    ImageBuffer part_;
};
