// The recorder: automatic starts and stops, manual locks, naming, and what
// happens to a take when the capture restarts, the file cannot be made, the
// disk fills or the process dies.
#include "RecordingTestSupport.h"
#include "capture/RecordingReader.h"
#include "support/SelfProcess.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rectest;
using pyrtest::ReadFileBytes;

namespace {

constexpr uint32_t kDrainMs = 10000;

struct RecorderFixture : ::testing::Test {
    pyrtest::TempDir dir;
    FakeClock clock;
    Reports reports;
    Recorder recorder{reports.Handler(), clock.Clock()};
    ThermoTable table;
    RecSettings rec;
    SessionFeed feed{recorder};

    RecorderFixture() {
        recorder.SetTable(&table);
        MakeLinearTable(table, 5);  // raw / 100 = degrees
        rec.szDir = dir.path();
        rec.Naming = 1;
        rec.Base = "run";
        rec.Number = 7;
        recorder.SetCameraType(8);
    }
    void Apply() { recorder.SetSettings(rec); }
};

// Polls a condition until it holds or a deadline passes.
template <class F>
bool WaitFor(F f, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The recording processes of the tests below: this test program started
// again (a fresh, single-threaded process) to run RecorderChild.Records.
constexpr const char* kChildModeVar = "PYR_RECORDING_CHILD_MODE";
constexpr const char* kChildPathVar = "PYR_RECORDING_CHILD_PATH";
// "limit": a version-1 take of 32 x 32 frames under a file size limit that
// holds the start, two frames and part of a third.
constexpr uint64_t kLimitStart = 64 + 8 + 5 * 8;
constexpr uint64_t kLimitRecord = 4 + 32 * 32 * 2;

pid_t StartRecordingChild(const char* mode, const std::string& path) {
    // Everything the child needs is made before the fork: between fork and
    // exec a copy of a threaded process may only make async-signal-safe calls
    // (no allocation, no setenv).
    const bool limit = std::string(mode) == "limit";
    std::vector<std::string> env = pyrtest::EnvironmentWith(
        {std::string(kChildModeVar) + "=" + mode, std::string(kChildPathVar) + "=" + path});
    std::vector<char*> envp = pyrtest::EnvironmentPointers(env);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=RecorderChild.Records";
    char* argv[] = {self, filter, nullptr};
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = kLimitStart + 2 * kLimitRecord + 100;

    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (limit) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    execve(self, argv, envp.data());
    _exit(127);
}

} // namespace

// Runs only as the child of the process tests.
TEST(RecorderChild, Records) {
    const char* mode = getenv(kChildModeVar);
    const char* path = getenv(kChildPathVar);
    if (!mode || !path) GTEST_SKIP() << "runs as the recording process of other tests";
    ThermoTable t;
    MakeLinearTable(t, 5);
    if (std::string(mode) == "limit") {
        bool failed = false;
        {
            Recorder r([&](const RecordingReport& rep) { failed = rep.kind == RecordingReport::Kind::WriteFailed; });
            r.SetTable(&t);
            SessionFeed feed(r);
            r.StartManualRecording(path);
            feed.Begin();
            const Frame f(32, 32, 1);
            for (int i = 0; i < 5; ++i) feed.Frame(f.View());
            r.Drain(kDrainMs);
        }
        _exit(failed ? 0 : 3);
    }
    Recorder r;
    r.SetCameraType(12);
    r.SetTable(&t);
    SessionFeed feed(r);
    r.StartManualRecording(path);
    feed.Begin();
    for (uint32_t i = 0;; ++i) {
        if (i == 5) r.CreateRecTable(t);
        feed.Frame(Frame(64, 32, uint16_t(i)).View());
        if (i % 16 == 0) r.Drain(kDrainMs);
    }
}


TEST_F(RecorderFixture, TemperatureTriggersStartAndEnd) {
    struct Case {
        const char* name;
        int startMode, startT;
        uint16_t startRaw;  // uniform frame that should start
        uint16_t quietRaw;  // uniform frame that should not
        int endMode, endT;
        uint16_t endRaw;
    } cases[] = {
        {"max at or above", 0, 50, 5000, 4999, 1, 40, 4000},
        {"min at or below", 1, 20, 2000, 2100, 0, 60, 6000},
    };
    for (const Case& c : cases) {
        rec.Auto = 1;
        rec.Start = 0;
        rec.StartTMode = c.startMode;
        rec.StartT = c.startT;
        rec.End = 0;
        rec.EndTMode = c.endMode;
        rec.EndT = c.endT;
        Apply();
        Frame f(8, 8, 0);
        f.Fill(c.quietRaw);
        EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 0) << c.name;
        EXPECT_FALSE(recorder.RecordingFlag());
        f.Fill(c.startRaw);
        EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 1) << c.name;
        EXPECT_TRUE(recorder.RecordingFlag());
        EXPECT_TRUE(recorder.TakeToolboxRefresh());
        EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 0) << "still within the end bound";
        f.Fill(c.endRaw);
        EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 1) << c.name;
        EXPECT_FALSE(recorder.RecordingFlag());
    }
    // Raw values above the table give -999: never a start.
    Frame hot(4, 4, 0);
    hot.Fill(20000);
    rec.StartTMode = 0;
    rec.StartT = -1000;
    Apply();
    EXPECT_EQ(recorder.CheckRecordTrigger(hot.View(), table), 0);
}

