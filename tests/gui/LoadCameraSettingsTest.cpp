// Settings files opened through File > Load camera settings as an operator
// meets them: what the dialog shows is what the window then does (the
// address of a network camera), a file the window would not read cannot be
// opened, and a NUC period of 0 in the settings file leaves the pictures
// moving.
#include "app/CameraChoice.h"
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraKind.h"
#include "capture/WindowSettingsFile.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/Profile.h"
#include "sim/SimModels.h"

#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QStatusBar>
#include <QAction>

#include <array>
#include <filesystem>
#include <memory>

namespace {

using pyrtest::WaitFor;

class LoadCameraSettingsTest : public pyrtest::LiveWindowFixture {
protected:
    std::string setFolder;

    void SetUp() override {
        LiveWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        setFolder = app->DataFolder + "Set";
        std::filesystem::create_directories(setFolder);
    }
    std::string SetFile(const std::string& stem) const { return setFolder + "/" + stem + ".set"; }
    std::unique_ptr<pyrsim::SimCamera> Publish(int type, int instance = 0) {
        pyrsim::SimCameraConfig c;
        c.instance = instance;
        c.framesPerSecond = 30;
        auto sim = pyrsim::MakeSimUsbCamera(type, c, pyrsim::SimTypeTakesDataSet(type) ? 5 : 0);
        if (sim && !sim->Publish()) sim.reset();
        return sim;
    }
    static std::array<uint8_t, 4> AddressOf(CCaptureFrm* w) {
        const CameraSelection& c = w->Session().Camera();
        return {c.Ip[0], c.Ip[1], c.Ip[2], c.Ip[3]};
    }
};

// A network camera's file without its address keys: the dialog shows one
// address and the window takes that same one (and saves it).
TEST_F(LoadCameraSettingsTest, ANetworkFileWithoutAnAddressOpensAtTheAddressTheDialogShows) {
    const struct {
        const char* stem;
        const char* keys;  // section Status besides the type
        std::array<uint8_t, 4> address;
    } cases[] = {
        {"noaddress", "", kDefaultCameraAddress},
        {"halfaddress", "Camera.IP1=127\r\nCamera.IP2=0\r\n", {127, 0, kDefaultCameraAddress[2], kDefaultCameraAddress[3]}},
        {"fulladdress", "Camera.IP1=127\r\nCamera.IP2=0\r\nCamera.IP3=0\r\nCamera.IP4=9\r\n", {127, 0, 0, 9}},
    };
    for (int type : {2, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.stem) + " type " + std::to_string(type));
            const std::string path = SetFile(c.stem);
            ASSERT_TRUE(pyr::ReplaceFileContents(path, "[Status]\r\nCamera.Type=" + std::to_string(type) + "\r\n" +
                                                           c.keys + "[Window]\r\nWindow_Max=0\r\n"));
            LoadDialogSeen seen;
            CCaptureFrm* w = LoadThroughDialog(QString::fromLatin1(c.stem), &seen);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(seen.addressShown);
            EXPECT_EQ(seen.address, c.address);
            EXPECT_EQ(AddressOf(w), c.address);
            // Saved, the file holds the address the window used.
            const std::string saved = SetFile(std::string(c.stem) + "-saved");
            settingsAnswer = saved;
            w->SaveSettingsFile();
            settingsAnswer.reset();
            WindowSettings read;
            ASSERT_TRUE(LoadWindowSettings(saved, read));
            EXPECT_EQ((std::array<uint8_t, 4>{read.Camera.Ip[0], read.Camera.Ip[1], read.Camera.Ip[2], read.Camera.Ip[3]}),
                      c.address);
            std::filesystem::remove(saved);
            frame->CloseChild(w);
            ASSERT_TRUE(WaitFor([&] { return frame->ActiveChild() == nullptr; }));
        }
    }
}

