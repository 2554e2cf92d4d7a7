// The largest measurement file the reader takes (10,000 points) loaded into a
// live window on a simulated camera: the shape is sampled on the window's
// timer and charted while the interface keeps answering, on a still scene
// (the points read alike) and on a noisy one (every point its own noise).
#include "OneFileDialogs.h"
#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "camera/device/CameraKind.h"
#include "capture/gui/CaptureFrm.h"
#include "measure/MeasureFile.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/MeasureWindows.h"
#include "platform/FileAccess.h"
#include "sim/SimModels.h"
#include "support/AnswerProbe.h"
#include "support/LiveWindowFixture.h"
#include "support/PointsFile.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using pyrtest::WaitFor;

using pyrtest::kAnswerWithinMs;

using pyrtest::OneFile;

class LargeShapeTest : public pyrtest::LiveWindowFixture {
protected:
    void AddCreators(WindowCreators& creators) override {
        WindowCreators measure;
        AddMeasureWindowCreators(measure);
        creators.chart = measure.chart;
    }

    // A simulated camera of the first model: a still scene at 25 degrees, or
    // (noisy) a room of 20 to 30 degrees with sensor noise new in every frame.
    std::unique_ptr<pyrsim::SimCamera> PublishScene(bool noisy) {
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 30;
        c.replyTimeoutMs = 500;
        c.scene.bodies = 0;
        c.scene.noiseRaw = noisy ? 8 : 0;
        c.scene.backgroundLow = noisy ? 20.0 : 25.0;
        c.scene.backgroundHigh = noisy ? 30.0 : 25.0;
        c.scene.hotSpotTemperature = 25.0;
        auto sim = pyrsim::MakeSimUsbCamera(0, c, 0);
        if (sim && !sim->Publish()) sim.reset();
        return sim;
    }

    // A measurement file of n points on a grid over a picture of w x h.
    std::string PointsFile(int n, int w, int h) {
        const std::string path = dir.file("points" + std::to_string(n) + ".acp");
        EXPECT_TRUE(pyr::ReplaceFileContents(path, pyrtest::PointsFileText(n, w, h)));
        return path;
    }

    // Opens a live window of the first model on the scene and loads a
    // 10,000-point file into it, with Ctrl held when asked (the table form of
    // the chart then opens instead of the curve chart).
    void OpenTenThousandPoints(bool ctrl, CCaptureFrm** window, CTemperatureDot** shape) {
        CameraSelection s;
        s.Type = 0;
        s.DeviceIndex = 0;
        s.Table = tablePath;
        s.Size = SizeClassInfo(CameraModelForType(0)->sizeClass).defaults;
        auto* w = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(WaitFor([&] { return w->Session().FramesProcessed() >= 3; }));

        OneFile dialog;
        dialog.path = PointsFile(kMaxMeasurePoints, w->Session().Width(), w->Session().Height());
        SetFileDialogProvider(&dialog);
        app->CurrentTool = ToolPan;
        // The key as the window system reports it, so that the held keys read it.
        if (ctrl) QTest::keyPress(frame->windowHandle(), Qt::Key_Control, Qt::ControlModifier);
        w->OpenMeasureFile();
        if (ctrl) QTest::keyRelease(frame->windowHandle(), Qt::Key_Control, Qt::NoModifier);
        SetFileDialogProvider(nullptr);
        ASSERT_EQ(w->Shapes().Count(), 1u);
        auto* dots = dynamic_cast<CTemperatureDot*>(w->Shapes().At(0));
        ASSERT_NE(dots, nullptr);
        ASSERT_EQ(dots->DotCount(), size_t(kMaxMeasurePoints));
        *window = w;
        *shape = dots;
    }

    // Opens a 10,000-point file in a live window on the scene and charts it
    // for a while: the interface answers meanwhile and the chart shows curves.
    void ChartTenThousandPoints(bool noisy) {
        app->ChartSettings.MinTime = 0;  // a sample every half second
        auto sim = PublishScene(noisy);
        ASSERT_NE(sim, nullptr);
        CCaptureFrm* w = nullptr;
        CTemperatureDot* dots = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenTenThousandPoints(false, &w, &dots));
        auto* chart = dynamic_cast<CChartFrame*>(frame->ActiveChild());
        ASSERT_NE(chart, nullptr);

        // The window's timers sample the points and the chart repaints every
        // second; a probe measures the interface thread meanwhile.
        pyrtest::AnswerProbe probe(20);
        probe.SetPhase(noisy ? "sampled and charted, noisy" : "sampled and charted, still");
        probe.Start();
        ASSERT_TRUE(WaitFor([&] { return dots->Dot(0).Readings.size() >= 8; }, 120000));
        QElapsedTimer repaints;
        repaints.start();
        ASSERT_TRUE(WaitFor([&] { return repaints.elapsed() > 2500; }, 60000));  // two more chart ticks
        probe.Stop();
        EXPECT_LT(probe.Longest(), kAnswerWithinMs)
            << probe.LongestPhase() << " (" << probe.ReadyWaitMs() << " ms of waiting for a processor left out)";
        std::printf("longest answer while %s: %lld ms (%s)\n", noisy ? "noisy" : "still",
                    static_cast<long long>(probe.Longest()), probe.LongestMadeOf().c_str());

