/*
 * Runs work on a worker thread under a modal progress dialog that the user cannot close. The
 * worker's last step sets the finished flag; the dialog's 100 ms timer updates the count text or,
 * once finished, closes the dialog, so exec returns and the caller joins the worker.
 */
#include "app/gui/LoadingDlg.h"

#include "app/LumekApp.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <thread>

namespace {

QString DialogText(uint32_t dialog, uint32_t control) {
    return TheApp() ? QString::fromStdString(TheApp()->LoadDialogText(dialog, control)) : QString();
}

} // namespace

CLoadingDlg::CLoadingDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Pyravelle"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);  // a moving marquee, no position
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(240);
    text_ = new QLabel(DialogText(kDialogId, kTextId), this);
    text_->setAlignment(Qt::AlignCenter);
    layout->addWidget(bar_);
    layout->addWidget(text_);
    setFixedSize(sizeHint());
}

CLoadingDlg::~CLoadingDlg() {
    if (timerId_ != 0) killTimer(timerId_);
}

void CLoadingDlg::RunWithWorker(QWidget* owner,
                                const std::function<void(std::atomic<int>&, std::atomic<int>&)>& work) {
    std::atomic<int> current{0};
    std::atomic<int> total{0};
    // The counters live on this frame; the worker is joined inside the call before they go out of
    // scope.
    RunWithWorker(owner, &current, &total, [&] {
        if (work) work(current, total);
    });
}

void CLoadingDlg::RunWithWorker(QWidget* owner, std::atomic<int>* current, std::atomic<int>* total,
                                const std::function<void()>& work) {
    CLoadingDlg dlg(owner);
    dlg.Current = current;
    dlg.Total = total;
    std::thread worker([&] {
        if (work) work();
        // Finish runs on the worker thread; the dialog notices it on its next tick.
        dlg.Finish();
    });
    dlg.exec();
    worker.join();
}

QString CLoadingDlg::Text() const { return text_->text(); }

void CLoadingDlg::Tick() {
    if (Finished()) {
        // Closing through reject, so exec always returns the cancel result.
        QDialog::reject();
        return;
    }
    if (Current != nullptr && Total != nullptr)
        text_->setText(QStringLiteral("%1 / %2").arg(Current->load()).arg(Total->load()));
}

void CLoadingDlg::accept() {
    if (Finished()) QDialog::reject();
}

void CLoadingDlg::reject() {
    if (Finished()) QDialog::reject();
}

void CLoadingDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The timer starts on first show, so a dialog that is never shown never ticks.
    if (timerId_ == 0) timerId_ = startTimer(kTickMs);
}

void CLoadingDlg::closeEvent(QCloseEvent* event) {
    if (!Finished()) {
        // Ignoring the close request keeps the window up while the work runs.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CLoadingDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QDialog::timerEvent(event);
        return;
    }
    Tick();
}
