// What the window-manager tests share: a private Xvfb with the window
// manager the test is given ("openbox" or "icewm"), the test's own
// QApplication on it through the toolkit's X11 platform, the application
// object over a fresh folder, a bounded wait, and a look at a window in its
// frame and at the whole screen (saved into PYRAVELLE_GRAB_DIR when set).
// Header only: the GUI tests alone include it.
//
// Threading: the test's (user-interface) thread only.
#pragma once

#include "AppFixture.h"
#include "WmDisplay.h"
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/ThumbnailWindow.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace pyrtest {

// Processes events until the condition holds or the time is up.
template <class Condition>
bool WmWaitFor(Condition condition, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// "x,y wxh", for the messages of failed checks.
inline std::string RectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The window is on the screen in the window manager's frame.
inline bool Framed(const QWidget* w) {
    return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
           w->windowHandle()->frameMargins().top() > 0;
}
// A framed window's rectangle with its frame.
inline QRect Outer(const QWidget* w) { return w->geometry().marginsAdded(w->windowHandle()->frameMargins()); }

class WmFixture : public ::testing::TestWithParam<const char*> {
protected:
    WmDisplay x;
    std::optional<ScopedEnv> platform;
    std::optional<ScopedEnv> display;
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> qapp;
    TempDir dir;
    std::unique_ptr<CLumekApp> app;
    std::unique_ptr<CMainFrame> frame;

    void SetUp() override {
        if (!x.Start(GetParam())) {
            if (x.serverFailed()) GTEST_SKIP() << "no X server can start here: " << x.why();
            FAIL() << x.why();
        }
        platform.emplace("QT_QPA_PLATFORM", "xcb");
        display.emplace("DISPLAY", x.display().c_str());
        qapp = std::make_unique<QApplication>(argc, argv);
        app = MakeTestApp(dir);
        ASSERT_TRUE(app->InitInstance(1041));
        InstallQtCanvas();
    }
    void TearDown() override {
        frame.reset();
        app.reset();
        SetImageCanvasFactory(nullptr);
        qapp.reset();
        display.reset();
        platform.reset();
        x.Stop();
    }

    // The whole screen, saved as the window manager's name and the file.
    void Grab(const std::string& file) {
        const char* out = std::getenv("PYRAVELLE_GRAB_DIR");
        if (out == nullptr) return;
        // The windows' pictures painted (for the picture only; nothing is checked on it).
        QDeadlineTimer painted(500);
        while (!painted.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(out) + QLatin1Char('/') +
                                                              QString::fromStdString(std::string(GetParam()) + "-" + file));
    }
};

// The main window as the program starts it under the window manager, with
// the program's tool-window creators.
class WmMainWindowFixture : public WmFixture {
protected:
    // The main window (geometry: where it is put before it is shown; none
    // leaves that to the stored placement or the window manager), once it
    // and its toolbox and colour scale are on the screen in their frames.
    CMainFrame& Start(const QRect& geometry = {}) {
        WindowCreators creators;
        AddMeasureWindowCreators(creators);
        AddThumbnailCreator(creators);
        frame = std::make_unique<CMainFrame>(*app, std::move(creators));
        if (!geometry.isNull()) frame->setGeometry(geometry);
        frame->show();
        EXPECT_TRUE(WmWaitFor([&] { return Framed(frame.get()); }));
        EXPECT_TRUE(WmWaitFor(
            [&] { return Framed(Tool(ToolWindowKind::ToolBox)) && Framed(Tool(ToolWindowKind::ColorBox)); }));
        return *frame;
    }
    QWidget* Tool(ToolWindowKind kind) const { return frame->Tool(kind) ? frame->Tool(kind)->Widget() : nullptr; }
    // The document area on the screen.
    QRect ClientArea() const {
        const ScreenRect c = frame->ClientScreenRect();
        return QRect(c.left, c.top, c.width(), c.height());
    }
};

} // namespace pyrtest
