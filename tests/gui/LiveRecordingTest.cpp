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
#include "sim/SimModels.h"

#include "RealFileDialog.h"
#include "support/AnswerProbe.h"
#include "support/FrozenDisk.h"
#include "support/LiveWindowFixture.h"

#include <gtest/gtest.h>

#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace {

using pyrtest::WaitFor;

using pyrtest::kAnswerWithinMs;

class LiveRecordingTest : public pyrtest::LiveWindowFixture {
protected:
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

} // namespace
