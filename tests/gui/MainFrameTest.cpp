/*
 * Drives the main frame (CMainFrame) with fake child and tool windows that write each call they
 * receive into a shared CallLog, then compares that log with the calls each notify code, menu
 * command, file open or close should cause. The fixture builds a CLumekApp over a fresh temporary
 * folder, and hands the frame creator lambdas that record every creation attempt in `opened` and
 * return fakes, or null when `failLoads` is set. MakeFrame must run after any `withTools` setting,
 * because Creators() reads that flag only while the frame is built. Later sections cover
 * tool-window docking and placement: settings are written to the app's IniPath before the frame is
 * made, and read back after it is destroyed. The last tests check the screen itself through grabs
 * and pixel colours.
 */
#include "FakeWindows.h"

#include "app/LumekApp.h"
#include "app/gui/ColorBoxDlg.h"
#include "app/gui/NavigatorDlg.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/MainFrame.h"

#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

namespace {

using pyrtest::CallLog;
using pyrtest::FakeChart;
using pyrtest::FakeColorBox;
using pyrtest::FakeLive;
using pyrtest::FakePlainTool;
using pyrtest::FakePlayback;
using pyrtest::FakeResult;
using pyrtest::FakeStill;
using pyrtest::FakeToolBox;

using Calls = std::vector<std::string>;

// Processes events until the condition holds or twenty seconds pass.
template <class Condition>
bool WaitFor(Condition condition) {
    // Twenty seconds is long enough for slow window systems to expose and move windows. A
    // condition that turns true during the last batch of events still counts, because the deadline
    // is checked only after the condition fails.
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        // Each call handles pending events for at most 20 ms, so the condition is tested again at
        // least that often while events keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The fixture owns the Qt application, the program object and the frame, plus the recorders that
// the creator lambdas and the message handler fill in. Each test starts from an empty settings
// file in its own temporary folder.
class MainFrameTest : public ::testing::Test {
protected:
    // QApplication keeps a reference to argc and argv. They are declared before qapp, so they are
    // constructed before it and destroyed after it.
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    QApplication qapp{argc, argv};
    // Every path the program uses lies under this folder, so the settings file and the data
    // folders start empty in each test.
    pyrtest::TempDir dir;
    std::unique_ptr<CLumekApp> app;
    std::unique_ptr<CMainFrame> frame;
    CallLog log;
    // Each creator appends here before it looks at failLoads, so failed attempts are recorded too.
    // AFailedLoadReturnsNullAndLeavesNoWindow relies on this when it counts five entries.
    std::vector<std::string> opened;  // "kind:path" in creation order
    std::vector<QString> messages;
    // Makes every creator return null after it records the attempt. The frame then has to cope
    // with a child that was never made.
    bool failLoads = false;
    // Read only by Creators(), so it must be set before MakeFrame. When it is false the frame
    // supplies its own navigator and colour-scale windows.
    bool withTools = false;
    // The next live window created through Live() takes these as its measurement list and counter
    // result. Charts and results are matched to that live window through the same identities.
    MeasureListRef nextList = nullptr;
    CounterResultRef nextCounter = nullptr;
    // One entry is added for each time the frame binds the offset panel, so a test can count the
    // bindings and check the last target.
    std::vector<CounterSettings*> bound;  // what the offset panel was bound to
    // Identities of measurement lists and counter results.
    int listA = 0, listB = 0, counterA = 0, counterB = 0;

    // Each folder is a distinct path under the temporary directory, so program files, application
    // data and documents cannot overwrite one another.
    void SetUp() override {
        AppPaths paths;
        paths.programFolder = dir.file("");
        paths.appDataBase = dir.file("data");
        paths.documentsBase = dir.file("docs");
        app = std::make_unique<CLumekApp>(paths);
        // ASSERT stops the test here if start-up fails. The number is passed through to
        // InitInstance unchanged.
        ASSERT_TRUE(app->InitInstance(1041));
    }
    // Destroys the frame explicitly while the program object and the temporary folder still exist.
    // Destroying the frame closes its windows and writes their placements, as
    // PlacementsRoundTripThroughTheSettingsFile shows.
    void TearDown() override { frame.reset(); }

    // Builds a new set of creators for every frame. Each lambda captures `this`, so it reads
    // failLoads, nextList and nextCounter as they are at the moment the frame calls it.
    WindowCreators Creators() {
        WindowCreators c;
        c.liveFromSettings = [this](const LiveFromSettingsParams& p) -> std::unique_ptr<LiveChild> {
            // The path goes in before the failLoads check, so refused and failed loads are told
            // apart by `opened` alone.
            opened.push_back("live:" + p.settingsPath);
            if (failLoads) return nullptr;
            return std::make_unique<FakeLive>(log, p.settingsPath, nextList, nextCounter);
        };
        c.chart = [this](const ChartParams& p) -> std::unique_ptr<ChartChild> {
            // Value tables are recorded as "chartT:", so one record tells which kind of chart the
            // frame asked for.
            opened.push_back((p.valueTable ? "chartT:" : "chart:") + p.title);
            if (failLoads) return nullptr;
            return std::make_unique<FakeChart>(log, p.title, p.valueTable, p.measureList);
        };
        c.result = [this](const ResultParams& p) -> std::unique_ptr<ResultChild> {
            opened.push_back("result:" + p.title);
            if (failLoads) return nullptr;
            return std::make_unique<FakeResult>(log, p.title, p.counterResult);
        };
        c.stillImage = [this](const StillImageParams& p) -> std::unique_ptr<StillImageChild> {
            opened.push_back("still:" + p.path);
            if (failLoads) return nullptr;
            return std::make_unique<FakeStill>(log, "S");
        };
        c.playback = [this](const PlaybackParams& p) -> std::unique_ptr<PlaybackChild> {
            opened.push_back("playback:" + p.path);
            if (failLoads) return nullptr;
            return std::make_unique<FakePlayback>(log, "P");
        };
        // Records the counter block the frame chose.
        // ResetTargetsBindsTheOffsetPanelToTheActiveLiveWindow checks the chosen block against
        // each live window's counterBlock.
        c.bindOffsetPanel = [this](CounterSettings* block) { bound.push_back(block); };
        // Without these creators the frame falls back to its own tool windows.
        // TheNavigatorIsTheProgramsOwnAndItsCheckFollowsItsHiding and
        // TheColourScaleWindowIsTheProgramsOwnUnlessAnotherIsGiven depend on that fallback.
        if (withTools) {
            c.toolBox = [this](QWidget* owner) {
                return std::make_unique<FakeToolBox>(log, "TB", owner, QSize(80, 300));
            };
            c.colorBox = [this](QWidget* owner) {
                return std::make_unique<FakeColorBox>(log, "CB", owner, QSize(60, 280));
            };
            c.navigator = [this](QWidget* owner) {
                return std::make_unique<FakePlainTool>(log, "NV", owner, QSize(160, 200));
            };
            c.thumbnail = [this](QWidget* owner) {
                return std::make_unique<FakePlainTool>(log, "TN", owner, QSize(300, 120));
            };
        }
        return c;
    }

    // Replaces any earlier frame. Passing show as false leaves the frame hidden, for the tests
    // that act before the first showing.
    CMainFrame& MakeFrame(bool show = true) {
        frame = std::make_unique<CMainFrame>(*app, Creators());
        // Collects the texts the frame would show the user, such as a refused path, so tests can
        // check them without a message box.
        frame->SetMessageHandler([this](const QString& text) { messages.push_back(text); });
        // A fixed geometry lets tests compute expected places.
        // AStoredPlacementOnNoScreenFallsBackToTheDefault expects the toolbox at 40 + 10, 40 + 80
        // from this rectangle.
        frame->setGeometry(40, 40, 700, 500);
        if (show) {
            frame->show();
            frame->activateWindow();
            // On the screen, with the tool windows it shows: only then can
            // the user take hold of them.
            EXPECT_TRUE(WaitFor([&] {
                // A frame that is shown but not yet exposed cannot be grabbed or clicked, and tool
                // windows cannot dock against it.
                if (!OnScreen(frame.get())) return false;
                for (ToolWindowKind kind : {ToolWindowKind::ToolBox, ToolWindowKind::Thumbnail,
                                            ToolWindowKind::Navigator, ToolWindowKind::ColorBox}) {
                    ToolWindow* tool = frame->Tool(kind);
                    // Tool windows that do not exist, or that are hidden, are skipped. Only
                    // visible ones must be exposed before the test goes on.
                    if (tool && tool->Widget()->isVisible() && !OnScreen(tool->Widget())) return false;
                }
                return true;
            }));
        }
        return *frame;
    }
    // The window handle is null until a native window exists. isExposed is true only once the
    // window system actually shows that window.
    static bool OnScreen(const QWidget* w) { return w->windowHandle() && w->windowHandle()->isExposed(); }

    // Sets the list and counter that the live creator reads, then creates the window through the
    // frame, so the frame registers it like any other child.
    FakeLive* Live(const std::string& title, MeasureListRef list, CounterResultRef counter) {
        nextList = list;
        nextCounter = counter;
        // The title goes in as the settings path, and FakeLive uses it as its name, so its calls
        // are logged as "L.StartCapture()" and the like. The cast holds because the live creator
        // returns only FakeLive.
        return static_cast<FakeLive*>(frame->CreateChildFrame(LiveFromSettingsParams{0, title}));
    }
    FakeChart* Chart(const std::string& title, MeasureListRef list, bool valueTable = false) {
        // A value table and a plain chart are opened through different frame calls. CloseChartsOf
        // and CloseChartTsOf later tell the two kinds apart.
        ChartChild* c = valueTable ? frame->OpenChartTFrame(title, list, nullptr, nullptr)
                                   : frame->OpenChartFrame(title, list, nullptr, nullptr);
        return static_cast<FakeChart*>(c);
    }
    FakeResult* Result(const std::string& title, CounterResultRef counter) {
        return static_cast<FakeResult*>(frame->OpenResultFrame(title, counter));
    }
    QStringList MenuTitles() const {
        QStringList out;
        // Menu-bar titles are counted to see whether the window menu has been added (five menus)
        // or removed (four).
        for (QAction* a : frame->menuBar()->actions()) out << a->text();
        return out;
    }
    int SubWindowCount() const { return static_cast<int>(frame->mdiArea()->subWindowList().size()); }
};

// ---------------------------------------------------------------- dispatch

TEST_F(MainFrameTest, EveryCodeReachesTheRightWindowForEachKindOfActiveChild) {
    // A stopped live window, toggled, first sends LAN mode 0 and then starts capture.
    // StateDependentCodesFollowTheWindowsState covers the running case.
    const Calls ownerVia = {"L.SendLanMode(0)", "L.StartCapture()"};
    const Calls paletteL = {"L.SetPaletteIndex(0)", "L.UpdateNavigatorImage()", "L.LoadPalette()"};
    const Calls reset = {"L.ClearTargetSamples()"};
    // What the codes reach through the owner, shared by the chart and result kinds.
    const std::map<int, Calls> viaOwner = {
        {NotifyToggleCapture, ownerVia},
        {NotifyRunNuc, {"L.ExecuteNuc()"}},
        {NotifyZoom, {"L.SetZoom(150)"}},
        {NotifyRefreshView, {"L.ScrollFromNavigator()"}},
        {NotifyFitWindow, {"L.FitWindowToImage(-2,-2)"}},
        {NotifyCyclePalette, paletteL},
        {NotifyToggleReferenceImage, {"L.ToggleReferenceFrame()"}},
        {NotifyResetTargets, reset},
    };
    // Takes the base map by value, so each use starts from a fresh copy of viaOwner, and the
    // entries of `more` replace or add codes.
    auto with = [](std::map<int, Calls> base, std::map<int, Calls> more) {
        for (auto& [code, calls] : more) base[code] = calls;
        return base;
    };
    // Each case names the kind of the active child and maps codes to the calls they must log. A
    // code absent from the map must log nothing.
    struct Case {
        const char* kind;
        std::map<int, Calls> expected;  // codes not listed reach nobody
    } cases[] = {
        {"none", {}},
        {"live",
         {{NotifyToggleCapture, ownerVia},
          {NotifyRunNuc, {"L.ExecuteNuc()"}},
          {NotifyZoom, {"L.SetZoom(150)"}},
          {NotifyRefreshView, {"L.ScrollFromNavigator()"}},
          {NotifyFitWindow, {"L.FitWindowToImage(-2,-2)"}},
          {NotifyCyclePalette, paletteL},
          {NotifyOpenSettings, {"L.OnSettings()"}},
          {NotifySave, {"L.SaveImageAs()"}},
          {NotifyRecord, {"L.ToggleRecording()"}},
          {NotifyLoadMeasureFile, {"L.OpenMeasureFile()"}},
          {NotifyToggleCounter, {"L.ToggleCounter()"}},
          {NotifyToggleReferenceImage, {"L.ToggleReferenceFrame()"}},
          {NotifyResetTargets, reset}}},
        {"still",
         {{NotifyZoom, {"S.SetZoom(150)"}},
          {NotifyRefreshView, {"S.Refresh()"}},
          {NotifyFitWindow, {"S.FitWindow(-2,-2)"}},
          {NotifySave, {"S.OnSaveAs()"}},
          {NotifyResetTargets, reset}}},
        {"playback",
         {{NotifyToggleCapture, {"P.Play()"}},
          {NotifySetTriggerMode, {"P.Play()"}},
          {NotifyZoom, {"P.SetZoom(150)"}},
          {NotifyRefreshView, {"P.Refresh()"}},
          {NotifyFitWindow, {"P.FitWindow(-2,-2)"}},
          {NotifyCyclePalette, {"P.SetPaletteIndex(0)", "P.PublishViewLink()", "P.LoadPalette()", "P.RefreshPalette()"}},
          {NotifySave, {"P.OnSave()"}},
          {NotifyRecord, {"P.ExportAvi()"}},
          {NotifyLoadMeasureFile, {"P.OnLoadMeasureFile()"}},
          {NotifyPlaybackPalette, {"P.RefreshPalette()"}},
          {NotifyPlayPause, {"P.Play()"}},
          {NotifySeekFrame, {"P.SeekFrame(150)"}},
          {NotifyStepSpeed, {"P.StepSpeed(150)"}},
          {NotifyJump, {"P.Jump(150)"}},
          {NotifyResetTargets, reset}}},
        {"chart",
         with(viaOwner, {{NotifyOpenSettings, {"C.OnSettings()"}},
                         {NotifySave, {"C.OnSave()"}},
                         {NotifyLoadMeasureFile, {"L.OpenMeasureFile()"}},
                         {NotifyToggleCounter, {"L.ToggleCounter()"}}})},
        {"value table", viaOwner},
        {"result", with(viaOwner, {{NotifyToggleCounter, {"L.ToggleCounter()"}}})},
    };
    // The frame is rebuilt for each case, so children from the previous kind do not remain. The
    // log is cleared first so construction calls are not counted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        log.calls.clear();
        MakeFrame();
        const std::string kind = c.kind;
        // Every kind except "none" has live window L behind it. This gives charts and results an
        // owner, and it is why NotifyResetTargets logs L.ClearTargetSamples() even when a still
        // picture or playback is active.
        FakeLive* live = kind == "none" ? nullptr : Live("L", &listA, &counterA);
        FakePlayback* play = nullptr;
        if (kind == "still") frame->OpenFileByPath("/pictures/a.png");
        // Only playback gets a typed pointer, because its playing and palette state must be reset
        // before each code.
        if (kind == "playback") play = static_cast<FakePlayback*>(frame->OpenFileByPath("/rec/a.pym"));
        if (kind == "chart") Chart("C", &listA);
        if (kind == "value table") Chart("T", &listA, true);
        if (kind == "result") Result("R", &counterA);
        // The window opened last is the active child, and "none" must leave none.
        ASSERT_EQ(frame->ActiveChild() != nullptr, kind != "none");
        // Runs one code past kLastMainNotifyCode as well. That code is in no case's map, so it
        // must reach nobody.
        for (int code = 0; code <= kLastMainNotifyCode + 1; ++code) {
            SCOPED_TRACE(code);
            // These are reset before each code because toggling capture or cycling the palette
            // during the previous code changed them.
            if (live) {
                live->running = false;
                live->palette = 4;
            }
            if (play) {
                play->playing = false;
                play->palette = 4;
            }
            log.calls.clear();
            // Set to 3 so that the value checked below can only come from this code's palette
            // cycle.
            app->ColorBoxLink.Palette = 3;
            // Both paths answer 1 whether or not a window was reached. The log therefore holds
            // each expected call twice, once per send.
            EXPECT_EQ(app->SendMainNotify(code, 150), 1);
            EXPECT_EQ(frame->OnMainNotify(code, 150), 1);  // the sink itself answers 1 as well
            const auto it = c.expected.find(code);
            Calls expected = it == c.expected.end() ? Calls{} : it->second;
            const Calls once = expected;
            // For codes that do not change state, the two sends must log the same calls, so the
            // expected list is doubled. For example, a still child's NotifyZoom gives
            // "S.SetZoom(150)" twice.
            if (!expected.empty() && code != NotifyCyclePalette && code != NotifyToggleCapture &&
                code != NotifySetTriggerMode && code != NotifyPlayPause)
                expected.insert(expected.end(), once.begin(), once.end());  // sent twice above
            // For these codes the first send changes the state the second one sees. A live
            // window's toggle starts capture and the second send would stop it, and a palette
            // cycle has advanced by then. So only the first send's calls are compared.
            if (code == NotifyCyclePalette || code == NotifyToggleCapture || code == NotifySetTriggerMode ||
                code == NotifyPlayPause) {
                // State changes between the two sends; compare the first only.
                log.calls.resize(std::min(log.calls.size(), once.size()));
                expected = once;
            }
            EXPECT_EQ(log.calls, expected);
            // From palette 4 the first cycle logs index 0. The link is checked after both sends,
            // and must then hold 1.
            if (code == NotifyCyclePalette && !expected.empty()) {
                EXPECT_EQ(app->ColorBoxLink.Palette, 1);
            }
        }
        frame.reset();
    }
}

// Checks the branches the dispatch test cannot reach with stopped windows: a running capture and a
// playing playback.
TEST_F(MainFrameTest, StateDependentCodesFollowTheWindowsState) {
    MakeFrame();
    FakeLive* live = Live("L", &listA, &counterA);
    // With capture running, the toggle must send LAN mode 0 and then stop capture rather than
    // start it.
    live->running = true;
    struct Case {
        int code;
        intptr_t arg;
        Calls expected;
    } liveCases[] = {
        {NotifyToggleCapture, 0, {"L.SendLanMode(0)", "L.StopCapture()"}},
        {NotifySetTriggerMode, 1, {"L.SendLanMode(1)"}},
        {NotifyStopAllCaptures, 0, {"L.StopCapture()"}},
    };
    for (const Case& c : liveCases) {
        SCOPED_TRACE(c.code);
        log.calls.clear();
        // Called directly, not through SendMainNotify, so each code is handled once and its calls
        // are in the log before the comparison.
        frame->OnMainNotify(c.code, c.arg);
        EXPECT_EQ(log.calls, c.expected);
    }

    // Opening the recording makes playback the active child, so the following codes reach P and
    // not L.
    auto* play = static_cast<FakePlayback*>(frame->OpenFileByPath("/rec/b.pym"));
    ASSERT_NE(play, nullptr);
    struct PlayCase {
        bool playing;
        int code;
        intptr_t arg;
        Calls expected;
    } playCases[] = {
        {true, NotifyToggleCapture, 0, {"P.Pause()"}},
        {true, NotifySetTriggerMode, 0, {"P.Pause()"}},
        {true, NotifyPlayPause, 1, {"P.Play()"}},  // plays again
        {true, NotifyPlayPause, 0, {"P.Pause()"}},
        {false, NotifyPlayPause, 0, {}},  // paused stays paused
    };
    for (const PlayCase& c : playCases) {
        SCOPED_TRACE(c.code);
        // Set before every case, so each row describes the state on its own, whatever the earlier
        // row did.
        play->playing = c.playing;
        log.calls.clear();
        frame->OnMainNotify(c.code, c.arg);
        EXPECT_EQ(log.calls, c.expected);
    }
}

// The chart is on listB, but the only live window owns listA. Owner-routed codes therefore find no
// owner, and they must not reach L instead.
TEST_F(MainFrameTest, ChartWithoutItsLiveWindowDoesNothing) {
    MakeFrame();
    Live("L", &listA, &counterA);
    Chart("C", &listB);
    for (int code : {NotifyToggleCapture, NotifyZoom, NotifyToggleCounter, NotifyLoadMeasureFile}) {
        log.calls.clear();
        frame->OnMainNotify(code, 0);
        EXPECT_EQ(log.calls, Calls{}) << code;
    }
}

// On activation, a chart or a result makes the live window owning its list or counter publish to
// the navigator. Chart C is on listA (owner L) and result R is on counterB (owner M).
TEST_F(MainFrameTest, ActivatedChartMakesItsOwnerPublishToTheNavigator) {
    MakeFrame();
    Live("L", &listA, &counterA);
    Live("M", &listB, &counterB);
    FakeChart* chart = Chart("C", &listA);
    FakeResult* result = Result("R", &counterB);
    log.calls.clear();
    // The chart is passed as its ChildWindow pointer and the result as its widget; both must
    // identify the child. The integer 12345 matches neither.
    frame->OnMainNotify(NotifyChildActivated, reinterpret_cast<intptr_t>(static_cast<ChildWindow*>(chart)));
    frame->OnMainNotify(NotifyChildActivated, reinterpret_cast<intptr_t>(result->Widget()));
    frame->OnMainNotify(NotifyChildActivated, 12345);  // not a window of ours: ignored
    EXPECT_EQ(log.calls, (Calls{"L.UpdateNavigatorImage()", "M.UpdateNavigatorImage()"}));
    // The owner is found through the shared list or counter, and FakeLive names its camera
    // "Camera" followed by its title.
    EXPECT_EQ(frame->FindCaptureOfChart(chart)->CameraName(), "Camera L");
    EXPECT_EQ(frame->FindCaptureOfResult(result)->CameraName(), "Camera M");
}

// Sends a code from a worker thread and expects the window call to happen later, in the
// user-interface thread's event loop.
TEST_F(MainFrameTest, CallsFromAnotherThreadRunOnTheUserInterfaceThread) {
    MakeFrame();
    Live("L", &listA, &counterA);
    log.calls.clear();
    int answer = 0;
    // The main thread is blocked in join while the worker sends, so the answer of 1 is given
    // before any event is processed. The call itself is queued.
    std::thread sender([&] { answer = app->SendMainNotify(NotifyZoom, 75); });
    sender.join();
    EXPECT_EQ(answer, 1);
    // The queued call runs only when this thread processes events, which is what WaitFor does.
    ASSERT_TRUE(WaitFor([&] { return !log.calls.empty(); }));
    EXPECT_EQ(log.calls, Calls{"L.SetZoom(75)"});
    // The fake sets offThread when it is called outside the user-interface thread.
    EXPECT_FALSE(log.offThread);
}

// ---------------------------------------------------------------- bound windows

TEST_F(MainFrameTest, ClosingTheChartsOfAListClosesExactlyThose) {
    // Starts with seven windows: L, three charts and a value table on listA, a chart on listB, and
    // result R1 on counterA.
    MakeFrame();
    Live("L", &listA, &counterA);
    Chart("C1", &listA);
    Chart("C2", &listA);
    Chart("C3", &listA);
    Chart("T1", &listA, true);
    Chart("Other", &listB);
    Result("R1", &counterA);
    ASSERT_EQ(SubWindowCount(), 7);
    log.calls.clear();
    // Only plain charts of listA are closed, the newest first. Value table T1 and the chart of
    // listB stay.
    EXPECT_EQ(frame->CloseChartsOf(&listA), 3);
    EXPECT_EQ(log.calls, (Calls{"C3.Close()", "C2.Close()", "C1.Close()"}));
    // The four left are L, T1, Other and R1.
    EXPECT_EQ(SubWindowCount(), 4);
    // A second call finds nothing left to close and answers 0.
    EXPECT_EQ(frame->CloseChartsOf(&listA), 0);
    EXPECT_EQ(frame->CloseChartTsOf(&listA), 1);
    // R1 belongs to counterA, so asking for counterB closes nothing.
    EXPECT_EQ(frame->CloseResultsOf(&counterB), 0);
    // The notify carries the counter's address as its argument and closes R1 through the same path
    // as CloseResultsOf.
    app->SendMainNotify(NotifyCloseResults, reinterpret_cast<intptr_t>(&counterA));
    EXPECT_EQ(SubWindowCount(), 2);  // L and the chart of the other list
}

// The answer counts the live windows, running or not, and a chart is not counted. Only the running
// one is told to stop.
TEST_F(MainFrameTest, StopAllCapturesStopsTheRunningLiveWindowsAndCountsThemAll) {
    MakeFrame();
    FakeLive* a = Live("A", &listA, &counterA);
    Live("B", &listB, &counterB);
    Chart("C", &listA);
    a->running = true;
    log.calls.clear();
    // Two live windows give 2 even though B was stopped and receives no call.
    EXPECT_EQ(frame->StopAllCaptures(), 2);
    EXPECT_EQ(log.calls, Calls{"A.StopCapture()"});
}

TEST_F(MainFrameTest, ResetTargetsBindsTheOffsetPanelToTheActiveLiveWindow) {
    MakeFrame();
    FakeLive* a = Live("A", &listA, &counterA);
    FakeLive* b = Live("B", &listB, &counterB);
    // B was created last and would be active, so A is activated explicitly to show that the active
    // window wins over the last one visited.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(a->parentWidget()));
    ASSERT_EQ(frame->ActiveChild(), static_cast<ChildWindow*>(a));
    int panel = 0;
    // The panel is compared only against null here. Any non-null value makes the frame bind it,
    // and null makes it skip the binding, as at the end of this test.
    app->OffsetPanel = reinterpret_cast<CToolOffset*>(&panel);
    log.calls.clear();
    app->SendMainNotify(NotifyResetTargets, -1);
    // Every live window clears its samples in creation order, but only one binding follows.
    EXPECT_EQ(log.calls, (Calls{"A.ClearTargetSamples()", "B.ClearTargetSamples()"}));
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound.back(), &a->counterBlock);  // the active one, not the last one visited

