#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ProgramRun.h"

#include "app/gui/FileDialogs.h"
#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <QTimer>

#include <csignal>

namespace {

TEST(Startup, ProgramShowsItsMainWindowAndWritesSettingsAtExit) {
    pyrtest::TempDir dir;
    AppPaths paths;
    paths.programFolder = dir.file("");
    paths.appDataBase = dir.file("data");
    paths.documentsBase = dir.file("docs");
    CLumekApp app(paths);
    ASSERT_TRUE(pyrtest::WriteFileBytes(app.IniPath, "[Option]\r\nSelect=0\r\nCamera.Fps=15\r\n"));

    int argc = 1;
    char name[] = "pyravelle-test";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    bool shown = false;
    const int rc = RunPyravelle(qapp, app, [&](CMainFrame& frame) {
        shown = frame.isVisible();
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pyravelle"));
        EXPECT_EQ(app.MdiClientWnd, frame.mdiArea());
        EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
        EXPECT_EQ(frame.menuBar()->actions().size(), 4);  // file, settings, view, help
        EXPECT_NE(GetFileDialogProvider(), nullptr);  // the program's dialogs are Qt's
        app.CaptureSettings.Fps = 20;
        QTimer::singleShot(0, &frame, &QWidget::close);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(app.Language, 0);
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Camera.Fps", 0, app.IniPath), 20);
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Select", -9, app.IniPath), 0);
}

TEST(Startup, TerminationSignalLeavesThroughTheNormalExit) {
    pyrtest::TempDir dir;
    AppPaths paths;
    paths.programFolder = dir.file("");
    paths.appDataBase = dir.file("data");
    paths.documentsBase = dir.file("docs");
    CLumekApp app(paths);
    int argc = 1;
    char name[] = "pyravelle-test";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    const int rc = RunPyravelle(qapp, app, [&](CMainFrame&) {
        app.RecSettings.EndT = 77;
        std::raise(SIGTERM);  // handled: the windows close and the settings are written
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pyr::ReadProfileInt("Option", "Rec.EndT", 0, app.IniPath), 77);
}

} // namespace
