/*
 * Maps between client-area coordinates and image pixels for a zoomable, scrolling picture view.
 * The state is the image size, the area size, a zoom in percent and an origin (ox_, oy_): the
 * image pixel shown at the picture's top-left. A zoom of zero or below fits the area, scaling each
 * axis separately. ScaleX and ScaleY derive from the zoom, PicturePlacement centres a picture
 * smaller than the area, and the two mappings combine placement, origin and scale. SetImageSize,
 * SetZoom and ScrollTo end in ClampOrigin; scroll bars, bar layout and the visible rectangle are
 * derived from the same values.
 */
#include "capture/ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounding errors of the mapping stay far below this; a screen pixel is one.
constexpr double kPixelSlack = 1e-6;
// 2^28, that is 268,435,456.
constexpr double kScreenLimit = double(1 << 28);

} // namespace

// NaN fails the first test and becomes -2^28. Other values are truncated after a nudge away from
// zero, so 2.9999999 gives 3 and -2.9999999 gives -3.
int32_t ScreenOffset(double v) {
    if (!(v > -kScreenLimit)) return -(1 << 28);
    if (!(v < kScreenLimit)) return 1 << 28;
    return int32_t(v >= 0 ? v + kPixelSlack : v - kPixelSlack);
}

void ViewGeometry::SetImageSize(int width, int height) {
    imageW_ = std::max(width, 0);
    imageH_ = std::max(height, 0);
    // Reclamped so a smaller image cannot leave the origin past its end.
    ClampOrigin();
}

// The origin is not reclamped here.
void ViewGeometry::SetArea(int width, int height) {
    areaW_ = std::max(width, 0);
    areaH_ = std::max(height, 0);
}

void ViewGeometry::SetZoomValue(int zoom) {
    // The origin is untouched; only SetZoom recentres.
    zoom_ = zoom <= kZoomFit ? kZoomFit : std::clamp(zoom, kZoomMin, kZoomMax);
}

void ViewGeometry::SetOrigin(double x, double y) {
    ox_ = std::isfinite(x) ? x : 0.0;
    oy_ = std::isfinite(y) ? y : 0.0;
}

// Example: zoom 150 gives 1.5; fit with area 800 and image 400 gives 2.0; an empty image or area
// gives 1.
double ViewGeometry::AxisScale(int area, int image) const {
    if (zoom_ > 0) return zoom_ / 100.0;
    if (image <= 0 || area <= 0) return 1.0;
    return double(area) / double(image);
}

double ViewGeometry::ScaleX() const { return AxisScale(areaW_, imageW_); }
double ViewGeometry::ScaleY() const { return AxisScale(areaH_, imageH_); }

ViewGeometry::Placement ViewGeometry::PicturePlacement() const {
    Placement p;
    // Example: area width 800 and a 320-pixel image at 200% give width 640 and left 80; a wider
    // picture fills the area from the default left.
    const int sw = int(imageW_ * ScaleX()), sh = int(imageH_ * ScaleY());
    if (areaW_ > sw) {
        p.left = (areaW_ - sw) / 2;
        p.width = sw;
    } else {
        p.width = areaW_;
    }
    if (areaH_ > sh) {
        p.top = (areaH_ - sh) / 2;
        p.height = sh;
    } else {
        p.height = areaH_;
    }
    return p;
}

ViewPoint ViewGeometry::DrawOrigin() const {
    // In fit mode the stored origin is ignored.
    if (zoom_ == kZoomFit) return {};
    return {ox_, oy_};
}

ViewPoint ViewGeometry::ClientToImage(double x, double y) const {
    if (imageW_ <= 0 || imageH_ <= 0 || areaW_ <= 0 || areaH_ <= 0) return {};
    const Placement p = PicturePlacement();
    const ViewPoint o = DrawOrigin();
    // Example: area 800 x 600 and image 320 x 240 at 200% place the picture at (80, 60), so client
    // (400, 300) maps to image (160, 120).
    return {(x - p.left) / ScaleX() + o.x, (y - p.top) / ScaleY() + o.y};
}

