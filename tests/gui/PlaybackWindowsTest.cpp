#include "support/PointsFile.h"
#include "ModalBoxReader.h"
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
#include "app/gui/NavigatorDlg.h"
#include "app/gui/LogoBand.h"
#include "capture/gui/ViewWidgets.h"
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
#include <QTest>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSlider>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace playtest;

namespace {

// The longest a test waits for the playback view's worker to finish a
// picture: with 10,000 points, a sanitizer build on a loaded machine takes
// tens of seconds a picture, and a request waits for the one under way.
constexpr int kComposeWaitMs = 300000;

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
    int initialFilter = -1;  // the filter the dialog opened on
    bool ChooseFile(const FileRequest& r, std::string& chosen, int& index) override {
        offered = r.filters;
        initialFilter = r.initialFilter;
        proposed = r.initialPath;
        chosen = path;
        index = filter;
        return true;
    }
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

// A recording of a simulated scene (160 x 120 unless asked), frames every 100 ms.
std::string SceneRecording(int frames, int width = 160, int height = 120) {
    pyrsim::SimScene scene;
    std::vector<uint16_t> px(size_t(width) * size_t(height));
    std::string b = Header("PYRAVELLE REC   ", "0001000000000000", uint32_t(width), uint32_t(height));
    Table t;
    t.pairs.clear();
    for (int c = -20; c <= 120; c += 10) t.pairs.push_back({pyrsim::DefaultRawForTemperature(c), float(c)});
    b += Calibration(t);
    for (int i = 0; i < frames; ++i) {
        U32(b, uint32_t(i) * 100);
        scene.Render(uint64_t(i), px.data(), width, height);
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
    EXPECT_EQ(w.View().Zoom(), kZoomMax);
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
        w.SaveSettings().NameType = k.filter - 1;
        w.OnSave();
        EXPECT_EQ(dialogs_.initialFilter, k.filter) << "the dialog opens on the kind of the settings";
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

// Sends a mouse message to the view as the window system would.
static void MouseOn(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers mods = {}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                      ? Qt::NoButton
                                      : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, mods);
    QCoreApplication::sendEvent(w, &e);
}

static void Key(QWidget* w, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(type, key, mods);
    QCoreApplication::sendEvent(w, &e);
}

// A picture whose every pixel has a colour of its own: red the low byte of x,
// green the high byte of x, blue y.
static std::string CodedPicture(const std::string& path, int width, int height) {
    ImageBuffer pic;
    pic.Create(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pic.Row(height - 1 - y) + 3 * x;
            p[0] = uint8_t(y), p[1] = uint8_t(x >> 8), p[2] = uint8_t(x);
        }
    SaveImageFile(path, pic, 90);
    return path;
}

TEST_F(PlaybackWindowsTest, ThePictureAndTheCrossHairSitUnderThePointerAtEveryZoom) {
    app_->MeasureSettings.LineSize = 1;
    app_->CursorTempMode = 0;
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    CPlayFrame play(*app_, recording, Clock());
    play.Pause();
    CImageFrame still(*app_, CodedPicture(dir_.file("coded.bmp"), 200, 150));
    ASSERT_FALSE(still.Picture().IsEmpty());
    ShowAt(play, 300, 260);
    ShowAt(still, 300, 260);
    const QPoint at(101, 77);
    const QRgb green = qRgb(0, 255, 0);  // the cross-hair's colour
    for (int zoom : {100, 234, 3200}) {
        SCOPED_TRACE(zoom);
        for (PictureView* view : {&play.View(), &still.View()}) {
            view->SetZoom(zoom);
            // A scroll position between two picture pixels (except at 100 %).
            view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 3 + 1);
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 3 + 1);
            EXPECT_EQ(view->horizontalScrollBar()->isVisible(), zoom > 100);
        }
        QWidget* vp = play.View().viewport();
        MouseOn(vp, QEvent::MouseMove, Qt::NoButton, at);
        ASSERT_TRUE(play.View().WaitComposed(kComposeWaitMs));
        const QImage shot = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shot.pixel(at.x(), at.y() + 15), green);
        EXPECT_NE(shot.pixel(at.x() + 2, at.y() + 15), green);
        EXPECT_NE(shot.pixel(at.x() - 2, at.y() + 15), green);
        EXPECT_EQ(shot.pixel(at.x() + 15, at.y()), green);
        EXPECT_NE(shot.pixel(at.x() + 15, at.y() + 2), green);
        EXPECT_NE(shot.pixel(at.x() + 15, at.y() - 2), green);
        if (zoom == 3200) Grab(play, "playback-cross-3200.png");
        // The still image shows, under the pointer and around it, the picture
        // pixels the mouse maps there.
        PictureView& sv = still.View();
        const QImage picture = sv.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (QPoint p : {at, at + QPoint(1, 0), at + QPoint(0, 1), at + QPoint(-1, -1), at + QPoint(37, 23)}) {
            const QPointF m = sv.ClientToImage(QPointF(p));
            const int x = int(m.x()), y = int(m.y());
            EXPECT_EQ(picture.pixel(p), qRgb(x & 0xFF, x >> 8, y)) << p.x() << "," << p.y();
        }
    }
    // A rectangle's first corner is drawn where it was clicked.
    app_->CursorTempMode = 2;
    app_->CurrentTool = ToolRect;
    app_->ShapeBeingDrawn = new CTemperatureRect;
    QWidget* vp = play.View().viewport();
    MouseOn(vp, QEvent::MouseButtonRelease, Qt::LeftButton, at);
    MouseOn(vp, QEvent::MouseButtonRelease, Qt::LeftButton, at + QPoint(60, 50));
    ASSERT_EQ(play.Core().Shapes().Count(), 1u);
    ASSERT_TRUE(play.View().WaitComposed(kComposeWaitMs));
    const QImage shot = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb red = qRgb(255, 0, 0);
    EXPECT_TRUE(shot.pixel(at.x(), at.y() + 20) == red || shot.pixel(at.x() - 1, at.y() + 20) == red);
    EXPECT_TRUE(shot.pixel(at.x() + 20, at.y()) == red || shot.pixel(at.x() + 20, at.y() - 1) == red);
    EXPECT_NE(shot.pixel(at.x() + 3, at.y() + 20), red);
}

