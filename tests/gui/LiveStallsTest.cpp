// Live windows and camera dialogs against cameras that cannot start, hang or
// vanish, as the operator meets them: what the title and the status bar say,
// and how long the user-interface thread takes to answer meanwhile (the
// suite's answer probe).
#include "app/LumekApp.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraKind.h"
#include "camera/net/NetProtocol.h"
#include "capture/gui/CaptureFrm.h"
#include "sim/SimModels.h"

#include "support/AnswerProbe.h"
#include "support/CamsimProcess.h"
#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using pyrtest::WaitFor;

// The user-interface thread answers within this (its own time away). A
// sanitizer build runs that thread's own work several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kAnswerWithinMs = 2500;
#else
constexpr qint64 kAnswerWithinMs = 100;
#endif

class LiveStallsTest : public pyrtest::LiveWindowFixture {
protected:
    // A simulated USB camera of a type on an instance.
    std::unique_ptr<pyrsim::SimCamera> Publish(int type, int instance = 0) {
        pyrsim::SimCameraConfig c;
        c.instance = instance;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        auto sim = pyrsim::MakeSimUsbCamera(type, c, 0);
        if (sim && !sim->Publish()) sim.reset();
        return sim;
    }

    CameraSelection Selection(int type, int instance = 0) const {
        CameraSelection s;
        s.Type = type;
        s.DeviceIndex = instance;
        s.Table = tablePath;
        s.Size = SizeClassInfo(CameraModelForType(type)->sizeClass).defaults;
        return s;
    }

    CCaptureFrm* Open(const CameraSelection& s) {
        return dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    }

    bool Close(CCaptureFrm* w) {
        QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        frame->CloseChild(w);
        return WaitFor([&] { return sub.isNull(); });
    }

    CameraSelection NetSelection(int type, uint32_t address) const {
        CameraSelection s = Selection(type);
        for (int i = 0; i < 4; ++i) s.Ip[i] = uint8_t(address >> (24 - 8 * i));
        return s;
    }

    QString StatusText() const { return frame->statusBar()->currentMessage(); }
    static QString Lang(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }
};

// The rate of frames as the title line shows it ("%.1f fps").
double TitleRate(const QString& title) {
    const qsizetype fps = title.indexOf(QStringLiteral(" fps"));
    if (fps < 0) return -1.0;
    const qsizetype start = title.lastIndexOf(QLatin1Char(' '), fps - 1);
    return title.mid(start + 1, fps - start - 1).toDouble();
}

// Connections to a camera that hangs, until its accept queue is full and a
// connect no longer completes (what a window's reconnects do to it in time).
std::vector<std::unique_ptr<pyr::TcpSocket>> FillAcceptQueue(uint32_t address, uint16_t port) {
    std::vector<std::unique_ptr<pyr::TcpSocket>> fillers;
    for (int i = 0; i < 256; ++i) {
        auto s = std::make_unique<pyr::TcpSocket>();
        if (!s->Create() || s->Connect({address, port}, 300) != pyr::NetResult::Ok) break;
        fillers.push_back(std::move(s));
    }
    return fillers;
}

} // namespace

// A window that ran shows no rate once it is stopped (here by the new-camera
// dialog), and a restart that cannot take its camera (another window has it
// now) says why in its title and the status bar, still at 0.0 fps; once the
// camera is free again the restart takes it back and the reason goes.
TEST_F(LiveStallsTest, AStoppedWindowAndOneThatCannotStartShowNoRateAndSayWhy) {
    auto sim = Publish(0);
    ASSERT_TRUE(sim);
    CCaptureFrm* first = Open(Selection(0));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        first->Tick100ms();
        return TitleRate(first->windowTitle()) > 0.0;
    }));

    {
        CNewDlg dialog(frame.get());  // stops every live window
        dialog.reject();
    }
    EXPECT_FALSE(first->CameraRunning());
    first->Tick100ms();
    EXPECT_EQ(TitleRate(first->windowTitle()), 0.0) << first->windowTitle().toStdString();

    CCaptureFrm* second = Open(Selection(0));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->CameraRunning());
    const uint64_t before = second->Session().FramesProcessed();
    ASSERT_TRUE(WaitFor([&] { return second->Session().FramesProcessed() >= before + 3; }));
    first->StartCapture();  // the toolbox's start
    EXPECT_FALSE(first->CameraRunning());
    first->Tick100ms();
    const QString inUse = Lang(5441);
    EXPECT_EQ(TitleRate(first->windowTitle()), 0.0) << first->windowTitle().toStdString();
    EXPECT_TRUE(first->windowTitle().contains(inUse)) << first->windowTitle().toStdString();
    EXPECT_TRUE(StatusText().contains(inUse)) << StatusText().toStdString();
    EXPECT_TRUE(StatusText().startsWith(QString::fromStdString(first->CameraName())));
    // The window that has the camera says nothing of the kind.
    second->Tick100ms();
    EXPECT_FALSE(second->windowTitle().contains(inUse));

    ASSERT_TRUE(Close(second));
    first->StartCapture();
    EXPECT_TRUE(first->CameraRunning());
    EXPECT_FALSE(StatusText().contains(inUse));
    ASSERT_TRUE(WaitFor([&] {
        first->Tick100ms();
        return TitleRate(first->windowTitle()) > 0.0;
    }));
    EXPECT_FALSE(first->windowTitle().contains(inUse));
    ASSERT_TRUE(Close(first));
}

