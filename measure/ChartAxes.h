// The arithmetic of the curve chart: its axis ranges, the label steps of both
// axes and their texts, the mouse zones of the client area and the pan and
// stretch drags. The chart window draws with it; nothing here draws.
//
// Threads: plain functions of their arguments, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/PixelOp.h"

// What a curve chart shows: temperatures YMin to YMax in tenths of a degree,
// times XMin to XMax in seconds since the first sample.
struct ChartRanges {
    int32_t YMin = 0;
    int32_t YMax = 1000;
    int32_t XMin = 0;
    int32_t XMax = 120;
    bool operator==(const ChartRanges&) const = default;
};

// A stretch never brings the ends of an axis closer than this (seconds, tenths).
inline constexpr int32_t kChartMinSpan = 2;
// No axis end goes beyond this, however far it is dragged.
inline constexpr int32_t kChartRangeLimit = 100000000;
// Temperature labels keep this many pixels between them beyond their height;
// time labels as much beside their width.
inline constexpr int32_t kTemperatureLabelGap = 5;
inline constexpr int32_t kTimeLabelGap = 10;

// The step of the temperature labels in tenths of a degree for labels
// textHeight pixels high at sy pixels per tenth: 1, or the tenths the labels
// need rounded up, and above 10 a multiple of 10.
int32_t TemperatureLabelStep(int32_t textHeight, double sy);
// The label of m tenths: "%.0f" of m / 10 when the step is a multiple of 10,
// else "%.1f".
std::string TemperatureLabel(int32_t m, int32_t step);

// The step of the time labels in tenths of a second: Chart.Min.Time seconds
// (half a second for 0), times 60 in minutes (timeUnit 1), widened until a
// label textWidth pixels wide fits at sx pixels per second. 0 when no labels
// can be drawn (a negative Chart.Min.Time, which is refused, or no scale).
int32_t TimeLabelStep(int32_t minTime, int32_t timeUnit, int32_t textWidth, double sx);
// The label of p tenths of a second: in seconds "%.1f" at a half second, else
// "%d"; in minutes "%.1f" at a half minute, else "%d".
std::string TimeLabel(int64_t p, int32_t timeUnit);

// The mouse zones of the curve chart's client area (cx by cy): 0 outside,
// 2 the plot, 3 the legend, 4 the time axis, 5 the temperature axis, 1 the rest.
enum ChartZone : int32_t {
    ZoneOutside = 0,
    ZoneOther = 1,
    ZonePlot = 2,
    ZoneLegend = 3,
    ZoneTimeAxis = 4,
    ZoneTemperatureAxis = 5,
};
int32_t ChartZoneAt(const PixRect& plot, int32_t cx, int32_t cy, int32_t x, int32_t y);
// The rectangle of a zone (for the drag's "left its zone" test and the highlights).
PixRect ChartZoneRect(const PixRect& plot, int32_t cx, int32_t cy, int32_t zone);

// The plot rectangle for a client area of cx by cy and a legend that wide.
PixRect ChartPlotRect(int32_t cx, int32_t cy, int32_t legendWidth);
// Legend widths: Japanese and Chinese, English.
inline constexpr int32_t kLegendWidthNarrow = 80;
inline constexpr int32_t kLegendWidthEnglish = 170;

// The drags, from the ranges at the press. (pressX, pressY) and (x, y) are
// relative to the plot's left and top edges; w and h are the plot's size.
// Pan: the picture follows the mouse by whole seconds and tenths.
ChartRanges PanChart(const ChartRanges& saved, int32_t w, int32_t h, double pressX, double pressY, int32_t x,
                     int32_t y);
// Stretch the time axis about XMin: the time under the press moves under the mouse.
ChartRanges StretchTimeAxis(const ChartRanges& saved, int32_t w, double pressX, int32_t x);
// Stretch the temperature axis about YMin: the temperature under the press
// moves under the mouse.
ChartRanges StretchTemperatureAxis(const ChartRanges& saved, int32_t h, double pressY, int32_t y);
