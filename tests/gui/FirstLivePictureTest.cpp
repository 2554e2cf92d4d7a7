// The road a new operator takes on a fresh machine, through the program's own
// start: empty settings ask nothing, File > New camera offers the present
// camera of the first model with the table beside the program, and OK shows
// its live picture. The start-up trace marks each stage once, in order.
#include "app/LumekApp.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/programs/ProgramWiring.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/FileAccess.h"
#include "platform/StartupTrace.h"
#include "sim/SimModels.h"

#include "AppFixture.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> TraceStages(const std::string& path) {
    std::vector<std::string> stages;
    std::istringstream in(pyrtest::ReadFileBytes(path));
    std::string stage;
    long long micros = 0;
    while (in >> stage >> micros) stages.push_back(stage);
    return stages;
}

// What the new-camera dialog offered when it came up.
struct Offer {
    bool seen = false;
    int model = -1;
    QString device;
    QString table;
    bool okEnabled = false;
};

TEST(FirstLivePicture, FreshStartReachesALivePictureWithNewCameraAndOk) {
    pyrtest::ScopedDeviceFolder devices;
    pyrtest::TempDir dir;
    const std::string tracePath = dir.file("trace");
    pyrtest::ScopedEnv trace("PYRAVELLE_STARTUP_TRACE", tracePath.c_str());
    pyr::ResetStartupTrace();

    // A fresh machine: the program folder holds the program's table, the
    // data and documents folders do not exist yet.
    AppPaths paths;
    paths.programFolder = dir.file("prog/");
    paths.appDataBase = dir.file("data");
    paths.documentsBase = dir.file("docs");
    std::filesystem::create_directories(paths.programFolder);
    const std::string table = paths.programFolder + kDefaultTableName;
    ASSERT_TRUE(pyr::ReplaceFileContents(table, DefaultTableFileBytes()));
    auto qapp = pyrtest::EnsureQApplication();
    CLumekApp app(paths);

    // The simulator's camera of the first model.
    pyrsim::SimCameraConfig c;
    c.framesPerSecond = 30;
    auto sim = pyrsim::MakeSimUsbCamera(0, c, 0);
    ASSERT_TRUE(sim && sim->Publish());

    CCaptureFrm::SetSettingsFileChooser([](const std::string&) { return std::optional<std::string>(); });
    Offer offer;
    bool noBoxAtStart = false, frameShown = false;
    const int rc = RunWiredProgram(*qApp, app, [&](CMainFrame& frame) {
        ASSERT_TRUE(pyrtest::WaitForEvents([&] { return !TraceStages(tracePath).empty(); }));
        noBoxAtStart = QApplication::activeModalWidget() == nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) noBoxAtStart = false;

        // Click one: the new-camera command; click two: OK as offered.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<CNewDlg*>(QApplication::activeModalWidget());
            // The devices are listed once the dialog has looked for them.
            if (dlg == nullptr || offer.seen || dlg->Looking()) return;
            offer.seen = true;
            offer.model = dlg->ModelCombo()->currentIndex();
            offer.device = dlg->DeviceCombo()->currentText();
            offer.table = dlg->TableEdit()->text();
            offer.okEnabled = dlg->OkButton()->isEnabled();
            dlg->OkButton()->click();
        });
        poll.start(10);
        frame.CommandAction(MainCommand::NewCamera)->trigger();  // returns when the dialog ends
        poll.stop();

        const QList<QMdiSubWindow*> subs = frame.mdiArea()->subWindowList();
        CCaptureFrm* live = subs.isEmpty() ? nullptr : qobject_cast<CCaptureFrm*>(subs.front()->widget());
        frameShown = live && pyrtest::WaitForEvents([&] { return live->FramesShown() > 0; });
        QTimer::singleShot(0, &frame, &QWidget::close);
    });
    CCaptureFrm::SetSettingsFileChooser({});
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(noBoxAtStart);

    struct Expect {
        const char* what;
        bool ok;
    };
    const Expect offered[] = {
        {"the dialog came", offer.seen},
        {"the first model is chosen", offer.model == 0},
        {"its present camera is chosen", offer.device == QStringLiteral("Device 1")},
        {"the table beside the program is filled in", offer.table == QString::fromStdString(table)},
        {"OK is enabled", offer.okEnabled},
        {"a camera frame is painted in the live window", frameShown},
    };
    for (const Expect& e : offered) EXPECT_TRUE(e.ok) << e.what;

    const std::vector<std::string> expected = {pyr::kStageMainWindowShown, pyr::kStageNewCameraDialogReady,
                                               pyr::kStageCameraChosen, pyr::kStageLiveWindowOpened,
                                               pyr::kStageFirstLiveFrameShown};
    EXPECT_EQ(TraceStages(tracePath), expected);
    pyr::ResetStartupTrace();
}

} // namespace
