// Live windows on cameras whose server hangs or vanishes, as an operator
// meets them: the camera simulator program is stopped (SIGSTOP) and let go
// on, then killed and started again, under live windows of a USB camera and
// of both network designs. Throughout, a probe timer measures how long the
// user-interface thread takes to answer; each window's title and the status
// bar say that the camera is not answering within a few seconds; and the
// pictures move again by themselves once the simulator answers again.
#include "AppFixture.h"

#include "camera/device/CameraKind.h"
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/gui/CaptureFrm.h"
#include "capture/gui/LiveWiring.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/MeasureWindows.h"
#include "platform/FileAccess.h"
#include "platform/Socket.h"
#include "support/CamsimProcess.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The user-interface thread answers within this (a sanitizer build runs
// everything several times slower; the waits for a camera this guards
// against took seconds).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kAnswerWithinMs = 400;
#else
constexpr qint64 kAnswerWithinMs = 100;
#endif

// Runs the event loop until the condition holds or the time passes.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class HangingCameraTest : public ::testing::Test {
protected:
    std::unique_ptr<QApplication> qapp = pyrtest::EnsureQApplication();
    pyrtest::ScopedDeviceFolder devices;
    pyrtest::TempDir dir;
    std::unique_ptr<CLumekApp> app;
    std::unique_ptr<CMainFrame> frame;
    std::string tablePath;

    void SetUp() override {
        AppPaths paths;
        paths.programFolder = dir.file("prog/");
        paths.appDataBase = dir.file("data");
        paths.documentsBase = dir.file("docs");
        std::filesystem::create_directories(paths.programFolder);
        tablePath = paths.programFolder + kDefaultTableName;
        ASSERT_TRUE(pyr::ReplaceFileContents(tablePath, DefaultTableFileBytes()));
        app = std::make_unique<CLumekApp>(paths);
        ASSERT_TRUE(app->InitInstance(1033));
        // The periodic NUC every second: its commands meet the stopped
        // server too.
        app->CaptureSettings.NucFlg = 1;
        app->CaptureSettings.NucTime = 1;
        InstallQtCanvas();
        WindowCreators creators;
        AddLiveCreators(creators);
        WindowCreators measure;
        AddMeasureWindowCreators(measure);
        creators.chart = measure.chart;
        frame = std::make_unique<CMainFrame>(*app, std::move(creators));
        frame->resize(1000, 800);
        frame->show();
        InstallCameraCommands(*frame);
        CCaptureFrm::SetSettingsFileChooser([](const std::string&) { return std::optional<std::string>(); });
    }
    void TearDown() override {
        CCaptureFrm::SetSettingsFileChooser({});
        frame.reset();
        SetImageCanvasFactory(nullptr);
    }

    CCaptureFrm* Open(int type, uint32_t address = 0) {
        CameraSelection s;
        s.Type = type;
        s.Table = tablePath;
        s.Size = SizeClassInfo(CameraModelForType(type)->sizeClass).defaults;
        s.Ip[0] = uint8_t(address >> 24);
        s.Ip[1] = uint8_t(address >> 16);
        s.Ip[2] = uint8_t(address >> 8);
        s.Ip[3] = uint8_t(address);
        return dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    }
};

