// The live window on simulated cameras, inside the main window: opening,
// frames arriving, closing in order, the view, the mouse tools, the exports,
// the camera selection dialogs and a camera that vanishes.
#include "OneFileDialogs.h"
#include "SavedFileKinds.h"
#include "ModalBoxReader.h"
#include "app/Language.h"
#include "app/LumekApp.h"
#include "app/ResourceModule.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ToolOffset.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/AreaCsvExport.h"
#include "capture/gui/CaptureFrm.h"
#include "capture/gui/LiveWiring.h"
#include "capture/gui/ViewWidgets.h"
#include "app/gui/LogoBand.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "LogoBandCheck.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/QtFileDialogs.h"
#include "measure/gui/MeasureWindows.h"
#include "platform/FileAccess.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Sync.h"
#include "sim/DataSetWriter.h"
#include "sim/SimModels.h"
#include "sim/net/SimNetCamera.h"

#include "support/AnswerProbe.h"
#include "support/CamsimProcess.h"
#include "support/Env.h"
#include "support/LiveWindowFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <regex>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using pyrtest::WaitFor;

constexpr double kSceneCelsius = 25.0;

// Records the codes sent to the main window and passes them on.
class CodeRecorder : public MainNotifySink {
public:
    int OnMainNotify(int code, intptr_t argument) override {
        codes.push_back(code);
        return next ? next->OnMainNotify(code, argument) : 1;
    }
    MainNotifySink* next = nullptr;
    std::vector<int> codes;
};

class CaptureFrmTest : public pyrtest::LiveWindowFixture {
protected:
    CodeRecorder recorder;

    void SetUp() override {
        LiveWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        recorder.next = frame.get();
        app->SetMainNotifySink(&recorder);
    }
    void TearDown() override {
        if (app) app->SetMainNotifySink(frame.get());
        LiveWindowFixture::TearDown();
    }
    void AddCreators(WindowCreators& creators) override {
        WindowCreators measure;  // the charts of finished shapes
        AddMeasureWindowCreators(measure);
        creators.chart = measure.chart;
    }

    // A simulated USB camera of a type on an instance, with a still scene at
    // kSceneCelsius unless moving.
    std::unique_ptr<pyrsim::SimCamera> Publish(int type, int instance = 0, bool moving = false,
                                               std::string* table = nullptr, double celsius = kSceneCelsius) {
        pyrsim::SimCameraConfig c;
        c.instance = instance;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        if (!moving) {
            c.scene.bodies = 0;
            c.scene.noiseRaw = 0;
            c.scene.backgroundLow = c.scene.backgroundHigh = celsius;
            c.scene.hotSpotTemperature = celsius;
        }
        uint32_t seed = 0;
        std::string t = tablePath;
        if (pyrsim::SimTypeTakesDataSet(type)) {
            seed = 11 + uint32_t(type);
            const CameraModelInfo* m = CameraModelForType(type);
            t = dir.file("set" + std::to_string(type) + ".cds");
            pyrsim::WriteDataSetFile(t, pyrsim::MakeSimulatedDataSet(m->sensorWidth, m->sensorHeight, seed));
        }
        if (table) *table = t;
        auto sim = pyrsim::MakeSimUsbCamera(type, c, seed);
        if (sim && !sim->Publish()) sim.reset();
        return sim;
    }

    CameraSelection Selection(int type, const std::string& table, int instance = 0) {
        CameraSelection s;
        s.Type = type;
        s.DeviceIndex = instance;
        s.Table = table;
        s.Size = SizeClassInfo(CameraModelForType(type)->sizeClass).defaults;
        return s;
    }

    CCaptureFrm* Open(const CameraSelection& s) {
        LiveChild* child = frame->CreateChildFrame(LiveFromSelectionParams{&s});
        return dynamic_cast<CCaptureFrm*>(child);
    }

    // A live window on a still scene of the first model, delivering frames;
    // null when any step fails. The camera lives as long as the test.
    CCaptureFrm* OpenStill() {
        sims.push_back(Publish(0));
        if (!sims.back()) return nullptr;
        CCaptureFrm* w = Open(Selection(0, tablePath));
        return w && Delivers(w) ? w : nullptr;
    }
    std::vector<std::unique_ptr<pyrsim::SimCamera>> sims;

    static bool Delivers(CCaptureFrm* w, uint64_t frames = 3) {
        // Each step of a USB camera's start before its first frame has a
        // bound of its own: the camera object made off the window's thread
        // (types 10 and 11 read their data set there), the stream started by
        // the capture thread (the camera opened again; types 10 and 11 read
        // their data set again and start an offset NUC), the NUC's frames and
        // the pause after it, which show no picture; then the frames.
        if (!WaitFor([&] { return !w->Session().MakingCamera(); })) return false;
        if (!WaitFor([&] { return !w->Session().Connecting(); })) return false;
        if (!WaitFor([&] { return !w->Session().InNucPause(pyr::TickCount64()); })) return false;
        const uint64_t start = w->Session().FramesProcessed();
        return WaitFor([&] { return w->Session().FramesProcessed() >= start + frames; });
    }

    // Temperature of a frame pixel as the window reads it.
    static float PixelTemperature(CCaptureFrm* w, int x, int y) {
        std::lock_guard<std::mutex> g(w->Session().FrameLock());
        const ImageBuffer& raw = w->Session().RawFrame();
        return w->Session().Table().RawToTemperature(reinterpret_cast<const uint16_t*>(raw.Row(y))[x], 1.0f);
    }
};

class CaptureFrmModelTest : public CaptureFrmTest, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureFrmModelTest, OpensShowsFramesAndClosesInOrder) {
    {
        const int type = GetParam();
        std::string table;
        auto sim = Publish(type, 0, true, &table);
        ASSERT_TRUE(sim);
        CCaptureFrm* w = Open(Selection(type, table));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->CameraRunning());
        ASSERT_TRUE(Delivers(w));
        w->Tick100ms();
        EXPECT_TRUE(w->windowTitle().startsWith(QString::fromStdString(w->CameraName())));
        EXPECT_TRUE(w->windowTitle().contains(QStringLiteral("fps")));

        // The picture is drawn: the grabbed window is not the background pattern alone.
        ImageBuffer composed;
        ASSERT_TRUE(WaitFor([&] { return w->DrawToDc(composed); }));
        EXPECT_GT(composed.Width(), 0);

