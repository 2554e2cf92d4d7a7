/*
 * Drives the progress, mail and about dialogs inside one Qt application. Each test builds a dialog
 * on the stack and feeds it key or mouse events or edits its line edits. It then ends the dialog
 * with accept, reject or the worker's finish. The test checks the dialog's result, the settings
 * object it was handed and the file it wrote. The fixture makes the application object in a
 * temporary folder before each test and drops it after. Dialogs built without arguments therefore
 * use that object's language, counter settings and data folder.
 */
#include "app/gui/AboutDlg.h"
#include "app/gui/LoadingDlg.h"
#include "app/gui/MailDlg.h"

#include "app/Language.h"
#include "app/LumekApp.h"
#include "platform/Profile.h"
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <memory>
#include <sys/stat.h>

namespace {

class SmallDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        app_ = pyrtest::MakeTestApp(dir_);
    }
    // Releases the application object first; the members then go in reverse order (dir_, then
    // qapp_), so the object is gone while its folder and the toolkit still exist.
    void TearDown() override { app_.reset(); }

    // Sends only a press, no release, through sendEvent, so the widget's handler has run before
    // Key returns and no event loop is needed.
    static void Key(QWidget* w, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
    }
    // A move carries no button and none held, a press reports the left button held, and a release
    // reports the left button with none held. The global position is mapped from the widget-local
    // point.
    static void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }

    // Declaration order sets destruction order: app_, then dir_, then qapp_, so the toolkit
    // outlives both.
    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
};

// ---------------------------------------------------------------- progress

TEST_F(SmallDialogsTest, LoadingDialogIgnoresEnterEscapeAndCloseUntilFinished) {
    CLoadingDlg dlg;
    dlg.open();
    ASSERT_TRUE(dlg.isVisible());
    const QString initial = dlg.Text();
    EXPECT_FALSE(initial.isEmpty());
    // Escape and Return would end an ordinary QDialog; this one must stay open through both and
    // through close().
    Key(&dlg, Qt::Key_Escape);
    Key(&dlg, Qt::Key_Return);
    dlg.close();
    dlg.Tick();  // no counters: only the bar and the initial text
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.Text(), initial);

    dlg.Finish();  // as the worker does
    ASSERT_TRUE(pyrtest::WaitForEvents([&] { return !dlg.isVisible(); }));  // on the dialog's own timer
    // The end that Finish brings reports Rejected, not Accepted.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(SmallDialogsTest, LoadingDialogShowsTheCountAndRunsAWorkerToItsEnd) {
    // The dialog reads the counters through pointers to atomics, and Tick formats them as current
    // / total, so 3 and 10 give "3 / 10".
    std::atomic<int> current{3}, total{10};
    CLoadingDlg dlg;
    dlg.Current = &current;
    dlg.Total = &total;
    dlg.Tick();
    EXPECT_EQ(dlg.Text(), QStringLiteral("3 / 10"));

    int seen = 0;
    // With a null parent, RunWithWorker hands the worker its own counters. seen is read after the
    // call, so 50 shows the call returned only once the loop had finished.
    CLoadingDlg::RunWithWorker(nullptr, [&](std::atomic<int>& cur, std::atomic<int>& tot) {
        tot = 50;
        for (int i = 1; i <= 50; ++i) cur = i;
        seen = cur.load();
    });
    EXPECT_EQ(seen, 50);  // returned after the work was done
}

// ---------------------------------------------------------------- mail

TEST_F(SmallDialogsTest, MailDialogOkStoresTheKeysAndTheQuietTime) {
    const std::string path = dir_.file("m.ini");
    // The file uses CR LF line ends, and the keys must still be read from it.
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, "[mail]\r\nusername=taro\r\nhost=smtp.example.com\r\n"));
    CounterSettings counter;
    // MailWait is kept in the counter settings, not read from the file; the dialog shows it in its
    // own edit and writes it back to counter on OK.
    counter.MailWait = 600;
    CMailDlg dlg(path, counter);
    EXPECT_EQ(dlg.Edit(CMailDlg::kUserNameId)->text(), QStringLiteral("taro"));
    EXPECT_EQ(dlg.Edit(CMailDlg::kHostId)->text(), QStringLiteral("smtp.example.com"));
    EXPECT_EQ(dlg.Edit(CMailDlg::kMailWaitId)->text(), QStringLiteral("600"));
    EXPECT_EQ(dlg.Edit(CMailDlg::kPasswordId)->echoMode(), QLineEdit::Password);

    dlg.Edit(CMailDlg::kPasswordId)->setText(QStringLiteral("pw"));
    dlg.Edit(CMailDlg::kAddrId)->setText(QStringLiteral("192.0.2.1:25"));
    dlg.Edit(CMailDlg::kFromId)->setText(QStringLiteral("cam@example.com"));
    dlg.Edit(CMailDlg::kToId)->setText(QStringLiteral("op@example.com"));
    dlg.Edit(CMailDlg::kMailWaitId)->setText(QStringLiteral("120"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(counter.MailWait, 120);
    // Reading the file back shows both the keys typed into the dialog and the key only present in
    // the file survived the save.
    const MailSettings stored = LoadMailSettings(path);
    EXPECT_EQ(stored.username, "taro");
    EXPECT_EQ(stored.password, "pw");
    EXPECT_EQ(stored.addr, "192.0.2.1:25");
    EXPECT_EQ(stored.from, "cam@example.com");
    EXPECT_EQ(stored.to, "op@example.com");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // No permission bits for group or others: 0600 passes, 0644 fails, since 0644 & 077 is 044.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(SmallDialogsTest, MailDialogQuietTimeIsAtLeastZeroAndAnEmptyOneKeepsTheOld) {
    struct Case {
        const char* typed;
        int expected;
    } cases[] = {{"-5", 0}, {"0", 0}, {"", 600}, {"45", 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CounterSettings counter;
        // Each case starts from its own counter at 600, so every expectation is measured from the
        // same value.
        counter.MailWait = 600;
        CMailDlg dlg(dir_.file("m.ini"), counter);
        dlg.Edit(CMailDlg::kMailWaitId)->setText(QString::fromLatin1(c.typed));
        dlg.accept();
        EXPECT_EQ(counter.MailWait, c.expected);
    }
}

TEST_F(SmallDialogsTest, MailDialogCancelChangesNothing) {
    const std::string path = dir_.file("m.ini");
    const std::string before = "[mail]\r\nusername=taro\r\n";
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, before));
    CounterSettings counter;
    counter.MailWait = 600;
    CMailDlg dlg(path, counter);
    dlg.Edit(CMailDlg::kUserNameId)->setText(QStringLiteral("hanako"));
    dlg.Edit(CMailDlg::kMailWaitId)->setText(QStringLiteral("5"));
    // Edits to both a file key and the wait must be dropped: the file bytes and the counter stay
    // as they were.
    dlg.reject();
    EXPECT_EQ(pyrtest::ReadFileBytes(path), before);
    EXPECT_EQ(counter.MailWait, 600);

    // Without a file Cancel creates none.
    CMailDlg fresh(dir_.file("none.ini"), counter);
    fresh.reject();
    EXPECT_TRUE(pyrtest::ReadFileBytes(dir_.file("none.ini")).empty());
    struct stat st;
    // stat failing shows no file exists at all, which the empty read could not tell apart from an
    // empty file.
    EXPECT_NE(::stat(dir_.file("none.ini").c_str(), &st), 0);
}

