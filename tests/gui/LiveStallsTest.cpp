// Live windows and camera dialogs against cameras that cannot start, hang or
// vanish, as the operator meets them: what the title and the status bar say,
// and how long the user-interface thread takes to answer meanwhile (the
// suite's answer probe).
#include "app/LumekApp.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraDevice.h"
#include "camera/device/CameraKind.h"
#include "camera/net/NetProtocol.h"
#include "capture/WindowSettingsFile.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "sim/SimModels.h"

#include "support/AnswerProbe.h"
#include "support/CamsimProcess.h"
#include "support/Env.h"
#include "support/HeldStartCamera.h"
#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using pyrtest::WaitFor;

using pyrtest::kAnswerWithinMs;

class LiveStallsTest : public pyrtest::LiveWindowFixture {
protected:
    // A simulated USB camera of a type on an instance, not yet published.
    static std::unique_ptr<pyrsim::SimCamera> MakeSim(int type, int instance = 0) {
        pyrsim::SimCameraConfig c;
        c.instance = instance;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        return pyrsim::MakeSimUsbCamera(type, c, 0);
    }
    // The same, published.
    std::unique_ptr<pyrsim::SimCamera> Publish(int type, int instance = 0) {
        auto sim = MakeSim(type, instance);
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

// Two live windows opened on one camera, the second while the first's start
// is still on its way to the camera (held at the camera): the first shows the
// moving picture, the second stays stopped and says in its title and the
// status bar that the camera is in use. Closing the first lets the second's
// start take the camera.
TEST_F(LiveStallsTest, ASecondWindowOpenedWhileTheFirstIsStillReachingTheCameraSaysItIsInUse) {
    pyrsim::SimCameraConfig config;
    config.framesPerSecond = 60;
    config.replyTimeoutMs = 500;
    pyrtest::HeldStartCamera sim(config);
    ASSERT_TRUE(sim.Publish());
    sim.Hold();
    CCaptureFrm* first = Open(Selection(0));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitFor([&] { return sim.HeldCount() >= 1; })) << "the first start reaches the camera";
    sim.ClearCommands();
    CCaptureFrm* second = Open(Selection(0));
    ASSERT_NE(second, nullptr);
    const QString inUse = Lang(5441);
    // (A USB camera's object is made first, off the window's thread.) The
    // bound stays below the camera layer's call limit, after which the held
    // start would go on by itself.
    constexpr int kWithinCallLimitMs = int(kCameraCallLimitMs) * 2 / 3;
    EXPECT_TRUE(WaitFor([&] {
        second->Tick100ms();
        return second->windowTitle().contains(inUse);
    }, kWithinCallLimitMs)) << second->windowTitle().toStdString();
    EXPECT_FALSE(second->CameraRunning());
    EXPECT_TRUE(StatusText().contains(inUse)) << StatusText().toStdString();
    sim.Let();

    ASSERT_TRUE(WaitFor([&] {
        first->Tick100ms();
        return TitleRate(first->windowTitle()) > 0.0;
    })) << first->windowTitle().toStdString();
    EXPECT_FALSE(first->windowTitle().contains(inUse));
    second->Tick100ms();
    EXPECT_EQ(TitleRate(second->windowTitle()), 0.0) << second->windowTitle().toStdString();
    EXPECT_EQ(second->Session().FramesProcessed(), 0u);
    EXPECT_EQ(sim.HeldCount(), 1u) << "only the first window prepared the camera";
    // Nothing of the second window reached the camera: neither the opening
    // of its object nor a start.
    EXPECT_TRUE(sim.CommandsWithCode(pyrsim::SimCmd::SetBitDepth).empty());
    EXPECT_TRUE(sim.CommandsWithCode(pyrsim::SimCmd::Reset).empty());

    ASSERT_TRUE(Close(first));
    second->StartCapture();  // the toolbox's start
    EXPECT_TRUE(second->CameraRunning());
    ASSERT_TRUE(WaitFor([&] {
        second->Tick100ms();
        return TitleRate(second->windowTitle()) > 0.0;
    })) << second->windowTitle().toStdString();
    EXPECT_FALSE(second->windowTitle().contains(inUse));
    ASSERT_TRUE(Close(second));
}

// Two live windows opened on one camera at once, round after round: exactly
// one shows the moving picture, the other stays stopped and says that the
// camera is in use.
TEST_F(LiveStallsTest, TwoWindowsOpenedAtOnceOnOneCameraShowItInExactlyOne) {
    constexpr int kRounds = 6;
    auto sim = Publish(0);
    ASSERT_TRUE(sim);
    const QString inUse = Lang(5441);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CCaptureFrm* windows[2] = {Open(Selection(0)), Open(Selection(0))};
        ASSERT_NE(windows[0], nullptr);
        ASSERT_NE(windows[1], nullptr);
        auto moving = [&](CCaptureFrm* w) { return TitleRate(w->windowTitle()) > 0.0; };
        auto refused = [&](CCaptureFrm* w) { return !w->CameraRunning() && w->windowTitle().contains(inUse); };
        ASSERT_TRUE(WaitFor([&] {
            for (CCaptureFrm* w : windows) w->Tick100ms();
            return (moving(windows[0]) && refused(windows[1])) || (moving(windows[1]) && refused(windows[0]));
        })) << windows[0]->windowTitle().toStdString() << " / " << windows[1]->windowTitle().toStdString();
        CCaptureFrm* loser = refused(windows[0]) ? windows[0] : windows[1];
        EXPECT_EQ(loser->Session().FramesProcessed(), 0u);
        for (CCaptureFrm* w : windows) ASSERT_TRUE(Close(w));
    }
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
        // (A USB camera's object is made first, off the window's thread.)
        EXPECT_TRUE(WaitFor([&] {
            w->Tick100ms();
            return !w->CameraRunning();
        }));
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
    // The test's own connections wait for their time-outs on a thread of
    // their own (each last one waits its whole limit): the interface thread
    // goes on meanwhile, and what the probe measures is the program's.
    std::vector<std::unique_ptr<pyr::TcpSocket>> streamFill, messageFill;
    std::atomic<bool> filled{false};
    std::thread filling([&] {
        streamFill = FillAcceptQueue(streamAddress, kLanStreamPort);
        messageFill = FillAcceptQueue(messageAddress, kLanCommandPort);
        filled.store(true);
    });
    WaitFor([&] { return filled.load(); }, 120000);
    filling.join();  // (it ends by itself: every connect has its limit)
    ASSERT_FALSE(streamFill.empty());
    ASSERT_FALSE(messageFill.empty());

