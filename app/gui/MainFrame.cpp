#include "app/gui/MainFrame.h"

#include "app/LumekApp.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/ColorBoxDlg.h"
#include "app/gui/NavigatorDlg.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/LockKeys.h"
#include "app/gui/OwnedWindowHints.h"
#include "app/gui/ToolBarArt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMoveEvent>
#include <QScreen>
#include <QWindow>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QThread>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {

CMainFrame* g_mainFrame = nullptr;

constexpr uint32_t kNoChildMenuId = 128;
constexpr uint32_t kChildMenuId = 133;
constexpr int kViewMenuPosition = 2;

constexpr uint32_t kOpenTitleId = 5901;
constexpr uint32_t kOpenFilterId = 5902;
constexpr uint32_t kOpenInitialId = 5903;
constexpr uint32_t kPathTooLongId = 5904;
constexpr uint32_t kIdleMessageId = 57345;
constexpr uint32_t kLockTextIds[3] = {59137, 59138, 59139};  // caps, num, scroll

// Toolbar buttons in order; 0 is a separator.
constexpr int kToolBarButtons[] = {
    MainCommand::NewCamera, MainCommand::LoadCameraSettings, MainCommand::OpenFile, MainCommand::SaveSettings, 0,
    MainCommand::ToolBox,   MainCommand::ColorBox,           MainCommand::Navigator, MainCommand::Thumbnails, 0,
    MainCommand::About,
};
constexpr int kButtonWidth = 33;
constexpr int kButtonHeight = 32;

constexpr int kAllCommands[] = {
    MainCommand::NewCamera,   MainCommand::LoadCameraSettings, MainCommand::OpenFile,    MainCommand::SaveSettings,
    MainCommand::Close,       MainCommand::Exit,               MainCommand::Options,     MainCommand::ViewToolBar,
    MainCommand::ViewStatusBar, MainCommand::ToolBox,          MainCommand::ColorBox,    MainCommand::Navigator,
    MainCommand::Thumbnails,  MainCommand::Fit,                MainCommand::About,
};
constexpr int kDialogCommands[] = {MainCommand::NewCamera, MainCommand::LoadCameraSettings, MainCommand::Options,
                                   MainCommand::About};

constexpr int kPaletteCount = 5;        // colour tables 0 to 4
constexpr int kFitToPicture = -2;       // the fit operations' "as the picture is"
constexpr int kLongNucCameraType = 13;  // its NUC keeps the camera button locked
constexpr int kLongNucLockMs = 6000;
// A restored window must show at least this much of itself on some screen.
constexpr int kMinVisiblePixels = 16;
// The states in which the main window is not at its normal rectangle.
constexpr Qt::WindowStates kLarge = Qt::WindowMaximized | Qt::WindowFullScreen;
// The main window's size at the first start (no stored placement).
constexpr int kMainWindowWidth = 1024;
constexpr int kMainWindowHeight = 768;

ScreenRect ToScreen(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQRect(const ScreenRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// Titles are plain text: Qt's modification mark "[*]" is escaped.
QString PlainTitle(const std::string& text) {
    QString title = QString::fromStdString(text);
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return title;
}

size_t Utf8Chars(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The file name after the last folder separator.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string StemOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

ChildWindow* ChildOf(QMdiSubWindow* sub) { return sub ? dynamic_cast<ChildWindow*>(sub->widget()) : nullptr; }

QMdiSubWindow* SubWindowOf(ChildWindow* child) {
    QWidget* w = child ? child->Widget() : nullptr;
    return w ? qobject_cast<QMdiSubWindow*>(w->parentWidget()) : nullptr;
}

// The part of a child window's title bar that can be taken hold of to move
// it (the label, beside the icon and the buttons), from the window's left
// edge, as the window's style lays the bar out at its present width.
std::pair<int, int> TitleGrip(const QMdiSubWindow* sub) {
    const QStyle* style = sub->style();
    QStyleOptionTitleBar bar;
    bar.initFrom(sub);
    bar.subControls = QStyle::SC_All;
    bar.titleBarFlags = sub->windowFlags();
    bar.titleBarState = int(sub->windowState());
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
    const int height = style->pixelMetric(QStyle::PM_TitleBarHeight, &bar, sub);
    bar.rect = QRect(border, border, sub->width() - 2 * border, height);
    const QRect label = style->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, sub);
    return {label.left(), label.left() + label.width()};
}

// The frame round a shown top-level window, once the window is on the screen
// (exposed). Before that a window manager may still be building the frame
// round it: the window then lies at the frame's corner, with a part of the
// frame or none, and the margins read then are not its frame's.
std::optional<QMargins> KnownFrame(const QWidget* w, bool exposed) {
    const QWindow* handle = w ? w->windowHandle() : nullptr;
    if (handle == nullptr || !w->isVisible() || !exposed) return std::nullopt;
    return handle->frameMargins();
}

// The lock keys' state follows every key pressed in any window of the
// program and the program's activation. An application-wide filter of its
// own, so that the main window's filter meets each event of the windows it
// watches once.
class LockKeyWatch final : public QObject {
public:
    explicit LockKeyWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        qApp->installEventFilter(this);
    }
    ~LockKeyWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock) changed_();
        } else if (event->type() == QEvent::ApplicationActivate) {
            changed_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> changed_;
};

bool IsChart(const ChildWindow* c) {
    return c && (c->Kind() == ChildKind::Chart || c->Kind() == ChildKind::ValueTableChart);
}

// The colour scale window as the main window's tool window.
class ColorBoxTool final : public ColorBoxWindow {
public:
    explicit ColorBoxTool(QWidget* owner) : box_(std::make_unique<CColorBoxDlg>(owner)) {}
    QWidget* Widget() override { return box_.get(); }
    void Refresh() override { box_->Refresh(); }
    void ReloadColorTable() override { box_->ReloadColorTable(); }

private:
    std::unique_ptr<CColorBoxDlg> box_;
};

// The navigator as the main window's tool window.
class NavigatorTool final : public ToolWindow {
public:
    explicit NavigatorTool(QWidget* owner) : nav_(std::make_unique<CNavigatorDlg>(owner)) {}
    QWidget* Widget() override { return nav_.get(); }

private:
    std::unique_ptr<CNavigatorDlg> nav_;
};

} // namespace

CMainFrame* CMainFrame::Instance() { return g_mainFrame; }

