// The settings-file name dialog, the CSV export dialog and the AVI export
// dialog with its writer thread, progress and cancel.
#include "app/gui/SaveCsvDlg.h"
#include "AppFixture.h"
#include "app/gui/SaveDlg.h"
#include "measure/gui/SaveAviDlg.h"

#include "app/LumekApp.h"
#include "platform/Profile.h"
#include "platform/Sync.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using pyrtest::ReadFileBytes;
using pyrtest::WriteFileBytes;

// Each test gets a test app built over its own temporary folder and an empty "set/" folder inside
// it, with Qt widgets available through qapp_.
class ExportDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        app_ = pyrtest::MakeTestApp(dir_);
        app_->Language = 0;  // the built-in texts
        // The trailing slash lets SetFile and the expected paths append a file name directly, as
        // in setFolder_ + "taken.set".
        setFolder_ = dir_.file("set/");
        ::mkdir(setFolder_.c_str(), 0755);
    }
    // Releases the app at the end of each test, before the temporary folder and the application
    // object are destroyed.
    void TearDown() override { app_.reset(); }

    // Polls the condition and pumps Qt events for up to 20 ms at a time, so timers and queued work
    // on this thread, such as a dialog hiding itself, can run. It gives up after 30000 ms and
    // returns false, so callers wrap it in ASSERT_TRUE.
    template <class F>
    static bool WaitFor(F condition) {
        const uint64_t end = pyr::TickCount64() + 30000;
        while (!condition()) {
            if (pyr::TickCount64() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // A file in the "Set" folder written at the given seconds.
    void SetFile(const std::string& name, time_t when) {
        // Writes a small settings body, then sets both the access and modification times to the
        // given seconds. The listing order then follows these times, for example 1000000, 2000000,
        // 3000000, and not the order in which the files were written.
        const std::string path = setFolder_ + name;
        ASSERT_TRUE(WriteFileBytes(path, "[Window]\r\nWindow_Max=0\r\n"));
        utimbuf t{when, when};
        ASSERT_EQ(::utime(path.c_str(), &t), 0);
    }
    // Saves a picture of the widget only when PYRAVELLE_GRAB_DIR is set; otherwise it does
    // nothing.
    static void Grab(QWidget& w, const char* name) {
        if (const char* folder = std::getenv("PYRAVELLE_GRAB_DIR")) w.grab().save(QString(folder) + "/" + name);
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    std::string setFolder_;
};

// ---------------------------------------------------------------- settings name

TEST_F(ExportDialogsTest, SettingsNameListsNewestFirstAndProposesATimeStamp) {
    // notes.txt is the newest file but not a .set file, so it must not be listed. middle.SET
    // checks that an upper-case extension still counts.
    SetFile("old.set", 1000000);
    SetFile("newest.set", 3000000);
    SetFile("middle.SET", 2000000);
    SetFile("notes.txt", 4000000);
    CSaveDlg dlg(nullptr, setFolder_);
    dlg.Prepare();
    // Three of the four files are listed, newest first, with the extension removed.
    ASSERT_EQ(dlg.FileListBox()->count(), 3);
    EXPECT_EQ(dlg.FileListBox()->item(0)->text(), "newest");
    EXPECT_EQ(dlg.FileListBox()->item(1)->text(), "middle");
    EXPECT_EQ(dlg.FileListBox()->item(2)->text(), "old");
    const QString proposal = dlg.NameEdit()->text();
    // The proposed name is a 17-character run of digits, checked only for length and digits.
    EXPECT_EQ(proposal.size(), 17);
    for (QChar c : proposal) EXPECT_TRUE(c.isDigit());
    EXPECT_TRUE(dlg.SaveButton()->isEnabled());
    dlg.show();
    Grab(dlg, "settings-name.png");

    // A chosen entry becomes the name.
    dlg.FileListBox()->setCurrentRow(1);
    // Selecting row 1, which holds "middle", copies that entry into the name edit.
    EXPECT_EQ(dlg.NameEdit()->text(), "middle");
}

// Each invalid case would name something outside the Set folder or nothing at all: an empty name,
// a separator, "..", a run of dots, only spaces, an absolute path or a tab.
TEST_F(ExportDialogsTest, SettingsNameNeverLeavesTheSetFolder) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"camera one", true}, {"a.b", true},      {"", false},       {"../escape", false}, {"..", false},
        {"sub/name", false},  {"back\\x", false}, {"   ", false},    {"...", false},      {"/abs", false},
        {"tab\tname", false},
    };
    CSaveDlg dlg(nullptr, setFolder_);
    dlg.FileName = "start";
    dlg.Prepare();
    for (const Case& c : cases) {
        // The free validator and the dialog's Save button are checked against the same table, so
        // the two must agree.
        EXPECT_EQ(IsValidSettingsName(c.name), c.ok) << c.name;
        dlg.NameEdit()->setText(QString::fromUtf8(c.name));
        EXPECT_EQ(dlg.SaveButton()->isEnabled(), c.ok) << c.name;  // follows every edit
        if (!c.ok) {
            // Accepting with an invalid name must leave the dialog rejected and FileName still
            // "start".
            dlg.accept();
            EXPECT_EQ(dlg.result(), QDialog::Rejected) << c.name;
            EXPECT_EQ(dlg.FileName, "start");
        }
    }
}