// A file without section "Window" is not read by the window, which would
// open the first model instead of the one the file names: the dialog does
// not let it be opened, even with that model's camera present; the same
// file with "Window_Max" opens that model.
TEST_F(LoadCameraSettingsTest, AFileTheWindowWouldNotReadCannotBeOpened) {
    auto k27 = Publish(9);
    ASSERT_TRUE(k27);
    const struct {
        const char* stem;
        const char* text;
        bool opens;
    } cases[] = {
        {"statusonly", "[Status]\r\nCamera.Type=9\r\n", false},
        {"emptywindow", "[Status]\r\nCamera.Type=9\r\n[Window]\r\n", false},
        {"otherkeys", "[Status]\r\nCamera.Type=9\r\n[Window]\r\nWindow_Left=10\r\n", false},
        {"withmax", "[Status]\r\nCamera.Type=9\r\n[Window]\r\nWindow_Max=0\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        ASSERT_TRUE(pyr::ReplaceFileContents(SetFile(c.stem), c.text));
        LoadDialogSeen seen;
        CCaptureFrm* w = LoadThroughDialog(QString::fromLatin1(c.stem), &seen);
        ASSERT_TRUE(seen.opened);
        EXPECT_EQ(seen.okEnabled, c.opens);
        EXPECT_EQ(w != nullptr, c.opens);
        if (w == nullptr) continue;
        EXPECT_EQ(w->CameraType(), 9);
        EXPECT_EQ(w->CameraName(), "TOLVEX-K27");
        frame->CloseChild(w);
        ASSERT_TRUE(WaitFor([&] { return frame->ActiveChild() == nullptr; }));
    }
}

// "Camera.Nuc.Time" 0 (a NUC at every tick, each pausing the picture for a
// second) in the settings file or in a window's file is read as the least
// period the option dialog takes, and the picture keeps moving. Each window
// has a camera of its own: a camera that one window streams from stays that
// window's, and the other would show nothing.
TEST_F(LoadCameraSettingsTest, ANucPeriodOfZeroLeavesThePictureMoving) {
    auto sim = Publish(0);
    auto second = Publish(0, 1);
    ASSERT_TRUE(sim);
    ASSERT_TRUE(second);
    ASSERT_TRUE(pyr::WriteProfileString("Option", "Camera.Nuc.Flg", "1", app->IniPath));
    ASSERT_TRUE(pyr::WriteProfileString("Option", "Camera.Nuc.Time", "0", app->IniPath));
    app->LoadSettings();
    EXPECT_EQ(app->CaptureSettings.NucTime, kTypedMinNucTimeSeconds);
    ASSERT_EQ(app->CaptureSettings.NucFlg, 1);
    const std::string path = SetFile("nuczero");
    ASSERT_TRUE(pyr::ReplaceFileContents(path, "[Option]\r\nCamera.Nuc.Flg=1\r\nCamera.Nuc.Time=0\r\n[Status]\r\n"
                                               "Camera.Type=0\r\nCamera.Table=" + tablePath + "\r\n[Window]\r\nWindow_Max=0\r\n"));
    CameraSelection s;
    s.Type = 0;
    s.Table = tablePath;
    s.Size = SizeClassInfo(CameraModelForType(0)->sizeClass).defaults;
    s.DeviceIndex = 1;  // the dialog offers the first camera, instance 0
    auto* fromMenu = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    CCaptureFrm* fromFile = LoadThroughDialog(QStringLiteral("nuczero"));
    ASSERT_NE(fromMenu, nullptr);
    ASSERT_NE(fromFile, nullptr);
    ASSERT_EQ(fromFile->Session().Camera().DeviceIndex, 0);
    EXPECT_EQ(fromFile->CurrentSettings().Capture.NucTime, kTypedMinNucTimeSeconds);
    // The 100 ms timers run the automatic NUC; frames go on being shown.
    for (CCaptureFrm* w : {fromMenu, fromFile}) w->StartCapture();
    const uint64_t shownMenu = fromMenu->FramesShown(), shownFile = fromFile->FramesShown();
    EXPECT_TRUE(WaitFor([&] {
        return fromMenu->FramesShown() >= shownMenu + 10 && fromFile->FramesShown() >= shownFile + 10;
    }, 60000)) << fromMenu->FramesShown() << " and " << fromFile->FramesShown() << " frames shown; titles \""
               << fromMenu->windowTitle().toStdString() << "\" and \"" << fromFile->windowTitle().toStdString()
               << "\"; status \"" << frame->statusBar()->currentMessage().toStdString() << "\"";
}

} // namespace
