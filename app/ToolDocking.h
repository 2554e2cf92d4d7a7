// Docking of the tool windows to the main window's client area, and the
// window placement sections of the settings file. The docking rules are pure
// functions over screen rectangles, so the windows only feed them rectangles
// from their move events and apply the answer.
//
// Threading: the functions hold no state; the placement functions read and
// write the settings file through the profile functions and belong to the
// user-interface thread like the windows they serve.
#pragma once

#include <string>
#include <vector>

// A rectangle in screen coordinates; right and bottom lie one past the last pixel.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

// The edges of the main window's client area a tool window is attached to (1 each).
struct DockAttach {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool Any() const { return Left != 0 || Top != 0 || Right != 0 || Bottom != 0; }
    bool operator==(const DockAttach&) const = default;
};

// A tool window snaps when an edge comes closer than this to the client area's edge.
inline constexpr int kSnapDistance = 10;
// A docked edge lies this far inside the client area's edge.
inline constexpr int kDockInset = 1;

// The drag of a tool window: proposed is where the window is going, current
// where it is (its width and height count), client the main window's client
// area. Clears and sets the attach flags; returns the rectangle to use (the
// proposed one when nothing snapped).
ScreenRect SnapToMainWindow(const ScreenRect& proposed, const ScreenRect& current, const ScreenRect& client,
                            DockAttach& attach);

// The main window's client area moved from oldClient to newClient: where an
// attached tool window at current goes. False (and window untouched) when the
// window is attached to no edge.
bool FollowMainWindow(const ScreenRect& newClient, const ScreenRect& oldClient, const DockAttach& attach,
                      ScreenRect& window);

// The four tool windows, in the order they follow the main window.
enum class ToolWindowKind { ToolBox, Thumbnail, Navigator, ColorBox };
inline constexpr int kToolWindowKinds = 4;

// Placement sections of the settings file.
inline constexpr const char* kMainWindowSection = "MainWindow";
const char* ToolPlacementSection(ToolWindowKind kind);
// False for the navigator, whose size is fixed.
bool ToolSizeRestored(ToolWindowKind kind);
// Where a tool window goes when its section holds nothing: a position derived
// from the main window's rectangle, the window's current size kept.
ScreenRect DefaultToolRect(ToolWindowKind kind, const ScreenRect& mainWindow, const ScreenRect& current);
// A rectangle moved the least into an area (a screen's free part), first
// narrowed and lowered to the area's size where it is larger.
ScreenRect KeepInside(const ScreenRect& rect, const ScreenRect& area);

// Cascade step of new child windows that would open where another already is.
inline constexpr int kChildCascadeStep = 24;
// Where a new child window of width x height opens in the document area
// (area, in the same coordinates as the rest): among the area's top-left
// corner and the right and bottom edges of the tool windows over it, the
// first place (top to bottom, then left to right) where the window covers no
// tool window and lies inside the area, cascaded by kChildCascadeStep while a
// child already has its top-left corner there (closer than kChildCascadeStep
// both ways). Without such a place, the one that covers the tool windows least.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};
ScreenPoint PlaceChildClearOfTools(int width, int height, const ScreenRect& area, const std::vector<ScreenRect>& tools,
                                   const std::vector<ScreenPoint>& childCorners);

// A child window stored smaller than this (either way) is taken as having no
// placement at all (missing, garbled or empty keys).
inline constexpr int kLeastPlacedChildSize = 32;
// Pixels of a child window's title bar kept inside the document area: of the
// part of the bar that can be taken hold of (beside its icon and buttons), so
// the window can always be moved back.
inline constexpr int kTitleReachPixels = 48;
// Where a child window of rect's size opens near rect in the document area
// (area, same coordinates): its top inside the area with kTitleReachPixels
// below it, and at least kTitleReachPixels of its title bar's free part
// (gripLeft to gripRight, from the window's left edge; all of it when
// narrower) inside the area. The size is kept; a rectangle already reachable
// is returned as it is.
ScreenRect KeepTitleReachable(const ScreenRect& rect, const ScreenRect& area, int gripLeft, int gripRight);

// Writes the nine keys of a placement section ("%d", in the order Window_Max,
// Window_Left, Window_Right, Window_Top, Window_Bottom, Attach_Left,
// Attach_Right, Attach_Top, Attach_Bottom). False when the file could not be written.
bool SaveWindowPlacement(const char* section, bool maximized, const ScreenRect& normal, const DockAttach& attach,
                         const std::string& file);
// Reads a placement section: every key with the value passed in as default
// (Window_Max with 0). Returns Window_Max.
int LoadWindowPlacement(const char* section, ScreenRect& rect, DockAttach& attach, const std::string& file);
// The section holds a window's rectangle (its left edge at least).
bool HasStoredPlacement(const char* section, const std::string& file);