        recorder.codes.clear();
        const std::string section = std::filesystem::path(table).stem().string();
        pyr::WriteProfileString(section.c_str(), "Offset", nullptr, app->IniPath);
        QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        ASSERT_TRUE(frame->CloseChild(w));
        ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
        // Like every child, the closing window first disables the toolbox; then its
        // charts, value tables and results close; the offset is written.
        std::vector<int> first(recorder.codes.begin(), recorder.codes.begin() + std::min<size_t>(4, recorder.codes.size()));
        EXPECT_EQ(first, (std::vector<int>{NotifyDisableToolBox, NotifyCloseCharts, NotifyCloseChartTs, NotifyCloseResults}));
        EXPECT_EQ(pyr::ReadProfileString(section, "Offset", "", 64, app->IniPath), "0.000000");
        if (type != 0) return;
        // The device is free again: a second window opens on it.
        CCaptureFrm* again = Open(Selection(type, table));
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(Delivers(again));
        QPointer<QMdiSubWindow> sub2 = qobject_cast<QMdiSubWindow*>(again->parentWidget());
        frame->CloseChild(again);
        ASSERT_TRUE(WaitFor([&] { return sub2.isNull(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(SimulatedUsbModels, CaptureFrmModelTest,
                         ::testing::ValuesIn(pyrsim::SimulatedUsbCameraTypes()));

TEST_F(CaptureFrmTest, OpensOnANetworkCamera) {
    for (int type : {2, 4}) {
        SCOPED_TRACE("type " + std::to_string(type));
        auto cam = SimNetCamera::StartOnFreeLoopback(type == 2 ? SimNetDesign::Streaming : SimNetDesign::Message);
        ASSERT_TRUE(cam);
        cam->SetFramesPerSecond(60);
        CameraSelection s = Selection(type, tablePath);
        int octets[4] = {0, 0, 0, 0};
        ASSERT_EQ(std::sscanf(cam->Address().c_str(), "%d.%d.%d.%d", &octets[0], &octets[1], &octets[2], &octets[3]), 4);
        for (int i = 0; i < 4; ++i) s.Ip[i] = uint8_t(octets[i]);
        CCaptureFrm* w = Open(s);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->CameraRunning());
        EXPECT_TRUE(Delivers(w));
        QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        frame->CloseChild(w);
        ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
    }
}

TEST_F(CaptureFrmTest, ARectangleDrawnWithTheMouseSamplesTheScene) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->View().SetZoomValue(100);
    app->CurrentTool = ToolRect;
    app->ShapeBeingDrawn = new CTemperatureRect;
    // Two clicks in view coordinates of a zoom-100 view, picture centred.
    const ViewGeometry::Placement pl = w->View().PicturePlacement();
    w->LeftUp(pl.left + 40, pl.top + 30, Qt::NoModifier);
    EXPECT_EQ(app->DrawingView, static_cast<void*>(w));
    w->LeftUp(pl.left + 140, pl.top + 110, Qt::NoModifier);
    ASSERT_EQ(w->Shapes().Count(), 1u);
    EXPECT_EQ(app->CurrentTool, ToolNone);
    EXPECT_EQ(app->ShapeBeingDrawn, nullptr);
    CTemperatureBase* rect = w->Shapes().At(0);
    const std::vector<ShapePoint> pts = rect->Points();
    ASSERT_GE(pts.size(), 2u);
    EXPECT_NEAR(pts[0].x, 40, 1.0);
    EXPECT_NEAR(pts[0].y, 30, 1.0);
    ASSERT_TRUE(WaitFor([&] {
        w->Tick100ms();
        return !rect->History().empty();
    }));
    const TemperatureSample s = rect->History().back();
    EXPECT_NEAR(s.TempAvg, kSceneCelsius, 0.1);
    EXPECT_NEAR(s.TempMin, kSceneCelsius, 0.1);
    EXPECT_NEAR(s.TempMax, kSceneCelsius, 0.1);
    EXPECT_GT(s.PixelCount, 90 * 70);
}

TEST_F(CaptureFrmTest, ARectangleOpensItsChartWhichGainsPointsEveryInterval) {
    app->ChartSettings.MinTime = 0;  // a sample every half second
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->View().SetZoomValue(100);
    app->CurrentTool = ToolRect;
    app->ShapeBeingDrawn = new CTemperatureRect;
    const ViewGeometry::Placement pl = w->View().PicturePlacement();
    w->LeftUp(pl.left + 20, pl.top + 20, Qt::NoModifier);
    w->LeftUp(pl.left + 120, pl.top + 90, Qt::NoModifier);
    ASSERT_EQ(w->Shapes().Count(), 1u);
    CTemperatureBase* rect = w->Shapes().At(0);
    EXPECT_EQ(rect->IntervalMs, 500);
    auto* chart = dynamic_cast<CChartFrame*>(frame->ActiveChild());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->Shape(), rect);
    EXPECT_EQ(frame->FindCaptureOfChart(chart), w);
    // The live window samples on its timer; the chart plots what it gathers.
    ASSERT_TRUE(WaitFor([&] {
        w->Tick100ms();
        return rect->History().size() >= 4;
    }));
    const auto& h = rect->History();
    // Sample i falls due i intervals after the first; a timer that ran late on
    // a busy machine makes the samples after it follow sooner, never earlier.
    for (size_t i = 1; i < h.size(); ++i) EXPECT_GE(h[i].TimeMs - h[0].TimeMs, uint32_t(i) * 500u) << i;
    EXPECT_LE(h.back().TimeMs - h.front().TimeMs, 10000u);
    chart->TimerTick();
    chart->Render();
    const ImageBuffer& b = chart->BackBuffer();
    const PixRect plot = chart->PlotRect();
    int curve = 0;
    for (int y = plot.top; y < plot.bottom; ++y)
        for (int x = plot.left; x < plot.right; ++x) {
            const uint8_t* p = b.Row(b.Height() - 1 - y) + x * 3;
            if (p[2] == RedOf(rect->AvgColor) && p[1] == GreenOf(rect->AvgColor) && p[0] == BlueOf(rect->AvgColor))
                ++curve;
        }
    EXPECT_GT(curve, 0);
    // Once sampled, the title shows the clock of the first sample.
    EXPECT_TRUE(chart->windowTitle().contains(QStringLiteral("[")));
    // Closing the chart removes the shape from the live window.
    QPointer<QWidget> gone = chart;
    ASSERT_TRUE(frame->CloseChild(chart));
    ASSERT_TRUE(WaitFor([&] { return gone.isNull(); }));
    EXPECT_EQ(w->Shapes().Count(), 0u);
}

namespace {

using pyrtest::OneFile;

} // namespace

TEST_F(CaptureFrmTest, AMeasurementFileLoadedWithThePanToolChosenTitlesItsChartWithTheShapesWord) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    OneFile dialog;
    dialog.path = dir.file("circle.acp");
    ASSERT_TRUE(pyr::ReplaceFileContents(dialog.path, "[Chart]\r\nType=3\r\n[Circle]\r\nPos.x_0=-10\r\nPos.y_0=5\r\n"
                                                      "Pos.x_1=60\r\nPos.y_1=50\r\nPos.x_3=0\r\nPos.y_3=0\r\n"));
    SetFileDialogProvider(&dialog);
    app->CurrentTool = ToolPan;
    w->OpenMeasureFile();
    SetFileDialogProvider(nullptr);
    ASSERT_EQ(w->Shapes().Count(), 1u);
    auto* chart = dynamic_cast<CChartFrame*>(frame->ActiveChild());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->Title(), w->CameraName() + " " + LoadLangString(5407));  // the circle's word
    chart->TimerTick();
    EXPECT_TRUE(chart->windowTitle().startsWith(QString::fromStdString(chart->Title())));
}

TEST_F(CaptureFrmTest, RightClickEndsTargetByClickAndClosesTheRangePanel) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    app->CurrentTool = ToolTargetByClick;
    app->OffsetPanel = new CToolOffset(frame.get());
    w->RightUp(50, 40, Qt::NoModifier);
    EXPECT_EQ(app->OffsetPanel, nullptr);
    EXPECT_EQ(app->CurrentTool, ToolNone);
}

TEST_F(CaptureFrmTest, SavedPictureCarriesTheColourScaleAndNamesNeverOverwrite) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->Tick100ms();
    ImageSaveSettings s = w->SaveSettings();
    s.NameFlg = 1;  // no dialog
    s.NameNaming = 1;
    s.NameBase = "shot";
    s.NameNumber = 0;
    s.NameType = 3;  // PNG
    s.AutoszDir = dir.file("pictures");
    std::filesystem::create_directories(s.AutoszDir);
    // shot0.png is there already and stays as it is.
    ASSERT_TRUE(pyr::ReplaceFileContents(s.AutoszDir + "/shot0.png", "keep"));
    w->SetSaveSettings(s);
    w->SaveImageAs();
    std::string kept;
    ASSERT_TRUE(pyr::ReadWholeFile(s.AutoszDir + "/shot0.png", kept));
    EXPECT_EQ(kept, "keep");
    ImageBuffer saved;
    ASSERT_EQ(LoadImageFile(s.AutoszDir + "/shot1.png", saved), 1);
    EXPECT_EQ(saved.Width(), w->Session().Width() + 40);
    EXPECT_EQ(saved.Height(), w->Session().Height());
    EXPECT_EQ(w->SaveSettings().NameNumber, 2);
}

// Typed "<name>.abc" in the real save dialog: the chosen filter's extension
// takes its place, and a file of that name is asked about first, for each
// kind the live window saves.
TEST_F(CaptureFrmTest, ALiveSaveAsksBeforeReplacingTheFileItReallyWrites) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->Tick100ms();
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    pyrtest::AnswerCsvWithASmallArea();
    std::filesystem::create_directories(dir.file("shots"));
    pyrtest::ExpectEveryKindAskedBeforeReplacing(dir.file("shots"), pyrtest::kSavedKinds, [&] { w->SaveImageAs(); });
    SetAreaCsvChooser({});
    SetFileDialogProvider(nullptr);
}

TEST_F(CaptureFrmTest, ASaveRefusedBecauseItsNameDoesNotFitIsTold) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->Tick100ms();
    const std::string folder = dir.file("pictures");
    std::filesystem::create_directories(folder);
    const std::string longFolder = folder + "/" + std::string(240, 'f');
    const std::string longBase(300, 'b');
    const struct {
        const char* name;
        int flg, naming;
        std::string autoDir, base;
        std::string chosen;  // the save dialog's answer (flg 0)
        std::string told;    // the path in the message
    } cases[] = {
        {"numbered name", 1, 1, folder, longBase, "", folder + "/" + longBase + "7.png"},
        {"time stamp in a long folder", 1, 0, longFolder, "shot", "", ""},
        {"dialog path", 0, 1, folder, "shot", folder + "/" + std::string(300, 'd') + ".png",
         folder + "/" + std::string(300, 'd') + ".png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSaveSettings s = w->SaveSettings();
        s.NameFlg = c.flg;
        s.NameNaming = c.naming;
        s.NameBase = c.base;
        s.NameNumber = 7;
        s.NameType = 3;  // PNG
        s.AutoszDir = c.autoDir;
        w->SetSaveSettings(s);
        w->SetSavePathAsker([&c](const std::string&, int) { return std::make_pair(c.chosen, 4); });
        pyrtest::ModalBoxReader boxes;
        w->SaveImageAs();
        boxes.Stop();
        ASSERT_EQ(boxes.Texts().size(), 1u);
        const std::string text = boxes.Texts()[0].toStdString();
        EXPECT_EQ(text.rfind(LoadLangString(5904) + "\n", 0), 0u) << text;
        if (!c.told.empty()) {
            EXPECT_EQ(text.substr(text.find('\n') + 1), c.told);
        }
        EXPECT_EQ(w->SaveSettings().NameNumber, 7) << "no number used up";
    }
    w->SetSavePathAsker({});
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing written";
}

