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
// A window whose overlays may cost more than the user-interface thread can
// spend on a paint (the playback window's shapes: thousands of points with
// their labels) has the view compose its picture on a worker of its own, as
// the live window does (ComposeAside): the worker scales a copy of the shown
// picture and draws those overlays; painting puts the newest finished picture
// on the screen, with the overlays that follow the mouse drawn over a copy of
// it. The still-image window, which has no overlays, composes as it paints.
//
// Threading: user-interface thread, except the function given to ComposeAside,
// which runs on the view's worker.
#pragma once

#include "capture/ViewGeometry.h"
#include "imaging/ImageBuffer.h"

#include <QAbstractScrollArea>
#include <QPointF>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class PictureComposer;
class QKeyEvent;
class QMouseEvent;
class QPainter;

class PictureView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PictureView(ViewRules rules, QWidget* parent = nullptr);
    ~PictureView() override;

    // Draws overlays into the visible part: origin (ox, oy) in picture
    // coordinates, scale (sx, sy).
    using OverlayFunction = std::function<void(ImageBuffer& part, double ox, double oy, double sx, double sy)>;

    // The picture shown (8-bit grey or 24-bit colour, bottom-up); null: none.
    std::function<const ImageBuffer*()> picture;
    // Draws the window's overlays into the visible part as the view paints
    // (over the finished picture when it is composed aside).
    OverlayFunction drawOverlays;
    // From now on the picture is composed on the view's worker: a copy of the
    // shown picture, scaled, with `aside` drawn into it there. A paint asks
    // for a new picture when the view's geometry, the picture's version
    // (`pictureVersion`: a new value means new pixels) or what `aside` draws
    // (`asideVersion`) changed since the last one asked for.
    void ComposeAside(OverlayFunction aside, std::function<uint64_t()> asideVersion,
                      std::function<uint64_t()> pictureVersion);
    // Ends the worker after the picture under way (idempotent); call it before
    // anything `aside` reads goes away.
    void StopComposing();
    // Asks for the picture of what the view shows now (when not asked for
    // yet) and waits until it is finished (tests, grabs); false after
    // timeoutMs or without a worker.
    bool WaitComposed(int timeoutMs);
    // Pictures the worker has finished.
    uint64_t PicturesComposed() const;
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
    // What a picture composed aside shows.
    struct Composition {
        ViewGeometry geometry;
        const ImageBuffer* source = nullptr;
        uint64_t pictureVersion = 0;
        uint64_t asideVersion = 0;
        bool operator==(const Composition&) const = default;
    };
    // Brings the geometry to the picture's size and the view's area.
    void Sync() const;
    // Asks the worker for a picture when what the view shows changed since
    // the last one asked for.
    void RequestIfChanged();
    // The worker's composition: false when there is nothing to show.
    bool ComposeOnWorker(ImageBuffer& back, QPoint* at);
    void PaintComposed(QPainter& painter);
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

    // Composing aside.
    OverlayFunction aside_;
    std::function<uint64_t()> asideVersion_;
    std::function<uint64_t()> pictureVersion_;
    Composition asked_;          // what the last request showed
    bool askedAny_ = false;
    ImageBuffer overPart_;       // the finished picture with drawOverlays over it
    std::atomic<bool> repaintQueued_{false};
    std::mutex inputsLock_;      // guards the inputs below
    ViewGeometry inputGeometry_;
    ImageBuffer inputPicture_;   // a copy of the shown picture, kept between frames
    ViewGeometry composedGeometry_;  // of the newest picture the worker finished
    std::unique_ptr<PictureComposer> composer_;  // ends before the inputs go
};
