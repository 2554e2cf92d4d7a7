// What a live window saves besides its recording, without a window: the names
// of saved pictures (time stamp, or base and number, never over an existing
// file), the file types by their index, and the temperatures of an image area
// as CSV, split into tiles when size limits are set.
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

// ".bmp", ".jpg", ".tif", ".png", ".pyi", ".csv"; empty outside 0 to 5.
const char* SaveTypeExtension(int type);
// The type of a path's extension (any case), or -1.
int SaveTypeOfPath(const std::string& path);

// "%4d%02d%02d%02d%02d%02d%03d" of a local time.
std::string PictureTimeStamp(const pyr::SystemTime& t);

// The path of the next picture in folder: the time stamp (naming 0) or base
// and number (naming 1), with the extension. A numbered name that exists is
// passed over (the number goes on) so nothing is overwritten; *number is the
// number used. Nothing (std::nullopt) when the name does not fit kSavePathChars
// or no free number is found.
std::optional<std::string> NextPicturePath(const std::string& folder, int naming, const std::string& base,
                                           int* number, const std::string& extension, const pyr::SystemTime& now);

// The CSV export's choices (the CSV dialog's fields).
struct CsvArea {
    int left = 0, top = 0, right = 0, bottom = 0;  // raw-frame pixels, right and bottom exclusive
};
struct CsvOptions {
    bool headerRow = true;       // a first row of column numbers
    bool rowNumbers = true;      // a first column of row numbers
    bool limitColumns = false;
    int maxColumns = 256;
    bool limitRows = false;
    int maxRows = 256;
    std::string delimiter = ",";
};
// One file of an export: where its pixels start and how many cells it holds
// (header row and row-number column included); suffix 0 for a single file,
// else the tile number from 1.
struct CsvTile {
    int x = 0, y = 0, columns = 0, rows = 0, suffix = 0;
};
// The files of an export of area (clamped to the frame). Empty when nothing
// can be written: an empty area, or a limit that leaves no pixel per tile
// (it would never advance).
std::vector<CsvTile> PlanCsvTiles(CsvArea area, const CsvOptions& options, int frameWidth, int frameHeight);
// Writes one CSV file: the header row, then rows of "%.1f" temperatures
// (table, emissivity 1.0) of a 16-bit top-row-first frame, CR LF line ends.
// False when the file cannot be written.
bool WriteCsv(const std::string& path, const ImageBuffer& raw, const ThermoTable& table, int x0, int y0,
              int columns, int rows, bool headerRow, bool rowNumbers, const std::string& delimiter);
// Every file of an export: single files at path, tiles at "<path without
// extension>_<n><extension>". False when nothing or not everything was written.
bool ExportCsvArea(const std::string& path, const ImageBuffer& raw, const ThermoTable& table, const CsvArea& area,
                   const CsvOptions& options);
