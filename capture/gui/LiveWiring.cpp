/*
 * Connects the live capture window to the main window, and finishes recordings when the program
 * ends. AddLiveCreators fills the main window's creator slots with lambdas that build a capture
 * frame from a camera selection, or from a device index and settings path. InstallCameraCommands
 * binds the two camera commands to dialogs and passes their results to CreateChildFrame, which
 * builds the window through those creators. FinishRecordingsAtExit waits quietly, then polls while
 * it keeps the event loop running behind a notice, then reports and silences the writers still
 * unfinished.
 */
#include "capture/gui/LiveWiring.h"

#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "capture/gui/CaptureFrm.h"
#include "app/LumekApp.h"
#include "capture/RecordWriter.h"
#include "platform/DebugLog.h"
#include "platform/StartupTrace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>
#include <memory>

namespace {

// String ids passed to LoadLangString: the first for the notice shown while waiting, the second
// for the report of what was left.
constexpr uint32_t kStillWritingId = 5460, kUnfinishedId = 5461;
// A moment the program waits at its end before it says that it waits.
constexpr uint32_t kExitQuietWaitMs = 300;
// Each poll waits this long on the writers, then lets the event loop run for up to this long, so
// the notice keeps being drawn and answering.
constexpr uint32_t kExitPollMs = 50;
// The start-up trace's line of a recording left unfinished at the end.
constexpr const char* kTraceRecordingUnfinished = "recording-unfinished";

// The loaded string followed by one path per line; an empty list gives the string alone.
std::string Listed(uint32_t id, const std::vector<std::string>& paths) {
    std::string text = LoadLangString(id);
    for (const std::string& p : paths) text += "\n" + p;
    return text;
}

} // namespace

std::vector<std::string> FinishRecordingsAtExit(uint32_t waitMs, bool onScreen) {
    // The first wait is at most 300 ms, or waitMs if that is smaller, and shows nothing. The
    // deadline below starts only after it, so the whole wait can run past waitMs by this first
    // part.
    if (RecordWriter::WaitForWriters(std::min(waitMs, kExitQuietWaitMs))) return {};
    // Stays null when not onScreen, and QPointer becomes null if the box is destroyed elsewhere,
    // so the delete below then does nothing.
    QPointer<QMessageBox> notice;
    if (onScreen) {
        notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Pyravelle"),
                                 QString::fromStdString(Listed(kStillWritingId, RecordWriter::UnfinishedWriters())),
                                 QMessageBox::NoButton);
        notice->setModal(false);
        notice->show();
    }
    // The event loop runs meanwhile, so the notice is drawn and answers.
    QDeadlineTimer deadline(waitMs);
    bool done = false;
    // The assignment in the condition records the last poll's result, so writers that finish just
    // as the deadline passes still count as done.
    while (!(done = RecordWriter::WaitForWriters(kExitPollMs)) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, kExitPollMs);
    delete notice.data();
    if (done) return {};
    std::vector<std::string> left = RecordWriter::UnfinishedWriters();
    const std::string text = Listed(kUnfinishedId, left);
    std::fprintf(stderr, "%s\n", text.c_str());
    pyr::DebugOutput(text + "\r\n");
    pyr::TraceStartupCount(kTraceRecordingUnfinished, left.size());
    if (onScreen) QMessageBox::warning(nullptr, QStringLiteral("Pyravelle"), QString::fromStdString(text));
    // The program goes on to end: nothing those writers still meet may reach it.
    RecordWriter::SilenceAtExit();
    return left;
}

void AddLiveCreators(WindowCreators& creators) {
    creators.liveFromSelection = [](const LiveFromSelectionParams& p) -> std::unique_ptr<LiveChild> {
        if (p.selection == nullptr) return nullptr;
        return MakeCaptureFrame(*p.selection);
    };
    creators.liveFromSettings = [](const LiveFromSettingsParams& p) -> std::unique_ptr<LiveChild> {
        return MakeCaptureFrameFromSettings(p.deviceIndex, p.settingsPath);
    };
}

void InstallCameraCommands(CMainFrame& frame) {
    // The dialog offers the model chosen last time.
    auto last = std::make_shared<CameraSelection>();
    // The handler holds frame by reference, so it must not outlive frame. last is shared, so the
    // choice persists between runs of the handler.
    frame.SetCommandHandler(MainCommand::NewCamera, [&frame, last] {
        CNewDlg dialog(&frame, *last);
        pyr::TraceStartupStage(pyr::kStageNewCameraDialogReady);
        if (dialog.exec() != QDialog::Accepted) return;
        pyr::TraceStartupStage(pyr::kStageCameraChosen);
        *last = dialog.Selection();
        if (frame.CreateChildFrame(LiveFromSelectionParams{last.get()}))
            pyr::TraceStartupStage(pyr::kStageLiveWindowOpened);
    });
    frame.SetCommandHandler(MainCommand::LoadCameraSettings, [&frame] {
        COpenDlg dialog(&frame);
        if (dialog.exec() != QDialog::Accepted) return;
        // Unlike NewCamera, the result of CreateChildFrame is ignored and no trace stage is
        // recorded.
        frame.CreateChildFrame(LiveFromSettingsParams{dialog.DeviceIndex(), dialog.SettingsPath()});
    });
}