TEST_F(RecorderFixture, ClockStartAndElapsedEndNameFilesInTurn) {
    rec.Auto = 1;
    rec.Start = 1;
    rec.RecStartClock.hour = 10;
    rec.RecStartClock.minute = 0;
    rec.RecStartClock.second = 0;
    rec.End = 1;
    rec.EndTime = 10;
    rec.EndTimeMode = 1;  // minutes
    Apply();
    const Frame f(8, 4, 0);
    clock.SetLocal(9, 59, 54);
    EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 0);
    clock.SetLocal(9, 59, 55);
    EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 1);
    EXPECT_EQ(recorder.RecordingPath(), dir.file("run7.pym"));
    feed.Frame(f.View());  // opens
    feed.Frame(f.View());  // written
    ASSERT_TRUE(recorder.IsOpen());
    clock.Advance(10 * 60000 - 1);
    EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 0);
    clock.Advance(1);
    EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 1);
    EXPECT_EQ(recorder.RecordingFlag(), 0);
    // The start condition still holds: the capture thread's next check starts
    // run8, and the take moves there.
    feed.Frame(f.View());
    EXPECT_EQ(recorder.RecordingPath(), dir.file("run8.pym"));
    EXPECT_TRUE(recorder.IsOpen());
    EXPECT_EQ(recorder.Settings().Number, 9);
    feed.Frame(f.View());
    feed.Stop();
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run7.pym")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run8.pym")));
}

TEST_F(RecorderFixture, AutomaticNamesNeverOverwriteAndLongNamesAreRefused) {
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("run7.pym"), "keep"));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("run8.pym"), "keep"));
    rec.Auto = 1;
    rec.Start = 0;
    rec.StartT = 0;
    Apply();
    const Frame f(4, 4, 100);
    EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 1);
    EXPECT_EQ(recorder.RecordingPath(), dir.file("run9.pym"));
    EXPECT_EQ(ReadFileBytes(dir.file("run7.pym")), "keep");
    recorder.StopRecording();

    // A name of more than 259 characters starts nothing.
    rec.Base = std::string(300, 'b');
    Apply();
    EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 0);
    EXPECT_FALSE(recorder.RecordingFlag());
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Copy()[0].kind, RecordingReport::Kind::NameTooLong);
    // So does a manual path whose folder alone is too long.
    EXPECT_FALSE(recorder.StartManualRecording(dir.path() + std::string(270, 'd') + "/x"));
    EXPECT_FALSE(recorder.RecordingFlag());
    EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(RecorderFixture, ManualToggleHonoursLocksAndReplacesTheExtension) {
    std::string answer = dir.file("manual.avi");
    std::string proposal;
    const RecordingPathChooser dialog = [&](const std::string& p) -> std::optional<std::string> {
        proposal = p;
        if (answer.empty()) return std::nullopt;
        return answer;
    };
    struct Case {
        int autoOn, startLock, endLock;
        bool starts, stops;
    } cases[] = {
        {0, 1, 1, true, true},   // locks count only with Rec.Auto
        {1, 1, 0, false, false},
        {1, 0, 1, true, false},
    };
    for (const Case& c : cases) {
        recorder.StopRecording();
        rec.Auto = c.autoOn;
        rec.StartLock = c.startLock;
        rec.EndLock = c.endLock;
        rec.Start = 1;
        rec.RecStartClock.hour = 23;  // automatic start far away
        Apply();
        EXPECT_EQ(recorder.ToggleRecording(dialog), c.starts);
        EXPECT_EQ(recorder.RecordingFlag() != 0, c.starts);
        if (!c.starts) continue;
        EXPECT_EQ(proposal, dir.path() + "20261214095900000");
        EXPECT_EQ(recorder.RecordingPath(), dir.file("manual.pym"));
        EXPECT_EQ(recorder.ToggleRecording(dialog), c.stops);
        EXPECT_EQ(recorder.RecordingFlag() != 0, !c.stops);
    }
    // Cancel changes nothing.
    recorder.StopRecording();
    rec.Auto = 0;
    Apply();
    answer.clear();
    EXPECT_FALSE(recorder.ToggleRecording(dialog));
    EXPECT_EQ(recorder.RecordingFlag(), 0);
}

