// The set-up the live window tests share: the test's own QApplication, device
// folder and folders, the application object over them with the default
// table in its program folder, and the main window shown with the live
// windows' creators. Closing a live window offers to save its settings: the
// offer writes where settingsAnswer says (declined when it is empty).
// Header only: the GUI tests alone include it.
//
// Threading: the test's (user-interface) thread only.
#pragma once

#include "app/LumekApp.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/CaptureFrm.h"
#include "capture/gui/LiveWiring.h"
#include "imaging/gui/QtCanvas.h"
#include "platform/FileAccess.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pyrtest {

// Processes events until the condition holds or the deadline passes.
template <class Condition>
bool WaitFor(Condition condition, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Windows closed on request are deleted later; outside an event loop
        // that takes a nudge.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class LiveWindowFixture : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    QApplication qapp{argc, argv};
    ScopedDeviceFolder devices;
    TempDir dir;
    std::unique_ptr<CLumekApp> app;
    std::unique_ptr<CMainFrame> frame;
    std::string tablePath;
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
        AddCreators(creators);
        frame = std::make_unique<CMainFrame>(*app, std::move(creators));
        PlaceMainWindow(*frame);
        frame->show();
        InstallCameraCommands(*frame);
        CCaptureFrm::SetSettingsFileChooser([this](const std::string&) { return settingsAnswer; });
    }
    void TearDown() override {
        CCaptureFrm::SetSettingsFileChooser({});
        frame.reset();
        SetImageCanvasFactory(nullptr);
    }

    // What the load dialog showed for the chosen file.
    struct LoadDialogSeen {
        bool opened = false;       // the dialog came and listed the file
        bool okEnabled = false;    // once the present devices were listed
        bool addressShown = false;
        std::array<uint8_t, 4> address{};
    };
    // File > Load camera settings as the operator uses it: the dialog opens,
    // the file listed as stem is chosen and, once the present devices are
    // listed, OK is pressed when it can be (the dialog is cancelled when it
    // cannot, or after 30 seconds). Answers the live window that opened, or null.
    CCaptureFrm* LoadThroughDialog(const QString& stem, LoadDialogSeen* seen = nullptr) {
        LoadDialogSeen local;
        LoadDialogSeen& s = seen ? *seen : local;
        s = LoadDialogSeen{};
        bool answered = false;
        QDeadlineTimer deadline(30000);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<COpenDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || answered) return;
            QListWidgetItem* item = dialog->FileList()->currentItem();
            if (item == nullptr || item->text() != stem) {
                const QList<QListWidgetItem*> found = dialog->FileList()->findItems(stem, Qt::MatchExactly);
                if (found.isEmpty() || deadline.hasExpired()) {
                    answered = true;
                    dialog->reject();
                } else {
                    dialog->FileList()->setCurrentItem(found.first());
                }
                return;
            }
            if (dialog->Looking() && !deadline.hasExpired()) return;
            answered = true;
            s.opened = true;
            s.okEnabled = dialog->OkButton()->isEnabled();
            s.addressShown = dialog->Address()->isVisible();
            s.address = dialog->Address()->Address();
            if (s.okEnabled)
                dialog->OkButton()->click();
            else
                dialog->reject();
        });
        poll.start(10);
        ChildWindow* before = frame->ActiveChild();
        frame->CommandAction(MainCommand::LoadCameraSettings)->trigger();
        poll.stop();
        ChildWindow* after = frame->ActiveChild();
        return after != before ? dynamic_cast<CCaptureFrm*>(after) : nullptr;
    }

    // Creators of other windows than the live ones the test wants.
    virtual void AddCreators(WindowCreators&) {}
    // Sizes (and places) the main window before it is shown.
    virtual void PlaceMainWindow(CMainFrame& mainFrame) { mainFrame.resize(1000, 800); }
};

} // namespace pyrtest
