// The live window's view: zoom, scroll bars, the navigator's link, and the
// picture composed with its overlays.
#include "capture/gui/CaptureFrm.h"

#include "app/ColorScale.h"
#include "app/LumekApp.h"
#include "app/gui/LogoBand.h"
#include "app/gui/ToolOffset.h"
#include "capture/gui/CaptureFrmParts.h"
#include "capture/gui/ViewWidgets.h"
#include "measure/ViewPart.h"
#include "platform/Number.h"
#include "platform/StartupTrace.h"

#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace capture_frm;

namespace {

// Red pen, two pixels wide, for finished shapes and for the rubber band.
constexpr ColorRef kShapePen = MakeRgb(255, 0, 0);
constexpr int kShapePenWidth = 2;
constexpr ColorRef kWhite = MakeRgb(255, 255, 255);
constexpr ColorRef kBlack = MakeRgb(0, 0, 0);
constexpr int kReadoutRise = 20;       // the cross cursor's read-out stands this far above it

// Unit 0, 1 or 2 gives that many decimals. Any other unit gives an empty text, so DrawOverlays
// draws no read-out; a missing temperature shows as "---".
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

// ---------------------------------------------------------------- view

int CCaptureFrm::LogoBandHeight() const { return ::LogoBandHeight(TheApp()); }

// Sets the view's area from this widget less the logo band. It runs before each use of the
// client-to-image mapping.
void CCaptureFrm::UpdateArea() { SetViewArea(*this, view_, LogoBandHeight()); }

void CCaptureFrm::UpdateScrollBars() {
    // layingOut_ stops re-entry: showing or hiding a bar inside ApplyScrollBars can call back
    // here, and that nested call returns at once.
    if (layingOut_) return;  // showing or hiding a bar resizes the view again
    layingOut_ = true;
    // paintEvent compares barsBandHeight_ with the current band height to notice that the logo
    // setting changed and queue a new layout.
    barsBandHeight_ = LogoBandHeight();
    ApplyScrollBars(*this, view_, barsBandHeight_);
    layingOut_ = false;
    // The visible rectangle is published after the bars settle, so the navigator sees the final
    // one.
    PublishVisibleRect();
}

void CCaptureFrm::QueueScrollBarUpdate() {
    ::QueueScrollBarUpdate(*this, barsQueued_, [this] { UpdateScrollBars(); });
}

// The scroll area's pixel shift is not used. The origin is set from both bar values and the whole
// picture is asked for again.
void CCaptureFrm::scrollContentsBy(int, int) {
    view_.ScrollTo(true, horizontalScrollBar()->value());
    view_.ScrollTo(false, verticalScrollBar()->value());
    RequestPicture();
    PublishVisibleRect();
}

void CCaptureFrm::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new size restarts the session's rate control, as a new zoom does.
    session_->RestartRateControl();
    UpdateScrollBars();
    RequestPicture();
    viewport()->update();
}

void CCaptureFrm::SetZoom(int zoom) { ZoomAt(zoom, std::nullopt); }

// at is the client point to keep in place; SetZoom passes none. zoomLink_ is updated because the
// navigator reads the zoom through a pointer to it (UpdateNavigatorImage).
void CCaptureFrm::ZoomAt(int zoom, std::optional<ViewPoint> at) {
    UpdateArea();
    view_.SetZoom(zoom, at, ScrollBarExtent(*this));
    zoomLink_ = view_.Zoom();
    // The zoom change is flagged to the navigator only when this window is its source.
    if (CLumekApp* app = TheApp(); app && app->ViewLink.Source == this) app->ViewLink.ZoomChanged = 1;
    session_->RestartRateControl();
    UpdateScrollBars();
    RequestPicture();
}

void CCaptureFrm::ScrollFromNavigator() {
    CLumekApp* app = TheApp();
    if (!app) return;
    // Only the origin follows the navigator; the zoom stays as it is.
    view_.SetOrigin(app->ViewLink.Visible.left, app->ViewLink.Visible.top);
    UpdateScrollBars();
    RequestPicture();
}