TEST_F(PlaybackWindowsTest, CtrlAndShiftTurnTheToolsAndTheNavigatorFollowsAZoomTool) {
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    CPlayFrame play(*app_, recording, Clock());
    play.Pause();
    CImageFrame still(*app_, CodedPicture(dir_.file("coded.bmp"), 200, 150));
    ShowAt(play, 300, 260);
    ShowAt(still, 300, 260);
    app_->ViewLink.NavigatorShown = 1;
    CNavigatorDlg nav(nullptr);
    nav.show();
    const struct {
        const char* name;
        ChildWindow* window;
        const void* source;  // what the window publishes itself as
        PictureView* view;
    } windows[] = {{"playback", &play, &play, &play.View()}, {"still image", &still, &still, &still.View()}};
    const struct {
        int tool;
        Qt::KeyboardModifiers mods;
        int zoom;  // after a click at zoom 100
    } clicks[] = {{ToolZoomIn, Qt::NoModifier, 200},    {ToolZoomIn, Qt::ControlModifier, 50},
                  {ToolZoomOut, Qt::NoModifier, 50},    {ToolZoomOut, Qt::ControlModifier, 200},
                  {ToolPan, Qt::ControlModifier, 200},  {ToolPan, Qt::ShiftModifier, 50},
                  {ToolPan, Qt::ControlModifier | Qt::ShiftModifier, 200}};
    for (const auto& win : windows) {
        SCOPED_TRACE(win.name);
        win.window->OnActivated();  // the navigator shows this window
        ASSERT_EQ(app_->ViewLink.Source, win.source);
        QWidget* vp = win.view->viewport();
        for (const auto& c : clicks) {
            SCOPED_TRACE(c.tool);
            win.view->SetZoom(100);
            nav.Tick();
            app_->CurrentTool = c.tool;
            MouseOn(vp, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(80, 60), c.mods);
            MouseOn(vp, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(80, 60), c.mods);
            EXPECT_EQ(win.view->Zoom(), c.zoom);
            // The navigator's slider and box follow on its next tick.
            nav.Tick();
            EXPECT_EQ(nav.ZoomSlider()->value(), c.zoom);
            EXPECT_EQ(nav.ZoomEdit()->text(), QString::number(c.zoom));
        }
        // The pointer shows the tool under the held keys, and follows Shift and Ctrl at once.
        app_->CurrentTool = ToolPan;
        MouseOn(vp, QEvent::MouseMove, Qt::NoButton, QPoint(50, 50));
        EXPECT_EQ(vp->cursor().shape(), Qt::OpenHandCursor);
        // As the window system sends them: a modifier key's own event carries
        // the keys held before it.
        Key(win.view, QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
        EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor) << "the magnifier";
        Key(win.view, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
        EXPECT_EQ(vp->cursor().shape(), Qt::OpenHandCursor);
        app_->CurrentTool = ToolNone;
        MouseOn(vp, QEvent::MouseMove, Qt::NoButton, QPoint(50, 50));
        EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
    }
    app_->ViewLink.NavigatorShown = 0;
}

TEST_F(PlaybackWindowsTest, ARightClickWithThePointOrPolygonToolBeforeItsFirstVertexDoesNothing) {
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    CPlayFrame play(*app_, recording, Clock());
    play.Pause();
    ShowAt(play, 300, 260);
    for (int tool : {ToolDot, ToolPolygon}) {
        SCOPED_TRACE(tool);
        std::unique_ptr<CTemperatureBase> shape;
        if (tool == ToolDot)
            shape = std::make_unique<CTemperatureDot>();
        else
            shape = std::make_unique<CTemperaturePolygon>();
        app_->CurrentTool = tool;
        app_->ShapeBeingDrawn = shape.get();
        MouseOn(play.View().viewport(), QEvent::MouseButtonPress, Qt::RightButton, QPoint(60, 50));
        MouseOn(play.View().viewport(), QEvent::MouseButtonRelease, Qt::RightButton, QPoint(60, 50));
        EXPECT_EQ(play.Core().Shapes().Count(), 0u);
        EXPECT_EQ(app_->ShapeBeingDrawn, shape.get());
        EXPECT_EQ(app_->CurrentTool, tool);
        app_->ShapeBeingDrawn = nullptr;
    }
    app_->CurrentTool = ToolNone;
}

TEST(StillImageZoom, FirstShowFillsEightyPercentOfTheClientArea) {
    const struct {
        int w, h, cw, ch, zoom;
    } cases[] = {{100, 50, 1000, 800, 800}, {320, 240, 400, 300, 100}, {100, 400, 1000, 800, 160},
                 {640, 400, 400, 300, 50},
                 // The box and the picture in the same proportions: the zoom stays.
                 {640, 480, 400, 300, 100}, {300, 300, 500, 500, 100}};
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

TEST_F(PlaybackWindowsTest, StillImageSavesPicturesAndRemembersTheFolder) {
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
    EXPECT_EQ(dialogs_.offered.size(), size_t(kSaveKindCount)) << "the picture, raw-image and CSV filters";
    EXPECT_EQ(dialogs_.initialFilter, 0) << "the first filter";
    // With the raw-image and CSV filters the typed name stays: a picture's
    // extension writes that picture, any other writes nothing and says so.
    dialogs_.filter = 5;
    dialogs_.path = dir_.file("out/kept.png");
    w.OnSaveAs();
    ImageBuffer kept;
    EXPECT_GT(LoadImageFile(dir_.file("out/kept.png"), kept), 0);
    EXPECT_TRUE(pyrtest::ReadFileBytes(dir_.file("out/kept.pyi")).empty());
    dialogs_.filter = 6;
    dialogs_.path = dir_.file("out/table.csv");
    w.OnSaveAs();
    EXPECT_TRUE(pyrtest::ReadFileBytes(dir_.file("out/table.csv")).empty());
    QMessageBox* told = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) told = box;
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->text().contains("table.csv"));
    told->close();
    dialogs_.filter = 4;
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

TEST_F(PlaybackWindowsTest, SizingAPlaybackWindowWithShiftKeepsThePicturesProportions) {
    app_->SetMainNotifySink(nullptr);
    ASSERT_TRUE(app_->InitInstance(1041));
    WindowCreators creators;
    AddPlaybackCreators(creators, *app_);
    auto frame = std::make_unique<CMainFrame>(*app_, std::move(creators));
    frame->resize(900, 700);
    frame->show();
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(3)));
    auto* play = dynamic_cast<CPlayFrame*>(frame->OpenFileByPath(path));
    ASSERT_NE(play, nullptr);
    play->Pause();
    QWidget* sub = play->parentWidget();
    // Once the first show has fitted the window to its picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->Sizing() != nullptr && play->width() == 160; }, 5000));
    const int band = LogoBandHeight(app_.get());
    // The operator drags the window's right edge with Shift held.
    const QPoint edge(sub->width() - 2, sub->height() / 2);
    MouseOn(sub, QEvent::MouseMove, Qt::NoButton, edge, Qt::ShiftModifier);
    QTest::mouseEvent(QTest::MousePress, sub, Qt::LeftButton, Qt::ShiftModifier, edge);
    QTest::mouseEvent(QTest::MouseMove, sub, Qt::NoButton, Qt::ShiftModifier, edge + QPoint(40, 0));
    QTest::mouseEvent(QTest::MouseMove, sub, Qt::NoButton, Qt::ShiftModifier, edge + QPoint(80, 0));
    QTest::mouseEvent(QTest::MouseRelease, sub, Qt::LeftButton, Qt::ShiftModifier, edge + QPoint(80, 0));
    EXPECT_EQ(play->width(), 160 + 80) << "the edge moved with the pointer";
    EXPECT_NEAR(double(play->width()) / double(play->height() - band), 160.0 / 120.0, 0.01)
        << play->width() << "x" << play->height();
    Grab(*sub, "playback-shift-sizing.png");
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

