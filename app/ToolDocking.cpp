#include "app/ToolDocking.h"

#include <algorithm>

#include "platform/Number.h"
#include "platform/Profile.h"

#include <cstdlib>

ScreenRect SnapToMainWindow(const ScreenRect& proposed, const ScreenRect& current, const ScreenRect& client,
                            DockAttach& attach) {
    attach = {};
    const int w = current.width();
    const int h = current.height();
    const int cx = (proposed.left + proposed.right) / 2;
    const int cy = (proposed.top + proposed.bottom) / 2;
    int left = proposed.left;
    int top = proposed.top;
    bool snapped = false;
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
    if (attach.Left)
        x = newClient.left + kDockInset;
    else if (attach.Right)
        x = newClient.right - kDockInset - w;
    if (attach.Top)
        y = newClient.top + kDockInset;
    else if (attach.Bottom)
        y = newClient.bottom - kDockInset - h;
    const bool horizontal = attach.Left || attach.Right;
    const bool vertical = attach.Top || attach.Bottom;
    if (horizontal && !vertical) y = window.top + newClient.top - oldClient.top;
    if (vertical && !horizontal) x = window.left + newClient.left - oldClient.left;
    window = {x, y, x + w, y + h};
    return true;
}

namespace {

struct ToolPlacementRule {
    const char* section;
    bool sizeRestored;
};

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

ScreenRect At(int left, int top, const ScreenRect& size) {
    return {left, top, left + size.width(), top + size.height()};
}

} // namespace

const char* ToolPlacementSection(ToolWindowKind kind) { return kToolRules[static_cast<int>(kind)].section; }

bool ToolSizeRestored(ToolWindowKind kind) { return kToolRules[static_cast<int>(kind)].sizeRestored; }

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
    return current;
}

ScreenRect KeepInside(const ScreenRect& rect, const ScreenRect& area) {
    const int w = std::min(rect.width(), area.width()), h = std::min(rect.height(), area.height());
    const int left = std::clamp(rect.left, area.left, area.right - w);
    const int top = std::clamp(rect.top, area.top, area.bottom - h);
    return {left, top, left + w, top + h};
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
    bool ok = true;
    for (const auto& k : keys)
        ok = pyr::WriteProfileString(section, k.key, pyr::FormatC("%d", k.value).c_str(), file) && ok;
    return ok;
}

int LoadWindowPlacement(const char* section, ScreenRect& rect, DockAttach& attach, const std::string& file) {
    pyr::IniFile ini;
    ini.Load(file);
    const int max = ini.GetInt(section, "Window_Max", 0);
    rect.left = ini.GetInt(section, "Window_Left", rect.left);
    rect.right = ini.GetInt(section, "Window_Right", rect.right);
    rect.top = ini.GetInt(section, "Window_Top", rect.top);
    rect.bottom = ini.GetInt(section, "Window_Bottom", rect.bottom);
    attach.Left = ini.GetInt(section, "Attach_Left", attach.Left);
    attach.Right = ini.GetInt(section, "Attach_Right", attach.Right);
    attach.Top = ini.GetInt(section, "Attach_Top", attach.Top);
    attach.Bottom = ini.GetInt(section, "Attach_Bottom", attach.Bottom);
    return max;
}