// The injected question replaces the real message box. It counts how often it is asked and returns
// whatever `answer` holds at that moment.
TEST_F(ExportDialogsTest, SettingsNameAsksBeforeOverwriting) {
    SetFile("taken.set", 1000000);
    int asked = 0;
    bool answer = false;
    CSaveDlg dlg(nullptr, setFolder_);
    dlg.SetOverwriteQuestion([&](const QString&) {
        ++asked;
        return answer;
    });
    dlg.FileName = "taken";
    dlg.Prepare();
    dlg.accept();  // No: the dialog stays
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.FileName, "taken");
    answer = true;
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // On acceptance FileName becomes the full path: the folder, the name and ".set".
    EXPECT_EQ(dlg.FileName, setFolder_ + "taken.set");

    CSaveDlg fresh(nullptr, setFolder_);
    // The comma expression counts the call and answers No. asked already stands at 2 after the two
    // calls above, so staying at 2 proves the fresh dialog never asked.
    fresh.SetOverwriteQuestion([&](const QString&) { return ++asked, false; });
    fresh.FileName = "new one";
    fresh.Prepare();
    fresh.accept();
    EXPECT_EQ(asked, 2);  // not asked for a new file
    EXPECT_EQ(fresh.FileName, setFolder_ + "new one.set");
}

// Drives the real modal dialog with mouse clicks and key presses. Choosing a name whose existing
// file differs only in the case of its extension must still raise the real overwrite box, and the
// answer must name the existing file.
TEST_F(ExportDialogsTest, SettingsNameAsksAboutTheListedFileWhateverTheCaseOfItsExtension) {
    const struct {
        const char* name;
        std::vector<const char*> files;  // in the "Set" folder, oldest first
        const char* chosen;              // listed entry clicked, or typed
        bool listed;
        bool asked;
        const char* answer;  // the path the dialog gives
    } cases[] = {
        {"upper-case extension", {"UPPER.SET"}, "UPPER", true, true, "UPPER.SET"},
        {"mixed-case extension", {"Cam.Set"}, "Cam", true, true, "Cam.Set"},
        {"the exact name first", {"both.SET", "both.set"}, "both", false, true, "both.set"},
        {"the newest of two", {"two.Set", "two.SET"}, "two", false, true, "two.SET"},
        {"a new name", {"other.SET"}, "fresh", false, false, "fresh.set"},
    };
    // Each file gets a time 100 seconds later than the one before, across all cases. Files from
    // earlier cases stay in the folder, and later ones are always newer; for example two.SET is
    // newer than two.Set.
    time_t when = 1000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : c.files) SetFile(f, when += 100);
        CSaveDlg dlg(nullptr, setFolder_);
        // The operator picks the entry (or types the name), presses Save and
        // answers the real question with Yes.
        QString asked;
        // The timer ticks every 10 ms inside dlg.exec()'s own event loop. It answers the message
        // box once and acts on the dialog once.
        QTimer poll;
        poll.setInterval(10);
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Only the first box is answered; later ticks while it is still open do nothing.
                if (!asked.isEmpty()) return;
                asked = box->text();
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                // The click is deferred to a later turn of the event loop so this timer slot
                // returns first. This matters most for Save, whose handler opens the nested
                // question box.
                QTimer::singleShot(0, yes, [yes] { QTest::mouseClick(yes, Qt::LeftButton); });
            } else if (modal == &dlg && !pressed) {
                pressed = true;
                if (c.listed) {
                    const auto items = dlg.FileListBox()->findItems(QString::fromLatin1(c.chosen), Qt::MatchExactly);
                    // An ASSERT inside the lambda only leaves the lambda, not the test.
                    ASSERT_EQ(items.size(), 1);
                    const QRect r = dlg.FileListBox()->visualItemRect(items[0]);
                    // The click lands on the centre of the item in viewport coordinates, as an
                    // operator's click would.
                    QTest::mouseClick(dlg.FileListBox()->viewport(), Qt::LeftButton, {}, r.center());
                } else {
                    // Selecting all the text first makes the typed name replace the proposed time
                    // stamp rather than add to it.
                    dlg.NameEdit()->selectAll();
                    QTest::keyClicks(dlg.NameEdit(), QString::fromLatin1(c.chosen));
                }
                EXPECT_EQ(dlg.NameEdit()->text(), QString::fromLatin1(c.chosen));
                QPushButton* save = dlg.SaveButton();
                QTimer::singleShot(0, save, [save] { QTest::mouseClick(save, Qt::LeftButton); });
            }
        });
        poll.start();
        // A safety net: if nothing accepts the dialog within 30 s, it is rejected, so exec cannot
        // hang and the test fails on the result.
        QTimer::singleShot(30000, &dlg, [&dlg] { dlg.reject(); });
        const int result = dlg.exec();
        poll.stop();
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(!asked.isEmpty(), c.asked);
        if (c.asked) {
            // The box text must be the dialog's own language string, not some other message.
            EXPECT_EQ(asked.toStdString(), LoadLangString(CSaveDlg::kExistsTextId));
        }
        EXPECT_EQ(dlg.FileName, setFolder_ + c.answer);
    }
}