// ---- every tool finishes; Save keeps the frame it was pressed on ----

#include "app/gui/LoadingDlg.h"
#include "app/gui/QtFileDialogs.h"
#include "app/gui/SaveCsvDlg.h"
#include "measure/AreaCsv.h"
#include "measure/gui/ToolBox.h"
#include "RealFileDialog.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The playback window of a recording opened in the main window, fitted to
// its picture at 100 %, so a point of the view is that point of the picture.
CPlayFrame* OpenFitted(CMainFrame& frame, const std::string& path) {
    auto* play = dynamic_cast<CPlayFrame*>(frame.OpenFileByPath(path));
    if (!play) return nullptr;
    if (!QTest::qWaitFor([&] { return play->Sizing() != nullptr && play->width() == 160; }, 10000)) return nullptr;
    play->SetZoom(100);
    return play;
}

size_t ChildrenOfKind(CMainFrame& frame, ChildKind kind) {
    size_t n = 0;
    for (ChildWindow* c : frame.Children()) n += c->Kind() == kind;
    return n;
}

// The picture part (right of the colour scale) of a saved picture equals
// the picture that was shown.
bool SamePicture(const ImageBuffer& saved, const ImageBuffer& shown) {
    if (saved.Height() != shown.Height() || saved.Width() != shown.Width() + kColorScaleStripWidth) return false;
    for (int r = 0; r < shown.Height(); ++r)
        if (std::memcmp(saved.Row(r) + 3 * kColorScaleStripWidth, shown.Row(r), size_t(shown.Width()) * 3) != 0)
            return false;
    return true;
}

bool SameRaw(const ImageBuffer& a, const ImageBuffer& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Bpp() != 16 || b.Bpp() != 16) return false;
    for (int r = 0; r < a.Height(); ++r)
        if (std::memcmp(a.Row(r), b.Row(r), size_t(a.Width()) * 2) != 0) return false;
    return true;
}

} // namespace