TEST_F(SmallDialogsTest, MailDialogThatCannotWriteSaysSoAndStaysOpen) {
    ASSERT_EQ(::mkdir(dir_.file("m.ini").c_str(), 0700), 0);  // a folder in the file's place
    CounterSettings counter;
    counter.MailWait = 600;
    CMailDlg dlg(dir_.file("m.ini"), counter);
    std::vector<QString> told;
    // The handler collects the error text, so the test can count and inspect the messages.
    dlg.SetMessageHandler([&](const QString& text) { told.push_back(text); });
    dlg.Edit(CMailDlg::kMailWaitId)->setText(QStringLiteral("120"));
    // open() makes the dialog visible, so the check after accept can show a failed write kept it
    // open and left MailWait at 600.
    dlg.open();
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(told.size(), 1u);
    // The message names the path that could not be written.
    EXPECT_TRUE(told[0].contains(QString::fromStdString(dir_.file("m.ini"))));
    EXPECT_EQ(counter.MailWait, 600);
}

TEST_F(SmallDialogsTest, MailDialogOfTheApplicationEditsMiniInTheDataFolder) {
    app_->CounterSettings.MailWait = 30;
    CMailDlg dlg;
    dlg.Edit(CMailDlg::kToId)->setText(QStringLiteral("op@example.com"));
    dlg.Edit(CMailDlg::kMailWaitId)->setText(QStringLiteral("90"));
    dlg.accept();
    EXPECT_EQ(app_->CounterSettings.MailWait, 90);
    // DataFolder is joined to the file name with no separator, so it is expected to end in one.
    EXPECT_EQ(LoadMailSettings(app_->DataFolder + "m.ini").to, "op@example.com");
}

// ---------------------------------------------------------------- about

TEST_F(SmallDialogsTest, AboutLinkLightsUpUnderThePointerAndOpensThePageOfTheLanguage) {
    app_->Language = kLanguageEnglish;
    CAboutDlg dlg;
    std::vector<QUrl> opened;
    // SetOpener routes the URL a click would open into this vector.
    dlg.SetOpener([&](const QUrl& url) { opened.push_back(url); });
    dlg.show();
    QLabel* link = dlg.Link();
    bool versionShown = false;
    // Every label is scanned, so the check does not depend on which label holds the version text.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        versionShown = versionShown || l->text() == QStringLiteral("Pyravelle Version 1.365");
    EXPECT_TRUE(versionShown);
    EXPECT_FALSE(dlg.Hover());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_FALSE(link->font().underline());

    // Hover follows mouse moves alone: a move inside the label sets it, and a move onto the dialog
    // outside the label clears it. No enter or leave events are sent.
    Mouse(link, QEvent::MouseMove, QPoint(2, 2));
    EXPECT_TRUE(dlg.Hover());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

    // Off the link, over the dialog: blue again.
    Mouse(&dlg, QEvent::MouseMove, QPoint(1, dlg.height() - 2));
    EXPECT_FALSE(dlg.Hover());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_FALSE(link->font().underline());

    // Press and release are both sent; exactly one recorded URL shows the click opens the page
    // once.
    Mouse(link, QEvent::MouseButtonPress, QPoint(2, 2));
    Mouse(link, QEvent::MouseButtonRelease, QPoint(2, 2));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], CAboutDlg::LinkUrl(kLanguageEnglish));
    // Japanese has a page of its own, while Chinese gets the English one.
    EXPECT_NE(CAboutDlg::LinkUrl(kLanguageJapanese), CAboutDlg::LinkUrl(kLanguageEnglish));
    EXPECT_EQ(CAboutDlg::LinkUrl(kLanguageChinese), CAboutDlg::LinkUrl(kLanguageEnglish));
    // The label shows the URL itself as its text.
    EXPECT_EQ(link->text(), CAboutDlg::LinkUrl(kLanguageEnglish).toString());
}

} // namespace
