// The program's commands as an operator meets them, in Japanese, English and
// Chinese: the main window is built as the program builds it (its window
// creators, its camera commands, its start-up and exit), a simulated camera is
// opened from File > New camera, and with no child, a live window, a still
// image, a playback window, a curve chart, a value-table chart and a counter
// result window active in turn, every menu item, toolbar button, toolbox button
// and accelerator is checked: it is there with a translated label, its key is
// bound, it is enabled exactly when it can act, and triggering it has its
// effect (a dialog opens and is closed, a window or tool window shows, a state
// toggles, a file is written).
#include "AppFixture.h"

#include "app/LumekApp.h"
#include "app/ResourceModule.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/ColorBoxDlg.h"
#include "app/gui/EditDlg.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/gui/NavigatorDlg.h"
#include "app/gui/OptionDlg.h"
#include "app/gui/ProgramRun.h"
#include "app/gui/SetBaseDlg.h"
#include "app/gui/ToolOffset.h"
#include "app/programs/ProgramWiring.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/CaptureFrm.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/ImageFrame.h"
#include "measure/gui/PlayFrame.h"
#include "measure/gui/ResultFrame.h"
#include "measure/gui/SaveAviDlg.h"
#include "measure/gui/ShellFolderBrowser.h"
#include "measure/gui/ThumbnailWindow.h"
#include "measure/gui/ToolBox.h"
#include "platform/FileAccess.h"
#include "platform/Profile.h"
#include "platform/Sync.h"
#include "sim/SimModels.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidgetItem>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kToolFirst = 2000;
constexpr int kToolLast = 2023;

// Runs the event loop until the condition holds or thirty seconds pass.
template <class F>
bool WaitFor(F condition) {
    const uint64_t end = pyr::TickCount64() + 30000;
    while (!condition()) {
        if (pyr::TickCount64() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Answers the file dialogs of the program: each request goes to answer, which
// gives the chosen path (empty: cancelled) and filter.
struct WalkDialogs final : FileDialogProvider {
    std::function<std::string(const FileRequest&, int& filter)> answer;
    std::vector<FileRequest> asked;
    bool ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) override {
        asked.push_back(request);
        filterIndex = 1;
        chosen = answer ? answer(request, filterIndex) : std::string();
        return !chosen.empty();
    }
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

// A dialog that a command opened: its class and title.
struct SeenDialog {
    std::string kind;
    QString title;
    QStringList texts;  // every text the dialog shows (title, labels, buttons, tabs, lists)
};

// Every text a window shows: its title and its labels, buttons, group boxes,
// tabs, list entries and tool tips, hidden pages included.
QStringList ShownTexts(QWidget* w) {
    QStringList out{w->windowTitle()};
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (auto* l = qobject_cast<QLabel*>(c)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(c)) out << b->text();
        if (auto* g = qobject_cast<QGroupBox*>(c)) out << g->title();
        if (auto* t = qobject_cast<QTabWidget*>(c))
            for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
        if (auto* cb = qobject_cast<QComboBox*>(c))
            for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
        if (auto* tw = qobject_cast<QTreeWidget*>(c))
            for (QTreeWidgetItemIterator it(tw); *it; ++it) out << (*it)->text(0);
        out << c->toolTip();
    }
    out.removeAll(QString());
    return out;
}

// Characters that give away a text of another language: in English any
// Japanese or Chinese script, in Chinese the Japanese kana.
bool ForeignTo(int language, const QString& text) {
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        const bool kana = u >= 0x3040 && u <= 0x30FF;
        const bool cjk = kana || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF) ||
                         (u >= 0x3000 && u <= 0x303F);
        if ((language == 1 && cjk) || (language == 2 && kana)) return true;
    }
    return false;
}

void ExpectInLanguage(int language, const QStringList& texts, const std::string& where) {
    for (const QString& t : texts) EXPECT_FALSE(ForeignTo(language, t)) << where << ": " << t.toStdString();
}

// Runs a command that may open modal dialogs. The first one is given to
// answer (default: cancelled), any later one is cancelled; returns what was
// seen. A dialog left open is cancelled after ten seconds, so nothing hangs.
std::vector<SeenDialog> WithDialogs(const std::function<void()>& command,
                                    const std::function<void(QWidget*)>& answer = {}) {
    std::vector<SeenDialog> seen;
    std::set<QWidget*> handled;
    const uint64_t deadline = pyr::TickCount64() + 10000;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        const bool first = seen.empty();
        if (handled.insert(modal).second) {
            seen.push_back({modal->metaObject()->className(), modal->windowTitle(), ShownTexts(modal)});
            if (first && answer) {
                answer(modal);
                return;
            }
        } else if (pyr::TickCount64() < deadline) {
            return;  // the answer is still under way
        }
        if (auto* d = qobject_cast<QDialog*>(modal))
            d->reject();
        else
            modal->close();
    });
    poll.start();
    command();
    poll.stop();
    return seen;
}

// A label shown to the user: the menu text without its mnemonic.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// The command's label in the program's own (Japanese) resources.
QString BuiltinLabel(uint32_t menuId, int command) {
    const std::string* menu = BuiltinResources().Menu(menuId);
    if (menu == nullptr) return {};
    for (const MenuItem& item : ParseMenu(*menu))
        if (item.kind == MenuItem::Item && int(item.id) == command) {
            const QString text = QString::fromStdString(item.text);
            return Plain(text.section(QLatin1Char('\t'), 0, 0));
        }
    return {};
}

QString BuiltinString(uint32_t id) {
    const std::string* s = BuiltinResources().String(id);
    return s ? QString::fromStdString(*s) : QString();
}

