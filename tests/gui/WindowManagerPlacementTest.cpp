// The main window and its tool windows under a real window manager (openbox
// and icewm on a private Xvfb), where the frames round the windows count:
// docked tool windows come back against the document area, not over the
// toolbar; stored tool windows too large for the screen or above it keep
// their title bars on it; on a first start the tool windows open beside the
// main window where the window manager put it; a maximise done by the
// window manager keeps the main window's restored rectangle. Each test
// looks at the screen as a picture too (into PYRAVELLE_GRAB_DIR when set).
#include "WmFixture.h"
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "measure/gui/MeasureWindows.h"
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QWindow>

#include <string>

namespace {

using pyrtest::Framed;
using pyrtest::Outer;

template <class Condition>
bool WaitFor(Condition condition, int ms = 20000) {
    return pyrtest::WmWaitFor(condition, ms);
}

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class WindowManagerPlacementTest : public pyrtest::WmMainWindowFixture {};

// Docked to the document area's left and top edges, the toolbox comes back
// there at the next start: its frame one pixel inside the area, its own
// area where it was, the toolbar's buttons free; and it follows the main
// window's next move.
TEST_P(WindowManagerPlacementTest, DockedToolWindowsComeBackAgainstTheDocumentArea) {
    Start(QRect(120, 90, 900, 640));
    QWidget* box = Tool(ToolWindowKind::ToolBox);
    const QRect client = ClientArea();
    // Dropped near the corner, its frame's corner 4,5 inside the area: it docks. The window's own area is
    // placed by the frame the window system reports, once it reports one; a plain move() would place the
    // frame by the toolkit's own idea of it, which is none until the manager has moved the framed window.
    ASSERT_TRUE(WaitFor([&] { return !box->windowHandle()->frameMargins().isNull(); }));
    const QMargins margins = box->windowHandle()->frameMargins();
    box->setGeometry(QRect(client.topLeft() + QPoint(4 + margins.left(), 5 + margins.top()), box->size()));
    ASSERT_TRUE(WaitFor([&] { return frame->ToolAttach(ToolWindowKind::ToolBox) == DockAttach{1, 1, 0, 0}; }));
    ASSERT_TRUE(WaitFor([&] { return Outer(box).topLeft() == client.topLeft() + QPoint(1, 1); }))
        << Text(Outer(box)) << " area " << Text(client);
    const QRect inner = box->geometry();
    const QRect mainBefore = frame->geometry();
    Grab("docked-first.png");
    frame.reset();  // saves every placement
    EXPECT_EQ(pyr::ReadProfileInt("ToolBox", "Window_Left", -1, app->IniPath), inner.left());
    EXPECT_EQ(pyr::ReadProfileInt("ToolBox", "Window_Top", -1, app->IniPath), inner.top());

    for (int run = 0; run < 2; ++run) {  // and again from what that start saved
        SCOPED_TRACE(run);
        Start();
        box = Tool(ToolWindowKind::ToolBox);
        EXPECT_EQ(frame->geometry(), mainBefore);
        EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), (DockAttach{1, 1, 0, 0}));
        const QRect area = ClientArea();
        EXPECT_TRUE(WaitFor([&] { return box->geometry() == inner; }))
            << "toolbox " << Text(box->geometry()) << " frame " << Text(Outer(box)) << " area " << Text(area);
        EXPECT_EQ(Outer(box).topLeft(), area.topLeft() + QPoint(1, 1));
        const QRect toolbar(frame->toolBar()->mapToGlobal(QPoint(0, 0)), frame->toolBar()->size());
        EXPECT_FALSE(Outer(box).intersects(toolbar)) << Text(Outer(box)) << " toolbar " << Text(toolbar);
        Grab("docked-again-" + std::to_string(run) + ".png");
        frame.reset();
    }

    // Docked from the file, it follows the main window's next move.
    Start();
    box = Tool(ToolWindowKind::ToolBox);
    frame->move(frame->pos() + QPoint(40, 30));
    EXPECT_TRUE(WaitFor([&] {
        return ClientArea().topLeft() == client.topLeft() + QPoint(40, 30) &&
               Outer(box).topLeft() == ClientArea().topLeft() + QPoint(1, 1);
    })) << Text(Outer(box)) << " area " << Text(ClientArea());
}