// Each way a start fails, as the window's title shows it: no rate, and the
// reason.
TEST_F(LiveStallsTest, EachFailedStartNamesItsReasonInTheTitle) {
    struct Case {
        const char* what;
        int type;
        int instance;
        uint32_t reason;
    } cases[] = {
        {"device absent", 8, 2, 5440},
        {"model without a way to its camera", 6, 0, 5443},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCaptureFrm* w = Open(Selection(c.type, c.instance));
        ASSERT_NE(w, nullptr);
        w->Tick100ms();
        EXPECT_FALSE(w->CameraRunning());
        const QString reason = Lang(c.reason);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(w->windowTitle().contains(reason)) << w->windowTitle().toStdString();
        EXPECT_TRUE(w->windowTitle().contains(QStringLiteral(" 0.0 fps"))) << w->windowTitle().toStdString();
        EXPECT_TRUE(StatusText().contains(reason)) << StatusText().toStdString();
        ASSERT_TRUE(Close(w));
    }
}

// Network windows of both designs on a camera server that hangs (stopped with
// SIGSTOP) whose accept queues are full: starting them again from the
// toolbox, opening a new one (the start at creation) and stopping them while
// they try to connect never keeps the user-interface thread; each says it is
// connecting, then that the camera is not answering; and once the server
// goes on, the pictures move again by themselves.
TEST_F(LiveStallsTest, NetworkStartsAgainstAHungCameraNeverStallTheInterface) {
    pyrtest::Camsim sim;
    ASSERT_TRUE(sim.Start({"--device-dir", devices.path(), "--camera", "0", "--fps", "15", "--net-auto"}));
    ASSERT_TRUE(sim.WaitUntilRunning()) << sim.output();
    const uint32_t streamAddress = pyrtest::PrintedAddress(sim.output(), "(Lan2)");
    const uint32_t messageAddress = pyrtest::PrintedAddress(sim.output(), "(Lan3)");
    ASSERT_NE(streamAddress, 0u) << sim.output();
    ASSERT_NE(messageAddress, 0u) << sim.output();

    std::vector<CCaptureFrm*> windows = {Open(NetSelection(2, streamAddress)), Open(NetSelection(4, messageAddress))};
    for (CCaptureFrm* w : windows) ASSERT_NE(w, nullptr);
    auto allMove = [&] {
        std::vector<uint64_t> since;
        for (CCaptureFrm* w : windows) since.push_back(w->Session().FramesProcessed());
        return WaitFor(
            [&] {
                for (size_t i = 0; i < windows.size(); ++i)
                    if (windows[i]->Session().FramesProcessed() < since[i] + 3) return false;
                return true;
            },
            60000);
    };
    ASSERT_TRUE(allMove());

    pyrtest::AnswerProbe probe(10);
    probe.SetPhase("stopping the server");
    probe.Start();
    ASSERT_TRUE(sim.Signal(SIGSTOP));
    auto streamFill = FillAcceptQueue(streamAddress, kLanStreamPort);
    auto messageFill = FillAcceptQueue(messageAddress, kLanCommandPort);
    ASSERT_FALSE(streamFill.empty());
    ASSERT_FALSE(messageFill.empty());

    const QString connecting = Lang(5444), notAnswering = Lang(5423);
    probe.SetPhase("starting again from the toolbox");
    for (CCaptureFrm* w : windows) {
        w->StopCapture();
        w->StartCapture();
        EXPECT_TRUE(w->CameraRunning());
        EXPECT_TRUE(w->windowTitle().contains(connecting)) << w->windowTitle().toStdString();
    }
    probe.SetPhase("opening a new window");
    CCaptureFrm* added = Open(NetSelection(4, messageAddress));
    ASSERT_NE(added, nullptr);
    added->Tick100ms();
    EXPECT_TRUE(added->windowTitle().contains(connecting)) << added->windowTitle().toStdString();
    windows.push_back(added);

    probe.SetPhase("trying to connect");
    ASSERT_TRUE(WaitFor(
        [&] {
            for (CCaptureFrm* w : windows) {
                w->Tick100ms();
                if (!w->windowTitle().contains(notAnswering)) return false;
            }
            return true;
        },
        60000));
    for (CCaptureFrm* w : windows) EXPECT_TRUE(w->windowTitle().contains(QStringLiteral(" 0.0 fps")));

    probe.SetPhase("stopping while connecting");
    for (CCaptureFrm* w : windows) {
        w->StopCapture();
        EXPECT_FALSE(w->CameraRunning());
        w->StartCapture();
    }

    probe.SetPhase("going on");
    streamFill.clear();
    messageFill.clear();
    ASSERT_TRUE(sim.Signal(SIGCONT));
    ASSERT_TRUE(allMove());
    probe.Stop();
    EXPECT_LT(probe.Longest(), kAnswerWithinMs)
        << "the user-interface thread did not answer for " << probe.Longest() << " ms (" << probe.LongestPhase()
        << "; " << probe.ReadyWaitMs() << " ms of waiting for a processor left out)";
    for (CCaptureFrm* w : windows) EXPECT_TRUE(Close(w));
}