    // Opening the chart makes it active; the binding then goes to its owner B, found through
    // listB.
    Chart("C", &listB);  // active now: its live window is B
    app->SendMainNotify(NotifyResetTargets, -1);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound.back(), &b->counterBlock);

    // With no panel, samples are still cleared but nothing is bound, so bound keeps its two
    // entries.
    app->OffsetPanel = nullptr;  // no panel open: nothing bound
    app->SendMainNotify(NotifyResetTargets, -1);
    EXPECT_EQ(bound.size(), 2u);
}

// ---------------------------------------------------------------- opening files

TEST_F(MainFrameTest, FilesOpenAsPlaybackOrStillImageByTheirExtension) {
    // The kind of window depends on the last extension of the file name alone, compared without
    // regard to case. A ".pym" in a folder name or before another extension does not make a
    // playback.
    MakeFrame();
    struct Case {
        std::string path;
        std::string opened;
        QString title;
    } cases[] = {
        {"/rec/day.pym", "playback:/rec/day.pym", "day"},
        {"/rec/NIGHT.PYM", "playback:/rec/NIGHT.PYM", "NIGHT"},
        {"/raw/frame.Pyi", "playback:/raw/frame.Pyi", "frame"},
        {"/pictures/a.png", "still:/pictures/a.png", "/pictures/a.png"},
        {"/pictures/b.pym.jpg", "still:/pictures/b.pym.jpg", "/pictures/b.pym.jpg"},
        {"/odd.pym/picture", "still:/odd.pym/picture", "/odd.pym/picture"},
        // Plain text: Qt's modification mark is escaped, so it shows as "[*]".
        {"/pictures/[*]mark.bmp", "still:/pictures/[*]mark.bmp", "/pictures/[*][*]mark.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        opened.clear();
        // Every open must create exactly one window, recorded in opened with its kind and path.
        ChildWindow* child = frame->OpenFileByPath(c.path);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        // Playback windows take the file name without folder and extension as their title, for
        // example "day" from "/rec/day.pym"; still pictures show the full path.
        EXPECT_EQ(frame->mdiArea()->activeSubWindow()->windowTitle(), c.title);
    }
}

TEST_F(MainFrameTest, DroppedFilesOpenInTheOrderOfTheDrop) {
    MakeFrame();
    // The data outlives both events and is deleted here, because sendEvent delivers each event at
    // once and neither event takes ownership of it.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile("/d/first.png"), QUrl::fromLocalFile("/d/second.PYM"),
                   QUrl::fromLocalFile("/d/third.pyi")});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.get(), &enter);
    // A drag that is not accepted on entering would never be followed by a drop.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame.get(), &drop);
    delete data;
    // The URL order of the drop is kept, and each file gets its kind by its own extension.
    EXPECT_EQ(opened, (std::vector<std::string>{"still:/d/first.png", "playback:/d/second.PYM",
                                                "playback:/d/third.pyi"}));
    EXPECT_EQ(SubWindowCount(), 3);
}

