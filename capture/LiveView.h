// The geometry of a picture view: zoom, scroll origin, the picture area, the
// mapping between the view's pixels and image pixels, the scroll bars and the
// visible rectangle the navigator shows; and the tool the mouse works with
// under the held keys. The live window keeps one view; the still-image and
// playback windows can use the same.
//
// Zoom is in percent, 1 to 3200; 0 means "fit the picture to the area" (each
// axis scaled on its own). An empty picture or area never divides by zero.
//
// Threading: a plain value owned by one window (user-interface thread); the
// window copies it for drawing on other threads.
#pragma once

#include "app/LumekApp.h"
#include "imaging/PixelOp.h"

#include <cstdint>
#include <optional>

inline constexpr int kZoomMin = 1;
inline constexpr int kZoomMax = 3200;
inline constexpr int kZoomFit = 0;
inline constexpr int kZoomDefault = 100;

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

class LiveView {
public:
    // The image size (EH x EV) and the picture area (the client area less the
    // logo band).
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

    // View (area) coordinates to image coordinates, and the integer variant
    // (truncated). An empty picture or area maps everything to (0, 0).
    ViewPoint ClientToImage(double x, double y) const;
    void ClientToImage(int x, int y, int* ix, int* iy) const;
    // Image coordinates to view coordinates (the inverse).
    ViewPoint ImageToClient(double x, double y) const;

    // Changes the zoom keeping the image point under `at` (view coordinates,
    // default the area's centre) where it was. a < 1 fits the picture to the
    // area; the result is clamped to 1 .. 3200. scrollBarExtent is the width
    // of a scroll bar, counted back into the area when the picture does not
    // fit yet. The origin is clamped afterwards.
    void SetZoom(int a, std::optional<ViewPoint> at = std::nullopt, int scrollBarExtent = 0);

    // Clamps the origin to the picture (at most W - area / scale, at least 0).
    void ClampOrigin();
    ScrollBarState HorizontalBar() const;
    ScrollBarState VerticalBar() const;
    // A scroll bar moved to position: origin = position / scale.
    void ScrollTo(bool horizontal, int position);

    // The image rectangle shown (for the navigator).
    PixRect VisibleRect() const;

    // Whether an image point lies inside the picture.
    bool InsideImage(double x, double y) const {
        return x >= 0 && y >= 0 && x < imageW_ && y < imageH_;
    }

private:
    double AxisScale(int area, int image) const;
    double CenteringOffset(int area, double scaledExtent) const;

    int imageW_ = 0;
    int imageH_ = 0;
    int areaW_ = 0;
    int areaH_ = 0;
    int zoom_ = kZoomDefault;
    double ox_ = 0.0;
    double oy_ = 0.0;
};

// The tool under the held keys: zoom in becomes zoom out with Ctrl and back;
// pan becomes zoom in with Ctrl, zoom out with Shift (Ctrl first).
int EffectiveTool(int tool, bool ctrl, bool shift);