CMainFrame::CMainFrame(CLumekApp& app, WindowCreators creators, QWidget* parent)
    : QMainWindow(parent), app_(app), creators_(std::move(creators)) {
    g_mainFrame = this;
    if (!creators_.colorBox)
        creators_.colorBox = [](QWidget* owner) { return std::make_unique<ColorBoxTool>(owner); };
    if (!creators_.navigator)
        creators_.navigator = [](QWidget* owner) { return std::make_unique<NavigatorTool>(owner); };
    // The about box is the main window's own.
    handlers_[MainCommand::About] = [this] {
        CAboutDlg about(this);
        about.exec();
    };
    setWindowTitle(QStringLiteral("Pyravelle"));
    setWindowIcon(ProgramIcon());  // the child windows show it too
    mdi_ = new QMdiArea(this);
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A child that closes hands on to the one next below it on the screen.
    mdi_->setActivationOrder(QMdiArea::StackingOrder);
    setCentralWidget(mdi_);
    // The first size, within the screen's free part.
    const QRect free = screen() ? screen()->availableGeometry() : QRect(0, 0, kMainWindowWidth, kMainWindowHeight);
    resize(std::min(kMainWindowWidth, free.width()), std::min(kMainWindowHeight, free.height()));

    BuildActions();
    noChildMenus_ = BuildMenu(kNoChildMenuId);
    childMenus_ = BuildMenu(kChildMenuId);
    BuildToolBar();
    BuildStatusBar();
    childMenusShown_ = true;  // forces the first UpdateMenuBar to fill the bar
    UpdateMenuBar();
    UpdateCommandStates();
    UpdateViewChecks();

    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        UpdateMenuBar();
        UpdateCommandStates();
        if (ChildWindow* child = ChildOf(sub)) child->OnActivated();
    });
    mdi_->installEventFilter(this);
    lockKeyWatch_ = std::make_unique<LockKeyWatch>([this] { UpdateLockIndicators(); });
    setAcceptDrops(true);

    app_.MdiClientWnd = mdi_;
    app_.SetMainNotifySink(this);
}

CMainFrame::~CMainFrame() {
    if (g_mainFrame == this) g_mainFrame = nullptr;
    if (app_.GetMainNotifySink() == this) app_.SetMainNotifySink(nullptr);
    if (app_.MdiClientWnd == mdi_) app_.MdiClientWnd = nullptr;
    lockKeyWatch_.reset();
    mdi_->removeEventFilter(this);
    if (QWindow* handle = windowHandle()) handle->removeEventFilter(this);
    disconnect(mdi_, nullptr, this, nullptr);
    // The tool windows go first, each keeping its placement; then the main window's own.
    SaveToolPlacements();
    for (ToolSlot& slot : tools_) {
        if (QWidget* w = slot.window ? slot.window->Widget() : nullptr) {
            w->removeEventFilter(this);
            if (QWindow* handle = w->windowHandle()) handle->removeEventFilter(this);
        }
        slot.window.reset();
    }
    if (firstShowDone_)
        SaveWindowPlacement(kMainWindowSection, isMaximized(), ToScreen(NormalRect()), DockAttach{}, app_.IniPath);
}

// ---------------------------------------------------------------- commands

void CMainFrame::BuildActions() {
    for (int id : kAllCommands) {
        auto* action = new QAction(this);
        action->setData(id);
        // "prompt\ntip": the prompt goes to the status bar, the tip to the tool tip.
        const QString texts = QString::fromStdString(app_.LoadString(static_cast<uint32_t>(id)));
        const qsizetype nl = texts.indexOf(QLatin1Char('\n'));
        action->setStatusTip(nl < 0 ? texts : texts.left(nl));
        if (nl >= 0) action->setToolTip(texts.mid(nl + 1));
        action->setIcon(QIcon(ToolBarPicture(id)));
        action->setIconVisibleInMenu(false);
        switch (id) {
        case MainCommand::ViewToolBar:
        case MainCommand::ViewStatusBar:
        case MainCommand::ToolBox:
        case MainCommand::ColorBox:
        case MainCommand::Navigator:
        case MainCommand::Thumbnails:
            action->setCheckable(true);
            break;
        default:
            break;
        }
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        addAction(action);  // shortcuts work whichever menu is shown
        actions_[id] = action;
    }
}

std::vector<QMenu*> CMainFrame::BuildMenu(uint32_t menuId) {
    std::vector<QMenu*> top;
    const std::string* description = app_.LoadMenu(menuId);
    if (description == nullptr) return top;
    std::vector<QMenu*> stack;
    for (const MenuItem& item : ParseMenu(*description)) {
        switch (item.kind) {
        case MenuItem::Popup: {
            const QString title = QString::fromStdString(item.text);
            QMenu* menu = stack.empty() ? new QMenu(title, this) : stack.back()->addMenu(title);
            if (stack.empty()) top.push_back(menu);
            stack.push_back(menu);
            break;
        }
        case MenuItem::Item: {
            if (stack.empty()) break;
            const QString text = QString::fromStdString(item.text);
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            QAction* action = CommandAction(static_cast<int>(item.id));
            if (action == nullptr) {  // an id no command serves
                action = new QAction(this);
                action->setData(static_cast<int>(item.id));
                action->setEnabled(false);
            }
            if (action->text().isEmpty()) {
                action->setText(tab < 0 ? text : text.left(tab));
                if (tab >= 0) action->setShortcut(QKeySequence(text.mid(tab + 1)));
            }
            stack.back()->addAction(action);
            break;
        }
        case MenuItem::Separator:
            if (!stack.empty()) stack.back()->addSeparator();
            break;
        case MenuItem::End:
            if (!stack.empty()) stack.pop_back();
            break;
        }
    }
    if (top.size() > static_cast<size_t>(kViewMenuPosition))
        connect(top[kViewMenuPosition], &QMenu::aboutToShow, this, &CMainFrame::UpdateViewChecks);
    return top;
}

void CMainFrame::BuildToolBar() {
    QAction* toggle = CommandAction(MainCommand::ViewToolBar);
    toolBar_ = new QToolBar(toggle ? toggle->toolTip() : QString(), this);
    toolBar_->setObjectName(QStringLiteral("MainToolBar"));
    toolBar_->setMovable(true);  // with its gripper
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(kToolBarPictureWidth, kToolBarPictureHeight));
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int id : kToolBarButtons) {
        if (id == 0) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* action = CommandAction(id);
        toolBar_->addAction(action);
        if (QWidget* button = toolBar_->widgetForAction(action)) button->setFixedSize(kButtonWidth, kButtonHeight);
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    connect(toolBar_, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateViewChecks);
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    auto* idle = new QLabel(QString::fromStdString(app_.LoadString(kIdleMessageId)), bar);
    bar->addWidget(idle, 1);
    for (size_t i = 0; i < lockLabels_.size(); ++i) {
        auto* label = new QLabel(bar);
        label->setAlignment(Qt::AlignCenter);
        const QString text = QString::fromStdString(app_.LoadString(kLockTextIds[i]));
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 12);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(label);
        lockLabels_[i] = label;
    }
    UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators() {
    const LockKeyState state = ReadLockKeys();
    const bool on[3] = {state.caps, state.num, state.scroll};
    for (size_t i = 0; i < lockLabels_.size(); ++i)
        lockLabels_[i]->setText(state.known && on[i] ? QString::fromStdString(app_.LoadString(kLockTextIds[i]))
                                                     : QString());
}

QAction* CMainFrame::CommandAction(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler) {
    if (std::find(std::begin(kDialogCommands), std::end(kDialogCommands), id) == std::end(kDialogCommands)) return;
    if (handler)
        handlers_[id] = std::move(handler);
    else
        handlers_.erase(id);
    UpdateCommandStates();
}

void CMainFrame::UpdateMenuBar() {
    const bool child = ActiveChild() != nullptr;
    if (child == childMenusShown_) return;
    childMenusShown_ = child;
    menuBar()->clear();
    for (QMenu* menu : child ? childMenus_ : noChildMenus_) menuBar()->addMenu(menu);
}