        // The chart shows the curves: the last point's colour in the plot of the
        // picture on the screen (grabbed) once its worker has drawn the readings.
        const uint64_t composed = chart->PicturesComposed();
        ASSERT_TRUE(WaitFor([&] { return chart->PicturesComposed() >= composed + 2; }, 120000));
        const QImage shown = chart->grab().toImage().convertToFormat(QImage::Format_RGB888);
        const PixRect plot = chart->PlotRect();
        const ColorRef colour = dots->Dot(kMaxMeasurePoints - 1).Color;
        int curve = 0;
        for (int y = plot.top; y < plot.bottom; ++y)
            for (int x = plot.left; x < plot.right; ++x) {
                const uchar* p = shown.constScanLine(y) + x * 3;
                curve += p[0] == RedOf(colour) && p[1] == GreenOf(colour) && p[2] == BlueOf(colour);
            }
        EXPECT_GT(curve, 0);

        // Closing the window while its composer draws the 10,000 points (a new
        // picture is asked for with every frame): the window goes at once.
        QPointer<CCaptureFrm> live(w);
        QWidget* sub = w->parentWidget();
        ASSERT_NE(sub, nullptr);
        pyrtest::AnswerProbe closing(20);
        closing.SetPhase("closing while the picture is composed");
        closing.Start();
        QTimer::singleShot(0, sub, [sub] { sub->close(); });
        ASSERT_TRUE(WaitFor([&] { return live.isNull(); }));
        closing.Stop();
        EXPECT_LT(closing.Longest(), kAnswerWithinMs) << closing.LongestPhase() << ": " << closing.LongestMadeOf();
    }
};

TEST_F(LargeShapeTest, TenThousandPointsAreSampledAndChartedWhileTheInterfaceAnswers) { ChartTenThousandPoints(false); }

TEST_F(LargeShapeTest, TenThousandPointsOfANoisySceneAreSampledAndChartedWhileTheInterfaceAnswers) {
    ChartTenThousandPoints(true);
}

TEST_F(LargeShapeTest, TenThousandPointsOfANoisySceneShownAsAValueTableLeaveTheInterfaceAnswering) {
    auto sim = PublishScene(true);
    ASSERT_NE(sim, nullptr);
    CCaptureFrm* w = nullptr;
    CTemperatureDot* dots = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTenThousandPoints(true, &w, &dots));
    auto* values = dynamic_cast<CChartTFrame*>(frame->ActiveChild());
    ASSERT_NE(values, nullptr) << "Ctrl held: the value table opens";
    EXPECT_EQ(dots->Live, 1);

    // The window's timer samples the points, the table's timer asks for a
    // picture of the new values every 100 ms; a probe measures the interface
    // thread meanwhile.
    pyrtest::AnswerProbe probe(20);
    probe.SetPhase("sampled and shown as a value table, noisy");
    probe.Start();
    const int64_t samples = dots->SampleCount;
    const uint64_t pictures = values->PicturesComposed();
    ASSERT_TRUE(WaitFor([&] { return dots->SampleCount >= samples + 20 && values->PicturesComposed() >= pictures + 3; },
                        120000));
    probe.Stop();
    EXPECT_LT(probe.Longest(), kAnswerWithinMs)
        << probe.LongestPhase() << ": " << probe.LongestMadeOf();
    std::printf("longest answer while the value table was shown: %lld ms (%s)\n",
                static_cast<long long>(probe.Longest()), probe.LongestMadeOf().c_str());

    // With the camera stopped the values stay: the window shows the table
    // drawn whole (grabbed), values and all.
    w->StopCapture();
    values->Recompose();
    ASSERT_TRUE(WaitFor([&] { return values->PictureUpToDate(); }, 120000));
    const QImage shown = values->grab().toImage().convertToFormat(QImage::Format_RGB888);
    values->Render();
    const ImageBuffer& whole = values->BackBuffer();
    ASSERT_EQ(shown.width(), whole.Width());
    ASSERT_EQ(shown.height(), whole.Height());
    int inked = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const uchar* a = shown.constScanLine(y);
        const uint8_t* b = whole.Row(whole.Height() - 1 - y);
        for (int x = 0; x < shown.width(); ++x) {
            ASSERT_TRUE(a[3 * x] == b[3 * x + 2] && a[3 * x + 1] == b[3 * x + 1] && a[3 * x + 2] == b[3 * x])
                << "(" << x << ", " << y << ")";
            inked += y > shown.height() / 2 && (a[3 * x] != 0xFF || a[3 * x + 1] != 0xFF || a[3 * x + 2] != 0xFF);
        }
    }
    EXPECT_GT(inked, 10) << "the values show";
}

} // namespace
