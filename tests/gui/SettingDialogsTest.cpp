// The setting pages, the window's settings dialog and the option dialog,
// offscreen: what the pages store, what Default, OK and Cancel do to the
// blocks, and a picture of every page in Japanese and English.
#include "app/gui/OptionDlg.h"
#include "AppFixture.h"
#include "app/gui/SetBaseDlg.h"
#include "app/gui/SettingPages.h"
#include "app/gui/FileDialogs.h"

#include "app/Language.h"
#include "app/LumekApp.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/ToolBoxArt.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "camera/thermo/ThermoTable.h"
#include "platform/Time.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFontDialog>
#include <QMouseEvent>
#include <QImage>
#include <QLabel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Each test gets an application, the Qt canvas and a test app in a temporary folder. Both language
// modules are loaded, but only the English one is attached here; the Chinese one is attached only
// by the test that needs it, so the other tests offer two languages.
class SettingDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
        app_ = pyrtest::MakeTestApp(dir_);
        // The modules are read from PYR_MODULE_DIR, and the test fails at once if either is
        // missing.
        ASSERT_TRUE(english_.LoadFile(std::string(PYR_MODULE_DIR) + kEnglishModuleName));
        app_->EnglishModule = &english_;
        ASSERT_TRUE(chinese_.LoadFile(std::string(PYR_MODULE_DIR) + kChineseModuleName));
    }
    void TearDown() override {
        // The app is ended here, before the canvas factory is removed.
        app_.reset();
        SetImageCanvasFactory(nullptr);
    }

    // Text set into a spin box's line edit stands for what an operator typed. Store then reads
    // that text, so it can lie outside the spin's range.
    static QLineEdit* EditOf(QSpinBox* spin) { return spin->findChild<QLineEdit*>(); }

    // Once a modal dialog of that class is up, hands it to act (the timer
    // lives as long as the returned handle).
    template <class Dialog>
    [[nodiscard]] static std::unique_ptr<QTimer> WhenModal(std::function<void(Dialog&)> act) {
        // Polls every 10 ms for an active modal dialog of the given class. It stops itself before
        // calling act, so each handle answers at most one dialog.
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(10);
        QTimer* t = timer.get();
        // The call that opens the dialog blocks in the dialog's loop, so this timer has to exist
        // before that call and fires from inside that loop. Discarding the handle would destroy
        // the timer at once.
        QObject::connect(t, &QTimer::timeout, [t, act] {
            auto* dlg = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (dlg == nullptr) return;
            t->stop();
            act(*dlg);
        });
        timer->start();
        return timer;
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    ResourceModule english_;
    ResourceModule chinese_;
    std::unique_ptr<CLumekApp> app_;
};

TEST_F(SettingDialogsTest, OffBoxRoundTripKeepsTheRememberedBoxes) {
    CSetCaptureDlg page;
    // NucFlg 3 has both bits set, so both boxes start checked.
    page.Settings.NucFlg = 3;
    page.Settings.NucFlgLast = 3;
    page.Reload();
    EXPECT_TRUE(page.PeriodicBox->isChecked());
    EXPECT_TRUE(page.PeriodicBox->isEnabled());

    page.PeriodicBox->click();  // unchecked: the remembered choice loses bit 0
    page.OffBox->click();
    EXPECT_FALSE(page.PeriodicBox->isEnabled());
    EXPECT_FALSE(page.TemperatureBox->isEnabled());
    page.Store();
    EXPECT_EQ(page.Settings.NucFlg, 0);
    // Off stores 0, and the remembered value loses bit 0: 3 becomes 2.
    EXPECT_EQ(page.Settings.NucFlgLast, 2);

    CSetCaptureDlg reopened;
    reopened.Settings = page.Settings;
    reopened.Reload();
    EXPECT_TRUE(reopened.OffBox->isChecked());
    EXPECT_FALSE(reopened.PeriodicBox->isEnabled());
    EXPECT_FALSE(reopened.TemperatureBox->isEnabled());
    EXPECT_FALSE(reopened.PeriodicBox->isChecked());
    // With Off checked, the disabled boxes still show the remembered choice: bit 0 is clear and
    // bit 1 is set.
    EXPECT_TRUE(reopened.TemperatureBox->isChecked());

    // Off unchecked: the boxes are enabled and stored as the flags.
    reopened.OffBox->click();
    EXPECT_TRUE(reopened.PeriodicBox->isEnabled());
    reopened.Store();
    // Unchecking Off stores the remembered 2 as the live flags.
    EXPECT_EQ(reopened.Settings.NucFlg, 2);
    EXPECT_EQ(reopened.Settings.NucFlgLast, 2);
}

TEST_F(SettingDialogsTest, CameraPageClampsTypedFrameRateAndAveraging) {
    CSetCaptureDlg page;
    page.Reload();
    EditOf(page.FpsEdit)->setText("0");
    EditOf(page.AverageEdit)->setText("500");
    EditOf(page.NucTimeEdit)->setText("2");
    EditOf(page.InsideTimeEdit)->setText("4000");  // above the spin's range, taken as typed
    page.Store();
    // Each value is clamped: a frame rate of 0 becomes 1, averaging of 500 becomes 60, and a NUC
    // time of 2 becomes 5. The inside time of 4000 is kept as typed.
    EXPECT_EQ(page.Settings.Fps, 1);
    EXPECT_EQ(page.Settings.AverageCount, 60);
    EXPECT_EQ(page.Settings.NucTime, 5);
    EXPECT_EQ(page.Settings.InsideTime, 4000);
    EXPECT_EQ(page.FpsEdit->value(), 1);  // the page shows what it stored
}

