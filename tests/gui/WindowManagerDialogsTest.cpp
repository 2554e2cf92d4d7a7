// Dialogs and fixed-size windows of the main window under a real window
// manager (openbox and icewm on a private Xvfb), where the frame and its
// title bar are the manager's: the Load camera settings dialog shows its
// whole title at its first showing; the manager offers no maximising of the
// toolbox, the colour scale, the navigator and the about box. The screen is looked at as a
// picture (into PYRAVELLE_GRAB_DIR when set).
#include "WmFixture.h"
#include "app/LumekApp.h"
#include "app/ToolDocking.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "capture/gui/LiveWiring.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/MeasureWindows.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

template <class Condition>
bool WaitFor(Condition condition, int ms = 20000) {
    return pyrtest::WmWaitFor(condition, ms);
}

using pyrtest::Framed;
using pyrtest::Outer;

// The window manager's title bar over a window, as the screen shows it.
QImage TitleBar(const QWidget* w) {
    const QRect outer = Outer(w);
    const int height = w->windowHandle()->frameMargins().top();
    return QGuiApplication::primaryScreen()->grabWindow(0, outer.x(), outer.y(), outer.width(), height).toImage();
}

// Which columns of a title bar hold something drawn on its background
// (text, icon, buttons): the background changes from row to row only, so
// each row's commonest colour is its background.
std::vector<bool> InkMask(const QImage& bar) {
    std::vector<bool> ink(size_t(bar.width()), false);
    for (int y = 0; y < bar.height(); ++y) {
        std::map<QRgb, int> seen;
        for (int x = 0; x < bar.width(); ++x) seen[bar.pixel(x, y)]++;
        QRgb background = 0;
        int most = -1;
        for (const auto& [colour, count] : seen)
            if (count > most) most = count, background = colour;
        for (int x = 0; x < bar.width(); ++x) {
            const QRgb p = bar.pixel(x, y);
            const int d = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                          std::abs(qBlue(p) - qBlue(background));
            if (d > 60) ink[size_t(x)] = true;
        }
    }
    return ink;
}

int InkColumns(const QImage& bar) {
    const std::vector<bool> ink = InkMask(bar);
    return int(std::count(ink.begin(), ink.end(), true));
}

// Drawn-on columns in the right part of a title bar, where window managers
// put their buttons.
int InkColumnsAtRight(const QImage& bar) {
    constexpr int kRightPart = 5;  // the last fifth
    const std::vector<bool> ink = InkMask(bar);
    return int(std::count(ink.end() - std::ptrdiff_t(ink.size() / kRightPart), ink.end(), true));
}

// Grabs the title bar until grabs in a row, 50 ms apart, for half a second
// agree in place and picture, and it is a title bar (at most the share of
// its columns drawn on that its window's title can take): the window
// manager frames, moves and draws the window in its own time (on a busy
// machine, with pauses between), and the toolkit hears of a move after it.
std::optional<QImage> SettledTitleBar(const QWidget* w, double mostDrawn = 0.75) {
    constexpr int kAgreeing = 10, kMostTries = 400;
    QImage last;
    QRect lastPlace;
    int agreeing = 0;
    for (int i = 0; i < kMostTries; ++i) {
        QDeadlineTimer pause(50);
        while (!pause.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!Framed(w)) {
            agreeing = 0;
            continue;
        }
        const QRect place = Outer(w);
        QImage now = TitleBar(w);
        const bool titleBar = !now.isNull() && InkColumns(now) < mostDrawn * now.width();
        agreeing = titleBar && place == lastPlace && now == last ? agreeing + 1 : 0;
        if (agreeing + 1 >= kAgreeing) return now;
        last = now;
        lastPlace = place;
    }
    return std::nullopt;
}

// What the window manager lets the operator do with a window
// (_NET_WM_ALLOWED_ACTIONS, without the prefix; empty until the manager has
// said), the kinds of window the window names itself, and whether it asks
// for one size only (its least and largest sizes alike).
struct WindowOffer {
    std::vector<std::string> actions;
    std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE, without the prefix, in its order
    bool fixedSize = false;
};

