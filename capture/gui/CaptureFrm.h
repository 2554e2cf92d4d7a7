// The live camera window: one child window of the main window per open
// camera. It owns the camera's live session (capture/CaptureSession.h), its
// copies of the settings blocks, its measurement shapes and its view (zoom,
// scroll, cursor). It shows the false-colour picture with its overlays (the
// shapes, the cross cursor with the temperature under it, the counter's
// boxes), drives the mouse tools of the toolbox, keeps its title line, and
// saves what it shows (pictures with the colour scale, raw images, CSV).
//
// Creation follows the window's order: settings file, camera object and
// table, timers (100 ms, 1 s and, except for types 10 and 11, 180 s), then
// the start of the capture. Closing follows it too: the settings save offer,
// the chart and result windows (codes 19, 20, 21), the navigator and the
// colour scale let go, the table's "Offset" written, timers killed, capture
// stopped, camera and links released.
//
// Threading: user-interface thread. The window's picture composer (a worker
// of its own) scales the picture and draws the overlays for every new frame
// and every change of the view, from the frame under the session's frame
// lock and a copy of the view's state; the capture thread only wakes it, and
// painting only puts the finished picture on the screen. Message boxes of the
// timers are shown without waiting, so no timer runs inside another.
#pragma once

#include "app/Settings.h"
#include "app/gui/ChildWindow.h"
#include "capture/CaptureSession.h"
#include "capture/LiveExports.h"
#include "capture/ViewGeometry.h"
#include "capture/Recorder.h"
#include "capture/WindowSettingsFile.h"
#include "capture/gui/PictureComposer.h"
#include "measure/ShapeList.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMessageBox;
class ProportionalSizing;

// The window's timers.
inline constexpr int kTimer100Ms = 100;
inline constexpr int kTimer1s = 1000;
inline constexpr int kTimer180s = 180000;

class CLumekApp;
class CCaptureFrm : public QAbstractScrollArea, public LiveChild {
    Q_OBJECT
public:
    // A window on a camera chosen in the new-camera dialog; settingsPath, when
    // given, names a window settings file read at creation (only when it
    // holds "Window_Max").
    explicit CCaptureFrm(const CameraSelection& camera, std::string settingsPath = {}, QWidget* parent = nullptr);
    ~CCaptureFrm() override;

    // ---- LiveChild
    QWidget* Widget() override { return this; }
    void OnActivated() override;
    std::string CameraName() const override { return session_->CameraName(); }
    MeasureListRef MeasureList() const override { return &shapes_; }
    CounterResultRef CounterResult() const override { return &session_->Renderer().Result(); }
    CounterSettings* CounterBlock() override { return &counter_; }
    int CameraType() const override { return session_->Camera().Type; }
    bool CameraRunning() const override { return session_->PreviewStarted(); }
    void SendLanMode(int mode) override;
    void StartCapture() override;
    void StopCapture() override;
    void ExecuteNuc() override { session_->RequestNuc(); }  // never waits for the camera
    void SetZoom(int zoom) override;
    void ScrollFromNavigator() override;
    void FitWindowToImage(int width, int height) override;
    int PaletteIndex() const override { return session_->ColorState().Type; }
    void SetPaletteIndex(int index) override;
    void UpdateNavigatorImage() override;
    void LoadPalette() override;
    void OnSettings() override;
    void SaveImageAs() override;
    void ToggleRecording() override;
    void OpenMeasureFile() override;
    void ToggleCounter() override;
    void ToggleReferenceFrame() override;
    void SaveSettingsFile() override;
    void ClearTargetSamples() override { session_->ResetTargets(); }
    // The settings file's "Window" section: the rectangle and state it was saved in.
    std::optional<ChildPlacement> StoredPlacement() const override;