TEST_F(SettingDialogsTest, MonitoringPageClampsIntervalAndSizes) {
    const struct {
        const char *time, *minSize, *maxSize;
        int storedTime, storedMin, storedMax;
    } cases[] = {{"50", "0", "0", 100, 1, 1}, {"250", "10", "3", 250, 10, 10}, {"", "abc", "7", 100, 1, 7}};
    for (const auto& c : cases) {
        CSetCounterDlg page;
        page.Reload();
        page.TimeEdit->setText(c.time);
        page.MinSizeEdit->setText(c.minSize);
        page.MaxSizeEdit->setText(c.maxSize);
        page.Store();
        EXPECT_EQ(page.Settings.Time, c.storedTime) << c.time;
        EXPECT_EQ(page.Settings.MinSize, c.storedMin) << c.minSize;
        EXPECT_EQ(page.Settings.MaxSize, c.storedMax) << c.maxSize;
    }
}

TEST_F(SettingDialogsTest, MonitoringPageShowsAndReadsTheBandInTheCLocale) {
    CSetCounterDlg page;
    page.Settings.TargetCelsiusMax = 40.0f;
    page.Settings.MaxOn = 0;
    page.Reload();
    // The decimal point is shown as "." whatever the locale. With MaxOn at 0 the maximum field
    // starts disabled.
    EXPECT_EQ(page.MaxEdit->text(), QStringLiteral("40.0"));
    EXPECT_FALSE(page.MaxEdit->isEnabled());
    page.MaxOnBox->click();
    EXPECT_TRUE(page.MaxEdit->isEnabled());
    page.MinEdit->setText("-12.5");
    page.Store();
    EXPECT_EQ(page.Settings.TargetCelsiusMin, -12.5f);
    EXPECT_EQ(page.Settings.MaxOn, 1);
}

TEST_F(SettingDialogsTest, MailSettingsButtonNeedsTheDialogAndTakesOverItsQuietTime) {
    {
        CSetCounterDlg page;
        page.Reload();
        // Without a runner installed the button stays disabled.
        EXPECT_FALSE(page.MailButton->isEnabled());  // no mail dialog in the program
    }
    int runs = 0;
    // The runner writes the quiet time into the app's block, as the real mail dialog would do.
    // Store then has to take 120 from there instead of the page's own 600.
    SetMailSettingsRunner([&](QWidget*) {
        ++runs;
        app_->CounterSettings.MailWait = 120;  // what the mail dialog's OK does
    });
    CSetCounterDlg page;
    page.Settings.MailWait = 600;
    page.Reload();
    ASSERT_TRUE(page.MailButton->isEnabled());
    page.MailButton->click();
    SetMailSettingsRunner(nullptr);
    EXPECT_EQ(runs, 1);
    page.Store();
    // The host's OK must not write the old quiet time back.
    EXPECT_EQ(page.Settings.MailWait, 120);
}

TEST_F(SettingDialogsTest, FontDialogTakesTheFontOnOkAndNothingOnCancel) {
    CSetMeasureDlg page;
    page.Reload();
    const LogFont before = page.Settings.Font;
    auto clickSample = [&] {
        // A press and release on the font sample opens the font dialog modally. Each WhenModal
        // handle below is created before its click and has stopped by the next one, so each dialog
        // is answered once.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(page.TextFont, &press);
        QCoreApplication::sendEvent(page.TextFont, &release);
    };
    const char* grabDir = std::getenv("PYR_GRAB_DIR");
    auto cancel = WhenModal<QDialog>([&](QDialog& dlg) {
        EXPECT_NE(dlg.findChild<QFontDialog*>(), nullptr);
        // A picture of the dialog is saved only when PYR_GRAB_DIR is set.
        if (grabDir) dlg.grab().save(QString::fromUtf8(grabDir) + "/ja-font-dialog.png");
        dlg.reject();
    });
    clickSample();
    page.Store();
    EXPECT_TRUE(SameFont(page.Settings.Font, before));

    // OK without a change keeps the record as it was (its face is not on this system).
    auto unchanged = WhenModal<QDialog>([](QDialog& dlg) { dlg.accept(); });
    clickSample();
    page.Store();
    EXPECT_TRUE(SameFont(page.Settings.Font, before));

    QFont serif(QStringLiteral("DejaVu Serif"));
    serif.setPixelSize(20);
    auto ok = WhenModal<QDialog>([&](QDialog& dlg) {
        dlg.findChild<QFontDialog*>()->setCurrentFont(serif);
        dlg.accept();
    });
    clickSample();
    page.Store();
    EXPECT_EQ(page.Settings.Font.faceName, "DejaVu Serif");
    // A 20-pixel Qt font is stored with a height of -20.
    EXPECT_EQ(page.Settings.Font.height, -20);
    EXPECT_EQ(page.Settings.Font.charSet, before.charSet);  // what Qt has no word for is kept
}