TEST_F(RecorderFixture, RestartedCaptureKeepsTheEarlierTake) {
    const std::string path = dir.file("take.pym");
    ASSERT_TRUE(recorder.StartManualRecording(path));
    feed.Begin();
    const Frame f(16, 8, 3);
    for (int i = 0; i < 3; ++i) feed.Frame(f.View());
    feed.Stop();  // the camera stops; the flag stays
    EXPECT_TRUE(recorder.RecordingFlag());
    feed.Begin();  // and starts again
    for (int i = 0; i < 2; ++i) feed.Frame(f.View());
    recorder.StopRecording();
    feed.Frame(f.View());
    ASSERT_TRUE(recorder.Drain(kDrainMs));

    RecordingReader first, second;
    ASSERT_TRUE(first.Open(path));
    EXPECT_EQ(first.FrameCount(), 3u);
    ASSERT_TRUE(second.Open(dir.file("take_1.pym")));
    EXPECT_EQ(second.FrameCount(), 2u);
}

// The file is made by the writer thread: once it has tried, the take has
// ended with a report, and the capture's next frame closes it.
TEST_F(RecorderFixture, FileThatCannotBeCreatedEndsTheTakeWithAReport) {
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("no/such/folder/x.pym")));
    feed.Begin();
    feed.Frame(Frame(8, 8, 0).View());
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_FALSE(recorder.RecordingFlag());
    EXPECT_TRUE(recorder.TakeToolboxRefresh());
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Copy()[0].kind, RecordingReport::Kind::CreateFailed);
    EXPECT_EQ(recorder.FrameCount(), 0u);
    feed.Frame(Frame(8, 8, 0).View());
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_EQ(recorder.FrameCount(), 0u);
    EXPECT_EQ(reports.Count(), 1u);
}

// An automatic recording into a folder that does not exist: told once, no
// new name per frame; the next try waits (doubling), and a folder made and
// given in the settings records at once.
TEST_F(RecorderFixture, AnAutomaticTakeThatCannotBeCreatedIsToldOnceAndRetriedLater) {
    for (int naming : {0, 1}) {
        SCOPED_TRACE(naming);
        rec.Auto = 1;
        rec.Start = 1;  // a clock time that has passed: the condition holds on every frame
        rec.RecStartClock.hour = 0;
        rec.End = 1;
        rec.EndTime = 60;
        rec.EndTimeMode = 0;
        rec.Naming = naming;
        rec.Number = 7;
        rec.szDir = dir.file("missing-" + std::to_string(naming));
        Apply();
        const size_t reportsBefore = reports.Count();
        Frame f(8, 8, 100);
        feed.Begin();
        std::set<std::string> names;
        int starts = 0;
        for (int i = 0; i < 200; ++i) {  // 200 frames at 10 ms
            if (recorder.CheckRecordTrigger(f.View(), table) == 1) ++starts;
            if (recorder.RecordingFlag()) names.insert(recorder.RecordingPath());
            feed.Frame(f.View());
            ASSERT_TRUE(recorder.Drain(kDrainMs));  // the writer has tried to make the file
            clock.Advance(10);
        }
        EXPECT_EQ(starts, 1);  // one try in the first two seconds
        EXPECT_EQ(names.size(), 1u);
        const std::vector<RecordingReport> told = reports.Copy();
        ASSERT_EQ(told.size(), reportsBefore + 1);
        EXPECT_EQ(told.back().kind, RecordingReport::Kind::CreateFailed);
        EXPECT_EQ(recorder.Settings().Number, 7);  // the unused number is given back
        // The waits double: the next try after 2 s, the one after that 4 s later.
        std::vector<uint64_t> triesAt;
        const uint64_t from = clock.tick;
        for (int i = 0; i < 800; ++i) {
            if (recorder.CheckRecordTrigger(f.View(), table) == 1) triesAt.push_back(clock.tick - from);
            feed.Frame(f.View());
            ASSERT_TRUE(recorder.Drain(kDrainMs));  // the writer has tried to make the file
            clock.Advance(10);
        }
        ASSERT_EQ(triesAt.size(), 2u);
        EXPECT_LE(triesAt[1] - triesAt[0], 4000u + 20u);
        EXPECT_GE(triesAt[1] - triesAt[0], 4000u - 20u);
        EXPECT_EQ(reports.Count(), reportsBefore + 1);  // still told only once
        // The folder made and the settings given again: the take starts at once.
        std::filesystem::create_directories(rec.szDir);
        Apply();
        feed.Frame(f.View());
        feed.Frame(f.View());
        EXPECT_TRUE(recorder.IsOpen());
        EXPECT_FALSE(recorder.OpenFilePath().empty());
        rec.Auto = 0;
        Apply();
        recorder.StopRecording();
        feed.Frame(f.View());
        feed.Stop();
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        EXPECT_TRUE(std::filesystem::exists(rec.szDir));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rec.szDir), {}), 1);
    }
}