    // ---- the window's parts
    CaptureSession& Session() { return *session_; }
    ViewGeometry& View() { return view_; }
    ShapeList& Shapes() { return shapes_; }
    const std::string& SettingsPath() const { return settingsPath_; }
    const ImageSaveSettings& SaveSettings() const { return imageSave_; }
    void SetSaveSettings(const ImageSaveSettings& s) {
        imageSave_ = s;
        triggerSaver_.SetSettings(s);
    }
    const MeasureSettings& Measure() const { return measure_; }
    bool ReferenceFrameOn() const { return referenceOn_; }
    // The camera is not answering (as the 100 ms timer last saw it).
    bool CameraLost() const { return cameraLost_; }
    // How many times painting has shown a picture holding a camera frame.
    uint64_t FramesShown() const { return framesShown_; }
    // Pictures composed off the user-interface thread, and put on the screen.
    uint64_t PicturesComposed() const { return composer_ ? composer_->PicturesComposed() : 0; }
    uint64_t PicturesPainted() const { return composer_ ? composer_->PicturesPainted() : 0; }
    // Waits until a picture asked for before the call is composed (tests).
    bool WaitPictureComposed(int timeoutMs) { return composer_ && composer_->WaitComposed(timeoutMs); }
    // The title line as the 100 ms timer sets it.
    QString TitleLine() const;

    // Composes the picture and its overlays as painting shows them in an
    // area of the view's size (a 24-bit buffer, bottom-up); false before the
    // first picture or during a NUC pause.
    bool DrawToDc(ImageBuffer& out);
    // The display picture with the 40-pixel colour scale at its left.
    bool ComposeSavedPicture(ImageBuffer& out);
    // Saves without asking where: the kind of the file by its extension
    // (picture types, ".pyi", ".csv" for the whole frame). False when nothing
    // was written.
    bool SaveTo(const std::string& path);

    // Mouse input in the view's (area) coordinates; public for tests.
    void MouseMove(double x, double y, Qt::KeyboardModifiers mods);
    void LeftDown(double x, double y, Qt::KeyboardModifiers mods);
    void LeftUp(double x, double y, Qt::KeyboardModifiers mods);
    void RightDown(double x, double y, Qt::KeyboardModifiers mods);
    void RightUp(double x, double y, Qt::KeyboardModifiers mods);
    ViewPoint CrossPosition() const { return {crossX_, crossY_}; }
    // Sizing with Shift held (once the window is shown in a child window's frame).
    ProportionalSizing* Sizing() const { return sizing_; }
    bool MoveCursor() const { return moveCursor_; }

    // The window's settings as its settings file stores them.
    WindowSettings CurrentSettings() const;
    Recorder& Recording() { return recorder_; }
    // Where the settings save offer asks for a file name (default: the
    // program's save dialog in the data folder's "Set" folder); answers the
    // chosen path, or nothing on cancel. Process-wide: tests replace it.
    static void SetSettingsFileChooser(SettingsFileChooser choose);
    // Takes the settings dialog's blocks with the rules of a change: a new
    // NUC choice restarts its timing, a new frame rate its period, an alarm
    // action switched off ends the alarm, interval saving switched starts
    // its count again.
    void ApplySettings(SettingsBlocks blocks);
    // Runs the settings dialog on the blocks (default: the program's dialog);
    // true on OK. Tests replace it.
    void SetSettingsDialog(std::function<bool(SettingsBlocks&)> run) { settingsDialog_ = std::move(run); }

