/*
 * Loading reads the whole file through ReadWholeFile under the byte cap, then parses it. Writing
 * first loads any existing file so its other keys survive, then sets the type and shape keys and
 * saves. MeasureSection copies one section into a map keyed by lower-cased names, and lookups
 * lower-case the key the same way.
 */
#include "measure/MeasureFile.h"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "platform/FileAccess.h"
#include "platform/Number.h"
#include "platform/Text.h"

bool LoadMeasureFile(const std::string& path, pyr::IniFile& ini) {
    std::string bytes;
    if (!pyr::ReadWholeFile(path, bytes, kMaxMeasureFileBytes)) return false;
    ini.Parse(bytes);
    return true;
}

bool WriteMeasureFile(const std::string& path, int fileType, const char* section,
                      const std::vector<std::pair<std::string, std::string>>& keys) {
    pyr::IniFile ini;
    struct stat st;
    // A stat failure other than a missing file stops the write. A missing file starts from an
    // empty ini.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
    } else if (!LoadMeasureFile(path, ini)) {
        return false;  // never write over a file that could not be read
    }
    return ini.SetString(kMeasureChartSection, kMeasureTypeKey, std::to_string(fileType)) &&
           ini.SetStrings(section, keys) && ini.Save(path);
}

int MeasureFileType(const pyr::IniFile& ini) {
    return ini.GetInt(kMeasureChartSection, kMeasureTypeKey, -1);
}

MeasureSection::MeasureSection(const pyr::IniFile& ini, std::string_view section) {
    exists_ = ini.HasSection(section);
    // try_emplace keeps the first of keys that are equal once lower-cased.
    for (auto& [key, value] : ini.Entries(section)) values_.try_emplace(pyr::AsciiLower(key), std::move(value));
}

const std::string* MeasureSection::Find(std::string_view key) const {
    const auto it = values_.find(pyr::AsciiLower(key));
    return it == values_.end() ? nullptr : &it->second;
}

int MeasureSection::Int(std::string_view key, int def) const {
    const std::string* v = Find(key);
    // An empty value counts as missing and gives def.
    return v && !v->empty() ? pyr::ParseProfileInt(*v) : def;
}

bool MeasureSection::Coordinate(std::string_view key, double& value) const {
    const std::string* v = Find(key);
    // A missing coordinate reads as 0 and succeeds.
    if (!v) {
        value = 0.0;
        return true;
    }
    value = pyr::ParseDouble(pyr::CutUtf8Chars(*v, kMeasureCoordinateChars - 1));
    return std::isfinite(value);
}
