// The two camera selection dialogs as the operator meets them: which table
// file and address the new-camera dialog offers, what its OK gives the new
// window (the frame geometry a site set in the settings file), and when the
// load-settings dialog lets OK be pressed.
#include "app/gui/CameraDialogs.h"

#include "AppFixture.h"
#include "app/CameraChoice.h"
#include "app/LumekApp.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "platform/Profile.h"
#include "sim/DataSetWriter.h"
#include "sim/SimModels.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class CameraDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        app_ = pyrtest::MakeTestApp(dir_);
        app_->IniPath = dir_.file("Pyravelle.ini");
        app_->SetMainNotifySink(&notes_);
    }
    void TearDown() override {
        app_->SetMainNotifySink(nullptr);
        app_.reset();
    }

    std::string ProgramFile(const std::string& name) const { return app_->ProgramFolder + name; }

    // A simulated USB camera of a type on instance 0.
    std::unique_ptr<pyrsim::SimCamera> Publish(int type) {
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 30;
        const uint32_t seed = pyrsim::SimTypeTakesDataSet(type) ? 5 : 0;
        auto sim = pyrsim::MakeSimUsbCamera(type, c, seed);
        if (sim && !sim->Publish()) sim.reset();
        return sim;
    }

    // The device list of a USB model is filled once the dialog has probed.
    template <class Dialog>
    static bool DevicesListed(Dialog& dialog, int count) {
        return pyrtest::WaitForEvents([&] { return dialog.DeviceCombo()->count() == count; });
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::ScopedDeviceFolder devices_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    pyrtest::NotifyRecorder notes_;
};

// The table file offered: the last one chosen (section New), else
// "TableLo.pyt" beside the program when it is there, else "TableLo.dat"; OK
// needs the offered file to exist.
TEST_F(CameraDialogsTest, NewCameraOffersTheTableBesideTheProgramOrTheOneLastChosen) {
    const std::string pyt = ProgramFile(kDefaultTableName);
    const std::string dat = ProgramFile(kDefaultTableAltName);
    ASSERT_EQ(kDefaultTableName, std::string("TableLo.pyt"));
    ASSERT_EQ(kDefaultTableAltName, std::string("TableLo.dat"));
    const std::string chosen = dir_.file("site/Other.pyt");
    std::filesystem::create_directories(dir_.file("site"));
    ASSERT_TRUE(pyrtest::WriteFileBytes(chosen, DefaultTableFileBytes()));
    const struct {
        const char* what;
        bool pyt, dat, remembered;
        std::string offered;
        bool ok;
    } cases[] = {
        {"both files", true, true, false, pyt, true},
        {"only the .dat", false, true, false, dat, true},
        {"neither", false, false, false, dat, false},
        {"the last choice", true, true, true, chosen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(pyt);
        std::filesystem::remove(dat);
        std::filesystem::remove(app_->IniPath);
        if (c.pyt) {
            ASSERT_TRUE(pyrtest::WriteFileBytes(pyt, DefaultTableFileBytes()));
        }
        if (c.dat) {
            ASSERT_TRUE(pyrtest::WriteFileBytes(dat, DefaultTableFileBytes()));
        }
        if (c.remembered) {
            ASSERT_TRUE(pyr::WriteProfileString("New", "TableName", chosen.c_str(), app_->IniPath));
        }
        CNewDlg dialog;
        dialog.ModelCombo()->setCurrentIndex(2);  // a network model: no device needed
        EXPECT_EQ(dialog.TableEdit()->text().toStdString(), c.offered);
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok);
    }
}

// The network address offered is the one last confirmed (section New, IP1 to
// IP4); OK stores the address typed, and the next dialog offers it.
TEST_F(CameraDialogsTest, NewCameraOffersAndRemembersTheNetworkAddress) {
    ASSERT_TRUE(pyrtest::WriteFileBytes(ProgramFile(kDefaultTableName), DefaultTableFileBytes()));
    const std::string& ini = app_->IniPath;
    ASSERT_TRUE(pyr::WriteProfileString("New", "IP1", "10", ini));
    ASSERT_TRUE(pyr::WriteProfileString("New", "IP2", "1", ini));
    ASSERT_TRUE(pyr::WriteProfileString("New", "IP3", "2", ini));
    ASSERT_TRUE(pyr::WriteProfileString("New", "IP4", "3", ini));
    {
        CNewDlg dialog;
        dialog.show();
        dialog.ModelCombo()->setCurrentIndex(4);
        ASSERT_TRUE(dialog.Address()->isVisible());
        EXPECT_FALSE(dialog.DeviceCombo()->isVisible());
        EXPECT_EQ(dialog.Address()->Address(), (std::array<uint8_t, 4>{10, 1, 2, 3}));
        // The operator types 127.0.0.9.
        const int typed[4] = {127, 0, 0, 9};
        for (int i = 0; i < 4; ++i) dialog.Address()->Octet(i)->setValue(typed[i]);
        ASSERT_TRUE(dialog.OkButton()->isEnabled());
        dialog.OkButton()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const CameraSelection& s = dialog.Selection();
        EXPECT_EQ(s.Type, 4);
        EXPECT_EQ((std::array<uint8_t, 4>{s.Ip[0], s.Ip[1], s.Ip[2], s.Ip[3]}), (std::array<uint8_t, 4>{127, 0, 0, 9}));
    }
    EXPECT_EQ(pyr::ReadProfileString("New", "IP1", "", 16, ini), "127");
    EXPECT_EQ(pyr::ReadProfileString("New", "IP2", "", 16, ini), "0");
    EXPECT_EQ(pyr::ReadProfileString("New", "IP3", "", 16, ini), "0");
    EXPECT_EQ(pyr::ReadProfileString("New", "IP4", "", 16, ini), "9");
    CNewDlg next;
    next.ModelCombo()->setCurrentIndex(2);
    EXPECT_EQ(next.Address()->Address(), (std::array<uint8_t, 4>{127, 0, 0, 9}));

    // An octet no address can hold falls back to the default one.
    ASSERT_TRUE(pyr::WriteProfileString("New", "IP2", "300", ini));
    CNewDlg garbled;
    EXPECT_EQ(garbled.Address()->Address()[0], 127);
    EXPECT_EQ(garbled.Address()->Address()[1], kDefaultCameraAddress[1]);
}