// Frames that wait for a stalled disk beyond the queue's bytes are dropped,
// counted and told while the take runs, and the take's total is told at its
// end and written to the start-up trace.
TEST(RecorderDrops, AStalledWriterDropsCountsAndTellsTheFrames) {
    pyrtest::TempDir dir;
    FakeClock clock;
    Reports reports;
    const uint32_t w = 64, h = 64;
    const size_t record = 4 + size_t(w) * h * 2;
    Recorder recorder{reports.Handler(), clock.Clock(), 4 * record};  // room for four frames
    ThermoTable table;
    MakeLinearTable(table, 5);
    recorder.SetTable(&table);
    recorder.SetCameraType(8);
    const std::string trace = dir.file("trace.txt");
    ::setenv("PYRAVELLE_STARTUP_TRACE", trace.c_str(), 1);
    SessionFeed feed{recorder};
    const std::string path = dir.file("take.pym");
    ASSERT_TRUE(recorder.StartManualRecording(path));
    feed.Begin();
    Frame f(w, h, 1000);
    feed.Frame(f.View());  // creates the file, writes the first frame
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    recorder.StallWriterForTest(true);
    for (int i = 0; i < 30; ++i) {
        feed.Frame(f.View());
        clock.Advance(40);  // 25 frames a second
    }
    EXPECT_EQ(recorder.DroppedInTake(), 30u - 4u);
    EXPECT_EQ(recorder.DroppedFrames(), 30u - 4u);
    std::vector<uint64_t> toldWhileRunning;
    for (const RecordingReport& r : reports.Copy())
        if (r.kind == RecordingReport::Kind::FramesDropped) toldWhileRunning.push_back(r.dropped);
    // The first drop at once, then at most once a second (1.2 s of frames).
    ASSERT_GE(toldWhileRunning.size(), 1u);
    ASSERT_LE(toldWhileRunning.size(), 2u);
    EXPECT_EQ(toldWhileRunning.front(), 1u);
    recorder.StallWriterForTest(false);
    recorder.StopRecording();
    feed.Frame(f.View());  // closes the take
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    const std::vector<RecordingReport> all = reports.Copy();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, RecordingReport::Kind::FramesDropped);
    EXPECT_EQ(all.back().dropped, 26u);
    EXPECT_NE(all.back().message.find("26"), std::string::npos) << all.back().message;
    EXPECT_EQ(all.back().path, path);
    // The file holds the frames that reached the queue: the first and four more.
    EXPECT_EQ(std::filesystem::file_size(path), 64u + 8u + 5u * 8u + 5u * record);
    const std::string lines = ReadFileBytes(trace);
    ::unsetenv("PYRAVELLE_STARTUP_TRACE");
    EXPECT_NE(lines.find(std::string(kTraceRecordingDropped) + " "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" 26\n"), std::string::npos) << lines;
    // A take without drops tells nothing of drops.
    const size_t before = reports.Count();
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("clean.pym")));
    feed.Frame(f.View());
    feed.Frame(f.View());
    recorder.StopRecording();
    feed.Frame(f.View());
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_EQ(reports.Count(), before);
}

TEST_F(RecorderFixture, FullDiskEndsTheTakeAndKeepsWholeFrames) {
    struct Case {
        int cameraType;
        uint64_t record;
        uint64_t start;
        uint64_t ending;  // tables and footer, which still fit after the failed frame
    } cases[] = {{8, 4 + 512, 64 + 8 + 40, 0}, {13, 8 + 512, 64, 27 + 40 + 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameraType);
        recorder.SetCameraType(c.cameraType);
        const std::string path = dir.file("full" + std::to_string(c.cameraType) + ".pym");
        // Room for the start and 3.5 frames.
        recorder.SetWriteLimitForTest(c.start + 3 * c.record + c.record / 2);
        ASSERT_TRUE(recorder.StartManualRecording(path));
        feed.Begin();
        const Frame f(16, 16, 9);
        for (int i = 0; i < 6; ++i) feed.Frame(f.View());
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        ASSERT_TRUE(WaitFor([&] { return !recorder.RecordingFlag(); }));
        feed.Frame(f.View());  // the capture thread closes the take
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        recorder.SetWriteLimitForTest(0);
        ASSERT_GE(reports.Count(), 1u);
        EXPECT_EQ(reports.Copy().front().kind, RecordingReport::Kind::WriteFailed);
        reports.list.clear();

        EXPECT_EQ(std::filesystem::file_size(path), c.start + 3 * c.record + c.ending);
        RecordingReader reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(reader.FrameCount(), 3u);
        EXPECT_EQ(reader.Table(1) != nullptr, true);
    }
    // A disk that cannot take even the start of the file: the take ends at once.
    recorder.SetCameraType(8);
    recorder.SetWriteLimitForTest(10);
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("nothing.pym")));
    feed.Begin();
    feed.Frame(Frame(16, 16, 9).View());
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_TRUE(WaitFor([&] { return recorder.RecordingFlag() == 0; }));
    EXPECT_EQ(reports.Count(), 1u);
    recorder.SetWriteLimitForTest(0);
}

