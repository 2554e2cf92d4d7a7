/*
 * Runs the whole program in-process through RunPyravelle, with a callback that receives the main
 * frame once it is shown. Each callback acts on the running program, usually ending with a queued
 * close or a raised SIGTERM. The checks after the run read what was written to the settings file
 * at exit. ProgramRig builds a temporary folder, then the application object with paths inside it,
 * then the QApplication, in that order. Capturing stderr and a timer that fails on any modal
 * dialog let tests check that errors are reported without waiting for an answer.
 */
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ProgramRun.h"

#include "app/gui/FileDialogs.h"
#include "app/gui/OptionDlg.h"
#include "app/gui/ToolkitLanguage.h"
#include "app/Language.h"
#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>

namespace {

// The program folder is the temporary folder itself, with data and documents in subfolders, so the
// settings file lands under this test's folder.
AppPaths PathsIn(const pyrtest::TempDir& dir) {
    AppPaths paths;
    paths.programFolder = dir.file("");
    paths.appDataBase = dir.file("data");
    paths.documentsBase = dir.file("docs");
    return paths;
}

// The program's application object in a folder of its own, and the toolkit.
struct ProgramRig {
    pyrtest::TempDir dir;
    CLumekApp app{PathsIn(dir)};
    // QApplication keeps a reference to argc and the argv pointers, so both are members declared
    // before qapp and live as long as it; argv ends in a null entry.
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    QApplication qapp{argc, argv};
};

TEST(Startup, ProgramShowsItsMainWindowAndWritesSettingsAtExit) {
    ProgramRig rig;
    CLumekApp& app = rig.app;
    QApplication& qapp = rig.qapp;
    // Seeds the settings: Fps 15 is replaced by 20 in the callback, and Select must come through
    // the save unchanged.
    ASSERT_TRUE(pyrtest::WriteFileBytes(app.IniPath, "[Option]\r\nSelect=0\r\nCamera.Fps=15\r\n"));

    bool shown = false;
    const int rc = RunPyravelle(qapp, app, [&](CMainFrame& frame) {
        shown = frame.isVisible();
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pyravelle"));
        EXPECT_EQ(app.MdiClientWnd, frame.mdiArea());
        EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
        EXPECT_EQ(frame.menuBar()->actions().size(), 4);  // file, settings, view, help
        EXPECT_NE(GetFileDialogProvider(), nullptr);  // the program's dialogs are Qt's
        app.CaptureSettings.Fps = 20;
        // The close is queued with a zero timer, so it runs in the event loop after the callback
        // returns.
        QTimer::singleShot(0, &frame, &QWidget::close);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(app.Language, 0);
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Camera.Fps", 0, app.IniPath), 20);
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Select", -9, app.IniPath), 0);
}

// The toolkit's standard buttons (OK and Cancel of the camera dialogs, Yes
// and No of the questions) speak the program's language, and a later
// language replaces the earlier one.
TEST(Startup, StandardButtonsSpeakTheProgramsLanguage) {
    ProgramRig rig;
    const struct {
        int language;
        const char* cancel;
        const char* no;
    } cases[] = {{kLanguageJapanese, "キャンセル", "いいえ"},
                 {kLanguageChinese, "取消", "否"},
                 {kLanguageEnglish, "Cancel", "No"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The English case comes last, so it checks that a later install replaces the Chinese
        // texts rather than being hidden under them.
        EXPECT_TRUE(InstallToolkitTranslation(c.language));
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::No);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&').toStdString(), c.cancel);
        // Mnemonic marks are removed and only the start of the No text is compared, so a
        // translation that adds text after the word still passes.
        EXPECT_TRUE(buttons.button(QDialogButtonBox::No)->text().remove('&').startsWith(QString::fromUtf8(c.no)))
            << buttons.button(QDialogButtonBox::No)->text().toStdString();
    }
}

TEST(Startup, OptionsCommandEditsTheDefaultsThatAreWrittenAtExit) {
    ProgramRig rig;
    CLumekApp& app = rig.app;
    bool enabled = false;
    const int rc = RunPyravelle(rig.qapp, app, [&](CMainFrame& frame) {
        QAction* options = frame.CommandAction(MainCommand::Options);
        ASSERT_NE(options, nullptr);
        enabled = options->isEnabled();
        // Once the option dialog is up: a new chart interval, then OK.
        QTimer poll;
        // The poll fires every 10 ms inside the dialog's own event loop, because trigger does not
        // return until the dialog ends. Stopping at the first hit keeps it from acting twice.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<COptionDlg*>(QApplication::activeModalWidget());
            if (dlg == nullptr) return;
            poll.stop();
            dlg->Pages.Chart->IntervalSpin->setValue(9);
            dlg->accept();
        });
        poll.start(10);
        options->trigger();  // returns when the dialog ends
        QTimer::singleShot(0, &frame, &QWidget::close);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(enabled);
    // The accepted 9 reaches ChartSettings.MinTime and is written as Chart.Min.Time at exit.
    EXPECT_EQ(app.ChartSettings.MinTime, 9);
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Chart.Min.Time", 0, app.IniPath), 9);
}

TEST(Startup, TerminationSignalLeavesThroughTheNormalExit) {
    ProgramRig rig;
    CLumekApp& app = rig.app;
    QApplication& qapp = rig.qapp;
    const int rc = RunPyravelle(qapp, app, [&](CMainFrame&) {
        app.RecSettings.EndT = 77;
        std::raise(SIGTERM);  // handled: the windows close and the settings are written
    });
    EXPECT_EQ(rc, 0);
    // Finding 77 in the file shows the SIGTERM path wrote the settings as a normal close does.
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Rec.EndT", 0, app.IniPath), 77);
}

// Fails the test and closes any dialog that waits for an answer, so a
// program that would wait on one ends instead of hanging the test.
void FailOnAnyModalDialog(QApplication& qapp) {
    // The timer is parented to qapp, so it lives as long as the toolkit and checks every 20 ms.
    auto* timer = new QTimer(&qapp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a dialog waits: " << modal->windowTitle().toStdString();
            modal->close();
        }
    });
    timer->start(20);
}

TEST(Startup, FailedSaveOnTerminationSignalIsToldOnStandardErrorWithoutADialog) {
    ProgramRig rig;
    CLumekApp& app = rig.app;
    QApplication& qapp = rig.qapp;
    FailOnAnyModalDialog(qapp);
    testing::internal::CaptureStderr();
    const int rc = RunPyravelle(qapp, app, [&](CMainFrame&) {
        // The folder of the settings file goes away: the save at exit fails.
        ASSERT_EQ(std::system(("rm -rf '" + rig.dir.file("data") + "'").c_str()), 0);
        std::raise(SIGTERM);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    // A failed save at exit gives a nonzero return code, and stderr names the settings file and
    // carries the text LoadString(101) yields.
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find(app.IniPath), std::string::npos) << err;
    EXPECT_NE(err.find(app.LoadString(101)), std::string::npos) << err;
}

TEST(Startup, ReadOnlySettingsFileIsToldAtStartWithoutWaitingAndKept) {
    ProgramRig rig;
    CLumekApp& app = rig.app;
    QApplication& qapp = rig.qapp;
    const std::string original = "[Option]\r\nSelect=0\r\nCamera.Fps=15\r\n";
    ASSERT_TRUE(pyrtest::WriteFileBytes(app.IniPath, original));
    // Read-only for everyone, so the save at exit cannot write it; it is set back to 0644 before
    // the bytes are compared.
    ASSERT_EQ(::chmod(app.IniPath.c_str(), 0444), 0);
    FailOnAnyModalDialog(qapp);
    testing::internal::CaptureStderr();
    QString told;
    const int rc = RunPyravelle(qapp, app, [&](CMainFrame& frame) {
        for (QMessageBox* box : frame.findChildren<QMessageBox*>())
            if (box->isVisible()) told += box->text();
        // The warning box is shown but nothing waits on it as a modal dialog.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(app.CaptureSettings.Fps, 15);
        app.CaptureSettings.Fps = 20;
        QTimer::singleShot(0, &frame, &QWidget::close);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);  // told once, at start
    EXPECT_TRUE(told.contains(QString::fromStdString(app.IniPath))) << told.toStdString();
    // find and rfind agree only when the path appears at most once; the next check makes it
    // exactly once.
    EXPECT_EQ(err.find(app.IniPath), err.rfind(app.IniPath)) << err;  // once on standard error too
    EXPECT_NE(err.find(app.IniPath), std::string::npos) << err;
    ::chmod(app.IniPath.c_str(), 0644);
    // The original bytes are kept: the change of Fps to 20 was not written over the read-only
    // file.
    EXPECT_EQ(pyrtest::ReadFileBytes(app.IniPath), original);
}

} // namespace
