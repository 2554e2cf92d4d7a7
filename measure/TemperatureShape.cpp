/*
 * Holds what all measurement shapes share: the vertex list points_ under lock_, the sample history
 * and its timing, chart scrolling, and saving and loading area shapes in a measurement file
 * section. TakeSample asks IsSampleDue, lets the subclass fill a TemperatureSample through
 * ComputeStats, stores the sample, and only then calls NoteSampleTaken, which updates the timing
 * the next due test reads. Geometry changes call GeometryChanged under the lock, so subclasses can
 * drop cached masks. Small helpers give point colours, labels and the tool for a shape type.
 */
#include "measure/TemperatureShape.h"

#include "capture/ViewGeometry.h"

#include <cmath>
#include <limits>

#include "app/LumekApp.h"
#include "measure/MeasureFile.h"
#include "platform/Number.h"

namespace {

constexpr std::array<ColorRef, kPointColourCount> kPointColours = {
    0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFF80FF, 0xFFFF80, 0x80FFFF,
    0x00FF80, 0x80FF80, 0x80FF00, 0xFF0080, 0xFF8080, 0xFF8000, 0x0080FF, 0x8080FF, 0x8000FF,
    0x00FF40, 0x40FF40, 0x40FF00, 0xFF0040, 0xFF4040, 0xFF4000, 0x0040FF, 0x4040FF,
};

} // namespace

int ShapeTool(int32_t typeCode) {
    switch (typeCode) {
    case ShapeTypeDot: return ToolDot;
    case ShapeTypeCrossLine: return ToolCrossLine;
    case ShapeTypeRect: return ToolRect;
    case ShapeTypeCircle: return ToolCircle;
    case ShapeTypePolygon: return ToolPolygon;
    default: return ToolNone;
    }
}

// Colours repeat every kPointColourCount points.
ColorRef DefaultPointColor(size_t n) { return kPointColours[n % kPointColourCount]; }

std::string PointLabel(size_t i) {
    std::string label = MeasureLabelTable[i % kPointLabelCount];
    // After the first round of labels a round number is appended: an index equal to the label
    // count plus 2 gives the third label followed by 2.
    if (i >= kPointLabelCount) label += std::to_string(i / kPointLabelCount + 1);
    return label;
}

CTemperatureBase::~CTemperatureBase() = default;

PenKeeper::PenKeeper(ImageBuffer& dc) : dc_(dc), had_(dc.HasPen()), pen_(dc.Pen()) {}
PenKeeper::~PenKeeper() {
    // The pen is put back only when the buffer had one on entry.
    if (had_) dc_.SetStyledPen(pen_.style, pen_.width, pen_.colour);
}

int32_t CTemperatureBase::PixelCoord(double v) {
    constexpr double kLimit = 1 << 30;
    // Negated comparisons make NaN clamp to the low limit. 1.5e9 clamps to 1073741824, and 2.9
    // becomes 2 by truncation.
    if (!(v > -kLimit)) return -(1 << 30);
    if (!(v < kLimit)) return 1 << 30;
    return int32_t(v);
}

int32_t CTemperatureBase::ScreenX(double x, double ox, double sx) { return ScreenOffset((x - ox) * sx); }
int32_t CTemperatureBase::ScreenY(double y, double oy, double sy) { return ScreenOffset((y - oy) * sy); }

std::vector<ShapePoint> CTemperatureBase::Points() const {
    std::lock_guard<std::mutex> hold(lock_);
    return points_;
}

size_t CTemperatureBase::PointCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return points_.size();
}

void CTemperatureBase::ClearHistory() {
    history_.clear();
    // With hasFirstSample_ cleared, the next sample is always due and restarts the timing as the
    // first.
    hasFirstSample_ = false;
    elapsedAtLast_ = 0;
    FirstTime = LastTime = 0;
    SampleCount = 0;
}

int CTemperatureBase::SetVertex(int index, double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || size_t(index) >= points_.size()) return 0;
    points_[size_t(index)] = {x, y};
    // Called while lock_ is held, so an override must not take lock_ again (std::mutex is not
    // recursive).
    GeometryChanged();
    return 1;
}

int CTemperatureBase::HitVertex(double x, double y) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < points_.size(); ++i)
        if (std::fabs(points_[i].x - x) < kHandleReach && std::fabs(points_[i].y - y) < kHandleReach)
            return int(i);
    return -1;
}

int CTemperatureBase::Fill(const ImageBuffer&) { return 1; }

bool CTemperatureBase::IsSampleDue(uint32_t timeMs) const {
    if (Live || !hasFirstSample_) return true;
    // Time since the newest sample, read as a signed 32-bit step so that the
    // millisecond clock may wrap; the sum since the first sample is 64-bit.
    const int64_t elapsed = elapsedAtLast_ + int64_t(int32_t(timeMs - LastTime));
    return SampleCount * int64_t(IntervalMs) <= elapsed;
}

void CTemperatureBase::NoteSampleTaken(uint32_t timeMs) {
    if (!hasFirstSample_) {
        hasFirstSample_ = true;
        FirstTime = timeMs;
        FirstClock = pyr::LocalTimeNow();
        elapsedAtLast_ = 0;
    } else {
        // A wrapped clock still gives a small step: LastTime 0xFFFFFF00 and timeMs 0x100 give 512.
        const int32_t step = int32_t(timeMs - LastTime);
        elapsedAtLast_ += step;
        // Times are read as ms after the first (unsigned): they ascend while
        // no step goes back and the span stays within 32 bits.
        if (step < 0 || elapsedAtLast_ > int64_t(UINT32_MAX)) timesInOrder_ = false;
    }
    ++SampleCount;
    LastTime = timeMs;
}