TEST_F(MainFrameTest, AFailedLoadReturnsNullAndLeavesNoWindow) {
    MakeFrame();
    failLoads = true;
    // Each of the five calls reaches its creator, which returns null. The frame must then return
    // null and leave no empty sub-window behind.
    EXPECT_EQ(frame->OpenFileByPath("/a.png"), nullptr);
    EXPECT_EQ(frame->OpenFileByPath("/a.pym"), nullptr);
    EXPECT_EQ(frame->OpenChartFrame("C", &listA, nullptr, nullptr), nullptr);
    EXPECT_EQ(frame->OpenResultFrame("R", &counterA), nullptr);
    EXPECT_EQ(frame->CreateChildFrame(LiveFromSettingsParams{0, "x.set"}), nullptr);
    EXPECT_EQ(opened.size(), 5u);
    EXPECT_EQ(SubWindowCount(), 0);
    // A kind the program supplies no creator for.
    EXPECT_EQ(frame->CreateChildFrame(LiveFromSelectionParams{}), nullptr);
}

// A path is measured in characters, not bytes, and 259 is the longest accepted; a longer one is
// refused with a message and never cut.
TEST_F(MainFrameTest, APathLongerThanItsFieldIsRefusedNeverCut) {
    MakeFrame();
    // The folder is "/" plus 250 characters plus "/", 252 characters in all. Adding "a.png" gives
    // 257, "abc.png" 259 and "abcd.png" 260.
    const std::string folder = "/" + std::string(250, 'f') + "/";
    const std::string fits = folder + "a.png";                   // 257 characters
    const std::string wide = "/" + std::string(84, 'x') + "\xe6\xb8\xa9";  // multi-byte characters count once
    EXPECT_NE(frame->OpenFileByPath(fits), nullptr);
    EXPECT_NE(frame->OpenFileByPath("/" + std::string(250, 'f') + "/abc.png"), nullptr);  // 259
    EXPECT_TRUE(messages.empty());
    opened.clear();
    // At 260 characters the creator is never called, so opened stays empty, and the path is
    // reported in a message.
    EXPECT_EQ(frame->OpenFileByPath(folder + "abcd.png"), nullptr);  // 260
    // Settings paths for live windows obey the same limit and are refused the same way.
    EXPECT_EQ(frame->CreateChildFrame(LiveFromSettingsParams{0, folder + "abcd.set"}), nullptr);
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(folder + "abcd.png")));
    std::string many = "/";
    while (many.size() < 3 * 86) many += "\xe6\xb8\xa9";  // 86 characters of three bytes
    EXPECT_NE(frame->OpenFileByPath(many + ".png"), nullptr);
    (void)wide;
}

