/*
 * Builds the default curve by spacing the fourth power of absolute temperature evenly over raw
 * 0..16383, so DefaultCurveTemperature and DefaultCurveRaw are inverses, and turns its 16384
 * points into version-1000 file bytes.
 */
#include "camera/thermo/DefaultTable.h"

#include "camera/thermo/ThermoTableFile.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kKelvin = 273.15;
constexpr double kLow = -20.0 + kKelvin;
constexpr double kHigh = 150.0 + kKelvin;
constexpr int kTop = 16383;

double Signal(double kelvin) { return kelvin * kelvin * kelvin * kelvin; }

} // namespace

double DefaultCurveTemperature(int raw) {
    const double r = std::clamp(raw, 0, kTop);
    // Raw 0 gives Signal(kLow), which is -20 degrees; raw 16383 gives Signal(kHigh), which is 150
    // degrees.
    const double s = Signal(kLow) + (Signal(kHigh) - Signal(kLow)) * r / kTop;
    return std::pow(s, 0.25) - kKelvin;
}

int DefaultCurveRaw(double temperature) {
    const double k = std::clamp(temperature + kKelvin, kLow, kHigh);
    const double r = (Signal(k) - Signal(kLow)) / (Signal(kHigh) - Signal(kLow)) * kTop;
    // The clamp after rounding keeps the answer inside 0..16383.
    return std::clamp(static_cast<int>(std::lround(r)), 0, kTop);
}

std::vector<ThermoPair> DefaultTablePairs() {
    std::vector<ThermoPair> points(kThermoRawLimit);
    for (int n = 0; n <= kTop; ++n)
        points[static_cast<size_t>(n)] = ThermoPair{n, static_cast<float>(DefaultCurveTemperature(n))};
    return points;
}

std::string DefaultTableFileBytes() { return EncodeThermoTableFile(1, DefaultTablePairs()); }