// A site may change a size class's frame geometry in section Camera; the
// models of that class, and only they, take it.
TEST_F(CameraDialogsTest, SizeKeysOfTheSettingsFileOverrideTheirClassOnly) {
    const std::string& ini = app_->IniPath;
    ASSERT_TRUE(pyr::WriteProfileString("Camera", "Size_384_TV", "300", ini));
    ASSERT_TRUE(pyr::WriteProfileString("Camera", "Size_640_EHS", "16", ini));
    for (int type = 0; type <= 13; ++type) {
        SCOPED_TRACE(type);
        const CameraModelInfo* m = CameraModelForType(type);
        ASSERT_NE(m, nullptr);
        CameraSize want = SizeClassInfo(m->sizeClass).defaults;
        if (type == 10 || type == 12) want.tv = 300;        // class D: Size_384_*
        if (m->sizeClass == CameraSizeClass::B || m->sizeClass == CameraSizeClass::C) want.ehs = 16;  // Size_640_*
        EXPECT_EQ(ReadCameraSize(type, ini), want);
    }
    EXPECT_EQ(ReadCameraSize(10, ini).tv, 300);
    EXPECT_EQ(ReadCameraSize(11, ini).tv, 480);
    EXPECT_EQ(ReadCameraSize(8, ini).tv, 263);
    // The keys are read, never written.
    EXPECT_EQ(pyr::ReadProfileString("Camera", "Size_384_EV", "none", 16, ini), "none");

    // Through the dialog: a model-10 camera present, its OK gives TV 300.
    auto sim = Publish(10);
    ASSERT_TRUE(sim);
    ASSERT_TRUE(pyrtest::WriteFileBytes(ProgramFile(kDefaultTableName), DefaultTableFileBytes()));
    CNewDlg dialog;
    dialog.ModelCombo()->setCurrentIndex(10);
    ASSERT_TRUE(DevicesListed(dialog, 1));
    ASSERT_TRUE(pyrtest::WaitForEvents([&] { return dialog.OkButton()->isEnabled(); }));
    dialog.OkButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Selection().Size.tv, 300);
    EXPECT_EQ(dialog.Selection().Size.ev, 288);
}

// Load camera settings on a folder without settings files, and on a file of
// a USB model whose camera is not there: nothing to open, OK stays disabled.
TEST_F(CameraDialogsTest, LoadSettingsKeepsOkDisabledWithNothingToOpen) {
    {
        COpenDlg empty;
        empty.show();
        EXPECT_EQ(empty.FileList()->count(), 0);
        EXPECT_FALSE(empty.OkButton()->isEnabled());
        EXPECT_TRUE(notes_.Has(NotifyStopAllCaptures));
    }
    {
        // The Set folder exists but holds no settings file (another file is not one).
        std::filesystem::create_directories(app_->DataFolder + "Set");
        ASSERT_TRUE(pyrtest::WriteFileBytes(app_->DataFolder + "Set/notes.txt", "x"));
        COpenDlg stillEmpty;
        EXPECT_EQ(stillEmpty.FileList()->count(), 0);
        EXPECT_FALSE(stillEmpty.OkButton()->isEnabled());
    }
    const std::string path = app_->DataFolder + "Set/k25.set";
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.Type", "8", path));
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", path));
    {
        COpenDlg noDevice;
        noDevice.show();
        ASSERT_EQ(noDevice.FileList()->count(), 1);
        EXPECT_EQ(noDevice.FileList()->currentRow(), 0);
        EXPECT_EQ(noDevice.DeviceCombo()->count(), 0);
        EXPECT_FALSE(noDevice.OkButton()->isEnabled());
        // Enter does not open it either.
        QTest::keyClick(&noDevice, Qt::Key_Return);
        EXPECT_NE(noDevice.result(), QDialog::Accepted);
    }
    // With the camera present the same file can be opened.
    auto sim = Publish(8);
    ASSERT_TRUE(sim);
    COpenDlg present;
    ASSERT_TRUE(DevicesListed(present, 1));
    EXPECT_TRUE(pyrtest::WaitForEvents([&] { return present.OkButton()->isEnabled(); }));
}

} // namespace
