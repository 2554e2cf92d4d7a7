/*
 * Implements the labelled-points shape, whose geometry is its own dots_ list guarded by the base
 * class's lock_. Each sample reads one raw 16-bit pixel per point and converts it through the
 * ThermoTable. It then either keeps one reading per point (Live) or appends to each point's
 * readings, with the base's IsSampleDue and NoteSampleTaken deciding and recording the timing.
 * Drawing copies positions under the lock and draws a cross and a haloed label per point without
 * it. Points are saved to and loaded from the "Dot" section of a measurement file without their
 * readings.
 */
#include <cmath>
#include <stdexcept>

#include "camera/thermo/ThermoTable.h"
#include "measure/MeasureFile.h"
#include "measure/Shapes.h"
#include "platform/Number.h"

namespace {

// The cross of a point: from 4 pixels before to 3 after, in a pen 2 wide.
constexpr int32_t kDotCrossBefore = 4;
// Each arm runs from 4 before to 3 after, so a point at screen x 100 draws its horizontal arm from
// 96 to 103.
constexpr int32_t kDotCrossAfter = 3;
constexpr int32_t kDotPenWidth = 2;
constexpr ColorRef kHaloColour = 0x000000;
constexpr const char* kDotSection = "Dot";

} // namespace

size_t CTemperatureDot::DotCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return dots_.size();
}

DotPoint& CTemperatureDot::GetPoint(int index) {
    // A bad index throws std::out_of_range. The reference stays valid only while dots_ is not
    // resized.
    if (index < 0 || size_t(index) >= dots_.size()) throw std::out_of_range("no such point");
    return dots_[size_t(index)];
}

int CTemperatureDot::SetVertex(int index, double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || size_t(index) >= dots_.size()) return 0;
    dots_[size_t(index)].X = x;
    dots_[size_t(index)].Y = y;
    return 1;
}

int CTemperatureDot::AddVertex(double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    DotPoint p;
    p.X = x;
    p.Y = y;
    // Colours cycle by the index the new point will get. Returning 0 tells the caller the shape is
    // not complete, since adding a point never completes it.
    p.Color = DefaultPointColor(dots_.size());
    p.Show = 1;
    dots_.push_back(std::move(p));
    return 0;
}

int CTemperatureDot::HitVertex(double x, double y) const {
    std::lock_guard<std::mutex> hold(lock_);
    // A hit is the first point within kHandleReach on both axes (a square, not a circle); -1 when
    // no point is that close.
    for (size_t i = 0; i < dots_.size(); ++i)
        if (std::fabs(dots_[i].X - x) < kHandleReach && std::fabs(dots_[i].Y - y) < kHandleReach) return int(i);
    return -1;
}

void CTemperatureDot::DrawDots(ImageBuffer& dc, double ox, double oy, double sx, double sy,
                               const std::atomic<int>* goOn) const {
    // The places and colours are taken under the lock and drawn without it:
    // drawing thousands of points takes long, and sampling, hit tests and
    // drags on the user-interface thread take the lock too.
    struct Place {
        double x, y;
        ColorRef colour;
    };
    std::vector<Place> places;
    {
        std::lock_guard<std::mutex> hold(lock_);
        places.reserve(dots_.size());
        for (const DotPoint& p : dots_) places.push_back({p.X, p.Y, p.Color});
    }
    if (places.empty()) return;
    PenKeeper keep(dc);
    ImageCanvas& canvas = dc.Canvas();
    for (size_t i = 0; i < places.size(); ++i) {
        // Checked before each point, so clearing goOn stops the drawing between two points.
        if (goOn && goOn->load(std::memory_order_relaxed) == 0) return;
        const Place& p = places[i];
        const int32_t x = ScreenX(p.x, ox, sx), y = ScreenY(p.y, oy, sy);
        dc.SetPen(kDotPenWidth, p.colour);
        canvas.MoveTo(x - kDotCrossBefore, y);
        canvas.LineTo(x + kDotCrossAfter, y);
        canvas.MoveTo(x, y - kDotCrossBefore);
        canvas.LineTo(x, y + kDotCrossAfter);
        // The label with a black halo: down, right, up, left, then in colour.
        const std::string label = PointLabel(i);
        canvas.Text(x, y + 1, label, kHaloColour);
        canvas.Text(x + 1, y, label, kHaloColour);
        canvas.Text(x, y - 1, label, kHaloColour);
        canvas.Text(x - 1, y, label, kHaloColour);
        canvas.Text(x, y, label, p.colour);
    }
}

void CTemperatureDot::DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const {
    DrawDots(dc, ox, oy, sx, sy);
}

