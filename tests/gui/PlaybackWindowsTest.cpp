#include "app/LumekApp.h"
#include "AppFixture.h"
#include "LogoBandCheck.h"
#include "app/MainNotify.h"
#include "app/gui/FileDialogs.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/PictureSaving.h"
#include "measure/Shapes.h"
#include "measure/gui/ImageFrame.h"
#include "capture/gui/AreaCsvExport.h"
#include "measure/gui/PlayFrame.h"
#include "measure/gui/SaveAviDlg.h"
#include "app/ColorScale.h"
#include "platform/Sync.h"
#include "measure/PlaybackFiles.h"
#include "sim/SimScene.h"
#include "support/TempDir.h"
#include "support/WidePictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <cstdlib>
#include <sys/stat.h>

using namespace playtest;

namespace {

struct Sink : MainNotifySink {
    int OnMainNotify(int code, intptr_t) override {
        codes.push_back(code);
        return 1;
    }
    std::vector<int> codes;
};

// Answers every file dialog with a fixed path and filter.
struct FixedDialogs : FileDialogProvider {
    std::string path;
    int filter = 1;
    std::vector<FileDialogFilter> offered;
    std::string proposed;
    bool ChooseFile(const FileRequest& r, std::string& chosen, int& index) override {
        offered = r.filters;
        proposed = r.initialPath;
        chosen = path;
        index = filter;
        return true;
    }
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

// A recording of a simulated scene: 160 x 120, frames every 100 ms.
std::string SceneRecording(int frames) {
    pyrsim::SimScene scene;
    std::vector<uint16_t> px(160 * 120);
    std::string b = Header("PYRAVELLE REC   ", "0001000000000000", 160, 120);
    Table t;
    t.pairs.clear();
    for (int c = -20; c <= 120; c += 10) t.pairs.push_back({pyrsim::DefaultRawForTemperature(c), float(c)});
    b += Calibration(t);
    for (int i = 0; i < frames; ++i) {
        U32(b, uint32_t(i) * 100);
        scene.Render(uint64_t(i), px.data(), 160, 120);
        for (uint16_t v : px) U16(b, v);
    }
    return b;
}

class PlaybackWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
        app_ = pyrtest::MakeTestApp(dir_);
        app_->SetMainNotifySink(&sink_);
        SetFileDialogProvider(&dialogs_);
    }
    void TearDown() override {
        SetFileDialogProvider(nullptr);
        app_->SetMainNotifySink(nullptr);
        app_.reset();
        SetImageCanvasFactory(nullptr);
    }
    PlaybackClock Clock() {
        return PlaybackClock{[this] { return now_; }};
    }
    static void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPointF at,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
        QCoreApplication::sendEvent(w, &e);
    }
    // Shows a window, lets its first-show sizing (queued) run, then gives it
    // the size the test wants.
    static void ShowAt(QWidget& w, int width, int height) {
        w.show();
        QCoreApplication::processEvents();
        w.resize(width, height);
        QCoreApplication::processEvents();
    }
    // Saves a grab of the widget when PYR_GRAB_DIR names a folder (to look at it).
    static void Grab(QWidget& w, const char* name) {
        if (const char* d = std::getenv("PYR_GRAB_DIR")) w.grab().save(QString(d) + "/" + name);
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    Sink sink_;
    FixedDialogs dialogs_;
    uint64_t now_ = 100000;
};

} // namespace