// ---------------------------------------------------------------- closing

TEST_F(MainFrameTest, ClosingTheMainWindowClosesEveryChildFirst) {
    MakeFrame();
    Live("L", &listA, &counterA);
    Chart("C", &listA);
    frame->OpenFileByPath("/p.png");
    log.calls.clear();
    // close() answers true only when every child agreed to close.
    EXPECT_TRUE(frame->close());
    ASSERT_EQ(log.calls.size(), 3u);
    // The still picture was opened last, so it is active and closed first. The order of the rest
    // is not checked, hence the sort.
    EXPECT_EQ(log.calls[0], "S.Close()");  // the active one first
    std::sort(log.calls.begin(), log.calls.end());
    EXPECT_EQ(log.calls, (Calls{"C.Close()", "L.Close()", "S.Close()"}));
    EXPECT_EQ(SubWindowCount(), 0);
    // The tool windows are hidden together with the main window.
    EXPECT_FALSE(frame->ToolVisible(ToolWindowKind::ColorBox));  // the tool windows went with it
}

TEST_F(MainFrameTest, AChildThatRefusesToCloseKeepsTheMainWindowOpen) {
    MakeFrame();
    FakeLive* live = Live("L", &listA, &counterA);
    Chart("C", &listB);
    // The fake logs RefuseClose and declines the close while this flag is set.
    live->refuseClose = true;
    log.calls.clear();
    // Chart C, the active child, closes first. L then refuses, and close() answers false after a
    // single attempt without asking again.
    EXPECT_FALSE(frame->close());  // returns instead of asking for ever
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(log.calls, (Calls{"C.Close()", "L.RefuseClose()"}));
    live->refuseClose = false;
    // With the refusal lifted, only L is left and the main window closes.
    EXPECT_TRUE(frame->close());
}

// ---------------------------------------------------------------- menus and toolbar

