#include "capture/gui/LiveWiring.h"

#include "app/gui/CameraDialogs.h"
#include "app/gui/MainFrame.h"
#include "capture/gui/CaptureFrm.h"
#include "platform/StartupTrace.h"

#include <memory>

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
        frame.CreateChildFrame(LiveFromSettingsParams{dialog.DeviceIndex(), dialog.SettingsPath()});
    });
}
