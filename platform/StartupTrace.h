// Time stamps of the road from the program's start to its first live
// picture, for measuring that road from outside (bench/first_live_frame_xvfb.sh).
// Nothing is written unless the environment variable PYRAVELLE_STARTUP_TRACE
// names a file; each stage is then appended once per process as one line
// "<stage> <wall-clock microseconds since 1970>", so a script can set them
// against the moment it started the program.
//
// Threads: any thread; lines are written whole, one at a time.
#pragma once

#include <cstdint>
#include <string>

namespace pyr {

// The stages the program marks, in the order an operator meets them.
inline constexpr const char* kStageMainWindowShown = "main-window-shown";
inline constexpr const char* kStageNewCameraDialogReady = "new-camera-dialog-ready";
inline constexpr const char* kStageCameraChosen = "camera-chosen";
inline constexpr const char* kStageLiveWindowOpened = "live-window-opened";
inline constexpr const char* kStageFirstLiveFrameShown = "first-live-frame-shown";

// Appends the stage with the current wall-clock time, the first time it is
// marked in this process; later marks of the same stage write nothing.
void TraceStartupStage(const char* stage);

// Appends "<stage> <wall-clock microseconds> <count>" each time it is called
// (an event with its count, such as frames a recording lost).
void TraceStartupCount(const char* stage, uint64_t count);

// The line TraceStartupStage writes for a stage at a time.
std::string StartupTraceLine(const char* stage, int64_t wallMicroseconds);

// Forgets which stages were written (tests).
void ResetStartupTrace();

} // namespace pyr