// ---------------------------------------------------------------- CSV

TEST_F(ExportDialogsTest, CsvChoicesComeFromTheSettingsFileAndGoBackOnSave) {
    const std::string ini = dir_.file("Pyravelle.ini");
    // The file sets only Left=10, the X max flag off, the Y number flag on and ";" as the
    // delimiter. Right is not in the file, yet the dialog shows 320.
    ASSERT_TRUE(WriteFileBytes(ini, "[SaveCsv]\r\nImageSize.left=10\r\nMaxFlg.cx=0\r\nNumber.cy=1\r\nDelimiter=;\r\n"));
    ImageBuffer picture;
    picture.Create(400, 300, 24);
    picture.FillRect(nullptr, 0x0000FF);
    CSaveCsvDlg dlg(nullptr, ini);
    dlg.Preview = &picture;
    EXPECT_EQ(dlg.Edit(CSaveCsvDlg::kLeftId)->text(), "10");
    EXPECT_EQ(dlg.Edit(CSaveCsvDlg::kRightId)->text(), "320");
    EXPECT_FALSE(dlg.Check(CSaveCsvDlg::kMaxFlgXId)->isChecked());
    EXPECT_TRUE(dlg.Check(CSaveCsvDlg::kNumberYId)->isChecked());
    EXPECT_EQ(dlg.Edit(CSaveCsvDlg::kDelimiterId)->text(), ";");
    EXPECT_EQ(dlg.PreviewControl()->size(), QSize(322, 242));
    dlg.show();
    Grab(dlg, "save-csv.png");

    // A negative Top is accepted and stored as -4.
    dlg.Edit(CSaveCsvDlg::kTopId)->setText("-4");
    dlg.Check(CSaveCsvDlg::kMaxFlgYId)->setChecked(true);
    dlg.Edit(CSaveCsvDlg::kMaxSizeYId)->setText("50");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Fields.Top, -4);
    EXPECT_EQ(dlg.Fields.MaxFlgY, 1);
    // Reading the file back must give exactly the accepted fields, which shows that accepting
    // wrote every field.
    SaveCsvSettings back;
    ReadSaveCsvSettings(ini, back);
    EXPECT_EQ(back, dlg.Fields);
}

// An empty delimiter, Right of 0 and X max size of 0 are each refused: the dialog stays rejected
// and tells the operator through the handler.
TEST_F(ExportDialogsTest, CsvRefusesChoicesAnExportCannotFollow) {
    const std::string ini = dir_.file("Pyravelle.ini");
    struct Case {
        uint32_t edit;
        const char* text;
    } cases[] = {
        {CSaveCsvDlg::kDelimiterId, ""},
        {CSaveCsvDlg::kRightId, "0"},
        {CSaveCsvDlg::kMaxSizeXId, "0"},
    };
    for (const Case& c : cases) {
        CSaveCsvDlg dlg(nullptr, ini);
        QString told;
        dlg.SetMessageHandler([&](const QString& text) { told = text; });
        dlg.Edit(c.edit)->setText(c.text);
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << c.edit;
        EXPECT_FALSE(told.isEmpty()) << c.edit;
    }
    // The file is still empty or absent, so no refused attempt wrote anything.
    EXPECT_TRUE(ReadFileBytes(ini).empty());  // nothing refused was stored
}

