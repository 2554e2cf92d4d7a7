// How the program puts itself together around its main window: the creators
// of every child and tool window, the hooks the windows of one layer take
// from another (the chart settings page, the toolbox pictures of the option
// dialog) and the File menu's camera commands. The program and the tests that
// walk its menus build the main window through these, so both meet the same
// program.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/WindowCreators.h"

class CLumekApp;
class CMainFrame;

// Every window creator of the program, with the hooks the windows need set.
WindowCreators MakeProgramWindows(CLumekApp& app);
// The commands the main window serves through the other layers' dialogs (new
// camera, load camera settings); run once the main window is shown.
void InstallProgramCommands(CMainFrame& frame);
