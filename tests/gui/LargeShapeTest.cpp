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

    // Opens a 10,000-point file in a live window on the scene and charts it
    // for a while: the interface answers meanwhile and the chart shows curves.
    void ChartTenThousandPoints(bool noisy) {
        app->ChartSettings.MinTime = 0;  // a sample every half second
        auto sim = PublishScene(noisy);
        ASSERT_NE(sim, nullptr);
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
        w->OpenMeasureFile();
        SetFileDialogProvider(nullptr);
        ASSERT_EQ(w->Shapes().Count(), 1u);
        auto* dots = dynamic_cast<CTemperatureDot*>(w->Shapes().At(0));
        ASSERT_NE(dots, nullptr);
        ASSERT_EQ(dots->DotCount(), size_t(kMaxMeasurePoints));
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

} // namespace
