/*
 * Turns the temperatures of an area of a raw frame into CSV text, one file per call. PlanAreaCsv
 * clips the chosen area to the frame and cuts it into tiles. ExportAreaCsv writes each tile
 * through WriteAreaCsv and sorts the paths into written and skipped, and TilePath names the tiles.
 * No state is kept between calls.
 */
#include "measure/AreaCsv.h"

#include "platform/FileAccess.h"
#include "platform/Number.h"

#include <algorithm>
#include <cstdint>

namespace {

// "%s%s%s_%d%s": the path with "_k" before its extension.
std::string TilePath(const std::string& path, int k) {
    // The extension dot is looked for only after the last '/', so "d/x.csv" with k 3 gives
    // "d/x_3.csv" while "d/a.b/x" gives "d/a.b/x_3".
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(k) + path.substr(dot);
}

}  // namespace

bool WriteAreaCsv(const std::string& path, const ImageBuffer& raw, int x, int y, int c, int r, int nx, int ny,
                  const std::string& delimiter, const ThermoTable& table) {
    // Only 16-bit frames are read; a negative origin or size fails before any file is touched.
    if (raw.IsEmpty() || raw.Bpp() != 16 || x < 0 || y < 0 || c < 0 || r < 0) return false;
    const int dataColumns = c - ny;
    const int dataRows = r - nx;
    // int64_t keeps x plus the width from overflowing; with no data columns or rows nothing is
    // read, so no bound is checked.
    if (dataColumns > 0 && int64_t(x) + dataColumns > raw.Width()) return false;
    if (dataRows > 0 && int64_t(y) + dataRows > raw.Height()) return false;
    std::string text;
    text.reserve(size_t(std::max(c, 1)) * size_t(std::max(r, 1)) * 7);
    if (nx == 1) {
        for (int i = 0; i < c; ++i) {
            // Header cells number the frame columns; with ny 1 the first cell is the empty corner
            // above the row numbers, so x 10 and c 4 give ",10,11,12".
            if (!(i == 0 && ny == 1)) text += pyr::FormatC("%d", x - ny + i);
            text += i + 1 < c ? delimiter : "\r\n";
        }
    }
    for (int j = 0; j < dataRows; ++j) {
        if (ny == 1) {
            text += pyr::FormatC("%d", y + j);
            text += delimiter;
        }
        const uint16_t* row = reinterpret_cast<const uint16_t*>(raw.Row(y + j)) + x;
        for (int i = 0; i < dataColumns; ++i) {
            text += pyr::FormatDouble("%.1f", double(table.RawToTemperature(row[i], 1.0f)));
            text += i + 1 < dataColumns ? delimiter : "\r\n";
        }
    }
    return pyr::ReplaceFileContents(path, text);
}

std::vector<AreaCsvTile> PlanAreaCsv(const std::string& path, const SaveCsvSettings& s, int width, int height) {
    std::vector<AreaCsvTile> tiles;
    if (CheckSaveCsvSettings(s) != SaveCsvProblem::None) return tiles;
    // The area within the frame.
    const int left = std::max(s.Left, 0), top = std::max(s.Top, 0);
    const int right = std::min(s.Right, width), bottom = std::min(s.Bottom, height);
    if (right <= left || bottom <= top) return tiles;
    const int w = right - left, h = bottom - top;
    const int nx = s.NumberX ? 1 : 0, ny = s.NumberY ? 1 : 0;
    // Data columns and rows one file may hold.
    const int dw = s.MaxFlgX ? std::min(s.MaxSizeX - ny, w) : w;
    const int dh = s.MaxFlgY ? std::min(s.MaxSizeY - nx, h) : h;
    if (dw >= w && dh >= h) {
        // An area that fits keeps the path unchanged; only split exports get "_k" names, numbered
        // from 1 row by row, left to right.
        tiles.push_back({path, left, top, w + ny, h + nx});
        return tiles;
    }
    int k = 1;
    for (int y = top; y < bottom; y += dh) {
        for (int x = left; x < right; x += dw) {
            const int c = std::min(dw, right - x) + ny;
            const int r = std::min(dh, bottom - y) + nx;
            tiles.push_back({TilePath(path, k++), x, y, c, r});
        }
    }
    return tiles;
}

AreaCsvResult ExportAreaCsv(const std::string& path, const SaveCsvSettings& s, const ImageBuffer& raw,
                            const ThermoTable& table) {
    AreaCsvResult result;
    result.problem = CheckSaveCsvSettings(s);
    if (result.problem != SaveCsvProblem::None) return result;
    const std::vector<AreaCsvTile> tiles = PlanAreaCsv(path, s, raw.Width(), raw.Height());
    // The choices already passed the check, so no tiles here means the area missed the frame.
    if (tiles.empty()) {
        result.problem = SaveCsvProblem::OutsideFrame;
        return result;
    }
    const int nx = s.NumberX ? 1 : 0, ny = s.NumberY ? 1 : 0;
    for (const AreaCsvTile& t : tiles) {
        if (WriteAreaCsv(t.path, raw, t.x, t.y, t.c, t.r, nx, ny, s.Delimiter, table))
            result.written.push_back(t.path);
        else
            result.skipped.push_back(t.path);
    }
    return result;
}
