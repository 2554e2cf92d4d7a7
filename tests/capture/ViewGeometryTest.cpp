// The picture views' geometry: zoom, mapping, scroll bars, proportions.
#include "capture/ViewGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The live window's rules: a zoom keeps the point under the pointer.
constexpr ViewRules kLive{true, true};

// Sets the image size before the area and returns the view by value, so every case below starts
// from its own geometry at the starting zoom.
ViewGeometry MakeView(int iw, int ih, int aw, int ah, ViewRules rules = kLive) {
    ViewGeometry v(rules);
    v.SetImageSize(iw, ih);
    v.SetArea(aw, ah);
    return v;
}

// Under kLive the point under the pointer stays fixed, so zooming at one client point is
// reversible: 200, then 400, then back to 200 at (100, 60) must land on the very origin the first
// zoom to 200 produced.
TEST(ViewGeometry, ZoomInAndOutAtAPointRestoresTheOrigin) {
    ViewGeometry v = MakeView(640, 480, 300, 200);
    v.SetZoom(200, ViewPoint{100, 60});
    const double ox = v.OriginX(), oy = v.OriginY();
    // The image point under the click stays under it.
    const ViewPoint before = MakeView(640, 480, 300, 200).ClientToImage(100, 60);
    const ViewPoint after = v.ClientToImage(100, 60);
    EXPECT_NEAR(after.x, before.x, 1e-9);
    EXPECT_NEAR(after.y, before.y, 1e-9);
    v.SetZoom(400, ViewPoint{100, 60});
    v.SetZoom(200, ViewPoint{100, 60});
    EXPECT_DOUBLE_EQ(v.OriginX(), ox);
    EXPECT_DOUBLE_EQ(v.OriginY(), oy);
}

// The picture is centred in the spare room: (500 - 320) / 2 = 90 and (400 - 240) / 2 = 80. Nothing
// overflows, so neither bar is shown and the visible rectangle spans the whole image.
TEST(ViewGeometry, SmallPictureIsCentredWithoutScrollBars) {
    ViewGeometry v = MakeView(320, 240, 500, 400);
    const ViewGeometry::Placement p = v.PicturePlacement();
    EXPECT_EQ(p.left, 90);
    EXPECT_EQ(p.top, 80);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_FALSE(v.HorizontalBar().shown);
    EXPECT_FALSE(v.VerticalBar().shown);
    int x = -1, y = -1;
    // The integer form subtracts the picture's offset, so client (100, 100) maps to image (10,
    // 20).
    v.ClientToImage(90 + 10, 80 + 20, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    const PixRect r = v.VisibleRect();
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
}

// Zooms asked above kZoomMax are cut to it, and 1 is kept. A fit (-1) takes the smaller axis: 640
// / 320 = 200% against 360 / 240 = 150%, giving 150.
TEST(ViewGeometry, ZoomIsClampedAndFitUsesTheSmallerAxis) {
    struct Case { int asked; int expected; } cases[] = {{100000, kZoomMax}, {8000, kZoomMax}, {3200, 3200}, {1, 1}, {200, 200}};
    for (const Case& c : cases) {
        ViewGeometry v = MakeView(320, 240, 640, 360);
        v.SetZoom(c.asked);
        EXPECT_EQ(v.Zoom(), c.expected) << c.asked;
    }
    ViewGeometry fit = MakeView(320, 240, 640, 360);
    fit.SetZoom(-1);
    EXPECT_EQ(fit.Zoom(), 150);
    // A settings file's zoom 0 fits each axis and never divides by zero.
    ViewGeometry zero = MakeView(320, 240, 640, 480);
    // Zoom 0 scales each axis on its own: 640 / 320 and 480 / 240 are both 2.0, so the far corner
    // (640, 480) maps to (320, 240).
    zero.SetZoomValue(0);
    EXPECT_DOUBLE_EQ(zero.ScaleX(), 2.0);
    const ViewPoint p = zero.ClientToImage(640, 480);
    EXPECT_DOUBLE_EQ(p.x, 320);
    EXPECT_DOUBLE_EQ(p.y, 240);
    // With a zero image and area, both the per-axis scale and the fit would divide by zero. The
    // zoom must still be at least kZoomMin, and the mapping and the origin stay at 0.
    ViewGeometry empty = MakeView(0, 0, 0, 0);
    empty.SetZoomValue(0);
    empty.SetZoom(-1);
    EXPECT_GE(empty.Zoom(), kZoomMin);
    const ViewPoint q = empty.ClientToImage(10, 10);
    EXPECT_EQ(q.x, 0.0);
    empty.ClampOrigin();
    EXPECT_EQ(empty.OriginX(), 0.0);
}

// At the starting zoom the bar's range is the full image width, 320, and its page is the area
// width, 200.
TEST(ViewGeometry, ScrollBarsAndOriginFollowTheZoom) {
    ViewGeometry v = MakeView(320, 240, 200, 100);
    const ScrollBarState h = v.HorizontalBar();
    EXPECT_TRUE(h.shown);
    EXPECT_EQ(h.range, 320);
    EXPECT_EQ(h.page, 200);
    v.ScrollTo(true, 500);  // past the end: clamped to W - area
    EXPECT_DOUBLE_EQ(v.OriginX(), 120);
    v.ScrollTo(false, 40);
    EXPECT_DOUBLE_EQ(v.OriginY(), 40);
    // The visible rectangle is the origin plus the area: 120 to 320 across and 40 to 140 down.
    const PixRect r = v.VisibleRect();
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 140);
}