// Answers every folder and file dialog with one path.
struct ChoosingDialogs final : FileDialogProvider {
    std::string path;
    // Every file request succeeds with the set path and filter 1, so each test controls what
    // Browse returns.
    bool ChooseFile(const FileRequest&, std::string& chosen, int& filterIndex) override {
        chosen = path;
        filterIndex = 1;
        return true;
    }
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string& chosen) override {
        chosen = path;
        return true;
    }
};

TEST_F(SettingDialogsTest, ChosenPathsGoIntoTheirEditWholeOrNotAtAll) {
    ChoosingDialogs dialogs;
    SetFileDialogProvider(&dialogs);
    CSetRecDlg rec;
    CSetCounterDlg counter;
    rec.Reload();
    counter.Reload();
    const std::string folder = dir_.file("recordings/");
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    dialogs.path = folder;
    rec.FolderBrowse->click();
    // The folder, trailing slash included, goes into the edit exactly as chosen.
    EXPECT_EQ(rec.FolderEdit->text(), QString::fromStdString(folder));
    dialogs.path = "/srv/sounds/alarm.wav";
    counter.WaveBrowse->click();
    EXPECT_EQ(counter.WaveEdit->text(), QString::fromStdString(dialogs.path));

    // Longer than the blocks hold: refused with a message, the edits keep their text.
    dialogs.path = dir_.file(std::string(200, 'x') + "/" + std::string(100, 'y') + "/");
    ASSERT_TRUE(std::filesystem::create_directories(dialogs.path));
    int told = 0;
    auto close = WhenModal<QMessageBox>([&](QMessageBox& box) {
        ++told;
        box.accept();
    });
    rec.FolderBrowse->click();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(rec.FolderEdit->text(), QString::fromStdString(folder));
    SetFileDialogProvider(nullptr);
}

TEST_F(SettingDialogsTest, ChartIntervalSpinShowsHalfASecondAtZeroAndTakesTypedSeven) {
    CSetChartDlg page;
    page.Settings.MinTime = 0;
    page.Reload();
    // A stored 0 is shown as 0.5, and one step up gives 1.
    EXPECT_EQ(EditOf(page.IntervalSpin)->text(), QStringLiteral("0.5"));
    page.IntervalSpin->stepBy(1);
    EXPECT_EQ(EditOf(page.IntervalSpin)->text(), QStringLiteral("1"));

    EditOf(page.IntervalSpin)->setText("7");
    // The typed 7 is taken as the spin's value even without an editing-finished event.
    EXPECT_EQ(page.IntervalSpin->value(), 7);
    page.Store();
    EXPECT_EQ(page.Settings.MinTime, 7);

    // The format list: 1 hour 23 minutes 45 seconds in each of the six formats.
    ASSERT_EQ(page.FormatList->count(), 6);
    // Items 3 to 5 show the same length of time differently: 1:23:45 is 83 minutes and 45 seconds,
    // or 3600 + 1380 + 45 = 5025 seconds.
    EXPECT_EQ(page.FormatList->itemText(3), QStringLiteral("1:23:45"));
    EXPECT_EQ(page.FormatList->itemText(4), QStringLiteral("83:45"));
    EXPECT_EQ(page.FormatList->itemText(5), QStringLiteral("5025"));
}

TEST_F(SettingDialogsTest, StartClockOf1601ReloadsAsTheEpoch) {
    CSetRecDlg page;
    page.Settings.RecStartClock = {1601, 1, 1, 1, 12, 0, 0, 0};
    page.Reload();
    page.Store();
    // A year-1601 clock reloads as the local time of time value 0, so the expected fields come
    // from ToLocalTime(0) and not from a fixed hour.
    const pyr::SystemTime epoch = pyr::ToLocalTime(0);
    const pyr::SystemTime& t = page.Settings.RecStartClock;
    EXPECT_EQ(t.year, epoch.year);
    EXPECT_EQ(t.month, epoch.month);
    EXPECT_EQ(t.day, epoch.day);
    EXPECT_EQ(t.hour, epoch.hour);
    EXPECT_EQ(t.minute, epoch.minute);
    EXPECT_EQ(t.second, epoch.second);

    // A clock of this century comes back as it was.
    page.Settings.RecStartClock = {2026, 12, 1, 14, 9, 30, 15, 0};
    page.Reload();
    page.Store();
    // The fields run year, month, day of week, day, hour, minute, second, millisecond. The time of
    // day survives the round trip, and the day of week is worked out again.
    EXPECT_EQ(page.Settings.RecStartClock.hour, 9);
    EXPECT_EQ(page.Settings.RecStartClock.minute, 30);
    EXPECT_EQ(page.Settings.RecStartClock.second, 15);
    EXPECT_EQ(page.Settings.RecStartClock.dayOfWeek, 1);  // a Monday
}

