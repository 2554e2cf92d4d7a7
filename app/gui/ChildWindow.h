// The child windows of the main window as the main window sees them: what kind
// each is and the operations its commands and notifications call. The live,
// still-image, playback, chart and result windows implement one of these
// interfaces each; the program hands the main window their creators
// (WindowCreators.h), so the main window never includes their headers.
//
// Threading: user-interface thread only.
#pragma once

#include "app/ToolDocking.h"

#include <optional>
#include <string>

class QWidget;
struct CameraSelection;
struct CounterSettings;

// The measurement list of a live or playback window and the counter result
// block of a live window, as the main window compares them: opaque identities.
using MeasureListRef = const void*;
using CounterResultRef = const void*;

enum class ChildKind { Live, StillImage, Playback, Chart, ValueTableChart, Result };

// Where a child window asks to open: its normal rectangle in the document
// area's coordinates (of its frame, title bar included) and whether it opens
// maximised.
struct ChildPlacement {
    ScreenRect normal;
    bool maximized = false;
};

class ChildWindow {
public:
    virtual ~ChildWindow() = default;
    virtual ChildKind Kind() const = 0;
    // The widget the main window shows in its document area; it is this object.
    virtual QWidget* Widget() = 0;
    // The child's window became the active one.
    virtual void OnActivated() {}
    // The placement the window brings with it (a live window's settings
    // file). The main window applies it before the window is first shown,
    // as it places every new window; none: the main window chooses the place.
    virtual std::optional<ChildPlacement> StoredPlacement() const { return std::nullopt; }
};

// The live camera window.
class LiveChild : public ChildWindow {
public:
    ChildKind Kind() const final { return ChildKind::Live; }
    // The name the window gave its camera while it was created (its title).
    virtual std::string CameraName() const = 0;
    virtual MeasureListRef MeasureList() const = 0;
    virtual CounterResultRef CounterResult() const = 0;
    // The window's own counter settings (what the offset panel edits).
    virtual CounterSettings* CounterBlock() = 0;
    virtual int CameraType() const = 0;
    virtual bool CameraRunning() const = 0;
    virtual void SendLanMode(int mode) = 0;
    virtual void StartCapture() = 0;
    virtual void StopCapture() = 0;
    virtual void ExecuteNuc() = 0;
    virtual void SetZoom(int zoom) = 0;  // percent; -1 fits
    virtual void ScrollFromNavigator() = 0;
    virtual void FitWindowToImage(int width, int height) = 0;
    virtual int PaletteIndex() const = 0;  // 0 to 4
    virtual void SetPaletteIndex(int index) = 0;
    virtual void UpdateNavigatorImage() = 0;
    virtual void LoadPalette() = 0;
    virtual void OnSettings() = 0;
    virtual void SaveImageAs() = 0;
    virtual void ToggleRecording() = 0;
    virtual void OpenMeasureFile() = 0;
    virtual void ToggleCounter() = 0;
    virtual void ToggleReferenceFrame() = 0;
    virtual void SaveSettingsFile() = 0;
    // Empties the list of clicked target samples.
    virtual void ClearTargetSamples() = 0;
};

// The still-image window.
class StillImageChild : public ChildWindow {
public:
    ChildKind Kind() const final { return ChildKind::StillImage; }
    virtual void SetZoom(int zoom) = 0;
    virtual void Refresh() = 0;
    virtual void FitWindow(int width, int height) = 0;
    virtual void OnSaveAs() = 0;
    virtual void PublishViewLink() = 0;
};

// The playback window of a recording or raw image.
class PlaybackChild : public ChildWindow {
public:
    ChildKind Kind() const final { return ChildKind::Playback; }
    virtual bool IsPlaying() const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void SetZoom(int zoom) = 0;
    virtual void Refresh() = 0;
    virtual void FitWindow(int width, int height) = 0;
    virtual int PaletteIndex() const = 0;
    virtual void SetPaletteIndex(int index) = 0;
    virtual void PublishViewLink() = 0;
    virtual void LoadPalette() = 0;
    virtual void RefreshPalette() = 0;
    virtual void OnSave() = 0;
    virtual void ExportAvi() = 0;
    virtual void OnLoadMeasureFile() = 0;
    virtual void SeekFrame(int frame) = 0;
    virtual void StepSpeed(int step) = 0;
    virtual void Jump(int seconds) = 0;
};

// The curve chart (Kind Chart) and the value-table chart (Kind ValueTableChart)
// of one shape of a window's measurement list.
class ChartChild : public ChildWindow {
public:
    virtual MeasureListRef MeasureList() const = 0;
    // Curve charts only; the value table has neither.
    virtual void OnSettings() {}
    virtual void OnSave() {}
};

// The counter result window of a live window.
class ResultChild : public ChildWindow {
public:
    ChildKind Kind() const final { return ChildKind::Result; }
    virtual CounterResultRef CounterResult() const = 0;
};

// What each kind of creation stores in the new window.
struct LiveFromSettingsParams {
    int deviceIndex = 0;
    std::string settingsPath;
};
struct LiveFromSelectionParams {
    const CameraSelection* selection = nullptr;
};
struct ChartParams {
    bool valueTable = false;  // the value-table chart instead of the curve chart
    std::string title;
    MeasureListRef measureList = nullptr;
    void* shape = nullptr;  // the shape of that list
    void* table = nullptr;  // the raw-to-temperature table the window uses
    float emissivity = 1.0f;
};
struct StillImageParams {
    std::string path;
};
struct PlaybackParams {
    std::string path;
};
struct ResultParams {
    std::string title;
    CounterResultRef counterResult = nullptr;
};
