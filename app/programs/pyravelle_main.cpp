// The desktop program: a main window holding one child window per camera,
// picture, recording and chart. Files named on the command line open as if
// they were dropped on the main window.
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ProgramRun.h"
#include "app/programs/ProgramWiring.h"
#include "capture/AlarmActions.h"
#include "capture/gui/QtSoundDevice.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv) {
    CLumekApp app;  // the one application object, settled before anything else runs
    QApplication qapp(argc, argv);
    // The alarm sound plays through the audio output (silence without one);
    // it is withdrawn before the device goes.
    QtSoundDevice alarmSound;
    SharedAlarmSound::Instance().SetDevice(&alarmSound);
    struct SoundWithdrawal {
        ~SoundWithdrawal() { SharedAlarmSound::Instance().SetDevice(nullptr); }
    } soundWithdrawal;
    WindowCreators creators = MakeProgramWindows(app);
    const QStringList files = qapp.arguments().mid(1);
    return RunPyravelle(
        qapp, app,
        [files](CMainFrame& frame) {
            InstallProgramCommands(frame);
            for (const QString& f : files)
                if (!f.startsWith(QLatin1Char('-'))) frame.OpenFileByPath(f.toStdString());
        },
        std::move(creators));
}
