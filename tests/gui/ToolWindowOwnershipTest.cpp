// The tool windows under a real window manager (openbox and icewm on a
// private Xvfb) belong to the main window: stacked above it after a click
// into it, minimised and brought back with it, without taskbar entries of
// their own; a maximise asked at start moves no docked tool window; and a
// docked tool window that the window manager keeps on the screen while the
// main window is dragged past its edge stays docked. Each test looks at the
// screen as a picture too (into PYRAVELLE_GRAB_DIR when set).
#include "WmFixture.h"
#include "platform/Profile.h"

#include <QMdiArea>
#include <QToolBar>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using pyrtest::Framed;
using pyrtest::Outer;

using pyrtest::RectText;
using pyrtest::WmWaitFor;

constexpr ToolWindowKind kAllTools[] = {ToolWindowKind::ToolBox, ToolWindowKind::Thumbnail, ToolWindowKind::Navigator,
                                        ToolWindowKind::ColorBox};

// Counts the mouse clicks a widget is given.
class ClickCounter final : public QObject {
public:
    explicit ClickCounter(QWidget* w) : w_(w) { w_->installEventFilter(this); }
    ~ClickCounter() override { w_->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* w_;
};

class ToolWindowOwnershipTest : public pyrtest::WmMainWindowFixture {
protected:
    static unsigned long Id(const QWidget* w) { return static_cast<unsigned long>(w->winId()); }
    // Every shown tool window lies above the main window in the window manager's stacking order.
    bool ToolsAboveMain() const {
        const std::vector<unsigned long> order = x.Stacking();
        const auto at = [&](unsigned long id) { return std::find(order.begin(), order.end(), id); };
        const auto main = at(Id(frame.get()));
        if (main == order.end()) return false;
        for (ToolWindowKind kind : kAllTools) {
            const QWidget* w = Tool(kind);
            if (w == nullptr || !w->isVisible()) continue;
            if (at(Id(w)) == order.end() || at(Id(w)) < main) return false;
        }
        return true;
    }
    // The managed windows, lowest first, with those not on the screen marked.
    std::string StackingText() const {
        std::string text;
        for (unsigned long id : x.Stacking()) {
            std::string name = id == Id(frame.get()) ? "main" : "other";
            for (ToolWindowKind kind : kAllTools)
                if (Tool(kind) && Id(Tool(kind)) == id) name = ToolPlacementSection(kind);
            text += name + (x.Viewable(id) ? " " : "(unmapped) ");
        }
        return text;
    }
    // The main window and every shown tool window are on the screen (or none is).
    bool AllViewable(bool viewable) const {
        if (x.Viewable(Id(frame.get())) != viewable) return false;
        for (ToolWindowKind kind : kAllTools)
            if (Tool(kind) && Tool(kind)->isVisible() && x.Viewable(Id(Tool(kind))) != viewable) return false;
        return true;
    }
    bool HasState(const QWidget* w, const std::string& state) const {
        const std::vector<std::string> states = x.States(Id(w));
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // A click of the first mouse button at a point of the screen, as the operator's.
    bool Click(const QPoint& at) {
        return x.Run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }
    // The operator drags a window by its title bar (byAlt: anywhere on it,
    // with Alt held, as narrow tool windows are moved), dx pixels to the
    // right and dy down, in steps, each handled by the window manager
    // before the next (as a hand's are); true once the drag is over.
    bool DragWindow(const QWidget* w, int dx, int dy, bool byAlt = false) {
        const QRect outer = Outer(w);
        // Taken hold of where the pointer is not yet, so that no drag ends
        // where the next begins (a double click on the title bar).
        const int x0 = byAlt ? outer.center().x() : outer.left() + outer.width() * (dx > 0 ? 1 : 2) / 3;
        const int y0 = byAlt ? outer.center().y() : outer.top() + w->windowHandle()->frameMargins().top() / 2;
        const auto step = [&](std::vector<std::string> args) {
            args.insert(args.begin(), "xdotool");
            return x.Run(args) && x.RoundTrip(Id(frame.get()));
        };
        if (!step({"mousemove", std::to_string(x0), std::to_string(y0)})) return false;
        if (byAlt && !step({"keydown", "alt"})) return false;
        if (!step({"mousedown", "1"})) return false;
        constexpr int kSteps = 12;
        for (int i = 1; i <= kSteps; ++i)
            if (!step({"mousemove", std::to_string(x0 + dx * i / kSteps), std::to_string(y0 + dy * i / kSteps)}))
                return false;
        return step({"mouseup", "1"}) && (!byAlt || step({"keyup", "alt"}));
    }
    bool DragMainWindow(int dx) { return DragWindow(frame.get(), dx, 0); }
    // The main window fills the screen's free part, and the program has heard so.
    bool Maximised() const {
        return frame->isMaximized() && Heard(frame.get()) &&
               Outer(frame.get()).contains(QGuiApplication::primaryScreen()->availableGeometry());
    }
    // The program has heard where the window manager put the window.
    bool Heard(const QWidget* w) const {
        int sx = 0, sy = 0;
        return x.Place(Id(w), sx, sy) && w->geometry().topLeft() == QPoint(sx, sy);
    }
};

// After the first click into the main window (its document area, then its
// title bar), every tool window is still above it; minimised, they go with
// it, and they come back with it above it. None has a taskbar entry of its
// own or asks for attention.
TEST_P(ToolWindowOwnershipTest, ToolWindowsStayAboveTheMainWindowAndGoWithItsMinimise) {
    Start(QRect(120, 90, 900, 640));
    // The navigator and the thumbnails shown as the operator shows them: by
    // their toolbar buttons, each once the one before is on the screen.
    for (const auto& [command, kind] : {std::pair(MainCommand::Navigator, ToolWindowKind::Navigator),
                                        std::pair(MainCommand::Thumbnails, ToolWindowKind::Thumbnail)}) {
        const QWidget* button = frame->toolBar()->widgetForAction(frame->CommandAction(command));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(Click(button->mapToGlobal(button->rect().center())));
        ASSERT_TRUE(WmWaitFor([&] { return Framed(Tool(kind)); })) << ToolPlacementSection(kind);
        ASSERT_TRUE(x.RoundTrip(Id(frame.get())));
    }
    EXPECT_TRUE(WmWaitFor([&] { return ToolsAboveMain(); })) << StackingText();

    // The document area, clear of the tools: the program hears the click
    // too, and answers it (the main window asks to be the active one).
    const QRect area = ClientArea();
    ClickCounter heard(frame->mdiArea()->viewport());
    std::optional<QPoint> clear;
    for (int fx = 1; fx < 8 && !clear; ++fx)
        for (int fy = 1; fy < 8 && !clear; ++fy) {
            const QPoint at(area.left() + area.width() * fx / 8, area.top() + area.height() * fy / 8);
            if (std::none_of(std::begin(kAllTools), std::end(kAllTools),
                             [&](ToolWindowKind kind) { return Outer(Tool(kind)).contains(at); }))
                clear = at;
        }
    ASSERT_TRUE(clear.has_value());
    ASSERT_TRUE(Click(*clear));
    ASSERT_TRUE(WmWaitFor([&] { return heard.count > 0; }));
    ASSERT_TRUE(x.RoundTrip(Id(frame.get())));  // the click and the answer handled
    EXPECT_TRUE(ToolsAboveMain()) << StackingText();
    // Its title bar, which only the window manager hears.
    const QRect outer = Outer(frame.get());
    ASSERT_TRUE(Click(QPoint(outer.center().x(), outer.top() + frame->windowHandle()->frameMargins().top() / 2)));
    ASSERT_TRUE(x.RoundTrip(Id(frame.get())));
    EXPECT_TRUE(ToolsAboveMain()) << StackingText();
    ASSERT_TRUE(WmWaitFor([&] { return QGuiApplication::focusWindow() == frame->windowHandle(); }));
    for (ToolWindowKind kind : kAllTools) {
        EXPECT_TRUE(HasState(Tool(kind), "_NET_WM_STATE_SKIP_TASKBAR")) << ToolPlacementSection(kind);
        EXPECT_FALSE(HasState(Tool(kind), "_NET_WM_STATE_DEMANDS_ATTENTION")) << ToolPlacementSection(kind);
    }
    Grab("owned-clicked.png");

    ASSERT_TRUE(x.AskMinimise(Id(frame.get())));
    EXPECT_TRUE(WmWaitFor([&] { return AllViewable(false); })) << StackingText();
    Grab("owned-minimised.png");
    ASSERT_TRUE(x.AskActivate(Id(frame.get())));
    EXPECT_TRUE(WmWaitFor([&] { return AllViewable(true) && ToolsAboveMain(); })) << StackingText();
    Grab("owned-restored.png");
}

// Docked to one edge of the maximised main window's document area, or to
// two, a tool window keeps its place over three starts of the maximised
// main window (stored as it was, and on the screen there).
TEST_P(ToolWindowOwnershipTest, AMaximiseAtStartMovesNoDockedToolWindow) {
    struct Case {
        const char* name;
        DockAttach attach;
    };
    const Case cases[] = {
        {"left", {1, 0, 0, 0}},  {"top", {0, 1, 0, 0}},         {"right", {0, 0, 1, 0}},
        {"bottom", {0, 0, 0, 1}}, {"right-bottom", {0, 0, 1, 1}},
    };
    const std::string& ini = app->IniPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SaveWindowPlacement(kMainWindowSection, true, {200, 150, 200 + 900, 150 + 600}, {}, ini));
        ASSERT_TRUE(SaveWindowPlacement("ColorBox", false, {0, 0, 0, 0}, {}, ini));  // beside the main window
        Start();
        ASSERT_TRUE(WmWaitFor([&] { return Maximised(); })) << RectText(Outer(frame.get()));
        QWidget* box = Tool(ToolWindowKind::ColorBox);
        // Dropped (its frame) 4 pixels from the edges it docks to, well inside the others.
        const QRect client = ClientArea();
        const QRect out = Outer(box);
        int left = client.left() + client.width() / 3;
        int top = client.top() + client.height() / 6;
        if (c.attach.Left) left = client.left() + 4;
        if (c.attach.Right) left = client.left() + client.width() - 4 - out.width();
        if (c.attach.Top) top = client.top() + 4;
        if (c.attach.Bottom) top = client.top() + client.height() - 4 - out.height();
        box->move(left, top);
        ASSERT_TRUE(WmWaitFor([&] { return frame->ToolAttach(ToolWindowKind::ColorBox) == c.attach; }))
            << RectText(Outer(box)) << " area " << RectText(client) << " attach " << frame->ToolAttach(ToolWindowKind::ColorBox).Left
            << frame->ToolAttach(ToolWindowKind::ColorBox).Top << frame->ToolAttach(ToolWindowKind::ColorBox).Right
            << frame->ToolAttach(ToolWindowKind::ColorBox).Bottom;
        const auto docked = [&] {
            const QRect o = Outer(box);
            const QRect a = ClientArea();
            return (!c.attach.Left || o.left() == a.left() + 1) && (!c.attach.Top || o.top() == a.top() + 1) &&
                   (!c.attach.Right || o.left() + o.width() == a.left() + a.width() - 1) &&
                   (!c.attach.Bottom || o.top() + o.height() == a.top() + a.height() - 1);
        };
        ASSERT_TRUE(WmWaitFor([&] { return docked() && Heard(box); })) << RectText(Outer(box)) << " area " << RectText(client);
        const QRect place = box->geometry();
        frame.reset();  // saves every placement

        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            Start();
            box = Tool(ToolWindowKind::ColorBox);
            ASSERT_TRUE(WmWaitFor([&] { return Maximised(); })) << RectText(Outer(frame.get()));
            EXPECT_TRUE(WmWaitFor([&] { return box->geometry() == place && Heard(box) && Heard(frame.get()); }))
                << RectText(box->geometry()) << " stored " << RectText(place) << " area " << RectText(ClientArea());
            EXPECT_TRUE(docked()) << RectText(Outer(box)) << " area " << RectText(ClientArea());
            EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ColorBox), c.attach);
            Grab(std::string("maximised-start-") + c.name + "-" + std::to_string(run) + ".png");
            frame.reset();
            EXPECT_EQ(pyr::ReadProfileInt("ColorBox", "Window_Left", -1, ini), place.left());
            EXPECT_EQ(pyr::ReadProfileInt("ColorBox", "Window_Top", -1, ini), place.top());
        }
    }
}

