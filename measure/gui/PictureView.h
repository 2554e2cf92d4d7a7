// The picture view of the playback and still-image windows: paints the shown
// picture at a zoom (centred when smaller than the view, a nearest-neighbour
// rescale of the visible part otherwise) over a patterned background, with
// the window's overlays drawn into the visible part at the view's scale;
// maps client points to picture coordinates; keeps the zoom, the scroll
// position (picture coordinates of the top-left corner) and the scroll bars;
// and runs the pan and zoom tools itself, handing every other mouse message
// to its window.
//
// Threading: user-interface thread only.
#pragma once

#include "imaging/ImageBuffer.h"

#include <QAbstractScrollArea>
#include <QPointF>
#include <functional>

class QMouseEvent;

// Zoom limits in percent: zooming out from 1 fits instead; zooming in stops here.
inline constexpr int kMinZoom = 1;
inline constexpr int kMaxZoom = 6400;

class PictureView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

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
    // The current tool (the pan and zoom tools act here).
    std::function<int()> currentTool;

    int Zoom() const { return zoom_; }
    int* ZoomField() { return &zoom_; }
    double ScrollX() const { return scrollX_; }
    double ScrollY() const { return scrollY_; }
    bool Panning() const { return panning_; }
    void EndPan() { panning_ = false; }
    QSize PictureSize() const;
    // The view area: the viewport less the logo band at its bottom.
    QRect ViewArea() const;

    // Picture coordinates of a point of the view area.
    QPointF ClientToImage(QPointF client) const;
    // Sets the zoom (clamped to kMinZoom .. kMaxZoom; 0 or less fits the
    // picture to the view, allowing for a scroll bar in a direction the
    // picture overflows unless plainFit), keeping the picture point under the
    // given view point (or the view's centre) in the middle.
    void SetZoom(int percent, const QPoint* point = nullptr, bool plainFit = false);
    // The zoom that fits the picture to the view.
    int FitZoom(bool plainFit) const;
    void UpdateScrollBars();
    // The visible picture rectangle (right and bottom exclusive).
    PixRect GetSourceRect() const;
    // Moves the view's top-left corner to a picture point (the navigator).
    void ScrollToPicture(double x, double y);
    // The client size for a picture size: (-1, -1) the picture at 100 %,
    // (-2, -2) at the current zoom; the logo band's height is added.
    QSize FitSize(int w, int h) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    double Scale() const { return zoom_ / 100.0; }
    // The centring offsets and the drawn size in the view area.
    void Layout(int* ox, int* oy, int* dw, int* dh) const;
    void LimitScroll();

    int zoom_ = 100;
    double scrollX_ = 0.0;
    double scrollY_ = 0.0;
    bool panning_ = false;
    double panAnchorX_ = 0.0;
    double panAnchorY_ = 0.0;
    bool syncing_ = false;  // the scroll bars are being set from the fields
    int bandHeight_ = 0;    // the logo band's height when the bars were last set
    ImageBuffer part_;
};
