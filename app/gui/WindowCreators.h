// What the program hands the main window: the creators of its child windows
// (the six kinds of creation) and of its tool windows, and the link to the
// offset panel. A creator that is not given leaves the commands that need it
// disabled.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/ChildWindow.h"
#include "app/gui/ToolWindow.h"

#include <functional>
#include <memory>

struct WindowCreators {
    // Child windows. Each returns the new window, or null when it could not be
    // loaded (leaving nothing behind).
    std::function<std::unique_ptr<LiveChild>(const LiveFromSettingsParams&)> liveFromSettings;
    std::function<std::unique_ptr<LiveChild>(const LiveFromSelectionParams&)> liveFromSelection;
    std::function<std::unique_ptr<ChartChild>(const ChartParams&)> chart;
    std::function<std::unique_ptr<StillImageChild>(const StillImageParams&)> stillImage;
    std::function<std::unique_ptr<PlaybackChild>(const PlaybackParams&)> playback;
    std::function<std::unique_ptr<ResultChild>(const ResultParams&)> result;

    // Tool windows, made on first use with the main window as owner (the
    // colour scale window of app/gui when colorBox is not given).
    std::function<std::unique_ptr<ToolBoxWindow>(QWidget* owner)> toolBox;
    std::function<std::unique_ptr<ToolWindow>(QWidget* owner)> thumbnail;
    std::function<std::unique_ptr<ToolWindow>(QWidget* owner)> navigator;
    std::function<std::unique_ptr<ColorBoxWindow>(QWidget* owner)> colorBox;

    // Binds the open offset panel to a live window's counter settings.
    std::function<void(CounterSettings*)> bindOffsetPanel;
};