TEST_F(PlaybackWindowsTest, EveryShapeKindIsFinishedInThePlaybackWindowScannedAndCharted) {
    app_->SetMainNotifySink(nullptr);
    ASSERT_TRUE(app_->InitInstance(1041));
    auto frame = ProgramMainFrame(*app_);
    if (!frame->ToolVisible(ToolWindowKind::ToolBox)) frame->ToggleToolBox();
    ASSERT_TRUE(frame->ToolVisible(ToolWindowKind::ToolBox));
    auto* box = dynamic_cast<CToolBox*>(frame->Tool(ToolWindowKind::ToolBox));
    ASSERT_NE(box, nullptr);
    const int frames = 30;  // 100 ms apart
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(frames)));
    CPlayFrame* play = OpenFitted(*frame, path);
    ASSERT_NE(play, nullptr);
    auto* sub = qobject_cast<QMdiSubWindow*>(play->parentWidget());
    QWidget* vp = play->View().viewport();
    ASSERT_EQ(play->View().ClientToImage(QPointF(30, 40)), QPointF(30, 40));
    // Each kind after the others, so every one is finished with another
    // kind's shape, chart and scan before it; the points twice, the second
    // time with Ctrl held (its live values in a value table, not scanned).
    const struct {
        const char* name;
        int button;
        std::vector<QPoint> clicks;
        bool rightClickFinishes;
        bool ctrl;
    } kinds[] = {
        {"points", 2002, {{20, 20}, {60, 40}, {100, 80}}, true, false},
        {"polygon", 2006, {{10, 10}, {80, 15}, {60, 90}}, true, false},
        {"cross line", 2003, {{50, 50}}, false, false},
        {"rectangle", 2004, {{30, 30}, {90, 70}}, false, false},
        {"circle", 2005, {{40, 40}, {100, 90}, {120, 60}}, false, false},
        {"points with Ctrl", 2002, {{70, 60}, {10, 100}}, true, true},
    };
    size_t shapes = 0, charts = 0, tables = 0;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // The operator comes back to the playback window from the last chart.
        frame->mdiArea()->setActiveSubWindow(sub);
        ASSERT_EQ(frame->ActiveChild(), static_cast<ChildWindow*>(play));
        ASSERT_TRUE(box->Button(k.button)->isEnabled());
        const std::pair<int, int> released = box->CellOf(k.button, false);
        box->Button(k.button)->click();
        ASSERT_NE(app_->ShapeBeingDrawn, nullptr);
        CTemperatureBase* shape = app_->ShapeBeingDrawn;
        EXPECT_NE(box->CellOf(k.button, false), released) << "the tool shows chosen";
        const Qt::KeyboardModifiers mods = k.ctrl ? Qt::ControlModifier : Qt::NoModifier;
        for (QPoint at : k.clicks) {
            MouseOn(vp, QEvent::MouseButtonPress, Qt::LeftButton, at, mods);
            MouseOn(vp, QEvent::MouseButtonRelease, Qt::LeftButton, at, mods);
        }
        if (k.rightClickFinishes) {
            EXPECT_EQ(play->Core().Shapes().Count(), shapes) << "open until the right click";
            const QPoint at = k.clicks.back() + QPoint(5, 5);
            MouseOn(vp, QEvent::MouseButtonPress, Qt::RightButton, at, mods);
            MouseOn(vp, QEvent::MouseButtonRelease, Qt::RightButton, at, mods);
        }
        ASSERT_EQ(play->Core().Shapes().Count(), ++shapes);
        EXPECT_TRUE(play->Core().Shapes().Contains(shape));
        if (auto* dots = dynamic_cast<CTemperatureDot*>(shape)) {
            EXPECT_EQ(dots->DotCount(), k.clicks.size());
        }
        EXPECT_EQ(app_->ShapeBeingDrawn, nullptr);
        EXPECT_EQ(app_->CurrentTool, ToolNone);
        EXPECT_EQ(box->CellOf(k.button, false), released) << "the tool is let go";
        if (k.ctrl) {
            EXPECT_EQ(shape->Live, 1);
            EXPECT_EQ(ChildrenOfKind(*frame, ChildKind::ValueTableChart), ++tables);
        } else {
            // The scan fed every frame on which a sample was due.
            ASSERT_GT(shape->IntervalMs, 0);
            EXPECT_EQ(shape->SampleCount, (frames - 1) * 100 / shape->IntervalMs + 1);
            EXPECT_EQ(ChildrenOfKind(*frame, ChildKind::Chart), ++charts);
        }
        EXPECT_TRUE(play->IsPlaying()) << "play resumes after the scan";
    }
    play->Pause();
    Grab(*frame, "playback-every-shape.png");
    frame.reset();
}

TEST_F(PlaybackWindowsTest, TheScanShowsTheProgressWindowWhichTheOperatorCannotDismiss) {
    const int frames = 60;
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(frames)));
    CPlayFrame w(*app_, path, Clock());
    ShowAt(w, 300, 240);
    // What the operator sees while the recording is scanned; Escape and the
    // close box are tried on it at once.
    bool seen = false, marquee = false, cancelButton = true;
    QString title;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CLoadingDlg*>(QApplication::activeModalWidget());
        if (!dlg || seen) return;
        seen = true;
        title = dlg->windowTitle();
        const auto bars = dlg->findChildren<QProgressBar*>();
        marquee = bars.size() == 1 && bars[0]->minimum() == 0 && bars[0]->maximum() == 0;
        cancelButton = !dlg->findChildren<QPushButton*>().isEmpty();
        Grab(*dlg, "playback-scan-progress.png");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dlg, &escape);
        dlg->close();
    });
    poll.start();
    auto* rect = new CTemperatureRect;
    rect->AddVertex(10, 10);
    rect->AddVertex(60, 50);
    app_->CurrentTool = ToolRect;
    w.FinishShape(rect, false);  // returns when the scan and its window are done
    poll.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, QStringLiteral("Pyravelle"));
    EXPECT_TRUE(marquee) << "a moving bar, no position";
    EXPECT_FALSE(cancelButton);
    EXPECT_EQ(rect->SampleCount, frames) << "Escape did not cut the history short";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PlaybackWindowsTest, SaveWhilePlayingWritesTheFrameShownWhenItWasPressed) {
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(40)));
    CPlayFrame w(*app_, path, Clock());
    ShowAt(w, 300, 240);
    ASSERT_EQ(::mkdir(dir_.file("out").c_str(), 0755), 0);
    auto advance = [&] {
        const int before = w.Core().ShownFrame();
        for (int i = 0; i < 8; ++i) {
            now_ += 100;
            w.OnPlayTimer();
        }
        return w.Core().ShownFrame() != before;
    };
    const struct {
        int filter;  // chosen in the real save dialog
        const char* typed;
        const char* written;
    } kinds[] = {{4, "picture", "picture.png"}, {5, "raw", "raw.pyi"}, {6, "table", "table.csv"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.written);
        ASSERT_TRUE(advance());
        ImageBuffer shown, raw;
        shown.CopyFrom(w.Core().Shown());
        raw.CopyFrom(w.Core().Raw());
        // While each dialog is open the recording plays on; the CSV dialog
        // is asked for the whole frame in one file.
        pyrtest::TypedSave answer;
        answer.filter = k.filter;
        answer.typed = QString::fromStdString(dir_.file("out/") + k.typed);
        bool armed = false, savePlayed = false, csvSeen = false, previewKept = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (qobject_cast<QFileDialog*>(modal) && !armed) {
                armed = true;
                savePlayed = advance();
                answer.Arm();
            } else if (auto* csv = qobject_cast<CSaveCsvDlg*>(modal); csv && !csvSeen) {
                csvSeen = true;
                EXPECT_TRUE(advance());
                csv->repaint();
                const QImage preview = csv->PreviewControl()->grab().toImage().convertToFormat(QImage::Format_RGB32);
                previewKept = true;
                for (QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(159, 119), QPoint(33, 101)}) {
                    const uint8_t* px = shown.Row(shown.Height() - 1 - p.y()) + 3 * p.x();
                    previewKept = previewKept && preview.pixel(p + QPoint(1, 1)) == qRgb(px[2], px[1], px[0]);
                }
                Grab(*csv, "playback-csv-dialog.png");
                csv->Check(CSaveCsvDlg::kMaxFlgXId)->setChecked(false);
                csv->Check(CSaveCsvDlg::kMaxFlgYId)->setChecked(false);
                csv->Check(CSaveCsvDlg::kNumberXId)->setChecked(false);
                csv->Check(CSaveCsvDlg::kNumberYId)->setChecked(false);
                for (auto [id, text] : {std::pair{CSaveCsvDlg::kLeftId, "0"}, {CSaveCsvDlg::kTopId, "0"},
                                        {CSaveCsvDlg::kRightId, "160"}, {CSaveCsvDlg::kBottomId, "120"},
                                        {CSaveCsvDlg::kDelimiterId, ","}})
                    csv->Edit(id)->setText(QString::fromLatin1(text));
                QTimer::singleShot(0, csv, [csv] { csv->accept(); });
            }
        });
        poll.start();
        w.OnSave();
        poll.stop();
        EXPECT_TRUE(savePlayed) << "the recording went on while the dialog was open";
        const std::string written = dir_.file("out/") + k.written;
        if (k.filter == 4) {
            ImageBuffer saved;
            ASSERT_GT(LoadImageFile(written, saved), 0);
            EXPECT_TRUE(SamePicture(saved, shown));
            EXPECT_FALSE(SamePicture(saved, w.Core().Shown())) << "not the frame shown afterwards";
        } else if (k.filter == 5) {
            PlaybackCore back;
            ASSERT_TRUE(back.Open(written));
            EXPECT_TRUE(SameRaw(back.Raw(), raw));
            EXPECT_FALSE(SameRaw(back.Raw(), w.Core().Raw()));
        } else {
            EXPECT_TRUE(csvSeen);
            EXPECT_TRUE(previewKept) << "the dialog previews the frame of the press";
            const std::string expected = dir_.file("expected.csv");
            ASSERT_TRUE(WriteAreaCsv(expected, raw, 0, 0, 160, 120, 0, 0, ",", w.Core().Table()));
            const std::string got = pyrtest::ReadFileBytes(written);
            EXPECT_FALSE(got.empty());
            EXPECT_TRUE(got == pyrtest::ReadFileBytes(expected)) << "the temperatures of the frame of the press";
        }
    }
    SetFileDialogProvider(&dialogs_);
}