TEST_F(SettingDialogsTest, DefaultOnTheMonitoringTabKeepsTheCounterRunning) {
    app_->CounterSettings.szWave = "/opt/pyravelle/Alert.wav";
    app_->CounterSettings.Time = 2000;
    SettingsBlocks window;
    window.Counter.CounterOn = 1;
    window.Counter.szWave = "/home/op/beep.wav";
    window.Counter.Time = 300;
    CSetBaseDlg dlg(CSetBaseDlg::kModeWindow, window);
    // The window mode has five tabs, and tab 4 is the monitoring page.
    ASSERT_EQ(dlg.Tabs()->count(), 5);
    EditOf(dlg.Pages.Capture->FpsEdit)->setText("12");  // an edit on another tab

    dlg.Tabs()->setCurrentIndex(4);
    ASSERT_EQ(dlg.PageOfTab(4), dlg.Pages.Counter);
    // Default resets only the page shown, and takes its values from the app's defaults (the wave
    // file and the time of 2000). CounterOn stays 1 from the window's block, and the camera tab
    // keeps its typed 12.
    dlg.DefaultButton()->click();
    EXPECT_EQ(dlg.Pages.Counter->WaveEdit->text(), QStringLiteral("/opt/pyravelle/Alert.wav"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    SettingsBlocks out = window;
    dlg.TakeBlocks(out);
    EXPECT_EQ(out.Counter.CounterOn, 1);
    EXPECT_EQ(out.Counter.szWave, "/opt/pyravelle/Alert.wav");
    EXPECT_EQ(out.Counter.Time, 2000);
    EXPECT_EQ(out.Capture.Fps, 12);  // the camera page kept its edit
}

TEST_F(SettingDialogsTest, AveragingIsDisabledInAWindowAndEnabledAmongTheDefaults) {
    CSetBaseDlg window(CSetBaseDlg::kModeWindow, SettingsBlocks{});
    // Averaging can be changed among the defaults but not in a single window's dialog.
    EXPECT_FALSE(window.Pages.Capture->AverageBox->isEnabled());
    EXPECT_FALSE(window.Pages.Capture->AverageEdit->isEnabled());
    COptionDlg options(*app_);
    EXPECT_TRUE(options.Pages.Capture->AverageBox->isEnabled());
    EXPECT_TRUE(options.Pages.Capture->AverageEdit->isEnabled());
}

TEST_F(SettingDialogsTest, EnterInsideAPageDoesNotEndTheDialog) {
    CSetBaseDlg dlg(CSetBaseDlg::kModeWindow, SettingsBlocks{});
    dlg.show();
    dlg.Tabs()->setCurrentIndex(1);
    dlg.Pages.Save->AutoTimeEdit->setText("0");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter inside the page ends the page's own edit and stores it, clamping 0 to 1. The dialog
    // itself is neither accepted nor rejected, so result() keeps its starting Rejected value.
    QCoreApplication::sendEvent(dlg.Pages.Save->AutoTimeEdit, &enter);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);  // not ended
    // The saving page's own OK stored it.
    EXPECT_EQ(dlg.Pages.Save->Settings.AutoTime, 1);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape in the same field leaves the dialog open as well.
    QCoreApplication::sendEvent(dlg.Pages.Save->AutoTimeEdit, &escape);
    EXPECT_TRUE(dlg.isVisible());
    dlg.hide();
}

TEST_F(SettingDialogsTest, ChartWindowDialogGivesBackTheChartBlockOnlyOnOk) {
    ChartSettings chart;
    chart.MinTime = 3;
    auto cancel = WhenModal<CSetBaseDlg>([](CSetBaseDlg& dlg) { dlg.reject(); });
    // Cancel returns false, and the chart block keeps its MinTime of 3.
    EXPECT_FALSE(RunChartSettingsDialog(nullptr, chart));
    EXPECT_EQ(chart.MinTime, 3);

    auto ok = WhenModal<CSetBaseDlg>([](CSetBaseDlg& dlg) {
        EXPECT_EQ(dlg.Mode(), CSetBaseDlg::kModeChart);
        // Chart mode shows the chart page alone, as one tab.
        EXPECT_EQ(dlg.Tabs()->count(), 1);
        dlg.Pages.Chart->IntervalSpin->setValue(0);
        dlg.Pages.Chart->TimeUnitList->setCurrentIndex(1);
        dlg.accept();
    });
    EXPECT_TRUE(RunChartSettingsDialog(nullptr, chart));
    EXPECT_EQ(chart.MinTime, 0);
    EXPECT_EQ(chart.MinTimeUnit, 1);
    // An interval of 0 with time unit 1 gives a sampling interval of 30000 ms.
    EXPECT_EQ(ShapeSampleIntervalMs(chart), 30000);
}

TEST_F(SettingDialogsTest, OptionCancelChangesNoBlockButKeepsTheNewLanguage) {
    // Select -1 means the system language, which the language list shows as no selection.
    app_->Select = -1;
    const CaptureSettings capture = app_->CaptureSettings;
    const ChartSettings chart = app_->ChartSettings;
    auto act = WhenModal<COptionDlg>([](COptionDlg& dlg) {
        EditOf(dlg.Pages.Capture->FpsEdit)->setText("12");
        dlg.Pages.Chart->IntervalSpin->setValue(9);
        QComboBox* languages = dlg.DesignPage->LanguageList;
        EXPECT_EQ(languages->currentIndex(), -1);  // by system language: none selected
        // Only the English module is attached in SetUp, so the list holds two entries.
        ASSERT_EQ(languages->count(), 2);          // the program's own and English; no Chinese module
        languages->setCurrentIndex(languages->findData(kLanguageEnglish));
        dlg.DesignPage->LogoList->setCurrentIndex(1);
        dlg.reject();
    });
    RunOptionDialog(*app_, nullptr);
    EXPECT_EQ(app_->CaptureSettings, capture);
    EXPECT_EQ(app_->ChartSettings, chart);
    // Cancel leaves every settings block as it was, but the language and logo choices take effect
    // at once.
    EXPECT_EQ(app_->Select, kLanguageEnglish);
    EXPECT_EQ(app_->LogoMode, 1);
}

// OK copies the pages into the defaults that new windows start with; a chart
// window already open keeps the copy it took when it opened.
TEST_F(SettingDialogsTest, OptionOkCopiesThePagesIntoTheDefaults) {
    // MakeTestApp starts the chart interval at 1, and the window opened here copies that value.
    ASSERT_EQ(app_->ChartSettings.MinTime, 1);
    ShapeList shapes;
    auto* rect = new CTemperatureRect;
    rect->AddVertex(1, 1);
    rect->AddVertex(5, 5);
    shapes.Add(rect);
    ThermoTable table;
    CChartFrame open("Cam rect", &shapes, rect, &table, 1.0f);
    ASSERT_EQ(open.Settings().MinTime, 1);
    COptionDlg dlg(*app_);
    EXPECT_EQ(dlg.CurrentPage(), dlg.DefaultPage);
    // The tree holds the introduction with its six pages, then the design page.
    ASSERT_EQ(dlg.Tree()->topLevelItemCount(), 2);
    ASSERT_EQ(dlg.Tree()->topLevelItem(0)->childCount(), 6);
    // The sixth child of the introduction item is the chart page.
    dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(0)->child(5));
    EXPECT_EQ(dlg.CurrentPage(), dlg.Pages.Chart);
    EditOf(dlg.Pages.Chart->IntervalSpin)->setText("7");
    dlg.Pages.Counter->TimeEdit->setText("50");
    dlg.accept();
    EXPECT_EQ(app_->ChartSettings.MinTime, 7);
    // The typed 50 is clamped to 100, as the monitoring page does on its own.
    EXPECT_EQ(app_->CounterSettings.Time, 100);
    // The chart window opened before OK keeps its copy, and a window opened afterwards takes the
    // new 7.
    EXPECT_EQ(open.Settings().MinTime, 1);
    CChartFrame later("Cam rect", &shapes, rect, &table, 1.0f);
    EXPECT_EQ(later.Settings().MinTime, 7);
}

