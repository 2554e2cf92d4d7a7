// The geometry of a picture view, one for the live, playback and still-image
// windows: zoom, scroll origin, the picture area, the mapping between the
// view's pixels and image pixels (one mapping for drawing and for the mouse),
// the scroll bars the view needs, the visible rectangle the navigator shows,
// the sizes that keep the picture's proportions, and the tool the mouse works
// with under the held keys.
//
// Zoom is in percent, 1 to 6400; 0 means "fit the picture to the area" (each
// axis scaled on its own). The windows differ only where ViewRules says. An
// empty picture or area never divides by zero.
//
// Threading: a plain value owned by one window (user-interface thread); the
// window copies it for drawing on other threads.
#pragma once

#include "app/LumekApp.h"
#include "imaging/PixelOp.h"

#include <cstdint>
#include <optional>

struct ViewPoint {
    double x = 0.0;
    double y = 0.0;
};

// One scroll bar: shown when the scaled picture is wider (taller) than the area.
struct ScrollBarState {
    bool shown = false;
    int range = 0;     // 0 .. range is the scaled picture's extent
    int page = 0;      // the area's extent
    int position = 0;  // origin x zoom
};

// Where the windows' views differ.
struct ViewRules {
    // Zooming at a point keeps the image point under it where it was (the
    // live window); otherwise that point moves to the middle of the area.
    bool keepPointUnderPointer = false;
    // The fit counts a scroll bar's width back into an axis the picture
    // overflows at the old zoom; otherwise it divides the bare area.
    bool fitAllowsForScrollBars = true;
    bool operator==(const ViewRules&) const = default;
};

// A screen offset from an image offset: truncated, but a value a rounding
// error short of a whole pixel counts as that pixel.
int32_t ScreenOffset(double scaled);

class ViewGeometry {
public:
    explicit ViewGeometry(ViewRules rules = {}) : rules_(rules) {}
    bool operator==(const ViewGeometry&) const = default;

    // The image size and the picture area (the client area less the logo
    // band and the scroll bars shown).
    void SetImageSize(int width, int height);
    void SetArea(int width, int height);
    int ImageWidth() const { return imageW_; }
    int ImageHeight() const { return imageH_; }
    int AreaWidth() const { return areaW_; }
    int AreaHeight() const { return areaH_; }

    int Zoom() const { return zoom_; }
    // Sets the zoom as it stands (a settings file's value), clamped; 0 stays fit.
    void SetZoomValue(int zoom);
    double OriginX() const { return ox_; }
    double OriginY() const { return oy_; }
    void SetOrigin(double x, double y);

    // Screen pixels per image pixel on each axis.
    double ScaleX() const;
    double ScaleY() const;
    // Where the scaled picture lies in the area: the centring offsets and the
    // drawn size (at most the area).
    struct Placement {
        int left = 0, top = 0, width = 0, height = 0;
    };
    Placement PicturePlacement() const;
    // The origin the picture is drawn from: the scroll origin, (0, 0) at fit.
    ViewPoint DrawOrigin() const;

    // View (area) coordinates to image coordinates, and the integer variant
    // (truncated). An empty picture or area maps everything to (0, 0). The
    // picture is drawn by the same mapping: the drawn pixel at x shows image
    // column int(ClientToImage(x).x).
    ViewPoint ClientToImage(double x, double y) const;
    void ClientToImage(int x, int y, int* ix, int* iy) const;
    // Image coordinates to view coordinates (the inverse).
    ViewPoint ImageToClient(double x, double y) const;

    // Changes the zoom at `at` (view coordinates, default the area's centre)
    // by the rules. a < 1 fits the picture to the area; the result is clamped
    // to 1 .. kZoomMax. scrollBarExtent is the width of a scroll bar. The
    // origin is clamped afterwards.
    void SetZoom(int a, std::optional<ViewPoint> at = std::nullopt, int scrollBarExtent = 0);
    // The zoom that fits the picture to the area (by the rules).
    int FitZoom(int scrollBarExtent) const;

    // Clamps the origin to the picture (at most W - area / scale, at least 0).
    void ClampOrigin();
    ScrollBarState HorizontalBar() const;
    ScrollBarState VerticalBar() const;
    // A scroll bar moved to position: origin = position / scale.
    void ScrollTo(bool horizontal, int position);

    // Which scroll bars the view needs in a client area of clientWidth x
    // clientHeight (without bars, less the logo band), and the picture area
    // that leaves: a bar takes its extent off the other axis, which may then
    // need its own bar too.
    struct BarLayout {
        bool horizontal = false;
        bool vertical = false;
        int areaWidth = 0;
        int areaHeight = 0;
    };
    BarLayout LayoutBars(int clientWidth, int clientHeight, int barExtent) const;

    // The image rectangle shown (for the navigator).
    PixRect VisibleRect() const;

    // Whether an image point lies inside the picture.
    bool InsideImage(double x, double y) const {
        return x >= 0 && y >= 0 && x < imageW_ && y < imageH_;
    }

private:
    double AxisScale(int area, int image) const;

    ViewRules rules_;
    int imageW_ = 0;
    int imageH_ = 0;
    int areaW_ = 0;
    int areaH_ = 0;
    int zoom_ = kZoomDefault;
    double ox_ = 0.0;
    double oy_ = 0.0;
};

// Sizing a window with Shift held: which edges the user drags.
struct SizingEdges {
    bool left = false, right = false, top = false, bottom = false;
};
// The picture area's size that keeps the image's proportions while the user
// sizes it to `wanted`: a side edge sets the other dimension from the dragged
// one; a corner keeps the dimension that is relatively larger and derives the
// other. An empty image or no edge leaves `wanted` as it is.
struct ViewSize {
    int width = 0;
    int height = 0;
};
ViewSize KeepProportions(SizingEdges edges, ViewSize wanted, int imageWidth, int imageHeight);

// The tool under the held keys: zoom in becomes zoom out with Ctrl and back;
// pan becomes zoom in with Ctrl, zoom out with Shift (Ctrl first).
int EffectiveTool(int tool, bool ctrl, bool shift);
