// The start-up trace: silent unless asked for, each stage once, in the order
// marked, with the wall-clock time.
#include "platform/StartupTrace.h"

#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string stage;
    int64_t micros = 0;
};

// Reads the whole file and splits it on whitespace into stage and microsecond pairs, stopping at
// the first pair that does not parse. A file that was never written reads as empty, which the
// first test relies on.
std::vector<Line> ReadTrace(const std::string& path) {
    std::vector<Line> lines;
    std::istringstream in(pyrtest::ReadFileBytes(path));
    Line l;
    while (in >> l.stage >> l.micros) lines.push_back(l);
    return lines;
}

// Wall-clock microseconds since the epoch, the same scale the trace writes, so trace times can be
// compared with it.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(StartupTrace, WritesNothingUnlessAFileIsNamed) {
    pyrtest::TempDir dir;
    // nullptr leaves the variable unset and "" sets it empty. Neither may produce any output.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        pyrtest::ScopedEnv env("PYRAVELLE_STARTUP_TRACE", value);
        // Each test sets the variable before calling ResetStartupTrace and resets again when done,
        // so no test inherits another's trace state.
        pyr::ResetStartupTrace();
        pyr::TraceStartupStage(pyr::kStageMainWindowShown);
    }
    EXPECT_TRUE(pyrtest::ReadFileBytes(dir.file("trace")).empty());
}

TEST(StartupTrace, EachStageOnceInTheOrderMarkedWithTheWallClock) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("trace");
    pyrtest::ScopedEnv env("PYRAVELLE_STARTUP_TRACE", path.c_str());
    pyr::ResetStartupTrace();
    const int64_t before = NowMicros();
    // Two stages are marked twice. Only their first mark may appear in the trace.
    const char* marks[] = {pyr::kStageMainWindowShown,    pyr::kStageNewCameraDialogReady,
                           pyr::kStageNewCameraDialogReady, pyr::kStageCameraChosen,
                           pyr::kStageLiveWindowOpened,   pyr::kStageFirstLiveFrameShown,
                           pyr::kStageFirstLiveFrameShown};
    for (const char* m : marks) pyr::TraceStartupStage(m);
    const int64_t after = NowMicros();

    const std::vector<Line> lines = ReadTrace(path);
    const std::vector<std::string> expected = {pyr::kStageMainWindowShown, pyr::kStageNewCameraDialogReady,
                                               pyr::kStageCameraChosen, pyr::kStageLiveWindowOpened,
                                               pyr::kStageFirstLiveFrameShown};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].stage, expected[i]);
        // Each time must lie between the wall-clock readings taken around the marks, which shows
        // the trace uses the wall clock and not a tick count.
        EXPECT_GE(lines[i].micros, before);
        EXPECT_LE(lines[i].micros, after);
        if (i > 0) {
            // Times never go backwards in the order the stages were marked.
            EXPECT_GE(lines[i].micros, lines[i - 1].micros);
        }
    }
    // A trace line is the stage, one space, the microseconds and a newline.
    EXPECT_EQ(pyr::StartupTraceLine("x", 12), "x 12\n");
    pyr::ResetStartupTrace();
}

TEST(StartupTrace, AFileThatCannotBeWrittenIsIgnored) {
    pyrtest::TempDir dir;
    // The named file sits under folders that do not exist.
    pyrtest::ScopedEnv env("PYRAVELLE_STARTUP_TRACE", dir.file("missing/folder/trace").c_str());
    pyr::ResetStartupTrace();
    pyr::TraceStartupStage(pyr::kStageMainWindowShown);  // no file, and nothing made
    pyr::ResetStartupTrace();
    // The trace never creates the missing folders.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

} // namespace
