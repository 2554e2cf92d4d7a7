// The choices of the area CSV export, kept in section "SaveCsv" of the
// settings file: the area of the raw frame, how many columns and rows one
// file may hold, whether column and row numbers are written, and the
// delimiter. The export dialog reads them each time it opens and writes them
// each time it is confirmed, so the last choices become the next defaults for
// every window. The check that refuses choices an export cannot follow lives
// here too, so the dialog and the export apply one rule.
//
// Plain functions over a settings file path; user-interface thread.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kSaveCsvSection = "SaveCsv";
// The delimiter holds at most this many characters.
inline constexpr size_t kCsvDelimiterChars = 31;

struct SaveCsvSettings {
    int Left = 0;      // the area: Left <= x < Right, Top <= y < Bottom
    int Top = 0;
    int Right = 320;
    int Bottom = 240;
    int MaxFlgX = 1;   // limit the columns of one file (the number column counted)
    int MaxFlgY = 0;   // limit the rows of one file (the number row counted)
    int MaxSizeX = 256;
    int MaxSizeY = 256;
    int NumberX = 0;   // a first row of column numbers
    int NumberY = 0;   // a first column of row numbers
    std::string Delimiter = ",";
    bool operator==(const SaveCsvSettings&) const = default;
};

// Reads every key with the current value as default (a missing key or file
// keeps it); the delimiter is cut to kCsvDelimiterChars characters.
void ReadSaveCsvSettings(const std::string& iniPath, SaveCsvSettings& s);
// Writes the section (integers "%d"), keeping every other line of the file.
// False when the file cannot be written.
bool WriteSaveCsvSettings(const std::string& iniPath, const SaveCsvSettings& s);

// Why an export of these choices cannot be made (None: it can).
enum class SaveCsvProblem {
    None,
    EmptyDelimiter,
    EmptyArea,      // Right <= Left or Bottom <= Top
    ColumnLimit,    // MaxFlgX set and MaxSizeX leaves no data column
    RowLimit,       // MaxFlgY set and MaxSizeY leaves no data row
    OutsideFrame,   // the area holds no pixel of the frame
};
SaveCsvProblem CheckSaveCsvSettings(const SaveCsvSettings& s);
// The message for a problem, in the active language (empty for None).
std::string SaveCsvProblemText(SaveCsvProblem problem);
