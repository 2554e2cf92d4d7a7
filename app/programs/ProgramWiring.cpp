#include "app/programs/ProgramWiring.h"

#include "app/gui/MainFrame.h"
#include "app/gui/OptionDlg.h"
#include "app/gui/ProgramRun.h"
#include "app/gui/SetBaseDlg.h"
#include "capture/AlarmActions.h"
#include "capture/RecordWriter.h"
#include "capture/gui/LiveWiring.h"
#include "capture/gui/QtSoundDevice.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/PlaybackWindows.h"
#include "measure/gui/ThumbnailWindow.h"
#include "measure/gui/ToolBoxArt.h"

#include <cstdio>
#include <cstdlib>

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

int RunWiredProgram(QApplication& qapp, CLumekApp& app, const std::function<void(CMainFrame&)>& onShown,
                    uint32_t recordingWaitMs) {
    // The alarm sound plays through the audio output (silence without one);
    // it is withdrawn before the device goes.
    QtSoundDevice alarmSound;
    SharedAlarmSound::Instance().SetDevice(&alarmSound);
    struct SoundWithdrawal {
        ~SoundWithdrawal() { SharedAlarmSound::Instance().SetDevice(nullptr); }
    } soundWithdrawal;
    return RunPyravelle(
        qapp, app,
        [&onShown](CMainFrame& frame) {
            InstallProgramCommands(frame);
            if (onShown) onShown(frame);
        },
        MakeProgramWindows(app),
        // Recordings of closed windows that a slow disk still writes are
        // waited for, within a bound, and what is left unfinished is told.
        [recordingWaitMs] { FinishRecordingsAtExit(recordingWaitMs, !LeavingOnSignal()); });
}

int LeaveProgram(int code) {
    if (RecordWriter::WaitForWriters(0)) return code;
    // What the program wrote is handed over before the process ends.
    std::fflush(nullptr);
    std::_Exit(code);
}