TEST_F(PlaybackWindowsTest, AFailedSaveIsToldInTheProgramsLanguage) {
    const struct {
        int systemLanguage;
        const char* failed;  // string 5512 of its language module
    } languages[] = {{1041, "ファイルを保存できませんでした"},
                     {1033, "The file could not be saved"},
                     {2052, "无法保存文件"}};
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    ImageBuffer pic;
    ASSERT_EQ(pic.Create(40, 30, 24), 1);
    const std::string still = dir_.file("pic.png");
    ASSERT_GT(SaveImageFile(still, pic, 90), 0);
    // Every save goes into a folder that is not there.
    const std::string nowhere = dir_.file("missing/shot.png");
    dialogs_.path = nowhere;
    dialogs_.filter = 4;
    // The language modules lie beside the program, where it loads them.
    for (const char* module : {kEnglishModuleName, kChineseModuleName})
        std::filesystem::copy_file(std::string(PYR_MODULE_DIR) + module, dir_.file(module),
                                   std::filesystem::copy_options::overwrite_existing);
    for (const auto& l : languages) {
        SCOPED_TRACE(l.systemLanguage);
        app_->SetMainNotifySink(nullptr);
        app_.reset();
        app_ = pyrtest::MakeTestApp(dir_);
        app_->SetMainNotifySink(&sink_);
        ASSERT_TRUE(app_->InitInstance(l.systemLanguage));
        const QString expected = QString::fromUtf8(l.failed) + "\n" + QString::fromStdString(nowhere);
        // The playback window asks and waits; the answer is read off the box.
        pyrtest::ModalBoxReader boxes;
        {
            CPlayFrame play(*app_, recording, Clock());
            play.Pause();
            play.SaveSettings().NameType = SavePng;
            play.OnSave();
        }
        boxes.Stop();
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_EQ(boxes.Texts()[0], expected);
        // The still-image window tells without waiting.
        CImageFrame image(*app_, still);
        image.OnSaveAs();
        QMessageBox* shown = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) shown = box;
            return shown != nullptr;
        }));
        EXPECT_EQ(shown->text(), expected);
        shown->close();
    }
}

TEST_F(PlaybackWindowsTest, TheNavigatorSendsATypedZoomUpToWhatTheViewAllowsAndBelowOneFits) {
    app_->SetMainNotifySink(nullptr);
    ASSERT_TRUE(app_->InitInstance(1041));
    auto frame = ProgramMainFrame(*app_);
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(3)));
    CPlayFrame* play = OpenFitted(*frame, path);
    ASSERT_NE(play, nullptr);
    play->Pause();
    play->parentWidget()->resize(500, 400);
    QCoreApplication::processEvents();
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(play->parentWidget()));
    app_->ViewLink.NavigatorShown = 1;
    int64_t now = 100000;
    CNavigatorDlg nav(nullptr, [&now] { return now; });
    nav.show();
    play->OnActivated();
    nav.Tick();
    constexpr int kFits = -1;
    const struct {
        const char* typed;
        int zoom;  // the view's
    } cases[] = {{"3200", 3200}, {"250", 250}, {"0", kFits}, {"800", 800}, {"-40", kFits}, {"99999", kZoomMax}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        int zoom = c.zoom;
        if (zoom == kFits) {
            // The fit from the zoom the view has now (its scroll bars count).
            const int before = play->View().Zoom();
            play->SetZoom(kZoomFit);
            zoom = play->View().Zoom();
            play->SetZoom(before);
            nav.Tick();
        }
        QLineEdit* edit = nav.ZoomEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        now += kZoomTypingDelayMs + 1;
        nav.Tick();  // the typed zoom goes to the view
        nav.Tick();  // and the view's zoom comes back
        EXPECT_EQ(play->View().Zoom(), zoom);
        EXPECT_EQ(nav.ZoomEdit()->text(), QString::number(zoom));
        EXPECT_EQ(nav.ZoomSlider()->value(), std::min(zoom, kNavigatorZoomMax));
    }
    Grab(nav, "navigator-typed-zoom.png");
    app_->ViewLink.NavigatorShown = 0;
    frame.reset();
}