    const QString connecting = Lang(5444), notAnswering = Lang(5423);
    // Each of the operator's actions comes as an event of its own: the
    // interface thread answers between them.
    auto answerBetween = [] {
        QElapsedTimer t;
        t.start();
        WaitFor([&] { return t.elapsed() >= 30; });
    };
    probe.SetPhase("starting again from the toolbox");
    for (CCaptureFrm* w : windows) {
        w->StopCapture();
        answerBetween();
        w->StartCapture();
        EXPECT_TRUE(w->CameraRunning());
        EXPECT_TRUE(w->windowTitle().contains(connecting)) << w->windowTitle().toStdString();
        answerBetween();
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
        answerBetween();
        w->StartCapture();
        answerBetween();
    }

    probe.SetPhase("going on");
    streamFill.clear();
    messageFill.clear();
    ASSERT_TRUE(sim.Signal(SIGCONT));
    ASSERT_TRUE(allMove());
    probe.Stop();
    EXPECT_LT(probe.Longest(), kAnswerWithinMs)
        << "the user-interface thread did not answer for " << probe.Longest() << " ms (" << probe.LongestPhase()
        << "; " << probe.ReadyWaitMs() << " ms of waiting for a processor left out): " << probe.LongestMadeOf();
    for (CCaptureFrm* w : windows) EXPECT_TRUE(Close(w));
}