TEST_F(SettingDialogsTest, ReturnAndEscapeOnTheIntroductionAndDesignPagesEndNothing) {
    const ChartSettings chart = app_->ChartSettings;
    COptionDlg dlg(*app_);
    dlg.show();
    EditOf(dlg.Pages.Chart->IntervalSpin)->setText("7");  // edited, not yet stored
    const struct {
        QTreeWidgetItem* item;
        QWidget* page;
        QWidget* keysTo;
    } pages[] = {
        {dlg.Tree()->topLevelItem(0), dlg.DefaultPage, dlg.DefaultPage},
        {dlg.Tree()->topLevelItem(1), dlg.DesignPage, dlg.DesignPage->LanguageList},
        {dlg.Tree()->topLevelItem(1), dlg.DesignPage, dlg.DesignPage},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.keysTo->metaObject()->className());
        dlg.Tree()->setCurrentItem(p.item);
        ASSERT_EQ(dlg.CurrentPage(), p.page);
        // A click on the page near its bottom left corner comes before the keys.
        QTest::mouseClick(p.page, Qt::LeftButton, Qt::NoModifier, QPoint(4, p.page->height() - 4));
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(p.keysTo, key);
            EXPECT_TRUE(dlg.isVisible()) << key;
            // A result of 0 means the dialog was neither accepted nor rejected.
            EXPECT_EQ(dlg.result(), 0) << key;
        }
    }
    // The keys stored nothing: the chart block still differs from the typed 7.
    EXPECT_EQ(app_->ChartSettings, chart) << "no page was stored";
    // The dialog's own OK still stores every page.
    QPushButton* ok = nullptr;
    // The default button is the dialog's OK, found among its push buttons.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->isDefault()) ok = b;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(app_->ChartSettings.MinTime, 7);
}

TEST_F(SettingDialogsTest, BannerIsAGreyRampUnderAWhiteTitle) {
    COptionDlg dlg(*app_);
    const QImage banner = QtImageOf(dlg.Banner()->Buffer());
    ASSERT_EQ(banner.size(), QSize(OptionBanner::kWidth, OptionBanner::kHeight));
    // The bottom row runs from grey 128 at the left to about 200 at the right.
    EXPECT_EQ(qGray(banner.pixel(0, OptionBanner::kHeight - 1)), 128);
    EXPECT_NEAR(qGray(banner.pixel(OptionBanner::kWidth - 1, OptionBanner::kHeight - 1)), 200, 1);
    bool white = false;
    // A white title must show somewhere in x from 5 to 119 and y from 1 down.
    for (int x = 5; x < 120 && !white; ++x)
        for (int y = 1; y < OptionBanner::kHeight && !white; ++y) white = banner.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_TRUE(white) << "no title text";
}