// The colour scale docked to the document area's right edge; the operator
// drags the main window 120 pixels right, so that the scale's docked place
// would leave the screen (a window manager may keep it at the screen's
// edge), and back: the scale stays docked, is back against the document
// area, and is stored docked.
TEST_P(ToolWindowOwnershipTest, ADockedToolWindowHeldOnTheScreenStaysDocked) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Start(QRect(screen.right() - 40 - 860, 60, 860, 760));
    QWidget* box = Tool(ToolWindowKind::ColorBox);
    const QRect client = ClientArea();
    box->move(client.left() + client.width() - 4 - Outer(box).width(), client.top() + 60);  // its frame's corner
    const DockAttach right{0, 0, 1, 0};
    ASSERT_TRUE(WmWaitFor([&] { return frame->ToolAttach(ToolWindowKind::ColorBox) == right; }));
    const auto atRight = [&] {
        const QRect o = Outer(box);
        const QRect a = ClientArea();
        return o.left() + o.width() == a.left() + a.width() - 1;
    };
    ASSERT_TRUE(WmWaitFor([&] { return atRight() && Heard(box); })) << RectText(Outer(box)) << " area " << RectText(client);
    const int below = Outer(box).top() - client.top();  // how far below the area's top it lies
    const auto docked = [&] { return atRight() && Outer(box).top() - ClientArea().top() == below; };
    const QRect mainBefore = frame->geometry();

    ASSERT_TRUE(DragMainWindow(120));
    ASSERT_TRUE(WmWaitFor([&] { return frame->geometry().left() > mainBefore.left() + 60 && Heard(frame.get()) && Heard(box); }))
        << "main " << RectText(frame->geometry()) << " scale " << RectText(box->geometry()) << " heard " << Heard(frame.get())
        << Heard(box);
    Grab("held-dragged.png");
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ColorBox), right) << RectText(Outer(box)) << " screen " << RectText(screen);

    const QRect dragged = frame->geometry();
    ASSERT_TRUE(DragMainWindow(mainBefore.left() - frame->geometry().left()));
    EXPECT_TRUE(WmWaitFor([&] { return frame->geometry() == mainBefore && docked() && Heard(box); }))
        << "main " << RectText(frame->geometry()) << " dragged " << RectText(dragged) << " before " << RectText(mainBefore) << " scale " << RectText(Outer(box)) << " area " << RectText(ClientArea());
    EXPECT_EQ(frame->ToolAttach(ToolWindowKind::ColorBox), right);
    Grab("held-back.png");
    frame.reset();
    EXPECT_EQ(pyr::ReadProfileInt("ColorBox", "Attach_Right", -1, app->IniPath), 1);
}

