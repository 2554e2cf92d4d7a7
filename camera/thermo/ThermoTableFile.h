// Thermo table files: the raw-to-temperature calibration of a camera.
//
// Layouts (all little-endian; a point is int32 raw + float32 degrees Celsius):
//   "QUORIN THERMO TABLE 1000": int32 count at 24, points from 28
//   "QUORIN THERMO TABLE 2000": int32 N at 24, N int32 file offsets from 28; each
//                               table at its offset: int32 count, then points
//   "QUORIN THERMO TABLE 3000": bytes 24..27 unused, int32 count at 28, points from 32
//   "QUORIN THERMO TABLE 4000": five floats at 24..43 (two unused, reference internal
//                               temperature, drift slope, drift intercept),
//                               int32 count at 44, points from 48
//   headerless (no magic):      int32 count at 0, points from 4
// count runs from 1 to 16384. A table with a magic lists the temperatures of raw
// values 0, 1, 2, ... in order; a headerless table lists calibration points in
// rising raw order, between which the lookup is interpolated. The reader goes by
// the content, whatever the extension (".pyt", ".dat", ".cds", ".datx").
#pragma once

#include "camera/thermo/ThermoTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kThermoMagicLength = 24;
inline constexpr const char* kThermoTableExtensions = "*.pyt;*.dat;*.cds;*.datx";

// One table as read from a file.
struct ThermoTableFile {
    int32_t version = 0;  // 1..4 for a magic, 0 for a headerless file
    float header4[5] = {0, 0, 0, 0, 0};
    std::vector<ThermoPair> points;
};

// The magic of version 1..4 ("QUORIN THERMO TABLE 1000" ...), 24 characters.
std::string ThermoTableMagic(int version);
// The version whose magic the first 24 bytes hold, or 0.
int ThermoTableVersionOf(const uint8_t* data, size_t size);

// Parses a table file held in memory. tableIndex selects the table of a
// version-2000 file (ignored otherwise). False when the file is too short for its
// header, the index or an offset is out of range, the count is outside 1..16384,
// or the points do not fit in the file. Nothing outside [data, data + size) is read.
bool ParseThermoTableFile(const uint8_t* data, size_t size, int32_t tableIndex, ThermoTableFile& out);

// Writers (for the table tool and for tests).
// version 1, 3 or 4 with a magic, 0 headerless; header4 is used by version 4 only.
std::string EncodeThermoTableFile(int version, const std::vector<ThermoPair>& points,
                                  const float* header4 = nullptr);
// A version-2000 file holding several tables.
std::string EncodeThermoTableFileV2000(const std::vector<std::vector<ThermoPair>>& tables);