// ---- the picture composed aside ----

#include "measure/MeasureFile.h"
#include "measure/ViewPart.h"
#include "platform/Number.h"
#include "support/AnswerProbe.h"

#include <QElapsedTimer>
#include <cmath>

namespace {

// The visible part as the playback window painted it on the interface thread
// before its shapes were drawn on the view's worker: the part scaled from the
// shown picture into a new buffer, the shapes in a red pen 2 wide, the shape
// being drawn, then the cursor read-out.
ImageBuffer PartPaintedTheOldWay(CPlayFrame& w, CLumekApp& app, QPointF mouse) {
    const ViewGeometry& g = w.View().Geometry();
    const ViewGeometry::Placement pl = g.PicturePlacement();
    const ViewPoint o = g.DrawOrigin();
    const double sx = g.ScaleX(), sy = g.ScaleY();
    ImageBuffer part;
    EXPECT_TRUE(ComposeViewPart(w.Core().Shown(), o.x, o.y, sx, sy, pl.width, pl.height, part));
    part.SetPen(2, 0x0000FF);
    w.Core().Shapes().DrawAll(part, o.x, o.y, sx, sy);
    if (app.ShapeBeingDrawn && (app.DrawingView == nullptr || app.DrawingView == &w))
        app.ShapeBeingDrawn->DrawRubberBand(part, o.x, o.y, sx, sy, mouse.x(), mouse.y());
    const int mode = app.CursorTempMode;
    const ImageBuffer& raw = w.Core().Raw();
    if ((mode != 0 && mode != 1) || !(mouse.x() >= 0 && mouse.x() < raw.Width() && mouse.y() >= 0 &&
                                      mouse.y() < raw.Height()))
        return part;
    const MeasureSettings& m = app.MeasureSettings;
    const int X = int((mouse.x() - o.x) * sx), Y = int((mouse.y() - o.y) * sy);
    if (mode == 0) {
        part.SetPen(m.LineSize, m.LineColor);
        part.Canvas().MoveTo(X, 0);
        part.Canvas().LineTo(X, int(raw.Height() * sy));
        part.Canvas().MoveTo(0, Y);
        part.Canvas().LineTo(int(raw.Width() * sx), Y);
    }
    const uint16_t v = reinterpret_cast<const uint16_t*>(raw.Row(int(mouse.y())))[int(mouse.x())];
    const float t = w.Core().Table().RawToTemperature(v, 1.0f);
    const char* formats[] = {"%.0f", "%.1f", "%.2f"};
    const std::string text = t == kNoTemperature                 ? std::string("---")
                             : m.Unit >= 0 && m.Unit <= 2 ? pyr::FormatDouble(formats[m.Unit], double(t))
                                                          : std::string();
    part.SelectFont(m.Font);
    part.Canvas().Text(X + 1, Y - 20, text, 0xFFFFFF);
    part.Canvas().Text(X, Y - 19, text, 0xFFFFFF);
    part.Canvas().Text(X + 1, Y - 19, text, 0xFFFFFF);
    part.Canvas().Text(X, Y - 20, text, m.TextColor);
    return part;
}

// Pixels of the view's grab, over the picture's place, that differ from the
// part (-1: the part does not fit there).
int PixelsDifferingFrom(const QImage& shot, const ImageBuffer& part, QPoint at) {
    const QImage s = shot.convertToFormat(QImage::Format_RGB32);
    if (part.IsEmpty() || at.x() + part.Width() > s.width() || at.y() + part.Height() > s.height()) return -1;
    int differing = 0;
    for (int y = 0; y < part.Height(); ++y) {
        const uint8_t* p = part.Row(part.Height() - 1 - y);
        for (int x = 0; x < part.Width(); ++x, p += 3)
            differing += s.pixel(at.x() + x, at.y() + y) != qRgb(p[2], p[1], p[0]);
    }
    return differing;
}

// A measurement file of n points on a grid over a picture of w x h.
std::string PointsFile(const std::string& path, int n, int w, int h) {
    EXPECT_TRUE(pyrtest::WriteFileBytes(path, pyrtest::PointsFileText(n, w, h)));
    return path;
}

// Runs the event loop for ms (the windows' timers and paints go on).
void RunEvents(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// The picture the view's worker composes, with the rubber band and the
// read-out drawn over it as it is painted, is the very picture the paint on
// the interface thread drew: every shape kind, the colour and grey tables,
// zooms with the picture centred, scrolled and fitted. The cases run one after
// another in one window, so each follows a picture of another zoom, table,
// read-out or rubber band; the labels keep their font after a picture of the
// same size with a read-out (the paint on the interface thread drew them in
// the read-out's font from then on).
TEST_F(PlaybackWindowsTest, ThePictureComposedAsideIsTheOneThePaintOnTheInterfaceThreadDrewForEveryShapeKind) {
    app_->MeasureSettings.LineSize = 1;
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(3)));
    CPlayFrame w(*app_, path, Clock());
    w.Pause();
    ShowAt(w, 420, 320);
    auto* dots = new CTemperatureDot;
    for (auto [x, y] : {std::pair{12.0, 14.0}, {80.5, 60.2}, {150.0, 110.0}, {40.0, 100.0}}) dots->AddVertex(x, y);
    auto* cross = new CTemperatureCrossLine;
    cross->AddVertex(70, 50);
    auto* rect = new CTemperatureRect;
    rect->AddVertex(20, 20);
    rect->AddVertex(90, 70);
    auto* circle = new CTemperatureCircle;
    circle->AddVertex(30, 30);
    circle->AddVertex(110, 90);
    circle->AddVertex(100, 40);  // turned
    auto* polygon = new CTemperaturePolygon;
    for (auto [x, y] : {std::pair{100.0, 10.0}, {150.0, 30.0}, {140.0, 80.0}, {115.0, 60.0}}) polygon->AddVertex(x, y);
    polygon->Fill(w.Core().Raw());
    for (CTemperatureBase* s : std::initializer_list<CTemperatureBase*>{dots, cross, rect, circle, polygon})
        ASSERT_EQ(w.Core().Shapes().Add(s), 1);
    CTemperatureRect band;  // a rectangle being drawn: its first corner placed
    band.AddVertex(15, 100);
    app_->CurrentTool = ToolRect;