TEST_F(CaptureFrmTest, ReferenceFrameReadsZeroOnAStillSceneAndToggledAgainStops) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->ToggleReferenceFrame();
    ASSERT_TRUE(w->ReferenceFrameOn());
    ASSERT_TRUE(Delivers(w, 3));
    EXPECT_NEAR(PixelTemperature(w, 100, 100), 0.0, 0.1);
    w->ToggleReferenceFrame();
    EXPECT_FALSE(w->ReferenceFrameOn());
    ASSERT_TRUE(Delivers(w, 3));
    EXPECT_NEAR(PixelTemperature(w, 100, 100), kSceneCelsius, 0.1);
}

TEST_F(CaptureFrmTest, TheNavigatorFollowsTheLivePictureAndIsClearedWhenTheWindowCloses) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    frame->ToggleNavigator();
    ViewLink& v = app->ViewLink;
    ASSERT_TRUE(WaitFor([&] { return v.Source == w && v.Preview && v.Preview->Width() > 0; }));
    EXPECT_NE(v.PlayControls, 1);  // no playback controls for a live window
    const std::shared_ptr<const ImageBuffer> first = v.Preview;
    // The 100 ms timer hands over a new picture, swapped in whole.
    ASSERT_TRUE(WaitFor([&] { return v.Preview && v.Preview != first; }));
    EXPECT_EQ(first->Width(), v.Preview->Width());
    QPointer<QWidget> sub = w->parentWidget();
    frame->CloseChild(w);
    ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
    EXPECT_EQ(v.Preview, nullptr);
    EXPECT_EQ(v.PreviewState, -1);
    EXPECT_EQ(v.Zoom, nullptr);
}

TEST_F(CaptureFrmTest, ZoomToolsKeepThePointAndRightClickTogglesTheCursor) {
    auto sim = Publish(0);
    ASSERT_TRUE(sim);
    CCaptureFrm* w = Open(Selection(0, tablePath));
    ASSERT_NE(w, nullptr);
    w->parentWidget()->resize(200, 160);
    ASSERT_TRUE(WaitFor([&] { return w->viewport()->width() < 320; }));
    app->CurrentTool = ToolZoomIn;
    w->LeftUp(50, 40, Qt::NoModifier);
    EXPECT_EQ(w->View().Zoom(), 200);
    const double ox = w->View().OriginX(), oy = w->View().OriginY();
    w->LeftUp(50, 40, Qt::NoModifier);
    EXPECT_EQ(w->View().Zoom(), 400);
    w->LeftUp(50, 40, Qt::ControlModifier);  // Ctrl turns zoom in into zoom out
    EXPECT_EQ(w->View().Zoom(), 200);
    EXPECT_DOUBLE_EQ(w->View().OriginX(), ox);
    EXPECT_DOUBLE_EQ(w->View().OriginY(), oy);
    app->CurrentTool = ToolNone;
    EXPECT_TRUE(w->MoveCursor());
    w->RightUp(10, 10, Qt::NoModifier);
    EXPECT_FALSE(w->MoveCursor());
}

// Saves a grab of the widget when PYR_GRAB_DIR names a folder (to look at it).
static void GrabTo(QWidget* w, const char* name) {
    if (const char* d = std::getenv("PYR_GRAB_DIR")) w->grab().save(QString(d) + "/" + name);
}

TEST_F(CaptureFrmTest, ScrollBarsShowAfterAZoomClickAndGoAtOneToOne) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    QScrollBar* h = w->horizontalScrollBar();
    QScrollBar* v = w->verticalScrollBar();
    // The window opens at its picture's size: nothing to scroll.
    ASSERT_TRUE(WaitFor([&] { return !h->isVisible() && !v->isVisible(); }));
    app->CurrentTool = ToolZoomIn;
    QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    EXPECT_EQ(w->View().Zoom(), 200);
    EXPECT_TRUE(h->isVisible());
    EXPECT_TRUE(v->isVisible());
    GrabTo(w->parentWidget(), "live-zoom-200.png");
    app->CurrentTool = ToolNone;
    for (int zoom : {234, 3200}) {
        w->SetZoom(zoom);
        EXPECT_TRUE(h->isVisible()) << zoom;
        EXPECT_TRUE(v->isVisible()) << zoom;
        // The bars reach the whole scaled picture.
        EXPECT_EQ(h->maximum() + h->pageStep(), int(w->Session().Width() * zoom / 100.0)) << zoom;
    }
    w->SetZoom(100);
    EXPECT_FALSE(h->isVisible());
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(w->viewport()->width(), w->width());
    GrabTo(w->parentWidget(), "live-zoom-100.png");
}

TEST_F(CaptureFrmTest, TheCrossCursorAndNewVerticesSitUnderThePointerAtEveryZoom) {
    app->MeasureSettings.LineSize = 1;
    app->CursorTempMode = 0;
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->parentWidget()->resize(300, 260);
    ASSERT_TRUE(WaitFor([&] { return w->viewport()->width() < 300; }));
    const QRgb green = qRgb(0, 255, 0);  // the cross cursor's colour
    const QPoint at(101, 77);
    for (int zoom : {100, 234, 3200}) {
        SCOPED_TRACE(zoom);
        w->SetZoom(zoom);
        // A scroll position between two image pixels (except at 100 %).
        w->horizontalScrollBar()->setValue(w->horizontalScrollBar()->maximum() / 3 + 1);
        w->verticalScrollBar()->setValue(w->verticalScrollBar()->maximum() / 3 + 1);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), w->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w->viewport(), &move);
        // The picture is composed off the user-interface thread: wait for the one with the cursor.
        QImage shot;
        WaitFor([&] {
            shot = w->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return shot.pixel(at.x(), at.y() + 15) == green && shot.pixel(at.x() + 15, at.y()) == green;
        });
        EXPECT_EQ(shot.pixel(at.x(), at.y() + 15), green);
        EXPECT_NE(shot.pixel(at.x() + 2, at.y() + 15), green);
        EXPECT_NE(shot.pixel(at.x() - 2, at.y() + 15), green);
        EXPECT_EQ(shot.pixel(at.x() + 15, at.y()), green);
        EXPECT_NE(shot.pixel(at.x() + 15, at.y() + 2), green);
        EXPECT_NE(shot.pixel(at.x() + 15, at.y() - 2), green);
        const ViewPoint m = w->View().ClientToImage(at.x(), at.y());
        EXPECT_EQ(int(w->CrossPosition().x), int(m.x));
        EXPECT_EQ(int(w->CrossPosition().y), int(m.y));
        if (zoom == 3200) GrabTo(w->parentWidget(), "live-cross-3200.png");
    }
    // A rectangle's first corner is drawn where it was clicked.
    app->CursorTempMode = 2;
    app->CurrentTool = ToolRect;
    app->ShapeBeingDrawn = new CTemperatureRect;
    QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(60, 50));
    ASSERT_EQ(w->Shapes().Count(), 1u);
    const QRgb red = qRgb(255, 0, 0);
    QImage shot;
    WaitFor([&] {
        shot = w->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return (shot.pixel(at.x(), at.y() + 20) == red || shot.pixel(at.x() - 1, at.y() + 20) == red) &&
               (shot.pixel(at.x() + 20, at.y()) == red || shot.pixel(at.x() + 20, at.y() - 1) == red);
    });
    EXPECT_TRUE(shot.pixel(at.x(), at.y() + 20) == red || shot.pixel(at.x() - 1, at.y() + 20) == red);
    EXPECT_TRUE(shot.pixel(at.x() + 20, at.y()) == red || shot.pixel(at.x() + 20, at.y() - 1) == red);
    EXPECT_NE(shot.pixel(at.x() + 3, at.y() + 20), red);
}

TEST_F(CaptureFrmTest, ARightClickWithThePointOrPolygonToolBeforeItsFirstVertexDoesNothing) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    for (int tool : {ToolDot, ToolPolygon}) {
        SCOPED_TRACE(tool);
        std::unique_ptr<CTemperatureBase> shape;
        if (tool == ToolDot)
            shape = std::make_unique<CTemperatureDot>();
        else
            shape = std::make_unique<CTemperaturePolygon>();
        app->CurrentTool = tool;
        app->ShapeBeingDrawn = shape.get();
        QTest::mouseClick(w->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(60, 50));
        EXPECT_TRUE(w->MoveCursor()) << "the cross cursor still follows the mouse";
        EXPECT_EQ(w->Shapes().Count(), 0u);
        EXPECT_EQ(app->ShapeBeingDrawn, shape.get());
        EXPECT_EQ(app->CurrentTool, tool);
        app->ShapeBeingDrawn = nullptr;
    }
    app->CurrentTool = ToolNone;
}

TEST_F(CaptureFrmTest, DuringANucTheLastPictureStays) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    const QPoint centre = w->viewport()->rect().center();
    const QRgb before = w->viewport()->grab().toImage().pixel(centre);
    w->ExecuteNuc();  // sent by the window's device worker
    ASSERT_TRUE(WaitFor([&] { return w->Session().InNucPause(CaptureSession::Now()); }));
    const QImage during = w->viewport()->grab().toImage();
    // The grab was made inside the NUC's pause: it shows the last picture, not the background.
    ASSERT_TRUE(w->Session().InNucPause(CaptureSession::Now()));
    EXPECT_EQ(during.pixel(centre), before);
    EXPECT_EQ(during.pixel(10, 10), before);
    GrabTo(w->parentWidget(), "live-during-nuc.png");
}

