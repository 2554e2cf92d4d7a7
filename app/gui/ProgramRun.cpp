#include "app/gui/ProgramRun.h"

#include "app/LumekApp.h"
#include "app/gui/MailDlg.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OptionDlg.h"
#include "app/gui/QtFileDialogs.h"
#include "app/gui/SettingPages.h"
#include "app/gui/ToolkitLanguage.h"
#include "imaging/gui/QtCanvas.h"
#include "platform/StartupTrace.h"

#include <QApplication>
#include <QEvent>
#include <QMdiArea>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
// Set on the user-interface thread when a termination signal closes the program.
bool g_leavingOnSignal = false;

void OnQuitSignal(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &b, 1);
}

// SIGTERM and SIGINT close every window, so the program leaves through its
// normal exit and writes its settings. The watch lives as long as its
// QApplication; a later run under the same one keeps it.
void QuitOnSignals(QApplication& qapp) {
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    static QPointer<QSocketNotifier> watch;
    if (watch) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &qapp);
    watch = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        g_leavingOnSignal = true;
        QApplication::closeAllWindows();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Shows a warning without waiting for it: the program goes on.
void ShowWarning(QWidget* parent, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pyravelle"), QString::fromStdString(text),
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// Marks the start-up trace when the main window's document area is first
// painted, then lets go.
class FirstPaintMark : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            pyr::TraceStartupStage(pyr::kStageMainWindowShown);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

bool LeavingOnSignal() { return g_leavingOnSignal; }

int RunPyravelle(QApplication& qapp, CLumekApp& app, const std::function<void(CMainFrame&)>& onShown,
                 WindowCreators creators, const std::function<void()>& afterWindows) {
    if (!app.InitInstance()) return 1;
    // Image buffers draw their lines and texts through Qt.
    InstallQtCanvas();
    QuitOnSignals(qapp);
    // The toolkit's buttons and dialogs speak the program's language.
    InstallToolkitTranslation(app.Language);
    // Open, save and folder dialogs of the whole program go through Qt's.
    QtFileDialogProvider dialogs;
    SetFileDialogProvider(&dialogs);
    // The monitoring page's mail button edits the mail program's settings.
    SetMailSettingsRunner([](QWidget* owner) {
        CMailDlg mail(owner);
        mail.exec();
    });
    int rc = 0;
    {
        auto frame = std::make_unique<CMainFrame>(app, std::move(creators));
        CMainFrame* main = frame.get();
        frame->SetCommandHandler(MainCommand::Options, [&app, main] { RunOptionDialog(app, main); });
        frame->mdiArea()->viewport()->installEventFilter(new FirstPaintMark(frame.get()));
        frame->show();
        // A settings file that could not be read or is read-only is told once,
        // before the user changes settings that will not be kept.
        const std::string notice = app.ReportSettingsFileNotice();
        if (!notice.empty()) ShowWarning(frame.get(), notice);
        if (onShown) onShown(*frame);
        rc = qapp.exec();
        app.MdiClientWnd = nullptr;
    }
    if (afterWindows) afterWindows();
    SetFileDialogProvider(nullptr);
    SetMailSettingsRunner(nullptr);
    std::string report;
    if (!app.ExitInstance(&report)) {
        // Told on standard error already; on a termination signal nobody may
        // be there to close a dialog, so the program ends without one.
        if (!g_leavingOnSignal)
            QMessageBox::warning(nullptr, QStringLiteral("Pyravelle"), QString::fromStdString(report));
        if (rc == 0) rc = 1;
    }
    g_leavingOnSignal = false;
    return rc;
}