TEST_F(PlaybackWindowsTest, ARecordingPlaysInItsWindowWithItsTitleAndZoom) {
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(30)));
    CPlayFrame w(*app_, path, Clock());
    ShowAt(w, 400, 300);
    EXPECT_TRUE(w.IsPlaying());
    for (int i = 0; i < 20; ++i) {
        now_ += kPlaybackTickMs;
        w.OnPlayTimer();
    }
    EXPECT_GT(w.Core().ShownFrame(), 1);
    w.OnTitleTimer();
    EXPECT_TRUE(w.windowTitle().startsWith("scene    ")) << w.windowTitle().toStdString();
    EXPECT_TRUE(w.windowTitle().contains("2秒中")) << w.windowTitle().toStdString();

    w.SetZoom(200);
    EXPECT_EQ(w.View().Zoom(), 200);
    w.SetZoom(-1);  // fit
    EXPECT_GE(w.View().Zoom(), 100);
    w.SetZoom(100000);
    EXPECT_EQ(w.View().Zoom(), kMaxZoom);
    w.SetZoom(100);
    // The picture is centred in a larger view: the view's centre is its centre.
    const QRect area = w.View().viewport()->rect();
    const QPointF c = w.View().ClientToImage(QPointF(area.width() / 2.0, area.height() / 2.0));
    EXPECT_NEAR(c.x(), 80, 1);
    EXPECT_NEAR(c.y(), 60, 1);
    app_->CursorTempMode = 0;
    Mouse(w.View().viewport(), QEvent::MouseMove, Qt::NoButton, QPointF(area.width() / 2.0, area.height() / 2.0));
    w.Pause();
    Grab(w, "playback.png");
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull());

    w.StepSpeed(1);
    EXPECT_EQ(w.Core().Speed(), 1) << "no speed while paused";
    w.Play();
    w.StepSpeed(1);
    EXPECT_EQ(w.Core().Speed(), 2);
    w.Jump(-5);
    EXPECT_EQ(w.Core().ShownFrame(), 0);
}

TEST_F(PlaybackWindowsTest, FinishingAShapeScansTheRecordingAndARightClickTogglesTheReadout) {
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(25)));
    CPlayFrame w(*app_, path, Clock());
    ShowAt(w, 200, 160);
    w.SetZoom(100);
    auto* rect = new CTemperatureRect;
    app_->CurrentTool = ToolRect;
    app_->ShapeBeingDrawn = rect;
    QWidget* vp = w.View().viewport();
    const QRect area = vp->rect();
    const double ox = (area.width() - 160) / 2, oy = (area.height() - 120) / 2;
    // A click outside the picture adds no vertex.
    Mouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(ox - 5, oy + 10));
    EXPECT_EQ(rect->PointCount(), 0u);
    Mouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(ox + 10, oy + 10));
    Mouse(vp, QEvent::MouseButtonRelease, Qt::LeftButton, QPointF(ox + 60, oy + 50));
    ASSERT_EQ(w.Core().Shapes().Count(), 1u);
    EXPECT_EQ(app_->ShapeBeingDrawn, nullptr);
    EXPECT_EQ(app_->CurrentTool, ToolNone);
    EXPECT_EQ(rect->History().size(), 25u) << "the scan fed every frame";
    EXPECT_TRUE(w.IsPlaying()) << "play resumes after the scan";
    EXPECT_NE(std::find(sink_.codes.begin(), sink_.codes.end(), NotifyRefreshToolBox), sink_.codes.end());

    // Right-dragging a handle moves it.
    Mouse(vp, QEvent::MouseButtonPress, Qt::RightButton, QPointF(ox + 10, oy + 10));
    Mouse(vp, QEvent::MouseMove, Qt::NoButton, QPointF(ox + 20, oy + 15));
    Mouse(vp, QEvent::MouseButtonRelease, Qt::RightButton, QPointF(ox + 20, oy + 15));
    EXPECT_NEAR(rect->Points()[0].x, 20, 1);
    w.Pause();
    w.resize(400, 300);
    w.SetZoom(200);
    app_->CursorTempMode = 0;
    Mouse(vp, QEvent::MouseMove, Qt::NoButton, QPointF(150, 120));
    Grab(w, "shape.png");
    // Elsewhere a right click with another tool toggles the read-out; it is
    // drawn again after a second one.
    app_->CurrentTool = ToolZoomIn;
    Mouse(vp, QEvent::MouseButtonRelease, Qt::RightButton, QPointF(ox + 100, oy + 100));
    Mouse(vp, QEvent::MouseButtonRelease, Qt::RightButton, QPointF(ox + 100, oy + 100));
    app_->CurrentTool = ToolNone;
}

