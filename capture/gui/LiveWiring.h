// How the program hands the live window to the main window: the creators of
// the live window (from a camera selection, from a settings file) and the
// File menu's camera commands, which run the camera selection dialogs and
// open the window they describe.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/WindowCreators.h"

class CMainFrame;

// Adds the live window's creators.
void AddLiveCreators(WindowCreators& creators);
// Serves "New camera" and "Load camera settings" on the main window.
void InstallCameraCommands(CMainFrame& frame);