TEST_F(CaptureFrmTest, SizingWithShiftKeepsThePicturesProportions) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    QWidget* sub = w->parentWidget();
    ASSERT_NE(w->Sizing(), nullptr);
    const int band = LogoBandHeight(app.get());
    // The operator drags the window's lower right corner, Shift held or not.
    auto drag = [&](Qt::KeyboardModifiers mods, QPoint by) {
        const QPoint corner(sub->width() - 2, sub->height() - 2);
        QMouseEvent hover(QEvent::MouseMove, QPointF(corner), sub->mapToGlobal(QPointF(corner)), Qt::NoButton,
                          Qt::NoButton, mods);
        QCoreApplication::sendEvent(sub, &hover);
        QTest::mouseEvent(QTest::MousePress, sub, Qt::LeftButton, mods, corner);
        QTest::mouseEvent(QTest::MouseMove, sub, Qt::NoButton, mods, corner + by / 2);
        QTest::mouseEvent(QTest::MouseMove, sub, Qt::NoButton, mods, corner + by);
        QTest::mouseEvent(QTest::MouseRelease, sub, Qt::LeftButton, mods, corner + by);
    };
    const QSize before = w->size();
    drag(Qt::ShiftModifier, QPoint(90, 10));
    EXPECT_EQ(w->width(), before.width() + 90) << "the corner moved with the pointer";
    // The width grew relatively more: the height follows it, 4 : 3 like the picture.
    EXPECT_NEAR(double(w->width()) / double(w->height() - band), 320.0 / 240.0, 0.01)
        << w->width() << "x" << w->height();
    GrabTo(sub, "live-shift-sizing.png");
}

TEST_F(CaptureFrmTest, VanishedCameraShowsInTheTitleAndTheWindowStillCloses) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    sims.back()->Vanish();
    ASSERT_TRUE(WaitFor([&] {
        w->Tick100ms();
        return w->CameraLost();
    }));
    EXPECT_TRUE(w->windowTitle().contains(QString::fromStdString(LoadLangString(5423))));
    EXPECT_TRUE(frame->statusBar()->currentMessage().contains(QString::fromStdString(w->CameraName())));
    QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    frame->CloseChild(w);
    EXPECT_TRUE(WaitFor([&] { return sub.isNull(); }));
    EXPECT_FALSE(frame->statusBar()->currentMessage().contains(QString::fromStdString(LoadLangString(5423))));
}

// The status bar says that a network camera is not answering only while a
// window of it is open and its camera does not answer: a window started
// again on a camera that answers again takes the words back; of two windows
// whose cameras do not answer, closing one leaves the other's words, closing
// both leaves none. Both network designs.
TEST_F(CaptureFrmTest, TheStatusBarSaysACameraIsNotAnsweringOnlyWhileItsWindowIsOpen) {
    const QString notAnswering = QString::fromStdString(LoadLangString(5423));
    QStatusBar* bar = frame->statusBar();
    auto says = [&] { return bar->currentMessage().contains(notAnswering); };
    auto lost = [&](CCaptureFrm* w) {
        return WaitFor([&] {
            w->Tick100ms();
            return w->CameraLost();
        });
    };
    auto close = [&](CCaptureFrm* w) {
        QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        return frame->CloseChild(w) && WaitFor([&] { return sub.isNull(); });
    };
    for (int type : {2, 4}) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::unique_ptr<SimNetCamera> cams[2];
        CCaptureFrm* windows[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            cams[i] = SimNetCamera::StartOnFreeLoopback(type == 2 ? SimNetDesign::Streaming : SimNetDesign::Message);
            ASSERT_TRUE(cams[i]);
            cams[i]->SetFramesPerSecond(30);
            CameraSelection s = Selection(type, tablePath);
            int o[4] = {0, 0, 0, 0};
            ASSERT_EQ(std::sscanf(cams[i]->Address().c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]), 4);
            for (int k = 0; k < 4; ++k) s.Ip[k] = uint8_t(o[k]);
            windows[i] = Open(s);
            ASSERT_NE(windows[i], nullptr);
            ASSERT_TRUE(Delivers(windows[i]));
        }
        const QString said = QString::fromStdString(windows[0]->CameraName()) + QStringLiteral(": ") + notAnswering;

        // Not answering, then started again from the toolbox once it answers.
        cams[0]->Stop();
        ASSERT_TRUE(lost(windows[0]));
        EXPECT_EQ(bar->currentMessage(), said);
        ASSERT_TRUE(cams[0]->Start());
        windows[0]->StopCapture();
        windows[0]->StartCapture();
        ASSERT_TRUE(Delivers(windows[0]));
        windows[0]->Tick100ms();
        EXPECT_FALSE(windows[0]->CameraLost());
        EXPECT_FALSE(says()) << bar->currentMessage().toStdString();

        // Neither answers: the first closed, the second still says so; the
        // second closed, nothing does.
        cams[0]->Stop();
        cams[1]->Stop();
        ASSERT_TRUE(lost(windows[0]));
        ASSERT_TRUE(lost(windows[1]));
        ASSERT_TRUE(close(windows[0]));
        EXPECT_EQ(bar->currentMessage(), said);
        ASSERT_TRUE(close(windows[1]));
        EXPECT_FALSE(says()) << bar->currentMessage().toStdString();
        GrabTo(frame.get(), type == 2 ? "status-after-closing-lan2.png" : "status-after-closing-lan3.png");
    }
}

TEST_F(CaptureFrmTest, NewCameraDialogListsPresentDevicesAndGuardsOk) {
    auto a = Publish(0, 1);
    auto b = Publish(0, 3);
    ASSERT_TRUE(a && b);
    CNewDlg dialog(frame.get());
    ASSERT_EQ(dialog.ModelCombo()->currentIndex(), 0);
    // The devices are looked for off the user-interface thread; meanwhile
    // the list says so and OK waits.
    if (dialog.Looking()) {
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        EXPECT_EQ(dialog.DeviceCombo()->placeholderText().toStdString(), LoadLangString(5424));
    }
    ASSERT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
    EXPECT_FALSE(dialog.DeviceNote()->isVisibleTo(&dialog));
    ASSERT_EQ(dialog.DeviceCombo()->count(), 2);
    EXPECT_EQ(dialog.DeviceCombo()->itemText(0), QStringLiteral("Device 2"));
    EXPECT_EQ(dialog.DeviceCombo()->itemText(1), QStringLiteral("Device 4"));
    EXPECT_EQ(dialog.TableEdit()->text().toStdString(), tablePath);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // Japanese: two ranges.
    EXPECT_EQ(dialog.RangeCombo()->count(), 2);
    // A table path that does not exist disables OK at once.
    dialog.TableEdit()->setText(QString::fromStdString(tablePath + "x"));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.TableEdit()->setText(QString::fromStdString(tablePath));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // A model without a present device: OK stays disabled.
    dialog.ModelCombo()->setCurrentIndex(8);
    ASSERT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
    EXPECT_EQ(dialog.DeviceCombo()->count(), 0);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // A network model needs no device.
    dialog.ModelCombo()->setCurrentIndex(2);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.ModelCombo()->setCurrentIndex(0);
    ASSERT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
    dialog.DeviceCombo()->setCurrentIndex(1);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Selection().Type, 0);
    EXPECT_EQ(dialog.Selection().DeviceIndex, 3);
    EXPECT_EQ(dialog.Selection().Size, SizeClassInfo(CameraSizeClass::A).defaults);
    EXPECT_EQ(pyr::ReadProfileString("New", "TableName", "", 300, app->IniPath), tablePath);
}

using pyrtest::kAnswerWithinMs;
// A device folder someone else could have planted (here a symbolic link):
// the device list stays empty and the dialog says why.
TEST_F(CaptureFrmTest, NewCameraDialogNamesAnUntrustedDeviceFolder) {
    const std::string real = dir.file("real-devices");
    const std::string link = dir.file("linked-devices");
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    pyrtest::ScopedEnv env("PYRAVELLE_DEVICE_DIR", link.c_str());
    CNewDlg dialog(frame.get());
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
    EXPECT_EQ(dialog.DeviceCombo()->count(), 0);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.DeviceNote()->isVisible());
    EXPECT_TRUE(dialog.DeviceNote()->text().contains(QString::fromStdString(link)))
        << dialog.DeviceNote()->text().toStdString();
    const std::string said = pyr::FormatC(LoadLangString(5425).c_str(), link.c_str());
    EXPECT_EQ(dialog.DeviceNote()->text().toStdString(), said);
}

// A camera server that hangs (its device listens, but takes and answers
// nothing): the dialog opens at once, says it is looking, answers the user
// all the while, and ends with an empty list.
TEST_F(CaptureFrmTest, NewCameraDialogStaysAnswerableWhileAServerHangs) {
    const std::string path = devices.file(std::string(CameraModelForType(0)->baseName) + "-0");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 64), 0);
    QElapsedTimer opening;
    opening.start();
    auto dialog = std::make_unique<CNewDlg>(frame.get());
    dialog->show();
    EXPECT_LT(opening.elapsed(), 1000);
    EXPECT_TRUE(dialog->Looking());
    EXPECT_TRUE(dialog->DeviceNote()->isVisible());
    // The user switches to a network model and back while it looks.
    dialog->ModelCombo()->setCurrentIndex(2);
    EXPECT_TRUE(dialog->OkButton()->isEnabled());
    dialog->ModelCombo()->setCurrentIndex(0);
    EXPECT_TRUE(dialog->Looking());
    // Laid out and painted as it stands now, so that the probe below times
    // the waiting, not the first drawing of the dialog.
    QCoreApplication::sendPostedEvents();
    dialog->repaint();
    // A probe timer measures how long the user-interface thread takes to
    // answer while the probe waits for the server.
    pyrtest::AnswerProbe probe(20);
    probe.Start();
    ASSERT_TRUE(WaitFor([&] { return !dialog->Looking(); }, 30000));
    probe.Stop();
    EXPECT_LT(probe.Longest(), kAnswerWithinMs) << probe.LongestMadeOf();
    EXPECT_EQ(dialog->DeviceCombo()->count(), 0);
    EXPECT_FALSE(dialog->OkButton()->isEnabled());
    // Closed while a probe is under way: its answer finds no dialog.
    dialog->ModelCombo()->setCurrentIndex(0);
    dialog.reset();
    ::close(fd);
}