TEST_F(RecorderFixture, CrashCutRecordingsPlayToTheirLastWholeFrame) {
    struct Case {
        int cameraType;
        bool keepSide;
    } cases[] = {{8, false}, {12, true}, {12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cameraType << (c.keepSide ? " with side file" : ""));
        recorder.SetCameraType(c.cameraType);
        const std::string path = dir.file("cut.pym");
        std::filesystem::remove(path);
        ASSERT_TRUE(recorder.StartManualRecording(path));
        feed.Begin();
        for (int i = 0; i < 4; ++i) {
            if (i == 2) recorder.CreateRecTable(table);
            feed.Frame(Frame(10, 6, uint16_t(i)).View());
        }
        recorder.StopRecording();
        feed.Frame(Frame(10, 6, 0).View());
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        RecordingReader whole;
        ASSERT_TRUE(whole.Open(path));
        const uint64_t first = whole.FirstFramePos();
        const uint64_t record = whole.RecordBytes();
        whole.Close();
        // Cut in the middle of the fourth record (a version-2 file loses its tables and footer).
        std::string b = ReadFileBytes(path);
        if (c.keepSide) {
            // The side file as it was before the append: the two table records.
            const size_t tables = b.size() - 23 - (first + 4 * record);
            ASSERT_TRUE(pyrtest::WriteFileBytes(path + ".tmp", b.substr(first + 4 * record, tables)));
        }
        b.resize(first + 3 * record + record / 2);
        ASSERT_TRUE(pyrtest::WriteFileBytes(path, b));

        RecordingReader reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(reader.FrameCount(), 3u);
        std::vector<uint8_t> pixels(reader.FrameBytes());
        RecordingFrameRecord rec;
        ASSERT_TRUE(reader.ReadFrame(2, rec, pixels.data()));
        EXPECT_EQ(pixels[0], 2);
        if (c.cameraType == 12) {
            EXPECT_TRUE(reader.Recovered());
            EXPECT_EQ(rec.tableNumber, 2u);
            EXPECT_EQ(reader.TableCount(), c.keepSide ? 2u : 0u);
        }
        std::filesystem::remove(path + ".tmp");
    }
}

TEST_F(RecorderFixture, PartlyAppendedTablesAreFoundWithoutTheSideFile) {
    recorder.SetCameraType(13);
    const std::string path = dir.file("partial.pym");
    ASSERT_TRUE(recorder.StartManualRecording(path));
    feed.Begin();
    for (int i = 0; i < 3; ++i) feed.Frame(Frame(6, 4, uint16_t(i)).View());
    recorder.CreateRecTable(table);
    feed.Frame(Frame(6, 4, 3).View());
    feed.Stop();
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    std::string b = ReadFileBytes(path);
    b.resize(b.size() - 23 - 10);  // the footer and part of the second table are gone
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, b));
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_TRUE(reader.Recovered());
    EXPECT_EQ(reader.FrameCount(), 4u);
    EXPECT_EQ(reader.TableCount(), 1u);
    EXPECT_NE(reader.Table(1), nullptr);
}

TEST(RecorderProcess, FileSizeLimitOfTheSystemEndsTheTake) {
    // A recording process with a small file size limit stands for a small disk.
    pyrtest::TempDir dir;
    const std::string path = dir.file("limited.pym");
    const pid_t pid = StartRecordingChild("limit", path);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failure was reported";
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.FrameCount(), 2u);
    EXPECT_EQ(std::filesystem::file_size(path), kLimitStart + 2 * kLimitRecord);
}

TEST(RecorderProcess, KilledRecordingProcessLeavesAPlayableTake) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("killed.pym");
    const uint64_t record = 8 + 64 * 2 * 32;
    const pid_t pid = StartRecordingChild("kill", path);
    ASSERT_GT(pid, 0);
    // Kill it once at least ten frames are on the disk.
    const bool grew = WaitFor([&] {
        std::error_code ec;
        return std::filesystem::file_size(path, ec) >= 64 + 10 * record && !ec;
    });
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(grew);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_TRUE(reader.Recovered());
    EXPECT_GE(reader.FrameCount(), 10u);
    EXPECT_EQ(reader.TableCount(), 2u);
    std::vector<uint8_t> pixels(reader.FrameBytes());
    RecordingFrameRecord rec;
    ASSERT_TRUE(reader.ReadFrame(reader.FrameCount() - 1, rec, pixels.data()));
    ASSERT_TRUE(reader.ReadFrame(6, rec, pixels.data()));
    EXPECT_EQ(pixels[0], 6);
    EXPECT_EQ(rec.tableNumber, 2u);
}

// ---------------------------------------------------------------- a full disk

