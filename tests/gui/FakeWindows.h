// Child and tool windows that record what the main window asks of them, for
// the main window's tests. Every call is written to a shared log as
// "Name.Operation(arguments)".
#pragma once

#include "app/Settings.h"
#include "app/gui/ChildWindow.h"
#include "app/gui/ToolWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace pyrtest {

// A log shared by all fakes; tests compare the calls it collects in order.
struct CallLog {
    std::vector<std::string> calls;
    bool offThread = false;  // a call arrived on another thread than the user interface's
    void Add(const std::string& name, const std::string& call) {
        // Set once and never cleared, so one call from another thread marks the whole test.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
        calls.push_back(name + "." + call);
    }
};

// Behaviour shared by the fakes: a name, the log, closing on request.
template <class Interface>
class FakeChild : public QWidget, public Interface {
public:
    // The log is held by reference and must outlive the fake. Each fake starts at 200 by 150.
    FakeChild(CallLog& log, std::string name) : log_(log), name_(std::move(name)) { resize(200, 150); }
    QWidget* Widget() override { return this; }
    // Counts activations instead of logging them.
    void OnActivated() override { activations++; }
    const std::string& Name() const { return name_; }
    // When set, closing is refused and logged as RefuseClose() instead of Close().
    bool refuseClose = false;
    int activations = 0;

protected:
    void Log(const std::string& call) { log_.Add(name_, call); }
    void closeEvent(QCloseEvent* event) override {
        if (refuseClose) {
            // Ignoring the event keeps the window open, as a child that declines to close would.
            event->ignore();
            Log("RefuseClose()");
            return;
        }
        Log("Close()");
        event->accept();
    }

private:
    CallLog& log_;
    std::string name_;
};

// A live camera child whose state is held in plain fields the tests set directly. Commands are
// only logged.
class FakeLive : public FakeChild<LiveChild> {
public:
    FakeLive(CallLog& log, std::string name, MeasureListRef list, CounterResultRef counter)
        : FakeChild(log, std::move(name)), list_(list), counter_(counter) {}
    bool running = false;
    int palette = 4;
    int cameraType = 13;
    CounterSettings counterBlock;

    std::string CameraName() const override { return "Camera " + Name(); }
    MeasureListRef MeasureList() const override { return list_; }
    CounterResultRef CounterResult() const override { return counter_; }
    // Hands out its own member, so anything the caller writes through the pointer lands in
    // counterBlock, where the test can read it.
    CounterSettings* CounterBlock() override { return &counterBlock; }
    int CameraType() const override { return cameraType; }
    bool CameraRunning() const override { return running; }
    void SendLanMode(int mode) override { Log("SendLanMode(" + std::to_string(mode) + ")"); }
    void StartCapture() override { Log("StartCapture()"); }
    void StopCapture() override { Log("StopCapture()"); }
    void ExecuteNuc() override { Log("ExecuteNuc()"); }
    void SetZoom(int zoom) override { Log("SetZoom(" + std::to_string(zoom) + ")"); }
    void ScrollFromNavigator() override { Log("ScrollFromNavigator()"); }
    void FitWindowToImage(int w, int h) override {
        Log("FitWindowToImage(" + std::to_string(w) + "," + std::to_string(h) + ")");
    }
    int PaletteIndex() const override { return palette; }
    // Stores the index as well as logging it, so PaletteIndex reports the last value set.
    void SetPaletteIndex(int index) override {
        palette = index;
        Log("SetPaletteIndex(" + std::to_string(index) + ")");
    }
    void UpdateNavigatorImage() override { Log("UpdateNavigatorImage()"); }
    void LoadPalette() override { Log("LoadPalette()"); }
    void OnSettings() override { Log("OnSettings()"); }
    void SaveImageAs() override { Log("SaveImageAs()"); }
    void ToggleRecording() override { Log("ToggleRecording()"); }
    void OpenMeasureFile() override { Log("OpenMeasureFile()"); }
    void ToggleCounter() override { Log("ToggleCounter()"); }
    void ToggleReferenceFrame() override { Log("ToggleReferenceFrame()"); }
    void SaveSettingsFile() override { Log("SaveSettingsFile()"); }
    void ClearTargetSamples() override { Log("ClearTargetSamples()"); }

private:
    MeasureListRef list_;
    CounterResultRef counter_;
};

