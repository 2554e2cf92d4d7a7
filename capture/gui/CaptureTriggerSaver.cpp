// The live window's trigger saver: a picture for each frame a network
// camera sends in trigger mode, named like the interval saving's pictures.
#include "capture/gui/CaptureFrm.h"

#include "capture/RecordingFormat.h"
#include "imaging/PictureFiles.h"

#include <algorithm>

// ---------------------------------------------------------------- trigger saving

void CCaptureFrm::TriggerSaver::SetSettings(const ImageSaveSettings& s) {
    std::lock_guard<std::mutex> g(lock_);
    settings_ = s;
}

int CCaptureFrm::TriggerSaver::AutoNumber() const {
    std::lock_guard<std::mutex> g(lock_);
    return settings_.AutoNumber;
}

void CCaptureFrm::TriggerSaver::SaveTriggerFrame(const CapturedFrame& frame) {
    std::string path;
    int type = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        type = std::clamp(settings_.AutoType, 0, int(SaveTypeRawImage));
        int number = settings_.AutoNumber;
        const auto next = NextPicturePath(settings_.AutoszDir, settings_.AutoNaming, settings_.AutoBase, &number,
                                          SaveTypeExtension(type), pyr::LocalTimeNow());
        if (!next) return;
        if (settings_.AutoNaming == 1) settings_.AutoNumber = number + 1;
        path = *next;
    }
    // No message for an automatic save: a failed one is simply not there.
    if (type == SaveTypeRawImage) {
        WriteRawImage(path, frame, window_.session_->Table());
        return;
    }
    ImageBuffer composite;
    if (window_.ComposeSavedPicture(composite)) SaveImageFile(path, composite, kSavedPictureQuality);
}