TEST_F(MainFrameTest, MenusFollowTheActiveChildAndCommandsWithoutTheirWindowAreDisabled) {
    MakeFrame();
    // With no child there is no window menu.
    EXPECT_EQ(MenuTitles().size(), 4);  // file, settings, view, help
    // Commands that need a child or a tool window start disabled. ToolBox and Thumbnails have no
    // creator in this fixture because withTools is false.
    for (int id : {MainCommand::NewCamera, MainCommand::LoadCameraSettings, MainCommand::Options,
                   MainCommand::ToolBox, MainCommand::Thumbnails, MainCommand::SaveSettings, MainCommand::Close, MainCommand::Fit})
        EXPECT_FALSE(frame->CommandAction(id)->isEnabled()) << id;
    for (int id : {MainCommand::OpenFile, MainCommand::Exit, MainCommand::ViewToolBar, MainCommand::ViewStatusBar,
                   MainCommand::ColorBox, MainCommand::Navigator, MainCommand::About})
        EXPECT_TRUE(frame->CommandAction(id)->isEnabled()) << id;
    EXPECT_EQ(frame->CommandAction(MainCommand::OpenFile)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(frame->CommandAction(MainCommand::NewCamera)->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));

    // The first child adds the window menu and enables the commands that act on a live window.
    FakeLive* live = Live("L", &listA, &counterA);
    EXPECT_EQ(MenuTitles().size(), 5);  // and the window menu
    EXPECT_TRUE(frame->CommandAction(MainCommand::SaveSettings)->isEnabled());
    EXPECT_TRUE(frame->CommandAction(MainCommand::Close)->isEnabled());
    log.calls.clear();
    // Both commands go to the active live window. Fit passes -2 for both sizes, the same as
    // NotifyFitWindow.
    frame->CommandAction(MainCommand::SaveSettings)->trigger();
    frame->CommandAction(MainCommand::Fit)->trigger();
    EXPECT_EQ(log.calls, (Calls{"L.SaveSettingsFile()", "L.FitWindowToImage(-2,-2)"}));

    // With a chart active, the live-window commands are disabled again, even though L still
    // exists.
    Chart("C", &listA);
    EXPECT_FALSE(frame->CommandAction(MainCommand::SaveSettings)->isEnabled());
    EXPECT_FALSE(frame->CommandAction(MainCommand::Fit)->isEnabled());
    // The first Close closes the chart, which leaves L active; the second closes L, and the window
    // menu goes with the last child.
    frame->CommandAction(MainCommand::Close)->trigger();
    frame->CommandAction(MainCommand::Close)->trigger();
    EXPECT_EQ(SubWindowCount(), 0);
    EXPECT_EQ(MenuTitles().size(), 4);
    (void)live;

    int asked = 0;
    // Replaces the About action's handler, so triggering it runs the lambda instead of showing a
    // dialog.
    frame->SetCommandHandler(MainCommand::About, [&] { asked++; });
    EXPECT_TRUE(frame->CommandAction(MainCommand::About)->isEnabled());
    frame->CommandAction(MainCommand::About)->trigger();
    EXPECT_EQ(asked, 1);
}

// A file dialog that answers with a prepared path and keeps what it was asked.
class AnsweringDialogs : public FileDialogProvider {
public:
    // An empty answer stands for a cancelled dialog.
    std::string answer;
    // Keeps the last request, so a test can check the folder, title and filters the frame asked
    // with.
    FileRequest asked;
    int calls = 0;
    // Records the request and answers with the prepared path. It returns false when the answer is
    // empty, the same as a user cancelling.
    bool ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) override {
        asked = request;
        calls++;
        chosen = answer;
        filterIndex = 1;
        return !answer.empty();
    }
    // The folder chooser always answers as cancelled.
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

TEST_F(MainFrameTest, OpenFileAsksInTheRecordingFolderAndOpensTheChosenFile) {
    AnsweringDialogs dialogs;
    // The provider is a local object and is set before the frame is made. It is cleared at the end
    // of the test, before the object goes out of scope.
    SetFileDialogProvider(&dialogs);
    MakeFrame();
    // The folder holds "%" and square brackets so that a formatting or pattern step would change
    // it visibly.
    app->RecSettings.szDir = "/home/op/Rec %s [1]";
    dialogs.answer = "/home/op/Rec %s [1]/run.PYM";
    frame->CommandAction(MainCommand::OpenFile)->trigger();
    EXPECT_EQ(dialogs.calls, 1);
    EXPECT_EQ(dialogs.asked.initialPath, "/home/op/Rec %s [1]/*");  // the folder put in as plain text
    EXPECT_EQ(dialogs.asked.title, app->LoadString(5901));
    EXPECT_TRUE(dialogs.asked.open);
    EXPECT_FALSE(dialogs.asked.filters.empty());
    // The chosen ".PYM" file opens as playback, the same as through OpenFileByPath.
    EXPECT_EQ(opened, std::vector<std::string>{"playback:/home/op/Rec %s [1]/run.PYM"});
    // A cancelled dialog must not call any creator, so opened keeps its single entry.
    dialogs.answer.clear();  // cancelled: nothing opens
    frame->CommandAction(MainCommand::OpenFile)->trigger();
    EXPECT_EQ(opened.size(), 1u);
    SetFileDialogProvider(nullptr);
}

TEST_F(MainFrameTest, ViewMenuChecksShowWhichBarsAndToolWindowsAreVisible) {
    withTools = true;
    MakeFrame();
    // The third menu is the view menu, after file and settings.
    QMenu* view = frame->menuBar()->actions().at(2)->menu();
    ASSERT_NE(view, nullptr);
    // The toolbox and the colour scale are shown from the start.
    EXPECT_TRUE(frame->ToolVisible(ToolWindowKind::ToolBox));
    EXPECT_TRUE(frame->ToolVisible(ToolWindowKind::ColorBox));
    EXPECT_EQ(frame->Tool(ToolWindowKind::Navigator), nullptr);
    // Closing a tool window only hides it, so Tool() still returns it below.
    frame->Tool(ToolWindowKind::ColorBox)->Widget()->close();  // only hides it
    frame->toolBar()->hide();
    // The view menu sets its checks when it is about to show. Invoking that signal updates them
    // without opening the menu.
    QMetaObject::invokeMethod(view, "aboutToShow");
    EXPECT_TRUE(frame->CommandAction(MainCommand::ToolBox)->isChecked());
    EXPECT_FALSE(frame->CommandAction(MainCommand::ColorBox)->isChecked());
    EXPECT_FALSE(frame->CommandAction(MainCommand::Navigator)->isChecked());
    EXPECT_FALSE(frame->CommandAction(MainCommand::ViewToolBar)->isChecked());
    EXPECT_TRUE(frame->CommandAction(MainCommand::ViewStatusBar)->isChecked());
    ASSERT_NE(frame->Tool(ToolWindowKind::ColorBox), nullptr);

    // The first trigger creates the navigator and shows it. ViewLink.NavigatorShown mirrors the
    // check, 1 when shown and 0 when hidden.
    frame->CommandAction(MainCommand::Navigator)->trigger();
    EXPECT_TRUE(frame->ToolVisible(ToolWindowKind::Navigator));
    EXPECT_EQ(app->ViewLink.NavigatorShown, 1);
    EXPECT_TRUE(frame->CommandAction(MainCommand::Navigator)->isChecked());
    frame->CommandAction(MainCommand::Navigator)->trigger();
    EXPECT_EQ(app->ViewLink.NavigatorShown, 0);
    EXPECT_FALSE(frame->CommandAction(MainCommand::Navigator)->isChecked());
}

TEST_F(MainFrameTest, TheNavigatorIsTheProgramsOwnAndItsCheckFollowsItsHiding) {
    // withTools is false, so the frame makes its own navigator dialog.
    MakeFrame();
    QAction* toggle = frame->CommandAction(MainCommand::Navigator);
    EXPECT_TRUE(toggle->isEnabled());
    toggle->trigger();
    auto* nav = dynamic_cast<CNavigatorDlg*>(frame->Tool(ToolWindowKind::Navigator)->Widget());
    ASSERT_NE(nav, nullptr);
    EXPECT_TRUE(nav->isVisible());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(app->ViewLink.NavigatorShown, 1);
    // Hiding the dialog by rejecting it must clear both the check and ViewLink.NavigatorShown, not
    // only a hide through the menu.
    nav->reject();  // Escape or its close box
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(app->ViewLink.NavigatorShown, 0);
    // Triggering again shows the same dialog instance and does not create a new one.
    toggle->trigger();
    EXPECT_TRUE(nav->isVisible());
    EXPECT_TRUE(toggle->isChecked());
}

// Showing the navigator asks the active child for a picture. Charts and value tables hand the
// request to their live window, and a result publishes nothing.
TEST_F(MainFrameTest, ShowingTheNavigatorHasTheActiveChildPublishItsPicture) {
    withTools = true;
    MakeFrame();
    Live("L", &listA, &counterA);
    struct Case {
        const char* kind;
        Calls expected;
    } cases[] = {
        {"live", {"L.UpdateNavigatorImage()"}},
        {"still", {"S.PublishViewLink()"}},
        {"playback", {"P.PublishViewLink()"}},
        {"chart", {"L.UpdateNavigatorImage()"}},
        {"value table", {"L.UpdateNavigatorImage()"}},
        {"result", {}},
    };
    // Children accumulate across cases: each case opens one more, which becomes the active child
    // on top of the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string kind = c.kind;
        if (kind == "still") frame->OpenFileByPath("/p.png");
        if (kind == "playback") frame->OpenFileByPath("/r.pym");
        if (kind == "chart") Chart("C", &listA);
        if (kind == "value table") Chart("T", &listA, true);
        if (kind == "result") Result("R", &counterA);
        log.calls.clear();
        frame->ToggleNavigator();  // shown: publishes
        EXPECT_EQ(log.calls, c.expected);
        frame->ToggleNavigator();  // hidden: nothing
        EXPECT_EQ(log.calls, c.expected);
        // Each case hides the navigator again, so the next case starts from a hidden navigator.
        EXPECT_EQ(app->ViewLink.NavigatorShown, 0);
    }
}

