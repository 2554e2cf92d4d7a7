// A live window opened from a window settings file whose frame size its
// camera cannot give, against the simulated cameras: the window says so in
// its title and the status bar instead of waiting for frames that never come
// (or showing sensor rows cut at the wrong places), and a size the camera
// can give shows every pixel in its place.
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraKind.h"
#include "capture/WindowSettingsFile.h"
#include "capture/gui/CaptureFrm.h"
#include "sim/DataSetWriter.h"
#include "sim/SimCamera.h"
#include "sim/SimModels.h"

#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>

#include <filesystem>
#include <memory>

namespace {

using pyrtest::WaitFor;

constexpr uint32_t kFrameSizeRefusedId = 5467;
constexpr uint32_t kNotAnsweringId = 5423;

class LiveFrameSizeTest : public pyrtest::LiveWindowFixture {
protected:
    std::unique_ptr<pyrsim::SimCamera> sim;

    // A settings file of a window on the simulated camera of a type, with
    // the frame size given.
    std::string WriteSet(int type, CameraSize size) {
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        uint32_t seed = 0;
        std::string table = tablePath;
        if (pyrsim::SimTypeTakesDataSet(type)) {
            seed = 11 + uint32_t(type);
            const CameraModelInfo* m = CameraModelForType(type);
            table = dir.file("set" + std::to_string(type) + ".cds");
            pyrsim::WriteDataSetFile(table, pyrsim::MakeSimulatedDataSet(m->sensorWidth, m->sensorHeight, seed));
        }
        sim = pyrsim::MakeSimUsbCamera(type, c, seed);
        if (!sim || !sim->Publish()) return {};
        sim->SetTestPattern(true);
        WindowSettings w;
        w.Camera.Type = type;
        w.Camera.Table = table;
        w.Camera.Size = size;
        std::filesystem::create_directories(dir.file("set"));
        const std::string path = dir.file("set/size.set");
        return WriteSettings(path, w) ? path : std::string();
    }
    CCaptureFrm* OpenFromFile(const std::string& path) {
        return dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSettingsParams{0, path}));
    }
    void Close(CCaptureFrm* w) {
        QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        frame->CloseChild(w);
        EXPECT_TRUE(WaitFor([&] { return sub.isNull(); }));
    }
};

// Sizes a camera cannot give: the start is refused and told, in the title
// and the status bar; no frame is taken or shown,
// and the window never says that the camera is not answering.
TEST_F(LiveFrameSizeTest, ASizeTheCameraCannotGiveIsToldAndNoPictureIsShown) {
    struct Case {
        const char* what;
        int type;
        CameraSize size;
    } cases[] = {
        {"narrower than the fixed sensor", 8, {100, 100, 0, 100, 100, 0}},
        {"larger than the fixed sensor", 8, {4000, 4000, 0, 3000, 3000, 0}},
        {"larger than the microbolometer's sensor", 12, {4000, 4000, 0, 3000, 3000, 0}},
        {"effective area outside the total one", 0, {388, 4000, 0, 263, 3000, 5}},
    };
    const QString refused = QString::fromStdString(LoadLangString(kFrameSizeRefusedId));
    const QString notAnswering = QString::fromStdString(LoadLangString(kNotAnsweringId));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string set = WriteSet(c.type, c.size);
        ASSERT_FALSE(set.empty());
        CCaptureFrm* w = OpenFromFile(set);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Session().Width(), c.size.eh);
        EXPECT_FALSE(w->CameraRunning());
        EXPECT_TRUE(frame->statusBar()->currentMessage().contains(refused)) << frame->statusBar()->currentMessage().toStdString();
        // The timers run on past the time after which a window without
        // frames says that its camera is not answering: the title keeps the
        // reason instead.
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(WaitFor([&] { return since.elapsed() > qint64(kNotAnsweringMs) + 500; }));
        EXPECT_TRUE(w->windowTitle().contains(refused)) << w->windowTitle().toStdString();
        EXPECT_FALSE(w->windowTitle().contains(notAnswering));
        EXPECT_FALSE(w->CameraLost());
        EXPECT_EQ(w->Session().FramesProcessed(), 0u);
        EXPECT_EQ(w->FramesShown(), 0u);
        Close(w);
        sim.reset();
    }
}

// A size the fixed-sensor camera can give (its whole width, fewer rows): the
// frames come, each row the sensor's row of the same number.
TEST_F(LiveFrameSizeTest, FewerRowsOfTheWholeSensorWidthArriveInPlace) {
    const std::string set = WriteSet(8, {320, 320, 0, 120, 120, 0});
    ASSERT_FALSE(set.empty());
    CCaptureFrm* w = OpenFromFile(set);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->Session().FramesProcessed() >= 3; }));
    EXPECT_TRUE(w->CameraRunning());
    std::lock_guard<std::mutex> g(w->Session().FrameLock());
    const ImageBuffer& raw = w->Session().RawFrame();
    ASSERT_EQ(raw.Width(), 320);
    ASSERT_EQ(raw.Height(), 120);
    // The test pattern counts up along the sensor's rows: pixel (x, y) of the
    // sensor is index y x 320 + x (apart from the first two, frame counters).
    auto at = [&](int x, int y) { return reinterpret_cast<const uint16_t*>(raw.Row(y))[x]; };
    for (int y = 1; y < 120; y += 17) {
        EXPECT_EQ(uint16_t((at(5, y) - at(5, y - 1)) & 0x3FFF), 320) << y;
        EXPECT_EQ(uint16_t((at(300, y) - at(5, y)) & 0x3FFF), 295) << y;
    }
}

} // namespace
