/*
 * Implements the view geometry: each axis's scale is zoom / 100, or in fit mode that axis's area /
 * image. PicturePlacement centres a scaled picture smaller than the area, and ClientToImage and
 * ImageToClient convert through that placement, the scale and the origin; fit mode ignores the
 * origin. SetImageSize, SetZoom and ScrollTo end with ClampOrigin, while SetArea and SetOrigin
 * leave the origin as given.
 */
#include "capture/LiveView.h"

#include <algorithm>
#include <cmath>

void LiveView::SetImageSize(int width, int height) {
    imageW_ = std::max(width, 0);
    imageH_ = std::max(height, 0);
    ClampOrigin();
}

void LiveView::SetArea(int width, int height) {
    areaW_ = std::max(width, 0);
    areaH_ = std::max(height, 0);
}

// Any zoom of 0 or below becomes fit; others are clamped, so 5000 gives 3200.
void LiveView::SetZoomValue(int zoom) { zoom_ = zoom <= kZoomFit ? kZoomFit : std::clamp(zoom, kZoomMin, kZoomMax); }

void LiveView::SetOrigin(double x, double y) {
    ox_ = std::isfinite(x) ? x : 0.0;
    oy_ = std::isfinite(y) ? y : 0.0;
}

// A fit view of an empty picture or area scales by 1 instead of dividing by zero; area 640 over
// image 320 gives 2.0.
double LiveView::AxisScale(int area, int image) const {
    if (zoom_ > 0) return zoom_ / 100.0;
    if (image <= 0 || area <= 0) return 1.0;
    return double(area) / double(image);
}

double LiveView::ScaleX() const { return AxisScale(areaW_, imageW_); }
double LiveView::ScaleY() const { return AxisScale(areaH_, imageH_); }

double LiveView::CenteringOffset(int area, double scaledExtent) const {
    return area > scaledExtent ? std::floor((area - scaledExtent) / 2.0) : 0.0;
}

LiveView::Placement LiveView::PicturePlacement() const {
    Placement p;
    const double sw = imageW_ * ScaleX(), sh = imageH_ * ScaleY();
    // The extent is truncated before comparing. A narrower picture is centred (area 700, extent
    // 640: left 30); a wider one fills the area from 0.
    if (areaW_ > int(sw)) {
        p.left = int(CenteringOffset(areaW_, int(sw)));
        p.width = int(sw);
    } else {
        p.width = areaW_;
    }
    if (areaH_ > int(sh)) {
        p.top = int(CenteringOffset(areaH_, int(sh)));
        p.height = int(sh);
    } else {
        p.height = areaH_;
    }
    return p;
}

ViewPoint LiveView::ClientToImage(double x, double y) const {
    if (imageW_ <= 0 || imageH_ <= 0 || areaW_ <= 0 || areaH_ <= 0) return {};
    const Placement p = PicturePlacement();
    const double sx = ScaleX(), sy = ScaleY();
    if (zoom_ == kZoomFit) return {(x - p.left) / sx, (y - p.top) / sy};
    return {(x - p.left) / sx + ox_, (y - p.top) / sy + oy_};
}

void LiveView::ClientToImage(int x, int y, int* ix, int* iy) const {
    const ViewPoint v = ClientToImage(double(x), double(y));
    if (ix) *ix = int(v.x);
    if (iy) *iy = int(v.y);
}

ViewPoint LiveView::ImageToClient(double x, double y) const {
    const Placement p = PicturePlacement();
    const double ox = zoom_ == kZoomFit ? 0.0 : ox_, oy = zoom_ == kZoomFit ? 0.0 : oy_;
    return {(x - ox) * ScaleX() + p.left, (y - oy) * ScaleY() + p.top};
}

void LiveView::SetZoom(int a, std::optional<ViewPoint> at, int scrollBarExtent) {
    const ViewPoint click = at ? *at : ViewPoint{areaW_ / 2.0, areaH_ / 2.0};
    // The image point under the click is taken at the old zoom, before zoom_ changes.
    const ViewPoint p = ClientToImage(click.x, click.y);
    int zoom = a;
    if (a < 1) {
        if (imageW_ <= 0 || imageH_ <= 0 || areaW_ <= 0 || areaH_ <= 0) {
            zoom = kZoomDefault;
        } else {
            const double gx = ScaleX(), gy = ScaleY();
            // An axis already filled exactly keeps its scale. A larger picture counts the scroll
            // bar's room back in, since fitting removes the bar: area 600, bar 17, image 320 gives
            // 617 / 320, about 1.93.
            auto fit = [&](double g, int area, int image) {
                if (int(image * g) == area) return g;
                if (image * g > area) return double(area + scrollBarExtent) / image;
                return double(area) / image;
            };
            // The smaller axis scale wins so the whole picture fits, and the result is stored as a
            // fixed percentage (192 for 1.93), never as fit.
            const double r = std::min(fit(gx, areaW_, imageW_), fit(gy, areaH_, imageH_));
            zoom = int(100.0 * r);
        }
    }
    zoom_ = std::clamp(zoom, kZoomMin, kZoomMax);
    const double s = zoom_ / 100.0;
    // The chosen image point stays under the same place of the area.
    ox_ = areaW_ >= imageW_ * s ? 0.0 : p.x - click.x / s;
    oy_ = areaH_ >= imageH_ * s ? 0.0 : p.y - click.y / s;
    ClampOrigin();
}

void LiveView::ClampOrigin() {
    const double sx = ScaleX(), sy = ScaleY();
    // The upper bound is applied first so the lower bound wins when the area exceeds the picture:
    // image 320, area 640, scale 1 gives -320, then 0.
    ox_ = std::min(ox_, imageW_ - areaW_ / sx);
    oy_ = std::min(oy_, imageH_ - areaH_ / sy);
    ox_ = std::max(ox_, 0.0);
    oy_ = std::max(oy_, 0.0);
    if (zoom_ == kZoomFit) ox_ = oy_ = 0.0;
}

ScrollBarState LiveView::HorizontalBar() const {
    ScrollBarState b;
    const int extent = int(imageW_ * ScaleX());
    // The bar's position is origin × scale, which ScrollTo divides back.
    if (zoom_ != kZoomFit && areaW_ < extent) {
        b.shown = true;
        b.range = extent;
        b.page = areaW_;
        b.position = int(ox_ * ScaleX());
    }
    return b;
}

ScrollBarState LiveView::VerticalBar() const {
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

void LiveView::ScrollTo(bool horizontal, int position) {
    if (horizontal)
        ox_ = position / ScaleX();
    else
        oy_ = position / ScaleY();
    ClampOrigin();
}

PixRect LiveView::VisibleRect() const {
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
        // Origin 50.7, area 600 and scale 2 show columns 50 to 350.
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

int EffectiveTool(int tool, bool ctrl, bool shift) {
    switch (tool) {
    case ToolZoomIn: return ctrl ? ToolZoomOut : tool;
    case ToolZoomOut: return ctrl ? ToolZoomIn : tool;
    case ToolPan:
        // With both keys held, Ctrl is checked first, so pan becomes zoom in.
        if (ctrl) return ToolZoomIn;
        if (shift) return ToolZoomOut;
        return tool;
    default: return tool;
    }
}