TEST_F(MainFrameTest, ToolWindowCodesReachOnlyVisibleToolWindows) {
    withTools = true;
    MakeFrame();
    auto* box = static_cast<FakeToolBox*>(frame->Tool(ToolWindowKind::ToolBox));
    FakeLive* live = Live("L", &listA, &counterA);
    // Set so that the expected calls of the NUC below hold for this camera type.
    live->cameraType = 13;
    log.calls.clear();
    // The codes are sent one by one, and each call logs before the next send, so the log keeps the
    // sending order.
    app->SendMainNotify(NotifyApplyButtonStates);
    app->SendMainNotify(NotifyDisableToolBox);
    app->SendMainNotify(NotifyRefreshColorBox);
    app->SendMainNotify(NotifyRunNuc);
    app->SendMainNotify(NotifyCyclePalette);
    // Besides the live window's NUC, the toolbox locks capture for 6000. A palette cycle ends with
    // the colour scale reloading its table.
    EXPECT_EQ(log.calls, (Calls{"TB.ApplyButtonStates()", "TB.DisableAllButtons()", "CB.Refresh()", "L.ExecuteNuc()",
                                "TB.StartCaptureLock(6000)", "L.SetPaletteIndex(0)", "L.UpdateNavigatorImage()",
                                "L.LoadPalette()", "CB.ReloadColorTable()"}));
    const int paints = box->paints;
    // The repaint is not logged as a call. It happens in a later paint event, so the test waits
    // for the paint counter to rise.
    app->SendMainNotify(NotifyRefreshToolBox);
    EXPECT_TRUE(WaitFor([&] { return box->paints > paints; }));

    // Both toggles hide the tool windows, and codes aimed at a hidden tool window must reach
    // nobody.
    frame->ToggleToolBox();
    frame->ToggleColorBox();
    log.calls.clear();
    for (int code : {NotifyApplyButtonStates, NotifyDisableToolBox, NotifyRefreshColorBox})
        app->SendMainNotify(code);
    EXPECT_EQ(log.calls, Calls{});
}

TEST_F(MainFrameTest, TheColourScaleWindowIsTheProgramsOwnUnlessAnotherIsGiven) {
    MakeFrame();
    ToolWindow* tool = frame->Tool(ToolWindowKind::ColorBox);
    ASSERT_NE(tool, nullptr);
    // With no colour-box creator the frame uses the dialog's single instance, which is a top-level
    // window shown from the start.
    EXPECT_EQ(tool->Widget(), static_cast<QWidget*>(CColorBoxDlg::Instance()));
    EXPECT_TRUE(frame->ToolVisible(ToolWindowKind::ColorBox));
    EXPECT_TRUE(tool->Widget()->isWindow());
    FakeLive* live = Live("L", &listA, &counterA);
    // From palette 1 one cycle leaves 2 in the colour box link, and the cycle answers 1 like every
    // notify.
    live->palette = 1;
    EXPECT_EQ(app->SendMainNotify(NotifyCyclePalette), 1);
    EXPECT_EQ(app->ColorBoxLink.Palette, 2);
    EXPECT_EQ(app->SendMainNotify(NotifyRefreshColorBox), 1);
    frame->CommandAction(MainCommand::ColorBox)->trigger();
    EXPECT_FALSE(frame->ToolVisible(ToolWindowKind::ColorBox));
    EXPECT_FALSE(frame->CommandAction(MainCommand::ColorBox)->isChecked());
}

// ---------------------------------------------------------------- docking and placement

TEST_F(MainFrameTest, ADraggedToolWindowSnapsToTheClientAreaAndFollowsTheMainWindow) {
    // The toolbox and colour box creators are needed for the docking tests.
    withTools = true;
    MakeFrame();
    QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    const ScreenRect client = frame->ClientScreenRect();
    box->move(client.left + 9, client.top + 60);  // the user drags it 9 px from the left edge
    // Dropped 9 px from the client area's left edge, the toolbox is pulled to 1 px from it and
    // attached on the left only.
    EXPECT_EQ(box->pos(), QPoint(client.left + 1, client.top + 60));
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 0, 0, 0}));

    frame->move(frame->pos() + QPoint(30, 20));
    // The client rectangle moves only after the window system has handled the move, so the test
    // waits for it.
    ASSERT_TRUE(WaitFor([&] { return frame->ClientScreenRect().left == client.left + 30; }));
    // Attached, the toolbox moved by the same 30 by 20 as the main window.
    EXPECT_EQ(box->pos(), QPoint(client.left + 31, client.top + 80));

    // A drop 140 px from the left edge is too far to dock, so the attachment is cleared.
    box->move(client.left + 30 + 10 + 100, client.top + 200);  // dragged away: no longer attached
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), DockAttach{});
    const QPoint loose = box->pos();
    frame->move(frame->pos() + QPoint(5, 5));
    ASSERT_TRUE(WaitFor([&] { return frame->ClientScreenRect().left == client.left + 35; }));
    // A loose toolbox keeps its place when the main window moves.
    EXPECT_EQ(box->pos(), loose);
}

// A toolbox attached to the left edge (from the settings file) follows the
// main window's moves, but not a move made before the main window was first
// shown: that move reaches the main window only as it is shown, before its
// client area is known.
TEST_F(MainFrameTest, NothingFollowsBeforeTheFirstShowing) {
    withTools = true;
    const std::string& ini = app->IniPath;
    // The placement is written to the settings file before the frame exists, so the toolbox is
    // built from it, attached on the left.
    ASSERT_TRUE(pyr::WriteProfileString("ToolBox", "Window_Left", "120", ini));
    ASSERT_TRUE(pyr::WriteProfileString("ToolBox", "Window_Top", "130", ini));
    ASSERT_TRUE(pyr::WriteProfileString("ToolBox", "Window_Right", "200", ini));
    ASSERT_TRUE(pyr::WriteProfileString("ToolBox", "Window_Bottom", "430", ini));
    ASSERT_TRUE(pyr::WriteProfileString("ToolBox", "Window_Max", "0", ini));
    ASSERT_TRUE(pyr::WriteProfileString("ToolBox", "Attach_Left", "1", ini));
    // The frame stays hidden, so its client area is not yet known.
    MakeFrame(false);
    // Creates and shows the toolbox from the stored placement.
    frame->ToggleToolBox();
    ASSERT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 0, 0, 0}));
    QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    const QPoint before = box->pos();
    // The frame's position changes while it is hidden, and the attached toolbox must stay where it
    // is.
    frame->move(frame->pos() + QPoint(50, 50));
    EXPECT_EQ(box->pos(), before);
    frame->show();
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    // A last event pass after the frame becomes visible lets the toolbox settle against the client
    // area.
    QCoreApplication::processEvents();
    // Shown, the toolbox lies against the client area's left edge, at the
    // height it was stored at: the move made before did not carry it.
    const QPoint shown = box->pos();
    EXPECT_EQ(shown.y(), before.y());
    // Once shown, the attached toolbox follows the next move up and down.
    frame->move(frame->pos() + QPoint(0, 30));
    // The toolbox follows after its own move has been handled, so the test waits for its position
    // to change.
    ASSERT_TRUE(WaitFor([&] { return box->pos() != shown; }));
    EXPECT_EQ(box->pos(), shown + QPoint(0, 30));
}

