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
#include "sim/SimMicrobolometer.h"
#include "sim/SimModels.h"

#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace {

using pyrtest::WaitFor;

constexpr uint32_t kFrameSizeRefusedId = 5467;
constexpr uint32_t kNotAnsweringId = 5423;

class LiveFrameSizeTest : public pyrtest::LiveWindowFixture {
protected:
    std::unique_ptr<pyrsim::SimCamera> sim;

    // A settings file of a window on the simulated camera of a type, with
    // the frame size given (and for types 10 and 11 a simulated data set, or
    // the plain table: the camera then corrects nothing).
    std::string WriteSet(int type, CameraSize size, bool dataSet = true) {
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        uint32_t seed = 0;
        std::string table = tablePath;
        if (dataSet && pyrsim::SimTypeTakesDataSet(type)) {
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
        {"an odd width on a microbolometer, told to it in halves", 10, {201, 201, 0, 150, 150, 0}},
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

// The sensor pixel a picture pixel of a window at the sensor's corner shows.
int SensorIndex(const CameraModelInfo& m, int x, int y) { return y * m.sensorWidth + x; }
uint16_t RawAt(const ImageBuffer& raw, int x, int y) { return reinterpret_cast<const uint16_t*>(raw.Row(y))[x]; }

class LiveWindowSizeTest : public LiveFrameSizeTest, public ::testing::WithParamInterface<int> {};

// Windows of the sizes the check lets through on a microbolometer, opened
// from a settings file: the picture is the test pattern's window of the
// sensor, pixel for pixel: the smallest window, one narrower and shorter
// than the sensor (even and odd heights), the whole width over three rows,
// and on the 640-pixel sensors widths whose half does not fit a byte.
TEST_P(LiveWindowSizeTest, TheLivePictureIsThePatternsWindowOfTheSensor) {
    const int type = GetParam();
    const CameraModelInfo* m = CameraModelForType(type);
    ASSERT_NE(m, nullptr);
    std::vector<std::pair<int, int>> sizes = {{4, 3}, {200, 150}, {200, 151}, {m->sensorWidth, 3}};
    if (m->sensorWidth > 510) sizes.insert(sizes.end(), {{600, 101}, {m->sensorWidth, m->sensorHeight}});
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const CameraSize size{width, width, 0, height, height, 0};
        ASSERT_TRUE(CameraGivesFrameSize(type, size));
        const std::string set = WriteSet(type, size, false);
        ASSERT_FALSE(set.empty());
        CCaptureFrm* w = OpenFromFile(set);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(WaitFor([&] { return w->Session().FramesProcessed() >= 3; }));
        {
            std::lock_guard<std::mutex> g(w->Session().FrameLock());
            const ImageBuffer& raw = w->Session().RawFrame();
            ASSERT_EQ(raw.Width(), width);
            ASSERT_EQ(raw.Height(), height);
            // The first two pixels of the sensor count the frames.
            const uint64_t n = uint64_t(RawAt(raw, 0, 0)) | uint64_t(RawAt(raw, 1, 0)) << 14;
            int off = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint16_t want = pyrsim::SimCamera::PatternPixel(n, size_t(SensorIndex(*m, x, y)));
                    if (RawAt(raw, x, y) != want && ++off <= 3)
                        ADD_FAILURE() << "pixel " << x << ", " << y << ": " << RawAt(raw, x, y) << ", the pattern's "
                                      << want;
                }
            EXPECT_EQ(off, 0);
        }
        Close(w);
        sim.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Microbolometers, LiveWindowSizeTest, ::testing::Values(10, 11, 12, 13));

// A 200 x 150 window on the first 384 x 288 model with its data set: each
// row of the picture is that row of the sensor's pattern (the data set's
// correction leaves a few counts on a pixel, and its defects are filled from
// a neighbouring row): no row is shifted against the one before it, as
// sensor-wide rows cut into window-wide ones would be.
TEST_F(LiveFrameSizeTest, AWindowOnTheDataSetShowsNoShearedRows) {
    constexpr int kType = 10, kWidth = 200, kHeight = 150;
    const CameraModelInfo* m = CameraModelForType(kType);
    ASSERT_NE(m, nullptr);
    const std::string set = WriteSet(kType, {kWidth, kWidth, 0, kHeight, kHeight, 0});
    ASSERT_FALSE(set.empty());
    auto* micro = dynamic_cast<pyrsim::SimMicrobolometer*>(sim.get());
    ASSERT_NE(micro, nullptr);
    std::set<std::pair<int, int>> defects;  // (row, column) of the sensor
    for (const auto& d : micro->Sensor().DefectPositions()) defects.insert(d);
    CCaptureFrm* w = OpenFromFile(set);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->Session().FramesProcessed() >= 3; }));
    {
        std::lock_guard<std::mutex> g(w->Session().FrameLock());
        const ImageBuffer& raw = w->Session().RawFrame();
        ASSERT_EQ(raw.Width(), kWidth);
        ASSERT_EQ(raw.Height(), kHeight);
        // A row's base: the median of what its pixels show less their sensor
        // index, counted around from that of a pixel of the first row. One
        // frame's pattern has one base (the correction leaves under ten
        // counts on it); a row shifted as sensor-wide rows cut into
        // window-wide ones are would lie 184 counts from the one before.
        const int ref = (RawAt(raw, 5, 0) - SensorIndex(*m, 5, 0)) & 0x3FFF;
        auto rowBase = [&](int y) {
            std::vector<int> bases;
            for (int x = 0; x < kWidth; ++x)
                if (SensorIndex(*m, x, y) >= 2 && defects.count({y, x}) == 0)
                    bases.push_back(((RawAt(raw, x, y) - SensorIndex(*m, x, y) - ref + 0x2000) & 0x3FFF) - 0x2000);
            std::nth_element(bases.begin(), bases.begin() + std::ptrdiff_t(bases.size() / 2), bases.end());
            return bases[bases.size() / 2];
        };
        const int first = rowBase(0);
        for (int y = 1; y < kHeight; ++y) ASSERT_LE(std::abs(rowBase(y) - first), 32) << "row " << y;
    }
    // To look at: PYR_GRAB_DIR names a folder.
    if (const char* d = std::getenv("PYR_GRAB_DIR")) w->grab().save(QString(d) + "/live-window-on-data-set.png");
    Close(w);
}

} // namespace
