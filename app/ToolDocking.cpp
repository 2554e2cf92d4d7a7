/*
 * Pure geometry for docking tool windows to the main window's client area and for placing child
 * windows, plus reading and writing the placement sections of the settings file. A drag goes
 * through SnapToMainWindow, which returns the rectangle to use and records the attached edges in a
 * DockAttach. When the client area later moves, FollowMainWindow takes that DockAttach and
 * repositions the window. The placement helpers only compute rectangles or points from their
 * arguments and share no state. SaveWindowPlacement and LoadWindowPlacement write and read the
 * same nine keys, so a DockAttach saved at exit comes back for FollowMainWindow.
 */
#include "app/ToolDocking.h"

#include <algorithm>
#include <climits>

#include "platform/Number.h"
#include "platform/Profile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

ScreenRect SnapToMainWindow(const ScreenRect& proposed, const ScreenRect& current, const ScreenRect& client,
                            DockAttach& attach) {
    // Cleared first, so an edge attached on an earlier drag is dropped when this drag does not
    // snap to it.
    attach = {};
    const int w = current.width();
    const int h = current.height();
    const int cx = (proposed.left + proposed.right) / 2;
    const int cy = (proposed.top + proposed.bottom) / 2;
    int left = proposed.left;
    int top = proposed.top;
    bool snapped = false;
    // Side edges snap only while the proposed centre lies within the client area's height, and the
    // left edge wins over the right. Example: client left 100 and proposed left 105 give |5| < 10,
    // so the window moves to 101 and Left is set. The right test uses the current width, while the
    // result keeps the proposed width.
    if (client.top <= cy && cy <= client.bottom) {
        if (std::abs(proposed.left - client.left) < kSnapDistance) {
            left = client.left + kDockInset;
            attach.Left = 1;
            snapped = true;
        } else if (std::abs(proposed.left + w - client.right) < kSnapDistance) {
            left = client.right - kDockInset - w;
            attach.Right = 1;
            snapped = true;
        }
    }
    // Top and bottom work the same way, gated by the centre's x lying within the client area's
    // width, so a window can attach to one side and to the top or bottom at once.
    if (client.left <= cx && cx <= client.right) {
        if (std::abs(proposed.top - client.top) < kSnapDistance) {
            top = client.top + kDockInset;
            attach.Top = 1;
            snapped = true;
        } else if (std::abs(proposed.top + h - client.bottom) < kSnapDistance) {
            top = client.bottom - kDockInset - h;
            attach.Bottom = 1;
            snapped = true;
        }
    }
    if (!snapped) return proposed;
    return {left, top, left + proposed.width(), top + proposed.height()};
}

bool FollowMainWindow(const ScreenRect& newClient, const ScreenRect& oldClient, const DockAttach& attach,
                      ScreenRect& window) {
    if (!attach.Any()) return false;
    const int w = window.width();
    const int h = window.height();
    int x = window.left;
    int y = window.top;
    // Attached edges are placed absolutely against the new client area, with Left over Right and
    // Top over Bottom when both flags are set.
    if (attach.Left)
        x = newClient.left + kDockInset;
    else if (attach.Right)
        x = newClient.right - kDockInset - w;
    if (attach.Top)
        y = newClient.top + kDockInset;
    else if (attach.Bottom)
        y = newClient.bottom - kDockInset - h;
    // On the free axis the window keeps its offset by moving as far as the client area did.
    // Example: attached Left only, client top 100 to 150 and window top 200 give y 250, with x at
    // the new left plus the inset. Attached on both axes, both coordinates are absolute and the
    // old area is not used.
    const bool horizontal = attach.Left || attach.Right;
    const bool vertical = attach.Top || attach.Bottom;
    if (horizontal && !vertical) y = window.top + newClient.top - oldClient.top;
    if (vertical && !horizontal) x = window.left + newClient.left - oldClient.left;
    window = {x, y, x + w, y + h};
    return true;
}

namespace {

// Per-kind settings section, and whether the stored size is applied on restore.
struct ToolPlacementRule {
    const char* section;
    bool sizeRestored;
};

// Indexed by the enum's value, so the entries follow ToolWindowKind's order: the Thumbnail window
// reads and writes the ImageList section.
constexpr ToolPlacementRule kToolRules[kToolWindowKinds] = {
    {"ToolBox", true},
    {"ImageList", true},
    {"Navigator", false},
    {"ColorBox", true},
};

// Offsets of the default positions from the main window's edges.
constexpr int kToolBoxLeft = 10;
constexpr int kColorBoxLeft = 90;
constexpr int kToolTop = 80;
constexpr int kRightMargin = 20;
constexpr int kThumbnailBottomMargin = 60;

// A rectangle at left, top with the width and height of size.
ScreenRect At(int left, int top, const ScreenRect& size) {
    return {left, top, left + size.width(), top + size.height()};
}

} // namespace

