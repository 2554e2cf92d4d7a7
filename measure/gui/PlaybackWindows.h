// Registers the playback and still-image windows with the main window's
// creators. User-interface thread.
#pragma once

#include "app/gui/WindowCreators.h"

class CLumekApp;

void AddPlaybackCreators(WindowCreators& creators, CLumekApp& app);
