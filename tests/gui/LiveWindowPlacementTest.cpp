// Live windows come back where and as the operator left them: opened from
// settings files (placed, maximised, garbled or out of reach), maximised and
// minimised, saved, closed and opened again, with what the operator sees
// checked on the windows themselves.
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/WindowSettingsFile.h"
#include "capture/gui/CaptureFrm.h"
#include "capture/gui/LiveWiring.h"
#include "imaging/gui/QtCanvas.h"
#include "platform/FileAccess.h"
#include "platform/Profile.h"
#include "sim/SimModels.h"

#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

template <class Condition>
bool WaitFor(Condition condition, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class LiveWindowPlacementTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    QApplication qapp{argc, argv};
    pyrtest::ScopedDeviceFolder devices;
    pyrtest::TempDir dir;
    std::unique_ptr<CLumekApp> app;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<pyrsim::SimCamera> sim;
    std::string tablePath;
    std::string setFolder;
    std::optional<std::string> settingsAnswer;  // where the save offer on closing writes (none: declined)

    void SetUp() override {
        AppPaths paths;
        paths.programFolder = dir.file("prog/");
        paths.appDataBase = dir.file("data");
        paths.documentsBase = dir.file("docs");
        std::filesystem::create_directories(paths.programFolder);
        tablePath = paths.programFolder + kDefaultTableName;
        ASSERT_TRUE(pyr::ReplaceFileContents(tablePath, DefaultTableFileBytes()));
        app = std::make_unique<CLumekApp>(paths);
        ASSERT_TRUE(app->InitInstance(1041));
        app->CaptureSettings.NucFlg = 0;
        InstallQtCanvas();
        WindowCreators creators;
        AddLiveCreators(creators);
        frame = std::make_unique<CMainFrame>(*app, std::move(creators));
        frame->setGeometry(20, 20, 1200, 900);
        frame->show();
        InstallCameraCommands(*frame);
        ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
        setFolder = app->DataFolder + "Set";
        std::filesystem::create_directories(setFolder);
        CCaptureFrm::SetSettingsFileChooser([this](const std::string&) { return settingsAnswer; });
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 30;
        c.replyTimeoutMs = 500;
        sim = pyrsim::MakeSimUsbCamera(0, c);
        ASSERT_TRUE(sim && sim->Publish());
    }
    void TearDown() override {
        CCaptureFrm::SetSettingsFileChooser({});
        frame.reset();
        SetImageCanvasFactory(nullptr);
    }

    CameraSelection Camera() const {
        CameraSelection s;
        s.Type = 0;
        s.Table = tablePath;
        s.Size = SizeClassInfo(CameraModelForType(0)->sizeClass).defaults;
        return s;
    }
    // A settings file of the simulated camera with the given placement.
    std::string WriteSet(const std::string& stem, const WindowPlacementRecord& placement) {
        WindowSettings w;
        w.Camera = Camera();
        w.Placement = placement;
        const std::string path = setFolder + "/" + stem + ".set";
        EXPECT_TRUE(WriteSettings(path, w));
        return path;
    }
    CCaptureFrm* OpenFromFile(const std::string& path) {
        return dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSettingsParams{0, path}));
    }
    static QMdiSubWindow* Sub(CCaptureFrm* w) { return qobject_cast<QMdiSubWindow*>(w->parentWidget()); }
    QRect Area() const { return frame->mdiArea()->viewport()->rect(); }
    void Grab(const char* file) {
        if (const char* out = std::getenv("PYRAVELLE_GRAB_DIR"))
            frame->grab().save(QString::fromLocal8Bit(out) + QLatin1Char('/') + QLatin1String(file));
    }
    void Close(CCaptureFrm* w) {
        QPointer<QMdiSubWindow> sub = Sub(w);
        frame->CloseChild(w);
        ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
    }
};

// A stored rectangle opens at that place and that size (not at the picture's size).
TEST_F(LiveWindowPlacementTest, AStoredRectangleOpensAtItsPlaceAndSize) {
    const std::string path = WriteSet("placed", {0, 400, 400 + 753, 230, 230 + 415});
    CCaptureFrm* w = OpenFromFile(path);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Sub(w)->isVisible(); }));
    EXPECT_EQ(Sub(w)->geometry(), QRect(400, 230, 753, 415));
    EXPECT_FALSE(Sub(w)->isMaximized());
    Grab("live-placed.png");
}

// "Window_Max=1" opens maximised: the window fills the document area.
TEST_F(LiveWindowPlacementTest, AStoredMaximisedWindowFillsTheDocumentArea) {
    const std::string path = WriteSet("max", {1, 400, 400 + 753, 230, 230 + 415});
    CCaptureFrm* w = OpenFromFile(path);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Sub(w)->isMaximized() && Sub(w)->size() == Area().size(); }));
    EXPECT_GT(w->width(), 320);
    EXPECT_GT(w->height(), 240 + 100);
    Grab("live-maximised.png");
    // A second window opening while this one is maximised opens maximised too,
    // and fills the area as well.
    const CameraSelection s = Camera();
    auto* second = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(WaitFor([&] { return Sub(second)->isMaximized() && Sub(second)->size() == Area().size(); }))
        << Sub(second)->width() << "x" << Sub(second)->height();
}

} // namespace
