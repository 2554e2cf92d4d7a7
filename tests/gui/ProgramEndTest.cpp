// The program's end while a recording cannot be finished: the program as it
// runs (its application object, toolkit and wiring, ended as the program
// ends) in a process of its own, whose recording's disk stops answering
// before its window is closed and the program left. The process ends without
// a sanitizer's report and the take holds whole frames to its last.
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "app/programs/ProgramWiring.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/RecordWriter.h"
#include "capture/RecordingReader.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/FileAccess.h"
#include "sim/SimModels.h"

#include "ModalBoxReader.h"
#include "support/SelfProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kChildDirVar = "PYR_PROGRAM_END_DIR";
constexpr int kChildFailed = 3;
// Frames on the disk before it stops answering, and frames queued after.
constexpr uint32_t kFramesWritten = 5;
constexpr uint32_t kFramesQueued = 4;

std::string TakePath(const std::string& dir) {
    return dir + "/rec/take.pym";
}

// Should the process end through its static destructors with the writer
// still running, the writer is let go after the last of them, and its next
// write fails (a file size limit), so that it tells its failure as a disk
// that comes back full would. The take's path lies in plain memory, which no
// destructor frees.
char g_lateTake[4096];
void LetTheWriterGoLast() {
    struct stat st {};
    if (g_lateTake[0] == 0 || ::stat(g_lateTake, &st) != 0) return;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t(st.st_size);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    RecordWriter::HoldWritesForTest(false);
    RecordWriter::WaitForWriters(5000);
}
// Registered before any static object of the program is made, so that it
// runs after every static destructor.
__attribute__((constructor(101))) void RegisterLetTheWriterGoLast() {
    if (std::getenv(kChildDirVar)) std::atexit(&LetTheWriterGoLast);
}

pid_t StartChild(const std::string& dir, const std::string& errPath) {
    std::vector<std::string> env =
        pyrtest::EnvironmentWith({std::string(kChildDirVar) + "=" + dir, "PYRAVELLE_DEVICE_DIR=" + dir + "/dev"});
    std::vector<char*> envp = pyrtest::EnvironmentPointers(env);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=ProgramEndChild.Runs";
    char* argv[] = {self, filter, nullptr};
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    execve(self, argv, envp.data());
    _exit(127);
}

}  // namespace

// Runs only as the process of the test below.
TEST(ProgramEndChild, Runs) {
    const char* dirVar = std::getenv(kChildDirVar);
    if (!dirVar) GTEST_SKIP() << "runs as the program's process of another test";
    const std::string dir = dirVar;
    std::snprintf(g_lateTake, sizeof g_lateTake, "%s", TakePath(dir).c_str());

    std::filesystem::create_directories(dir + "/dev");
    std::filesystem::create_directories(dir + "/rec");
    std::filesystem::create_directories(dir + "/prog");
    AppPaths paths;
    paths.programFolder = dir + "/prog/";
    paths.appDataBase = dir + "/data";
    paths.documentsBase = dir + "/docs";
    const std::string table = paths.programFolder + kDefaultTableName;
    if (!pyr::ReplaceFileContents(table, DefaultTableFileBytes())) _exit(kChildFailed);
    pyrsim::SimCameraConfig config;
    config.framesPerSecond = 60;
    config.replyTimeoutMs = 500;
    auto sim = pyrsim::MakeSimUsbCamera(0, config, 0);
    if (!sim || !sim->Publish()) _exit(kChildFailed);

    bool failed = true;
    // As the program's main runs: its objects go when it returns.
    const int code = [&] {
        CLumekApp app(paths);
        int argc = 1;
        char name[16] = "pyravelle-test";
        char* argv[2] = {name, nullptr};
        QApplication qapp(argc, argv);
        CCaptureFrm::SetSettingsFileChooser([](const std::string&) { return std::optional<std::string>(); });
        pyrtest::ModalBoxReader boxes;  // the warning of the take left unfinished is answered with OK
        int phase = 0;
        uint32_t queuedFrom = 0;  // frames handed over before the disk stopped answering
        QTimer step;
        return LeaveProgram(RunWiredProgram(
            qapp, app,
            [&](CMainFrame& frame) {
                CameraSelection s;
                s.Type = 0;
                s.Table = table;
                s.Size = SizeClassInfo(CameraModelForType(0)->sizeClass).defaults;
                auto* w = dynamic_cast<CCaptureFrm*>(frame.CreateChildFrame(LiveFromSelectionParams{&s}));
                if (!w) {
                    frame.close();
                    return;
                }
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                QObject::connect(&step, &QTimer::timeout, [&, w, deadline] {
                    if (std::chrono::steady_clock::now() > deadline) {
                        step.stop();
                        frame.close();
                        return;
                    }
                    if (phase == 0 && w->Session().FramesProcessed() >= 3) {
                        phase = 1;
                        w->Recording().StartManualRecording(TakePath(dir));
                    } else if (phase == 1 && w->Recording().FrameCount() >= kFramesWritten &&
                               w->Recording().Drain(10000)) {
                        // The disk stops answering: what comes now waits for it.
                        phase = 2;
                        RecordWriter::HoldWritesForTest(true);
                        queuedFrom = w->Recording().FrameCount();
                    } else if (phase == 2 && w->Recording().FrameCount() >= queuedFrom + kFramesQueued) {
                        phase = 3;
                        step.stop();
                        w->Recording().StopRecording();
                        failed = false;
                        frame.CloseChild(w);
                        frame.close();
                    }
                });
                step.start(10);
            },
            /*recordingWaitMs=*/300));
    }();
    if (failed) _exit(kChildFailed);
    std::exit(code);
}

// The take of a window closed while its disk does not answer is still being
// written when the program ends: the process ends with the program's code and
// no sanitizer's report, and the take plays whole to its last frame.
TEST(ProgramEnd, ATakeLeftOnAStalledDiskEndsTheProcessCleanlyAndStaysWhole) {
    pyrtest::TempDir dir;
    const std::string errPath = dir.file("child.err");
    const pid_t pid = StartChild(dir.path(), errPath);
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program's process did not end";
    }
    const std::string err = pyrtest::ReadFileBytes(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    // The program ended with the take unfinished (it said so).
    EXPECT_NE(err.find(TakePath(dir.path())), std::string::npos) << err;

    // Whole frames only: the header, the calibration and whole records.
    const std::string take = TakePath(dir.path());
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(take)) << reader.Error();
    EXPECT_GE(reader.FrameCount(), kFramesWritten);
    const uint64_t size = std::filesystem::file_size(take);
    EXPECT_EQ(size, reader.FirstFramePos() + reader.FrameCount() * reader.RecordBytes());
}