TEST_F(HangingCameraTest, StoppedAndKilledServersNeverFreezeTheWindowsWhichTakeUpTheirStreamsAgain) {
    const std::string simArgs0[] = {"--device-dir", devices.path(), "--camera", "0", "--fps", "15"};
    pyrtest::Camsim sim;
    std::vector<std::string> args(std::begin(simArgs0), std::end(simArgs0));
    args.push_back("--net-auto");
    ASSERT_TRUE(sim.Start(args));
    ASSERT_TRUE(sim.WaitFor("running until interrupted", 30000)) << sim.output();
    const uint32_t streamAddress = pyrtest::PrintedAddress(sim.output(), "(Lan2)");
    const uint32_t messageAddress = pyrtest::PrintedAddress(sim.output(), "(Lan3)");
    ASSERT_NE(streamAddress, 0u) << sim.output();
    ASSERT_NE(messageAddress, 0u) << sim.output();

    struct Live {
        const char* what;
        CCaptureFrm* window;
    };
    std::vector<Live> windows = {{"USB", Open(0)}, {"streaming", Open(2, streamAddress)},
                                 {"message", Open(4, messageAddress)}};
    for (const Live& l : windows) ASSERT_NE(l.window, nullptr) << l.what;
    auto allMove = [&](std::vector<uint64_t>& since) {
        return WaitFor(
            [&] {
                for (size_t i = 0; i < windows.size(); ++i)
                    if (windows[i].window->Session().FramesProcessed() < since[i] + 3) return false;
                return true;
            },
            60000);
    };
    auto counts = [&] {
        std::vector<uint64_t> c;
        for (const Live& l : windows) c.push_back(l.window->Session().FramesProcessed());
        return c;
    };
    std::vector<uint64_t> start(windows.size(), 0);
    ASSERT_TRUE(allMove(start));

    // The probe: the longest time the user-interface thread took to answer
    // a 10 ms timer from here on.
    qint64 longest = 0;
    QElapsedTimer since;
    since.start();
    QTimer probe;
    std::string phase = "running", longestPhase;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 gap = since.restart();
        if (gap > longest) longest = gap, longestPhase = phase;
    });
    probe.start(10);

    const QString notAnswering = QString::fromStdString(LoadLangString(5423));
    auto allSayNotAnswering = [&] {
        return WaitFor(
            [&] {
                for (const Live& l : windows)
                    if (!l.window->windowTitle().contains(notAnswering) || !l.window->CameraLost()) return false;
                return frame->statusBar()->currentMessage().contains(notAnswering);
            },
            20000);
    };
    auto noneSaysNotAnswering = [&] {
        return WaitFor(
            [&] {
                for (const Live& l : windows)
                    if (l.window->windowTitle().contains(notAnswering) || l.window->CameraLost()) return false;
                return !frame->statusBar()->currentMessage().contains(notAnswering);
            },
            20000);
    };

    // Stopped: every window says so, and shows no frame rate.
    phase = "stopping";
    ASSERT_TRUE(sim.Signal(SIGSTOP));
    ASSERT_TRUE(allSayNotAnswering());
    for (const Live& l : windows) EXPECT_TRUE(l.window->windowTitle().contains(QStringLiteral(" 0.0 fps"))) << l.what;
    // Let go on: the pictures move again by themselves.
    std::vector<uint64_t> stopped = counts();
    phase = "continuing";
    ASSERT_TRUE(sim.Signal(SIGCONT));
    ASSERT_TRUE(allMove(stopped));
    ASSERT_TRUE(noneSaysNotAnswering());

    // Killed, then started again on the same addresses.
    phase = "killing";
    EXPECT_NE(sim.Stop(SIGKILL, 20000), -1);
    ASSERT_TRUE(allSayNotAnswering());
    pyrtest::Camsim again;
    args = std::vector<std::string>(std::begin(simArgs0), std::end(simArgs0));
    args.insert(args.end(), {"--net-stream", pyr::FormatIpv4(streamAddress), "--net-message",
                             pyr::FormatIpv4(messageAddress)});
    phase = "restarting";
    ASSERT_TRUE(again.Start(args));
    ASSERT_TRUE(again.WaitFor("running until interrupted", 30000)) << again.output();
    std::vector<uint64_t> killed = counts();
    ASSERT_TRUE(allMove(killed));
    ASSERT_TRUE(noneSaysNotAnswering());
    probe.stop();
    EXPECT_LT(longest, kAnswerWithinMs) << "the user-interface thread did not answer for " << longest << " ms ("
                                        << longestPhase << ")";

    for (const Live& l : windows) frame->CloseChild(l.window);
}

} // namespace