// Live windows on cameras whose server hangs or vanishes, as an operator
// meets them: the camera simulator program is stopped (SIGSTOP) and let go
// on, then killed and started again, under live windows of a USB camera and
// of both network designs. Throughout, a probe timer measures how long the
// user-interface thread takes to answer; each window's title and the status
// bar say that the camera is not answering within a few seconds; and the
// pictures move again by themselves once the simulator answers again.
TEST_F(CaptureFrmTest, StoppedAndKilledServersNeverFreezeTheWindowsWhichTakeUpTheirStreamsAgain) {
    // The periodic NUC every second: its commands meet the stopped server too.
    app->CaptureSettings.NucFlg = 1;
    app->CaptureSettings.NucTime = 1;
    const std::string simArgs0[] = {"--device-dir", devices.path(), "--camera", "0", "--fps", "15"};
    pyrtest::Camsim sim;
    std::vector<std::string> args(std::begin(simArgs0), std::end(simArgs0));
    args.push_back("--net-auto");
    ASSERT_TRUE(sim.Start(args));
    ASSERT_TRUE(sim.WaitUntilRunning()) << sim.output();
    const uint32_t streamAddress = pyrtest::PrintedAddress(sim.output(), "(Lan2)");
    const uint32_t messageAddress = pyrtest::PrintedAddress(sim.output(), "(Lan3)");
    ASSERT_NE(streamAddress, 0u) << sim.output();
    ASSERT_NE(messageAddress, 0u) << sim.output();

    struct Live {
        const char* what;
        CCaptureFrm* window;
    };
    auto net = [&](int type, uint32_t address) {
        CameraSelection s = Selection(type, tablePath);
        for (int i = 0; i < 4; ++i) s.Ip[i] = uint8_t(address >> (24 - 8 * i));
        return Open(s);
    };
    std::vector<Live> windows = {{"USB", Open(Selection(0, tablePath))}, {"streaming", net(2, streamAddress)},
                                 {"message", net(4, messageAddress)}};
    for (const Live& l : windows) ASSERT_NE(l.window, nullptr) << l.what;
    // Every window takes three more frames from the server. A server that
    // ended (not by this test) ends the wait: it serves nothing any more.
    auto allMove = [&](const std::vector<uint64_t>& since, pyrtest::Camsim& server) {
        auto moved = [&] {
            for (size_t i = 0; i < windows.size(); ++i)
                if (windows[i].window->Session().FramesProcessed() < since[i] + 3) return false;
            return true;
        };
        WaitFor([&] { return moved() || server.ExitStatus() != -1; }, 60000);
        return moved();
    };
    auto counts = [&] {
        std::vector<uint64_t> c;
        for (const Live& l : windows) c.push_back(l.window->Session().FramesProcessed());
        return c;
    };
    // What a failed wait met: the simulator's end, when someone ended it,
    // and each window's frames and title.
    auto told = [&](pyrtest::Camsim& server) {
        std::string what = server.EndedHow();
        for (const Live& l : windows)
            what += std::string("\n") + l.what + ": " + std::to_string(l.window->Session().FramesProcessed()) +
                    " frames, " + l.window->windowTitle().toStdString();
        return what;
    };
    std::vector<uint64_t> start(windows.size(), 0);
    ASSERT_TRUE(allMove(start, sim)) << told(sim);

    // The probe: the longest time the user-interface thread took to answer
    // a 10 ms timer from here on.
    pyrtest::AnswerProbe probe(10);
    probe.SetPhase("running");
    probe.Start();

    const QString notAnswering = QString::fromStdString(LoadLangString(5423));
    auto allSayNotAnswering = [&] {
        return WaitFor(
            [&] {
                for (const Live& l : windows)
                    if (!l.window->windowTitle().contains(notAnswering) || !l.window->CameraLost()) return false;
                return frame->statusBar()->currentMessage().contains(notAnswering);
            },
            20000);
    };
    auto noneSaysNotAnswering = [&] {
        return WaitFor(
            [&] {
                for (const Live& l : windows)
                    if (l.window->windowTitle().contains(notAnswering) || l.window->CameraLost()) return false;
                return !frame->statusBar()->currentMessage().contains(notAnswering);
            },
            20000);
    };

    // Stopped: every window says so, and shows no frame rate.
    probe.SetPhase("stopping");
    ASSERT_TRUE(sim.Signal(SIGSTOP));
    ASSERT_TRUE(allSayNotAnswering()) << told(sim);
    for (const Live& l : windows) EXPECT_TRUE(l.window->windowTitle().contains(QStringLiteral(" 0.0 fps"))) << l.what;
    // Let go on: the pictures move again by themselves.
    std::vector<uint64_t> stopped = counts();
    probe.SetPhase("continuing");
    ASSERT_TRUE(sim.Signal(SIGCONT));
    ASSERT_TRUE(allMove(stopped, sim)) << told(sim);
    ASSERT_TRUE(noneSaysNotAnswering()) << told(sim);

    // Killed, then started again on the same addresses.
    probe.SetPhase("killing");
    // The process's end is waited for on this thread with events processed:
    // the probe times the windows, not a wait of the test's own.
    ASSERT_TRUE(sim.Signal(SIGKILL));
    EXPECT_TRUE(WaitFor([&] { return sim.ExitStatus() != -1; }, 20000));
    ASSERT_TRUE(allSayNotAnswering()) << told(sim);
    pyrtest::Camsim again;
    args = std::vector<std::string>(std::begin(simArgs0), std::end(simArgs0));
    args.insert(args.end(), {"--net-stream", pyr::FormatIpv4(streamAddress), "--net-message",
                             pyr::FormatIpv4(messageAddress)});
    probe.SetPhase("restarting");
    // Spawned beside the windows' thread, and its output read a little at a
    // time, so that thread runs on meanwhile.
    ASSERT_TRUE(again.StartBeside(args, [&](std::function<bool()> started) { return WaitFor(started, 60000); }));
    ASSERT_TRUE(WaitFor([&] { return again.WaitUntilRunning(5); }, pyrtest::Camsim::kReadyWithinMs)) << again.output();
    std::vector<uint64_t> killed = counts();
    ASSERT_TRUE(allMove(killed, again)) << told(again);
    ASSERT_TRUE(noneSaysNotAnswering()) << told(again);
    probe.Stop();
    EXPECT_LT(probe.Longest(), kAnswerWithinMs) << "the user-interface thread did not answer: " << probe.LongestMadeOf();

    for (const Live& l : windows) frame->CloseChild(l.window);
}

TEST_F(CaptureFrmTest, RangeListHasFourEntriesInEnglish) {
    app->Language = 1;
    CNewDlg dialog(frame.get());
    EXPECT_EQ(dialog.RangeCombo()->count(), 4);
    dialog.ModelCombo()->setCurrentIndex(12);
    EXPECT_EQ(dialog.RangeCombo()->count(), 4);
    EXPECT_EQ(dialog.RangeCombo()->itemText(0).toStdString(), LoadLangString(5421));
    // The dialog looks for devices in the background, reading the device
    // folder's variable: the test's folder is put back only once it is done.
    EXPECT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
}

// The live window's logo band: white across the bottom of the view with the
// chosen logo centred; the picture area is what is left above it.
TEST_F(CaptureFrmTest, TheLogoBandOfTheSettingLiesUnderThePicture) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    pyrtest::UsePlainLogos(*app);
    const struct {
        int mode, height, width;
        ColorRef colour;
    } modes[] = {{0, pyrtest::kLargeLogoHeight, pyrtest::kLargeLogoWidth, pyrtest::kLargeLogoColour},
                 {1, pyrtest::kSmallLogoHeight, pyrtest::kSmallLogoWidth, pyrtest::kSmallLogoColour}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        app->LogoMode = m.mode;
        const QImage grab = w->viewport()->grab().toImage();
        EXPECT_EQ(w->View().AreaHeight(), w->viewport()->height() - m.height);
        pyrtest::ExpectLogoBand(grab, m.height, m.width, m.colour);
        // The band took room from a window fitted to its picture: the picture
        // now scrolls up and down.
        ASSERT_TRUE(WaitFor([&] { return w->verticalScrollBar()->isVisible(); }));
        EXPECT_GT(w->verticalScrollBar()->maximum(), 0);
    }
    app->LogoMode = 2;
}