// Stored larger than the screen or above it, the toolbox and the colour
// scale open with their title bars on the screen, and are saved so.
TEST_P(WindowManagerPlacementTest, ToolWindowTitleBarsStayOnTheScreen) {
    const std::string& ini = app->IniPath;
    ASSERT_TRUE(SaveWindowPlacement("ToolBox", false, {100, 0, 100 + 140, 4000}, {}, ini));
    ASSERT_TRUE(SaveWindowPlacement("ColorBox", false, {400, -200, 400 + 120, -200 + 500}, {}, ini));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Start(QRect(60, 60, 900, 700));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (ToolWindowKind kind : {ToolWindowKind::ToolBox, ToolWindowKind::ColorBox}) {
            QWidget* w = Tool(kind);
            EXPECT_TRUE(WaitFor([&] { return screen.contains(Outer(w).topLeft()); }))
                << ToolPlacementSection(kind) << " frame " << Text(Outer(w)) << " screen " << Text(screen);
        }
        // Too tall for the screen: cut to it, all of it on it.
        EXPECT_TRUE(screen.contains(Outer(Tool(ToolWindowKind::ToolBox)))) << Text(Outer(Tool(ToolWindowKind::ToolBox)));
        // Above it: lowered just enough.
        EXPECT_EQ(Outer(Tool(ToolWindowKind::ColorBox)).top(), screen.top());
        Grab("title-bars-" + std::to_string(run) + ".png");
        frame.reset();
        EXPECT_GT(pyr::ReadProfileInt("ToolBox", "Window_Top", -1, ini), screen.top());
        EXPECT_GT(pyr::ReadProfileInt("ColorBox", "Window_Top", -1, ini), screen.top());
        EXPECT_LE(pyr::ReadProfileInt("ToolBox", "Window_Bottom", -1, ini), screen.bottom() + 1);
    }
}

// On a first start (nothing stored) the window manager places the main
// window, and the toolbox and the colour scale open beside it where it put
// it (frame by frame: left 10 and 90, top 80 from the main window's), not
// beside where it was before; putting them there is no drag, so neither
// docks.
TEST_P(WindowManagerPlacementTest, OnAFirstStartTheToolWindowsOpenBesideTheMainWindowWhereTheWindowManagerPutIt) {
    // Another program's window in the top-left corner, so that the window
    // manager puts the main window elsewhere.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.setGeometry(0, 0, 320, 240);
    other.show();
    ASSERT_TRUE(WaitFor([&] { return Framed(&other); }));
    Start();
    const QRect m = Outer(frame.get());
    ASSERT_NE(m.topLeft(), QPoint(0, 0)) << "the window manager put the main window where it was made";
    QWidget* box = Tool(ToolWindowKind::ToolBox);
    QWidget* colors = Tool(ToolWindowKind::ColorBox);
    EXPECT_TRUE(WaitFor([&] {
        return Outer(box).topLeft() == m.topLeft() + QPoint(10, 80) &&
               Outer(colors).topLeft() == m.topLeft() + QPoint(90, 80);
    })) << "main " << Text(m) << " toolbox " << Text(Outer(box)) << " colour scale " << Text(Outer(colors));
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ToolBox), DockAttach{});
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ColorBox), DockAttach{});
    Grab("first-start.png");
    // Saved there, they come back there beside the main window.
    const QRect boxArea = box->geometry();
    frame.reset();
    Start();
    EXPECT_TRUE(WaitFor([&] { return Tool(ToolWindowKind::ToolBox)->geometry() == boxArea; }))
        << Text(Tool(ToolWindowKind::ToolBox)->geometry()) << " stored " << Text(boxArea);
    EXPECT_EQ(Outer(frame.get()), m);
}

// Maximised by the window manager (its title bar's button), the main window
// stores the rectangle it had; started again maximised, it comes back to
// that rectangle when the window manager restores it, and is saved so.
TEST_P(WindowManagerPlacementTest, AMaximiseByTheWindowManagerKeepsTheRestoredRectangle) {
    const std::string& ini = app->IniPath;
    const QRect normal(150, 110, 820, 600);
    Start(normal);
    ASSERT_TRUE(WaitFor([&] { return frame->geometry() == normal; })) << Text(frame->geometry());
    frame->move(frame->pos() + QPoint(20, 10));  // moved once more by the user
    const QRect moved = normal.translated(20, 10);
    ASSERT_TRUE(WaitFor([&] { return frame->geometry() == moved; })) << Text(frame->geometry());
    ASSERT_TRUE(x.AskMaximise(frame->winId(), true));
    ASSERT_TRUE(WaitFor([&] { return frame->isMaximized() && frame->width() > normal.width(); }));
    Grab("maximised.png");
    frame.reset();
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Max", -1, ini), 1);
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Left", -1, ini), moved.left());
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Top", -1, ini), moved.top());
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Right", -1, ini), moved.left() + moved.width());
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Bottom", -1, ini), moved.top() + moved.height());

    Start();
    ASSERT_TRUE(WaitFor([&] { return frame->isMaximized() && frame->width() > normal.width(); }));
    ASSERT_TRUE(x.AskMaximise(frame->winId(), false));  // the restore button of the window's frame
    EXPECT_TRUE(WaitFor([&] { return !frame->isMaximized() && frame->geometry() == moved; }))
        << Text(frame->geometry());
    Grab("restored.png");
    frame.reset();
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Max", -1, ini), 0);
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Left", -1, ini), moved.left());
    EXPECT_EQ(pyr::ReadProfileInt("MainWindow", "Window_Bottom", -1, ini), moved.top() + moved.height());
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowManagerPlacementTest, ::testing::Values("openbox", "icewm"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