namespace {

enum class FullDisk { SmallFileSystem, FailingWriter };

std::string DiskName(const testing::TestParamInfo<FullDisk>& info) {
    return info.param == FullDisk::SmallFileSystem ? "SmallFileSystem" : "FailingWriter";
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class RecorderFullDiskTest : public RecorderFixture, public testing::WithParamInterface<FullDisk> {
protected:
    std::string folder = dir.file("disk");
    pyrtest::SmallDisk disk;  // after dir: unmounted before the folder goes
    std::vector<uint64_t> triesAt;
    Frame f{16, 16, 2500};  // 25 degrees: the start condition holds on every frame

    // Fills the disk (again): the small file system gets a file that takes
    // its last byte; the writer fails every write past the file's first bytes.
    void FillDisk(const std::string& filler) {
        if (GetParam() == FullDisk::SmallFileSystem)
            ASSERT_TRUE(disk.Fill(filler));
        else
            recorder.SetWriteLimitForTest(1);
    }
    // Room for about a hundred frames of a take.
    void MakeRoom(const std::string& filler) {
        if (GetParam() == FullDisk::SmallFileSystem)
            ASSERT_TRUE(std::filesystem::remove(folder + "/" + filler));
        else
            recorder.SetWriteLimitForTest(kSmallDiskBytes);
    }
    // One frame of the capture at 10 ms: the trigger, the take, the writer's work.
    void Step() {
        if (recorder.CheckRecordTrigger(f.View(), table) == 1 && recorder.RecordingFlag()) triesAt.push_back(clock.tick);
        feed.Frame(f.View());
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        clock.Advance(10);
    }
    std::vector<RecordingReport> Told(RecordingReport::Kind kind) {
        std::vector<RecordingReport> out;
        for (const RecordingReport& r : reports.Copy())
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    static constexpr size_t kSmallDiskBytes = 64 * 1024;
};

} // namespace

// Automatic recording, started by temperature and ended after 4 s, on a disk
// that is full: one take is tried, told once and removed (no empty file);
// the next tries wait 2 s, then 4 s, then 8 s. With room again a take
// records until the disk fills once more: it keeps its whole frames, the
// failure is told (the disk had taken pictures in between), and the next try
// waits 2 s again.
TEST_P(RecorderFullDiskTest, AutomaticTakesOnAFullDiskAreToldOnceRetriedLaterAndLeaveNoEmptyFile) {
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    if (GetParam() == FullDisk::SmallFileSystem && !disk.Mount(folder, kSmallDiskBytes)) GTEST_SKIP() << disk.why;
    FillDisk("filler");
    rec.Auto = 1;
    rec.Start = 0;
    rec.StartTMode = 0;
    rec.StartT = 20;
    rec.End = 1;
    rec.EndTime = 4;
    rec.EndTimeMode = 0;
    rec.Naming = 1;
    rec.Base = "run";
    rec.Number = 3;
    rec.szDir = folder;
    Apply();
    feed.Begin();
    for (int i = 0; i < 1500; ++i) Step();  // 15 s
    ASSERT_EQ(triesAt.size(), 4u);
    const uint64_t waits[] = {2000, 4000, 8000};
    for (size_t i = 0; i < 3; ++i) {
        // A try fails on the frame after it starts (the file is made with the first frame).
        EXPECT_GE(triesAt[i + 1] - triesAt[i], waits[i]) << i;
        EXPECT_LE(triesAt[i + 1] - triesAt[i], waits[i] + 50) << i;
    }
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Copy()[0].kind, RecordingReport::Kind::WriteFailed);
    EXPECT_EQ(reports.Copy()[0].path, folder + "/run3.pym");
    const std::set<std::string> onlyFiller =
        GetParam() == FullDisk::SmallFileSystem ? std::set<std::string>{"filler"} : std::set<std::string>{};
    EXPECT_EQ(FilesIn(folder), onlyFiller);
    EXPECT_EQ(recorder.Settings().Number, 3);  // the numbers of removed takes are given back

    // Room again: the next try records until the disk is full again.
    MakeRoom("filler");
    triesAt.clear();
    for (int i = 0; i < 3000 && Told(RecordingReport::Kind::WriteFailed).size() < 2; ++i) Step();
    ASSERT_EQ(Told(RecordingReport::Kind::WriteFailed).size(), 2u);
    ASSERT_EQ(triesAt.size(), 1u);
    const uint64_t failedAt = clock.tick;
    // The small file system stays full; the writer's limit is per file, so
    // the next file would have room: it is made full as well.
    if (GetParam() == FullDisk::FailingWriter) recorder.SetWriteLimitForTest(1);
    triesAt.clear();
    Step();  // the capture closes the take
    RecordingReader take;
    ASSERT_TRUE(take.Open(folder + "/run3.pym"));
    EXPECT_GE(take.FrameCount(), 10u);
    EXPECT_EQ(std::filesystem::file_size(folder + "/run3.pym"), 64u + 8u + 5u * 8u + take.FrameCount() * (4u + 512u));
    take.Close();
    for (int i = 0; i < 300; ++i) Step();
    ASSERT_EQ(triesAt.size(), 1u);
    EXPECT_LE(triesAt[0] - failedAt, 2000u + 50u);
    EXPECT_GE(triesAt[0] - failedAt, 2000u - 20u);
    EXPECT_EQ(reports.Count(), 2u);
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"run3.pym"});
    rec.Auto = 0;
    Apply();
    recorder.StopRecording();
    Step();
    feed.Stop();
}

INSTANTIATE_TEST_SUITE_P(Disks, RecorderFullDiskTest, testing::Values(FullDisk::SmallFileSystem, FullDisk::FailingWriter),
                         DiskName);