int CTemperatureBase::TakeSample(const ImageBuffer& frame, uint32_t timeMs, const ThermoTable& table) {
    if (!IsSampleDue(timeMs)) return 0;
    TemperatureSample sample;
    sample.TimeMs = timeMs;
    sample.Table = &table;
    ComputeStats(frame, sample, table);
    if (Live) {
        if (history_.empty())
            history_.push_back(sample);
        else
            history_.front() = sample;
        history_.resize(1);
        // Live peaks only take values within RawLow..RawHigh, so out-of-range readings never move
        // them.
        if (sample.RawMax >= RawLow && sample.RawMax <= RawHigh && sample.RawMax > PeakMax) PeakMax = sample.RawMax;
        if (sample.RawMin >= RawLow && sample.RawMin <= RawHigh && sample.RawMin < PeakMin) PeakMin = sample.RawMin;
    } else {
        history_.push_back(sample);
    }
    NoteSampleTaken(timeMs);
    return 1;
}

int CTemperatureBase::ChartScroll(int xmin, int xmax) const {
    if (history_.empty()) return 0;
    return ScrollForSpan((history_.back().TimeMs - history_.front().TimeMs) / 1000, xmin, xmax);
}

int CTemperatureBase::ScrollForSpan(int64_t span, int xmin, int xmax) {
    if (!(xmin < span && span < xmax)) return 0;
    // Scrolls so the newest time sits three quarters across. With xmin 0 and xmax 100, a span of
    // 90 gives w 75 and a shift of 15. A span of 50 gives a negative shift and so 0, and a span
    // outside the open range xmin..xmax gives 0.
    const int64_t w = (int64_t(xmax) - xmin) * 3 / 4;
    const int64_t shift = span - xmin - w;
    return shift > 0 ? int(shift) : 0;
}

// ---------------------------------------------------------------------------
// Measurement files

bool CTemperatureBase::StorablePoints(const std::vector<ShapePoint>& points) {
    for (const ShapePoint& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

namespace {

const char* const kSeriesKeys[6] = {"Min.Color", "Max.Color", "Avg.Color", "Min.Show", "Max.Show", "Avg.Show"};

std::string IndexedKey(const char* stem, size_t i) { return stem + std::to_string(i); }

} // namespace

int CTemperatureBase::SaveAreaShape(const std::string& path, int32_t fileType, const char* section,
                                    int requiredPoints) const {
    const std::vector<ShapePoint> points = Points();
    // A non-negative requiredPoints must equal the point count, else 0 is returned, and then no
    // Count key is written. A negative one writes Count for a variable count.
    if (requiredPoints >= 0 && points.size() != size_t(requiredPoints)) return 0;
    if (points.size() > size_t(kMaxMeasurePoints) || !StorablePoints(points)) return 0;
    std::vector<std::pair<std::string, std::string>> keys;
    if (requiredPoints < 0) keys.emplace_back("Count", std::to_string(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        keys.emplace_back(IndexedKey("Pos.x_", i), pyr::FormatDouble("%f", points[i].x));
        keys.emplace_back(IndexedKey("Pos.y_", i), pyr::FormatDouble("%f", points[i].y));
    }
    const int64_t series[6] = {MinColor, MaxColor, AvgColor, MinShow, MaxShow, AvgShow};
    // The six series values are written in the order of kSeriesKeys, colours first, as 32-bit
    // integers.
    for (int k = 0; k < 6; ++k) keys.emplace_back(kSeriesKeys[k], std::to_string(int32_t(series[k])));
    return WriteMeasureFile(path, fileType, section, keys) ? 1 : 0;
}

int CTemperatureBase::LoadAreaShape(const std::string& path, const char* section, int fixedPoints) {
    pyr::IniFile ini;
    if (!LoadMeasureFile(path, ini)) return 0;
    // A missing section or key reads as its default: coordinates 0, no vertices.
    const MeasureSection keys(ini, section);
    const int count = fixedPoints >= 0 ? fixedPoints : std::max(keys.Int("Count", 0), 0);
    if (count > kMaxMeasurePoints) return 0;
    std::vector<ShapePoint> points(static_cast<size_t>(count));
    for (size_t i = 0; i < points.size(); ++i) {
        if (!keys.Coordinate(IndexedKey("Pos.x_", i), points[i].x)) return 0;
        if (!keys.Coordinate(IndexedKey("Pos.y_", i), points[i].y)) return 0;
    }

    ColorRef* colours[3] = {&MinColor, &MaxColor, &AvgColor};
    int32_t* shows[3] = {&MinShow, &MaxShow, &AvgShow};
    // Series keys missing from the file keep the shape's current colours and visibility. These are
    // set before the lock is taken, and only the points are replaced under it.
    for (int k = 0; k < 3; ++k) *colours[k] = ColorRef(keys.Int(kSeriesKeys[k], int(*colours[k])));
    for (int k = 0; k < 3; ++k) *shows[k] = keys.Int(kSeriesKeys[3 + k], *shows[k]);

    std::lock_guard<std::mutex> hold(lock_);
    points_ = std::move(points);
    GeometryChanged();
    return 1;
}
