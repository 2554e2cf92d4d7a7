// The desktop program: a main window holding one child window per camera,
// picture, recording and chart.
#include "app/LumekApp.h"
#include "app/gui/ProgramRun.h"

#include <QApplication>

int main(int argc, char** argv) {
    CLumekApp app;  // the one application object, settled before anything else runs
    QApplication qapp(argc, argv);
    return RunPyravelle(qapp, app);
}