// An automatic name that does not fit the recording path: told once, no
// number taken; the tries wait like a failed take. Once the folder is put
// right the names go on from the number where they stood.
TEST_F(RecorderFixture, AnAutomaticNameThatDoesNotFitIsToldOnceAndTakesNoNumber) {
    for (int naming : {1, 0}) {
        SCOPED_TRACE(naming);
        reports.list.clear();
        rec.Auto = 1;
        rec.Start = 1;  // a clock time that has passed: the condition holds on every frame
        rec.RecStartClock.hour = 0;
        rec.End = 1;
        rec.EndTime = 60;
        rec.Naming = naming;
        rec.Number = 7;
        rec.szDir = dir.path() + std::string(250, 'd');
        Apply();
        Frame f(8, 8, 100);
        for (int i = 0; i < 2000; ++i) {  // 20 s at 10 ms
            EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 0);
            feed.Frame(f.View());
            clock.Advance(10);
        }
        EXPECT_FALSE(recorder.RecordingFlag());
        ASSERT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.Copy()[0].kind, RecordingReport::Kind::NameTooLong);
        EXPECT_EQ(recorder.Settings().Number, 7);
        // The folder put right in the settings: the take starts at once, at number 7.
        rec.szDir = dir.path();
        Apply();
        EXPECT_EQ(recorder.CheckRecordTrigger(f.View(), table), 1);
        if (naming == 1) {
            EXPECT_EQ(recorder.RecordingPath(), dir.file("run7.pym"));
            EXPECT_EQ(recorder.Settings().Number, 8);
        }
        EXPECT_EQ(reports.Count(), 1u);
        rec.Auto = 0;
        Apply();
        recorder.StopRecording();
        feed.Stop();
    }
}

// The manual recording writes "<name>.pym" whatever extension was typed: an
// existing file of that name is asked about (the dialog asked about the
// typed name only), and without a yes nothing starts and it stays whole.
TEST_F(RecorderFixture, AManualTakeAsksAboutTheFileItWillWriteBeforeReplacingIt) {
    const Frame f(8, 4, 1);
    struct Case {
        const char* typed;
        bool existing;       // "<name>.pym" is there before
        bool answer;         // to the question, if asked
        bool asked;
        bool starts;
        const char* written;  // where the take goes
    } cases[] = {
        {"man1.abc", true, false, true, false, nullptr},
        {"man2.abc", true, true, true, true, "man2.pym"},
        {"man3.abc", false, false, false, true, "man3.pym"},
        {"man4.pym", true, false, false, true, "man4.pym"},  // the dialog asked about this very name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string typed = dir.file(c.typed);
        const std::string pym = Recorder::ManualRecordingPath(typed);
        if (c.existing) {
            ASSERT_TRUE(pyrtest::WriteFileBytes(pym, "earlier take"));
        }
        std::vector<std::string> asked;
        const bool started = recorder.ToggleRecording(
            [&](const std::string&) -> std::optional<std::string> { return typed; },
            [&](const std::string& path) {
                asked.push_back(path);
                return c.answer;
            });
        EXPECT_EQ(started, c.starts);
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{pym} : std::vector<std::string>{});
        if (!c.starts) {
            EXPECT_FALSE(recorder.RecordingFlag());
            EXPECT_EQ(ReadFileBytes(pym), "earlier take");
            continue;
        }
        feed.Begin();
        feed.Frame(f.View());
        feed.Frame(f.View());
        recorder.StopRecording();
        feed.Frame(f.View());
        feed.Stop();
        ASSERT_TRUE(recorder.Drain(kDrainMs));
        RecordingReader reader;
        ASSERT_TRUE(reader.Open(dir.file(c.written)));
        EXPECT_EQ(reader.FrameCount(), 2u);
    }
    // Started without the question (as a caller that did not ask): an
    // existing file of the name written stays, the take goes beside it.
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("man5.pym"), "earlier take"));
    ASSERT_TRUE(recorder.StartManualRecording(dir.file("man5.avi")));
    feed.Begin();
    feed.Frame(f.View());
    recorder.StopRecording();
    feed.Frame(f.View());
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    EXPECT_EQ(ReadFileBytes(dir.file("man5.pym")), "earlier take");
    EXPECT_TRUE(std::filesystem::exists(dir.file("man5_1.pym")));
}

// ---------------------------------------------------------------- a stalled disk

