// How the program hands the live window to the main window: the creators of
// the live window (from a camera selection, from a settings file) and the
// File menu's camera commands, which run the camera selection dialogs and
// open the window they describe.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/WindowCreators.h"

#include <cstdint>
#include <string>
#include <vector>

class CMainFrame;

// Adds the live window's creators.
void AddLiveCreators(WindowCreators& creators);
// Serves "New camera" and "Load camera settings" on the main window.
void InstallCameraCommands(CMainFrame& frame);

// How long the program waits at its end for recordings still being written
// (their windows closed without waiting for a slow or stalled disk).
inline constexpr uint32_t kRecordingExitWaitMs = 15000;
// At the program's end, once every window is closed: waits at most waitMs for
// the recordings still being written; while it waits longer than a moment a
// notice names them (onScreen), and what is still unfinished then is told (a
// warning box when onScreen, and the standard error and debugger output
// always); from then on their writers tell nothing (the program ends).
// Answers the recordings left unfinished; they keep the pictures written
// whole.
std::vector<std::string> FinishRecordingsAtExit(uint32_t waitMs, bool onScreen);