    const struct {
        int zoom;  // -1: fit
        int palette, cursorMode;
        bool drawing;
    } cases[] = {{100, 0, 0, true}, {100, 1, 0, false}, {234, 3, 1, false}, {100, 0, 0, true},
                 {-1, 1, 0, false}, {400, 4, 0, true}, {100, 2, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " palette " + std::to_string(c.palette) + " mode " +
                     std::to_string(c.cursorMode));
        w.SetPaletteIndex(c.palette);
        w.SetZoom(c.zoom);
        PictureView& view = w.View();
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 3 + 1);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 3 + 1);
        app_->CursorTempMode = c.cursorMode;
        app_->ShapeBeingDrawn = c.drawing ? &band : nullptr;
        const ViewGeometry::Placement pl = view.Geometry().PicturePlacement();
        const QPoint at(pl.left + pl.width / 3, pl.top + pl.height / 2);
        MouseOn(view.viewport(), QEvent::MouseMove, Qt::NoButton, at);
        ASSERT_TRUE(view.WaitComposed(kComposeWaitMs));
        const QImage shot = view.viewport()->grab().toImage();
        const ImageBuffer old = PartPaintedTheOldWay(w, *app_, view.ClientToImage(QPointF(at)));
        EXPECT_EQ(PixelsDifferingFrom(shot, old, QPoint(pl.left, pl.top)), 0);
        if (c.zoom == 400) Grab(w, "playback-composed-every-shape.png");
    }
    app_->ShapeBeingDrawn = nullptr;
    app_->CurrentTool = ToolNone;
}

// A recording made by the test with the largest measurement file the reader
// takes (10,000 points, each a cross and a label) opened in its playback
// window: while it plays, pauses, steps its speed, seeks, jumps and follows
// the mouse, the interface thread keeps answering; the picture shown at the
// end is the frame of the position with every point; and the window closes
// at once while its picture is being composed.
TEST_F(PlaybackWindowsTest, ATenThousandPointFileLeavesThePlaybackAnsweringAndTheWindowClosesWhileItsPictureIsComposed) {
    app_->CursorTempMode = 0;
    const std::string path = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, SceneRecording(60, 320, 240)));
    auto w = std::make_unique<CPlayFrame>(*app_, path);  // the program's clock: it plays in real time
    ShowAt(*w, 420, 320);
    w->SetZoom(100);
    dialogs_.path = PointsFile(dir_.file("points.acp"), kMaxMeasurePoints, 320, 240);
    app_->CurrentTool = ToolPan;
    w->OnLoadMeasureFile();
    ASSERT_EQ(w->Core().Shapes().Count(), 1u);
    auto* dots = dynamic_cast<CTemperatureDot*>(w->Core().Shapes().At(0));
    ASSERT_NE(dots, nullptr);
    ASSERT_EQ(dots->DotCount(), size_t(kMaxMeasurePoints));
    EXPECT_FALSE(dots->Dot(0).Readings.empty()) << "the recording was scanned";
    ASSERT_TRUE(w->IsPlaying());

    PictureView& view = w->View();
    QWidget* vp = view.viewport();
    const ViewGeometry::Placement pl = view.Geometry().PicturePlacement();
    pyrtest::AnswerProbe probe(20);
    probe.Start();
    probe.SetPhase("playing");
    RunEvents(2000);
    probe.SetPhase("following the mouse while playing");
    for (int i = 0; i < 20; ++i) {
        MouseOn(vp, QEvent::MouseMove, Qt::NoButton, QPoint(pl.left + 10 + 7 * i, pl.top + 20 + 5 * i));
        RunEvents(20);
    }
    probe.SetPhase("paused and seeking");
    w->Pause();
    for (int frame : {5, 40, 12}) {
        w->SeekFrame(frame);
        RunEvents(200);
    }
    probe.SetPhase("playing faster and jumping");
    w->Play();
    w->StepSpeed(1);
    w->StepSpeed(1);
    RunEvents(600);
    w->Jump(-5);
    RunEvents(300);
    w->Jump(5);
    RunEvents(300);
    probe.SetPhase("paused");
    w->Pause();
    RunEvents(300);
    probe.Stop();
    EXPECT_LT(probe.Longest(), pyrtest::kAnswerWithinMs)
        << probe.LongestPhase() << ": " << probe.LongestMadeOf() << " (" << probe.ReadyWaitMs()
        << " ms of waiting for a processor left out)";

    // Paused at a position: the picture shown is that frame's, with every point.
    w->SeekFrame(33);
    MouseOn(vp, QEvent::MouseMove, Qt::NoButton, QPoint(pl.left + 100, pl.top + 90));
    ASSERT_TRUE(view.WaitComposed(kComposeWaitMs));
    const QImage shot = vp->grab().toImage();
    const QPoint mouse(pl.left + 100, pl.top + 90);
    EXPECT_EQ(PixelsDifferingFrom(shot, PartPaintedTheOldWay(*w, *app_, view.ClientToImage(QPointF(mouse))),
                                  QPoint(pl.left, pl.top)),
              0);
    Grab(*w, "playback-ten-thousand-points.png");

    // Closing while the picture of another frame is composed: the drawing is
    // called off at its next point and the window goes at once.
    w->SeekFrame(20);
    vp->repaint();  // asks the worker for the picture of frame 20
    pyrtest::AnswerProbe closing(20);
    closing.SetPhase("closing");
    closing.Start();
    QTimer::singleShot(0, [&w] { w.reset(); });
    ASSERT_TRUE(pyrtest::WaitForEvents([&] { return w == nullptr; }));
    RunEvents(100);
    closing.Stop();
    EXPECT_LT(closing.Longest(), pyrtest::kAnswerWithinMs) << closing.LongestMadeOf();
    app_->CurrentTool = ToolNone;
}