// Stopping a streaming window whose camera hangs and reads nothing (the
// window's port-8888 connection takes no more bytes): the mode command off
// of the stop goes out from the device worker, which gives it up and drops
// the connection; the interface thread never waits for it, and the window
// starts again once the camera goes on.
TEST_F(LiveStallsTest, StoppingAStreamingWindowWhoseCameraReadsNothingNeverStallsTheInterface) {
    pyrtest::Camsim sim;
    ASSERT_TRUE(sim.Start({"--device-dir", devices.path(), "--camera", "0", "--fps", "15", "--net-auto"}));
    ASSERT_TRUE(sim.WaitUntilRunning()) << sim.output();
    const uint32_t streamAddress = pyrtest::PrintedAddress(sim.output(), "(Lan2)");
    ASSERT_NE(streamAddress, 0u) << sim.output();
    CCaptureFrm* w = Open(NetSelection(2, streamAddress));
    ASSERT_NE(w, nullptr);
    auto moves = [&] {
        const uint64_t since = w->Session().FramesProcessed();
        return WaitFor([&] { return w->Session().FramesProcessed() >= since + 3; }, 60000);
    };
    ASSERT_TRUE(moves());

    pyrtest::AnswerProbe probe(10);
    probe.SetPhase("stopping the server");
    probe.Start();
    ASSERT_TRUE(sim.Signal(SIGSTOP));
    ASSERT_TRUE(sim.WaitFrozen(30000));
    // The connection's buffers filled up to the last byte (with mode
    // commands off, should the camera ever read them).
    const std::shared_ptr<pyr::TcpSocket> stream = w->Session().Net().LanSocket();
    ASSERT_TRUE(stream);
    std::vector<uint8_t> filler(60000);
    for (size_t i = 0; i < filler.size(); i += kLanModeBytes) filler[i] = kLanModeOff;
    size_t filled = 0;
    for (int i = 0; i < 100000; ++i) {
        size_t sent = 0;
        const pyr::NetResult r = stream->SendAll(filler.data(), filler.size(), 0, nullptr, &sent);
        filled += sent;
        if (r != pyr::NetResult::Ok) break;
    }
    ASSERT_GT(filled, 0u);
    ASSERT_EQ(stream->WaitWritable(0), pyr::NetResult::TimedOut);

    probe.SetPhase("stopping the window");
    w->StopCapture();
    EXPECT_FALSE(w->CameraRunning());
    EXPECT_TRUE(w->windowTitle().contains(QStringLiteral(" 0.0 fps"))) << w->windowTitle().toStdString();
    // The worker gives the command up and drops the connection.
    probe.SetPhase("the mode command giving up");
    EXPECT_TRUE(WaitFor([&] { return !w->Session().Net().IsLanConnected(); }, 60000));

    probe.SetPhase("starting again");
    ASSERT_TRUE(sim.Signal(SIGCONT));
    w->StartCapture();
    EXPECT_TRUE(w->CameraRunning());
    ASSERT_TRUE(moves());
    probe.Stop();
    EXPECT_LT(probe.Longest(), kAnswerWithinMs)
        << "the user-interface thread did not answer for " << probe.Longest() << " ms: " << probe.LongestMadeOf();
    EXPECT_TRUE(Close(w));
}

namespace {

// A camera server that hangs on a device path: it listens but takes and
// answers nothing. Gone (and its path free) when it goes.
struct HungDevice {
    explicit HungDevice(const std::string& path) : path(path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        listening = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0;
    }
    ~HungDevice() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
    bool listening = false;
};

} // namespace