void CMainFrame::UpdateCommandStates() {
    auto enable = [&](int id, bool on) {
        if (QAction* a = CommandAction(id)) a->setEnabled(on);
    };
    for (int id : kDialogCommands) enable(id, handlers_.count(id) != 0);
    enable(MainCommand::OpenFile, creators_.stillImage || creators_.playback);
    ChildWindow* active = ActiveChild();
    const ChildKind kind = active ? active->Kind() : ChildKind::Result;
    enable(MainCommand::SaveSettings, active && kind == ChildKind::Live);
    enable(MainCommand::Close, active != nullptr);
    enable(MainCommand::Fit, active && (kind == ChildKind::Live || kind == ChildKind::StillImage));
    enable(MainCommand::Exit, true);
    enable(MainCommand::ViewToolBar, true);
    enable(MainCommand::ViewStatusBar, true);
    enable(MainCommand::ToolBox, bool(creators_.toolBox));
    enable(MainCommand::Thumbnails, bool(creators_.thumbnail));
    enable(MainCommand::Navigator, bool(creators_.navigator));
    enable(MainCommand::ColorBox, bool(creators_.colorBox));
}

void CMainFrame::UpdateViewChecks() {
    auto check = [&](int id, bool on) {
        if (QAction* a = CommandAction(id)) a->setChecked(on);
    };
    check(MainCommand::ViewToolBar, toolBar_ && !toolBar_->isHidden());
    check(MainCommand::ViewStatusBar, !statusBar()->isHidden());
    check(MainCommand::ToolBox, ToolVisible(ToolWindowKind::ToolBox));
    check(MainCommand::ColorBox, ToolVisible(ToolWindowKind::ColorBox));
    check(MainCommand::Navigator, ToolVisible(ToolWindowKind::Navigator));
    check(MainCommand::Thumbnails, ToolVisible(ToolWindowKind::Thumbnail));
}

void CMainFrame::RunCommand(int id) {
    switch (id) {
    case MainCommand::NewCamera:
    case MainCommand::LoadCameraSettings:
    case MainCommand::Options:
    case MainCommand::About:
        if (const auto it = handlers_.find(id); it != handlers_.end()) {
            const std::function<void()> handler = it->second;  // may replace itself
            handler();
        }
        break;
    case MainCommand::OpenFile:
        OpenFileCommand();
        break;
    case MainCommand::SaveSettings:
        if (ChildWindow* c = ActiveChild(); c && c->Kind() == ChildKind::Live)
            static_cast<LiveChild*>(c)->SaveSettingsFile();
        break;
    case MainCommand::Close:
        if (ChildWindow* c = ActiveChild()) CloseChild(c);
        break;
    case MainCommand::Exit:
        close();
        break;
    case MainCommand::ViewToolBar:
        toolBar_->setVisible(toolBar_->isHidden());
        break;
    case MainCommand::ViewStatusBar:
        statusBar()->setVisible(statusBar()->isHidden());
        break;
    case MainCommand::ToolBox:
        ToggleToolBox();
        break;
    case MainCommand::ColorBox:
        ToggleColorBox();
        break;
    case MainCommand::Navigator:
        ToggleNavigator();
        break;
    case MainCommand::Thumbnails:
        ToggleThumbnail();
        break;
    case MainCommand::Fit:
        if (ChildWindow* c = ActiveChild()) {
            if (c->Kind() == ChildKind::Live)
                static_cast<LiveChild*>(c)->FitWindowToImage(kFitToPicture, kFitToPicture);
            else if (c->Kind() == ChildKind::StillImage)
                static_cast<StillImageChild*>(c)->FitWindow(kFitToPicture, kFitToPicture);
        }
        break;
    default:
        break;
    }
    UpdateViewChecks();
}

void CMainFrame::OpenFileCommand() {
    // The dialog opens in the recording folder: the initial name is the
    // folder put into the text's "%s" (inserted as plain text).
    std::string initial = app_.LoadString(kOpenInitialId);
    const size_t at = initial.find("%s");
    if (at == std::string::npos)
        initial = app_.RecSettings.szDir + "/*";
    else
        initial.replace(at, 2, app_.RecSettings.szDir);
    std::string chosen = initial;
    if (ShowFileDialog(this, &chosen, app_.LoadString(kOpenTitleId), app_.LoadString(kOpenFilterId), 1) == 1)
        OpenFileByPath(chosen);
}

void CMainFrame::ShowMessage(const QString& text) {
    if (message_)
        message_(text);
    else
        QMessageBox::warning(this, QStringLiteral("Pyravelle"), text);
}

// ---------------------------------------------------------------- child windows

ChildWindow* CMainFrame::ActiveChild() const {
    QMdiSubWindow* sub = mdi_->currentSubWindow();
    if (sub == nullptr) sub = mdi_->activeSubWindow();
    return ChildOf(sub);
}

std::vector<ChildWindow*> CMainFrame::Children() const {
    std::vector<ChildWindow*> out;
    ChildWindow* active = ActiveChild();
    if (active) out.push_back(active);
    const QList<QMdiSubWindow*> stack = mdi_->subWindowList(QMdiArea::StackingOrder);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ChildWindow* child = ChildOf(*it);
        if (child && child != active) out.push_back(child);
    }
    return out;
}

QMdiSubWindow* CMainFrame::AddChild(ChildWindow& child, const std::string& title) {
    QWidget* widget = child.Widget();
    widget->setWindowTitle(PlainTitle(title));
    // The size the window asked for, kept inside its frame.
    const QSize asked = widget->testAttribute(Qt::WA_Resized) ? widget->size() : QSize();
    QMdiSubWindow* sub = mdi_->addSubWindow(widget);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(PlainTitle(title));
    // Size and place come before the showing, for every window alike: a
    // window shown maximised (because the active one is) keeps them as its
    // normal place, and one stored maximised comes back over them.
    sub->ensurePolished();
    if (asked.isValid()) sub->resize(asked + sub->size() - sub->contentsRect().size());
    const std::optional<ChildPlacement> stored = child.StoredPlacement();
    if (!stored || !PlaceStored(sub, stored->normal)) PlaceClearOfTools(sub);
    sub->show();
    if (stored && stored->maximized) sub->showMaximized();
    mdi_->setActiveSubWindow(sub);
    UpdateMenuBar();
    UpdateCommandStates();
    return sub;
}

bool CMainFrame::PlaceStored(QMdiSubWindow* sub, const ScreenRect& stored) {
    const int64_t w = int64_t(stored.right) - stored.left, h = int64_t(stored.bottom) - stored.top;
    const QSize least = sub->minimumSizeHint().expandedTo(QSize(kLeastPlacedChildSize, kLeastPlacedChildSize));
    if (w < least.width() || h < least.height()) return false;  // the window keeps its own size
    // Never larger than the document area, and never out of reach.
    const QWidget* area = mdi_->viewport();
    const int width = int(std::min<int64_t>(w, std::max(area->width(), least.width())));
    const int height = int(std::min<int64_t>(h, std::max(area->height(), least.height())));
    sub->resize(width, height);
    const auto [gripLeft, gripRight] = TitleGrip(sub);
    const ScreenRect at = KeepTitleReachable({stored.left, stored.top, stored.left + width, stored.top + height},
                                             {0, 0, area->width(), area->height()}, gripLeft, gripRight);
    sub->move(at.left, at.top);
    return true;
}