void ViewGeometry::ClientToImage(int x, int y, int* ix, int* iy) const {
    const ViewPoint v = ClientToImage(double(x), double(y));
    // Truncation toward zero maps client points just left of or above the picture, up to one pixel
    // away, to pixel 0.
    if (ix) *ix = int(v.x);
    if (iy) *iy = int(v.y);
}

ViewPoint ViewGeometry::ImageToClient(double x, double y) const {
    const Placement p = PicturePlacement();
    const ViewPoint o = DrawOrigin();
    return {(x - o.x) * ScaleX() + p.left, (y - o.y) * ScaleY() + p.top};
}

int ViewGeometry::FitZoom(int scrollBarExtent) const {
    if (imageW_ <= 0 || imageH_ <= 0 || areaW_ <= 0 || areaH_ <= 0) return kZoomDefault;
    // Largest percent at which both axes fit. Example: area 800 x 600 and image 640 x 480 give
    // 125.
    if (!rules_.fitAllowsForScrollBars)
        return std::clamp(int(100.0 * std::min(double(areaW_) / imageW_, double(areaH_) / imageH_)), kZoomMin,
                          kZoomMax);
    // When the picture currently overflows an axis, a scroll bar is taken to have narrowed the
    // area, so its extent is added back. Example: area 783, bar 17, image 400 at scale 2 gives 800
    // / 400 = 2.0.
    auto fit = [&](double g, int area, int image) {
        if (int(image * g) == area) return g;
        if (image * g > area) return double(area + scrollBarExtent) / image;
        return double(area) / image;
    };
    const double r = std::min(fit(ScaleX(), areaW_, imageW_), fit(ScaleY(), areaH_, imageH_));
    return std::clamp(int(100.0 * r), kZoomMin, kZoomMax);
}

void ViewGeometry::SetZoom(int a, std::optional<ViewPoint> at, int scrollBarExtent) {
    const ViewPoint click = at ? *at : ViewPoint{areaW_ / 2.0, areaH_ / 2.0};
    // The image point under the click is taken with the old zoom.
    const ViewPoint p = ClientToImage(click.x, click.y);
    zoom_ = a < kZoomMin ? FitZoom(scrollBarExtent) : std::clamp(a, kZoomMin, kZoomMax);
    const double s = zoom_ / 100.0;
    // Where the chosen image point goes: back under the point, or to the middle.
    const double gx = rules_.keepPointUnderPointer ? click.x : areaW_ * 0.5;
    const double gy = rules_.keepPointUnderPointer ? click.y : areaH_ * 0.5;
    // Solving ImageToClient for the origin keeps p at gx. Example: zoom 100 to 200 with p.x = 100
    // under client x 100 gives ox_ = 50, and (100 - 50) x 2 = 100. An axis whose scaled picture
    // fits starts at 0.
    ox_ = areaW_ >= imageW_ * s ? 0.0 : p.x - gx / s;
    oy_ = areaH_ >= imageH_ * s ? 0.0 : p.y - gy / s;
    ClampOrigin();
}

void ViewGeometry::ClampOrigin() {
    const double sx = ScaleX(), sy = ScaleY();
    // The upper bound is the image size minus the image pixels the area shows. Applying max last
    // makes 0 win when the area shows more than the image. Example: image 1000 and area 800 at
    // scale 2 allow ox_ up to 600.
    ox_ = std::min(ox_, imageW_ - areaW_ / sx);
    oy_ = std::min(oy_, imageH_ - areaH_ / sy);
    ox_ = std::max(ox_, 0.0);
    oy_ = std::max(oy_, 0.0);
    if (zoom_ == kZoomFit) ox_ = oy_ = 0.0;
}

ScrollBarState ViewGeometry::HorizontalBar() const {
    ScrollBarState b;
    // Range and position are in screen pixels. Example: image 1000 at scale 2 with ox_ 600 gives
    // range 2000, page 800 and position 1200.
    const int extent = int(imageW_ * ScaleX());
    if (zoom_ != kZoomFit && areaW_ < extent) {
        b.shown = true;
        b.range = extent;
        b.page = areaW_;
        b.position = int(ox_ * ScaleX());
    }
    return b;
}