// More bytes than a recording of the live window's frames holds for this many frames.
uintmax_t RecordedBytes(CCaptureFrm& live, int frames) {
    return 64 + uintmax_t(frames) * (8 + 2 * uintmax_t(live.Session().Width()) * uintmax_t(live.Session().Height()));
}

// Every command reachable from the menu bar now shown, by id.
std::map<int, QAction*> MenuCommands(CMainFrame& frame) {
    std::map<int, QAction*> out;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) walk(a->menu());
            else if (!a->isSeparator()) out[a->data().toInt()] = a;
        }
    };
    for (QAction* top : frame.menuBar()->actions())
        if (top->menu()) walk(top->menu());
    return out;
}

std::vector<int> ToolBarCommands(CMainFrame& frame) {
    std::vector<int> out;
    for (QAction* a : frame.toolBar()->actions())
        if (!a->isSeparator()) out.push_back(a->data().toInt());
    return out;
}

// The commands of both menus, what each does being checked by the walk.
const std::vector<int> kNoChildMenu = {
    MainCommand::NewCamera,   MainCommand::LoadCameraSettings, MainCommand::OpenFile,
    MainCommand::Exit,        MainCommand::Options,            MainCommand::ViewToolBar,
    MainCommand::ViewStatusBar, MainCommand::ToolBox,          MainCommand::ColorBox,
    MainCommand::Navigator,   MainCommand::Thumbnails,         MainCommand::About,
};
const std::vector<int> kChildMenu = {
    MainCommand::NewCamera,   MainCommand::LoadCameraSettings, MainCommand::OpenFile,   MainCommand::SaveSettings,
    MainCommand::Close,       MainCommand::Exit,               MainCommand::Options,    MainCommand::ViewToolBar,
    MainCommand::ViewStatusBar, MainCommand::ToolBox,          MainCommand::ColorBox,   MainCommand::Navigator,
    MainCommand::Thumbnails,  MainCommand::Fit,                MainCommand::About,
};
const std::vector<int> kToolBar = {
    MainCommand::NewCamera, MainCommand::LoadCameraSettings, MainCommand::OpenFile, MainCommand::SaveSettings,
    MainCommand::ToolBox,   MainCommand::ColorBox,           MainCommand::Navigator, MainCommand::Thumbnails,
    MainCommand::About,
};

// The toolbox buttons each kind of active child enables (all others disabled).
std::set<int> AllButtons() {
    std::set<int> all;
    for (int id = kToolFirst; id <= kToolLast; ++id) all.insert(id);
    return all;
}
std::set<int> AllBut(std::set<int> off) {
    std::set<int> s = AllButtons();
    for (int id : off) s.erase(id);
    return s;
}

