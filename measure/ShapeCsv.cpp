/*
 * Turns a shape's sample history into CSV text and writes it with pyr::ReplaceFileContents.
 * CsvTimeText picks a TimeFormatTable entry by format number and fills it with hours, minutes and
 * seconds split from the elapsed seconds. CsvTemperatureText renders one temperature cell. The
 * area shapes' export writes one row per history sample, while the points' export writes a header
 * of point labels and then one row per reading of the first point. Both exports return 1 when the
 * file was replaced, and 0 when there is no data or the write fails.
 */
#include "measure/ShapeCsv.h"

#include <cmath>

#include "app/LumekApp.h"
#include "camera/thermo/ThermoTable.h"
#include "measure/Shapes.h"
#include "platform/FileAccess.h"
#include "platform/Number.h"

namespace {

constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;

// Entries of TimeFormatTable.
enum TimeText : size_t {
    kHoursMinutesSeconds = 0,
    kMinutesSeconds = 1,
    kSeconds = 2,
    kClockHms = 3,
    kClockMs = 4,
    kPlainSeconds = 5,
    kElapsedWord = 6,
    kAreaHeader = 7,
};

std::string Format1(TimeText entry, uint32_t a) {
    return pyr::FormatC(TimeFormatTable[entry].c_str(), int(a));
}
std::string Format2(TimeText entry, uint32_t a, uint32_t b) {
    return pyr::FormatC(TimeFormatTable[entry].c_str(), int(a), int(b));
}
std::string Format3(TimeText entry, uint32_t a, uint32_t b, uint32_t c) {
    return pyr::FormatC(TimeFormatTable[entry].c_str(), int(a), int(b), int(c));
}

std::string WordsMinutesSeconds(uint32_t d) {
    // Up to 60 s inclusive stays in seconds. 61 gives 1 and 1 for the minutes-and-seconds entry,
    // and 150 gives 2 and 30.
    if (d < kSecondsPerMinute + 1) return Format1(kSeconds, d);
    return Format2(kMinutesSeconds, d / kSecondsPerMinute, d % kSecondsPerMinute);
}

} // namespace

std::string CsvTimeText(uint32_t d, int format) {
    switch (format) {
    case 0:
        // Only spans strictly over an hour take the hours entry: 3661 gives 1, 1, 1. Exactly 3600
        // falls through and gives 60 minutes and 0 seconds.
        if (d > kSecondsPerHour)
            return Format3(kHoursMinutesSeconds, d / kSecondsPerHour, (d % kSecondsPerHour) / kSecondsPerMinute,
                           d % kSecondsPerMinute);
        return WordsMinutesSeconds(d);
    case 1: return WordsMinutesSeconds(d);
    case 2: return Format1(kSeconds, d);
    case 3:
        return Format3(kClockHms, d / kSecondsPerHour, (d % kSecondsPerHour) / kSecondsPerMinute, d % kSecondsPerMinute);
    case 4: return Format2(kClockMs, d / kSecondsPerMinute, d % kSecondsPerMinute);
    case 5: return Format1(kPlainSeconds, d);
    default: return std::string();
    }
}

std::string CsvTemperatureText(float value, int unit) {
    if (value == kNoTemperature) return kCsvMissing;
    switch (unit) {
    case kCsvUnitWhole: {
        // Truncation goes toward zero, so -3.7 prints -3 and 3.7 prints 3. An infinite or NaN
        // value, or one larger than a billion in size, prints the missing mark instead of being
        // cast to int.
        const double t = std::trunc(double(value));
        if (!std::isfinite(t) || std::fabs(t) > 1e9) return kCsvMissing;
        return pyr::FormatC("%d", int(t));
    }
    case kCsvUnitTenth: return pyr::FormatDouble("%.1f", value);
    default: return std::string();
    }
}

// ---------------------------------------------------------------------------
// The shapes' exports

int CTemperatureBase::ExportCsv(const std::string& path, const ThermoTable*, float, int unit, int format) const {
    if (history_.empty()) return 0;
    std::string text = TimeFormatTable[kAreaHeader];
    const uint32_t t0 = history_.front().TimeMs;
    for (const TemperatureSample& s : history_) {
        // Elapsed time is measured from the first sample and cut to whole seconds, so a sample
        // 12500 ms after it gets 12. Columns follow the time in the order average, maximum,
        // minimum.
        const uint32_t d = (s.TimeMs - t0) / 1000;
        text += CsvTimeText(d, format);
        text += ',';
        text += CsvTemperatureText(s.TempAvg, unit);
        text += ',';
        text += CsvTemperatureText(s.TempMax, unit);
        text += ',';
        text += CsvTemperatureText(s.TempMin, unit);
        text += "\r\n";
    }
    return pyr::ReplaceFileContents(path, text) ? 1 : 0;
}

int CTemperatureDot::ExportCsv(const std::string& path, const ThermoTable*, float, int unit, int format) const {
    // The point list changes only on this thread; the lock guards it against readers elsewhere.
    const std::vector<DotPoint>& dots = dots_;
    if (dots.empty() || dots.front().Readings.empty()) return 0;
    std::string text = TimeFormatTable[kElapsedWord];
    for (size_t i = 0; i < dots.size(); ++i) {
        text += ',';
        text += PointLabel(i);
    }
    text += "\r\n";
    const std::vector<DotReading>& first = dots.front().Readings;
    const uint32_t t0 = first.front().TimeMs;
    // Rows follow the first point's readings and use its times. Readings a point has beyond the
    // first point's count are left out.
    for (size_t j = 0; j < first.size(); ++j) {
        text += CsvTimeText((first[j].TimeMs - t0) / 1000, format);
        for (const DotPoint& p : dots) {
            text += ',';
            // A point with fewer readings than the first leaves its cell missing.
            text += j < p.Readings.size() ? CsvTemperatureText(p.Readings[j].Temp, unit) : kCsvMissing;
        }
        text += "\r\n";
    }
    return pyr::ReplaceFileContents(path, text) ? 1 : 0;
}