ScrollBarState ViewGeometry::VerticalBar() const {
    ScrollBarState b;
    const int extent = int(imageH_ * ScaleY());
    if (zoom_ != kZoomFit && areaH_ < extent) {
        b.shown = true;
        b.range = extent;
        b.page = areaH_;
        b.position = int(oy_ * ScaleY());
    }
    return b;
}

void ViewGeometry::ScrollTo(bool horizontal, int position) {
    if (horizontal)
        ox_ = position / ScaleX();
    else
        oy_ = position / ScaleY();
    ClampOrigin();
}

ViewGeometry::BarLayout ViewGeometry::LayoutBars(int clientWidth, int clientHeight, int barExtent) const {
    BarLayout l;
    l.areaWidth = std::max(clientWidth, 0);
    l.areaHeight = std::max(clientHeight, 0);
    if (zoom_ == kZoomFit || imageW_ <= 0 || imageH_ <= 0) return l;
    const double s = zoom_ / 100.0;
    const int extentW = int(imageW_ * s), extentH = int(imageH_ * s);
    // A bar shown takes room from the other axis: at most two rounds settle it.
    for (int round = 0; round < 2; ++round) {
        l.horizontal = l.areaWidth < extentW;
        l.vertical = l.areaHeight < extentH;
        l.areaWidth = std::max(clientWidth - (l.vertical ? barExtent : 0), 0);
        l.areaHeight = std::max(clientHeight - (l.horizontal ? barExtent : 0), 0);
    }
    l.horizontal = l.areaWidth < extentW;
    l.vertical = l.areaHeight < extentH;
    return l;
}

PixRect ViewGeometry::VisibleRect() const {
    PixRect r;
    if (zoom_ == kZoomFit) {
        r.right = imageW_;
        r.bottom = imageH_;
        return r;
    }
    const double s = zoom_ / 100.0;
    if (areaW_ > imageW_ * s) {
        r.left = 0;
        r.right = imageW_;
    } else {
        // Example: ox_ 600.7, area 800 and scale 2 give columns 600 to 1000.
        r.left = int(ox_);
        r.right = r.left + int(areaW_ / s);
    }
    if (areaH_ > imageH_ * s) {
        r.top = 0;
        r.bottom = imageH_;
    } else {
        r.top = int(oy_);
        r.bottom = r.top + int(areaH_ / s);
    }
    return r;
}

ViewSize KeepProportions(SizingEdges edges, ViewSize wanted, int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0) return wanted;
    const bool horizontal = edges.left || edges.right, vertical = edges.top || edges.bottom;
    if (!horizontal && !vertical) return wanted;
    const auto heightOf = [&](int w) { return int(std::lround(double(w) * imageHeight / imageWidth)); };
    const auto widthOf = [&](int h) { return int(std::lround(double(h) * imageWidth / imageHeight)); };
    ViewSize r = wanted;
    if (horizontal && !vertical) {
        r.height = heightOf(wanted.width);
    } else if (vertical && !horizontal) {
        r.width = widthOf(wanted.height);
    } else if (double(wanted.width) * imageHeight >= double(wanted.height) * imageWidth) {
        r.height = heightOf(wanted.width);  // the width is relatively larger: it stays
    } else {
        r.width = widthOf(wanted.height);
    }
    // Neither side drops below one pixel.
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
    return r;
}

int EffectiveTool(int tool, bool ctrl, bool shift) {
    switch (tool) {
    case ToolZoomIn: return ctrl ? ToolZoomOut : tool;
    case ToolZoomOut: return ctrl ? ToolZoomIn : tool;
    // For the pan tool Ctrl gives zoom in and Shift zoom out; Ctrl wins when both are held.
    case ToolPan:
        if (ctrl) return ToolZoomIn;
        if (shift) return ToolZoomOut;
        return tool;
    default: return tool;
    }
}
