// The window settings file (".set"): everything one live window needs to come
// back as it was, in three INI sections: "Option" (the window's copies of the
// application settings, under the keys of the application settings file),
// "Status" (display and camera state) and "Window" (placement).
//
// Plain functions over a file path and a value record; the live window calls
// them on the user-interface thread.
#pragma once

#include "app/CameraChoice.h"
#include "app/CameraSelection.h"
#include "app/ColorTable.h"
#include "app/Settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

inline constexpr const char* kWindowOptionSection = "Option";
inline constexpr const char* kWindowStatusSection = "Status";
inline constexpr std::string_view kWindowSettingsExtension = ".set";

// Section "Status" besides the display range and the camera: the cursor,
// the view and the frame period.
struct WindowStatus {
    int MoveCursor = 0;
    double CursorX = -1.0;  // Flg.Cursor.x / .y: stored whole
    double CursorY = -1.0;
    double CrossX = -1.0;   // Flg.Cross.x / .y: stored whole
    double CrossY = -1.0;
    int ImageScale = 100;
    double ImagePosX = 0.0;  // stored whole
    double ImagePosY = 0.0;
    int FpsWaitTime = 333;   // tenths of a millisecond
};

// Section "Window": 1 when maximised, and the normal rectangle.
struct WindowPlacementRecord {
    int Max = 0;
    int Left = 0;
    int Right = 0;
    int Top = 0;
    int Bottom = 0;
};

// What a live window stores.
struct WindowSettings {
    CaptureSettings Capture;
    CounterSettings Counter;
    ImageSaveSettings ImageSave;
    RecSettings Rec;
    MeasureSettings Measure;
    WindowStatus Status;
    ColorTableState Range;   // the keys beginning "ColorTable." (Sensor.Celsius stored whole)
    CameraSelection Camera;  // "Camera.Type" to "Camera.Table"
    WindowPlacementRecord Placement;
};

// Reads every readable key of "Option" and "Status" into w, each with the
// current value as default (a missing key or file keeps it). Switches the
// counter off and clamps Camera.Nuc.Time (ClampNucTime). Only when the file
// holds "Window_Max"; false otherwise.
bool LoadWindowSettings(const std::string& path, WindowSettings& w);
// Reads section "Window" (the live window, with the rest of the file).
void LoadWindowPlacement(const std::string& path, WindowPlacementRecord& placement);

// Writes the three sections in table order, keeping other lines of an
// existing file. False when the file cannot be written.
bool WriteSettings(const std::string& path, const WindowSettings& w);

// Asks for a settings file name (the settings save dialog) and writes it: the
// chooser gets the current file's name without folder and extension and
// answers the chosen path, or nothing on cancel. On success settingsPath
// becomes the chosen path. False when cancelled or the write failed; on a
// failed write failedPath (when given) gets the chosen path.
using SettingsFileChooser = std::function<std::optional<std::string>(const std::string& proposedName)>;
bool SaveSettingsFile(std::string& settingsPath, const WindowSettings& w, const SettingsFileChooser& choose,
                      std::string* failedPath = nullptr);