void CMainFrame::PlaceClearOfTools(QMdiSubWindow* sub) {
    QWidget* area = mdi_->viewport();
    std::vector<ScreenRect> tools;
    for (const ToolSlot& slot : tools_) {
        QWidget* w = slot.window ? slot.window->Widget() : nullptr;
        if (w == nullptr || !w->isVisible()) continue;
        const QRect g = w->frameGeometry();
        const QPoint at = area->mapFromGlobal(g.topLeft());
        tools.push_back({at.x(), at.y(), at.x() + g.width(), at.y() + g.height()});
    }
    std::vector<ScreenPoint> corners;
    for (QMdiSubWindow* other : mdi_->subWindowList()) {
        if (other == sub || !other->isVisible() || other->isMaximized() || other->isMinimized()) continue;
        corners.push_back({other->x(), other->y()});
    }
    const ScreenPoint at = PlaceChildClearOfTools(sub->width(), sub->height(), {0, 0, area->width(), area->height()},
                                                  tools, corners);
    sub->move(at.x, at.y);
}

template <class Child, class Params>
Child* CMainFrame::Create(const std::function<std::unique_ptr<Child>(const Params&)>& creator, const Params& params,
                          const std::string& title) {
    if (!creator) return nullptr;
    std::unique_ptr<Child> child = creator(params);
    if (!child || child->Widget() == nullptr) return nullptr;
    Child* raw = child.release();  // the document area owns it from here
    if constexpr (std::is_same_v<Child, LiveChild>)
        AddChild(*raw, raw->CameraName());
    else
        AddChild(*raw, title);
    return raw;
}

bool CMainFrame::PathFits(const std::string& path) {
    if (Utf8Chars(path) <= kMaxPathChars) return true;
    ShowMessage(QString::fromStdString(app_.LoadString(kPathTooLongId)) + QLatin1Char('\n') +
                QString::fromStdString(path));
    return false;
}

LiveChild* CMainFrame::CreateChildFrame(const LiveFromSettingsParams& params) {
    if (!PathFits(params.settingsPath)) return nullptr;
    return Create(creators_.liveFromSettings, params, std::string());
}

LiveChild* CMainFrame::CreateChildFrame(const LiveFromSelectionParams& params) {
    return Create(creators_.liveFromSelection, params, std::string());
}

ChartChild* CMainFrame::CreateChildFrame(const ChartParams& params) {
    return Create(creators_.chart, params, params.title);
}

StillImageChild* CMainFrame::CreateChildFrame(const StillImageParams& params) {
    if (!PathFits(params.path)) return nullptr;
    return Create(creators_.stillImage, params, params.path);
}

PlaybackChild* CMainFrame::CreateChildFrame(const PlaybackParams& params) {
    if (!PathFits(params.path)) return nullptr;
    return Create(creators_.playback, params, StemOf(params.path));
}

ResultChild* CMainFrame::CreateChildFrame(const ResultParams& params) {
    return Create(creators_.result, params, params.title);
}

ChildWindow* CMainFrame::OpenFileByPath(const std::string& path) {
    const std::string ext = LowerAscii(ExtensionOf(path));
    if (ext == ".pym" || ext == ".pyi") return CreateChildFrame(PlaybackParams{path});
    return CreateChildFrame(StillImageParams{path});
}

ChartChild* CMainFrame::OpenChartFrame(const std::string& title, MeasureListRef list, void* shape, void* table) {
    return CreateChildFrame(ChartParams{false, title, list, shape, table, app_.Emissivity});
}

ChartChild* CMainFrame::OpenChartTFrame(const std::string& title, MeasureListRef list, void* shape, void* table) {
    return CreateChildFrame(ChartParams{true, title, list, shape, table, app_.Emissivity});
}

ResultChild* CMainFrame::OpenResultFrame(const std::string& title, CounterResultRef result) {
    return CreateChildFrame(ResultParams{title, result});
}

LiveChild* CMainFrame::FindCaptureOfChart(const ChartChild* chart) const {
    if (chart == nullptr || chart->MeasureList() == nullptr) return nullptr;
    for (ChildWindow* c : Children())
        if (c->Kind() == ChildKind::Live && static_cast<LiveChild*>(c)->MeasureList() == chart->MeasureList())
            return static_cast<LiveChild*>(c);
    return nullptr;
}

LiveChild* CMainFrame::FindCaptureOfResult(const ResultChild* result) const {
    if (result == nullptr || result->CounterResult() == nullptr) return nullptr;
    for (ChildWindow* c : Children())
        if (c->Kind() == ChildKind::Live && static_cast<LiveChild*>(c)->CounterResult() == result->CounterResult())
            return static_cast<LiveChild*>(c);
    return nullptr;
}

LiveChild* CMainFrame::OwnerOf(ChildWindow* child) const {
    if (IsChart(child)) return FindCaptureOfChart(static_cast<ChartChild*>(child));
    if (child && child->Kind() == ChildKind::Result) return FindCaptureOfResult(static_cast<ResultChild*>(child));
    return nullptr;
}

LiveChild* CMainFrame::ActiveLive() const {
    ChildWindow* active = ActiveChild();
    if (active && active->Kind() == ChildKind::Live) return static_cast<LiveChild*>(active);
    return OwnerOf(active);
}

bool CMainFrame::CloseChild(ChildWindow* child) {
    QPointer<QMdiSubWindow> sub = SubWindowOf(child);
    if (!sub) return false;
    return sub->close();
}

int CMainFrame::CloseBound(ChildKind kind, const void* bound) {
    if (bound == nullptr) return 0;
    // A snapshot of the windows, each reached again through a guarded pointer:
    // a close may close or destroy other windows.
    std::vector<QPointer<QMdiSubWindow>> subs;
    for (ChildWindow* c : Children()) subs.emplace_back(SubWindowOf(c));
    int count = 0;
    for (const QPointer<QMdiSubWindow>& sub : subs) {
        if (!sub) continue;
        ChildWindow* c = ChildOf(sub);
        if (c == nullptr || c->Kind() != kind) continue;
        const void* of = kind == ChildKind::Result ? static_cast<ResultChild*>(c)->CounterResult()
                                                   : static_cast<ChartChild*>(c)->MeasureList();
        if (of != bound) continue;
        ++count;
        sub->close();
    }
    return count;
}

int CMainFrame::CloseChartsOf(MeasureListRef list) { return CloseBound(ChildKind::Chart, list); }

int CMainFrame::CloseChartTsOf(MeasureListRef list) { return CloseBound(ChildKind::ValueTableChart, list); }

int CMainFrame::CloseResultsOf(CounterResultRef result) { return CloseBound(ChildKind::Result, result); }

int CMainFrame::StopAllCaptures() {
    std::vector<QPointer<QMdiSubWindow>> subs;
    for (ChildWindow* c : Children()) subs.emplace_back(SubWindowOf(c));
    int seen = 0;
    for (const QPointer<QMdiSubWindow>& sub : subs) {
        ChildWindow* c = sub ? ChildOf(sub) : nullptr;
        if (c == nullptr || c->Kind() != ChildKind::Live) continue;
        ++seen;
        auto* live = static_cast<LiveChild*>(c);
        if (live->CameraRunning()) live->StopCapture();
    }
    return seen;
}