// Ctrl swaps zoom in and zoom out. On the pan tool, Ctrl gives zoom in and Shift gives zoom out,
// and Ctrl wins when both are held. The rectangle and none tools ignore both keys.
TEST(ViewGeometry, EffectiveToolRemapsUnderHeldKeys) {
    struct Case { int tool; bool ctrl, shift; int expected; } cases[] = {
        {ToolZoomIn, false, false, ToolZoomIn}, {ToolZoomIn, true, false, ToolZoomOut},
        {ToolZoomOut, true, false, ToolZoomIn}, {ToolZoomOut, false, true, ToolZoomOut},
        {ToolPan, false, false, ToolPan},       {ToolPan, true, false, ToolZoomIn},
        {ToolPan, false, true, ToolZoomOut},    {ToolPan, true, true, ToolZoomIn},
        {ToolRect, true, true, ToolRect},       {ToolNone, true, false, ToolNone},
    };
    for (const Case& c : cases) EXPECT_EQ(EffectiveTool(c.tool, c.ctrl, c.shift), c.expected) << c.tool;
}

TEST(ViewGeometry, PlaybackZoomMovesThePointToTheMiddleAndTheStillImageFitsTheBareArea) {
    // The playback and still-image rules: the point under the click goes to the middle.
    ViewGeometry v = MakeView(640, 480, 300, 200, ViewRules{false, true});
    // With the first rule false, the clicked image point moves to the centre of the 300 x 200
    // area, (150, 100), instead of staying under the pointer.
    const ViewPoint p = v.ClientToImage(100, 60);
    v.SetZoom(200, ViewPoint{100, 60});
    const ViewPoint mid = v.ClientToImage(150, 100);
    EXPECT_NEAR(mid.x, p.x, 1e-9);
    EXPECT_NEAR(mid.y, p.y, 1e-9);
    // A fit while the picture overflows: the scroll bar's width counts back in,
    // except for the still image.
    struct Case { ViewRules rules; int expected; } cases[] = {{ViewRules{false, true}, 50}, {ViewRules{false, false}, 45}};
    for (const Case& c : cases) {
        ViewGeometry f = MakeView(640, 480, 300, 220, c.rules);
        // The third argument is the bar width, 20. Without it the fit is the smaller of 300 / 640
        // and 220 / 480, about 45.8%, kept as 45. Counting it back in gives 320 / 640 = 240 / 480
        // = 50%.
        f.SetZoom(-1, std::nullopt, 20);
        EXPECT_EQ(f.Zoom(), c.expected) << c.rules.fitAllowsForScrollBars;
    }
    // Zooming out from 1 fits.
    ViewGeometry one = MakeView(640, 480, 320, 240, ViewRules{false, true});
    one.SetZoom(1);
    // 1 / 2 is 0 in integer division, and asking for 0 fits: 320 / 640 = 240 / 480 = 50%.
    one.SetZoom(one.Zoom() / 2);
    EXPECT_EQ(one.Zoom(), 50);
}