// The saving page shows its block as the operator reads it (boxes, the
// checked buttons of each group, the texts), and stores what the operator
// then changes, field by field.
TEST_F(SettingDialogsTest, SavingPageReloadsAndStoresEveryField) {
    CSetSaveDlg page;
    page.Settings.NameFlg = 1;
    page.Settings.NameNaming = 1;
    page.Settings.NameBase = "shot";
    page.Settings.NameType = 3;
    page.Settings.AutoFlg = 1;
    page.Settings.AutoTime = 120;
    page.Settings.AutoInterval = 7;
    page.Settings.AutoszDir = "/data/pictures";
    page.Settings.AutoNaming = 1;
    page.Settings.AutoBase = "auto";
    page.Settings.AutoType = 4;
    // The given copy lets the first Store show that Reload followed by Store changes no field.
    const ImageSaveSettings given = page.Settings;
    page.Reload();
    EXPECT_TRUE(page.NameFlgBox->isChecked());
    EXPECT_EQ(page.NameNaming->checkedId(), 1);
    EXPECT_EQ(page.NameBaseEdit->text(), QStringLiteral("shot"));
    EXPECT_EQ(page.NameType->checkedId(), 3);
    EXPECT_TRUE(page.AutoFlgBox->isChecked());
    EXPECT_EQ(page.AutoTimeEdit->text(), QStringLiteral("120"));
    EXPECT_EQ(page.AutoIntervalEdit->text(), QStringLiteral("7"));
    EXPECT_EQ(page.FolderEdit->text(), QStringLiteral("/data/pictures"));
    EXPECT_EQ(page.AutoNaming->checkedId(), 1);
    EXPECT_EQ(page.AutoBaseEdit->text(), QStringLiteral("auto"));
    EXPECT_EQ(page.AutoType->checkedId(), 4);
    page.Store();
    EXPECT_EQ(page.Settings, given) << "what was reloaded stores unchanged";

    // Each click turns a checked box off, and each button(n) picks the button whose id is n within
    // its group.
    page.NameFlgBox->click();
    page.NameNaming->button(0)->click();
    page.NameBaseEdit->setText("hand");
    page.NameType->button(1)->click();
    page.AutoFlgBox->click();
    page.AutoTimeEdit->setText("30");
    page.AutoIntervalEdit->setText("2");
    page.FolderEdit->setText("/data/other");
    page.AutoNaming->button(0)->click();
    page.AutoBaseEdit->setText("timed");
    page.AutoType->button(2)->click();
    page.Store();
    EXPECT_EQ(page.Settings.NameFlg, 0);
    EXPECT_EQ(page.Settings.NameNaming, 0);
    EXPECT_EQ(page.Settings.NameBase, "hand");
    EXPECT_EQ(page.Settings.NameType, 1);
    EXPECT_EQ(page.Settings.AutoFlg, 0);
    EXPECT_EQ(page.Settings.AutoTime, 30);
    EXPECT_EQ(page.Settings.AutoInterval, 2);
    EXPECT_EQ(page.Settings.AutoszDir, "/data/other");
    EXPECT_EQ(page.Settings.AutoNaming, 0);
    EXPECT_EQ(page.Settings.AutoBase, "timed");
    EXPECT_EQ(page.Settings.AutoType, 2);
}

TEST_F(SettingDialogsTest, RecordingPageReloadsAndStoresEveryField) {
    CSetRecDlg page;
    RecSettings& r = page.Settings;
    r.Auto = 1;
    r.Start = 1;
    r.StartT = 80;
    r.StartTMode = 1;
    r.RecStartClock = {2026, 12, 1, 14, 9, 30, 15, 0};
    r.End = 1;
    r.EndT = -20;
    r.EndTMode = 0;
    r.EndTime = 45;
    r.EndTimeMode = 2;
    r.szDir = "/data/takes";
    r.Naming = 1;
    r.Base = "run";
    r.StartLock = 1;
    r.EndLock = 1;
    const RecSettings given = r;
    page.Reload();
    EXPECT_TRUE(page.AutoBox->isChecked());
    EXPECT_EQ(page.StartKind->checkedId(), 1);
    EXPECT_EQ(page.StartTEdit->value(), 80);
    EXPECT_EQ(page.StartTModeList->currentIndex(), 1);
    // The start clock widget shows only the time of day.
    EXPECT_EQ(page.StartClock->time(), QTime(9, 30, 15));
    EXPECT_EQ(page.EndKind->checkedId(), 1);
    EXPECT_EQ(page.EndTEdit->value(), -20);
    EXPECT_EQ(page.EndTModeList->currentIndex(), 0);
    EXPECT_EQ(page.EndTimeEdit->value(), 45);
    EXPECT_EQ(page.EndTimeModeList->currentIndex(), 2);
    EXPECT_EQ(page.FolderEdit->text(), QStringLiteral("/data/takes"));
    EXPECT_EQ(page.Naming->checkedId(), 1);
    EXPECT_EQ(page.BaseEdit->text(), QStringLiteral("run"));
    EXPECT_TRUE(page.StartLockBox->isChecked());
    EXPECT_TRUE(page.EndLockBox->isChecked());
    page.Store();
    EXPECT_EQ(page.Settings, given) << "what was reloaded stores unchanged";

    page.AutoBox->click();
    page.StartKind->button(0)->click();
    page.StartTEdit->setValue(150);
    page.StartTModeList->setCurrentIndex(0);
    page.StartClock->setTime(QTime(22, 5, 0));
    page.EndKind->button(0)->click();
    page.EndTEdit->setValue(60);
    page.EndTModeList->setCurrentIndex(1);
    page.EndTimeEdit->setValue(3);
    page.EndTimeModeList->setCurrentIndex(0);
    page.FolderEdit->setText("/data/night");
    page.Naming->button(0)->click();
    page.BaseEdit->setText("night");
    page.StartLockBox->click();
    page.EndLockBox->click();
    page.Store();
    // r refers to page.Settings itself, so the stored values are read directly through it.
    EXPECT_EQ(r.Auto, 0);
    EXPECT_EQ(r.Start, 0);
    EXPECT_EQ(r.StartT, 150);
    EXPECT_EQ(r.StartTMode, 0);
    EXPECT_EQ(r.RecStartClock.hour, 22);
    EXPECT_EQ(r.RecStartClock.minute, 5);
    EXPECT_EQ(r.RecStartClock.second, 0);
    EXPECT_EQ(r.End, 0);
    EXPECT_EQ(r.EndT, 60);
    EXPECT_EQ(r.EndTMode, 1);
    EXPECT_EQ(r.EndTime, 3);
    EXPECT_EQ(r.EndTimeMode, 0);
    EXPECT_EQ(r.szDir, "/data/night");
    EXPECT_EQ(r.Naming, 0);
    EXPECT_EQ(r.Base, "night");
    EXPECT_EQ(r.StartLock, 0);
    EXPECT_EQ(r.EndLock, 0);
}