// The operator's own drag of a tool window still docks
// it near the document area's edge, and undocks it when it ends away.
TEST_P(ToolWindowOwnershipTest, TheOperatorsDragDocksAndUndocksAToolWindow) {
    Start(QRect(120, 90, 900, 640));
    QWidget* box = Tool(ToolWindowKind::ColorBox);
    const QRect client = ClientArea();
    // Dropped 5 pixels inside the right edge, well below the top.
    const auto rightGap = [&] { return ClientArea().left() + ClientArea().width() - (Outer(box).left() + Outer(box).width()); };
    ASSERT_TRUE(DragWindow(box, rightGap() - 5, 40, true));
    EXPECT_TRUE(WmWaitFor([&] {
        return frame->ToolAttach(ToolWindowKind::ColorBox) == DockAttach{0, 0, 1, 0} && rightGap() == 1 && Heard(box);
    })) << RectText(Outer(box)) << " area " << RectText(ClientArea());
    Grab("dragged-docked.png");
    // Dragged away, it is no longer docked.
    ASSERT_TRUE(DragWindow(box, -200, 0, true));
    EXPECT_TRUE(WmWaitFor([&] { return frame->ToolAttach(ToolWindowKind::ColorBox) == DockAttach{} && Heard(box); }))
        << RectText(Outer(box)) << " area " << RectText(ClientArea());
    EXPECT_GT(rightGap(), 150);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ToolWindowOwnershipTest, ::testing::Values("openbox", "icewm"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