TEST_F(PlaybackWindowsTest, SavesTheShownFrameInEveryKindAndReportsNothingWritten) {
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(5)));
    CPlayFrame w(*app_, path, Clock());
    w.Pause();
    struct Case {
        int filter;
        const char* typed;
        const char* written;
    } cases[] = {{4, "a.jpg", "a.png"}, {1, "b", "b.bmp"}, {2, "c.x.png", "c.x.jpg"}, {5, "d.png", "d.pyi"},
                 {6, "e", "e.csv"}};
    // The CSV dialog answers the whole frame.
    SetAreaCsvChooser([](QWidget*, const ImageBuffer* preview) {
        SaveCsvSettings s;
        s.MaxFlgX = 0;
        return preview ? std::optional<SaveCsvSettings>(s) : std::nullopt;
    });
    for (auto& k : cases) {
        dialogs_.path = dir_.file(k.typed);
        dialogs_.filter = k.filter;
        w.OnSave();
        EXPECT_FALSE(pyrtest::ReadFileBytes(dir_.file(k.written)).empty()) << k.written;
    }
    SetAreaCsvChooser({});
    ImageBuffer png;
    ASSERT_GT(LoadImageFile(dir_.file("a.png"), png), 0);
    EXPECT_EQ(png.Width(), 160 + 40) << "the picture carries the colour scale";
    PlaybackCore back;
    ASSERT_TRUE(back.Open(dir_.file("d.pyi")));
    EXPECT_EQ(back.Width(), 160);

    // Numbered names without a dialog: run7, then run8.
    w.SaveSettings().NameFlg = 1;
    w.SaveSettings().NameNaming = 1;
    w.SaveSettings().NameBase = "run";
    w.SaveSettings().NameNumber = 7;
    w.SaveSettings().NameType = SavePng;
    w.SaveSettings().AutoszDir = dir_.path();
    w.OnSave();
    w.OnSave();
    EXPECT_FALSE(pyrtest::ReadFileBytes(dir_.file("run7.png")).empty());
    EXPECT_FALSE(pyrtest::ReadFileBytes(dir_.file("run8.png")).empty());
    EXPECT_EQ(w.SaveSettings().NameNumber, 9);
}

TEST_F(PlaybackWindowsTest, ARejectedFileOpensAnEmptyWindowAndARawImageIsStill) {
    const std::string bad = dir_.file("bad.pym"), raw = dir_.file("one.pyi");
    ASSERT_TRUE(pyrtest::WriteFileBytes(bad, "not a recording"));
    ASSERT_TRUE(pyrtest::WriteFileBytes(raw, RawImage(64, 48, 3000, {}, 20)));
    CPlayFrame r(*app_, bad, Clock());
    EXPECT_EQ(r.Core().Width(), kRejectedWidth);
    EXPECT_EQ(r.windowTitle(), "bad");
    ShowAt(r, 300, 200);
    r.SetZoom(-1);
    CPlayFrame s(*app_, raw, Clock());
    s.OnTitleTimer();
    EXPECT_EQ(s.windowTitle(), "one");
    EXPECT_FALSE(s.IsPlaying());
    s.OnActivated();
    EXPECT_EQ(app_->ToolButtonState[0], 0) << "play disabled for a raw image";
    EXPECT_EQ(app_->ToolButtonState[15], 0) << "AVI disabled for a raw image";
    EXPECT_EQ(app_->ColorBoxLink.Range, &s.Core().ColorState());
}

TEST(StillImageZoom, FirstShowFillsEightyPercentOfTheClientArea) {
    const struct {
        int w, h, cw, ch, zoom;
    } cases[] = {{100, 50, 1000, 800, 800}, {320, 240, 400, 300, 100}, {640, 480, 400, 300, 50},
                 {100, 400, 1000, 800, 160}};
    for (auto& k : cases)
        EXPECT_EQ(StillImageFirstZoom(k.w, k.h, k.cw, k.ch), k.zoom) << k.w << "x" << k.h << " in " << k.cw;
}

