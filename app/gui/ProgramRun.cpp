#include "app/gui/ProgramRun.h"

#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

int RunPyravelle(QApplication& qapp, CLumekApp& app, const std::function<void(CMainFrame&)>& onShown) {
    if (!app.InitInstance()) return 1;
    int rc = 0;
    {
        auto frame = std::make_unique<CMainFrame>(app);
        frame->show();
        if (onShown) onShown(*frame);
        rc = qapp.exec();
        app.MdiClientWnd = nullptr;
    }
    if (!app.ExitInstance()) {
        QMessageBox::warning(nullptr, QStringLiteral("Pyravelle"),
                             QString::fromStdString(app.LoadString(101) + "\n" + app.IniPath));
        if (rc == 0) rc = 1;
    }
    return rc;
}