TEST_F(SettingDialogsTest, MeasurementPageReloadsAndStoresEveryField) {
    CSetMeasureDlg page;
    page.Settings.Unit = 2;
    page.Settings.LineColor = MakeRgb(200, 10, 30);
    page.Settings.LineSize = 7;
    page.Settings.Font.faceName = "DejaVu Sans";
    page.Settings.Font.height = -24;
    page.Settings.Font.weight = 700;
    page.Settings.TextColor = MakeRgb(0, 0, 250);
    const MeasureSettings given = page.Settings;
    page.Reload();
    EXPECT_EQ(page.UnitList->currentIndex(), 2);
    // The unit list shows the text of language string 5606 for unit 2.
    EXPECT_EQ(page.UnitList->currentText().toStdString(), LoadLangString(5606));
    EXPECT_EQ(page.LineColor->Color(), MakeRgb(200, 10, 30));
    EXPECT_EQ(page.LineSizeSpin->value(), 7);
    EXPECT_EQ(page.TextFont->Font().faceName, "DejaVu Sans");
    EXPECT_EQ(page.TextFont->TextColor(), MakeRgb(0, 0, 250));
    // The samples are painted in what they hold.
    page.resize(400, 300);
    page.show();
    const QImage colour = page.LineColor->grab().toImage();
    // The colour sample is painted in its colour, which can be checked only after the page is
    // shown.
    EXPECT_EQ(colour.pixel(colour.width() / 2, colour.height() / 2), qRgb(200, 10, 30));
    page.Store();
    EXPECT_EQ(page.Settings, given) << "what was reloaded stores unchanged";

    page.UnitList->setCurrentIndex(1);
    page.LineColor->SetColor(MakeRgb(1, 2, 3));
    page.LineSizeSpin->setValue(12);
    page.Store();
    EXPECT_EQ(page.Settings.Unit, 1);
    EXPECT_EQ(page.Settings.LineColor, MakeRgb(1, 2, 3));
    EXPECT_EQ(page.Settings.LineSize, 12);
    EXPECT_EQ(page.Settings.Font.faceName, "DejaVu Sans");
    // Store leaves the font and text colour as they were, since neither was changed this time.
    EXPECT_EQ(page.Settings.TextColor, MakeRgb(0, 0, 250));
}

// The texts a page shows the operator: labels, buttons, group titles and
// list entries of its visible widgets. The chart page's time formats come
// from tables read once at start, in that run's language: they are left out.
QStringList VisibleTexts(QWidget* page) {
    QStringList out;
    for (QWidget* c : page->findChildren<QWidget*>()) {
        // Visibility is judged relative to the page, so texts count even before the window is
        // shown.
        if (!c->isVisibleTo(page)) continue;
        // The chart page's format list is skipped, since its entries come from tables read once at
        // start in that run's language.
        if (auto* chart = qobject_cast<CSetChartDlg*>(c->parentWidget()); chart && c == chart->FormatList) continue;
        if (auto* l = qobject_cast<QLabel*>(c)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(c)) out << b->text();
        if (auto* g = qobject_cast<QGroupBox*>(c)) out << g->title();
        if (auto* cb = qobject_cast<QComboBox*>(c))
            for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
    }
    // Widgets without text add empty strings, which are removed here.
    out.removeAll(QString());
    return out;
}

bool HasKana(const QString& t) {
    // 0x3040 to 0x30FF covers the Unicode hiragana and katakana blocks.
    for (QChar ch : t)
        if (ch.unicode() >= 0x3040 && ch.unicode() <= 0x30FF) return true;
    return false;
}
bool HasCjk(const QString& t) {
    for (QChar ch : t) {
        const char16_t u = ch.unicode();
        // Adds the CJK ideographs from 0x3400 to 0x9FFF and the full-width forms from 0xFF00 to
        // 0xFFEF to the kana.
        if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
    }
    return false;
}