TEST_F(MainFrameTest, PlacementsRoundTripThroughTheSettingsFile) {
    withTools = true;
    MakeFrame();
    QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    const ScreenRect client = frame->ClientScreenRect();
    // Dropped within 3 px of the left edge, the toolbox docks on the left.
    box->move(client.left + 3, client.top + 50);
    ASSERT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 0, 0, 0}));
    box->resize(90, 310);
    // The main window's placement is set after docking, so that both placements are saved.
    frame->setGeometry(60, 70, 650, 480);
    const QRect boxGeometry = box->geometry();
    // Saving happens as the frame is destroyed, so the file is read only after this line.
    frame.reset();  // tool windows save, then the main window

    const std::string& ini = app->IniPath;
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Left", -1, ini), 60);
    // The right edge is stored as left plus width: 60 + 650 = 710.
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Right", -1, ini), 710);
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Max", -1, ini), 0);
    EXPECT_EQ(pyr::ReadProfileInt("ToolBox", "Attach_Left", -1, ini), 1);
    // The stored left and right differ by the width the toolbox was given, 90.
    EXPECT_EQ(pyr::ReadProfileInt("ToolBox", "Window_Right", -1, ini) -
                  pyr::ReadProfileInt("ToolBox", "Window_Left", -1, ini),
              90);
    EXPECT_EQ(pyr::ReadProfileInt("ColorBox", "Attach_Left", -1, ini), 0);

    // Built directly and not through MakeFrame, whose fixed setGeometry would replace the geometry
    // read from the file.
    frame = std::make_unique<CMainFrame>(*app, Creators());
    frame->show();
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    EXPECT_EQ(frame->geometry(), QRect(60, 70, 650, 480));
    box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    EXPECT_EQ(box->geometry(), boxGeometry);
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 0, 0, 0}));
    // Attached from the file: it follows the next move before it was dragged.
    const ScreenRect c2 = frame->ClientScreenRect();
    frame->move(frame->pos() + QPoint(40, 0));
    ASSERT_TRUE(WaitFor([&] { return frame->ClientScreenRect().left == c2.left + 40; }));
    // Attached on the left from the file, the toolbox follows the 40 px move and lies 1 px from
    // the new edge.
    EXPECT_EQ(box->x(), c2.left + 40 + 1);
}

TEST_F(MainFrameTest, AStoredPlacementOnNoScreenFallsBackToTheDefault) {
    withTools = true;
    const std::string& ini = app->IniPath;
    // Neither stored placement lies on any screen: the main window is placed far to the right and
    // below, the toolbox far to the left.
    ASSERT_TRUE(SaveWindowPlacement("MainWindow", false, {20000, 20000, 20600, 20400}, {}, ini));
    ASSERT_TRUE(SaveWindowPlacement("ToolBox", false, {-9000, 40, -8900, 300}, {}, ini));
    MakeFrame();
    EXPECT_EQ(frame->geometry(), QRect(40, 40, 700, 500));
    QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    EXPECT_EQ(box->geometry().topLeft(), QPoint(40 + 10, 40 + 80));  // left M.left + 10, top M.top + 80
    QWidget* colors = frame->Tool(ToolWindowKind::ColorBox)->Widget();
    // The colour box's default sits 90 px right of the main window's left edge, at the same height
    // as the toolbox.
    EXPECT_EQ(colors->geometry().topLeft(), QPoint(40 + 90, 40 + 80));
}

// A tool window the user drops back at exactly the pixel where the program
// last put it docks like at any other pixel.
TEST_F(MainFrameTest, AToolWindowDroppedBackWhereTheProgramPutItDocksAgain) {
    withTools = true;
    MakeFrame();
    QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    const ScreenRect client = frame->ClientScreenRect();
    // This move sets where the program last put the toolbox.
    box->move(client.left + 9, client.top + 60);  // snapped by the program to left + 1
    ASSERT_EQ(box->pos(), QPoint(client.left + 1, client.top + 60));
    ASSERT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 0, 0, 0}));
    box->move(client.left + 200, client.top + 60);  // dragged away
    ASSERT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), DockAttach{});
    // A drop at the program's own last position is still handled as the user's drag, so the
    // toolbox docks again.
    box->move(client.left + 1, client.top + 60);  // and dropped back at that very pixel
    EXPECT_EQ(box->pos(), QPoint(client.left + 1, client.top + 60));
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 0, 0, 0}));
}

// The window system's own moves of a docked tool window are not the user's
// drags: while it puts the window on the screen it may report it at the
// corner of the frame it is building, and it may answer one of the
// program's moves after a later one. The toolbox stays docked against the
// document area, and follows the main window's next move.
TEST_F(MainFrameTest, TheWindowSystemsOwnMovesOfADockedToolWindowAreNoDrags) {
    // Each case stores a toolbox attached to both the left and the top edge, and then makes the
    // window system report a move the user never made.
    struct Case {
        const char* what;
        bool beforeOnScreen;  // reported before the window is on the screen, else after a main-window move
    };
    withTools = true;
    for (const Case& c : {Case{"reported at the frame's corner while put on the screen", true},
                          Case{"an earlier move of the program answered after a later one", false}}) {
        SCOPED_TRACE(c.what);
        // Written anew in every iteration, because destroying the previous frame saved its own
        // placement over this one.
        ASSERT_TRUE(SaveWindowPlacement("ToolBox", false, {60, 150, 140, 450}, {1, 1, 0, 0}, app->IniPath));
        // In the first case the frame is made hidden and shown only on the next line, so the
        // toolbox is not yet on the screen.
        MakeFrame(!c.beforeOnScreen);
        if (c.beforeOnScreen) frame->show();  // the toolbox with it
        ASSERT_NE(frame->Tool(ToolWindowKind::ToolBox), nullptr);
        QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
        ScreenRect client = frame->ClientScreenRect();
        if (c.beforeOnScreen) {
            ASSERT_FALSE(OnScreen(box));
            // Reports the toolbox at the corner, as the window system may do while it builds the
            // frame. The test then waits until the toolbox is exposed.
            box->move(0, 0);
            ASSERT_TRUE(WaitFor([&] { return OnScreen(box); }));
        } else {
            const QPoint first = box->pos();
            frame->move(frame->pos() + QPoint(40, 30));
            ASSERT_TRUE(WaitFor([&] { return box->pos() != first; }));
            client = frame->ClientScreenRect();
            // The toolbox has already followed the main window's move, and is now moved back to
            // its earlier place, like a late answer to an older move.
            box->move(first);
        }
        // The outer frame, including its title bar, is compared, because docking places that frame
        // 1 px inside the client area.
        EXPECT_TRUE(WaitFor([&] { return box->frameGeometry().topLeft() == QPoint(client.left + 1, client.top + 1); }))
            << box->frameGeometry().x() << "," << box->frameGeometry().y() << " area " << client.left << ","
            << client.top;
        // Either false report must leave the attachment to the left and top edges in place.
        EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 1, 0, 0}));

        frame->move(frame->pos() + QPoint(-20, 10));
        EXPECT_TRUE(WaitFor([&] {
            client = frame->ClientScreenRect();
            return box->frameGeometry().topLeft() == QPoint(client.left + 1, client.top + 1);
        })) << box->frameGeometry().x() << "," << box->frameGeometry().y() << " area " << client.left << ","
            << client.top;
        // Destroying the frame ends the case, and the next case starts again from the stored
        // placement.
        frame.reset();
    }
}

// A stored tool-window size larger than the screen is cut to the screen.
TEST_F(MainFrameTest, AStoredToolWindowLargerThanTheScreenIsCutToIt) {
    withTools = true;
    const std::string& ini = app->IniPath;
    // The colour box is stored at 20000 by 20000, larger than any screen.
    ASSERT_TRUE(SaveWindowPlacement("ColorBox", false, {100, 120, 20100, 20120}, {}, ini));
    ASSERT_TRUE(SaveWindowPlacement("ToolBox", false, {60, 70, 150, 380}, {}, ini));
    MakeFrame();
    // Checked against the primary screen's available area, which leaves out task bars.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget* colors = frame->Tool(ToolWindowKind::ColorBox)->Widget();
    EXPECT_TRUE(screen.contains(colors->frameGeometry()))
        << colors->frameGeometry().width() << "x" << colors->frameGeometry().height();
    // Cut to the screen, but not shrunk to a small default.
    EXPECT_GT(colors->width(), screen.width() / 2);  // as large as the screen allows
    // A stored place that fits stays as it is.
    EXPECT_EQ(frame->Tool(ToolWindowKind::ToolBox)->Widget()->geometry(), QRect(60, 70, 90, 310));
}