// Both camera dialogs after a camera server that hangs: the list is empty,
// the note says that the devices did not answer, and Look again looks again;
// once the server answers, the camera is listed and OK is offered. A dialog
// opened afresh looks again by itself.
TEST_F(LiveStallsTest, TheCameraDialogsSayTheDevicesDidNotAnswerAndLookAgain) {
    // A settings file of the first model for the load dialog.
    const std::string setFolder = app->DataFolder + "Set";
    std::filesystem::create_directories(setFolder);
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.Type", "0", setFolder + "/first.set"));
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", setFolder + "/first.set"));
    struct Dialog {
        const char* what;
        std::function<std::unique_ptr<QDialog>()> make;
        std::function<QComboBox*(QDialog*)> devices;
        std::function<QLabel*(QDialog*)> note;
        std::function<QPushButton*(QDialog*)> lookAgain;
        std::function<QPushButton*(QDialog*)> ok;
        std::function<bool(QDialog*)> looking;
    };
    const Dialog dialogs[] = {
        {"new camera", [&] { return std::unique_ptr<QDialog>(new CNewDlg(frame.get())); },
         [](QDialog* d) { return static_cast<CNewDlg*>(d)->DeviceCombo(); },
         [](QDialog* d) { return static_cast<CNewDlg*>(d)->DeviceNote(); },
         [](QDialog* d) { return static_cast<CNewDlg*>(d)->LookAgainButton(); },
         [](QDialog* d) { return static_cast<CNewDlg*>(d)->OkButton(); },
         [](QDialog* d) { return static_cast<CNewDlg*>(d)->Looking(); }},
        {"load camera settings", [&] { return std::unique_ptr<QDialog>(new COpenDlg(frame.get())); },
         [](QDialog* d) { return static_cast<COpenDlg*>(d)->DeviceCombo(); },
         [](QDialog* d) { return static_cast<COpenDlg*>(d)->DeviceNote(); },
         [](QDialog* d) { return static_cast<COpenDlg*>(d)->LookAgainButton(); },
         [](QDialog* d) { return static_cast<COpenDlg*>(d)->OkButton(); },
         [](QDialog* d) { return static_cast<COpenDlg*>(d)->Looking(); }},
    };
    const std::string path = devices.file(std::string(CameraModelForType(0)->baseName) + "-0");
    for (const Dialog& k : dialogs) {
        SCOPED_TRACE(k.what);
        auto hung = std::make_unique<HungDevice>(path);
        ASSERT_TRUE(hung->listening);
        std::unique_ptr<QDialog> d = k.make();
        d->show();
        ASSERT_TRUE(WaitFor([&] { return !k.looking(d.get()); }, 60000));
        EXPECT_EQ(k.devices(d.get())->count(), 0);
        EXPECT_FALSE(k.ok(d.get())->isEnabled());
        EXPECT_TRUE(k.note(d.get())->isVisible());
        EXPECT_EQ(k.note(d.get())->text(), Lang(5445));
        ASSERT_TRUE(k.lookAgain(d.get())->isVisible());

        // The server answers again (here: a camera published in its place).
        hung.reset();
        auto sim = Publish(0);
        ASSERT_TRUE(sim);
        k.lookAgain(d.get())->click();
        EXPECT_TRUE(k.looking(d.get()));
        ASSERT_TRUE(WaitFor([&] { return !k.looking(d.get()); }, 60000));
        EXPECT_EQ(k.devices(d.get())->count(), 1);
        EXPECT_TRUE(k.ok(d.get())->isEnabled());
        EXPECT_FALSE(k.note(d.get())->isVisible());
        d.reset();

        // Opened afresh with the server hanging again, then answering: it looks by itself.
        sim.reset();
        hung = std::make_unique<HungDevice>(path);
        d = k.make();
        d->show();
        ASSERT_TRUE(WaitFor([&] { return !k.looking(d.get()); }, 60000));
        EXPECT_EQ(k.devices(d.get())->count(), 0);
        d.reset();
        hung.reset();
        sim = Publish(0);
        ASSERT_TRUE(sim);
        d = k.make();
        d->show();
        ASSERT_TRUE(WaitFor([&] { return !k.looking(d.get()); }, 60000));
        EXPECT_EQ(k.devices(d.get())->count(), 1);
        d.reset();
    }
}

// A device folder that cannot be trusted: both dialogs show the whole reason
// (with the folder's long name), not a line and a half of it.
TEST_F(LiveStallsTest, TheCameraDialogsShowTheWholeReasonOfAnUntrustedDeviceFolder) {
    const std::string real = dir.file("real-devices");
    std::string link = dir.file("a-device-folder-with-a-name-long-enough-to-take-more-than-one-line-of-the-dialog");
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    pyrtest::ScopedEnv env("PYRAVELLE_DEVICE_DIR", link.c_str());
    const std::string setFolder = app->DataFolder + "Set";
    std::filesystem::create_directories(setFolder);
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.Type", "0", setFolder + "/first.set"));
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", setFolder + "/first.set"));
    const QString said = QString::fromStdString(pyr::FormatC(LoadLangString(5425).c_str(), link.c_str()));
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "new camera" : "load camera settings");
        std::unique_ptr<QDialog> d;
        QLabel* note = nullptr;
        std::function<bool()> looking;
        if (which == 0) {
            auto* n = new CNewDlg(frame.get());
            note = n->DeviceNote();
            looking = [n] { return n->Looking(); };
            d.reset(n);
        } else {
            auto* o = new COpenDlg(frame.get());
            note = o->DeviceNote();
            looking = [o] { return o->Looking(); };
            d.reset(o);
        }
        d->show();
        ASSERT_TRUE(WaitFor([&] { return !looking(); }, 60000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), said);
        // Laid out whole: the label is as tall as its wrapped text needs, and
        // all of it lies inside the dialog.
        EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->width();
        const QRect inDialog(note->mapTo(d.get(), QPoint(0, 0)), note->size());
        EXPECT_TRUE(d->rect().contains(inDialog)) << inDialog.bottom() << " of " << d->height();
        if (const char* png = std::getenv("PYR_DIALOG_PNG"))
            d->grab().save(QString::fromLocal8Bit(png) + QString::number(which) + ".png");
    }
}

// Holds back the timer ticks of the object it filters.
class TimerTicksHeld : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Timer; }
};