// ---------------------------------------------------------------- AVI

struct PatternSource {
    // Counts frames requested, so tests can tell when the writer thread has started.
    std::atomic<int> made{0};
    std::atomic<bool>* gate = nullptr;  // while set, frames wait (bounded)
    int operator()(ImageBuffer& frame) {
        // n is the index of this frame, taken before the count is raised.
        const int n = made.fetch_add(1);
        if (gate) {
            // The wait is bounded at 5 s, so a gate that is never cleared cannot hang the writer.
            const uint64_t end = pyr::TickCount64() + 5000;
            while (gate->load() && pyr::TickCount64() < end) std::this_thread::yield();
        }
        for (int y = 0; y < frame.Height(); ++y) {
            uint8_t* row = frame.Row(y);
            // Each byte of a row is x + y + n, wrapping modulo 256 over three bytes per pixel, so
            // consecutive frames differ.
            for (int x = 0; x < frame.Width() * 3; ++x) row[x] = uint8_t(x + y + n);
        }
        return 1;
    }
};

TEST_F(ExportDialogsTest, AviWritesEveryFrameAndRemembersTheCompressor) {
    const std::string data = dir_.file("avi-data/");
    ::mkdir(data.c_str(), 0755);
    PatternSource source;
    CSaveAviDlg dlg(nullptr, data);
    dlg.FileName = dir_.file("rec.avi");
    dlg.Width = 64;
    dlg.Height = 48;
    dlg.FrameCount = 12;
    dlg.FramesPerSecond = 0;  // written as 1
    // std::ref makes the dialog call this very object, so the test can see the made count.
    dlg.FrameSource = std::ref(source);
    QString told;
    dlg.SetMessageHandler([&](const QString& t) { told = t; });
    dlg.Prepare();
    EXPECT_EQ(dlg.CodecEdit()->text().toStdString(), "全フレーム (未圧縮)");
    EXPECT_EQ(dlg.Progress()->maximum(), 12);
    // The chooser stands in for the operator's compressor choice and picks Motion JPEG.
    dlg.SetCompressorChooser([](const AviCompressorChoice&) {
        return std::optional<AviCompressorChoice>(ChooseAviCompressorKind(AviCompression::MotionJpeg, 80, 0));
    });
    ASSERT_TRUE(dlg.ChooseCompressor());
    dlg.show();
    Grab(dlg, "save-avi.png");
    // StartSave starts the writer; Save stays disabled while frames are written.
    ASSERT_TRUE(dlg.StartSave());
    EXPECT_FALSE(dlg.SaveButton()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_TRUE(told.isEmpty()) << told.toStdString();
    EXPECT_TRUE(dlg.Result().ok);
    EXPECT_EQ(dlg.FramesWritten(), 12);
    const std::string avi = ReadFileBytes(dir_.file("rec.avi"));
    ASSERT_GT(avi.size(), 200u);
    // Motion JPEG content is identified by the "MJPG" code in the file.
    EXPECT_NE(avi.find("MJPG"), std::string::npos);
    // The choice was remembered.
    CodecState stored;
    // The choice is stored as Codec.cpu in the data folder. A second dialog over the same folder
    // must show it by name and find it ready.
    ASSERT_TRUE(ReadCodecStateFile(data + "Codec.cpu", stored));
    EXPECT_EQ(stored.handler, kAviHandlerMotionJpeg);
    CSaveAviDlg again(nullptr, data);
    again.Prepare();
    EXPECT_EQ(again.CodecEdit()->text(), "Motion JPEG");
    EXPECT_TRUE(again.Compressor().ready);
}

TEST_F(ExportDialogsTest, AviCancelStopsBetweenFramesAndLeavesAPlayableFile) {
    std::atomic<bool> gate{true};
    PatternSource source;
    source.gate = &gate;
    CSaveAviDlg dlg(nullptr, dir_.file(""));
    dlg.FileName = dir_.file("cut.avi");
    dlg.Width = 32;
    dlg.Height = 16;
    // A frame count far too large to finish, so the writer must still be running when cancel
    // arrives.
    dlg.FrameCount = 100000;
    dlg.FramesPerSecond = 30;
    dlg.FrameSource = std::ref(source);
    dlg.Prepare();
    dlg.show();
    ASSERT_TRUE(dlg.StartSave());
    // The writer is now held in the gate inside its first frame.
    ASSERT_TRUE(WaitFor([&] { return source.made.load() >= 1; }));
    dlg.reject();  // asks the writer to stop; the dialog stays until it has
    EXPECT_EQ(dlg.GetState(), CSaveAviDlg::CancelRequested);
    EXPECT_TRUE(dlg.isVisible());
    // Opening the gate lets the writer reach the check between frames and stop.
    gate = false;
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_TRUE(dlg.Result().cancelled);
    EXPECT_LT(dlg.FramesWritten(), 100000);
    const std::string avi = ReadFileBytes(dir_.file("cut.avi"));
    ASSERT_GT(avi.size(), 12u);
    // The headers tell the frames the file holds.
    const size_t strh = avi.find("strh");
    ASSERT_NE(strh, std::string::npos);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(avi[strh + 8 + 32 + size_t(i)])) << (8 * i);
    EXPECT_EQ(int32_t(length), dlg.Result().positions);
    // The index chunk must be present, which makes the cut file playable.
    EXPECT_NE(avi.find("idx1"), std::string::npos);
}

