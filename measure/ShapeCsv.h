// Shape CSV: the history of a shape as text, one line per sample, with the
// elapsed time in one of six formats (TimeFormatTable) and the temperatures
// in whole degrees or with one decimal; UTF-8 without a byte-order mark,
// lines ending in CR LF. A file is replaced whole or not at all.
//
// Threads: any thread; reads TimeFormatTable, which is fixed after start-up.
#pragma once

#include <cstdint>
#include <string>

// Chart.Format values: 0 h/min/s words over an hour, else as 1; 1 min/s words
// over 60 s, else seconds; 2 seconds; 3 h:m:s; 4 m:s; 5 plain seconds.
inline constexpr int kCsvTimeFormatCount = 6;
// Chart.Min.TUnit values.
inline constexpr int kCsvUnitWhole = 0;
inline constexpr int kCsvUnitTenth = 1;
// Written for a missing temperature.
inline constexpr const char* kCsvMissing = "---";

// The time text of d elapsed seconds; empty for an unknown format.
std::string CsvTimeText(uint32_t seconds, int format);
// A temperature cell: "---" for exactly -999, else "%d" of the truncated value
// (unit 0) or "%.1f" (unit 1); empty for any other unit.
std::string CsvTemperatureText(float value, int unit);