TEST_F(CaptureFrmTest, NewCameraDialogStopsRunningWindows) {
    auto sim = Publish(0);
    ASSERT_TRUE(sim);
    CCaptureFrm* w = Open(Selection(0, tablePath));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->CameraRunning());
    CNewDlg dialog(frame.get());
    EXPECT_FALSE(w->CameraRunning());
    dialog.reject();
    EXPECT_FALSE(w->CameraRunning());  // Cancel does not restart it
}

// Writes PYR_LIVE_WINDOW_PNG (when set) with the main window holding two live
// windows on moving scenes: the picture of the README.
// The two converter-connected models share one camera class. Opening the
// second (here straight from a settings record, without the selection dialog
// that stops every capture first) must leave the first camera's stream alone:
// both windows keep reading their own scene at the right temperature.
TEST_F(CaptureFrmTest, TwoConverterCamerasRunSideBySideAndEachKeepsItsPicture) {
    struct Camera {
        int type, instance;
        double celsius;
    };
    const Camera cameras[] = {{0, 0, 25.0}, {1, 1, 35.0}};
    std::vector<std::unique_ptr<pyrsim::SimCamera>> published;
    std::vector<CCaptureFrm*> windows;
    for (const Camera& c : cameras) {
        published.push_back(Publish(c.type, c.instance, false, nullptr, c.celsius));
        ASSERT_TRUE(published.back());
        CCaptureFrm* w = Open(Selection(c.type, tablePath, c.instance));
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->CameraRunning());
        ASSERT_TRUE(Delivers(w));
        windows.push_back(w);
    }
    // Every camera still streams 16-bit frames, and each window goes on
    // reading its own scene everywhere in the picture.
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(cameras[i].type);
        EXPECT_TRUE(published[i]->SixteenBit());
        ASSERT_TRUE(Delivers(windows[i], 10));
        int w = 0, h = 0;
        {
            // The capture thread publishes each frame under this lock.
            std::lock_guard<std::mutex> g(windows[i]->Session().FrameLock());
            w = windows[i]->Session().RawFrame().Width();
            h = windows[i]->Session().RawFrame().Height();
        }
        for (auto [x, y] : {std::pair{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}})
            EXPECT_NEAR(PixelTemperature(windows[i], x, y), cameras[i].celsius, 0.2) << x << "," << y;
    }
}

TEST_F(CaptureFrmTest, GrabsTheMainWindowWithLiveWindows) {
    auto a = Publish(0, 0, true);
    auto b = Publish(8, 0, true);
    ASSERT_TRUE(a && b);
    CameraSelection sa = Selection(0, tablePath);
    CameraSelection sb = Selection(8, tablePath);
    CCaptureFrm* wa = Open(sa);
    CCaptureFrm* wb = Open(sb);
    ASSERT_TRUE(wa && wb);
    ASSERT_TRUE(Delivers(wa, 10) && Delivers(wb, 10));
    wa->Tick100ms();
    wb->Tick100ms();
    const QImage shot = frame->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (const char* out = std::getenv("PYR_LIVE_WINDOW_PNG")) shot.save(QString::fromLocal8Bit(out));
}

} // namespace

namespace {

TEST_F(CaptureFrmTest, SettingsSavedOnCloseBringTheWindowBackFromTheMenu) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->SetZoom(200);
    w->SetPaletteIndex(3);
    const std::string setFolder = app->DataFolder + "Set";
    std::filesystem::create_directories(setFolder);
    settingsAnswer = setFolder + "/bench.set";
    QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    frame->CloseChild(w);
    ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
    ASSERT_TRUE(HasWindowSettings(*settingsAnswer));
    settingsAnswer.reset();

    // File > Load camera settings lists the file and the present device.
    COpenDlg dialog(frame.get());
    ASSERT_EQ(dialog.FileList()->count(), 1);
    EXPECT_EQ(dialog.FileList()->item(0)->text(), QStringLiteral("bench"));
    ASSERT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
    ASSERT_EQ(dialog.DeviceCombo()->count(), 1);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.accept();
    auto* again = dynamic_cast<CCaptureFrm*>(
        frame->CreateChildFrame(LiveFromSettingsParams{dialog.DeviceIndex(), dialog.SettingsPath()}));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->SettingsPath(), dialog.SettingsPath());
    EXPECT_EQ(again->View().Zoom(), 200);
    EXPECT_EQ(again->PaletteIndex(), 3);
    EXPECT_EQ(again->CameraType(), 0);
    EXPECT_TRUE(Delivers(again));
}

TEST_F(CaptureFrmTest, SettingsFileOfAModelWithoutDeviceListHidesTheList) {
    const std::string setFolder = app->DataFolder + "Set";
    std::filesystem::create_directories(setFolder);
    const std::string path = setFolder + "/gige.set";
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.Type", "6", path));
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", path));
    COpenDlg dialog(frame.get());
    dialog.show();
    ASSERT_EQ(dialog.FileList()->count(), 1);
    EXPECT_FALSE(dialog.DeviceCombo()->isVisible());
    EXPECT_FALSE(dialog.Address()->isVisible());
    // A network model shows the address the window will use: a stored
    // octet out of range counts by its low byte, as the window reads it; a
    // missing one shows the default address's.
    const std::string lan = setFolder + "/lan.set";
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.Type", "2", lan));
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.IP1", "383", lan));
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.IP2", "300", lan));
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.IP3", "0", lan));
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", lan));
    COpenDlg second(frame.get());
    second.show();
    for (int i = 0; i < second.FileList()->count(); ++i)
        if (second.FileList()->item(i)->text() == QStringLiteral("lan")) second.FileList()->setCurrentRow(i);
    EXPECT_TRUE(second.Address()->isVisible());
    EXPECT_EQ(second.Address()->Octet(0)->text(), QStringLiteral("127"));
    EXPECT_EQ(second.Address()->Octet(1)->text(), QStringLiteral("44"));
    EXPECT_EQ(second.Address()->Octet(2)->text(), QStringLiteral("0"));
    EXPECT_EQ(second.Address()->Address()[3], kDefaultCameraAddress[3]);
    WindowSettings read;
    ASSERT_TRUE(LoadWindowSettings(lan, read));
    EXPECT_EQ(read.Camera.Ip[0], 127);
    EXPECT_EQ(read.Camera.Ip[1], 44);
}

// The load dialog lists settings files whatever the case of their extension,
// and refuses a file whose camera type no model has.
TEST_F(CaptureFrmTest, LoadDialogListsUpperCaseNamesAndRefusesAnUnknownModel) {
    auto sim = Publish(0, 0);
    ASSERT_TRUE(sim);
    const std::string setFolder = app->DataFolder + "Set";
    std::filesystem::create_directories(setFolder);
    const struct {
        const char* file;
        const char* type;
        bool ok;
    } files[] = {{"UPPER.SET", "0", true}, {"lower.set", "0", true}, {"Mixed.Set", "2", true},
                 {"unknown.set", "99", false}, {"negative.set", "-1", false}, {"notes.txt", "0", false}};
    for (const auto& f : files) {
        ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.Type", f.type, setFolder + "/" + f.file));
        ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", setFolder + "/" + f.file));
    }
    COpenDlg dialog(frame.get());
    dialog.show();
    QStringList listed;
    for (int i = 0; i < dialog.FileList()->count(); ++i) listed << dialog.FileList()->item(i)->text();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"Mixed", "UPPER", "lower", "negative", "unknown"}));
    for (const auto& f : files) {
        const QString stem = QString::fromUtf8(f.file).section(QLatin1Char('.'), 0, 0);
        const int row = dialog.FileList()->row(dialog.FileList()->findItems(stem, Qt::MatchExactly).value(0));
        if (row < 0) continue;  // not listed
        SCOPED_TRACE(f.file);
        dialog.FileList()->setCurrentRow(row);
        // The present devices of a USB model are looked for in the background.
        ASSERT_TRUE(WaitFor([&] { return !dialog.Looking(); }));
        EXPECT_EQ(dialog.OkButton()->isEnabled(), f.ok);
    }
}

// A hardware-address field holding one digit is that digit's value; an
// emptied field keeps OK off instead of becoming 00.
TEST_F(CaptureFrmTest, HardwareAddressTakesOneDigitAndRefusesAnEmptyField) {
    CNewDlg dialog(frame.get());
    dialog.show();
    dialog.ModelCombo()->setCurrentIndex(6);
    QList<QLineEdit*> edits;
    for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
        if (e != dialog.TableEdit() && e->maxLength() == 2 && e->isVisible()) edits << e;
    ASSERT_EQ(edits.size(), 6);
    std::sort(edits.begin(), edits.end(), [](QLineEdit* a, QLineEdit* b) { return a->x() < b->x(); });
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    edits[5]->clear();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    edits[5]->setFocus();
    QTest::keyClicks(edits[5], QStringLiteral("a"));
    EXPECT_EQ(edits[5]->text(), QStringLiteral("a"));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    edits[4]->setText(QStringLiteral("7F"));
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Selection().HwAddress[5], 0x0A);
    EXPECT_EQ(dialog.Selection().HwAddress[4], 0x7F);
    EXPECT_EQ(dialog.Selection().HwAddress[0], kDefaultHwAddressPrefix[0]);
}