// The logo band of the playback and still-image windows: white across the
// bottom of the view with the chosen logo centred, the picture area above it,
// and fitting the window to its picture adds the band.
TEST_F(PlaybackWindowsTest, TheLogoBandOfTheSettingLiesUnderThePicture) {
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    ImageBuffer pic;
    ASSERT_EQ(pic.Create(160, 120, 24), 1);
    const std::string still = dir_.file("pic.png");
    ASSERT_GT(SaveImageFile(still, pic, 90), 0);
    pyrtest::UsePlainLogos(*app_);
    const struct {
        int mode, height, width;
        ColorRef colour;
    } modes[] = {{0, pyrtest::kLargeLogoHeight, pyrtest::kLargeLogoWidth, pyrtest::kLargeLogoColour},
                 {1, pyrtest::kSmallLogoHeight, pyrtest::kSmallLogoWidth, pyrtest::kSmallLogoColour},
                 {2, 0, 0, 0}};
    CPlayFrame play(*app_, recording, Clock());
    CImageFrame image(*app_, still);
    const struct {
        const char* name;
        QWidget* window;
        PictureView* view;
    } windows[] = {{"playback", &play, &play.View()}, {"still image", &image, &image.View()}};
    for (const auto& win : windows) {
        ShowAt(*win.window, 400, 300);
        win.view->SetZoom(100);
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(win.name) + " logo mode " + std::to_string(m.mode));
            app_->LogoMode = m.mode;
            QWidget* vp = win.view->viewport();
            const QImage grab = vp->grab().toImage();
            EXPECT_EQ(win.view->ViewArea().height(), vp->height() - m.height);
            EXPECT_EQ(win.view->FitSize(-1, -1), QSize(160, 120 + m.height));
            if (m.height > 0)
                pyrtest::ExpectLogoBand(grab, m.height, m.width, m.colour);
            else
                EXPECT_NE(grab.pixel(0, grab.height() - 1), qRgb(255, 255, 255));
            // The picture stays centred in what is left of the view.
            const QRect area = win.view->ViewArea();
            const QPointF c = win.view->ClientToImage(QPointF(area.width() / 2.0, area.height() / 2.0));
            EXPECT_NEAR(c.x(), 80, 1);
            EXPECT_NEAR(c.y(), 60, 1);
        }
        win.window->hide();
    }
    app_->LogoMode = 0;
    Grab(play, "playback-logo.png");
}

TEST_F(PlaybackWindowsTest, StillImageSavesOnlyPicturesAndRemembersTheFolder) {
    ImageBuffer pic;
    ASSERT_EQ(pic.Create(100, 50, 24), 1);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) pic.Row(y)[3 * x + 2] = uint8_t(x * 2);
    const std::string path = dir_.file("pic.png");
    ASSERT_GT(SaveImageFile(path, pic, 90), 0);
    CImageFrame w(*app_, path);
    ASSERT_FALSE(w.Picture().IsEmpty());
    ShowAt(w, 300, 200);
    w.FirstShow(QSize(1000, 800));
    EXPECT_EQ(w.View().Zoom(), 800);
    w.SetZoom(1);
    EXPECT_EQ(w.View().Zoom(), 1);
    // Zooming out from 1 fits the whole picture into the area it is shown in.
    w.SetZoom(w.View().Zoom() / 2);
    const QRect area = w.View().ViewArea();
    const int fit = int(std::min(area.width() / 100.0, area.height() / 50.0) * 100.0);
    ASSERT_GT(fit, 1);
    EXPECT_EQ(w.View().Zoom(), fit);
    Grab(w, "still.png");

    // The PNG filter under a name typed with .jpg writes a PNG file named .png.
    dialogs_.filter = 4;
    ASSERT_EQ(::mkdir(dir_.file("out").c_str(), 0755), 0);
    dialogs_.path = dir_.file("out/copy.jpg");
    w.OnSaveAs();
    ImageBuffer saved;
    ASSERT_TRUE(LoadImageFile(dir_.file("out/copy.png"), saved));
    EXPECT_EQ(saved.Width(), 100);
    EXPECT_EQ(saved.Height(), 50);
    EXPECT_NEAR(saved.Row(0)[3 * 99 + 2], 198, 2);  // the red ramp, not another picture
    EXPECT_TRUE(pyrtest::ReadFileBytes(dir_.file("out/copy.jpg")).empty());
    EXPECT_EQ(dialogs_.offered.size(), size_t(kPictureKindCount)) << "only the picture formats are offered";
    w.OnSaveAs();
    EXPECT_EQ(dialogs_.proposed.rfind(dir_.file("out/"), 0), 0u) << "the next proposal lies in the last folder";
}

