#include "capture/LiveExports.h"

#include "platform/FileAccess.h"
#include "platform/Number.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kExtensions[kSaveTypeCount] = {".bmp", ".jpg", ".tif", ".png", ".pyi", ".csv"};

size_t Utf8Chars(const std::string& s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

const char* SaveTypeExtension(int type) { return type >= 0 && type < kSaveTypeCount ? kExtensions[type] : ""; }

int SaveTypeOfPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == ".jpeg") return SaveTypeJpeg;
    if (ext == ".tiff") return SaveTypeTiff;
    for (int i = 0; i < kSaveTypeCount; ++i)
        if (ext == kExtensions[i]) return i;
    return -1;
}

std::string PictureTimeStamp(const pyr::SystemTime& t) {
    return pyr::FormatC("%4d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                        t.milliseconds);
}

std::optional<std::string> NextPicturePath(const std::string& folder, int naming, const std::string& base,
                                           int* number, const std::string& extension, const pyr::SystemTime& now) {
    if (naming == 0) {
        const std::string path = Joined(folder, PictureTimeStamp(now) + extension);
        if (Utf8Chars(path) > kSavePathChars) return std::nullopt;
        return path;
    }
    int n = number ? *number : 0;
    for (int attempt = 0; attempt < kNumberedNameAttempts; ++attempt, ++n) {
        const std::string path = Joined(folder, base + std::to_string(n) + extension);
        if (Utf8Chars(path) > kSavePathChars) return std::nullopt;
        if (Exists(path)) continue;
        if (number) *number = n;
        return path;
    }
    return std::nullopt;
}

std::vector<CsvTile> PlanCsvTiles(CsvArea a, const CsvOptions& o, int frameWidth, int frameHeight) {
    std::vector<CsvTile> tiles;
    a.left = std::clamp(a.left, 0, std::max(frameWidth, 0));
    a.right = std::clamp(a.right, 0, std::max(frameWidth, 0));
    a.top = std::clamp(a.top, 0, std::max(frameHeight, 0));
    a.bottom = std::clamp(a.bottom, 0, std::max(frameHeight, 0));
    const int w = a.right - a.left, h = a.bottom - a.top;
    if (w <= 0 || h <= 0) return tiles;
    const int c = o.rowNumbers ? 1 : 0, hr = o.headerRow ? 1 : 0;
    int tw = w + c, th = h + hr;
    if (o.limitColumns && o.maxColumns <= w) tw = o.maxColumns;
    if (o.limitRows && o.maxRows <= h) th = o.maxRows;
    const int stepX = tw - c, stepY = th - hr;
    // A tile without a pixel column (row) would never advance.
    if (stepX <= 0 || stepY <= 0) return tiles;
    if (stepX >= w && stepY >= h) {
        tiles.push_back({a.left, a.top, w + c, h + hr, 0});
        return tiles;
    }
    int n = 1;
    for (int y = a.top; y < a.bottom; y += stepY) {
        for (int x = a.left; x < a.right; x += stepX) {
            CsvTile t;
            t.x = x;
            t.y = y;
            t.columns = std::min(tw, a.right - x + c);
            t.rows = std::min(th, a.bottom - y + hr);
            t.suffix = n++;
            tiles.push_back(t);
        }
    }
    return tiles;
}

bool WriteCsv(const std::string& path, const ImageBuffer& raw, const ThermoTable& table, int x0, int y0,
              int columns, int rows, bool headerRow, bool rowNumbers, const std::string& delimiter) {
    if (raw.IsEmpty() || raw.Bpp() != 16) return false;
    const int c = rowNumbers ? 1 : 0, hr = headerRow ? 1 : 0;
    if (x0 < 0 || y0 < 0 || columns - c <= 0 || rows - hr <= 0 || x0 + columns - c > raw.Width() ||
        y0 + rows - hr > raw.Height())
        return false;
    std::string out;
    out.reserve(size_t(columns) * size_t(rows) * 7);
    if (headerRow) {
        for (int i = 0; i < columns; ++i) {
            if (!(rowNumbers && i == 0)) out += std::to_string(x0 + i - c);
            out += i + 1 < columns ? delimiter : "\r\n";
        }
    }
    for (int n = 0; n < rows - hr; ++n) {
        if (rowNumbers) out += std::to_string(y0 + n) + delimiter;
        const auto* row = reinterpret_cast<const uint16_t*>(raw.Row(y0 + n));
        for (int i = 0; i < columns - c; ++i) {
            out += pyr::FormatC("%.1f", double(table.RawToTemperature(row[x0 + i], 1.0f)));
            out += i + 1 < columns - c ? delimiter : "\r\n";
        }
    }
    return pyr::ReplaceFileContents(path, out);
}

bool ExportCsvArea(const std::string& path, const ImageBuffer& raw, const ThermoTable& table, const CsvArea& area,
                   const CsvOptions& o) {
    const std::vector<CsvTile> tiles = PlanCsvTiles(area, o, raw.Width(), raw.Height());
    if (tiles.empty()) return false;
    const std::filesystem::path p(path);
    const std::string stem = (p.parent_path() / p.stem()).string();
    const std::string ext = p.extension().string();
    bool ok = true;
    for (const CsvTile& t : tiles) {
        const std::string file = t.suffix == 0 ? path : stem + "_" + std::to_string(t.suffix) + ext;
        ok = WriteCsv(file, raw, table, t.x, t.y, t.columns, t.rows, o.headerRow, o.rowNumbers, o.delimiter) && ok;
    }
    return ok;
}
