// The tool windows of the main window (toolbox, thumbnail browser, navigator,
// colour scale) as the main window sees them. Each is a top-level window owned
// by the main window; the main window creates it on first use through its
// creator, shows and hides it, docks it to its client area and keeps its
// placement.
//
// Threading: user-interface thread only.
#pragma once

class QWidget;

class ToolWindow {
public:
    virtual ~ToolWindow() = default;
    // The window: a top-level widget owned by the main window, hidden (not
    // deleted) when the user closes it.
    virtual QWidget* Widget() = 0;
};

// The toolbox with its buttons 2000 to 2023.
class ToolBoxWindow : public ToolWindow {
public:
    // Enables or disables each button from the application's ToolButtonState.
    virtual void ApplyButtonStates() = 0;
    // Every state 0 and every button disabled.
    virtual void DisableAllButtons() = 0;
    // Keeps the camera button locked for a while (a long NUC runs).
    virtual void StartCaptureLock(int milliseconds) = 0;
};

// The colour scale of the active live or playback window.
class ColorBoxWindow : public ToolWindow {
public:
    virtual void Refresh() = 0;
    virtual void ReloadColorTable() = 0;
};
