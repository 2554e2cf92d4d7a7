// Measurement files (".acp"): INI text with section "Chart", key "Type", and
// the shape's own section. A missing section or key reads as its default
// (coordinates 0, counts 0). Reading is bounded: only a regular file of at
// most kMaxMeasureFileBytes is read, a point count above kMaxMeasurePoints is
// refused (one below 0 reads no points), and so is a coordinate that is not a
// finite number; coordinates are numbers, not pixels, and may be negative.
// Saving keeps every other key of an existing file and never writes over one
// that could not be read.
//
// Threads: any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Profile.h"

inline constexpr size_t kMaxMeasureFileBytes = size_t(4) << 20;
inline constexpr int kMaxMeasurePoints = 10000;
inline constexpr const char* kMeasureChartSection = "Chart";
inline constexpr const char* kMeasureTypeKey = "Type";
inline constexpr size_t kMeasureCoordinateChars = 64;  // a coordinate text holds at most 63 characters

// Reads a measurement file into ini; false when it is missing, not a regular
// file, too large or unreadable.
bool LoadMeasureFile(const std::string& path, pyr::IniFile& ini);

// Writes "Type" into section "Chart", then the keys in order into the shape's
// section, into the file at path (made when missing) keeping its other keys.
// False, with nothing written, when a file exists there that cannot be read,
// or when the write fails.
bool WriteMeasureFile(const std::string& path, int fileType, const char* section,
                      const std::vector<std::pair<std::string, std::string>>& keys);

// "Type" of a loaded file, or -1 when it has none.
int MeasureFileType(const pyr::IniFile& ini);

// The keys of one section, looked up without regard to ASCII case (the first
// of equal keys counts), read in one pass.
class MeasureSection {
public:
    MeasureSection(const pyr::IniFile& ini, std::string_view section);

    bool Exists() const { return exists_; }
    // Integer of a key (profile rules), or def.
    int Int(std::string_view key, int def) const;
    // A coordinate: the key's text (at most 63 characters, "0.000000" when
    // missing) as a number; false when it is not finite.
    bool Coordinate(std::string_view key, double& value) const;

private:
    const std::string* Find(std::string_view key) const;

    bool exists_ = false;
    std::unordered_map<std::string, std::string> values_;
};
