// The program's main window: a multiple-document frame whose document area
// holds the live, still-image, playback, chart and result windows, with the
// menus of both states (no child / a child active), the toolbar, the status
// bar and the four tool windows, which it docks to its document area. It is
// the hub of the main notification: codes sent through
// CLumekApp::SendMainNotify are applied to the active child, to every live
// window, to the windows bound to one, or to the tool windows.
//
// The child and tool windows are reached through their interfaces
// (ChildWindow.h, ToolWindow.h) and made by the creators the program supplies
// (WindowCreators.h).
//
// Threading: user-interface thread. OnMainNotify may be called from any
// thread; a call from another thread is queued to the user-interface thread.
#pragma once

#include "app/MainNotify.h"
#include "app/NormalRectHistory.h"
#include "app/ToolDocking.h"
#include "app/gui/WindowCreators.h"

#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CLumekApp;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QScreen;
class QToolBar;

// Command ids of the menus and the toolbar.
namespace MainCommand {
constexpr int NewCamera = 57600;
constexpr int LoadCameraSettings = 143;
constexpr int OpenFile = 144;
constexpr int SaveSettings = 57603;
constexpr int Close = 57602;
constexpr int Exit = 57665;
constexpr int Options = 137;
constexpr int ViewToolBar = 59392;
constexpr int ViewStatusBar = 59393;
constexpr int ToolBox = 139;
constexpr int ColorBox = 142;
constexpr int Navigator = 141;
constexpr int Thumbnails = 140;
constexpr int Fit = 138;
constexpr int About = 57664;
} // namespace MainCommand

// The longest path the windows take, in characters (their path fields hold 260
// with the terminator); longer paths are refused, never cut.
inline constexpr size_t kMaxPathChars = 259;

