// Recording from a live window as an operator does it: the window's own
// recording dialog (Qt's save dialog, typed into) and the question before a
// take replaces a file, and closing the window or leaving the program while
// the recording's disk has stalled.
#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/gui/QtFileDialogs.h"
#include "camera/device/CameraKind.h"
#include "capture/RecordWriter.h"
#include "capture/RecordingReader.h"
#include "capture/gui/CaptureFrm.h"
#include "capture/gui/LiveWiring.h"
#include "app/gui/LoadingDlg.h"
#include "measure/gui/PlayFrame.h"
#include "measure/gui/PlaybackWindows.h"
#include "sim/SimModels.h"

#include "RealFileDialog.h"
#include "support/AnswerProbe.h"
#include "support/FrozenDisk.h"
#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using pyrtest::WaitFor;

using pyrtest::kAnswerWithinMs;

class LiveRecordingTest : public pyrtest::LiveWindowFixture {
protected:
    // Recordings open in playback windows, as from the File menu.
    void AddCreators(WindowCreators& creators) override { AddPlaybackCreators(creators, *app); }

    std::unique_ptr<pyrsim::SimCamera> sim;
    std::string recordings;

    void TearDown() override {
        RecordWriter::HoldWritesForTest(false);
        LiveWindowFixture::TearDown();  // the windows go with the main window
        RecordWriter::WaitForWriters(30000);
    }

    // A live window on a simulated camera of the first model, delivering
    // frames, recording into its own folder; null when a step fails.
    CCaptureFrm* OpenRecordingWindow() {
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 60;
        c.replyTimeoutMs = 500;
        sim = pyrsim::MakeSimUsbCamera(0, c, 0);
        if (!sim || !sim->Publish()) return nullptr;
        CameraSelection s;
        s.Type = 0;
        s.Table = tablePath;
        s.Size = SizeClassInfo(CameraModelForType(0)->sizeClass).defaults;
        auto* w = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
        if (!w) return nullptr;
        const uint64_t start = w->Session().FramesProcessed();
        if (!WaitFor([&] { return w->Session().FramesProcessed() >= start + 3; })) return nullptr;
        recordings = dir.file("rec");
        std::filesystem::create_directories(recordings);
        RecSettings rec = w->Recording().Settings();
        rec.Auto = 0;
        rec.szDir = recordings;
        w->Recording().SetSettings(rec);
        return w;
    }

    // Closes the window: it goes, and the user-interface thread answers
    // meanwhile as it always does.
    void ExpectClosingAnswersAtOnce(CCaptureFrm* w) {
        QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
        ASSERT_FALSE(sub.isNull());
        pyrtest::AnswerProbe probe(10);
        probe.Start();
        frame->CloseChild(w);
        ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
        // A little longer, for what the close left to the event loop.
        QDeadlineTimer settle(300);
        while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        probe.Stop();
        EXPECT_LT(probe.Longest(), kAnswerWithinMs) << probe.LongestMadeOf();
    }

    // Records a take of at least frames frames and stops it while its disk
    // does not answer (the writer's hold) with part of it still queued: the
    // take is being finished once this returns. Answers how many frames the
    // take was handed.
    uint32_t StopATakeOnAStalledDisk(CCaptureFrm* w, const std::string& path, uint32_t frames) {
        if (!w->Recording().StartManualRecording(path) || !FramesWritten(w, 3) || !w->Recording().Drain(30000))
            return 0;
        RecordWriter::HoldWritesForTest(true);
        // Frames handed over after the hold wait for the disk.
        if (!FramesWritten(w, std::max(frames, w->Recording().FrameCount() + 2))) return 0;
        w->Recording().StopRecording();
        if (!WaitFor([&] { return !w->Recording().IsOpen(); })) return 0;
        return w->Recording().FrameCount();
    }

    // What the operator sees of a window that did not open its file: the
    // window grabbed where it says why, and whether light text stands there
    // over the dark picture.
    static bool ShowsWhy(QWidget* window) {
        auto* why = window->findChild<QLabel*>();
        if (why == nullptr || !why->isVisible()) return false;
        const QRect where(why->mapTo(window, QPoint(0, 0)), why->size());
        const QImage shot = window->grab(where).toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) > 200) return true;
        return false;
    }

    static bool FramesWritten(CCaptureFrm* w, uint32_t frames) {
        return WaitFor([&] { return w->Recording().FrameCount() >= frames; });
    }
};