void CMainFrame::ResetTargets() {
    for (ChildWindow* c : Children())
        if (c->Kind() == ChildKind::Live) static_cast<LiveChild*>(c)->ClearTargetSamples();
    if (app_.OffsetPanel != nullptr && creators_.bindOffsetPanel) {
        LiveChild* live = ActiveLive();
        creators_.bindOffsetPanel(live ? live->CounterBlock() : nullptr);
    }
}

ChildWindow* CMainFrame::ChildFromArgument(intptr_t argument) const {
    for (ChildWindow* c : Children())
        if (reinterpret_cast<intptr_t>(c) == argument || reinterpret_cast<intptr_t>(c->Widget()) == argument)
            return c;
    return nullptr;
}

void CMainFrame::PublishToNavigator() {
    ChildWindow* active = ActiveChild();
    if (active == nullptr) return;
    switch (active->Kind()) {
    case ChildKind::Live:
        static_cast<LiveChild*>(active)->UpdateNavigatorImage();
        break;
    case ChildKind::StillImage:
        static_cast<StillImageChild*>(active)->PublishViewLink();
        break;
    case ChildKind::Playback:
        static_cast<PlaybackChild*>(active)->PublishViewLink();
        break;
    case ChildKind::Chart:
    case ChildKind::ValueTableChart:
        if (LiveChild* owner = OwnerOf(active)) owner->UpdateNavigatorImage();
        break;
    case ChildKind::Result:
        break;
    }
}

// ---------------------------------------------------------------- notification

int CMainFrame::OnMainNotify(int code, intptr_t argument) {
    if (code < kFirstMainNotifyCode || code > kLastMainNotifyCode) return 1;
    if (QThread::currentThread() != thread()) {
        // Never run on the caller's thread: the user-interface thread takes it.
        QMetaObject::invokeMethod(this, [this, code, argument] { Dispatch(code, argument); }, Qt::QueuedConnection);
        return 1;
    }
    Dispatch(code, argument);
    return 1;
}

