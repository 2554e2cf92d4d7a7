// Live windows and camera dialogs against cameras that cannot start, hang or
// vanish, as the operator meets them: what the title and the status bar say,
// and how long the user-interface thread takes to answer meanwhile (the
// suite's answer probe).
#include "app/LumekApp.h"
#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraKind.h"
#include "capture/gui/CaptureFrm.h"
#include "sim/SimModels.h"

#include "support/AnswerProbe.h"
#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>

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
