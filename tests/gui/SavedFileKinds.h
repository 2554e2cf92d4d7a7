// What the picture windows' saves write, looked at in the file; the CSV
// choices of a small area in one file given without the CSV dialog; and the
// question before a save replaces the file it really writes, asked of every
// kind a window saves.
// Header only: the GUI tests alone include it.
//
// Threading: the test's (user-interface) thread only.
#pragma once

#include "app/SaveCsvSettings.h"
#include "capture/gui/AreaCsvExport.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"

#include "RealFileDialog.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace pyrtest {

inline bool IsPictureFile(const std::string& path) {
    ImageBuffer b;
    return LoadImageFile(path, b) > 0 && b.Width() > 0;
}
inline bool IsRawImageFile(const std::string& path) {
    std::string bytes;
    return pyr::ReadWholeFile(path, bytes) && bytes.rfind("PYRAVELLE IMG   ", 0) == 0;
}
inline bool IsCsvFile(const std::string& path) {
    std::string text;
    return pyr::ReadWholeFile(path, text) && text.find(',') != std::string::npos &&
           text.find("\r\n") != std::string::npos;
}

// The CSV dialog's place is taken by the choices of the top left 20 x 10
// pixels in one file (SetAreaCsvChooser({}) gives it back).
inline void AnswerCsvWithASmallArea() {
    SetAreaCsvChooser([](QWidget*, const ImageBuffer*) {
        SaveCsvSettings s;
        s.Right = 20;
        s.Bottom = 10;
        s.MaxFlgX = 0;
        return std::optional<SaveCsvSettings>(s);
    });
}

// A kind of save: the dialog's filter, the extension it writes, and what the
// file then is.
struct SavedKind {
    int filter;
    const char* extension;
    bool (*is)(const std::string&);
};
// The save dialog's six filters in order; the still-image window offers the
// first four.
inline constexpr SavedKind kSavedKinds[] = {
    {1, ".bmp", IsPictureFile}, {2, ".jpg", IsPictureFile},  {3, ".tif", IsPictureFile},
    {4, ".png", IsPictureFile}, {5, ".pyi", IsRawImageFile}, {6, ".csv", IsCsvFile},
};
inline constexpr size_t kPictureKinds = 4;

// For each kind, "<folder>/saved.abc" typed in the real save dialog over an
// existing "<folder>/saved<extension>": ExpectAskedBeforeReplacing.
inline void ExpectEveryKindAskedBeforeReplacing(const std::string& folder, std::span<const SavedKind> kinds,
                                                const std::function<void()>& save) {
    for (const SavedKind& k : kinds) {
        SCOPED_TRACE(k.extension);
        ExpectAskedBeforeReplacing(k.filter, folder + "/saved.abc", folder + "/saved" + k.extension, save, k.is);
    }
}

} // namespace pyrtest
