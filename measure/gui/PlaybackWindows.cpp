/*
 * Installs the two creator lambdas the main window calls to open a recording or a still image as a
 * child window; both capture the application by reference.
 */
#include "measure/gui/PlaybackWindows.h"

#include "app/gui/MainFrame.h"

#include "measure/gui/ImageFrame.h"
#include "measure/gui/PlayFrame.h"

void AddPlaybackCreators(WindowCreators& creators, CLumekApp& app) {
    creators.playback = [&app](const PlaybackParams& p) -> std::unique_ptr<PlaybackChild> {
        // Waits first, so that a take this program is still finishing opens whole.
        CPlayFrame::WaitForFinishingTake(CMainFrame::Instance(), p.path);
        return std::make_unique<CPlayFrame>(app, p.path);
    };
    creators.stillImage = [&app](const StillImageParams& p) -> std::unique_ptr<StillImageChild> {
        return std::make_unique<CImageFrame>(app, p.path);
    };
}