class CommandWalk : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        AppPaths paths;
        paths.programFolder = dir_.file("prog/");
        paths.appDataBase = dir_.file("data");
        paths.documentsBase = dir_.file("docs");
        fs::create_directories(paths.programFolder);
        // The language modules and the default table lie beside the program.
        for (const char* module : {kEnglishModuleName, kChineseModuleName})
            fs::copy_file(std::string(PYR_MODULE_DIR) + module, paths.programFolder + module);
        ASSERT_TRUE(pyr::ReplaceFileContents(paths.programFolder + kDefaultTableName, DefaultTableFileBytes()));
        app_ = std::make_unique<CLumekApp>(paths);
        ASSERT_TRUE(pyrtest::WriteFileBytes(app_->IniPath, "[Option]\r\nSelect=" + std::to_string(GetParam()) +
                                                                "\r\nCamera.Nuc.Flg=0\r\n"));
        // One simulated camera of the first model, on a still scene.
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        c.scene.bodies = 0;
        c.scene.noiseRaw = 0;
        sim_ = pyrsim::MakeSimUsbCamera(0, c, 0);
        ASSERT_TRUE(sim_ && sim_->Publish());
        // A picture for the still-image window.
        picture_ = dir_.file("picture.png");
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        ASSERT_TRUE(img.save(QString::fromStdString(picture_)));
        // Closing a live window asks for a settings name: declined unless a step says where.
        CCaptureFrm::SetSettingsFileChooser([this](const std::string&) { return settingsAnswer_; });
    }
    void TearDown() override {
        CCaptureFrm::SetSettingsFileChooser({});
        SetFileDialogProvider(nullptr);
    }

    // Runs the program; walk runs once the main window is shown, with the
    // program's commands installed and the file dialogs answered by dialogs_.
    // The program then leaves through File > Exit, which must end it.
    void RunProgram(const std::function<void(CMainFrame&)>& walk) {
        auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
        ASSERT_NE(qapp, nullptr);
        bool exited = false;
        QTimer guard;  // a program that would not leave fails instead of hanging
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "File > Exit did not end the program";
            QApplication::closeAllWindows();
        });
        const int rc = RunPyravelle(
            *qapp, *app_,
            [&](CMainFrame& frame) {
                InstallProgramCommands(frame);
                SetFileDialogProvider(&dialogs_);
                walk(frame);
                QAction* exit = frame.CommandAction(MainCommand::Exit);
                ASSERT_NE(exit, nullptr);
                ASSERT_TRUE(exit->isEnabled());
                QTimer::singleShot(0, exit, [exit, &exited] {
                    exit->trigger();
                    exited = true;
                });
                guard.start(20000);
            },
            MakeProgramWindows(*app_));
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(exited);
    }

    // File > New camera, answered with the simulated camera: the live window.
    CCaptureFrm* OpenCamera(CMainFrame& frame) {
        const auto seen = WithDialogs([&] { frame.CommandAction(MainCommand::NewCamera)->trigger(); },
                                      [](QWidget* w) {
                                          auto* dlg = qobject_cast<CNewDlg*>(w);
                                          // The devices are listed once the dialog has looked.
                                          if (dlg) {
                                              EXPECT_TRUE(pyrtest::WaitForEvents([&] { return !dlg->Looking(); }));
                                          }
                                          if (dlg && dlg->OkButton()->isEnabled()) dlg->accept();
                                          else if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                                      });
        EXPECT_EQ(seen.size(), 1u);
        auto* live = dynamic_cast<CCaptureFrm*>(frame.ActiveChild());
        if (live == nullptr) return nullptr;
        const uint64_t start = live->Session().FramesProcessed();
        EXPECT_TRUE(WaitFor([&] { return live->Session().FramesProcessed() >= start + 3; }));
        live->Tick100ms();
        return live;
    }

    // A recording made with the live window's record button (the toolbox's
    // 2015 twice), written whole, then opened with File > Open file.
    CPlayFrame* RecordAndOpen(CMainFrame& frame, CCaptureFrm* live, CToolBox* box, const std::string& name) {
        Activate(frame, live);
        const std::string base = dir_.file(name);
        const std::string recording = base + ".pym";
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int&) { return base; };
        box->Button(2015)->click();
        EXPECT_EQ(app_->Recording, 1);
        EXPECT_TRUE(WaitFor([&] {
            live->Tick100ms();
            return live->Recording().FrameCount() >= 5;
        }));
        box->Button(2015)->click();
        EXPECT_EQ(app_->Recording, 0);
        // The take ends with the capture thread's next frame; then it is on the disk.
        EXPECT_TRUE(WaitFor([&] { return !live->Recording().IsOpen(); }));
        EXPECT_TRUE(live->Recording().Drain(5000));
        EXPECT_GT(fs::exists(recording) ? fs::file_size(recording) : 0, RecordedBytes(*live, 4));
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int&) { return recording; };
        frame.CommandAction(MainCommand::OpenFile)->trigger();
        dialogs_.answer = nullptr;
        return dynamic_cast<CPlayFrame*>(frame.ActiveChild());
    }

    void Activate(CMainFrame& frame, ChildWindow* child) {
        frame.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(child->Widget()->parentWidget()));
        ASSERT_EQ(frame.ActiveChild(), child);
    }

    static CToolBox* ToolBoxOf(CMainFrame& frame) {
        ToolWindow* t = frame.Tool(ToolWindowKind::ToolBox);
        return t ? dynamic_cast<CToolBox*>(t->Widget()) : nullptr;
    }

    // The label checks of one command: there, translated, with its key.
    void ExpectLabelled(QAction* action, int id, uint32_t menuId) {
        ASSERT_NE(action, nullptr) << id;
        const QString label = Plain(action->text());
        EXPECT_FALSE(label.trimmed().isEmpty()) << id;
        EXPECT_FALSE(label.contains(QLatin1Char('%')) || label.contains(QLatin1String("\\"))) << id;
        EXPECT_FALSE(action->statusTip().isEmpty()) << id;
        EXPECT_FALSE(action->toolTip().isEmpty()) << id;
        EXPECT_FALSE(action->statusTip().contains(QLatin1String("\\n"))) << id;
        ExpectInLanguage(GetParam(), {label, action->statusTip(), action->toolTip()}, "command " + std::to_string(id));
        if (GetParam() != 0) {  // a translation, not the built-in text
            EXPECT_NE(label, BuiltinLabel(menuId, id)) << id << " " << label.toStdString();
            EXPECT_NE(action->toolTip(), BuiltinString(uint32_t(id)).section(QLatin1String("\\n"), -1)) << id;
        }
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    pyrtest::ScopedDeviceFolder devices_;
    std::unique_ptr<CLumekApp> app_;
    std::unique_ptr<pyrsim::SimCamera> sim_;
    std::string picture_;
    WalkDialogs dialogs_;
    std::optional<std::string> settingsAnswer_;
};