    // Runs the 100 ms timer's work now (tests).
    void Tick100ms();
    // What the temperature-correction tool asks the user: the temperature to
    // show and the reset value; answers the entered value, or nothing on
    // cancel. Default: an input dialog.
    using TemperatureAsker = std::function<std::optional<double>(double shown, double resetValue)>;
    void SetTemperatureAsker(TemperatureAsker ask) { askTemperature_ = std::move(ask); }
    // Where the live window's save dialogs ask for a path (default: the
    // program's file dialog). Answers the path and the chosen filter (1 to 6).
    using SavePathAsker = std::function<std::optional<std::pair<std::string, int>>(const std::string& proposal,
                                                                                    int filterIndex)>;
    void SetSavePathAsker(SavePathAsker ask) { askSavePath_ = std::move(ask); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    // Keeps the window's normal rectangle while its frame is in the normal state.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Hands the navigator a copy of the picture shown now.
    void CopyNavigatorPicture(CLumekApp& app);
    void OnCreate();
    // Watches the child window's frame the window is in for its normal rectangle.
    void WatchFrame();
    // Offers the settings save; a write that fails is told. On closing the
    // operator may keep the window open to try again: false then.
    bool OfferSettingsSave(bool closing);
    // A save the operator asked for failed: tells it with the path.
    void TellSaveFailed(const std::string& path);
    // A save refused before writing: the path too long, or no free name.
    void TellSaveRefused(const std::string& path);
    // Reads the settings file into the window's copies and its camera (only
    // a file holding "Window_Max"); clears the path otherwise.
    void ReadSettingsFile(CameraSelection& camera);
    void ApplyStatus();
    void Teardown();
    // Says in the status bar why the last start failed (and takes back what
    // an earlier failed start said once a start succeeds).
    void TellStartFailure();
    // The camera is not answering, or answers again (or the window stops
    // speaking for it: a new start, its closing): the title and the status
    // bar follow. Taken back from the status bar, the words give way to those
    // of another window whose camera is still not answering.
    void SetCameraLost(bool lost);
    QString CameraLostText() const;
    // The camera object made in the background is ready: taken over, and the
    // capture started when a start waits for it.
    void CameraMade();
    void OnTimer1s();
    void OnTimer180s();
    void UpdateTitle();
    void UpdateScrollBars();
    // Sets the bars again once the event under way is done.
    void QueueScrollBarUpdate();
    // The zoom of the toolbox, the navigator or a zoom tool at a view point.
    void ZoomAt(int zoom, std::optional<ViewPoint> at);
    void UpdateArea();
    int LogoBandHeight() const;
    void PublishVisibleRect();
    void PushCounterSettings();
    void FinishShape(CTemperatureBase* shape, Qt::KeyboardModifiers mods);
    void OpenChartFor(CTemperatureBase* shape, const std::string& title, bool valueTable);
    void ClearTool();
    void SetToolCursor(int effectiveTool);
    void TemperatureCorrectionAt(double x, double y);
    void IntervalSave(uint64_t now);
    bool SaveAutomatic();
    // What the picture's composition reads of the window (a copy taken on the
    // user-interface thread whenever it changes).
    struct PictureInputs {
        ViewGeometry view;
        double mouseX = -1.0, mouseY = -1.0;
        double crossX = -1.0, crossY = -1.0;
        int cursorMode = 0;
        MeasureSettings measure;
        int counterOn = 0;
        ColorRef counterLineColor = 0;
        bool operator==(const PictureInputs&) const = default;
    };
    PictureInputs CurrentInputs();
    // What else a picture shows: the frame and the renderer's picture of it
    // (with the colouring that chooses colour or grey), the shapes' outlines
    // and the table's offset (the read-outs). Each is taken before what it
    // stands for is read, so a picture never shows less than it says.
    struct PictureSources {
        uint64_t frames = 0;
        uint64_t picture = 0;
        int type = -1;
        uint64_t outlines = 0;
        float offset = 0.0f;
        bool operator==(const PictureSources&) const = default;
    };
    PictureSources CurrentSources();
    struct ShownState {
        PictureInputs inputs;
        PictureSources sources;
        bool operator==(const ShownState&) const = default;
    };
    // The picture of the inputs' view with its overlays into out (its storage
    // kept when the size stays); *at gets its place in the area.
    // *seen (when given) gets the sources the picture was composed from.
    bool ComposePicture(ImageBuffer& out, const PictureInputs& in, std::vector<int32_t>& columns, QPoint* at,
                        PictureSources* seen = nullptr);
    void DrawOverlays(ImageBuffer& back, const PictureInputs& in, double ox, double oy, double sx, double sy);
    // Takes the inputs for the pictures to come.
    void StoreInputs();
    // Takes the inputs and asks the composer for a new picture (a repaint
    // follows when it is finished).
    void RequestPicture();
    // The same only when the picture would show something the last one
    // composed does not (the 100 ms tick without frames): a window at rest
    // composes and paints nothing.
    void RequestChangedPicture();
    ColorBoxLink OwnColorLink();

    // Saves a picture for each frame a network camera sends in trigger mode
    // (capture thread); its naming fields are its own, under its lock.
    class TriggerSaver : public TriggerPictureSink {
    public:
        explicit TriggerSaver(CCaptureFrm& window) : window_(window) {}
        void SetSettings(const ImageSaveSettings& s);
        int AutoNumber() const;
        void SaveTriggerFrame(const CapturedFrame& frame) override;

    private:
        CCaptureFrm& window_;
        mutable std::mutex lock_;
        ImageSaveSettings settings_;
    };

    std::unique_ptr<CaptureSession> session_;
    TriggerSaver triggerSaver_{*this};
    int saveOnTrigger_ = 0;
    Recorder recorder_;
    WindowSettings loaded_;  // what the settings file held at creation
    bool loadedFromFile_ = false;
    std::string settingsPath_;
    bool firstShowPending_ = true;
    QRect normalRect_;  // the frame's last rectangle in the normal state (document-area coordinates)
    QWidget* watchedFrame_ = nullptr;  // the child window's frame the window is in

    // the window's copies of the settings blocks
    CaptureSettings capture_;
    CounterSettings counter_;
    CounterSettings pushedCounter_;
    ImageSaveSettings imageSave_;
    RecSettings rec_;
    MeasureSettings measure_;

    ShapeList shapes_;
    ViewGeometry view_{ViewRules{true, true}};
    ProportionalSizing* sizing_ = nullptr;  // owned by the child window's frame
    bool layingOut_ = false;
    bool barsQueued_ = false;  // the scroll bars are being shown or hidden
    int barsBandHeight_ = 0;  // the logo band's height when the scroll bars were last set
    int zoomLink_ = kZoomDefault;  // what the navigator's zoom link points at

    // cursor, pan and handle drags
    double mouseX_ = -1.0, mouseY_ = -1.0;
    double crossX_ = -1.0, crossY_ = -1.0;
    bool moveCursor_ = true;
    bool panDrag_ = false;
    double grabX_ = 0.0, grabY_ = 0.0;
    bool handleDrag_ = false;
    CTemperatureBase* dragShape_ = nullptr;
    int dragVertex_ = -1;

    // reference frame of the offset correction
    bool referenceOn_ = false;

    // interval saving
    uint64_t autoStart_ = 0;
    uint64_t autoLast_ = 0;
    bool autoStarted_ = false;

    bool cameraLost_ = false;
    QString startFailureTold_;  // what the status bar was last told about a failed start
    StartFailure toldFailure_ = StartFailure::None;  // the failure it was told of
    bool tornDown_ = false;
    uint64_t framesShown_ = 0;
    uint64_t tickFrames_ = 0;  // frames processed at the last 100 ms tick
    std::atomic<bool> repaintQueued_{false};
    std::mutex inputsLock_;
    PictureInputs inputs_;                // under inputsLock_
    ShownState composedShown_;            // under inputsLock_: what the last composed picture shows
    std::vector<int32_t> composeColumns_;  // the composer's source column per picture column
    std::vector<int32_t> drawColumns_;     // the same for DrawToDc's callers
    ImageBuffer rubberBack_;              // painting: the picture under a shape being drawn
    QRect paintedRect_;                   // where the last paint put the picture (empty: none)
    std::unique_ptr<PictureComposer> composer_;  // made at creation, stopped at teardown
    int timer100_ = 0, timer1s_ = 0, timer180s_ = 0;
    QPointer<QMessageBox> insideBox_;
    QPointer<QMessageBox> reminderBox_;
    TemperatureAsker askTemperature_;
    SavePathAsker askSavePath_;
    std::function<bool(SettingsBlocks&)> settingsDialog_;
};

// The live window as the program makes it for the main window: from a camera
// selection, or from a settings file and a device index.
std::unique_ptr<LiveChild> MakeCaptureFrame(const CameraSelection& camera);
std::unique_ptr<LiveChild> MakeCaptureFrameFromSettings(int deviceIndex, const std::string& settingsPath);