void CCaptureFrm::FitWindowToImage(int width, int height) {
    // Inside an MDI subwindow the subwindow is resized, otherwise this widget; a maximized one is
    // left alone.
    QWidget* frame = parentWidget() && qobject_cast<QMdiSubWindow*>(parentWidget()) ? parentWidget() : this;
    if (frame->isMaximized()) return;
    int w = width, h = height;
    // -1, -1 asks for the image size at 1:1, and -2, -2 for the image size at the current scale:
    // 320 x 240 at scale 2 gives 640 x 480, with the logo band added to the height.
    if (width == -1 && height == -1) {
        w = session_->Width();
        h = session_->Height();
    } else if (width == -2 && height == -2) {
        w = int(session_->Width() * view_.ScaleX());
        h = int(session_->Height() * view_.ScaleY());
    }
    // The picture is made at least 1 x 1, whatever size was asked for.
    const QSize client(std::max(w, 1), std::max(h, 1) + LogoBandHeight());
    // The frame round the window, not the scroll bars: they go once the
    // picture fits.
    const QSize extra = frame == this ? QSize() : frame->size() - size();
    frame->resize(client + extra);
}

void CCaptureFrm::PublishVisibleRect() {
    CLumekApp* app = TheApp();
    // Only the navigator's source window writes the visible rectangle.
    if (!app || app->ViewLink.Source != this) return;
    app->ViewLink.Visible = view_.VisibleRect();
    app->ViewLink.PreviewState = 1;
}

// Types 0 to 2 show the colour picture and types 3 and 4 the grey one; other indexes are clamped
// into 0 to 4.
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
    // The navigator gets the new buffer by pointer swap; a buffer it still holds is not written
    // to.
    app.ViewLink.Preview = std::move(preview);
    app.ViewLink.PreviewState = 1;
}

void CCaptureFrm::UpdateNavigatorImage() {
    CLumekApp* app = TheApp();
    // Nothing is handed over while the navigator is hidden.
    if (!app || !app->ViewLink.NavigatorShown) return;
    CopyNavigatorPicture(*app);
    zoomLink_ = view_.Zoom();
    // This window becomes the navigator's source. It gives no play controls (-1) and no frame
    // count, position or speed.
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

// The link points into this session's colour state and table and into this window's counter, so
// its pointers live as long as they do.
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
    // Activation gives the colour box and the offset panel this window's state, and enables every
    // tool button (state 1).
    app->ColorBoxLink = OwnColorLink();
    app->SendMainNotify(NotifyRefreshColorBox, 0);
    if (app->OffsetPanel) app->OffsetPanel->Bind(&counter_);
    UpdateNavigatorImage();
    for (int& b : app->ToolButtonState) b = 1;
    app->SendMainNotify(NotifyApplyButtonStates, 0);
}

// ---------------------------------------------------------------- drawing

CCaptureFrm::PictureInputs CCaptureFrm::CurrentInputs() {
    // The area is refreshed first so that the copied view matches the widget now.
    UpdateArea();
    PictureInputs in;
    in.view = view_;
    in.mouseX = mouseX_;
    in.mouseY = mouseY_;
    in.crossX = crossX_;
    in.crossY = crossY_;
    const CLumekApp* app = TheApp();
    in.cursorMode = app ? app->CursorTempMode : 0;
    in.measure = measure_;
    in.counterOn = counter_.CounterOn;
    in.counterLineColor = counter_.LineColor;
    return in;
}

// The snapshot is built outside the lock and moved in under inputsLock_, so a reader of inputs_
// under that lock sees one whole set.
void CCaptureFrm::StoreInputs() {
    PictureInputs in = CurrentInputs();
    std::lock_guard<std::mutex> g(inputsLock_);
    inputs_ = std::move(in);
}

void CCaptureFrm::RequestPicture() {
    // Without a composer, only a repaint of the viewport is asked for.
    if (!composer_) {
        viewport()->update();
        return;
    }
    StoreInputs();
    composer_->Request();
}