// Menus, toolbar and accelerators, with no child and with each kind of child.
TEST_P(CommandWalk, MenusToolbarAndAcceleratorsDoWhatTheySay) {
    RunProgram([&](CMainFrame& frame) {
        EXPECT_EQ(app_->Language, GetParam());
        // ---- no child: menu 128 ----
        std::map<int, QAction*> menu = MenuCommands(frame);
        std::vector<int> ids;
        for (const auto& [id, a] : menu) ids.push_back(id);
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), std::set<int>(kNoChildMenu.begin(), kNoChildMenu.end()));
        EXPECT_EQ(frame.menuBar()->actions().size(), 4);
        for (int id : kNoChildMenu) {
            ExpectLabelled(menu[id], id, 128);
            EXPECT_TRUE(menu[id]->isEnabled()) << "nothing is disabled without a child: " << id;
        }
        EXPECT_EQ(ToolBarCommands(frame), kToolBar);
        for (int id : kToolBar) EXPECT_FALSE(frame.CommandAction(id)->icon().isNull()) << "toolbar picture " << id;
        for (QAction* top : frame.menuBar()->actions()) EXPECT_FALSE(Plain(top->text()).trimmed().isEmpty());

        // Accelerators: bound, and the keys reach their command.
        const struct {
            int id;
            const char* keys;
        } accelerators[] = {
            {MainCommand::NewCamera, "Ctrl+N"},
            {MainCommand::LoadCameraSettings, "Ctrl+L"},
            {MainCommand::OpenFile, "Ctrl+O"},
        };
        for (const auto& acc : accelerators) {
            // The keys go to the main window as the active window (a dialog closed before may have left none).
            QApplication::setActiveWindow(&frame);
            EXPECT_EQ(frame.CommandAction(acc.id)->shortcut(), QKeySequence(QString::fromLatin1(acc.keys))) << acc.id;
            int fired = 0;
            QMetaObject::Connection c =
                QObject::connect(frame.CommandAction(acc.id), &QAction::triggered, [&] { ++fired; });
            const QKeySequence keys(QString::fromLatin1(acc.keys));
            WithDialogs([&] { QTest::keySequence(&frame, keys); });
            QObject::disconnect(c);
            EXPECT_EQ(fired, 1) << acc.keys;
        }

        // The dialog commands each open their dialog (closed again at once).
        const struct {
            int id;
            const char* dialog;
        } dialogCommands[] = {
            {MainCommand::NewCamera, "CNewDlg"},
            {MainCommand::LoadCameraSettings, "COpenDlg"},
            {MainCommand::Options, "COptionDlg"},
            {MainCommand::About, "CAboutDlg"},
        };
        for (const auto& dc : dialogCommands) {
            const auto seen = WithDialogs([&] { frame.CommandAction(dc.id)->trigger(); });
            ASSERT_EQ(seen.size(), 1u) << dc.id;
            EXPECT_EQ(seen[0].kind, dc.dialog);
            EXPECT_FALSE(seen[0].title.trimmed().isEmpty()) << dc.dialog;
            EXPECT_GE(seen[0].texts.size(), 3) << dc.dialog;  // title, texts and buttons were seen
            ExpectInLanguage(GetParam(), seen[0].texts, dc.dialog);
        }

        // The view commands toggle what they name, and their checks follow.
        const struct {
            int id;
            std::function<bool()> shown;
        } toggles[] = {
            {MainCommand::ViewToolBar, [&] { return frame.toolBar()->isVisible(); }},
            {MainCommand::ViewStatusBar, [&] { return frame.statusBar()->isVisible(); }},
            {MainCommand::ToolBox, [&] { return frame.ToolVisible(ToolWindowKind::ToolBox); }},
            {MainCommand::ColorBox, [&] { return frame.ToolVisible(ToolWindowKind::ColorBox); }},
            {MainCommand::Navigator, [&] { return frame.ToolVisible(ToolWindowKind::Navigator); }},
            {MainCommand::Thumbnails, [&] { return frame.ToolVisible(ToolWindowKind::Thumbnail); }},
        };
        for (const auto& t : toggles) {
            QAction* a = frame.CommandAction(t.id);
            const bool before = t.shown();
            a->trigger();
            EXPECT_EQ(t.shown(), !before) << t.id;
            EXPECT_EQ(a->isChecked(), !before) << t.id;
            a->trigger();
            EXPECT_EQ(t.shown(), before) << t.id;
            EXPECT_EQ(a->isChecked(), before) << t.id;
        }
        // Tool windows carry the language's title (the colour scale has none) and texts.
        for (ToolWindowKind k : {ToolWindowKind::ToolBox, ToolWindowKind::ColorBox, ToolWindowKind::Navigator,
                                 ToolWindowKind::Thumbnail})
            ExpectInLanguage(GetParam(), ShownTexts(frame.Tool(k)->Widget()), "tool window " + std::to_string(int(k)));
        for (ToolWindowKind k : {ToolWindowKind::ToolBox, ToolWindowKind::Navigator, ToolWindowKind::Thumbnail}) {
            ASSERT_NE(frame.Tool(k), nullptr);
            EXPECT_FALSE(frame.Tool(k)->Widget()->windowTitle().trimmed().isEmpty()) << int(k);
        }

        // ---- a live window from File > New camera: menu 133 ----
        CCaptureFrm* live = OpenCamera(frame);
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(frame.menuBar()->actions().size(), 5);
        menu = MenuCommands(frame);
        ids.clear();
        for (const auto& [id, a] : menu) ids.push_back(id);
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), std::set<int>(kChildMenu.begin(), kChildMenu.end()));
        for (int id : kChildMenu) {
            ExpectLabelled(menu[id], id, 133);
            EXPECT_TRUE(menu[id]->isEnabled()) << "with a live window: " << id;
        }
        // Save settings writes the window's settings file.
        const std::string setFile = app_->DataFolder + "Set/walk.set";
        settingsAnswer_ = setFile;
        frame.CommandAction(MainCommand::SaveSettings)->trigger();
        settingsAnswer_.reset();
        EXPECT_TRUE(fs::exists(setFile));
        EXPECT_NE(pyr::ReadProfileString("Window", "Window_Max", "", 16, setFile), "");
        // Fit sizes the window to its picture.
        QWidget* liveSub = live->parentWidget();
        liveSub->resize(liveSub->size() + QSize(150, 90));
        const QSize loose = liveSub->size();
        frame.CommandAction(MainCommand::Fit)->trigger();
        EXPECT_NE(liveSub->size(), loose);

        // ---- a still image and a playback window from File > Open file ----
        std::string answer = picture_;
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int&) { return answer; };
        frame.CommandAction(MainCommand::OpenFile)->trigger();
        auto* still = dynamic_cast<CImageFrame*>(frame.ActiveChild());
        ASSERT_NE(still, nullptr);
        EXPECT_TRUE(dialogs_.asked.back().open);
        EXPECT_FALSE(QString::fromStdString(dialogs_.asked.back().title).trimmed().isEmpty());
        EXPECT_TRUE(frame.CommandAction(MainCommand::Fit)->isEnabled());
        EXPECT_FALSE(frame.CommandAction(MainCommand::SaveSettings)->isEnabled());
        QWidget* stillSub = still->parentWidget();
        stillSub->resize(stillSub->size() + QSize(150, 90));
        const QSize stillLoose = stillSub->size();
        frame.CommandAction(MainCommand::Fit)->trigger();
        EXPECT_NE(stillSub->size(), stillLoose);

        // A recording made by the live window's record button, opened again.
        CToolBox* box = ToolBoxOf(frame);
        ASSERT_NE(box, nullptr);
        auto* play = RecordAndOpen(frame, live, box, "walk");
        ASSERT_NE(play, nullptr);
        EXPECT_FALSE(frame.CommandAction(MainCommand::Fit)->isEnabled());
        EXPECT_FALSE(frame.CommandAction(MainCommand::SaveSettings)->isEnabled());

        // Close closes the active window, whatever its kind.
        for (ChildWindow* c : std::vector<ChildWindow*>{play, still}) {
            Activate(frame, c);
            QPointer<QWidget> sub = c->Widget()->parentWidget();
            frame.CommandAction(MainCommand::Close)->trigger();
            EXPECT_TRUE(WaitFor([&] { return sub.isNull(); }));
        }
        // With every child closed the menu of no child comes back.
        Activate(frame, live);
        QPointer<QWidget> sub = live->parentWidget();
        frame.CommandAction(MainCommand::Close)->trigger();
        EXPECT_TRUE(WaitFor([&] { return sub.isNull(); }));
        EXPECT_EQ(frame.menuBar()->actions().size(), 4);
    });
}

