/*
 * Computes the chart's axis label spacing and text, its screen layout zones, and the new value
 * ranges that a mouse drag gives. The step functions turn a text size and a pixels-per-unit scale
 * into a step in range units, and the label functions format positions at that step. Temperature
 * values are shown divided by ten, and time positions are tenths of a second. ChartPlotRect places
 * the plot inside the client area, and ChartZoneRect and ChartZoneAt divide that area for hit
 * testing. PanChart and the two Stretch functions derive new ranges from those saved at the press,
 * kept within kChartRangeLimit.
 */
#include "measure/ChartAxes.h"

#include <algorithm>
#include <cmath>

#include "platform/Number.h"

namespace {

constexpr int32_t kTenthsPerSecond = 10;
constexpr int32_t kHalfSecondTenths = 5;
constexpr int32_t kSecondsPerMinute = 60;
constexpr int32_t kMinuteUnit = 1;

// A double kept inside the ranges' limits, truncated toward zero.
int32_t ClampEnd(double v) {
    // The negated comparisons also send NaN to the lower limit.
    if (!(v > -kChartRangeLimit)) return -kChartRangeLimit;
    if (!(v < kChartRangeLimit)) return kChartRangeLimit;
    return int32_t(v);
}

bool Inside(const PixRect& r, int32_t x, int32_t y) {
    // Half-open: a point on the right or bottom edge is outside.
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

} // namespace

int32_t TemperatureLabelStep(int32_t textHeight, double sy) {
    if (!(sy > 0.0)) return 0;
    // g is the number of range units that one label's height plus the gap spans at sy pixels per
    // unit.
    const double g = (textHeight + kTemperatureLabelGap) / sy;
    if (g <= 1.0) return 1;
    int64_t s = g < kChartRangeLimit ? int64_t(g) + 1 : kChartRangeLimit;
    // Steps above 10 are rounded up to a multiple of 10: a g of 23.4 gives 24 and then 30, while
    // 7.2 gives 8.
    if (s > 10 && s % 10 != 0) s = (s / 10 + 1) * 10;
    return int32_t(s);
}

std::string TemperatureLabel(int32_t m, int32_t step) {
    // Steps that are multiples of 10 land on whole values and need no decimal: m 250 with step 30
    // shows "25", while m 255 with step 5 shows "25.5".
    const char* format = step % 10 != 0 ? "%.1f" : "%.0f";
    return pyr::FormatDouble(format, m / 10.0);
}

int32_t TimeLabelStep(int32_t minTime, int32_t timeUnit, int32_t textWidth, double sx) {
    if (minTime < 0 || !(sx > 0.0) || !std::isfinite(sx)) return 0;
    // u starts as the base step in tenths of a second: 5 for a minimum of 0, otherwise the minimum
    // seconds times 10, then times 60 for minutes.
    int64_t u = minTime == 0 ? kHalfSecondTenths : int64_t(minTime) * kTenthsPerSecond;
    if (timeUnit == kMinuteUnit) u *= kSecondsPerMinute;
    // q compares the pixels a label needs with the pixels one step spans. With u 10 and sx 20, a
    // step spans 20 px, so a label needing 50 px gives q 2.5 and u becomes 10 × 3 = 30.
    const double q = (textWidth + kTimeLabelGap) / (double(u) / kTenthsPerSecond * sx);
    if (q > 1.0) u *= q < kChartRangeLimit ? int64_t(q) + 1 : int64_t(kChartRangeLimit);
    return int32_t(std::min<int64_t>(u, int64_t(kChartRangeLimit) * kTenthsPerSecond / 10));
}

std::string TimeLabel(int64_t p, int32_t timeUnit) {
    if (timeUnit == kMinuteUnit) {
        constexpr int64_t kMinute = int64_t(kSecondsPerMinute) * kTenthsPerSecond;
        // Only a position exactly half a minute past a whole minute shows a decimal: 900 tenths
        // gives "1.5" and 1200 gives "2". Other positions are cut down to whole minutes.
        if (p % kMinute == kMinute / 2) return pyr::FormatDouble("%.1f", double(p) / kMinute);
        return pyr::FormatC("%lld", static_cast<long long>(p / kMinute));
    }
    if (p % kTenthsPerSecond == kHalfSecondTenths) return pyr::FormatDouble("%.1f", double(p) / kTenthsPerSecond);
    return pyr::FormatC("%lld", static_cast<long long>(p / kTenthsPerSecond));
}

PixRect ChartPlotRect(int32_t cx, int32_t cy, int32_t legendWidth) {
    constexpr int32_t kLeft = 50, kTop = 10, kBottomMargin = 50;
    return PixRect{kLeft, kTop, cx - legendWidth, cy - kBottomMargin};
}

PixRect ChartZoneRect(const PixRect& plot, int32_t cx, int32_t cy, int32_t zone) {
    const int32_t w = plot.right - plot.left, h = plot.bottom - plot.top;
    switch (zone) {
    case ZonePlot: return plot;
    case ZoneLegend: return PixRect{plot.right, plot.top, cx, cy};
    // The axis zones leave out the corner by the origin. The time zone starts a tenth of the plot
    // width right of the plot's left edge, and the temperature zone ends a tenth of its height
    // above the bottom.
    case ZoneTimeAxis: return PixRect{plot.left + w / 10, plot.bottom, plot.right, cy};
    case ZoneTemperatureAxis: return PixRect{0, plot.top, plot.left, plot.bottom - h / 10};
    case ZoneOther: return PixRect{0, 0, cx, cy};
    default: return PixRect{};
    }
}

int32_t ChartZoneAt(const PixRect& plot, int32_t cx, int32_t cy, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= cx || y >= cy) return ZoneOutside;
    // Zones are tried in this order and the first rectangle containing the point wins. A point in
    // the client area but in none of them is ZoneOther.
    for (int32_t zone : {ZonePlot, ZoneLegend, ZoneTimeAxis, ZoneTemperatureAxis})
        if (Inside(ChartZoneRect(plot, cx, cy, zone), x, y)) return zone;
    return ZoneOther;
}