CCaptureFrm::PictureSources CCaptureFrm::CurrentSources() {
    PictureSources now;
    now.outlines = shapes_.OutlineVersion();
    // The offset is only compared here as a change marker, so a relaxed load is enough.
    now.offset = session_->Table().offset.load(std::memory_order_relaxed);
    // The frame count, picture version and palette type are read together under the frame lock.
    std::lock_guard<std::mutex> g(session_->FrameLock());
    now.frames = session_->FramesProcessed();
    now.picture = session_->Renderer().PictureVersion();
    now.type = session_->ColorState().Type;
    return now;
}

// inputs_ is always refreshed, but a new picture is asked for only when inputs or sources differ
// from composedShown_.
void CCaptureFrm::RequestChangedPicture() {
    if (!composer_) return;
    ShownState now;
    now.inputs = CurrentInputs();
    now.sources = CurrentSources();
    {
        std::lock_guard<std::mutex> g(inputsLock_);
        inputs_ = now.inputs;
        if (now == composedShown_) return;
    }
    composer_->Request();
}

bool CCaptureFrm::ComposePicture(ImageBuffer& out, const PictureInputs& in, std::vector<int32_t>& columns,
                                 QPoint* at, PictureSources* seen) {
    // The sources are recorded before composing, so a change made meanwhile makes the next
    // comparison differ.
    if (seen) *seen = CurrentSources();
    // During a NUC the capture drops the shutter's frames: the last picture stays.
    const ViewGeometry& view = in.view;
    const ViewGeometry::Placement pl = view.PicturePlacement();
    if (pl.width <= 0 || pl.height <= 0) return false;
    const double sx = view.ScaleX(), sy = view.ScaleY();
    // The negated tests also reject NaN scales.
    if (!(sx > 0.0) || !(sy > 0.0)) return false;
    // Drawn by the mapping the mouse uses: the fractional origin.
    const ViewPoint o = view.DrawOrigin();
    const double ox = o.x, oy = o.y;
    // The columns buffer is reused across calls and only grows.
    if (columns.size() < size_t(pl.width)) columns.resize(size_t(pl.width));
    {
        // Nearest neighbour from the display picture: each picture pixel
        // shows the image pixel under its centre.
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const bool colour = session_->ColorState().Type <= kPaletteTypeLastColour;
        const ImageBuffer& src = colour ? session_->Renderer().Colour() : session_->Renderer().Grey();
        // The colour picture must be 24-bit and the grey one 8-bit with a palette; any other depth
        // gives no picture.
        if (src.IsEmpty() || src.Bpp() != (colour ? 24 : 8)) return false;
        if (out.CreateForWriting(pl.width, pl.height, 24) != 1) return false;
        const int32_t W = src.Width(), H = src.Height();
        for (int x = 0; x < pl.width; ++x)
            columns[size_t(x)] = ViewPictureIndex(ox, sx, x, W);
        // When the columns run one after another (at scale 1, e.g. 10 to 109 for width 100), each
        // row is a single copy.
        const bool straight = colour && columns[size_t(pl.width - 1)] - columns[0] == pl.width - 1;
        // The grey palette is expanded to blue-green-red triplets, so each grey pixel becomes one
        // 3-byte copy.
        uint8_t grey[256][3];
        if (!colour) {
            const auto& palette = src.Palette();
            for (int i = 0; i < 256; ++i) {
                grey[i][0] = palette[size_t(i)].blue;
                grey[i][1] = palette[size_t(i)].green;
                grey[i][2] = palette[size_t(i)].red;
            }
        }
        // Bytes past a row's pixels up to the stride are zeroed: width 101 gives 303 bytes, and a
        // stride of 304 leaves 1.
        const size_t rowBytes = size_t(pl.width) * 3, padding = size_t(out.Stride()) - rowBytes;
        for (int y = 0; y < pl.height; ++y) {
            const int32_t row = ViewPictureIndex(oy, sy, y, H);
            // Both buffers keep their bottom row first, so top-counted row r is stored at H - 1 -
            // r.
            const uint8_t* s = src.Row(H - 1 - row);
            uint8_t* d = out.Row(pl.height - 1 - y);
            if (straight) {
                std::memcpy(d, s + 3 * size_t(columns[0]), rowBytes);
            } else if (colour) {
                for (int x = 0; x < pl.width; ++x) std::memcpy(d + 3 * x, s + 3 * size_t(columns[size_t(x)]), 3);
            } else {
                for (int x = 0; x < pl.width; ++x) std::memcpy(d + 3 * x, grey[s[columns[size_t(x)]]], 3);
            }
            if (padding) std::memset(d + rowBytes, 0, padding);
        }
    }
    // at receives where the picture's top-left corner sits in the viewport.
    if (at) *at = QPoint(pl.left, pl.top);
    DrawOverlays(out, in, ox, oy, sx, sy);
    return true;
}

