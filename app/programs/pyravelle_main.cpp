// The desktop program: a main window holding one child window per camera,
// picture, recording and chart. Files named on the command line open as if
// they were dropped on the main window.
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "app/programs/ProgramWiring.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv) {
    // A process-wide choice, made before anything allocates: memory the
    // picture decoders free stays with the process for the next picture
    // instead of going back to the system and being faulted in again.
    pyr::KeepFreedMemoryForReuse();
    CLumekApp app;  // the one application object, settled before anything else runs
    QApplication qapp(argc, argv);
    const QStringList files = qapp.arguments().mid(1);
    return LeaveProgram(RunWiredProgram(qapp, app, [files](CMainFrame& frame) {
        for (const QString& f : files)
            if (!f.startsWith(QLatin1Char('-'))) frame.OpenFileByPath(f.toStdString());
    }));
}