class CMainFrame : public QMainWindow, public MainNotifySink {
    Q_OBJECT
public:
    explicit CMainFrame(CLumekApp& app, WindowCreators creators = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The main window of the run, or null.
    static CMainFrame* Instance();

    QMdiArea* mdiArea() const { return mdi_; }
    QToolBar* toolBar() const { return toolBar_; }

    // The main notification (always 1; codes outside 1 to 28 do nothing).
    int OnMainNotify(int code, intptr_t argument) override;

    // ---- child windows ----
    // Each creates the window through its creator, titles and shows it; null
    // when no creator is given, the creator fails or a path is too long.
    LiveChild* CreateChildFrame(const LiveFromSettingsParams& params);
    LiveChild* CreateChildFrame(const LiveFromSelectionParams& params);
    ChartChild* CreateChildFrame(const ChartParams& params);
    StillImageChild* CreateChildFrame(const StillImageParams& params);
    PlaybackChild* CreateChildFrame(const PlaybackParams& params);
    ResultChild* CreateChildFrame(const ResultParams& params);

    // ".pym" and ".pyi" (any case) open a playback window, anything else a still image.
    ChildWindow* OpenFileByPath(const std::string& path);
    ChartChild* OpenChartFrame(const std::string& title, MeasureListRef list, void* shape, void* table);
    ChartChild* OpenChartTFrame(const std::string& title, MeasureListRef list, void* shape, void* table);
    ResultChild* OpenResultFrame(const std::string& title, CounterResultRef result);

    // The active child window, or null.
    ChildWindow* ActiveChild() const;
    // Every child window, topmost first.
    std::vector<ChildWindow*> Children() const;

    LiveChild* FindCaptureOfChart(const ChartChild* chart) const;
    LiveChild* FindCaptureOfResult(const ResultChild* result) const;
    // Close the curve charts / value-table charts of a measurement list, the
    // result windows of a counter result; each returns how many were told to close.
    int CloseChartsOf(MeasureListRef list);
    int CloseChartTsOf(MeasureListRef list);
    int CloseResultsOf(CounterResultRef result);
    // Stops every running live window; returns the number of live windows seen.
    int StopAllCaptures();
    // Empties every live window's target samples and binds an open offset
    // panel to the active live window (or the live window of the active chart).
    void ResetTargets();
    // Closes one child window (the close command); false when it refused.
    bool CloseChild(ChildWindow* child);

    // ---- tool windows ----
    void ToggleToolBox() { ToggleTool(ToolWindowKind::ToolBox); }
    void ToggleNavigator() { ToggleTool(ToolWindowKind::Navigator); }
    void ToggleColorBox() { ToggleTool(ToolWindowKind::ColorBox); }
    void ToggleThumbnail() { ToggleTool(ToolWindowKind::Thumbnail); }
    ToolWindow* Tool(ToolWindowKind kind) const;
    bool ToolVisible(ToolWindowKind kind) const;
    DockAttach ToolAttach(ToolWindowKind kind) const;
    // The document area in screen coordinates.
    ScreenRect ClientScreenRect() const;

    // ---- commands ----
    QAction* CommandAction(int id) const;
    // A dialog command (new camera, load camera settings, options, about)
    // served by the given handler; without one the command stays disabled.
    void SetCommandHandler(int id, std::function<void()> handler);
    // Where messages to the user go (default: a warning box).
    void SetMessageHandler(std::function<void(const QString&)> handler) { message_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ToolSlot {
        std::unique_ptr<ToolWindow> window;
        DockAttach attach;
        // Where the program itself has lately put the window's own area, the
        // latest last, until the user drags it: the window system answers
        // each of these moves in turn, some of them late, and a move to one
        // of these places is the program's, not a drag.
        std::vector<QRect> placed;
        // The window has been exposed since it was last shown.
        bool exposed = false;
        // The frame the window was laid out with since it was last shown,
        // once the window system has told it (ToolFrame).
        std::optional<QMargins> settledFrame;
        // At its place beside the main window for want of a stored one, and
        // neither dragged nor laid out by frames since: it goes there again
        // once both frames are known, the main window where the window
        // system put it.
        bool defaultPlace = false;
    };
    // How many of the program's own moves of a tool window are remembered.
    static constexpr size_t kRememberedPlaces = 8;

    void BuildActions();
    std::vector<QMenu*> BuildMenu(uint32_t menuId);
    void BuildToolBar();
    void BuildStatusBar();
    void UpdateMenuBar();
    void UpdateCommandStates();
    void UpdateViewChecks();
    void UpdateLockIndicators();
    void RunCommand(int id);
    void OpenFileCommand();
    void ShowMessage(const QString& text);

    void Dispatch(int code, intptr_t argument);
    LiveChild* OwnerOf(ChildWindow* child) const;
    LiveChild* ActiveLive() const;  // the active live window or the owner of the active chart or result
    ChildWindow* ChildFromArgument(intptr_t argument) const;
    void PublishToNavigator();
    template <class Child, class Params>
    Child* Create(const std::function<std::unique_ptr<Child>(const Params&)>& creator, const Params& params,
                  const std::string& title);
    QMdiSubWindow* AddChild(ChildWindow& child, const std::string& title);
    // Sizes and moves a new child window to its stored rectangle, cut to the
    // document area and with its title bar within reach; false (nothing
    // done) when the rectangle is too small to be a placement.
    bool PlaceStored(QMdiSubWindow* sub, const ScreenRect& stored);
    // Moves a new child window to the part of the document area the visible
    // tool windows leave free (cascading from there).
    void PlaceClearOfTools(QMdiSubWindow* sub);
    int CloseBound(ChildKind kind, const void* bound);
    bool PathFits(const std::string& path);

    ToolSlot& Slot(ToolWindowKind kind) { return tools_[static_cast<size_t>(kind)]; }
    const ToolSlot& Slot(ToolWindowKind kind) const { return tools_[static_cast<size_t>(kind)]; }
    void ToggleTool(ToolWindowKind kind);
    bool CreateTool(ToolWindowKind kind);
    void RestoreToolPlacement(ToolWindowKind kind);
    void SaveToolPlacements();
    // A tool window has moved (byWindowSystem: the window system says so):
    // a drag of the user's snaps to the document area's edges or undocks
    // the window; the window system's own moves are no drags.
    void SnapTool(ToolWindowKind kind, bool byWindowSystem);
    void FollowClientArea();
    // The frame round a shown tool window, once the window system has told it.
    std::optional<QMargins> ToolFrame(const ToolSlot& slot) const;
    // Moves a tool window so that its frame's top-left corner is at the
    // point (the frame taken as none while it is not known).
    void MoveTool(ToolSlot& slot, const QPoint& frameTopLeft);
    // Puts a tool window's own area at the rectangle.
    void PutTool(ToolSlot& slot, const QRect& area);
    // Where a tool window's own area is, or is about to be: while the window
    // system is still carrying out the program's moves, or holds the window
    // away from the latest of them (off the screen's edge), that latest one.
    QRect ToolArea(const ToolSlot& slot) const;
    // The latest of the program's remembered moves that put the window at
    // the point (rend when none did).
    static std::vector<QRect>::const_reverse_iterator ProgramsPlace(const ToolSlot& slot, const QPoint& at);
    // A shown tool window whose frame has just become known (or changed)
    // is laid out again by it: one at its default place beside the main
    // window again (once the main window's frame is known too), a docked one
    // against the document area, and every one with its title bar on the
    // screen.
    void SettleTool(ToolWindowKind kind);
    // The main window's frame, once the window system has told it (as ToolFrame).
    std::optional<QMargins> OwnFrame() const;
    // The maximise asked for at start has been carried out: the window fills
    // its screen's free part from its corner.
    bool StartMaximiseDone() const;
    // Keeps the main window's rectangle (and frame) while it is in the normal
    // state; while it is maximised, takes back what led there.
    void KeepNormalRect();
    // OwnFrame as the history of normal rectangles keeps it.
    std::optional<FrameMargins> OwnMargins() const;
    // The rectangle the main window comes back to from maximised.
    QRect NormalRect() const;
    bool OnSomeScreen(const ScreenRect& rect) const;
    // A screen's available part less a tool window's frame.
    QRect FreeScreenPart(const QScreen* on, const QWidget* tool) const;

    CLumekApp& app_;
    WindowCreators creators_;
    QMdiArea* mdi_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    std::array<QLabel*, 3> lockLabels_{};
    std::map<int, QAction*> actions_;
    std::map<int, std::function<void()>> handlers_;
    std::vector<QMenu*> noChildMenus_;
    std::vector<QMenu*> childMenus_;
    bool childMenusShown_ = false;
    std::array<ToolSlot, kToolWindowKinds> tools_;
    // The document area's screen rectangle at the last move or resize; right
    // and bottom -2 before the first showing, -1 for "take the next one as it is".
    ScreenRect lastClientRect_{-2, -2, -2, -2};
    bool firstShowDone_ = false;
    // Maximised at start, and the window system has not carried it out yet:
    // the tool windows' stored places are already the maximised window's,
    // so none follows the document area (nor docks against it) before.
    bool startMaximise_ = false;
    bool exposed_ = false;  // the main window has been exposed
    bool ownerManaged_ = false;  // exposed once: the window manager knows it as the tool windows' owner
    bool ownFrameKnown_ = false;  // its frame and place were known once (the tool windows were laid out then)
    // The main window's last rectangles in the normal state.
    NormalRectHistory normalRects_;
    std::function<void(const QString&)> message_;
    std::unique_ptr<QObject> lockKeyWatch_;  // the lock keys' indicators follow every window's keys
};