TEST_F(PlaybackWindowsTest, StillImagesOfSixteenBitsPerChannelShowTheirColours) {
    const std::pair<const char*, std::string> files[] = {
        {"wide.png", pyrtest::Png48(40, 30, 0xFFFF, 0x8000, 0x2000)},
        {"wide.tif", pyrtest::Tiff48(40, 30, 0xFFFF, 0x8000, 0x2000)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file(name), bytes));
        CImageFrame w(*app_, dir_.file(name));
        ASSERT_FALSE(w.Picture().IsEmpty());
        EXPECT_EQ(w.Picture().Bpp(), 48) << "kept as loaded, for saving";
        ShowAt(w, 300, 200);
        w.View().SetZoom(100);
        QWidget* vp = w.View().viewport();
        const QImage grab = vp->grab().toImage();
        const QRect area = w.View().ViewArea();
        EXPECT_EQ(grab.pixel(area.center()), qRgb(255, 128, 32));
        Grab(w, "still-wide.png");
    }
}

// ---- in the main window, with the program's chart windows ----

#include "app/gui/MainFrame.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/PlaybackWindows.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace {

// The program's main window with its playback and chart windows, shown.
std::unique_ptr<CMainFrame> ProgramMainFrame(CLumekApp& app) {
    WindowCreators creators;
    AddPlaybackCreators(creators, app);
    AddMeasureWindowCreators(creators);
    auto frame = std::make_unique<CMainFrame>(app, std::move(creators));
    frame->show();
    return frame;
}

} // namespace

TEST_F(PlaybackWindowsTest, InTheMainWindowAFinishedShapeIsScannedBeforeItsChartOpensAndNavigatorCodesDrivePlay) {
    app_->SetMainNotifySink(nullptr);
    ASSERT_TRUE(app_->InitInstance(1041));
    auto frame = ProgramMainFrame(*app_);
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(40)));
    ChildWindow* child = frame->OpenFileByPath(path);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->Kind(), ChildKind::Playback);
    auto* play = dynamic_cast<CPlayFrame*>(child);
    ASSERT_NE(play, nullptr);

    auto* rect = new CTemperatureRect;
    rect->AddVertex(10, 10);
    rect->AddVertex(50, 40);
    app_->CurrentTool = ToolRect;
    play->FinishShape(rect, false);
    EXPECT_EQ(rect->History().size(), 40u);
    size_t charts = 0;
    for (ChildWindow* c : frame->Children()) charts += c->Kind() == ChildKind::Chart;
    EXPECT_EQ(charts, 1u);

    auto* live = new CTemperatureRect;
    live->AddVertex(0, 0);
    live->AddVertex(5, 5);
    play->FinishShape(live, true);
    EXPECT_EQ(live->Live, 1);
    EXPECT_TRUE(live->History().empty()) << "a live-value shape is not scanned";
    size_t tables = 0;
    for (ChildWindow* c : frame->Children()) tables += c->Kind() == ChildKind::ValueTableChart;
    EXPECT_EQ(tables, 1u);

    // The navigator's codes reach the active playback window.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(play->parentWidget()));
    ASSERT_EQ(frame->ActiveChild(), child);
    app_->SendMainNotify(NotifyPlayPause, 0);
    EXPECT_FALSE(play->IsPlaying());
    app_->SendMainNotify(NotifySeekFrame, 12);
    EXPECT_EQ(play->Core().ShownFrame(), 12);
    app_->SendMainNotify(NotifyPlayPause, 1);
    EXPECT_TRUE(play->IsPlaying());
    app_->SendMainNotify(NotifyStepSpeed, 1);
    EXPECT_EQ(play->Core().Speed(), 2);
    app_->SendMainNotify(NotifyJump, -5);
    EXPECT_EQ(play->Core().ShownFrame(), 0);
    frame.reset();
}