// The toolbox buttons each kind of active child enables; all others disabled.
std::set<int> EnabledFor(ChildKind kind, bool playable) {
    switch (kind) {
    case ChildKind::Live: return AllButtons();
    case ChildKind::StillImage: return {2008, 2009, 2010, 2011, 2014, 2016, 2017};
    case ChildKind::Playback: {
        std::set<int> s = AllBut({2001, 2012, 2013, 2019, 2022, 2023});
        if (!playable) s.erase(2000), s.erase(2015);
        return s;
    }
    case ChildKind::Chart: return {2000, 2001, 2013, 2014, 2018, 2022};
    case ChildKind::ValueTableChart: return {2000, 2001, 2018, 2022};
    case ChildKind::Result: return {2000, 2001, 2022, 2023};
    }
    return {};
}

void ExpectButtonStates(CToolBox& box, const std::set<int>& enabled, const char* what) {
    for (int id = kToolFirst; id <= kToolLast; ++id)
        EXPECT_EQ(box.Button(id)->isEnabled(), enabled.count(id) != 0) << what << ": button " << id;
}

template <class T>
int CountChildren(CMainFrame& frame) {
    int n = 0;
    for (ChildWindow* c : frame.Children()) n += dynamic_cast<T*>(c) != nullptr;
    return n;
}

