// The temperatures of an area of a raw frame as CSV files: one file, or tiles
// of at most the chosen number of columns and rows named "%s%s%s_%d%s"
// (drive, folder, name, tile number from 1, extension). Values are "%.1f" in
// degrees Celsius converted at emissivity 1 (-999.0 for a raw value without a
// temperature), separated by the chosen delimiter, lines ended by CR LF, text
// without a byte-order mark. The live window and the playback window both
// export through here.
//
// Plain functions; any thread (each call has its own files).
#pragma once

#include "app/SaveCsvSettings.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"

#include <string>
#include <vector>

// One file: c columns and r rows counted with the number column (ny) and the
// number row (nx), starting at frame column x and row y (rows top first, row
// 0 the top of the picture). The file is truncated or created; false (nothing
// written) when it cannot be opened or written. raw is a 16-bit frame whose
// memory rows run top first.
bool WriteAreaCsv(const std::string& path, const ImageBuffer& raw, int x, int y, int c, int r, int nx, int ny,
                  const std::string& delimiter, const ThermoTable& table);

// One file of an export.
struct AreaCsvTile {
    std::string path;
    int x = 0, y = 0;  // first data column and row
    int c = 0, r = 0;  // columns and rows with the numbers
};

// The files an export of the choices writes to path, the area first limited
// to a frame of width x height. Empty when the choices are refused
// (CheckSaveCsvSettings) or the area lies outside the frame. A tile holds at
// most MaxSizeX columns (MaxSizeY rows) with the numbers when the limit is
// set; the area is split whenever one file would not hold it whole.
std::vector<AreaCsvTile> PlanAreaCsv(const std::string& path, const SaveCsvSettings& s, int width, int height);

struct AreaCsvResult {
    SaveCsvProblem problem = SaveCsvProblem::None;  // refused choices: nothing written
    std::vector<std::string> written;
    std::vector<std::string> skipped;  // files that could not be written
    bool Ok() const { return problem == SaveCsvProblem::None && skipped.empty() && !written.empty(); }
};

// Writes the export; a tile that cannot be written is skipped (and listed),
// the others are still written.
AreaCsvResult ExportAreaCsv(const std::string& path, const SaveCsvSettings& s, const ImageBuffer& raw,
                            const ThermoTable& table);
