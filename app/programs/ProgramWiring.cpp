#include "app/programs/ProgramWiring.h"

#include "app/gui/OptionDlg.h"
#include "app/gui/SetBaseDlg.h"
#include "capture/gui/LiveWiring.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/PlaybackWindows.h"
#include "measure/gui/ThumbnailWindow.h"
#include "measure/gui/ToolBoxArt.h"

WindowCreators MakeProgramWindows(CLumekApp& app) {
    WindowCreators creators;
    AddLiveCreators(creators);
    AddPlaybackCreators(creators, app);
    AddMeasureWindowCreators(creators);
    AddThumbnailCreator(creators);
    // A chart window's settings command opens the chart page.
    CChartFrame::SetSettingsDialog(&RunChartSettingsDialog);
    // The option dialog's introduction shows the toolbox's settings button.
    SetToolBoxPictureSheet(MakeToolBoxSheet());
    return creators;
}

void InstallProgramCommands(CMainFrame& frame) { InstallCameraCommands(frame); }