// Every toolbox button with each kind of child active: enabled as the child
// says, labelled, and doing what it says.
TEST_P(CommandWalk, ToolboxButtonsFollowTheActiveChildAndAct) {
    RunProgram([&](CMainFrame& frame) {
        CToolBox* box = ToolBoxOf(frame);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        // Tool tips in the language (5001 + button - 2000), the title the toolbox command's name.
        for (int id = kToolFirst; id <= kToolLast; ++id) {
            const QString tip = box->Button(id)->toolTip();
            EXPECT_FALSE(tip.trimmed().isEmpty()) << id;
            if (GetParam() != 0) {
                EXPECT_NE(tip, BuiltinString(uint32_t(5001 + id - kToolFirst))) << id;
            }
        }
        EXPECT_FALSE(box->windowTitle().trimmed().isEmpty());
        EXPECT_TRUE(box->Button(2012)->isHidden());
        ExpectButtonStates(*box, {}, "no child");

        // ---- live window ----
        CCaptureFrm* live = OpenCamera(frame);
        ASSERT_NE(live, nullptr);
        ExpectButtonStates(*box, EnabledFor(ChildKind::Live, true), "live");
        // Camera off and on again.
        box->Button(2000)->click();
        EXPECT_FALSE(live->CameraRunning());
        box->Button(2000)->click();
        EXPECT_TRUE(live->CameraRunning());
        // NUC: the camera's NUC register (6) is set to 1 over its bus.
        auto nucWrites = [&] {
            int n = 0;
            for (const CommandBlock& b : sim_->CommandsWithCode(pyrsim::SimCmd::WriteBus))
                n += b[1] == 0 && b[2] == 6 && b[3] == 0 && b[4] == 1;
            return n;
        };
        const int nucs = nucWrites();
        box->Button(2001)->click();
        // The NUC goes out from the window's device worker.
        EXPECT_TRUE(WaitFor([&] { return nucWrites() == nucs + 1; })) << nucWrites();
        // Shape tools: a shape to draw, and pressed again none.
        for (int id = 2002; id <= 2006; ++id) {
            box->Button(id)->click();
            EXPECT_EQ(app_->CurrentTool, id - 1999) << id;
            EXPECT_NE(app_->ShapeBeingDrawn, nullptr) << id;
            box->Button(id)->click();
            EXPECT_EQ(app_->CurrentTool, ToolNone) << id;
            EXPECT_EQ(app_->ShapeBeingDrawn, nullptr) << id;
        }
        // Mouse tools switch on and off.
        const std::pair<int, int> tools[] = {
            {2007, ToolTempCorrection}, {2008, ToolZoomIn}, {2009, ToolZoomOut}, {2011, ToolPan}};
        for (const auto& [id, tool] : tools) {
            box->Button(id)->click();
            EXPECT_EQ(app_->CurrentTool, tool) << id;
            box->Button(id)->click();
            EXPECT_EQ(app_->CurrentTool, ToolNone) << id;
        }
        // Zoom 100 %, fit the zoom to the window, fit the window to the picture.
        QWidget* liveSub = live->parentWidget();
        liveSub->resize(liveSub->size() + QSize(300, 200));
        live->SetZoom(50);
        box->Button(2010)->click();
        EXPECT_EQ(live->View().Zoom(), 100);
        box->Button(2017)->click();
        EXPECT_GT(live->View().Zoom(), 100);
        const QSize loose = liveSub->size();
        box->Button(2016)->click();
        EXPECT_NE(liveSub->size(), loose);
        // The hidden reference button still serves its code.
        box->OnButton(2012);
        EXPECT_TRUE(live->ReferenceFrameOn());
        box->OnButton(2012);
        EXPECT_FALSE(live->ReferenceFrameOn());
        // Settings of the window: its settings dialog.
        auto seen = WithDialogs([&] { box->Button(2013)->click(); });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "CSetBaseDlg");
        ExpectInLanguage(GetParam(), seen[0].texts, "window settings");
        // Save: the picture is written where the dialog says.
        std::string answer;
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int&) { return answer; };
        answer = dir_.file("shot");
        box->Button(2014)->click();
        EXPECT_TRUE(fs::exists(dir_.file("shot.bmp")));
        // Cursor temperature modes 0, 1, 2, 0.
        for (int expected : {1, 2, 0}) {
            box->Button(2018)->click();
            EXPECT_EQ(app_->CursorTempMode, expected);
        }
        // Monitoring range by click: the range panel, bound to the window; again closes it.
        box->Button(2019)->click();
        ASSERT_NE(app_->OffsetPanel, nullptr);
        EXPECT_TRUE(app_->OffsetPanel->isVisible());
        EXPECT_EQ(app_->CurrentTool, ToolTargetByClick);
        EXPECT_EQ(app_->OffsetPanel->Bound(), live->CounterBlock());
        box->Button(2019)->click();
        EXPECT_EQ(app_->OffsetPanel, nullptr);
        EXPECT_EQ(app_->CurrentTool, ToolNone);
        // Emissivity: the number dialog; 0.9 entered.
        seen = WithDialogs([&] { box->Button(2020)->click(); },
                           [](QWidget* w) {
                               auto* dlg = qobject_cast<CEditDlg*>(w);
                               if (dlg == nullptr) return;
                               dlg->Field()->setText(QStringLiteral("0.9"));
                               dlg->accept();
                           });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "CEditDlg");
        ExpectInLanguage(GetParam(), seen[0].texts, "emissivity");
        EXPECT_FALSE(seen[0].title.trimmed().isEmpty());
        EXPECT_FLOAT_EQ(app_->Emissivity, 0.9f);
        // Trigger mode: asked whether to save at trigger (no), on; off without asking.
        seen = WithDialogs([&] { box->Button(2022)->click(); });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "QMessageBox");
        ExpectInLanguage(GetParam(), seen[0].texts, "trigger question");
        EXPECT_EQ(app_->TriggerMode, 1);
        seen = WithDialogs([&] { box->Button(2022)->click(); });
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(app_->TriggerMode, 0);

        // A rectangle drawn with its tool opens its chart; a second, finished
        // with Ctrl held, its value table.
        auto drawRect = [&](Qt::KeyboardModifiers mods) {
            Activate(frame, live);
            box->Button(2004)->click();
            live->View().SetZoomValue(100);
            const ViewGeometry::Placement pl = live->View().PicturePlacement();
            live->LeftUp(pl.left + 20, pl.top + 20, Qt::NoModifier);
            live->LeftUp(pl.left + 90, pl.top + 70, mods);
        };
        drawRect(Qt::NoModifier);
        auto* chart = dynamic_cast<CChartFrame*>(frame.ActiveChild());
        ASSERT_NE(chart, nullptr);
        ExpectButtonStates(*box, EnabledFor(ChildKind::Chart, true), "chart");
        // The chart's save writes its shape as a measurement file.
        answer = dir_.file("shape.acp");
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int& filter) {
            filter = 2;  // measurement file
            return answer;
        };
        box->Button(2014)->click();
        EXPECT_TRUE(fs::exists(dir_.file("shape.acp")));
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int&) { return answer; };
        seen = WithDialogs([&] { box->Button(2013)->click(); });
        ASSERT_EQ(seen.size(), 1u) << "the chart's settings";
        ExpectInLanguage(GetParam(), seen[0].texts, "chart settings");
        // Camera on and off through the chart's live window.
        box->Button(2000)->click();
        EXPECT_FALSE(live->CameraRunning());
        box->Button(2000)->click();
        EXPECT_TRUE(live->CameraRunning());

        drawRect(Qt::ControlModifier);
        auto* table = dynamic_cast<CChartTFrame*>(frame.ActiveChild());
        ASSERT_NE(table, nullptr);
        ExpectButtonStates(*box, EnabledFor(ChildKind::ValueTableChart, true), "value table");
        box->Button(2000)->click();
        EXPECT_FALSE(live->CameraRunning());
        box->Button(2000)->click();
        EXPECT_TRUE(live->CameraRunning());

        // Load measurement file: the shape comes back with its chart.
        Activate(frame, live);
        const int charts = CountChildren<CChartFrame>(frame);
        box->Button(2021)->click();
        EXPECT_EQ(CountChildren<CChartFrame>(frame), charts + 1);

        // Temperature monitoring: the result window; from it, off again.
        Activate(frame, live);
        box->Button(2023)->click();
        auto* result = dynamic_cast<CResultFrame*>(frame.ActiveChild());
        ASSERT_NE(result, nullptr);
        ExpectButtonStates(*box, EnabledFor(ChildKind::Result, true), "result");
        box->Button(2001)->click();  // NUC through the result window's live window
        EXPECT_TRUE(WaitFor([&] { return nucWrites() == nucs + 2; })) << nucWrites();
        QPointer<QWidget> resultSub = result->parentWidget();
        box->Button(2023)->click();
        EXPECT_TRUE(WaitFor([&] { return resultSub.isNull(); }));

        // ---- still image ----
        answer = picture_;
        frame.CommandAction(MainCommand::OpenFile)->trigger();
        auto* still = dynamic_cast<CImageFrame*>(frame.ActiveChild());
        ASSERT_NE(still, nullptr);
        ExpectButtonStates(*box, EnabledFor(ChildKind::StillImage, true), "still image");
        QWidget* stillSub = still->parentWidget();
        stillSub->resize(stillSub->size() + QSize(300, 200));
        box->Button(2010)->click();
        EXPECT_EQ(still->View().Zoom(), 100);
        box->Button(2017)->click();
        EXPECT_GT(still->View().Zoom(), 100);
        const QSize stillLoose = stillSub->size();
        box->Button(2016)->click();
        EXPECT_NE(stillSub->size(), stillLoose);
        box->Button(2008)->click();
        EXPECT_EQ(app_->CurrentTool, ToolZoomIn);
        box->Button(2008)->click();
        answer = dir_.file("copy");
        box->Button(2014)->click();
        EXPECT_TRUE(fs::exists(dir_.file("copy.bmp")));

        // ---- playback of a recording made by the record button ----
        auto* play = RecordAndOpen(frame, live, box, "walk");
        ASSERT_NE(play, nullptr);
        dialogs_.answer = [&](const FileDialogProvider::FileRequest&, int&) { return answer; };
        ExpectButtonStates(*box, EnabledFor(ChildKind::Playback, true), "playback");
        const bool playing = play->IsPlaying();
        box->Button(2000)->click();
        EXPECT_NE(play->IsPlaying(), playing);
        box->Button(2000)->click();
        EXPECT_EQ(play->IsPlaying(), playing);
        answer = dir_.file("frame");
        box->Button(2014)->click();
        EXPECT_TRUE(fs::exists(dir_.file("frame.bmp")));
        seen = WithDialogs([&] { box->Button(2015)->click(); });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "CSaveAviDlg");
        ExpectInLanguage(GetParam(), seen[0].texts, "AVI export");
        answer = dir_.file("shape.acp");
        const int playCharts = CountChildren<ChartFrameBase>(frame);
        box->Button(2021)->click();
        EXPECT_EQ(CountChildren<ChartFrameBase>(frame), playCharts + 1);
        dialogs_.answer = nullptr;

        // A toolbox hidden while another child became active shows that child's buttons again.
        QAction* toolBoxCommand = frame.CommandAction(MainCommand::ToolBox);
        toolBoxCommand->trigger();
        ASSERT_FALSE(box->isVisible());
        Activate(frame, still);
        toolBoxCommand->trigger();
        ASSERT_TRUE(box->isVisible());
        ExpectButtonStates(*box, EnabledFor(ChildKind::StillImage, true), "still image, toolbox shown again");
        // So does the colour scale: hidden with the live window (AUTO) active,
        // shown with the playback window (MANUAL) active.
        auto* colorBox = dynamic_cast<CColorBoxDlg*>(frame.Tool(ToolWindowKind::ColorBox)->Widget());
        ASSERT_NE(colorBox, nullptr);
        live->Session().ColorState().Auto = 1;
        play->Core().ColorState().Auto = 0;
        Activate(frame, live);
        EXPECT_TRUE(colorBox->AutoButton()->isChecked());
        QAction* colorBoxCommand = frame.CommandAction(MainCommand::ColorBox);
        colorBoxCommand->trigger();
        ASSERT_FALSE(colorBox->isVisible());
        Activate(frame, play);
        colorBoxCommand->trigger();
        ASSERT_TRUE(colorBox->isVisible());
        EXPECT_FALSE(colorBox->AutoButton()->isChecked());

        // Closing every child from the menu leaves every button disabled,
        // also when the toolbox was hidden meanwhile.
        toolBoxCommand->trigger();
        ASSERT_FALSE(box->isVisible());
        while (!frame.Children().empty()) {
            QPointer<QWidget> sub = frame.ActiveChild()->Widget()->parentWidget();
            frame.CommandAction(MainCommand::Close)->trigger();
            ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
        }
        toolBoxCommand->trigger();
        ASSERT_TRUE(box->isVisible());
        ExpectButtonStates(*box, {}, "every child closed");
    });
}