TEST_F(CaptureFrmTest, SettingsDialogChangesFollowTheirRules) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->SetSettingsDialog([](SettingsBlocks& b) {
        b.Capture.Fps = 20;
        b.ImageSave.AutoFlg = 1;
        b.ImageSave.AutoNumber = 7;
        b.Counter.TargetCelsiusMax = 55.0f;
        b.Measure.Unit = 2;
        return true;
    });
    w->OnSettings();
    EXPECT_EQ(w->Session().GetCaptureSettings().Fps, 20);
    EXPECT_EQ(w->Session().FramePeriod(), 50);
    EXPECT_EQ(w->SaveSettings().AutoFlg, 1);
    EXPECT_EQ(w->SaveSettings().AutoNumber, 0);  // interval saving switched: its count restarts
    EXPECT_FLOAT_EQ(w->Session().ColorState().TargetCelsiusMax, 55.0f);
    EXPECT_EQ(w->Measure().Unit, 2);
    // Cancel changes nothing.
    w->SetSettingsDialog([](SettingsBlocks& b) {
        b.Capture.Fps = 5;
        return false;
    });
    w->OnSettings();
    EXPECT_EQ(w->Session().GetCaptureSettings().Fps, 20);
}

TEST_F(CaptureFrmTest, RawImageAndCsvSavesOfTheFrame) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->SaveTo(dir.file("frame.pyi")));
    EXPECT_GT(std::filesystem::file_size(dir.file("frame.pyi")), 320u * 240u * 2u);
    // The CSV dialog answers the whole frame with both numbers.
    SetAreaCsvChooser([](QWidget*, const ImageBuffer*) {
        SaveCsvSettings s;
        s.NumberX = 1;
        s.NumberY = 1;
        s.MaxFlgX = 0;
        return std::optional<SaveCsvSettings>(s);
    });
    EXPECT_TRUE(w->SaveTo(dir.file("frame.csv")));
    SetAreaCsvChooser({});
    std::string csv;
    ASSERT_TRUE(pyr::ReadWholeFile(dir.file("frame.csv"), csv));
    EXPECT_NE(csv.find("\r\n0,25.0,"), std::string::npos);
    EXPECT_FALSE(w->SaveTo(dir.file("frame.xyz")));
}

} // namespace

namespace {

size_t FilesIn(const std::string& folder) {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

TEST_F(CaptureFrmTest, IntervalSavingSavesUntilItsTimeIsUpThenSwitchesItselfOff) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    ImageSaveSettings s = w->SaveSettings();
    s.AutoszDir = dir.file("interval");
    std::filesystem::create_directories(s.AutoszDir);
    s.AutoFlg = 1;
    s.AutoTime = 1;      // one second
    s.AutoInterval = 0;  // every tick
    s.AutoNaming = 1;
    s.AutoBase = "i";
    s.AutoType = 3;
    w->SetSaveSettings(s);
    ASSERT_TRUE(WaitFor([&] {
        w->Tick100ms();
        return w->SaveSettings().AutoFlg == 0;
    }, 5000));
    const size_t saved = FilesIn(s.AutoszDir);
    EXPECT_GE(saved, 2u);
    EXPECT_TRUE(std::filesystem::exists(s.AutoszDir + "/i0.png"));
    w->Tick100ms();
    EXPECT_EQ(FilesIn(s.AutoszDir), saved);
}

TEST_F(CaptureFrmTest, TriggerModeOfANetworkCameraSavesItsFrames) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
    ASSERT_TRUE(cam);
    cam->SetFramesPerSecond(30);
    CameraSelection sel = Selection(2, tablePath);
    int o[4] = {0, 0, 0, 0};
    ASSERT_EQ(std::sscanf(cam->Address().c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]), 4);
    for (int i = 0; i < 4; ++i) sel.Ip[i] = uint8_t(o[i]);
    CCaptureFrm* w = Open(sel);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(Delivers(w));
    ImageSaveSettings s = w->SaveSettings();
    s.AutoszDir = dir.file("trigger");
    std::filesystem::create_directories(s.AutoszDir);
    s.AutoNaming = 1;
    s.AutoBase = "t";
    s.AutoType = 4;  // raw images
    w->SetSaveSettings(s);
    app->ImageSaveSettings.SaveOnTrigger = 1;
    w->Tick100ms();
    w->SendLanMode(1);
    ASSERT_TRUE(WaitFor([&] { return FilesIn(s.AutoszDir) >= 3; }));
    w->SendLanMode(0);
    w->Tick100ms();
    EXPECT_GE(w->SaveSettings().AutoNumber, 3);
    EXPECT_TRUE(std::filesystem::exists(s.AutoszDir + "/t0.pyi"));
}

// The title line as an English-speaking operator reads it: model, range,
// measured frame rate, internal temperature, object count and frame period;
// and the range labels of every range, the low range of type 12 its own.
TEST_F(CaptureFrmTest, TheEnglishTitleLineNamesModelRangeRateSensorCountAndPeriod) {
    ResourceModule english;
    ASSERT_TRUE(english.LoadFile(std::string(PYR_MODULE_DIR) + kEnglishModuleName));
    const ResourceModule* const wasEnglish = app->EnglishModule;
    app->EnglishModule = &english;
    app->Language = kLanguageEnglish;
    auto sim = Publish(0);
    ASSERT_TRUE(sim);
    pyrsim::SetSimSensorTemperature(*sim, 31.5);
    CameraSelection selection = Selection(0, tablePath);
    selection.Range = 1;
    CCaptureFrm* w = Open(selection);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(Delivers(w));
    ASSERT_TRUE(WaitFor([&] { return w->Session().HasInternalReading() && w->Session().MeasuredRate() > 0.0; }));
    w->Tick100ms();
    const std::string title = w->windowTitle().toStdString();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        title, m, std::regex(R"(TOLVEX-K26  0 to 540 °C  (\d+\.\d) fps   Sensor:31\.5 deg C   0   (\d+))")))
        << title;
    EXPECT_GT(std::stod(m[1].str()), 0.0);
    EXPECT_GE(std::stoi(m[2].str()), 10);
    EXPECT_LE(std::stoi(m[2].str()), 10000);
    // In Japanese the same fields.
    app->Language = 0;
    w->Tick100ms();
    EXPECT_TRUE(std::regex_match(w->windowTitle().toStdString(),
                                 std::regex(R"(TOLVEX-K26  0～540℃  \d+\.\d fps   内部31\.5℃   0   \d+)")))
        << w->windowTitle().toStdString();

    app->Language = kLanguageEnglish;
    const struct {
        int type, range;
        const char* label;
    } labels[] = {
        {0, 0, "-40 to 150 °C"}, {0, 1, "0 to 540 °C"}, {0, 2, "-40 to 302 °F"}, {0, 3, "32 to 1004 °F"},
        {12, 0, "0 to 120 °C"},  {12, 1, "0 to 540 °C"}, {12, 2, "32 to 248 °F"}, {12, 3, "32 to 1004 °F"},
        {8, 4, ""},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(std::to_string(l.type) + " range " + std::to_string(l.range));
        CameraSelection c = Selection(l.type, tablePath);
        c.Range = l.range;
        CaptureSettings settings;
        settings.Fps = 30;
        CaptureSession session(c, settings);
        ASSERT_TRUE(session.Create());
        EXPECT_EQ(session.TitleText(kLanguageEnglish),
                  session.CameraName() + "  " + l.label + "  0.0 fps   Sensor:0.0 deg C   0   " +
                      std::to_string(session.FramePeriod()));
    }
    app->Language = 0;
    app->EnglishModule = wasEnglish;
}

} // namespace

namespace {

// The live picture is composed away from the user-interface thread: while
// that thread processes no event at all, new frames still become finished
// pictures; once events run, the window shows the composed picture (the
// camera's colours where the picture lies, not the background).
TEST_F(CaptureFrmTest, PicturesAreComposedOffTheInterfaceThreadAndShown) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->PicturesComposed() > 0; }));
    const uint64_t before = w->PicturesComposed();
    {
        // No event is processed here: the frames' pictures come all the same.
        QDeadlineTimer deadline(10000);
        while (w->PicturesComposed() < before + 3 && !deadline.hasExpired()) std::this_thread::yield();
    }
    EXPECT_GE(w->PicturesComposed(), before + 3);

    ASSERT_TRUE(WaitFor([&] { return w->PicturesPainted() > 0 && w->FramesShown() > 0; }));
    ImageBuffer composed;
    ASSERT_TRUE(w->DrawToDc(composed));
    // A still scene of one temperature, no cursor, no shapes: one colour over
    // the whole picture, and the screen shows that colour.
    const uint8_t* a = composed.Row(composed.Height() / 4) + 3 * (composed.Width() / 4);
    const uint8_t* b = composed.Row(composed.Height() * 3 / 4) + 3 * (composed.Width() * 3 / 4);
    ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
    const QColor want(a[2], a[1], a[0]);
    QColor seen;
    EXPECT_TRUE(WaitFor([&] {
        const QImage shot = w->viewport()->grab().toImage();
        seen = shot.pixelColor(shot.width() / 2, shot.height() / 3);
        return seen == want;
    })) << seen.name().toStdString() << " instead of " << want.name().toStdString();
}

} // namespace

namespace {

// Spins on the test's thread without processing events (so the window's own
// 100 ms timer cannot tick) until done() holds; false after timeoutMs.
template <class Done>
bool SpinUntil(Done done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        std::this_thread::yield();
    }
    return true;
}