// A still-image child that only logs its commands.
class FakeStill : public FakeChild<StillImageChild> {
public:
    using FakeChild::FakeChild;
    void SetZoom(int zoom) override { Log("SetZoom(" + std::to_string(zoom) + ")"); }
    void Refresh() override { Log("Refresh()"); }
    void FitWindow(int w, int h) override { Log("FitWindow(" + std::to_string(w) + "," + std::to_string(h) + ")"); }
    void OnSaveAs() override { Log("OnSaveAs()"); }
    void PublishViewLink() override { Log("PublishViewLink()"); }
};

// A playback child where Play and Pause change playing, so IsPlaying follows the last command.
class FakePlayback : public FakeChild<PlaybackChild> {
public:
    using FakeChild::FakeChild;
    bool playing = false;
    int palette = 4;
    bool IsPlaying() const override { return playing; }
    void Play() override {
        playing = true;
        Log("Play()");
    }
    void Pause() override {
        playing = false;
        Log("Pause()");
    }
    void SetZoom(int zoom) override { Log("SetZoom(" + std::to_string(zoom) + ")"); }
    void Refresh() override { Log("Refresh()"); }
    void FitWindow(int w, int h) override { Log("FitWindow(" + std::to_string(w) + "," + std::to_string(h) + ")"); }
    int PaletteIndex() const override { return palette; }
    void SetPaletteIndex(int index) override {
        palette = index;
        Log("SetPaletteIndex(" + std::to_string(index) + ")");
    }
    void PublishViewLink() override { Log("PublishViewLink()"); }
    void LoadPalette() override { Log("LoadPalette()"); }
    void RefreshPalette() override { Log("RefreshPalette()"); }
    void OnSave() override { Log("OnSave()"); }
    void ExportAvi() override { Log("ExportAvi()"); }
    void OnLoadMeasureFile() override { Log("OnLoadMeasureFile()"); }
    void SeekFrame(int frame) override { Log("SeekFrame(" + std::to_string(frame) + ")"); }
    void StepSpeed(int step) override { Log("StepSpeed(" + std::to_string(step) + ")"); }
    void Jump(int seconds) override { Log("Jump(" + std::to_string(seconds) + ")"); }
};

// One fake serves both chart kinds; the constructor flag decides which kind it reports.
class FakeChart : public FakeChild<ChartChild> {
public:
    FakeChart(CallLog& log, std::string name, bool valueTable, MeasureListRef list)
        : FakeChild(log, std::move(name)), valueTable_(valueTable), list_(list) {}
    ChildKind Kind() const override { return valueTable_ ? ChildKind::ValueTableChart : ChildKind::Chart; }
    MeasureListRef MeasureList() const override { return list_; }
    void OnSettings() override { Log("OnSettings()"); }
    void OnSave() override { Log("OnSave()"); }

private:
    bool valueTable_;
    MeasureListRef list_;
};

// A result child that only hands back the counter result it was given.
class FakeResult : public FakeChild<ResultChild> {
public:
    FakeResult(CallLog& log, std::string name, CounterResultRef counter)
        : FakeChild(log, std::move(name)), counter_(counter) {}
    CounterResultRef CounterResult() const override { return counter_; }

private:
    CounterResultRef counter_;
};

// Tool windows: top-level widgets owned by the main window.
template <class Interface>
class FakeTool : public QWidget, public Interface {
public:
    // Qt::Tool with the owner as parent makes a separate tool window that belongs to the main
    // window, sized as given.
    FakeTool(CallLog& log, std::string name, QWidget* owner, QSize size)
        : QWidget(owner, Qt::Tool), log_(log), name_(std::move(name)) {
        resize(size);
    }
    QWidget* Widget() override { return this; }
    int paints = 0;

protected:
    void Log(const std::string& call) { log_.Add(name_, call); }
    // Counts paint events without drawing, so tests can tell whether the window was repainted.
    void paintEvent(QPaintEvent*) override { paints++; }

private:
    CallLog& log_;
    std::string name_;
};

// A tool box that logs button and capture-lock requests.
class FakeToolBox : public FakeTool<ToolBoxWindow> {
public:
    using FakeTool::FakeTool;
    void ApplyButtonStates() override { Log("ApplyButtonStates()"); }
    void DisableAllButtons() override { Log("DisableAllButtons()"); }
    void StartCaptureLock(int ms) override { Log("StartCaptureLock(" + std::to_string(ms) + ")"); }
};

// A colour box that logs refresh and colour-table reloads.
class FakeColorBox : public FakeTool<ColorBoxWindow> {
public:
    using FakeTool::FakeTool;
    void Refresh() override { Log("Refresh()"); }
    void ReloadColorTable() override { Log("ReloadColorTable()"); }
};

using FakePlainTool = FakeTool<ToolWindow>;

} // namespace pyrtest