// The buttons of the colour scale and the navigator act on the active child,
// and the File menu's keys work while a child window has the focus.
TEST_P(CommandWalk, ToolWindowButtonsAndKeysReachTheActiveChild) {
    RunProgram([&](CMainFrame& frame) {
        // The thumbnail browser shows from its command with its folder tree,
        // whose context menu, in the language, lists a folder again.
        frame.CommandAction(MainCommand::Thumbnails)->trigger();
        auto* thumbs = dynamic_cast<CWndThumbnail*>(frame.Tool(ToolWindowKind::Thumbnail)->Widget());
        ASSERT_NE(thumbs, nullptr);
        ASSERT_TRUE(thumbs->isVisible());
        ShellFolderBrowser* tree = thumbs->Tree();
        ASSERT_TRUE(tree->SelectPath(dir_.path()));
        QTreeWidgetItem* folder = tree->currentItem();
        ASSERT_NE(folder, nullptr);
        folder->setExpanded(true);
        const int listings = tree->ListingCount();
        // Right-clicks the folder and chooses an entry of its menu as a user
        // does; the entries seen are answered.
        auto chooseFromMenu = [&](int index) {
            QStringList entries;
            const uint64_t deadline = pyr::TickCount64() + 10000;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr) return;
                if (!entries.isEmpty()) {
                    if (pyr::TickCount64() > deadline) menu->close();  // never left open
                    return;
                }
                for (QAction* a : menu->actions()) entries << a->text();
                if (index >= entries.size()) return;
                menu->setActiveAction(menu->actions().at(index));
                QTest::keyClick(menu, Qt::Key_Return);
            });
            poll.start();
            emit tree->customContextMenuRequested(tree->visualItemRect(folder).center());
            poll.stop();
            return entries;
        };
        const QStringList entries = chooseFromMenu(2);  // refresh
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(tree->ListingCount(), listings + 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(entries[i].trimmed().isEmpty()) << i;
            if (GetParam() != 0) {
                EXPECT_NE(entries[i], BuiltinString(ShellFolderBrowser::kOpenInFileManagerId + i)) << i;
            }
        }
        ExpectInLanguage(GetParam(), entries, "folder tree menu");
        QGuiApplication::clipboard()->clear();
        chooseFromMenu(1);  // copy the path
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), ShellFolderBrowser::ItemPath(folder));

        CCaptureFrm* live = OpenCamera(frame);
        ASSERT_NE(live, nullptr);
        CToolBox* box = ToolBoxOf(frame);
        ASSERT_NE(box, nullptr);

        // Colour scale: the colour change button steps the window's colour table, wrapping after 4.
        auto* colorBox = dynamic_cast<CColorBoxDlg*>(frame.Tool(ToolWindowKind::ColorBox)->Widget());
        ASSERT_NE(colorBox, nullptr);
        const QString colorText = colorBox->ColorButton()->text();
        EXPECT_FALSE(colorText.trimmed().isEmpty());
        if (GetParam() != 0) {
            EXPECT_NE(colorText.toStdString(),
                      BuiltinResources().DialogControlText(207, CColorBoxDlg::kColorButtonId).value_or(""));
        }
        live->SetPaletteIndex(3);
        colorBox->ColorButton()->click();
        EXPECT_EQ(live->PaletteIndex(), 4);
        EXPECT_EQ(app_->ColorBoxLink.Palette, 4);
        colorBox->ColorButton()->click();
        EXPECT_EQ(live->PaletteIndex(), 0);
        // AUTO and MANUAL switch the window's range mode.
        live->Session().ColorState().Auto = 1;
        colorBox->Refresh();
        colorBox->AutoButton()->click();
        EXPECT_EQ(live->Session().ColorState().Auto.load(), 0);
        EXPECT_EQ(colorBox->AutoButton()->text(), QStringLiteral("MANUAL"));
        colorBox->AutoButton()->click();
        EXPECT_EQ(live->Session().ColorState().Auto.load(), 1);
        EXPECT_EQ(colorBox->AutoButton()->text(), QStringLiteral("AUTO"));

        // Navigator: its zoom slider zooms the live window.
        frame.CommandAction(MainCommand::Navigator)->trigger();
        auto* nav = dynamic_cast<CNavigatorDlg*>(frame.Tool(ToolWindowKind::Navigator)->Widget());
        ASSERT_NE(nav, nullptr);
        ASSERT_TRUE(nav->isVisible());
        nav->Tick();
        nav->ZoomSlider()->setValue(250);
        EXPECT_EQ(live->View().Zoom(), 250);

        // The File menu's keys while the live window has the focus.
        QApplication::setActiveWindow(&frame);
        live->setFocus();
        const size_t asked = dialogs_.asked.size();
        WithDialogs([&] { QTest::keySequence(&frame, QKeySequence(QStringLiteral("Ctrl+O"))); });
        EXPECT_EQ(dialogs_.asked.size(), asked + 1) << "Ctrl+O with a live window";
        auto seen = WithDialogs([&] {
            QApplication::setActiveWindow(&frame);
            QTest::keySequence(&frame, QKeySequence(QStringLiteral("Ctrl+L")));
        });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "COpenDlg");
        ExpectInLanguage(GetParam(), seen[0].texts, "load camera settings");
        // The selection dialog stopped the camera and cancelling left it so: the camera button starts it.
        EXPECT_FALSE(live->CameraRunning());
        Activate(frame, live);
        box->Button(2000)->click();
        EXPECT_TRUE(live->CameraRunning());

        // Navigator with a playback window: play, pause, speed, frame slider, jumps.
        CPlayFrame* play = RecordAndOpen(frame, live, box, "nav");
        ASSERT_NE(play, nullptr);
        nav->Tick();
        EXPECT_TRUE(nav->PlayControlsShown());
        nav->Button(CNavigatorDlg::kPauseId)->click();
        EXPECT_FALSE(play->IsPlaying());
        nav->Button(CNavigatorDlg::kPlayId)->click();
        EXPECT_TRUE(play->IsPlaying());
        nav->Button(CNavigatorDlg::kSpeedUpId)->click();
        EXPECT_EQ(play->Core().Speed(), 2);
        nav->Button(CNavigatorDlg::kSpeedDownId)->click();
        EXPECT_EQ(play->Core().Speed(), 1);
        nav->Button(CNavigatorDlg::kPauseId)->click();
        nav->Tick();
        nav->FrameSlider()->setValue(3);
        EXPECT_EQ(play->Core().ShownFrame(), 3);
        nav->Button(CNavigatorDlg::kBack5Id)->click();
        EXPECT_EQ(play->Core().ShownFrame(), 0);
        // The colour change button serves the playback window too.
        const int palette = play->PaletteIndex();
        colorBox->ColorButton()->click();
        EXPECT_EQ(play->PaletteIndex(), (palette + 1) % 5);
    });
}

std::string LanguageName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Japanese", "English", "Chinese"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Languages, CommandWalk, ::testing::Values(0, 1, 2), LanguageName);

} // namespace