// Each frame composes one picture; the 100 ms tick composes none more while
// frames come (it would paint the same frame again), and composes one when
// none came since the last tick, so the read-out still follows. Frames come
// one at a time, and no event is processed, so only the ticks called here
// run.
TEST_F(CaptureFrmTest, TheTickComposesAPictureOnlyWhenNoFrameCame) {
    sims.push_back(Publish(0));
    ASSERT_TRUE(sims.back());
    pyrsim::SimCamera& sim = *sims.back();
    sim.SetManualRelease(true);
    CCaptureFrm* w = Open(Selection(0, tablePath));
    ASSERT_NE(w, nullptr);
    // The camera object is made off the window's thread; its timer takes it over.
    ASSERT_TRUE(WaitFor([&] { return !w->Session().MakingCamera(); }));
    ASSERT_TRUE(w->WaitPictureComposed(10000));
    const uint64_t composed0 = w->PicturesComposed(), processed0 = w->Session().FramesProcessed();
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i) {
        const uint64_t before = w->Session().FramesProcessed();
        sim.ReleaseFrames(1);
        ASSERT_TRUE(SpinUntil([&] { return w->Session().FramesProcessed() > before; })) << i;
        ASSERT_TRUE(w->WaitPictureComposed(10000));
        w->Tick100ms();
    }
    // The last frame's picture may still be on its way.
    ASSERT_TRUE(SpinUntil([&] { return w->PicturesComposed() >= composed0 + kFrames; }));
    ASSERT_TRUE(w->WaitPictureComposed(10000));
    EXPECT_EQ(w->Session().FramesProcessed() - processed0, uint64_t(kFrames));
    EXPECT_EQ(w->PicturesComposed() - composed0, uint64_t(kFrames));

    // No frame since the last tick and nothing else changed: the last
    // frame's picture stands, the ticks compose none.
    for (int i = 1; i <= 3; ++i) {
        w->Tick100ms();
        ASSERT_TRUE(w->WaitPictureComposed(10000));
        EXPECT_EQ(w->PicturesComposed() - composed0, uint64_t(kFrames)) << i;
    }
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A stopped live window as the operator leaves it: its window's paints are
// counted while its 100 ms timer ticks on with nothing changed (none), and
// each change made from elsewhere (the colour scale's range, the toolbox's
// colouring, a measurement file's shape and its chart closed, the
// temperature correction under the cursor's read-out) shows on the screen
// (the window's backing store, where painting puts the picture) at the
// next ticks, after which the window is at rest again.
TEST_F(CaptureFrmTest, AStoppedWindowPaintsOnlyWhenSomethingShownChanges) {
    app->CursorTempMode = 0;
    app->MeasureSettings.LineSize = 1;
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->StopCapture();
    ASSERT_FALSE(w->CameraRunning());
    PaintCounter counter(w->viewport());
    QWidget* top = w->viewport()->window();
    ASSERT_NE(top->backingStore(), nullptr);
    const auto* screen = dynamic_cast<const QImage*>(top->backingStore()->paintDevice());
    ASSERT_NE(screen, nullptr);
    auto screenAt = [&](QPoint inViewport) { return screen->pixelColor(w->viewport()->mapTo(top, inViewport)); };
    auto screenPart = [&](QRect inViewport) {
        return screen->copy(inViewport.translated(w->viewport()->mapTo(top, QPoint(0, 0))));
    };
    // One tick of the window's timer and the events it leaves (the picture's
    // repaint); the timer itself ticks on meanwhile.
    auto tick = [&] {
        w->Tick100ms();
        EXPECT_TRUE(w->WaitPictureComposed(10000));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    auto atRest = [&](const char* after) {
        SCOPED_TRACE(after);
        // The last change's pictures are composed and painted first.
        int still = 0;
        for (int i = 0; i < 50 && still < 3; ++i) {
            const uint64_t composed = w->PicturesComposed();
            const int paints = counter.paints;
            tick();
            still = composed == w->PicturesComposed() && paints == counter.paints ? still + 1 : 0;
        }
        ASSERT_EQ(still, 3) << "the window never came to rest";
        const uint64_t composed0 = w->PicturesComposed();
        const int paints0 = counter.paints;
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_EQ(counter.paints, paints0);
        EXPECT_EQ(w->PicturesComposed(), composed0);
    };
    atRest("stopped");

    const ViewGeometry::Placement pl = w->View().PicturePlacement();
    const QRect picture = w->viewport()->rect() & QRect(pl.left, pl.top, pl.width, pl.height);
    ASSERT_GT(picture.width(), 200);
    ASSERT_GT(picture.height(), 150);
    const QPoint middle = picture.center();
    // The cursor's read-out stands above and to the right of the cross.
    const QPoint cross = picture.topLeft() + QPoint(picture.width() / 4, picture.height() / 2);
    const QRect readout(cross + QPoint(0, -22), QSize(60, 22));
    // A rectangle of a measurement file, its left side through `edge`.
    const QPoint edge = picture.topLeft() + QPoint(picture.width() / 2, picture.height() / 4 + 20);
    auto redNear = [&](QPoint p) {
        for (int dx = -3; dx <= 3; ++dx)
            if (screenAt(p + QPoint(dx, 0)) == QColor(255, 0, 0)) return true;
        return false;
    };
    CTemperatureBase* shape = nullptr;

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool()> shown;
    };
    QColor before;
    QImage readoutBefore;
    const Change changes[] = {
        {"the display range",
         [&] {
             before = screenAt(middle);
             const int raw = w->Session().Table().TemperatureToRaw(float(kSceneCelsius));
             ColorTableState& c = w->Session().ColorState();
             c.Auto = 0;
             c.SensorMin = raw - 1000;
             c.SensorMax = raw + 20;
         },
         [&] { return screenAt(middle) != before; }},
        {"the colouring",
         [&] {
             before = screenAt(middle);
             w->SetPaletteIndex(3);
             w->LoadPalette();
         },
         [&] {
             const QColor now = screenAt(middle);
             return now != before && now.red() == now.green() && now.green() == now.blue();
         }},
        {"a shape loaded",
         [&] {
             const ViewPoint a = w->View().ClientToImage(edge.x(), edge.y() - 30);
             const ViewPoint b = w->View().ClientToImage(edge.x() + 80, edge.y() + 30);
             auto* rect = new CTemperatureRect;
             rect->AddVertex(a.x, a.y);
             rect->AddVertex(b.x, b.y);
             shape = rect;
             w->Shapes().Add(rect);
         },
         [&] { return redNear(edge); }},
        {"the shape's chart closed", [&] { w->Shapes().RemoveAndDelete(shape); }, [&] { return !redNear(edge); }},
        {"the cursor moved", [&] { w->MouseMove(cross.x(), cross.y(), Qt::NoModifier); },
         [&] { return screenAt(cross + QPoint(0, 15)) == QColor(0, 255, 0); }},
        {"the temperature correction",
         [&] {
             readoutBefore = screenPart(readout);
             w->Session().Table().offset = w->Session().Table().offset.load() + 10.0f;
         },
         [&] { return screenPart(readout) != readoutBefore; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_TRUE(WaitFor([&] {
            tick();
            return c.shown();
        }, 10000));
        atRest(c.what);
    }
    GrabTo(w->parentWidget(), "live-stopped-at-rest.png");
}

// On the screen (the window's backing store, where painting puts only the
// new picture's rectangle for each frame), a picture smaller than the window
// lies in the middle of the background pattern, and the pattern stays around
// it while frames come.
TEST_F(CaptureFrmTest, APictureSmallerThanTheWindowLiesOnTheBackgroundWhileFramesCome) {
    CCaptureFrm* w = OpenStill();
    ASSERT_NE(w, nullptr);
    w->SetZoom(50);
    ImageBuffer composed;
    ASSERT_TRUE(WaitFor([&] { return w->DrawToDc(composed); }));
    const uint8_t* px = composed.Row(composed.Height() / 2) + 3 * (composed.Width() / 2);
    const QColor picture(px[2], px[1], px[0]);
    const QColor backgroundA(48, 48, 52), backgroundB(70, 70, 76);
    QWidget* top = w->viewport()->window();
    ASSERT_NE(top->backingStore(), nullptr);
    const auto* screen = dynamic_cast<const QImage*>(top->backingStore()->paintDevice());
    ASSERT_NE(screen, nullptr);
    auto screenAt = [&](QPoint inViewport) { return screen->pixelColor(w->viewport()->mapTo(top, inViewport)); };
    const QRect area = w->viewport()->rect();
    const int pw = w->Session().Width() / 2, ph = w->Session().Height() / 2;
    ASSERT_LT(pw + 20, area.width());
    ASSERT_LT(ph + 20, area.height());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint64_t painted = w->PicturesPainted();
        ASSERT_TRUE(WaitFor([&] { return w->PicturesPainted() >= painted + 3; }));
        EXPECT_EQ(screenAt(area.center()), picture);
        for (QPoint corner : {QPoint(2, 2), QPoint(area.width() - 3, area.height() - 3)}) {
            const QColor seen = screenAt(corner);
            EXPECT_TRUE(seen == backgroundA || seen == backgroundB) << seen.name().toStdString();
        }
    }
    GrabTo(w->parentWidget(), "live-zoom-50-on-background.png");
}

} // namespace
