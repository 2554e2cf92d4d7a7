// What a live window saves besides its recording, without a window: the names
// of saved pictures (time stamp, or base and number, never over an existing
// file) and the file types by their index. The CSV export of an image area is
// measure/AreaCsv.h.
//
// Threading: plain functions; the caller keeps the frame it passes steady
// (a copy taken under the window's frame lock).
#pragma once

#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"
#include "platform/Time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The save dialog's filters (1 to 6) and the types of Save.Name.Type (0 to 5)
// and Save.Auto.Type (0 to 4).
enum SaveFileType : int {
    SaveTypeBmp = 0,
    SaveTypeJpeg = 1,
    SaveTypeTiff = 2,
    SaveTypePng = 3,
    SaveTypeRawImage = 4,
    SaveTypeCsv = 5,
};
inline constexpr int kSaveTypeCount = 6;
// JPEG quality of saved pictures.
inline constexpr int kSavedPictureQuality = 60;
// The longest picture path, in characters.
inline constexpr size_t kSavePathChars = 259;
// Numbered names try at most this many numbers past existing files.
inline constexpr int kNumberedNameAttempts = 10000;

// Whether a picture path is at most kSavePathChars characters long.
bool SavePathFits(const std::string& path);

// ".bmp", ".jpg", ".tif", ".png", ".pyi", ".csv"; empty outside 0 to 5.
const char* SaveTypeExtension(int type);
// The type of a path's extension (any case), or -1.
int SaveTypeOfPath(const std::string& path);

// The path of the next picture in folder: the time stamp (naming 0) or base
// and number (naming 1), with the extension. A numbered name that exists is
// passed over (the number goes on) so nothing is overwritten; *number is the
// number used. Nothing (std::nullopt) when the name does not fit kSavePathChars
// or no free number is found.
std::optional<std::string> NextPicturePath(const std::string& folder, int naming, const std::string& base,
                                           int* number, const std::string& extension, const pyr::SystemTime& now);