// Typed "<name>.abc" in the recording dialog: the take goes to "<name>.pym",
// and when that file exists the operator is asked about it by that name
// (the dialog itself asked nothing: the typed name is new). A name whose
// ".pym" file does not exist is not asked about.
TEST_F(LiveRecordingTest, TheRecordingDialogAsksAboutThePymFileTheTakeReplaces) {
    CCaptureFrm* w = OpenRecordingWindow();
    ASSERT_NE(w, nullptr);
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    ASSERT_TRUE(pyrtest::WriteFileBytes(recordings + "/man1.pym", "an earlier take"));
    struct Case {
        const char* typed;
        const char* written;
        bool asked;
    } cases[] = {{"man1.abc", "man1.pym", true}, {"man2.abc", "man2.pym", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        pyrtest::TypedSave answer;  // answers a question with Yes
        answer.typed = QString::fromUtf8(c.typed);
        answer.pasted = true;  // as typed, without the name box completing it to the existing file
        answer.Arm();
        w->ToggleRecording();
        EXPECT_TRUE(answer.typedName);
        const std::string written = recordings + "/" + c.written;
        if (c.asked) {
            EXPECT_TRUE(answer.question.contains(QString::fromStdString(written))) << answer.question.toStdString();
        } else {
            EXPECT_TRUE(answer.question.isEmpty()) << answer.question.toStdString();
        }
        ASSERT_TRUE(w->Recording().RecordingFlag());
        EXPECT_EQ(w->Recording().RecordingPath(), written);
        ASSERT_TRUE(WaitFor([&] {
            return w->Recording().IsOpen() && w->Recording().OpenFilePath() == written &&
                   w->Recording().FrameCount() >= 3;
        }));
        w->ToggleRecording();  // stops
        ASSERT_TRUE(WaitFor([&] { return !w->Recording().IsOpen(); }));
        ASSERT_TRUE(w->Recording().Drain(30000));
        RecordingReader reader;
        ASSERT_TRUE(reader.Open(written));
        EXPECT_GE(reader.FrameCount(), 3u);
        EXPECT_FALSE(std::filesystem::exists(recordings + "/" + c.typed));
    }
    SetFileDialogProvider(nullptr);
    frame->CloseChild(w);
}

// The recording's disk stalls (every write blocks, as on a frozen file
// system) while a window records: closing the window answers at once, the
// take is finished once the disk answers again and holds every frame that
// was handed to it; leaving the program waits for such a take within a
// bound and names it when it is still unfinished.
TEST_F(LiveRecordingTest, ClosingAWindowWhoseRecordingDiskHasStalledAnswersAtOnce) {
    CCaptureFrm* w = OpenRecordingWindow();
    ASSERT_NE(w, nullptr);
    const std::string path = recordings + "/stalled.pym";
    RecordWriter::HoldWritesForTest(true);
    // Should the close wait for the disk after all, the disk answers again
    // after a while, so that the test fails instead of hanging.
    QTimer::singleShot(8000, [] { RecordWriter::HoldWritesForTest(false); });
    ASSERT_TRUE(w->Recording().StartManualRecording(path));
    ASSERT_TRUE(FramesWritten(w, 5));
    ASSERT_EQ(RecordWriter::UnfinishedWriters(), std::vector<std::string>{path});

    ExpectClosingAnswersAtOnce(w);

    // The program's end meanwhile: a bounded wait names the take.
    EXPECT_EQ(FinishRecordingsAtExit(200, false), std::vector<std::string>{path});

    RecordWriter::HoldWritesForTest(false);
    EXPECT_TRUE(FinishRecordingsAtExit(30000, false).empty());
    EXPECT_TRUE(RecordWriter::UnfinishedWriters().empty());
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_GE(reader.FrameCount(), 5u);
}

// The take's disk stops answering before its file is made (the writer's
// hold, or a frozen file system where the machine lets the test freeze one):
// closing the window answers at once, and once the disk answers again the
// file is made and holds the frames handed over before the close.
TEST_F(LiveRecordingTest, ClosingAWindowWhileItsTakesFileIsBeingMadeOnAStalledDiskAnswersAtOnce) {
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen file system" : "writer's hold");
        pyrtest::FrozenDisk disk;
        CCaptureFrm* w = OpenRecordingWindow();
        ASSERT_NE(w, nullptr);
        std::string folder = recordings;
        if (frozen) {
            folder = dir.file("frozen");
            std::filesystem::create_directories(folder);
            if (!disk.Mount(dir.file("frozen.img"), folder, 16u << 20) || !disk.Freeze()) {
                frame->CloseChild(w);
                GTEST_SKIP() << disk.why;
            }
            // Should the close wait for the disk after all, it thaws after a
            // while (from a thread of its own), so that the test fails
            // instead of hanging.
            disk.ThawAfter(8000);
        } else {
            RecordWriter::HoldWritesForTest(true);
            QTimer::singleShot(8000, [] { RecordWriter::HoldWritesForTest(false); });
        }
        const std::string path = folder + "/slow1.pym";
        ASSERT_TRUE(w->Recording().StartManualRecording(path));
        ASSERT_TRUE(FramesWritten(w, 3));
        if (!frozen) ASSERT_TRUE(WaitFor([] { return RecordWriter::HeldWritersForTest() == 1; }));
        EXPECT_EQ(RecordWriter::UnfinishedWriters(), std::vector<std::string>{path});

        ExpectClosingAnswersAtOnce(w);
        EXPECT_TRUE(frozen ? disk.Frozen() : RecordWriter::HeldWritersForTest() == 1)
            << "the disk answered again before the window had closed";

        if (frozen)
            disk.Thaw();
        else
            RecordWriter::HoldWritesForTest(false);
        ASSERT_TRUE(RecordWriter::WaitForWriters(30000));
        RecordingReader reader;
        ASSERT_TRUE(reader.Open(path)) << reader.Error();
        EXPECT_GE(reader.FrameCount(), 3u);
    }
}