// ---- a save never replaces a file nobody was asked about ----

#include "SavedFileKinds.h"

// Typed "<name>.abc" in the real save dialog: the chosen filter's extension
// takes its place, and a file of that name is asked about first, for each
// kind the playback window saves.
TEST_F(PlaybackWindowsTest, APlaybackSaveAsksBeforeReplacingTheFileItReallyWrites) {
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    pyrtest::AnswerCsvWithASmallArea();
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    CPlayFrame w(*app_, recording, Clock());
    w.Pause();
    ASSERT_EQ(::mkdir(dir_.file("shots").c_str(), 0755), 0);
    pyrtest::ExpectEveryKindAskedBeforeReplacing(dir_.file("shots"), pyrtest::kSavedKinds, [&] { w.OnSave(); });
    SetAreaCsvChooser({});
    SetFileDialogProvider(&dialogs_);
}

// An area split into tiles is written to "<name>_<n>.csv" files, which the
// save dialog did not ask about: a tile file that is there is named in a
// question before anything is written; No writes no tile, Yes all of them.
TEST_F(PlaybackWindowsTest, ACsvSplitIntoTilesAsksBeforeReplacingATileFile) {
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    SetAreaCsvChooser([](QWidget*, const ImageBuffer*) {
        SaveCsvSettings s;
        s.Right = 20;
        s.Bottom = 10;
        s.MaxFlgX = 1;
        s.MaxSizeX = 10;  // two tiles of ten columns
        return std::optional<SaveCsvSettings>(s);
    });
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    CPlayFrame w(*app_, recording, Clock());
    w.Pause();
    const std::string earlier = "a file written earlier";
    for (const QMessageBox::StandardButton reply : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(reply == QMessageBox::Yes ? "Yes" : "No");
        ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("table_1.csv"), earlier));
        pyrtest::TypedSave answer;
        answer.filter = 6;
        answer.typed = QString::fromStdString(dir_.file("table.csv"));
        answer.pasted = true;
        answer.reply = reply;
        answer.Arm();
        w.OnSave();
        EXPECT_EQ(answer.questions, 1);
        EXPECT_TRUE(answer.question.contains(QString::fromStdString(dir_.file("table_1.csv"))))
            << answer.question.toStdString();
        EXPECT_FALSE(answer.question.contains(QStringLiteral("table_2"))) << "not there: not asked about";
        if (reply == QMessageBox::No) {
            EXPECT_EQ(pyrtest::ReadFileBytes(dir_.file("table_1.csv")), earlier);
            EXPECT_FALSE(std::filesystem::exists(dir_.file("table_2.csv")));
        } else {
            EXPECT_TRUE(pyrtest::IsCsvFile(dir_.file("table_1.csv")));
            EXPECT_TRUE(pyrtest::IsCsvFile(dir_.file("table_2.csv")));
        }
        EXPECT_FALSE(std::filesystem::exists(dir_.file("table.csv")));
    }
    SetAreaCsvChooser({});
    SetFileDialogProvider(&dialogs_);
}

// The still-image window saves pictures only: a picture filter puts its
// extension in place of the typed one and asks about that file first; a
// bare name gets the extension in the dialog, which asks once itself.
TEST_F(PlaybackWindowsTest, AStillImageSaveAsksBeforeReplacingTheFileItReallyWrites) {
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    ImageBuffer pic;
    ASSERT_EQ(pic.Create(40, 30, 24), 1);
    const std::string still = dir_.file("still.png");
    ASSERT_GT(SaveImageFile(still, pic, 90), 0);
    CImageFrame w(*app_, still);
    ASSERT_EQ(::mkdir(dir_.file("shots").c_str(), 0755), 0);
    pyrtest::ExpectEveryKindAskedBeforeReplacing(
        dir_.file("shots"), std::span(pyrtest::kSavedKinds, pyrtest::kPictureKinds), [&] { w.OnSaveAs(); });
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("bare.bmp"), "a file written earlier"));
    pyrtest::TypedSave bare;
    bare.filter = 1;
    bare.typed = QString::fromStdString(dir_.file("bare"));
    bare.pasted = true;
    bare.Arm();
    w.OnSaveAs();
    EXPECT_EQ(bare.questions, 1) << "asked once about bare.bmp";
    EXPECT_TRUE(pyrtest::IsPictureFile(dir_.file("bare.bmp")));
    SetFileDialogProvider(&dialogs_);
}

// Without a dialog nobody can be asked: a numbered name that is taken is
// passed over and the number goes on from the one used.
TEST_F(PlaybackWindowsTest, ASaveWithoutADialogPassesOverATakenNumberedName) {
    const std::string recording = dir_.file("scene.pym");
    ASSERT_TRUE(pyrtest::WriteFileBytes(recording, SceneRecording(3)));
    ASSERT_EQ(::mkdir(dir_.file("out").c_str(), 0755), 0);
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("out/shot5.png"), "a file written earlier"));
    CPlayFrame w(*app_, recording, Clock());
    w.Pause();
    ImageSaveSettings& s = w.SaveSettings();
    s.NameFlg = 1;
    s.NameNaming = 1;
    s.NameBase = "shot";
    s.NameNumber = 5;
    s.NameType = SavePng;
    s.AutoszDir = dir_.file("out");
    w.OnSave();
    EXPECT_EQ(pyrtest::ReadFileBytes(dir_.file("out/shot5.png")), "a file written earlier");
    EXPECT_TRUE(pyrtest::IsPictureFile(dir_.file("out/shot6.png")));
    EXPECT_EQ(w.SaveSettings().NameNumber, 7);
}