const char* ToolPlacementSection(ToolWindowKind kind) { return kToolRules[static_cast<int>(kind)].section; }

bool ToolSizeRestored(ToolWindowKind kind) { return kToolRules[static_cast<int>(kind)].sizeRestored; }

// Tool box and colour box sit side by side from the main window's left, the navigator at its right
// and the thumbnail at its bottom right; all keep current's size.
ScreenRect DefaultToolRect(ToolWindowKind kind, const ScreenRect& m, const ScreenRect& current) {
    switch (kind) {
    case ToolWindowKind::ToolBox:
        return At(m.left + kToolBoxLeft, m.top + kToolTop, current);
    case ToolWindowKind::ColorBox:
        return At(m.left + kColorBoxLeft, m.top + kToolTop, current);
    case ToolWindowKind::Navigator:
        return At(m.right - kRightMargin - current.width(), m.top + kToolTop, current);
    case ToolWindowKind::Thumbnail:
        return At(m.right - kRightMargin - current.width(), m.bottom - kThumbnailBottomMargin - current.height(),
                  current);
    }
    // Reached only for a value outside the enum's named kinds; the window stays where it is.
    return current;
}

ScreenRect KeepInside(const ScreenRect& rect, const ScreenRect& area) {
    // Shrinking first guarantees that area.right - w is not below area.left, so the clamp bounds
    // stay ordered. Example: with area 0 to 1000, rect 900 to 1100 keeps width 200 and moves left
    // to 800.
    const int w = std::min(rect.width(), area.width()), h = std::min(rect.height(), area.height());
    const int left = std::clamp(rect.left, area.left, area.right - w);
    const int top = std::clamp(rect.top, area.top, area.bottom - h);
    return {left, top, left + w, top + h};
}

ScreenRect KeepTitleReachable(const ScreenRect& rect, const ScreenRect& area, int gripLeft, int gripRight) {
    // Works in 64 bits so offsets near the int limits cannot overflow; the result's far edges are
    // clamped back into int range.
    const int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    const int64_t grip = std::max(0, gripRight - gripLeft);
    // A grip narrower than kTitleReachPixels must lie wholly inside the area; a negative grip
    // counts as zero.
    const int64_t reach = std::min<int64_t>(kTitleReachPixels, grip);
    // The grip's visible part [left + gripLeft, left + gripRight] within
    // [area.left, area.right] holds at least reach pixels.
    const int64_t leftMin = int64_t(area.left) + reach - gripRight;
    // Raised to leftMin so the clamp bounds stay ordered when the area is narrower than the reach
    // needs. Example: area 0 to 800, grip 30 to 200: reach 48, left between -152 and 722; at -152
    // the grip spans -122 to 48, so 48 pixels lie inside.
    const int64_t leftMax = std::max(leftMin, int64_t(area.right) - reach - gripLeft);
    // The top may go no lower than kTitleReachPixels above the area's bottom, and never above the
    // area's top.
    const int64_t topMax = std::max<int64_t>(area.top, int64_t(area.bottom) - kTitleReachPixels);
    const int64_t left = std::clamp<int64_t>(rect.left, leftMin, leftMax);
    const int64_t top = std::clamp<int64_t>(rect.top, area.top, topMax);
    return {int(left), int(top), int(std::clamp<int64_t>(left + w, INT_MIN, INT_MAX)),
            int(std::clamp<int64_t>(top + h, INT_MIN, INT_MAX))};
}