// An atom's name without the prefix.
std::string AtomName(Display* d, Atom atom, const std::string& prefix) {
    char* atomName = XGetAtomName(d, atom);
    if (atomName == nullptr) return std::string();
    std::string n(atomName);
    XFree(atomName);
    return n.rfind(prefix, 0) == 0 ? n.substr(prefix.size()) : n;
}

WindowOffer OfferOf(const std::string& display, unsigned long window) {
    WindowOffer offer;
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return offer;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    constexpr long kMostActions = 64;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False), 0, kMostActions, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) offer.actions.push_back(AtomName(d, atoms[i], "_NET_WM_ACTION_"));
    }
    if (data != nullptr) XFree(data);
    data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, kMostActions, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            offer.types.push_back(AtomName(d, atoms[i], "_NET_WM_WINDOW_TYPE_"));
    }
    if (data != nullptr) XFree(data);
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(d, window, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize))
        offer.fixedSize = hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    XCloseDisplay(d);
    return offer;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

class WindowManagerDialogsTest : public pyrtest::WmFixture {
protected:
    pyrtest::ScopedDeviceFolder devices;

    void SetUp() override {
        WmFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        WindowCreators creators;
        AddLiveCreators(creators);
        AddMeasureWindowCreators(creators);
        frame = std::make_unique<CMainFrame>(*app, std::move(creators));
        InstallCameraCommands(*frame);
        frame->setGeometry(100, 80, 900, 680);
        frame->show();
        ASSERT_TRUE(WaitFor([&] { return Framed(frame.get()); }));
    }

    // Runs the command; while its modal dialog of the class is on the screen
    // in its frame, calls look with it (until it answers true, at most 60 s),
    // then cancels it.
    template <class Dialog>
    bool WithDialog(int command, const std::function<bool(Dialog*)>& look) {
        bool seen = false, done = false;
        QDeadlineTimer deadline(60000);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || done) return;
            if (!Framed(dialog) && !deadline.hasExpired()) return;
            done = true;
            poll.stop();
            seen = !deadline.hasExpired() && look(dialog);
            dialog->reject();
        });
        poll.start(20);
        frame->CommandAction(command)->trigger();
        return seen;
    }
};

// At its first showing (a settings file listed, its devices looked for) the
// Load camera settings dialog is as wide as it asks to be, and the window
// manager shows its whole title: as many columns of the title bar are drawn
// on as when the dialog is made much wider.
TEST_P(WindowManagerDialogsTest, TheLoadCameraSettingsDialogShowsItsWholeTitleAtItsFirstShowing) {
    const std::string set = app->DataFolder + "Set";
    std::filesystem::create_directories(set);
    std::ofstream(set + "/usb.set") << "[Window]\r\nWindow_Max=0\r\n[Status]\r\nCamera.Type=0\r\n";
    for (int run = 0; run < 2; ++run) {  // the first showing of a run, and the next
        SCOPED_TRACE(run);
        const bool looked = WithDialog<COpenDlg>(MainCommand::LoadCameraSettings, [&](COpenDlg* dialog) {
            EXPECT_EQ(dialog->FileList()->count(), 1);
            const QSize asked = dialog->sizeHint();
            EXPECT_GE(dialog->width(), asked.width()) << dialog->width() << " for " << asked.width();
            // (its height grows with the note on the devices, never less than it needs)
            EXPECT_GE(dialog->height(), dialog->minimumSizeHint().height());
            const std::optional<QImage> first = SettledTitleBar(dialog);
            if (!first) return false;
            Grab("load-dialog-" + std::to_string(run) + ".png");
            const int firstWidth = dialog->width();
            dialog->resize(firstWidth * 3, dialog->height());
            if (!WaitFor([&] { return Framed(dialog) && Outer(dialog).width() > 2 * firstWidth; })) return false;
            // (three times as wide, at most half of it is drawn on: title, icon, buttons)
            const std::optional<QImage> wide = SettledTitleBar(dialog, 0.5);
            if (!wide) return false;
            Grab("load-dialog-wide-" + std::to_string(run) + ".png");
            if (const char* out = std::getenv("PYRAVELLE_GRAB_DIR")) {
                const QString stem = QString::fromLocal8Bit(out) + QLatin1Char('/') +
                                     QString::fromStdString(std::string(GetParam()) + "-load-title-" + std::to_string(run));
                first->save(stem + QStringLiteral(".png"));
                wide->save(stem + QStringLiteral("-wide.png"));
            }
            const int shown = InkColumns(*first), whole = InkColumns(*wide);
            EXPECT_GE(shown + 3, whole) << "the title bar at first holds " << shown << " drawn columns, "
                                        << whole << " when the dialog is wide: its title was cut";
            return true;
        });
        EXPECT_TRUE(looked) << "the dialog did not come on the screen";
    }
}

