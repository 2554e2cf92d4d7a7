// How the program puts itself together around its main window: the creators
// of every child and tool window, the hooks the windows of one layer take
// from another (the chart settings page, the toolbox pictures of the option
// dialog), the File menu's camera commands and the alarm sound's output. The
// program, the tests that walk its menus and the end-to-end tests build the
// main window through these, so all meet the same program.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/WindowCreators.h"
#include "capture/gui/LiveWiring.h"

#include <cstdint>
#include <functional>

class CLumekApp;
class CMainFrame;
class QApplication;

// Every window creator of the program, with the hooks the windows need set.
WindowCreators MakeProgramWindows(CLumekApp& app);
// The commands the main window serves through the other layers' dialogs (new
// camera, load camera settings); run once the main window is shown.
void InstallProgramCommands(CMainFrame& frame);
// Runs the whole program (ProgramRun's start-up, event loop and exit) with
// every window, command and the alarm sound wired; onShown, when given, runs
// once the main window is shown and its commands are served; recordingWaitMs
// bounds the wait at the end for recordings of closed windows still being
// written. The exit code.
int RunWiredProgram(QApplication& qapp, CLumekApp& app, const std::function<void(CMainFrame&)>& onShown = {},
                    uint32_t recordingWaitMs = kRecordingExitWaitMs);
// The program's last step, given its exit code, before the application object
// and the statics go: when a recording writer still runs (its disk did not
// answer within the wait), the process ends here without destroying anything
// that thread could meet; the take keeps the frames written whole. Otherwise
// answers code.
int LeaveProgram(int code);