bool CCaptureFrm::DrawToDc(ImageBuffer& out) {
    const PictureInputs in = CurrentInputs();
    if (!ComposePicture(out, in, drawColumns_, nullptr)) return false;
    CLumekApp* app = TheApp();
    // The rubber band is drawn when this window is the drawing one or no vertex has been placed
    // yet.
    if (app && app->ShapeBeingDrawn && (app->DrawingView == this || app->DrawingView == nullptr)) {
        const ViewPoint o = in.view.DrawOrigin();
        const double ox = o.x, oy = o.y;
        out.SetPen(kShapePenWidth, kShapePen);
        app->ShapeBeingDrawn->DrawRubberBand(out, ox, oy, in.view.ScaleX(), in.view.ScaleY(), mouseX_, mouseY_);
    }
    return true;
}

void CCaptureFrm::DrawOverlays(ImageBuffer& back, const PictureInputs& in, double ox, double oy, double sx,
                               double sy) {
    ImageCanvas& canvas = back.Canvas();
    back.SetPen(kShapePenWidth, kShapePen);
    shapes_.DrawAll(back, ox, oy, sx, sy);
    // The rubber band of a shape being drawn follows the mouse on the
    // user-interface thread, over the finished picture (paintEvent).

    const int mode = in.cursorMode;
    // Modes 0 and 1 show the read-out and mode 0 adds the cross lines; other modes show neither.
    if ((mode == 0 || mode == 1) && in.view.InsideImage(in.crossX, in.crossY)) {
        // Image to screen: (image point - origin) × scale.
        const int x = ScreenOffset((in.crossX - ox) * sx), y = ScreenOffset((in.crossY - oy) * sy);
        if (mode == 0) {
            back.SetPen(in.measure.LineSize, in.measure.LineColor);
            canvas.MoveTo(x, 0);
            // The lines run from screen 0 to the image's full scaled size, not shifted by the
            // origin.
            canvas.LineTo(x, int(session_->Height() * sy));
            canvas.MoveTo(0, y);
            canvas.LineTo(int(session_->Width() * sx), y);
        }
        float t = kMissingTemperature;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            const ImageBuffer& raw = session_->RawFrame();
            const int px = int(in.crossX), py = int(in.crossY);
            if (!raw.IsEmpty() && px < raw.Width() && py < raw.Height())
                t = session_->Table().RawToTemperature(reinterpret_cast<const uint16_t*>(raw.Row(py))[px], 1.0f);
        }
        const std::string text = TemperatureText(t, in.measure.Unit);
        if (!text.empty()) {
            back.SelectFont(in.measure.Font);
            // Three white copies, each shifted by one pixel behind the coloured text, give it a
            // light edge.
            canvas.Text(x + 1, y - kReadoutRise, text, kWhite, nullptr);
            canvas.Text(x, y - kReadoutRise + 1, text, kWhite, nullptr);
            canvas.Text(x + 1, y - kReadoutRise + 1, text, kWhite, nullptr);
            canvas.Text(x, y - kReadoutRise, text, in.measure.TextColor, nullptr);
        }
    }

    if (in.counterOn) {
        std::vector<BlobResult> blobs;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            const ::CounterResult& r = session_->Renderer().Result();
            // The count is clamped to at least 0 and to the blobs actually held.
            const size_t n = std::min(size_t(std::max(r.Count.load(), 0)), r.Blobs.size());
            // The blobs are copied under the frame lock and drawn after it is released.
            blobs.assign(r.Blobs.begin(), r.Blobs.begin() + long(n));
        }
        back.SetPen(1, in.counterLineColor);
        back.SelectFont(in.measure.Font);
        for (const BlobResult& b : blobs) {
            const int l = ScreenOffset((b.left - ox) * sx), r = ScreenOffset((b.right - ox) * sx);
            const int t = ScreenOffset((b.top - oy) * sy), btm = ScreenOffset((b.bottom - oy) * sy);
            const CanvasPoint box[5] = {{l, t}, {r, t}, {r, btm}, {l, btm}, {l, t}};
            canvas.Polyline(box, 5);
            // A blob with no pixels gets its box but no label.
            if (b.pixelCount <= 0) continue;
            const float temp =
                session_->Table().RawToTemperature(uint32_t(b.rawSum / uint64_t(b.pixelCount)), 1.0f);
            const std::string text = pyr::FormatC("%.1f", double(temp));
            const CanvasSize ext = canvas.TextExtent(text);
            // The label goes at the box's lower-right corner. It moves to the left of the box if
            // it would pass the right edge, and up by its height if it would pass the bottom.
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

void CCaptureFrm::paintEvent(QPaintEvent* event) {
    // The logo setting changed since the bars were set: the area did too. The
    // bars follow once this paint is done (they resize what is painted).
    if (LogoBandHeight() != barsBandHeight_) QueueScrollBarUpdate();
    QPainter p(viewport());
    UpdateArea();
    const QRect area(0, 0, view_.AreaWidth(), view_.AreaHeight());
    // Counted before the picture is taken: a frame counted here is in it.
    const bool holdsFrame = session_->FramesProcessed() > 0;
    QRect painted;  // where the picture went (it is opaque)
    CLumekApp* app = TheApp();
    // While a shape is drawn, the band goes onto a copy of the finished picture, so it follows the
    // mouse without composing again.
    if (composer_ && app && app->ShapeBeingDrawn && (app->DrawingView == this || app->DrawingView == nullptr)) {
        // A shape being drawn: its rubber band over a copy of the finished
        // picture (only while the operator draws).
        QPoint at;
        if (composer_->CopyPicture(rubberBack_, &at)) {
            const ViewPoint o = view_.DrawOrigin();
            const double ox = o.x, oy = o.y;
            rubberBack_.SetPen(kShapePenWidth, kShapePen);
            app->ShapeBeingDrawn->DrawRubberBand(rubberBack_, ox, oy, view_.ScaleX(), view_.ScaleY(), mouseX_, mouseY_);
            // The buffer keeps its bottom row first: drawn mirrored into place.
            const QImage wrapped(rubberBack_.Pixels(), rubberBack_.Width(), rubberBack_.Height(), rubberBack_.Stride(),
                                 QImage::Format_BGR888);
            p.save();
            // Translating by the height and scaling y by -1 flips the bottom-row-first buffer
            // upright.
            p.translate(at.x(), at.y() + rubberBack_.Height());
            p.scale(1.0, -1.0);
            p.drawImage(0, 0, wrapped);
            p.restore();
            painted = QRect(at, QSize(rubberBack_.Width(), rubberBack_.Height()));
        }
    } else if (composer_) {
        // Otherwise the composer paints its picture and returns where it went.
        painted = composer_->Paint(p);
    }
    paintedRect_ = painted;
    // The background pattern only where the picture leaves the area bare:
    // filling under the picture would double the paint's work.
    const QRegion bare = (QRegion(area) - painted) & event->region();
    for (const QRect& r : bare) {
        // A dark fill first, then a dotted pattern over it.
        p.fillRect(r, QColor(48, 48, 52));
        p.fillRect(r, QBrush(QColor(70, 70, 76), Qt::Dense6Pattern));
    }
    // framesShown_ counts paints that show a frame, and only the first marks the startup stage.
    if (!painted.isEmpty() && holdsFrame && framesShown_++ == 0)
        pyr::TraceStartupStage(pyr::kStageFirstLiveFrameShown);
    const int bandTop = view_.AreaHeight();
    // The logo band is painted only when the update region reaches below the picture area.
    if (event->region().boundingRect().bottom() >= bandTop) PaintLogoBand(p, TheApp(), bandTop, viewport()->width());
}