// A recorder let go of while its writer is blocked in a write (a frozen
// disk) goes at once; the writer finishes the take on its own once the disk
// answers, or tells the failure it meets then process-wide, and the process
// can wait for it (bounded) before it ends.
TEST(RecorderLettingGo, AStalledDiskNeverHoldsUpTheOwnerAndTheTakeIsFinishedAfterwards) {
    struct Release {
        ~Release() { RecordWriter::HoldWritesForTest(false); }
    } release;
    std::mutex m;
    std::vector<std::string> unowned;
    RecordWriter::SetUnownedFailureHandler([&](const std::string& path, const std::string&) {
        std::lock_guard<std::mutex> l(m);
        unowned.push_back(path);
    });
    struct Case {
        const char* name;
        int cameraType;
        bool failsLater;  // the disk answers, but is full after two frames
    } cases[] = {{"version 1", 8, false}, {"version 2", 12, false}, {"full once it answers", 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pyrtest::TempDir dir;
        ThermoTable table;
        MakeLinearTable(table, 5);
        Reports reports;
        auto recorder = std::make_unique<Recorder>(reports.Handler());
        recorder->SetTable(&table);
        recorder->SetCameraType(c.cameraType);
        const std::string path = dir.file("take.pym");
        const Frame f(16, 16, 5);
        const uint64_t record = (c.cameraType == 12 ? 8 : 4) + 512;
        const uint64_t start = c.cameraType == 12 ? 64 : 64 + 8 + 40;
        if (c.failsLater) recorder->SetWriteLimitForTest(start + 2 * record);
        RecordWriter::HoldWritesForTest(true);
        SessionFeed feed(*recorder);
        ASSERT_TRUE(recorder->StartManualRecording(path));
        feed.Begin();
        for (int i = 0; i < 5; ++i) feed.Frame(f.View());
        feed.Stop();
        // Let go of while the writer waits in its first write.
        std::atomic<bool> gone{false};
        std::thread owner([&] {
            recorder.reset();
            gone = true;
        });
        const bool wentAtOnce = WaitFor([&] { return gone.load(); });
        EXPECT_TRUE(wentAtOnce) << "letting go waited for the disk";
        EXPECT_EQ(RecordWriter::UnfinishedWriters(), std::vector<std::string>{path});
        EXPECT_FALSE(RecordWriter::WaitForWriters(0));
        RecordWriter::HoldWritesForTest(false);
        owner.join();
        ASSERT_TRUE(RecordWriter::WaitForWriters(30000));
        EXPECT_TRUE(RecordWriter::UnfinishedWriters().empty());
        RecordingReader reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(reader.FrameCount(), c.failsLater ? 2u : 5u);
        if (c.cameraType == 12) {
            EXPECT_EQ(reader.TableCount(), 1u);
        }
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(unowned, c.failsLater ? std::vector<std::string>{path} : std::vector<std::string>{});
        unowned.clear();
    }
    RecordWriter::SetUnownedFailureHandler(nullptr);
}

// What the process knows of the takes its writers have not finished, while
// the disk does not answer: a take stopped is being finished, the next take
// of the same recorder (begun behind it) is being written but not finished,
// each is known by any spelling of its path, and each is let go of on its
// own once its end is on the disk.
TEST_F(RecorderFixture, TakesBeingFinishedAreKnownOneByOneUntilTheirEndsAreOnTheDisk) {
    struct Release {
        ~Release() { RecordWriter::HoldWritesForTest(false); }
    } release;
    const std::string first = dir.file("first.pym");
    const std::string second = dir.file("second.pym");
    const std::string firstOtherwise = dir.path() + "/./first.pym";
    const Frame f(16, 8, 3);
    // The first take has its start and a frame on the disk; then the disk stops.
    ASSERT_TRUE(recorder.StartManualRecording(first));
    feed.Begin();
    feed.Frame(f.View());
    ASSERT_TRUE(recorder.Drain(kDrainMs));
    RecordWriter::HoldWritesForTest(true);
    for (int i = 0; i < 3; ++i) feed.Frame(f.View());
    EXPECT_TRUE(RecordWriter::IsWriting(first));
    EXPECT_TRUE(RecordWriter::IsWriting(firstOtherwise));
    EXPECT_FALSE(RecordWriter::IsFinishing(first));
    // Stopped, and a second take begun behind it.
    recorder.StopRecording();
    feed.Frame(f.View());
    ASSERT_TRUE(recorder.StartManualRecording(second));
    feed.Frame(f.View());
    feed.Frame(f.View());
    EXPECT_TRUE(RecordWriter::IsFinishing(first));
    EXPECT_TRUE(RecordWriter::IsFinishing(firstOtherwise));
    EXPECT_TRUE(RecordWriter::IsWriting(second));
    EXPECT_FALSE(RecordWriter::IsFinishing(second));
    EXPECT_FALSE(RecordWriter::IsWriting(dir.file("other.pym")));
    EXPECT_EQ(RecordWriter::UnfinishedWriters(), (std::vector<std::string>{first, second}));
    EXPECT_FALSE(RecordWriter::WaitForTake(first, 50));

    // The disk answers: the first take is finished, the second goes on.
    RecordWriter::HoldWritesForTest(false);
    ASSERT_TRUE(RecordWriter::WaitForTake(first, kDrainMs));
    EXPECT_FALSE(RecordWriter::IsWriting(firstOtherwise));
    EXPECT_TRUE(RecordWriter::IsWriting(second));
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(first)) << reader.Error();
    EXPECT_EQ(reader.FrameCount(), 4u);
    recorder.StopRecording();
    feed.Frame(f.View());
    ASSERT_TRUE(RecordWriter::WaitForTake(second, kDrainMs));
    EXPECT_TRUE(RecordWriter::UnfinishedWriters().empty());
}
