// The live window's commands: its settings dialog, recording, the counter,
// the reference frame and measurement files.
#include "capture/gui/CaptureFrm.h"

#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/MainFrame.h"
#include "app/gui/SetBaseDlg.h"
#include "capture/RecordingFormat.h"
#include "capture/gui/CaptureFrmParts.h"
#include "platform/Number.h"

#include <QApplication>

#include <algorithm>

using namespace capture_frm;

namespace {
constexpr uint32_t kSelectFileTitleId = 5502, kMeasureFilterId = 5410;
} // namespace

// ---------------------------------------------------------------- commands

void CCaptureFrm::OnSettings() {
    SettingsBlocks blocks;
    blocks.Capture = session_->GetCaptureSettings();
    blocks.Counter = counter_;
    const ColorTableState& c = session_->ColorState();
    blocks.Counter.TargetMax = c.TargetMax;
    blocks.Counter.TargetMin = c.TargetMin;
    blocks.Counter.TargetCelsiusMax = c.TargetCelsiusMax;
    blocks.Counter.TargetCelsiusMin = c.TargetCelsiusMin;
    blocks.ImageSave = imageSave_;
    blocks.Rec = recorder_.Settings();
    blocks.Measure = measure_;
    if (CLumekApp* app = TheApp()) blocks.Chart = app->ChartSettings;
    if (settingsDialog_ ? !settingsDialog_(blocks) : !RunWindowSettingsDialog(this, blocks)) return;
    ApplySettings(blocks);
}

void CCaptureFrm::ApplySettings(SettingsBlocks blocks) {
    const CaptureSettings oldCapture = session_->GetCaptureSettings();
    if (blocks.Capture.NucFlg != oldCapture.NucFlg) {
        blocks.Capture.NucLast = 0;  // periodic NUC timing restarts
        session_->RestartPeriodicNuc();
    }
    if (blocks.Capture.Fps != oldCapture.Fps) {
        session_->SetFramePeriod(std::max(kMinFramePeriod, int(1000.0 / std::max(blocks.Capture.Fps, 1))));
        session_->RestartRateControl();
    }
    // An alarm action switched off ends the alarm under way; the next count
    // starts the actions still on. A new sound is loaded by the session.
    const CounterSettings& oldCounter = counter_;
    if ((oldCounter.Wave && !blocks.Counter.Wave) || (oldCounter.IO && !blocks.Counter.IO) ||
        (oldCounter.Mail && !blocks.Counter.Mail)) {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        session_->Renderer().EndAlarm(oldCounter);
    }
    if (blocks.ImageSave.AutoFlg != imageSave_.AutoFlg) {
        autoStarted_ = false;
        autoStart_ = autoLast_ = 0;
        blocks.ImageSave.AutoNumber = 0;
    }
    ColorTableState& c = session_->ColorState();
    c.TargetMax = blocks.Counter.TargetMax;
    c.TargetMin = blocks.Counter.TargetMin;
    c.TargetCelsiusMax = blocks.Counter.TargetCelsiusMax;
    c.TargetCelsiusMin = blocks.Counter.TargetCelsiusMin;
    capture_ = blocks.Capture;
    session_->SetCaptureSettings(capture_);
    blocks.Counter.CounterOn = counter_.CounterOn;
    counter_ = blocks.Counter;
    PushCounterSettings();
    imageSave_ = blocks.ImageSave;
    triggerSaver_.SetSettings(imageSave_);
    rec_ = blocks.Rec;
    recorder_.SetSettings(rec_);
    measure_ = blocks.Measure;
    RequestPicture();
}

void CCaptureFrm::ToggleRecording() {
    const std::string title = LoadLangString(kRecordingDialogTitleId);
    const std::string filter = LoadLangString(kRecordingDialogFilterId);
    recorder_.ToggleRecording(
        [this, title, filter](const std::string& proposal) -> std::optional<std::string> {
            std::string path = proposal;
            if (ShowFileDialog(this, &path, title, filter, 0) != 1) return std::nullopt;
            return path;
        },
        // The take goes to the name with ".pym": a file of that name, other
        // than the one the dialog asked about, is asked about by its name.
        [this, title](const std::string& path) { return ConfirmReplaceFile(this, title, path); });
    if (CLumekApp* app = TheApp()) {
        app->Recording = recorder_.RecordingFlag() ? 1 : 0;
        app->SendMainNotify(NotifyRefreshToolBox, 0);
    }
}

void CCaptureFrm::ToggleCounter() {
    PushCounterSettings();
    const int on = session_->ToggleCounter();
    counter_.CounterOn = on;
    pushedCounter_ = counter_;
    if (on == 1) {
        if (CMainFrame* frame = CMainFrame::Instance())
            frame->OpenResultFrame(session_->CameraName(), &session_->Renderer().Result());
    }
}

void CCaptureFrm::ToggleReferenceFrame() {
    if (referenceOn_) {
        session_->SetReferenceFrame(ImageBuffer(), 0);
        referenceOn_ = false;
        return;
    }
    const int32_t zeroRaw = session_->Table().TemperatureToRaw(0.0f);
    // Without a raw value for 0 degrees the correction has nothing to aim at.
    if (zeroRaw < 0 || session_->Table().RawToTemperature(uint32_t(zeroRaw), 1.0f) == kMissingTemperature) return;
    ImageBuffer copy;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        if (session_->RawFrame().IsEmpty()) return;
        copy.CopyFrom(session_->RawFrame());
    }
    session_->SetReferenceFrame(copy, zeroRaw);
    referenceOn_ = true;
}

void CCaptureFrm::OpenMeasureFile() {
    std::string path;
    if (ShowFileDialog(this, &path, LoadLangString(kSelectFileTitleId), LoadLangString(kMeasureFilterId), 1) != 1)
        return;
    CTemperatureBase* shape = shapes_.CreateFromFile(path);
    if (!shape) return;
    CLumekApp* app = TheApp();
    if (app) app->GetShapeSampleInterval(shape);
    // Titled with the shape's own word, as a drawn shape is, whatever tool is chosen now.
    const std::string title = pyr::FormatC("%s ", session_->CameraName().c_str()) +
                              LoadLangString(kShapeWordBase + uint32_t(ShapeTool(shape->TypeCode)));
    const bool valueTable = QApplication::keyboardModifiers() & Qt::ControlModifier;
    if (valueTable) shape->Live = 1;
    OpenChartFor(shape, title, valueTable);
    if (app) app->SendMainNotify(NotifyRefreshToolBox, 0);
}
