// The default raw-to-temperature table the program ships ("TableLo.pyt" in the
// program's folder) and the simulated cameras use.
//
// The curve is smooth and rises over the whole 14-bit range, from -20 degrees C at
// raw 0 to 150 degrees C at raw 16383. It follows the way a bolometer's signal
// grows with the fourth power of the scene's absolute temperature: the raw value
// is proportional to (T + 273.15)^4 - (253.15)^4, so a count is worth about
// 0.026 degrees at the cold end and about 0.006 degrees at the hot end.
#pragma once

#include "camera/thermo/ThermoTable.h"

#include <string>
#include <vector>

inline constexpr const char* kDefaultTableName = "TableLo.pyt";
inline constexpr const char* kDefaultTableAltName = "TableLo.dat";
inline constexpr float kDefaultTableMinimum = -20.0f;
inline constexpr float kDefaultTableMaximum = 150.0f;

// Temperature of a raw value on the default curve (raw 0..16383).
double DefaultCurveTemperature(int raw);
// Raw value on the default curve whose temperature is nearest to t, clamped to 0..16383.
int DefaultCurveRaw(double temperature);
// The 16384 points of the default table: (n, temperature of raw n).
std::vector<ThermoPair> DefaultTablePairs();
// The default table's file bytes (version-1000 layout).
std::string DefaultTableFileBytes();