// A take opened while this program is still finishing it (stopped a moment
// ago, its disk not answering yet) is waited for behind the progress window
// and then opens whole: the player has every frame the take was handed and
// plays it.
TEST_F(LiveRecordingTest, ATakeOpenedWhileItIsBeingFinishedOpensWholeAfterTheProgressWindow) {
    CCaptureFrm* w = OpenRecordingWindow();
    ASSERT_NE(w, nullptr);
    const std::string path = recordings + "/slow1.pym";
    const uint32_t handed = StopATakeOnAStalledDisk(w, path, 8);
    ASSERT_GE(handed, 8u);
    ASSERT_TRUE(RecordWriter::IsFinishing(path));
    // The disk answers again once the progress window is up.
    bool progressShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (qobject_cast<CLoadingDlg*>(QApplication::activeModalWidget()) == nullptr) return;
        progressShown = true;
        RecordWriter::HoldWritesForTest(false);
    });
    poll.start(20);
    QTimer::singleShot(8000, [] { RecordWriter::HoldWritesForTest(false); });
    auto* player = dynamic_cast<CPlayFrame*>(frame->OpenFileByPath(path));
    poll.stop();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(player->WhyNotOpened().isEmpty()) << player->WhyNotOpened().toStdString();
    EXPECT_EQ(player->FrameCountForTest(), handed);
    EXPECT_TRUE(player->IsPlaying());
    frame->CloseChild(player);
    frame->CloseChild(w);
}

// A file that does not open says why over its empty picture: a take still
// being finished past the wait (the operator's patience), a file that is not
// a recording, a file that is not there.
TEST_F(LiveRecordingTest, AFileThatDoesNotOpenSaysWhyInItsWindow) {
    CCaptureFrm* w = OpenRecordingWindow();
    ASSERT_NE(w, nullptr);
    const std::string held = recordings + "/slow2.pym";
    ASSERT_GE(StopATakeOnAStalledDisk(w, held, 5), 5u);
    const std::string notARecording = recordings + "/notes.pym";
    ASSERT_TRUE(pyrtest::WriteFileBytes(notARecording, std::string(200, 'x')));
    struct Case {
        std::string path;
        uint32_t textId;
    } cases[] = {{held, kTakeStillWritingId},
                 {notARecording, kFileNotOpenedId},
                 {recordings + "/missing.pym", kFileNotOpenedId}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CPlayFrame::WaitForFinishingTake(frame.get(), c.path, 300);
        auto* player = new CPlayFrame(*app, c.path);
        player->resize(480, 360);
        player->show();
        ASSERT_TRUE(WaitFor([&] { return player->isVisible(); }));
        const QString why = player->WhyNotOpened();
        EXPECT_TRUE(why.startsWith(QString::fromStdString(app->LoadString(c.textId)))) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromStdString(c.path))) << why.toStdString();
        EXPECT_TRUE(ShowsWhy(player)) << "nothing is written over the black picture";
        if (const char* shots = std::getenv("PYR_TEST_SHOTS"))
            player->grab().save(QString::fromStdString(std::string(shots) + "/why-" + std::to_string(c.textId) + "-" +
                                                       std::to_string(&c - cases) + ".png"));
        delete player;
    }
    RecordWriter::HoldWritesForTest(false);
    ASSERT_TRUE(RecordWriter::WaitForTake(held, 30000));
    // Finished, the take opens.
    CPlayFrame player(*app, held);
    EXPECT_TRUE(player.WhyNotOpened().isEmpty()) << player.WhyNotOpened().toStdString();
    EXPECT_GE(player.FrameCountForTest(), 5u);
    frame->CloseChild(w);
}

} // namespace