void CMainFrame::Dispatch(int code, intptr_t argument) {
    ChildWindow* active = ActiveChild();
    const ChildKind kind = active ? active->Kind() : ChildKind::Result;
    LiveChild* live = active && kind == ChildKind::Live ? static_cast<LiveChild*>(active) : nullptr;
    StillImageChild* still = active && kind == ChildKind::StillImage ? static_cast<StillImageChild*>(active) : nullptr;
    PlaybackChild* play = active && kind == ChildKind::Playback ? static_cast<PlaybackChild*>(active) : nullptr;
    ChartChild* chart = active && kind == ChildKind::Chart ? static_cast<ChartChild*>(active) : nullptr;
    const bool result = active && kind == ChildKind::Result;
    LiveChild* owner = IsChart(active) || result ? OwnerOf(active) : nullptr;
    LiveChild* target = live ? live : owner;  // the live window, or the owner of a chart or result

    auto togglePlay = [](PlaybackChild* p) {
        if (p->IsPlaying())
            p->Pause();
        else
            p->Play();
    };
    auto publishPalette = [this](int index) {
        app_.ColorBoxLink.Palette = index;
        if (auto* box = static_cast<ColorBoxWindow*>(Tool(ToolWindowKind::ColorBox))) box->ReloadColorTable();
    };

    switch (code) {
    case NotifyToggleCapture:
        if (target) {
            target->SendLanMode(0);
            if (target->CameraRunning())
                target->StopCapture();
            else
                target->StartCapture();
        } else if (play) {
            togglePlay(play);
        }
        break;
    case NotifySetTriggerMode:
        if (target) {
            if (target->CameraRunning()) target->SendLanMode(static_cast<int>(argument));
        } else if (play) {
            togglePlay(play);
        }
        break;
    case NotifyRunNuc:
        if (target) {
            target->ExecuteNuc();
            if (target->CameraType() == kLongNucCameraType && ToolVisible(ToolWindowKind::ToolBox))
                static_cast<ToolBoxWindow*>(Tool(ToolWindowKind::ToolBox))->StartCaptureLock(kLongNucLockMs);
        }
        break;
    case NotifyZoom:
        if (target)
            target->SetZoom(static_cast<int>(argument));
        else if (still)
            still->SetZoom(static_cast<int>(argument));
        else if (play)
            play->SetZoom(static_cast<int>(argument));
        break;
    case NotifyRefreshView:
        if (target)
            target->ScrollFromNavigator();
        else if (still)
            still->Refresh();
        else if (play)
            play->Refresh();
        break;
    case NotifyFitWindow:
        if (target)
            target->FitWindowToImage(kFitToPicture, kFitToPicture);
        else if (still)
            still->FitWindow(kFitToPicture, kFitToPicture);
        else if (play)
            play->FitWindow(kFitToPicture, kFitToPicture);
        break;
    case NotifyCyclePalette:
        if (target) {
            const int index = (target->PaletteIndex() + 1) % kPaletteCount;
            target->SetPaletteIndex(index);
            target->UpdateNavigatorImage();
            target->LoadPalette();
            publishPalette(index);
        } else if (play) {
            const int index = (play->PaletteIndex() + 1) % kPaletteCount;
            play->SetPaletteIndex(index);
            play->PublishViewLink();
            play->LoadPalette();
            play->RefreshPalette();
            publishPalette(index);
        }
        break;
    case NotifyOpenSettings:
        if (live)
            live->OnSettings();
        else if (chart)
            chart->OnSettings();
        break;
    case NotifySave:
        if (live)
            live->SaveImageAs();
        else if (still)
            still->OnSaveAs();
        else if (chart)
            chart->OnSave();
        else if (play)
            play->OnSave();
        break;
    case NotifyRecord:
        if (live)
            live->ToggleRecording();
        else if (play)
            play->ExportAvi();
        break;
    case NotifyLoadMeasureFile:
        if (live)
            live->OpenMeasureFile();
        else if (chart && owner)
            owner->OpenMeasureFile();
        else if (play)
            play->OnLoadMeasureFile();
        break;
    case NotifyToggleCounter:
        if (live)
            live->ToggleCounter();
        else if ((chart || result) && owner)
            owner->ToggleCounter();
        break;
    case NotifyToggleReferenceImage:
        if (target) target->ToggleReferenceFrame();
        break;
    case NotifyPlaybackPalette:
        if (play) play->RefreshPalette();
        break;
    case NotifyPlayPause:
        if (play) {
            if (argument != 0)
                play->Play();
            else if (play->IsPlaying())
                play->Pause();
        }
        break;
    case NotifySeekFrame:
        if (play) play->SeekFrame(static_cast<int>(argument));
        break;
    case NotifyStepSpeed:
        if (play) play->StepSpeed(static_cast<int>(argument));
        break;
    case NotifyJump:
        if (play) play->Jump(static_cast<int>(argument));
        break;
    case NotifyCloseCharts:
        CloseChartsOf(reinterpret_cast<MeasureListRef>(argument));
        break;
    case NotifyCloseChartTs:
        CloseChartTsOf(reinterpret_cast<MeasureListRef>(argument));
        break;
    case NotifyCloseResults:
        CloseResultsOf(reinterpret_cast<CounterResultRef>(argument));
        break;
    case NotifyChildActivated:
        if (ChildWindow* sender = ChildFromArgument(argument))
            if (LiveChild* of = OwnerOf(sender)) of->UpdateNavigatorImage();
        break;
    case NotifyStopAllCaptures:
        StopAllCaptures();
        break;
    case NotifyResetTargets:
        ResetTargets();
        break;
    case NotifyRefreshToolBox:
        if (ToolVisible(ToolWindowKind::ToolBox)) Tool(ToolWindowKind::ToolBox)->Widget()->update();
        break;
    case NotifyApplyButtonStates:
        if (ToolVisible(ToolWindowKind::ToolBox))
            static_cast<ToolBoxWindow*>(Tool(ToolWindowKind::ToolBox))->ApplyButtonStates();
        break;
    case NotifyDisableToolBox:
        if (ToolVisible(ToolWindowKind::ToolBox))
            static_cast<ToolBoxWindow*>(Tool(ToolWindowKind::ToolBox))->DisableAllButtons();
        else
            std::fill(std::begin(app_.ToolButtonState), std::end(app_.ToolButtonState), 0);  // for its next showing
        break;
    case NotifyRefreshColorBox:
        if (ToolVisible(ToolWindowKind::ColorBox))
            static_cast<ColorBoxWindow*>(Tool(ToolWindowKind::ColorBox))->Refresh();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- tool windows

ToolWindow* CMainFrame::Tool(ToolWindowKind kind) const { return Slot(kind).window.get(); }

bool CMainFrame::ToolVisible(ToolWindowKind kind) const {
    ToolWindow* tool = Tool(kind);
    return tool != nullptr && tool->Widget() != nullptr && tool->Widget()->isVisible();
}

DockAttach CMainFrame::ToolAttach(ToolWindowKind kind) const { return Slot(kind).attach; }

ScreenRect CMainFrame::ClientScreenRect() const {
    // From the window's own geometry, which is current inside its move and
    // resize events (the platform window may report its position later).
    const QPoint origin = geometry().topLeft() + mdi_->mapTo(this, QPoint(0, 0));
    return ToScreen(QRect(origin, mdi_->size()));
}

void CMainFrame::ToggleTool(ToolWindowKind kind) {
    ToolSlot& slot = Slot(kind);
    if (!slot.window && !CreateTool(kind)) return;
    QWidget* w = slot.window->Widget();
    w->setVisible(w->isHidden());
    // While hidden a tool window heard nothing of the active child: shown
    // again it takes up what the child published meanwhile.
    if (w->isVisible() && kind == ToolWindowKind::ToolBox)
        static_cast<ToolBoxWindow*>(slot.window.get())->ApplyButtonStates();
    if (w->isVisible() && kind == ToolWindowKind::ColorBox) static_cast<ColorBoxWindow*>(slot.window.get())->Refresh();
    if (kind == ToolWindowKind::Navigator) {
        app_.ViewLink.NavigatorShown = w->isVisible() ? 1 : 0;
        if (w->isVisible()) PublishToNavigator();
    }
    UpdateViewChecks();
}

bool CMainFrame::CreateTool(ToolWindowKind kind) {
    std::unique_ptr<ToolWindow> made;
    switch (kind) {
    case ToolWindowKind::ToolBox:
        if (creators_.toolBox) made = creators_.toolBox(this);
        break;
    case ToolWindowKind::Thumbnail:
        if (creators_.thumbnail) made = creators_.thumbnail(this);
        break;
    case ToolWindowKind::Navigator:
        if (creators_.navigator) made = creators_.navigator(this);
        break;
    case ToolWindowKind::ColorBox:
        if (creators_.colorBox) made = creators_.colorBox(this);
        break;
    }
    if (!made || made->Widget() == nullptr) return false;
    QWidget* w = made->Widget();
    if (!w->isWindow()) w->setParent(this, Qt::Tool);
    w->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides it
    w->setAttribute(Qt::WA_ShowWithoutActivating);  // the keyboard stays where it was
    w->hide();
    ToolSlot& slot = Slot(kind);
    slot.window = std::move(made);
    w->installEventFilter(this);
    RestoreToolPlacement(kind);
    if (kind == ToolWindowKind::ToolBox) static_cast<ToolBoxWindow*>(slot.window.get())->ApplyButtonStates();
    return true;
}

bool CMainFrame::OnSomeScreen(const ScreenRect& rect) const {
    if (rect.width() <= 0 || rect.height() <= 0) return false;
    const QRect r = ToQRect(rect);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(r);
        if (seen.width() >= kMinVisiblePixels && seen.height() >= kMinVisiblePixels) return true;
    }
    return false;
}

QRect CMainFrame::FreeScreenPart(const QScreen* on, const QWidget* tool) const {
    // Room for the window's frame is kept inside the screen too; a frame not
    // known before the tool window's first showing is taken to be like the
    // main window's.
    QMargins frame;
    if (const QWindow* handle = tool->windowHandle(); handle && tool->isVisible())
        frame = handle->frameMargins();
    else if (const QWindow* own = windowHandle())
        frame = own->frameMargins();
    return on->availableGeometry().marginsRemoved(frame);
}

void CMainFrame::RestoreToolPlacement(ToolWindowKind kind) {
    ToolSlot& slot = Slot(kind);
    QWidget* w = slot.window->Widget();
    // The place beside the main window, kept on the main window's screen.
    ScreenRect fallback = DefaultToolRect(kind, ToScreen(geometry()), ToScreen(w->geometry()));
    if (const QScreen* s = screen()) fallback = KeepInside(fallback, ToScreen(FreeScreenPart(s, w)));
    ScreenRect rect = fallback;
    const int maximized = LoadWindowPlacement(ToolPlacementSection(kind), rect, slot.attach, app_.IniPath);
    if (!OnSomeScreen(rect)) rect = fallback;  // a stored place no screen shows
    if (ToolSizeRestored(kind)) {
        // A stored size larger than the screen it is on is cut to that
        // screen's free part, and the window kept inside it.
        const QScreen* on = QGuiApplication::screenAt(ToQRect(rect).center());
        if (on == nullptr) on = screen();
        if (on != nullptr) {
            const QRect free = FreeScreenPart(on, w);
            if (rect.width() > free.width() || rect.height() > free.height()) rect = KeepInside(rect, ToScreen(free));
        }
    }
    slot.defaultPlace = rect == fallback;
    // By its own area, as it was stored: its frame is not there yet.
    PutTool(slot, ToolSizeRestored(kind) ? ToQRect(rect) : QRect(QPoint(rect.left, rect.top), w->size()));
    if (maximized) w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

void CMainFrame::SaveToolPlacements() {
    for (size_t i = 0; i < tools_.size(); ++i) {
        const ToolSlot& slot = tools_[i];
        QWidget* w = slot.window ? slot.window->Widget() : nullptr;
        if (w == nullptr) continue;
        SaveWindowPlacement(ToolPlacementSection(static_cast<ToolWindowKind>(i)), w->isMaximized(),
                            ToScreen(w->normalGeometry()), slot.attach, app_.IniPath);
    }
}

std::optional<QMargins> CMainFrame::OwnFrame() const { return KnownFrame(this, exposed_); }

std::optional<QMargins> CMainFrame::ToolFrame(const ToolSlot& slot) const {
    return slot.window ? KnownFrame(slot.window->Widget(), slot.exposed) : std::nullopt;
}

std::vector<QRect>::const_reverse_iterator CMainFrame::ProgramsPlace(const ToolSlot& slot, const QPoint& at) {
    return std::find_if(slot.placed.rbegin(), slot.placed.rend(), [&](const QRect& r) { return r.topLeft() == at; });
}

QRect CMainFrame::ToolArea(const ToolSlot& slot) const {
    const QRect now = slot.window->Widget()->geometry();
    if (slot.placed.empty()) return now;
    auto place = ProgramsPlace(slot, now.topLeft());
    // Elsewhere while the program's places are kept, the window system holds
    // it away from the latest of them (SnapTool): that one is its place still.
    if (place == slot.placed.rend()) place = slot.placed.rbegin();
    // Its size too, unless the user has given it another since.
    const QRect& latest = slot.placed.back();
    return QRect(latest.topLeft(), now.size() == place->size() ? latest.size() : now.size());
}

void CMainFrame::PutTool(ToolSlot& slot, const QRect& area) {
    // Kept even when the window is there already: the window system may
    // still answer an earlier move after this one.
    if (slot.placed.empty() || slot.placed.back() != area) {
        if (slot.placed.size() == kRememberedPlaces) slot.placed.erase(slot.placed.begin());
        slot.placed.push_back(area);
    }
    QWidget* w = slot.window->Widget();
    if (w->geometry() != area) w->setGeometry(area);
}

void CMainFrame::MoveTool(ToolSlot& slot, const QPoint& frameTopLeft) {
    // Always by the window's own area: the toolkit moves a window whose frame
    // has not come yet by its own area, not by the frame it will have.
    const QMargins frame = ToolFrame(slot).value_or(QMargins());
    PutTool(slot, QRect(frameTopLeft + QPoint(frame.left(), frame.top()), ToolArea(slot).size()));
}

void CMainFrame::SettleTool(ToolWindowKind kind) {
    ToolSlot& slot = Slot(kind);
    const std::optional<QMargins> frame = ToolFrame(slot);
    if (!frame || frame == slot.settledFrame) return;
    slot.settledFrame = frame;
    QWidget* w = slot.window->Widget();
    ScreenRect outer = ToScreen(ToolArea(slot).marginsAdded(*frame));
    const std::optional<QMargins> own = OwnFrame();
    if (slot.defaultPlace && own && exposed_) {
        // Beside the main window where it now is, frame by frame.
        outer = DefaultToolRect(kind, ToScreen(geometry().marginsAdded(*own)), outer);
        slot.defaultPlace = false;
    } else if ((lastClientRect_.right != -2 || lastClientRect_.bottom != -2) && !startMaximise_) {
        // Docked: against the document area as it is now.
        const ScreenRect now = ClientScreenRect();
        FollowMainWindow(now, now, slot.attach, outer);
    }
    // The title bar on the screen it is on; a window larger than that
    // screen's free part first cut to it, where its size is its own.
    const QScreen* on = QGuiApplication::screenAt(ToQRect(outer).center());
    if (on == nullptr) on = w->screen();
    if (on != nullptr) {
        const ScreenRect free = ToScreen(on->availableGeometry());
        if (ToolSizeRestored(kind) && (outer.width() > free.width() || outer.height() > free.height()))
            outer = KeepInside(outer, free);
        outer = KeepTitleReachable(outer, free, 0, outer.width());
    }
    PutTool(slot, ToQRect(outer).marginsRemoved(*frame));
}

void CMainFrame::SnapTool(ToolWindowKind kind, bool byWindowSystem) {
    ToolSlot& slot = Slot(kind);
    QWidget* w = slot.window->Widget();
    // A window not yet on the screen in its frame is being placed by the
    // window system, not dragged; nor is one whose frame has just come.
    const std::optional<QMargins> frame = ToolFrame(slot);
    if (!frame) return;
    if (frame != slot.settledFrame) {
        SettleTool(kind);
        return;
    }
    // The window system carrying out one of the program's own moves, however
    // many move events it sends for it and however late: not a drag.
    const auto answered = ProgramsPlace(slot, w->geometry().topLeft());
    if (answered != slot.placed.rend()) {
        if (answered == slot.placed.rbegin()) return;
        // An earlier move answered after a later one was made: the window
        // goes to the latest. The window system answers in turn, so the
        // moves up to this one are all answered.
        const QRect latest = ToolArea(slot);
        slot.placed.erase(slot.placed.begin(), answered.base());
        PutTool(slot, latest);
        return;
    }
    // Moved by the window system while the pointer is not on it: the window
    // system's own place (a window manager keeping it on the screen), no
    // drag. It stays docked, and the program's places stay its own.
    const QRect outer = w->geometry().marginsAdded(*frame);
    if (byWindowSystem && !outer.contains(QCursor::pos())) return;
    // Anywhere else the user has dragged it: the program's earlier moves are
    // over, and a drag that ends where one of them put it snaps like any other.
    slot.placed.clear();
    slot.defaultPlace = false;  // the user's place from now on
    const ScreenRect proposed = ToScreen(w->geometry().marginsAdded(*frame));
    const ScreenRect snapped = SnapToMainWindow(proposed, proposed, ClientScreenRect(), slot.attach);
    if (snapped.left != proposed.left || snapped.top != proposed.top) MoveTool(slot, QPoint(snapped.left, snapped.top));
}

void CMainFrame::FollowClientArea() {
    if (lastClientRect_.right == -2 && lastClientRect_.bottom == -2) return;  // not shown yet
    if (startMaximise_) {
        // The window system's steps toward the maximise asked at start are
        // no moves of the main window; the maximised document area is the
        // first one the tool windows follow from.
        if (!StartMaximiseDone()) return;
        startMaximise_ = false;
    }
    const ScreenRect now = ClientScreenRect();
    if (lastClientRect_.right == -1 && lastClientRect_.bottom == -1) lastClientRect_ = now;
    for (ToolSlot& slot : tools_) {
        if (!slot.window || slot.window->Widget() == nullptr) continue;
        if (const std::optional<QMargins> frame = ToolFrame(slot)) {
            ScreenRect r = ToScreen(ToolArea(slot).marginsAdded(*frame));
            if (FollowMainWindow(now, lastClientRect_, slot.attach, r)) MoveTool(slot, QPoint(r.left, r.top));
            continue;
        }
        // Where its frame will lie is not known yet (hidden, or not yet on
        // the screen): it moves as far as the edges it is attached to moved,
        // and lies against them once its frame is known (SettleTool).
        const QRect area = ToolArea(slot);
        ScreenRect to = ToScreen(area);
        ScreenRect from = to;
        if (FollowMainWindow(now, lastClientRect_, slot.attach, to) &&
            FollowMainWindow(lastClientRect_, lastClientRect_, slot.attach, from))
            PutTool(slot, area.translated(to.left - from.left, to.top - from.top));
    }
    lastClientRect_ = now;
}

// ---------------------------------------------------------------- events

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == mdi_) FollowClientArea();
        break;
    case QEvent::Hide:
    case QEvent::Show:
        for (size_t i = 0; i < tools_.size(); ++i) {
            ToolSlot& slot = tools_[i];
            if (!slot.window || watched != slot.window->Widget()) continue;
            // A tool window that hid itself (its close box, Escape): the checks follow.
            UpdateViewChecks();
            // Each showing gets its frame anew; the window on the screen
            // tells when it is exposed.
            slot.exposed = false;
            slot.settledFrame.reset();
            if (event->type() == QEvent::Show) {
                // Not yet on the screen: the window manager hears now that it
                // belongs to the main window alone.
                KeepOffTaskbar(slot.window->Widget());
                if (QWindow* handle = slot.window->Widget()->windowHandle()) handle->installEventFilter(this);
                SettleTool(static_cast<ToolWindowKind>(i));
            }
        }
        break;
    case QEvent::Expose:
        if (watched == windowHandle()) {
            exposed_ = windowHandle()->isExposed();
            KeepNormalRect();  // with its frame, known now
            // Its frame is known now: the maximise asked at start may be found done.
            if (startMaximise_ && exposed_) FollowClientArea();
            if (!ownerManaged_ && exposed_) {
                ownerManaged_ = true;
                // The tool windows shown with the main window met the window
                // manager before it did: named their owner again now, they
                // are tied to it (above it, minimised with it); raised
                // with it, they go above it.
                for (ToolSlot& slot : tools_) {
                    QWidget* w = slot.window ? slot.window->Widget() : nullptr;
                    if (w != nullptr && w->isVisible()) TieToOwnerAgain(w);
                }
                RaiseWithOwnedWindows(this);
            }
            if (!ownFrameKnown_ && exposed_ && OwnFrame()) {
                ownFrameKnown_ = true;
                for (size_t i = 0; i < tools_.size(); ++i) {
                    ToolSlot& slot = tools_[i];
                    QWidget* w = slot.window ? slot.window->Widget() : nullptr;
                    if (w == nullptr || !w->isVisible()) continue;
                    // Where the window system has put the main window is
                    // known now: the tool windows without a stored place
                    // go beside it.
                    if (slot.defaultPlace) {
                        slot.settledFrame.reset();
                        SettleTool(static_cast<ToolWindowKind>(i));
                    }
                }
            }
        }
        for (size_t i = 0; i < tools_.size(); ++i) {
            ToolSlot& slot = tools_[i];
            QWidget* w = slot.window ? slot.window->Widget() : nullptr;
            if (w == nullptr || watched != w->windowHandle()) continue;
            slot.exposed = w->windowHandle()->isExposed();
            SettleTool(static_cast<ToolWindowKind>(i));
        }
        break;
    case QEvent::Move:
        for (size_t i = 0; i < tools_.size(); ++i)
            if (tools_[i].window && watched == tools_[i].window->Widget())
                SnapTool(static_cast<ToolWindowKind>(i), event->spontaneous());
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (firstShowDone_) return;
    firstShowDone_ = true;
    // Its exposure tells when its frame, and where the window system put
    // it, are known.
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
    // The stored placement of the main window, once; without one the
    // window system places it.
    const ScreenRect current = ToScreen(geometry());
    ScreenRect rect = current;
    DockAttach none;
    const bool stored = HasStoredPlacement(kMainWindowSection, app_.IniPath);
    const int maximized = LoadWindowPlacement(kMainWindowSection, rect, none, app_.IniPath);
    if (!OnSomeScreen(rect)) rect = current;
    lastClientRect_ = {-1, -1, -1, -1};
    startMaximise_ = maximized != 0;  // the stored rectangle is no place to follow from either
    if (stored) setGeometry(ToQRect(rect));
    normalRects_.Reset(ToScreen(geometry()), OwnMargins());
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
    // The toolbox and the colour scale are shown from the start.
    ToggleToolBox();
    ToggleColorBox();
    // The client area as shown is the one later moves are measured from.
    FollowClientArea();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    KeepNormalRect();
    FollowClientArea();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    KeepNormalRect();
    FollowClientArea();
}