// New child windows open where the floating tool windows do not cover them,
// and each next one cascades from there.
TEST_F(MainFrameTest, NewChildrenOpenClearOfTheToolWindowsAndCascade) {
    withTools = true;
    MakeFrame();
    // A larger frame leaves room to open three children beside the tool windows.
    frame->resize(900, 700);
    ASSERT_TRUE(WaitFor([&] { return frame->width() == 900; }));
    QWidget* box = frame->Tool(ToolWindowKind::ToolBox)->Widget();
    QWidget* colors = frame->Tool(ToolWindowKind::ColorBox)->Widget();
    const ScreenRect client = frame->ClientScreenRect();
    // Both tool windows float over the document area's top-left part.
    box->move(client.left + 40, client.top + 30);
    // The colour box sits 20 px right of the toolbox, at the same height.
    colors->move(box->frameGeometry().right() + 20, client.top + 30);
    ASSERT_TRUE(box->isVisible() && colors->isVisible());
    std::vector<QRect> opened;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(frame->OpenFileByPath("/pictures/" + std::to_string(i) + ".png"), nullptr);
        QMdiSubWindow* sub = frame->mdiArea()->activeSubWindow();
        ASSERT_NE(sub, nullptr);
        // The sub-window's rectangle in screen coordinates, to compare with the tool windows'
        // frames, which are top-level windows.
        const QRect onScreen(sub->mapToGlobal(QPoint(0, 0)), sub->size());
        SCOPED_TRACE(i);
        EXPECT_FALSE(onScreen.intersects(box->frameGeometry()));
        EXPECT_FALSE(onScreen.intersects(colors->frameGeometry()));
        // The children are moved clear of the tool windows, but never outside the visible document
        // area.
        EXPECT_TRUE(frame->mdiArea()->viewport()->rect().contains(sub->geometry()));
        opened.push_back(sub->geometry());
    }
    // Each next child is shifted by one cascade step right and down from the previous one.
    EXPECT_EQ(opened[1].topLeft() - opened[0].topLeft(), QPoint(kChildCascadeStep, kChildCascadeStep));
    EXPECT_EQ(opened[2].topLeft() - opened[1].topLeft(), QPoint(kChildCascadeStep, kChildCascadeStep));
    // When PYRAVELLE_GRAB_DIR is set, the picture is saved there so a person can look at it.
    if (const char* out = std::getenv("PYRAVELLE_GRAB_DIR"))
        frame->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/children-clear-of-tools.png"));
}

// Closing the active child activates the child next below it on the screen,
// whichever order the children were opened in: it comes up and its picture
// is in front where it overlaps the others. Closed through the Close
// command and through the child's own close alike.
TEST_F(MainFrameTest, ClosingTheActiveChildActivatesTheOneNextBelowIt) {
    MakeFrame();
    frame->resize(700, 560);
    ASSERT_TRUE(WaitFor([&] { return frame->width() == 700; }));
    const struct {
        // Opening A, B and C leaves the stack A, B, C from the bottom. Each click brings that
        // child to the top. With clicks "AB" the stack becomes B, C, A and then C, A, B, so
        // closing B brings up A.
        const char* clicks;  // children clicked after opening A, B, C (in that order)
        bool byCommand;      // the Close command, else the child closes itself
        char comesUp;
    } cases[] = {
        {"A", true, 'C'},    // B, C, A from the bottom: C is next below A
        {"A", false, 'C'},
        {"AB", true, 'A'},   // C, A, B: A
        {"BA", false, 'B'},  // C, B, A: B
        {"", true, 'B'},     // A, B, C: B
        {"CBA", true, 'B'},  // C, B, A: B
    };
    // A child in each plain colour lets the grab show which child is painted in front.
    const std::map<char, QColor> colours = {{'A', Qt::red}, {'B', Qt::green}, {'C', Qt::blue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("clicked ") + c.clicks + (c.byCommand ? ", Close command" : ", own close"));
        std::map<char, FakeLive*> child;
        for (char n : std::string("ABC")) {
            child[n] = Live(std::string(1, n), &listA, &counterA);
            ASSERT_NE(child[n], nullptr);
            QWidget* w = child[n]->Widget();
            // Without auto-filled backgrounds the palette colour would not be painted, and the
            // grab could not tell the children apart.
            w->setAutoFillBackground(true);
            QPalette p = w->palette();
            p.setColor(QPalette::Window, colours.at(n));
            w->setPalette(p);
        }
        // Clicked on its title bar, as the operator does.
        for (const char* n = c.clicks; *n; ++n) {
            QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(child[*n]->parentWidget());
            ASSERT_NE(sub, nullptr);
            // Half the height above the contents area lies inside the title bar, where the
            // operator clicks.
            QTest::mouseClick(sub, Qt::LeftButton, {}, QPoint(sub->width() / 2, sub->contentsRect().top() / 2 + 1));
            ASSERT_TRUE(WaitFor([&] { return frame->ActiveChild() == child[*n]; }));
        }
        FakeLive* closing = static_cast<FakeLive*>(frame->ActiveChild());
        ASSERT_NE(closing, nullptr);
        // The first letter of the fake's name is the key it was stored under in child.
        const char closed = closing->Name()[0];
        if (c.byCommand)
            frame->CommandAction(MainCommand::Close)->trigger();
        else
            closing->parentWidget()->close();
        // A child's own close is handled through events, so the test waits until only two children
        // remain.
        ASSERT_TRUE(WaitFor([&] { return SubWindowCount() == 2; }));
        EXPECT_EQ(frame->ActiveChild(), child[c.comesUp]);
        // The last entry in stacking order is the top window, which must be the one that came up.
        const QList<QMdiSubWindow*> stack = frame->mdiArea()->subWindowList(QMdiArea::StackingOrder);
        ASSERT_EQ(stack.size(), 2);
        EXPECT_EQ(stack.back()->widget(), child[c.comesUp]);
        // On the screen: where the two left overlap, the one that came up is seen.
        char other = 0;
        for (char n : std::string("ABC"))
            if (n != closed && n != c.comesUp) other = n;
        QWidget* up = child[c.comesUp];
        QWidget* below = child[other];
        // The two rectangles are mapped into the frame's coordinates, the same as the frame's
        // grab.
        const QRect overlap = QRect(up->mapTo(frame.get(), QPoint(0, 0)), up->size())
                                  .intersected(QRect(below->mapTo(frame.get(), QPoint(0, 0)), below->size()));
        ASSERT_FALSE(overlap.isEmpty());
        const QImage shot = frame->grab().toImage();
        // Colours are compared by name, so a difference in alpha or in the colour's spec cannot
        // fail the check.
        EXPECT_EQ(shot.pixelColor(overlap.center()).name(), colours.at(c.comesUp).name());
        if (const char* out = std::getenv("PYRAVELLE_GRAB_DIR"))
            shot.save(QString::fromLocal8Bit(out) + QStringLiteral("/closed-%1-%2.png")
                                                        .arg(QChar(closed))
                                                        .arg(c.byCommand ? "command" : "own"));
        // The next case starts with no child.
        for (QMdiSubWindow* sub : frame->mdiArea()->subWindowList()) sub->close();
        ASSERT_TRUE(WaitFor([&] { return SubWindowCount() == 0; }));
    }
}

// ---------------------------------------------------------------- a look at it

TEST_F(MainFrameTest, GrabOfTheMainWindowShowsMenusToolbarAndStatusBar) {
    MakeFrame();
    frame->resize(640, 420);
    // The still picture adds a child, and with it the window menu, to the grab.
    frame->OpenFileByPath("/pictures/a.png");
    ASSERT_TRUE(WaitFor([&] { return frame->width() == 640; }));
    const QImage image = frame->grab().toImage();
    ASSERT_EQ(image.size(), frame->size());
    // Pictures of the window and of each menu are saved only when PYRAVELLE_GRAB_DIR is set.
    if (const char* out = std::getenv("PYRAVELLE_GRAB_DIR")) {  // to look at it
        image.save(QString::fromLocal8Bit(out) + QStringLiteral("/main-window.png"));
        int i = 0;
        for (QAction* a : frame->menuBar()->actions())
            a->menu()->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/menu-%1.png").arg(i++));
    }
    // Always saved in the test folder, so that saving a grab of this size must succeed.
    EXPECT_TRUE(image.save(QString::fromStdString(dir.file("main.png"))));

    const int menuBottom = frame->menuBar()->geometry().bottom();
    const QRect bar = frame->toolBar()->geometry();
    // The toolbar must begin below the menu bar and not overlap it.
    EXPECT_GT(bar.top(), menuBottom - 1);
    EXPECT_GE(bar.height(), 32);
    // Every toolbar button is 33 by 32 and carries a picture of its own.
    std::vector<QImage> pictures;
    for (QAction* a : frame->toolBar()->actions()) {
        if (a->isSeparator()) continue;
        QWidget* button = frame->toolBar()->widgetForAction(a);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), QSize(33, 32));
        // Icons are drawn at 26 by 25, and the pictures are compared between buttons.
        pictures.push_back(a->icon().pixmap(26, 25).toImage());
    }
    // Separators are skipped, and nine buttons with pictures must remain.
    ASSERT_EQ(pictures.size(), 9u);
    // Each picture is compared only with the first one: none may repeat it.
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_NE(pictures[i], pictures[0]) << i;
    // The toolbar band is not blank: the pictures were painted into the grab.
    std::set<QRgb> colours;
    for (int y = bar.top(); y <= bar.bottom(); ++y)
        for (int x = bar.left(); x < bar.left() + 300 && x < image.width(); ++x) colours.insert(image.pixel(x, y));
    // More than twenty distinct colours can only come from painted icons, not from a plain
    // background.
    EXPECT_GT(colours.size(), 20u);
    EXPECT_TRUE(frame->statusBar()->isVisible());
}

} // namespace