// The image is 320 x 240. A bar of 16 appears on each axis where the zoomed picture is larger than
// the client, and once one bar takes 16 from the other axis, that axis is checked again.
TEST(ViewGeometry, ScrollBarsAreLaidOutWhereThePictureOverflowsAndTakeRoomFromTheOtherAxis) {
    constexpr int kBar = 16;
    struct Case {
        int zoom, clientW, clientH;
        bool h, v;
        int areaW, areaH;
    } cases[] = {
        {100, 400, 300, false, false, 400, 300},  // fits: no bar
        {100, 320, 240, false, false, 320, 240},  // exactly: no bar
        {200, 400, 600, true, false, 400, 600 - kBar},  // wider only
        {100, 300, 250, true, true, 300 - kBar, 250 - kBar},  // the bar's room makes the height overflow too
        {234, 400, 300, true, true, 400 - kBar, 300 - kBar},
        {3200, 400, 300, true, true, 400 - kBar, 300 - kBar},
        {kZoomFit, 100, 80, false, false, 100, 80},  // fit: never a bar
    };
    for (const Case& c : cases) {
        ViewGeometry v = MakeView(320, 240, 1, 1);
        v.SetZoomValue(c.zoom);
        // For zoom 100 in 300 x 250, 320 > 300 gives the horizontal bar. That leaves 250 - 16 =
        // 234 < 240, so the vertical bar follows and the width drops to 284.
        const ViewGeometry::BarLayout l = v.LayoutBars(c.clientW, c.clientH, kBar);
        EXPECT_EQ(l.horizontal, c.h) << c.zoom << " " << c.clientW << "x" << c.clientH;
        EXPECT_EQ(l.vertical, c.v) << c.zoom << " " << c.clientW << "x" << c.clientH;
        EXPECT_EQ(l.areaWidth, c.areaW) << c.zoom;
        EXPECT_EQ(l.areaHeight, c.areaH) << c.zoom;
    }
}

// The modulus keeps each scroll inside the overflow, e.g. at 100% 1001 % (320 - 300) = 1 and 333 %
// (240 - 200) = 13.
TEST(ViewGeometry, TheMappingAndItsInverseAgreeToTheScreenPixelAtEveryZoom) {
    for (int zoom : {100, 234, 3200}) {
        ViewGeometry v = MakeView(320, 240, 300, 200);
        v.SetZoomValue(zoom);
        v.ScrollTo(true, 1001 % (int(320 * zoom / 100) - 300));
        v.ScrollTo(false, 333 % (int(240 * zoom / 100) - 200));
        for (int x = 0; x < 300; x += 7) {
            const ViewPoint p = v.ClientToImage(x, x % 200);
            const ViewPoint back = v.ImageToClient(p.x, p.y);
            // A client point mapped to the image and back must snap to the same whole screen pixel
            // through ScreenOffset.
            EXPECT_EQ(ScreenOffset(back.x), x) << zoom;
            EXPECT_EQ(ScreenOffset(back.y), x % 200) << zoom;
        }
    }
    // A value just below an integer gives that integer, 4.5 gives 4 and -0.5 gives 0. A huge value
    // gives 2^28 and NaN gives -2^28.
    EXPECT_EQ(ScreenOffset(4.9999999999), 5);
    EXPECT_EQ(ScreenOffset(4.5), 4);
    EXPECT_EQ(ScreenOffset(-0.5), 0);
    EXPECT_EQ(ScreenOffset(1e300), 1 << 28);
    EXPECT_EQ(ScreenOffset(std::nan("")), -(1 << 28));
}

// The edge flags run left, right, top, bottom, and the image is 4:3. A side edge sets the other
// side from it: 400 wide gives 300 high. A corner keeps the side that grew relatively more, e.g.
// 800 / 320 = 2.5 against 300 / 240 = 1.25, giving 800 x 600.
TEST(ViewGeometry, SizingWithShiftKeepsTheProportions) {
    struct Case {
        SizingEdges edges;
        ViewSize wanted, expected;
    } cases[] = {
        {{false, true, false, false}, {400, 100}, {400, 300}},  // right edge: height from width
        {{true, false, false, false}, {200, 500}, {200, 150}},  // left edge
        {{false, false, false, true}, {100, 300}, {400, 300}},  // bottom edge: width from height
        {{false, true, false, true}, {800, 300}, {800, 600}},   // corner: the width is relatively larger
        {{true, false, true, false}, {100, 600}, {800, 600}},   // corner: the height is
        {{}, {123, 45}, {123, 45}},                             // no edge: as wanted
    };
    for (const Case& c : cases) {
        const ViewSize r = KeepProportions(c.edges, c.wanted, 320, 240);
        EXPECT_EQ(r.width, c.expected.width) << c.wanted.width << "x" << c.wanted.height;
        EXPECT_EQ(r.height, c.expected.height) << c.wanted.width << "x" << c.wanted.height;
    }
    // A zero image size returns the wanted size unchanged instead of dividing by zero.
    const ViewSize none = KeepProportions({true, false, false, false}, {50, 60}, 0, 0);
    EXPECT_EQ(none.width, 50);
}

} // namespace