TEST_F(ExportDialogsTest, AviAsksBeforeOverwritingAndTellsFailures) {
    ASSERT_TRUE(WriteFileBytes(dir_.file("old.avi"), "keep"));
    PatternSource source;
    CSaveAviDlg dlg(nullptr, dir_.file(""));
    dlg.FileName = dir_.file("old.avi");
    dlg.Width = 8;
    dlg.Height = 8;
    dlg.FrameCount = 2;
    dlg.FramesPerSecond = 10;
    dlg.FrameSource = std::ref(source);
    int asked = 0;
    // Answers No to the overwrite question. StartSave must then fail, the old file must keep its
    // bytes and the state must stay Idle.
    dlg.SetQuestion([&](const QString&) { return ++asked, false; });
    dlg.Prepare();
    EXPECT_FALSE(dlg.StartSave());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFileBytes(dir_.file("old.avi")), "keep");
    EXPECT_EQ(dlg.GetState(), CSaveAviDlg::Idle);

    // A folder that does not exist: the failure is told.
    QString told;
    dlg.SetMessageHandler([&](const QString& t) { told = t; });
    // The edit now names a file in a folder that does not exist.
    dlg.NameEdit()->setText(QString::fromStdString(dir_.file("none/x.avi")));
    dlg.show();
    // Starting still succeeds; the failure comes from the writer, is reported through the handler
    // and ends with a closed dialog and a failed result.
    ASSERT_TRUE(dlg.StartSave());
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_FALSE(told.isEmpty());
    EXPECT_FALSE(dlg.Result().ok);
}

TEST_F(ExportDialogsTest, AviAStaleCompressorIsAskedForBeforeWritingAndADeclinedChoiceWritesNothing) {
    const std::string data = dir_.file("stale/");
    ::mkdir(data.c_str(), 0755);
    // A stored Motion JPEG choice under an old name, which Prepare reports as not ready.
    ASSERT_TRUE(WriteCodecStateFile(data + "Codec.cpu", {kAviCompressorTypeVideo, kAviHandlerMotionJpeg, "Old name"}));
    PatternSource source;
    CSaveAviDlg dlg(nullptr, data);
    dlg.FileName = dir_.file("s.avi");
    dlg.Width = 8;
    dlg.Height = 8;
    dlg.FrameCount = 1;
    dlg.FrameSource = std::ref(source);
    int asked = 0;
    dlg.SetCompressorChooser([&](const AviCompressorChoice&) {
        ++asked;
        return std::optional<AviCompressorChoice>();
    });
    dlg.Prepare();
    EXPECT_FALSE(dlg.Compressor().ready);
    // Because the compressor is not ready, StartSave asks the chooser first. The chooser declines,
    // so nothing starts.
    EXPECT_FALSE(dlg.StartSave());
    EXPECT_EQ(asked, 1);
    struct stat st;
    // stat fails because no output file was created.
    EXPECT_NE(::stat(dir_.file("s.avi").c_str(), &st), 0);
}

}  // namespace