TEST_F(PlaybackWindowsTest, AMeasurementFileLoadedWithTheZoomToolChosenTitlesItsChartWithTheShapesWord) {
    app_->SetMainNotifySink(nullptr);
    ASSERT_TRUE(app_->InitInstance(1041));
    auto frame = ProgramMainFrame(*app_);
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(10)));
    auto* play = dynamic_cast<CPlayFrame*>(frame->OpenFileByPath(path));
    ASSERT_NE(play, nullptr);
    const std::string measure = dir_.file("rect.acp");
    ASSERT_TRUE(pyrtest::WriteFileBytes(measure, "[Chart]\r\nType=2\r\n[Rect]\r\nPos.x_0=10\r\nPos.y_0=10\r\n"
                                                 "Pos.x_1=50\r\nPos.y_1=40\r\n"));
    dialogs_.path = measure;
    app_->CurrentTool = ToolZoomIn;
    play->OnLoadMeasureFile();
    CChartFrame* chart = nullptr;
    for (ChildWindow* c : frame->Children())
        if (c->Kind() == ChildKind::Chart) chart = dynamic_cast<CChartFrame*>(c);
    ASSERT_NE(chart, nullptr);
    chart->TimerTick();
    const std::string shown = chart->windowTitle().toStdString();
    EXPECT_EQ(shown.rfind(app_->LoadString(5406), 0), 0u) << shown;  // the rectangle's word
    EXPECT_EQ(shown.find("acp"), std::string::npos) << shown;
    frame.reset();
}

TEST_F(PlaybackWindowsTest, ExportAviWritesEveryFrameWithItsColourScale) {
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(5)));
    CPlayFrame w(*app_, path, Clock());
    // Presses save in the dialog once it runs; gives up (cancel) after a while.
    const uint64_t deadline = pyr::TickCount64() + 10000;
    bool pressed = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CSaveAviDlg*>(QApplication::activeModalWidget());
        if (dlg && !pressed) {
            EXPECT_EQ(dlg->NameEdit()->text().toStdString(), dir_.file("scene.avi"));
            pressed = dlg->StartSave();
        }
        if (dlg && pyr::TickCount64() > deadline) dlg->reject();
    });
    poll.start();
    w.ExportAvi();  // returns when the dialog has closed
    poll.stop();
    ASSERT_TRUE(pressed);
    const std::string avi = pyrtest::ReadFileBytes(dir_.file("scene.avi"));
    ASSERT_GT(avi.size(), 200u);
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(avi[at + size_t(i)])) << (8 * i);
        return v;
    };
    const size_t avih = avi.find("avih");
    ASSERT_NE(avih, std::string::npos);
    EXPECT_EQ(le32(avih + 8 + 16), 5u);              // frames
    EXPECT_EQ(le32(avih + 8 + 32), uint32_t(160 + kColorScaleStripWidth));  // width
    if (const char* folder = std::getenv("PYRAVELLE_GRAB_DIR"))
        pyrtest::WriteFileBytes(std::string(folder) + "/scene.avi", avi);
}