// The number of different colours in a part of a picture: text and controls
// give many, an empty area one or two.
int ColourCount(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    // The area is clipped to the image, and every second pixel in each direction is sampled.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// Every page in Japanese, English and Chinese, as the operator sees it: the
// page chosen is the one shown, drawn with its controls, and every text on it
// is in the language. The pictures go to PYR_GRAB_DIR when it is set.
TEST_F(SettingDialogsTest, GrabsOfEveryPageInEachLanguage) {
    app_->EnglishModule = &english_;
    // Both modules are attached so that all three languages can be chosen.
    app_->ChineseModule = &chinese_;
    SetToolBoxPictureSheet(MakeToolBoxSheet());
    const char* grabDir = std::getenv("PYR_GRAB_DIR");
    // Without PYR_GRAB_DIR the pictures go to the temporary folder and are dropped after the test.
    const QString out = grabDir ? QString::fromUtf8(grabDir) : QString::fromStdString(dir_.file("grabs"));
    QDir().mkpath(out);
    std::map<std::string, QImage> grabs;
    // What is shown of one page (or tab) in one language.
    auto check = [&](int language, const std::string& key, QWidget* window, QWidget* shown,
                     const std::vector<QWidget*>& hidden) {
        SCOPED_TRACE(key);
        // The events are processed first, so that the last show or page switch has taken effect
        // before visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown->isVisible());
        // Every page in the list except the shown one must be hidden. Tabs pass an empty list,
        // since the tab widget shows one page only.
        for (QWidget* other : hidden) {
            if (other != shown) {
                EXPECT_FALSE(other->isVisible());
            }
        }
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(out + "/" + QString::fromStdString(key) + ".png"));
        const QRect area(shown->mapTo(window, QPoint(0, 0)), shown->size());
        // More than 8 sampled colours means the page was drawn with controls and text and is not
        // blank.
        EXPECT_GT(ColourCount(image, area), 8) << "the page is drawn";
        const QStringList texts = VisibleTexts(shown) << window->windowTitle();
        EXPECT_GE(texts.size(), 2);
        bool inScript = false;
        for (const QString& t : texts) {
            if (language == kLanguageEnglish) {
                // English texts may contain no CJK character, and Chinese texts no kana. Japanese
                // has no exclusion check and only has to contain some CJK text.
                EXPECT_FALSE(HasCjk(t)) << t.toStdString();
            }
            if (language == kLanguageChinese) {
                EXPECT_FALSE(HasKana(t)) << t.toStdString();
            }
            // For English any text that is not blank counts; for Japanese and Chinese a text must
            // contain CJK characters.
            inScript = inScript || (language == kLanguageEnglish ? !t.trimmed().isEmpty() : HasCjk(t));
        }
        EXPECT_TRUE(inScript) << "no text of the language";
        grabs[key] = image;
    };
    for (int language : {kLanguageJapanese, kLanguageEnglish, kLanguageChinese}) {
        app_->Language = language;
        const char* tag = language == kLanguageJapanese ? "ja" : language == kLanguageEnglish ? "en" : "zh";
        COptionDlg options(*app_);
        options.show();
        const std::vector<QWidget*> pages = {options.DefaultPage, options.Pages.Capture, options.Pages.Save,
                                             options.Pages.Rec, options.Pages.Measure, options.Pages.Counter,
                                             options.Pages.Chart, options.DesignPage};
        const char* names[] = {"intro", "camera", "saving", "recording", "measurement", "monitoring", "chart", "design"};
        for (size_t i = 0; i < pages.size(); ++i) {
            // Each page is shown through the dialog's own call, and the check then confirms that
            // this page alone is visible.
            options.ShowOptionPage(pages[i]);
            check(language, std::string(tag) + "-option-" + names[i], &options, pages[i], pages);
        }
        options.hide();
        CSetBaseDlg window(CSetBaseDlg::kModeWindow, SettingsBlocks{});
        window.show();
        // The window dialog's five tabs are grabbed one by one, and the chart dialog's single tab
        // after them.
        for (int tab = 0; tab < 5; ++tab) {
            window.Tabs()->setCurrentIndex(tab);
            check(language, std::string(tag) + "-window-tab" + std::to_string(tab), &window,
                  window.Tabs()->currentWidget(), {});
        }
        window.hide();
        CSetBaseDlg chart(CSetBaseDlg::kModeChart, SettingsBlocks{});
        chart.show();
        check(language, std::string(tag) + "-chart", &chart, chart.Tabs()->currentWidget(), {});
        chart.hide();
    }
    // The texts follow the language: no page looks the same in two of them.
    for (const auto& [key, image] : grabs) {
        // Each Japanese picture is compared with its English and Chinese counterparts under the
        // same name, so a page that ignored the language would look the same in two of them.
        if (key.rfind("ja-", 0) != 0) continue;
        EXPECT_NE(image, grabs["en-" + key.substr(3)]) << key;
        EXPECT_NE(image, grabs["zh-" + key.substr(3)]) << key;
    }
}

} // namespace