void CMainFrame::KeepNormalRect() {
    if (!firstShowDone_ || (windowState() & Qt::WindowMinimized)) return;
    if (!(windowState() & kLarge)) {
        normalRects_.Keep(ToScreen(geometry()), OwnMargins());
        return;
    }
    // Maximised by the window manager: the steps it took before it said so
    // are not the rectangle to come back to. Looked at again as it goes on
    // sizing and moving the window.
    const QScreen* on = screen();
    normalRects_.Maximised(ToScreen(geometry()), OwnMargins(),
                           on != nullptr ? std::optional(ToScreen(on->availableGeometry())) : std::nullopt);
}

bool CMainFrame::StartMaximiseDone() const {
    if (!(windowState() & Qt::WindowMaximized)) return false;
    const QScreen* on = screen();
    const QWindow* handle = windowHandle();
    if (on == nullptr || handle == nullptr) return true;  // nothing to wait for
    const QMargins m = handle->frameMargins();
    const FrameMargins frame{m.left(), m.top(), m.right(), m.bottom()};
    const ScreenRect free = ToScreen(on->availableGeometry());
    const ScreenRect area = ToScreen(geometry());
    return FillsFreePart(area, frame, free) && AtFreePartsCorner(area, frame, free);
}

std::optional<FrameMargins> CMainFrame::OwnMargins() const {
    const std::optional<QMargins> frame = OwnFrame();
    if (!frame) return std::nullopt;
    return FrameMargins{frame->left(), frame->top(), frame->right(), frame->bottom()};
}

