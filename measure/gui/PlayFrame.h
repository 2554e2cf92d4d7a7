// The playback window: one child of the main window per opened recording or
// raw image. It plays the file through the player core on a 16 ms timer,
// shows it in the picture view with the measurement shapes, the shape being
// drawn and the cursor read-out, lets the user draw, finish and drag shapes
// (finishing one opens its chart and scans the recording), updates its title
// every 100 ms, publishes itself to the navigator and the colour scale, and
// saves the shown frame as a picture, raw image or CSV.
//
// Threading: user-interface thread; a scan runs on its own thread while the
// window waits in the progress dialog, and the view's worker draws the shapes
// into the picture (measure/gui/PictureView.h).
#pragma once

#include "app/Settings.h"
#include "app/gui/ChildWindow.h"
#include "measure/PlaybackCore.h"
#include "measure/gui/PictureView.h"

#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

class CLumekApp;
class ProportionalSizing;
class QLabel;

// How long opening a recording that this program is still finishing waits
// for it (behind the progress window) before the window opens without it.
inline constexpr uint32_t kOpenFinishingTakeWaitMs = 15000;
// String ids of what a window whose file did not open says.
inline constexpr uint32_t kTakeStillWritingId = 5468;
inline constexpr uint32_t kFileNotOpenedId = 5469;

class CPlayFrame : public QWidget, public PlaybackChild {
    Q_OBJECT
public:
    CPlayFrame(CLumekApp& app, const std::string& path, PlaybackClock clock = PlaybackClock::System(),
               QWidget* parent = nullptr);
    ~CPlayFrame() override;

    // Before a window opens path: when this program is still finishing the
    // recording there (its take stopped or its window closed a moment ago,
    // on a slow or stalled disk), waits for it behind the progress window
    // over owner, at most waitMs, so that it opens whole.
    static void WaitForFinishingTake(QWidget* owner, const std::string& path,
                                     uint32_t waitMs = kOpenFinishingTakeWaitMs);
    // What the window says of a file it could not open (empty when it opened).
    QString WhyNotOpened() const;
    // Frames of the file opened.
    uint32_t FrameCountForTest() const { return uint32_t(core_.FrameCount()); }

    // ChildWindow
    QWidget* Widget() override { return this; }
    void OnActivated() override;
    // PlaybackChild
    bool IsPlaying() const override { return core_.IsPlaying(); }
    void Play() override;
    void Pause() override;
    void SetZoom(int zoom) override;
    void Refresh() override;
    void FitWindow(int width, int height) override;
    int PaletteIndex() const override { return core_.ColorState().Type; }
    void SetPaletteIndex(int index) override;
    void PublishViewLink() override;
    void LoadPalette() override;
    void RefreshPalette() override;
    void OnSave() override;
    void ExportAvi() override;
    void OnLoadMeasureFile() override;
    void SeekFrame(int frame) override;
    void StepSpeed(int step) override;
    void Jump(int seconds) override;

    void UpdateToolbox();
    // Feeds the shapes that asked for it with every frame, behind a progress
    // dialog; play resumes afterwards when it was playing.
    void ScanRecording(const std::vector<CTemperatureBase*>& shapes);
    // What Save keeps of the frame on screen when it is pressed: the shown
    // picture, the display range its colours came from, the raw frame and
    // the table in use (a slot of the file, which lives as long as the window).
    struct FrameCopy {
        ImageBuffer shown;
        ColorTableState range;
        ImageBuffer raw;
        ThermoTable* table = nullptr;
    };
    FrameCopy CopyShownFrame();
    // Saves a frame copy under path as the kind (SaveKind); false (the user
    // told in the language of the program) when it could not be written.
    bool SaveFrame(const FrameCopy& frame, const std::string& path, int kind);
    // The same for the frame shown now.
    bool SaveFrame(const std::string& path, int kind) { return SaveFrame(CopyShownFrame(), path, kind); }
    // Adds a finished shape; without ctrl it is scanned, then its chart opens
    // (with ctrl the live-value table).
    void FinishShape(CTemperatureBase* shape, bool ctrl);

    PlaybackCore& Core() { return core_; }
    PictureView& View() { return *view_; }
    const std::string& Path() const { return path_; }
    // One tick of the playback timer and of the title timer (tests call them).
    void OnPlayTimer();
    void OnTitleTimer();
    ImageSaveSettings& SaveSettings() { return save_; }
    // Sizing with Shift held (once the window was first shown).
    ProportionalSizing* Sizing() const { return sizing_; }

protected:
    void showEvent(QShowEvent*) override;
    // Closing, like every child window, first disables the toolbox's buttons.
    void closeEvent(QCloseEvent* event) override;

private:
    // The shapes of the list (on the view's worker).
    void DrawShapes(ImageBuffer& part, double ox, double oy, double sx, double sy);
    // The shape being drawn and the cursor read-out (user-interface thread).
    void DrawMouseOverlays(ImageBuffer& part, double ox, double oy, double sx, double sy);
    void MousePress(QMouseEvent* e, QPointF p);
    void MouseRelease(QMouseEvent* e, QPointF p);
    void MouseMove(QMouseEvent* e, QPointF p);
    bool IsViewSource() const;
    void ScanAndChart(CTemperatureBase* shape, const std::string& title, bool ctrl);
    void PublishVisible();
    void CopyPreview();
    void TellSaveFailed(const std::string& path);
    // Says over the empty picture why the file did not open.
    void ShowWhyNotOpened();

    CLumekApp& app_;
    std::string path_;
    PlaybackCore core_;
    PictureView* view_ = nullptr;
    QLabel* whyNotOpened_ = nullptr;
    QTimer playTimer_;
    QTimer titleTimer_;
    ImageSaveSettings save_;
    MeasureSettings measure_;
    bool firstShow_ = true;
    ProportionalSizing* sizing_ = nullptr;  // owned by the window it watches
    bool showReadout_ = true;
    QPointF cursor_{-1, -1};
    QPointF readout_{-1, -1};
    bool dragActive_ = false;
    CTemperatureBase* dragShape_ = nullptr;
    int dragVertex_ = -1;
    uint64_t previewTick_ = 0;
    int frameCountField_ = 0;
    int framePosField_ = 0;
    int speedField_ = 1;
};
