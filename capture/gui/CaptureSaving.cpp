// The live window's saving: the picture with its colour scale, the raw
// image and CSV, under a name asked for or made, and at an interval.
#include "capture/gui/CaptureFrm.h"

#include "app/ColorScale.h"
#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "capture/RecordingFormat.h"
#include "capture/gui/AreaCsvExport.h"
#include "capture/gui/CaptureFrmParts.h"
#include "imaging/PictureFiles.h"

#include <algorithm>
#include <filesystem>

using namespace capture_frm;

namespace {

constexpr uint32_t kSaveTitleId = 5401, kSaveFilterId = 5402;

} // namespace

bool CCaptureFrm::ComposeSavedPicture(ImageBuffer& out) {
    ImageBuffer picture;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const int type = session_->ColorState().Type;
        const ImageBuffer& src =
            type <= kPaletteTypeLastColour ? session_->Renderer().Colour() : session_->Renderer().Grey();
        if (src.IsEmpty()) return false;
        picture.CopyFrom(src);
    }
    // The scale is the saving window's own, whichever window is active.
    const ColorBoxLink link = OwnColorLink();
    return ComposeWithColorScale(out, picture, link) == 1;
}

bool CCaptureFrm::SaveTo(const std::string& path) {
    const int type = SaveTypeOfPath(path);
    if (type < 0) return false;
    if (type == SaveTypeCsv || type == SaveTypeRawImage) {
        ImageBuffer raw;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            if (session_->RawFrame().IsEmpty()) return false;
            raw.CopyFrom(session_->RawFrame());
        }
        if (type == SaveTypeRawImage) return WriteRawImage(path, raw, session_->Table());
        // The CSV dialog shows the picture the area is chosen on.
        ImageBuffer picture;
        {
            std::lock_guard<std::mutex> g(session_->FrameLock());
            const ImageBuffer& src = session_->ColorState().Type <= kPaletteTypeLastColour
                                         ? session_->Renderer().Colour()
                                         : session_->Renderer().Grey();
            if (!src.IsEmpty()) picture.CopyFrom(src);
        }
        return ExportAreaCsvWithDialog(this, path, raw, session_->Table(), picture.IsEmpty() ? nullptr : &picture);
    }
    ImageBuffer composite;
    if (!ComposeSavedPicture(composite)) return false;
    return SaveImageFile(path, composite, kSavedPictureQuality) == 1;
}

void CCaptureFrm::SaveImageAs() {
    const std::string folder = imageSave_.AutoszDir;
    const pyr::SystemTime now = pyr::LocalTimeNow();
    int number = imageSave_.NameNumber;
    const std::string proposal =
        imageSave_.NameNaming == 0
            ? (folder.empty() ? pyr::FileTimeStamp(now) : folder + "/" + pyr::FileTimeStamp(now))
            : (folder.empty() ? std::string() : folder + "/") + imageSave_.NameBase + std::to_string(number);
    std::string path;
    int nextNumber = -1;  // the name number after this save, when it uses one
    if (imageSave_.NameFlg == 0) {
        std::optional<std::pair<std::string, int>> chosen;
        const int filterIndex = std::clamp(imageSave_.NameType, 0, kSaveTypeCount - 1) + 1;
        if (askSavePath_) {
            chosen = askSavePath_(proposal, filterIndex);
        } else {
            std::string p = proposal;
            int index = filterIndex;
            if (ShowFileDialog(this, &p, LoadLangString(kSaveTitleId), LoadLangString(kSaveFilterId), 0, nullptr,
                               &index) == 1)
                chosen = std::make_pair(p, index);
        }
        if (!chosen) return;
        // The chosen filter gives the extension; a typed one is dropped.
        const std::filesystem::path p(chosen->first);
        const int type = std::clamp(chosen->second, 1, kSaveTypeCount) - 1;
        path = (p.parent_path() / p.stem()).string() + SaveTypeExtension(type);
        if (!SavePathFits(path)) {
            TellSaveRefused(path);
            return;
        }
        // A file of the name written, other than the one the dialog asked
        // about, is replaced only when the operator says so.
        if (!MayWriteChosenFile(this, LoadLangString(kSaveTitleId), chosen->first, path)) return;
        if (imageSave_.NameNaming == 1 &&
            p.stem().string() == imageSave_.NameBase + std::to_string(imageSave_.NameNumber))
            nextNumber = imageSave_.NameNumber + 1;
    } else {
        const char* extension = SaveTypeExtension(std::clamp(imageSave_.NameType, 0, kSaveTypeCount - 1));
        const auto next = NextPicturePath(folder, imageSave_.NameNaming, imageSave_.NameBase, &number, extension, now);
        if (!next) {
            // The name does not fit, or every number is taken.
            TellSaveRefused(proposal + extension);
            return;
        }
        path = *next;
        if (imageSave_.NameNaming == 1) nextNumber = number + 1;
    }
    // The name's number is used up only by a file written; a failure is told
    // (the CSV dialog tells its own, and its cancel is none).
    if (SaveTo(path)) {
        if (nextNumber >= 0) imageSave_.NameNumber = nextNumber;
    } else if (SaveTypeOfPath(path) != SaveTypeCsv) {
        TellSaveFailed(path);
    }
}

bool CCaptureFrm::SaveAutomatic() {
    int number = imageSave_.AutoNumber;
    const int type = std::clamp(imageSave_.AutoType, 0, int(SaveTypeRawImage));
    const auto next = NextPicturePath(imageSave_.AutoszDir, imageSave_.AutoNaming, imageSave_.AutoBase, &number,
                                      SaveTypeExtension(type), pyr::LocalTimeNow());
    if (!next) return false;
    if (imageSave_.AutoNaming == 1) imageSave_.AutoNumber = number + 1;
    return SaveTo(*next);
}

void CCaptureFrm::IntervalSave(uint64_t now) {
    if (!imageSave_.AutoFlg) return;
    if (autoStarted_ && now - autoStart_ > uint64_t(std::max(imageSave_.AutoTime, 0)) * 1000u) {
        imageSave_.AutoFlg = 0;  // saving ends by itself
        autoStarted_ = false;
        return;
    }
    if (!autoStarted_ || now - autoLast_ > uint64_t(std::max(imageSave_.AutoInterval, 0)) * 1000u) {
        SaveAutomatic();
        if (!autoStarted_) {
            autoStarted_ = true;
            autoStart_ = now;
        }
        autoLast_ = now;
    }
}