// The toolbox, the colour scale, the navigator and the about box keep one
// size (the navigator's height changes only with its playback controls):
// the window manager is told so, and is told they are of the kind of window
// that gets a close button alone (a tool bar); it offers neither to
// maximise them nor to resize them. On the screen, the about box's title bar holds far fewer
// buttons than that of a resizable window of the same title and width.
TEST_P(WindowManagerDialogsTest, FixedSizeWindowsAreOfferedNoMaximise) {
    auto check = [&](QWidget* w) {
        WindowOffer o;
        EXPECT_TRUE(WaitFor([&] {
            o = OfferOf(x.display(), w->winId());
            return Framed(w) && !o.actions.empty();
        })) << "the window manager never said what it offers";
        EXPECT_TRUE(o.fixedSize);
        ASSERT_FALSE(o.types.empty());
        EXPECT_EQ(o.types.front(), "TOOLBAR") << Joined(o.types);
        for (const char* action : {"MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
            EXPECT_EQ(std::count(o.actions.begin(), o.actions.end(), action), 0)
                << action << " offered: " << Joined(o.actions);
        // (icewm offers a resize of any window; what it then does keeps the size)
        if (std::string(GetParam()) == "openbox")
            EXPECT_EQ(std::count(o.actions.begin(), o.actions.end(), "RESIZE"), 0) << Joined(o.actions);
    };
    frame->ToggleNavigator();
    for (ToolWindowKind kind : {ToolWindowKind::ToolBox, ToolWindowKind::ColorBox, ToolWindowKind::Navigator}) {
        SCOPED_TRACE(ToolPlacementSection(kind));
        ToolWindow* tool = frame->Tool(kind);
        ASSERT_NE(tool, nullptr);
        check(tool->Widget());
    }
    std::optional<QImage> aboutBar;
    QString title;
    int width = 0;
    const bool looked = WithDialog<CAboutDlg>(MainCommand::About, [&](CAboutDlg* about) {
        SCOPED_TRACE("about box");
        check(about);
        if (!WaitFor([&] { return about->isActiveWindow(); })) return false;
        aboutBar = SettledTitleBar(about);
        title = about->windowTitle();
        width = about->width();
        Grab("about.png");
        return aboutBar.has_value();
    });
    ASSERT_TRUE(looked) << "the about box did not come on the screen";
    // The resizable window, active as the about box was.
    QWidget like(nullptr, Qt::Window);
    like.setWindowTitle(title);
    like.setGeometry(200, 300, width, 80);
    like.show();
    ASSERT_TRUE(WaitFor([&] { return Framed(&like); }));
    like.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return like.isActiveWindow() && like.width() == width; }));
    const std::optional<QImage> likeBar = SettledTitleBar(&like);
    ASSERT_TRUE(likeBar);
    Grab("resizable-like-the-about-box.png");
    const int shown = InkColumnsAtRight(*aboutBar), resizable = InkColumnsAtRight(*likeBar);
    EXPECT_LT(2 * shown, resizable) << "the about box's title bar has " << shown
                                    << " drawn columns where its buttons are, a resizable window's " << resizable;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowManagerDialogsTest, ::testing::Values("openbox", "icewm"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