namespace {

// Area of the intersection, in 64 bits since the product of two int widths can overflow; touching
// or disjoint rectangles give 0.
int64_t OverlapArea(const ScreenRect& a, const ScreenRect& b) {
    const int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
    const int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

ScreenPoint PlaceChildClearOfTools(int width, int height, const ScreenRect& area, const std::vector<ScreenRect>& tools,
                                   const std::vector<ScreenPoint>& childCorners) {
    // The tool windows as far as they lie over the area.
    std::vector<ScreenRect> over;
    // Tools outside the area are dropped and the rest are clipped to it, so candidate edges and
    // coverage count only what lies in the area.
    for (const ScreenRect& t : tools)
        if (OverlapArea(t, area) > 0)
            over.push_back({std::max(t.left, area.left), std::max(t.top, area.top), std::min(t.right, area.right),
                            std::min(t.bottom, area.bottom)});
    // Candidate positions are the area's top-left plus each clipped tool's right and bottom edges,
    // sorted and made unique so each spot is tried once.
    std::vector<int> xs{area.left}, ys{area.top};
    for (const ScreenRect& t : over) {
        xs.push_back(t.right);
        ys.push_back(t.bottom);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    // Total area of the window at x, y over the tool windows; where tools overlap each other, that
    // part counts more than once.
    const auto covered = [&](int x, int y) {
        const ScreenRect r{x, y, x + width, y + height};
        int64_t sum = 0;
        for (const ScreenRect& t : over) sum += OverlapArea(r, t);
        return sum;
    };
    const auto inside = [&](int x, int y) { return x + width <= area.right && y + height <= area.bottom; };
    // A child whose corner lies closer than a cascade step both ways would
    // be all but hidden under the new window.
    const auto taken = [&](int x, int y) {
        return std::any_of(childCorners.begin(), childCorners.end(), [&](const ScreenPoint& c) {
            return std::abs(c.x - x) < kChildCascadeStep && std::abs(c.y - y) < kChildCascadeStep;
        });
    };

    ScreenPoint best{area.left, area.top};
    int64_t bestCover = INT64_MAX;
    // Rows come first, so the topmost free row wins, then the leftmost place in it. Example: area
    // 0,0 to 1000,800, a tool at 0,0 to 200,600 and a 300 by 200 window: at 0,0 the cover is
    // 40000, at 200,0 it is 0, and that place is returned.
    for (int y : ys) {
        for (int x : xs) {
            // The place and its cascade, while the window stays inside the area.
            // A place too close to the area's right or bottom edge moves back
            // so the window stays inside where it can.
            const int bx = std::max(area.left, std::min(x, area.right - width));
            const int by = std::max(area.top, std::min(y, area.bottom - height));
            // Step 0 is always tried, even when the window cannot fit; later steps stop at the
            // area's edge. The cascade continues only past places a child already holds.
            for (int k = 0;; ++k) {
                const int cx = bx + k * kChildCascadeStep, cy = by + k * kChildCascadeStep;
                if (k > 0 && !inside(cx, cy)) break;
                const int64_t cover = covered(cx, cy);
                // A place that is uncovered, inside and free ends the search at once.
                if (cover == 0 && inside(cx, cy) && !taken(cx, cy)) return {cx, cy};
                // Strictly less keeps the earliest place among equal covers; taken places are
                // never chosen here.
                if (cover < bestCover && !taken(cx, cy)) {
                    bestCover = cover;
                    best = {cx, cy};
                }
                if (!taken(cx, cy)) break;
            }
        }
    }
    // No candidate was free at any step of its cascade.
    if (bestCover == INT64_MAX) {
        // Every place is taken: cascade from the area's corner.
        ScreenPoint p{area.left, area.top};
        // Stops at the last step that still fits, even when that place is still taken.
        while (taken(p.x, p.y) && inside(p.x + kChildCascadeStep, p.y + kChildCascadeStep)) {
            p.x += kChildCascadeStep;
            p.y += kChildCascadeStep;
        }
        return p;
    }
    return best;
}

bool SaveWindowPlacement(const char* section, bool maximized, const ScreenRect& normal, const DockAttach& attach,
                         const std::string& file) {
    const struct {
        const char* key;
        int value;
    } keys[] = {
        {"Window_Max", maximized ? 1 : 0}, {"Window_Left", normal.left},  {"Window_Right", normal.right},
        {"Window_Top", normal.top},        {"Window_Bottom", normal.bottom}, {"Attach_Left", attach.Left},
        {"Attach_Right", attach.Right},    {"Attach_Top", attach.Top},    {"Attach_Bottom", attach.Bottom},
    };
    // The whole section in one replacement of the file: at exit every tool
    // window and the main window write theirs, and a rewrite per key would
    // multiply the file's replacements by nine.
    std::vector<std::pair<std::string, std::string>> entries;
    // Attach flags are written as held, so any nonzero value round-trips through
    // LoadWindowPlacement.
    for (const auto& k : keys) entries.emplace_back(k.key, pyr::FormatC("%d", k.value));
    return pyr::WriteProfileStrings(section, entries, file);
}

bool HasStoredPlacement(const char* section, const std::string& file) {
    pyr::IniFile ini;
    // False when the file does not load or the section lacks Window_Left; the other keys are not
    // checked.
    return ini.Load(file) && ini.Find(section, "Window_Left").has_value();
}

int LoadWindowPlacement(const char* section, ScreenRect& rect, DockAttach& attach, const std::string& file) {
    pyr::IniFile ini;
    // The load result is not checked; each GetInt below passes the caller's current value as its
    // default.
    ini.Load(file);
    const int max = ini.GetInt(section, "Window_Max", 0);
    rect.left = ini.GetInt(section, "Window_Left", rect.left);
    rect.right = ini.GetInt(section, "Window_Right", rect.right);
    rect.top = ini.GetInt(section, "Window_Top", rect.top);
    rect.bottom = ini.GetInt(section, "Window_Bottom", rect.bottom);
    // Attach values are taken as stored, not reduced to 0 or 1, and DockAttach::Any treats any
    // nonzero value as attached.
    attach.Left = ini.GetInt(section, "Attach_Left", attach.Left);
    attach.Right = ini.GetInt(section, "Attach_Right", attach.Right);
    attach.Top = ini.GetInt(section, "Attach_Top", attach.Top);
    attach.Bottom = ini.GetInt(section, "Attach_Bottom", attach.Bottom);
    return max;
}