void CTemperatureDot::DrawOutlineWhile(ImageBuffer& dc, double ox, double oy, double sx, double sy,
                                       const std::atomic<int>& goOn) const {
    DrawDots(dc, ox, oy, sx, sy, &goOn);
}

void CTemperatureDot::DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double,
                                     double) const {
    DrawDots(dc, ox, oy, sx, sy);
}

int CTemperatureDot::ComputeStats(const ImageBuffer&, TemperatureSample&, const ThermoTable&) { return 1; }

int CTemperatureDot::TakeSample(const ImageBuffer& frame, uint32_t timeMs, const ThermoTable& table) {
    if (!IsSampleDue(timeMs)) return 0;
    // Only 16-bit frames are read. With any other depth, or an empty frame, every point gets raw
    // 0.
    const bool deep = frame.Bpp() == 16 && !frame.IsEmpty();
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (DotPoint& p : dots_) {
            int32_t raw = 0;
            // Outside the frame reads raw 0, converted like any raw value.
            if (deep && p.X >= 0.0 && p.Y >= 0.0 && p.X < frame.Width() && p.Y < frame.Height()) {
                const int32_t x = int32_t(p.X), y = int32_t(p.Y);
                raw = reinterpret_cast<const uint16_t*>(frame.Row(y))[x];
            }
            // The conversion uses emissivity 1, and each reading keeps a pointer to the table it
            // was converted with.
            const DotReading reading{raw, table.RawToTemperature(uint32_t(raw), 1.0f), timeMs, &table};
            // A live shape keeps exactly one reading per point, overwritten on each sample.
            // Otherwise readings accumulate one per sample, at the same index for every point.
            if (Live && !p.Readings.empty()) {
                p.Readings.front() = reading;
                p.Readings.resize(1);
            } else {
                p.Readings.push_back(reading);
            }
        }
    }
    NoteSampleTaken(timeMs);
    return 1;
}

int CTemperatureDot::ChartScroll(int xmin, int xmax) const {
    if (dots_.empty() || dots_.front().Readings.empty()) return 0;
    const std::vector<DotReading>& r = dots_.front().Readings;
    // The chart span is the first point's reading span in whole seconds.
    return ScrollForSpan((r.back().TimeMs - r.front().TimeMs) / 1000, xmin, xmax);
}

int CTemperatureDot::SaveToFile(const std::string& path) const {
    std::vector<DotPoint> dots;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Readings are not stored: only position, colour and visibility are copied out under the
        // lock.
        for (const DotPoint& p : dots_) dots.push_back({p.X, p.Y, p.Color, p.Show, {}});
    }
    // Too many points, or any non-finite coordinate, writes nothing and returns 0.
    if (dots.size() > size_t(kMaxMeasurePoints)) return 0;
    for (const DotPoint& p : dots)
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return 0;
    std::vector<std::pair<std::string, std::string>> keys;
    keys.emplace_back("Count", std::to_string(dots.size()));
    for (size_t i = 0; i < dots.size(); ++i) {
        const std::string n = std::to_string(i);
        keys.emplace_back("Pos.x_" + n, pyr::FormatDouble("%f", dots[i].X));
        keys.emplace_back("Pos.y_" + n, pyr::FormatDouble("%f", dots[i].Y));
        keys.emplace_back("Color_" + n, std::to_string(int32_t(dots[i].Color)));
        keys.emplace_back("Show_" + n, std::to_string(dots[i].Show));
    }
    return WriteMeasureFile(path, FileTypeDot, kDotSection, keys) ? 1 : 0;
}

int CTemperatureDot::LoadFromFile(const std::string& path) {
    pyr::IniFile ini;
    if (!LoadMeasureFile(path, ini)) return 0;
    // A missing section or key reads as its default: no points.
    const MeasureSection keys(ini, kDotSection);
    // A negative Count reads as 0, and a count above kMaxMeasurePoints rejects the file.
    const int count = std::max(keys.Int("Count", 0), 0);
    if (count > kMaxMeasurePoints) return 0;
    std::vector<DotPoint> dots(static_cast<size_t>(count));
    for (size_t i = 0; i < dots.size(); ++i) {
        const std::string n = std::to_string(i);
        DotPoint& p = dots[i];
        // A missing or bad coordinate fails the whole load. dots_ is replaced only after every
        // point has parsed, so a failed load leaves the current points untouched.
        if (!keys.Coordinate("Pos.x_" + n, p.X) || !keys.Coordinate("Pos.y_" + n, p.Y)) return 0;
        p.Color = ColorRef(keys.Int("Color_" + n, int(DefaultPointColor(i))));
        p.Show = keys.Int("Show_" + n, 1);
    }
    std::lock_guard<std::mutex> hold(lock_);
    dots_ = std::move(dots);
    return 1;
}