// A new window takes its camera object over as soon as it is made, not at its
// 100 ms timer's next tick: with the ticks held back, the first picture still
// comes; so does it for a camera that answers only after the window opened.
TEST_F(LiveStallsTest, TheFirstPictureDoesNotWaitForTheWindowsTimer) {
    const std::string path = devices.file(std::string(CameraModelForType(0)->baseName) + "-0");
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "the camera answers late" : "the camera answers");
        std::unique_ptr<HungDevice> hung;
        std::unique_ptr<pyrsim::SimCamera> sim;
        if (late) {
            hung = std::make_unique<HungDevice>(path);
            ASSERT_TRUE(hung->listening);
        } else {
            sim = Publish(0);
            ASSERT_TRUE(sim);
        }
        CCaptureFrm* w = Open(Selection(0));
        ASSERT_NE(w, nullptr);
        TimerTicksHeld held;
        w->installEventFilter(&held);
        if (late) {
            ASSERT_TRUE(WaitFor([&] { return w->Session().NotAnswering(CaptureSession::Now()); }, 60000));
            // The server answers: the device is published the moment the
            // hung one goes (a camera object made between the two would find
            // no device at all, which is final).
            sim = MakeSim(0);
            ASSERT_TRUE(sim);
            hung.reset();
            ASSERT_TRUE(sim->Publish());
        }
        EXPECT_TRUE(WaitFor([&] { return w->FramesShown() > 0; }, 60000)) << w->windowTitle().toStdString();
        w->removeEventFilter(&held);
        ASSERT_TRUE(Close(w));
    }
}

// A USB window opened (from a camera selection, or from a settings file) on a
// camera server that hangs, as when it stops between the dialog's listing
// and OK: the window opens at once and says it is connecting, then that the
// camera is not answering; the user-interface thread answers throughout;
// once the server answers, the window starts by itself. Stopped meanwhile,
// it waits for nothing.
TEST_F(LiveStallsTest, AUsbWindowOnAHungServerOpensAtOnceAndStartsOnceItAnswers) {
    const std::string setFolder = app->DataFolder + "Set";
    std::filesystem::create_directories(setFolder);
    WindowSettings stored;
    stored.Camera = Selection(0);
    stored.Placement.Max = 0;
    const std::string setPath = setFolder + "/usb.set";
    ASSERT_TRUE(WriteSettings(setPath, stored));
    const std::string path = devices.file(std::string(CameraModelForType(0)->baseName) + "-0");
    const QString connecting = Lang(5444), notAnswering = Lang(5423);
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "load camera settings" : "new camera");
        auto hung = std::make_unique<HungDevice>(path);
        ASSERT_TRUE(hung->listening);
        pyrtest::AnswerProbe probe(10);
        probe.SetPhase("opening");
        probe.Start();
        const CameraSelection s = Selection(0);
        CCaptureFrm* w = fromFile ? dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSettingsParams{0, setPath}))
                                  : Open(s);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->CameraRunning());
        w->Tick100ms();
        EXPECT_TRUE(w->windowTitle().contains(connecting)) << w->windowTitle().toStdString();
        probe.SetPhase("making the camera");
        ASSERT_TRUE(WaitFor([&] { return w->windowTitle().contains(notAnswering); }, 60000))
            << w->windowTitle().toStdString();
        EXPECT_TRUE(w->windowTitle().contains(QStringLiteral(" 0.0 fps")));
        EXPECT_TRUE(w->CameraRunning());

        probe.SetPhase("answering again");
        // Published the moment the hung device goes (a camera object made
        // between the two would find no device, which is final).
        auto sim = MakeSim(0);
        ASSERT_TRUE(sim);
        hung.reset();
        ASSERT_TRUE(sim->Publish());
        ASSERT_TRUE(WaitFor([&] { return w->Session().FramesProcessed() >= 3; }, 60000))
            << w->windowTitle().toStdString();
        probe.Stop();
        EXPECT_LT(probe.Longest(), kAnswerWithinMs)
            << "the user-interface thread did not answer for " << probe.Longest() << " ms (" << probe.LongestPhase()
            << "; " << probe.ReadyWaitMs() << " ms of waiting for a processor left out): " << probe.LongestMadeOf();
        ASSERT_TRUE(WaitFor([&] { return !w->windowTitle().contains(notAnswering); }));
        ASSERT_TRUE(Close(w));
    }

    // Stopped while its camera is being made: it stays stopped, and closes.
    auto hung = std::make_unique<HungDevice>(path);
    CCaptureFrm* w = Open(Selection(0));
    ASSERT_NE(w, nullptr);
    w->StopCapture();
    EXPECT_FALSE(w->CameraRunning());
    w->Tick100ms();
    EXPECT_FALSE(w->windowTitle().contains(connecting));
    ASSERT_TRUE(Close(w));
}