QRect CMainFrame::NormalRect() const {
    const std::optional<ScreenRect> latest = normalRects_.Latest();
    return latest ? ToQRect(*latest) : normalGeometry();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (windowState() & kLarge) {
        KeepNormalRect();
        return;
    }
    // Out of the maximise asked at start before it was seen done (a window
    // system that made it otherwise): the tool windows follow from here.
    startMaximise_ = false;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const std::optional<ScreenRect> normal = normalRects_.Latest();
    if (!(change->oldState() & kLarge) || (windowState() & Qt::WindowMinimized) || !normal) return;
    // Back from maximised: to its own normal rectangle, which a window
    // manager that saw the window come up maximised does not know. After
    // the window manager's own answer to the change, if any.
    QTimer::singleShot(0, this, [this, normal = ToQRect(*normal)] {
        if (!(windowState() & (kLarge | Qt::WindowMinimized)) && geometry() != normal) setGeometry(normal);
    });
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Every child closes first; one that refuses keeps the main window open.
    ChildWindow* previous = nullptr;
    while (true) {
        const std::vector<ChildWindow*> children = Children();
        if (children.empty()) break;
        ChildWindow* next = children.front();
        if (next == previous || !CloseChild(next)) {
            event->ignore();
            return;
        }
        previous = next;
    }
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    // The tool windows go with the main window (their placements are kept).
    for (ToolSlot& slot : tools_)
        if (slot.window && slot.window->Widget()) slot.window->Widget()->hide();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (!url.isLocalFile()) return;
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !data->hasUrls()) return;
    event->acceptProposedAction();
    const QList<QUrl> urls = data->urls();  // in the order of the drop
    for (const QUrl& url : urls)
        if (url.isLocalFile()) OpenFileByPath(url.toLocalFile().toStdString());
}