ChartRanges PanChart(const ChartRanges& saved, int32_t w, int32_t h, double pressX, double pressY, int32_t x,
                     int32_t y) {
    ChartRanges r = saved;
    const int64_t xs = int64_t(saved.XMax) - saved.XMin, ys = int64_t(saved.YMax) - saved.YMin;
    if (w <= 0 || h <= 0 || xs <= 0 || ys <= 0) return r;
    // Pixel drags become range units. With w 500 and a span of 1000, each pixel is 2 units, so a
    // 40-pixel drag to the right gives dx 80 and lowers XMin by 80. Screen y grows downward, so
    // dragging down raises the Y range.
    const int32_t dx = ClampEnd((x - pressX) / (double(w) / double(xs)));
    const int32_t dy = ClampEnd((y - pressY) / (double(h) / double(ys)));
    // Both ends move together, so the spans stay as they were.
    const int64_t xmin = std::clamp<int64_t>(int64_t(saved.XMin) - dx, -kChartRangeLimit, kChartRangeLimit - xs);
    const int64_t ymin = std::clamp<int64_t>(int64_t(saved.YMin) + dy, -kChartRangeLimit, kChartRangeLimit - ys);
    // The clamp keeps xmin + xs within kChartRangeLimit, so the upper end never passes the limit
    // either.
    r.XMin = int32_t(xmin);
    r.XMax = int32_t(xmin + xs);
    r.YMin = int32_t(ymin);
    r.YMax = int32_t(ymin + ys);
    return r;
}

ChartRanges StretchTimeAxis(const ChartRanges& saved, int32_t w, double pressX, int32_t x) {
    ChartRanges r = saved;
    const int64_t xs = int64_t(saved.XMax) - saved.XMin;
    if (w <= 0 || xs <= 0) return r;
    // The mouse at or left of the axis' start would divide by nothing: it counts as one pixel in.
    const double to = std::max(x, 1);
    // seconds is the value at the press point, measured from XMin, and the new span puts that
    // value under x. With w 500 and span 1000, a press at 250 (500 units) released at 125 gives
    // 500 × 500 / 125 = 2000.
    const double seconds = pressX / (double(w) / double(xs));
    const int64_t span = ClampEnd(seconds * w / to);
    // Only XMax moves. The span is held at least kChartMinSpan, and the upper bound is lifted to
    // XMin + kChartMinSpan when that exceeds the limit, so the clamp's bounds stay in order.
    r.XMax = int32_t(std::clamp<int64_t>(int64_t(saved.XMin) + span, int64_t(saved.XMin) + kChartMinSpan,
                                         std::max<int64_t>(kChartRangeLimit, int64_t(saved.XMin) + kChartMinSpan)));
    return r;
}

ChartRanges StretchTemperatureAxis(const ChartRanges& saved, int32_t h, double pressY, int32_t y) {
    ChartRanges r = saved;
    const int64_t ys = int64_t(saved.YMax) - saved.YMin;
    if (h <= 0 || ys <= 0) return r;
    const double to = std::max(h - y, 1);  // pixels above the axis' start
    // Measured from the bottom: with h 400 and span 200, a press at y 200 is 200 px up, or 100
    // units, and releasing at y 300 (100 px up) gives 100 × 400 / 100 = 400.
    const double tenths = (h - pressY) / (double(h) / double(ys));
    const int64_t span = ClampEnd(tenths * h / to);
    r.YMax = int32_t(std::clamp<int64_t>(int64_t(saved.YMin) + span, int64_t(saved.YMin) + kChartMinSpan,
                                         std::max<int64_t>(kChartRangeLimit, int64_t(saved.YMin) + kChartMinSpan)));
    return r;
}
