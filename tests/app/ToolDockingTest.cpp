/*
 * Checks the geometry and storage behind the tool windows that sit around the main window.
 * SnapToMainWindow pulls a proposed rectangle 1 pixel inside a nearby client edge and sets
 * DockAttach flags. FollowMainWindow later uses those flags to carry the window along when the
 * client area moves. Default positions, keeping a window on screen, keeping its title bar
 * reachable, saving and loading a placement section of an INI file, and finding a clear place for
 * a new child window are all checked as plain functions of rectangles.
 */
#include "app/ToolDocking.h"

#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The main window's client area used by the docking cases.
constexpr ScreenRect kClient{100, 100, 900, 700};

// Origin plus size to edges, as in the other geometry tests: Sized(0, 0, 200, 150) ends at
// 200,150.
ScreenRect Sized(int left, int top, int w, int h) { return {left, top, left + w, top + h}; }

// A snap puts the edge 1 pixel inside the client: left 101, top 101, right 899 and bottom 699,
// less the window size for the last two. An edge 9 pixels away snaps from either side; one 10 away
// does not. A side snaps only when the window's centre on the other axis lies within the client:
// at top -60 and height 150 the centre is at 15, above 100. The cases show DockAttach in the order
// left, top, right, bottom.
TEST(SnapToMainWindow, SnapsCloserThanTenPixelsOnlyWhenTheCentreFacesThatSide) {
    const ScreenRect current = Sized(0, 0, 200, 150);
    struct Case {
        const char* what;
        ScreenRect proposed;
        ScreenRect expected;
        DockAttach attach;
    } cases[] = {
        {"left edge 9 px inside", Sized(109, 300, 200, 150), Sized(101, 300, 200, 150), {1, 0, 0, 0}},
        {"left edge 9 px outside", Sized(91, 300, 200, 150), Sized(101, 300, 200, 150), {1, 0, 0, 0}},
        {"left edge 10 px away", Sized(110, 300, 200, 150), Sized(110, 300, 200, 150), {}},
        {"right edge 9 px away", Sized(900 - 200 - 9, 300, 200, 150), Sized(900 - 1 - 200, 300, 200, 150),
         {0, 0, 1, 0}},
        {"right edge 10 px away", Sized(900 - 200 - 10, 300, 200, 150), Sized(690, 300, 200, 150), {}},
        {"top edge 5 px above", Sized(400, 95, 200, 150), Sized(400, 101, 200, 150), {0, 1, 0, 0}},
        {"bottom edge 3 px below", Sized(400, 700 - 150 + 3, 200, 150), Sized(400, 700 - 1 - 150, 200, 150),
         {0, 0, 0, 1}},
        {"top left corner", Sized(104, 96, 200, 150), Sized(101, 101, 200, 150), {1, 1, 0, 0}},
        // The vertical centre lies above the client area: no side snap.
        {"left edge near, centre above", Sized(105, -60, 200, 150), Sized(105, -60, 200, 150), {}},
        // The horizontal centre lies left of the client area: no top snap.
        {"top edge near, centre outside", Sized(-150, 102, 200, 150), Sized(-150, 102, 200, 150), {}},
        {"far from every edge", Sized(400, 300, 200, 150), Sized(400, 300, 200, 150), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DockAttach attach{1, 1, 1, 1};  // stale flags are cleared first
        EXPECT_EQ(SnapToMainWindow(c.proposed, current, kClient, attach), c.expected);
        EXPECT_EQ(attach, c.attach);
    }
}

TEST(SnapToMainWindow, UsesTheWindowsCurrentSizeForTheFarEdges) {
    // During a resize the proposed rectangle is wider than the window; the
    // right edge test uses the current width.
    DockAttach attach;
    // 600 + 200 = 800 is 100 pixels from the right edge, so nothing snaps. Then 695 + 200 = 895 is
    // 5 away, so left becomes 900 - 1 - 200 = 699 while the proposed width of 300 is kept.
    const ScreenRect r = SnapToMainWindow(Sized(600, 300, 300, 150), Sized(0, 0, 200, 150), kClient, attach);
    EXPECT_EQ(attach, (DockAttach{0, 0, 0, 0}));
    EXPECT_EQ(r, Sized(600, 300, 300, 150));
    const ScreenRect s = SnapToMainWindow(Sized(695, 300, 300, 150), Sized(0, 0, 200, 150), kClient, attach);
    EXPECT_EQ(attach, (DockAttach{0, 0, 1, 0}));
    EXPECT_EQ(s, Sized(699 - 0, 300, 300, 150));
}

// An attached edge keeps its 1-pixel inset to the new client edge, and the other direction moves
// by the client's shift. Right-attached with the client's right moving to 1000 gives left 1000 - 1
// - 200 = 799, and the client top moving from 100 to 140 takes the window top from 300 to 340. The
// size never changes.
TEST(FollowMainWindow, AttachedWindowsKeepTheirEdgesAndFollowTheOtherDirection) {
    const ScreenRect oldClient = kClient;
    struct Case {
        const char* what;
        DockAttach attach;
        ScreenRect window;
        ScreenRect newClient;
        ScreenRect expected;
    } cases[] = {
        {"right only, main window widened and lowered", {0, 0, 1, 0}, Sized(699, 300, 200, 150),
         {100, 140, 1000, 740}, Sized(1000 - 1 - 200, 340, 200, 150)},
        {"left only, moved up", {1, 0, 0, 0}, Sized(101, 300, 200, 150), {50, 60, 850, 660},
         Sized(51, 260, 200, 150)},
        {"top and left, moved both ways", {1, 1, 0, 0}, Sized(101, 101, 200, 150), {300, 20, 1100, 620},
         Sized(301, 21, 200, 150)},
        {"bottom only, moved right", {0, 0, 0, 1}, Sized(400, 549, 200, 150), {130, 100, 930, 800},
         Sized(430, 800 - 1 - 150, 200, 150)},
        {"bottom and right", {0, 0, 1, 1}, Sized(699, 549, 200, 150), {0, 0, 600, 500},
         Sized(600 - 1 - 200, 500 - 1 - 150, 200, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenRect w = c.window;
        EXPECT_TRUE(FollowMainWindow(c.newClient, oldClient, c.attach, w));
        EXPECT_EQ(w, c.expected);
    }
    // With no flag set, the call returns false and leaves the rectangle as it was.
    ScreenRect loose = Sized(400, 300, 200, 150);
    EXPECT_FALSE(FollowMainWindow({0, 0, 500, 500}, oldClient, {}, loose));
    EXPECT_EQ(loose, Sized(400, 300, 200, 150));
}

// Offsets from the main rectangle: the ToolBox goes to left + 10, top + 80, and the ColorBox to
// left + 90. The Navigator goes 20 from the right, and the Thumbnail 20 from the right and 60
// above the bottom. Each keeps the current size of 120 by 300. The Thumbnail's section is named
// ImageList, and the Navigator's size is not restored while the ColorBox's is.
TEST(ToolPlacement, DefaultPositionsFollowTheMainWindowKeepingTheSize) {
    const ScreenRect m{50, 40, 1250, 940};
    const ScreenRect cur = Sized(0, 0, 120, 300);
    EXPECT_EQ(DefaultToolRect(ToolWindowKind::ToolBox, m, cur), Sized(60, 120, 120, 300));
    EXPECT_EQ(DefaultToolRect(ToolWindowKind::ColorBox, m, cur), Sized(140, 120, 120, 300));
    EXPECT_EQ(DefaultToolRect(ToolWindowKind::Navigator, m, cur), Sized(1250 - 20 - 120, 120, 120, 300));
    EXPECT_EQ(DefaultToolRect(ToolWindowKind::Thumbnail, m, cur), Sized(1250 - 20 - 120, 940 - 60 - 300, 120, 300));
    EXPECT_STREQ(ToolPlacementSection(ToolWindowKind::Thumbnail), "ImageList");
    EXPECT_FALSE(ToolSizeRestored(ToolWindowKind::Navigator));
    EXPECT_TRUE(ToolSizeRestored(ToolWindowKind::ColorBox));
}

// A rectangle past an edge is moved just back inside: 700,500 sized 300x200 ends at 500,400. One
// larger than the screen is pinned to the edge and cut to the screen's size: 939 wide becomes
// 0..800, and 700 tall becomes 0..600.
TEST(ToolPlacement, KeepInsideMovesTheLeastAndShrinksOnlyWhatIsTooLarge) {
    const ScreenRect screen{0, 0, 800, 600};
    const struct {
        ScreenRect rect, expected;
    } cases[] = {
        {Sized(10, 80, 70, 360), Sized(10, 80, 70, 360)},        // inside: unchanged
        {Sized(-315, 165, 939, 259), Sized(0, 165, 939 - 139, 259)},  // wider than the screen
        {Sized(-40, 100, 300, 200), Sized(0, 100, 300, 200)},    // past the left edge
        {Sized(700, 500, 300, 200), Sized(500, 400, 300, 200)},  // past the right and bottom edges
        {Sized(187, 377, 82, 700), Sized(187, 0, 82, 600)},      // taller than the screen
    };
    for (const auto& c : cases) EXPECT_EQ(KeepInside(c.rect, screen), c.expected) << c.rect.left << "," << c.rect.top;
}

// A child window keeps 48 pixels of its title bar's free part (here 20 to
// 356 of a 420-pixel window: icon left, buttons right) inside the document
// area, and its top inside with 48 pixels below; the size never changes.
TEST(ToolPlacement, KeepTitleReachableLeavesTheFreePartOfTheTitleBarInside) {
    // With the free part at 20..356, "far left" stops where 356 reaches 48 (left -308) and "far
    // right" where 20 reaches 1000 - 48 (left 932). The top stays within 0..652, and INT_MIN edges
    // still land on the limits.
    const ScreenRect area{0, 0, 1000, 700};
    const struct {
        const char* what;
        ScreenRect rect, expected;
    } cases[] = {
        {"inside", Sized(100, 50, 420, 300), Sized(100, 50, 420, 300)},
        {"partly out, grip inside", Sized(-200, 50, 420, 300), Sized(-200, 50, 420, 300)},
        {"far left", Sized(-5000, 50, 420, 300), Sized(48 - 356, 50, 420, 300)},
        {"far right", Sized(90000, 50, 420, 300), Sized(1000 - 48 - 20, 50, 420, 300)},
        {"far above", Sized(100, -9000, 420, 300), Sized(100, 0, 420, 300)},
        {"far below", Sized(100, 70000, 420, 300), Sized(100, 700 - 48, 420, 300)},
        {"at the int limits", {INT_MIN, INT_MIN, INT_MIN + 420, INT_MIN + 300}, Sized(48 - 356, 0, 420, 300)},
    };
    // In the narrow check after the loop the free part, 10..40, is only 30 wide, so it is kept
    // wholly inside: left -10 puts its start at 0.
    for (const auto& c : cases)
        EXPECT_EQ(KeepTitleReachable(c.rect, area, 20, 356), c.expected) << c.what;
    // A title bar narrower than the reach keeps all of its free part inside.
    EXPECT_EQ(KeepTitleReachable(Sized(-500, 10, 60, 40), area, 10, 40), Sized(-10, 10, 60, 40));
}

// SaveWindowPlacement writes nine keys in a fixed order: Window_Max first, then the edges as Left,
// Right, Top, Bottom, although the rectangle holds them as left, top, right, bottom.
// LoadWindowPlacement returns Window_Max (1) and overwrites the preset rectangle and flags.
TEST(ToolPlacement, SectionRoundTripsWithItsNineKeysInOrder) {
    pyrtest::TempDir dir;
    const std::string ini = dir.file("Pyravelle.ini");
    ASSERT_TRUE(pyrtest::WriteFileBytes(ini, "[Option]\r\nSelect=1\r\n"));
    ASSERT_TRUE(SaveWindowPlacement("ToolBox", true, {-30, 20, 170, 420}, {1, 0, 0, 1}, ini));

    const std::string text = pyrtest::ReadFileBytes(ini);
    EXPECT_NE(text.find("[ToolBox]\r\nWindow_Max=1\r\nWindow_Left=-30\r\nWindow_Right=170\r\nWindow_Top=20\r\n"
                        "Window_Bottom=420\r\nAttach_Left=1\r\nAttach_Right=0\r\nAttach_Top=0\r\nAttach_Bottom=1\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Select", 0, ini), 1);  // other sections kept

    ScreenRect rect{1, 2, 3, 4};
    DockAttach attach{0, 1, 1, 0};
    EXPECT_EQ(LoadWindowPlacement("ToolBox", rect, attach, ini), 1);
    EXPECT_EQ(rect, (ScreenRect{-30, 20, 170, 420}));
    EXPECT_EQ(attach, (DockAttach{1, 0, 0, 1}));
}

TEST(ToolPlacement, MissingKeysKeepTheValuesPassedIn) {
    pyrtest::TempDir dir;
    const std::string ini = dir.file("Pyravelle.ini");
    ASSERT_TRUE(pyrtest::WriteFileBytes(ini, "[Navigator]\r\nWindow_Left=77\r\nAttach_Left=1\r\n"));
    ScreenRect rect{10, 20, 30, 40};
    DockAttach attach{0, 1, 0, 0};
    // Absent keys leave the caller's values, so only the left edge and Attach_Left change. The
    // result is 0 without a Window_Max key, and a missing file changes nothing.
    EXPECT_EQ(LoadWindowPlacement("Navigator", rect, attach, ini), 0);
    EXPECT_EQ(rect, (ScreenRect{77, 20, 30, 40}));
    EXPECT_EQ(attach, (DockAttach{1, 1, 0, 0}));

    ScreenRect none{5, 6, 7, 8};
    DockAttach noAttach;
    EXPECT_EQ(LoadWindowPlacement("ColorBox", none, noAttach, dir.file("missing.ini")), 0);
    EXPECT_EQ(none, (ScreenRect{5, 6, 7, 8}));

    // A rectangle is stored where the section has its left edge at least.
    EXPECT_TRUE(HasStoredPlacement("Navigator", ini));
    // Window_Left=0 still counts as stored; a section holding only Window_Max does not.
    ASSERT_TRUE(pyrtest::WriteFileBytes(ini, "[MainWindow]\r\nWindow_Max=1\r\n[ToolBox]\r\nWindow_Left=0\r\n"));
    EXPECT_FALSE(HasStoredPlacement("MainWindow", ini));
    EXPECT_TRUE(HasStoredPlacement("ToolBox", ini));
    EXPECT_FALSE(HasStoredPlacement("Navigator", ini));
    EXPECT_FALSE(HasStoredPlacement("ToolBox", dir.file("missing.ini")));
}

TEST(ToolPlacement, AnUnwritableFileIsReported) {
    pyrtest::TempDir dir;
    // A path whose folders do not exist makes the save return false.
    EXPECT_FALSE(SaveWindowPlacement("MainWindow", false, {0, 0, 10, 10}, {}, dir.file("no/such/folder/x.ini")));
}

// Where a new child window opens: clear of the tool windows over the
// document area, cascading while a child already sits there.
TEST(PlaceChildClearOfTools, PicksTheFirstFreePlaceAndCascades) {
    // The tool box ends at x 90 and the colour box at x 160, so a 340-wide child goes to 160,0.
    // Each child already at the place, or within a few pixels of it, pushes the next one 24 pixels
    // down and right. An 800-wide child does not fit beside the tools, so it goes to 90,300: right
    // of the tool box and below the colour box's bottom. A tool ending at x 70 gives x 70, and
    // with no free place the least covered spot, 0,0, is used.
    const ScreenRect area{0, 0, 900, 600};
    const ScreenRect toolBox = Sized(10, 20, 80, 300), colourBox = Sized(100, 20, 60, 280);
    const struct {
        const char* what;
        std::vector<ScreenRect> tools;
        std::vector<ScreenPoint> children;
        int w, h;
        ScreenPoint expected;
    } cases[] = {
        {"no tool window", {}, {}, 340, 280, {0, 0}},
        {"tool windows at the left", {toolBox, colourBox}, {}, 340, 280, {160, 0}},
        {"a child already there cascades", {toolBox, colourBox}, {{160, 0}}, 340, 280, {184, 24}},
        {"two children there", {toolBox, colourBox}, {{160, 0}, {184, 24}}, 340, 280, {208, 48}},
        {"a child a few pixels off the place cascades too", {toolBox, colourBox}, {{158, 2}}, 340, 280, {184, 24}},
        {"tool windows at the right", {Sized(800, 0, 100, 600)}, {}, 340, 280, {0, 0}},
        {"too wide beside them: below the colour scale", {toolBox, colourBox}, {}, 800, 250, {90, 300}},
        {"a tool window partly outside the area", {Sized(-50, -40, 120, 100)}, {}, 300, 200, {70, 0}},
        {"no free place: the least covered", {Sized(0, 0, 900, 100)}, {}, 900, 600, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScreenPoint p = PlaceChildClearOfTools(c.w, c.h, area, c.tools, c.children);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

} // namespace
