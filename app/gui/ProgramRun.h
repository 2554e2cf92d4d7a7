// Start-up and shut-down of the program around the toolkit's event loop.
#pragma once

#include "app/gui/WindowCreators.h"

#include <functional>

class CLumekApp;
class CMainFrame;
class QApplication;

// Runs the program: the application object's initialisation, the main window
// (shown), the event loop, then the exit steps (settings written; a failed
// write is reported). onShown, when given, runs once the main window is shown;
// creators are the child and tool windows the main window can make;
// afterWindows, when given, runs once the main window and every child window
// are gone, before the exit steps. Returns the exit code.
int RunPyravelle(QApplication& qapp, CLumekApp& app, const std::function<void(CMainFrame&)>& onShown = {},
                 WindowCreators creators = {}, const std::function<void()>& afterWindows = {});

// True while the program closes because of a termination signal (SIGTERM,
// SIGINT): windows closing then ask nothing and show no dialog, since nobody
// may be there to answer. User-interface thread only.
bool LeavingOnSignal();
