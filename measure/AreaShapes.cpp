// The cross line, rectangle and polygon; the circle is in CircleShape.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "measure/Shapes.h"

namespace {

// The cross line is drawn across a 640 by 480 picture, whatever the view's origin.
constexpr double kCrossDrawWidth = 640.0;
constexpr double kCrossDrawHeight = 480.0;

// Section names for the shape files; the load and save calls below pass 1 point for the cross
// line, 2 for the rectangle and -1 for the polygon.
constexpr const char* kCrossLineSection = "CrossLine";
constexpr const char* kRectSection = "Rect";
constexpr const char* kPolygonSection = "Polygon";

// In the polygon mask 0 marks inside, so memchr can find where each inside run begins.
constexpr uint8_t kMaskOutside = 255;
constexpr uint8_t kMaskInside = 0;

} // namespace

// ---------------------------------------------------------------------------
// Cross line

int CTemperatureCrossLine::AddVertex(double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the first vertex is kept; later clicks change nothing, and every call returns 1.
    if (points_.empty()) {
        points_.push_back({x, y});
        GeometryChanged();
    }
    return 1;
}

// The position uses the view's origin, but the line ends use origin 0, so the cross always spans
// the whole 640 by 480 picture scaled by sx and sy.
void CTemperatureCrossLine::DrawCross(ImageBuffer& dc, double x, double y, double ox, double oy, double sx,
                                      double sy) const {
    ImageCanvas& canvas = dc.Canvas();
    const int32_t px = ScreenX(x, ox, sx), py = ScreenY(y, oy, sy);
    canvas.MoveTo(px, 0);
    canvas.LineTo(px, ScreenY(kCrossDrawHeight, 0.0, sy));
    canvas.MoveTo(0, py);
    canvas.LineTo(ScreenX(kCrossDrawWidth, 0.0, sx), py);
}

void CTemperatureCrossLine::DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.empty()) return;
    DrawCross(dc, points_[0].x, points_[0].y, ox, oy, sx, sy);
}

void CTemperatureCrossLine::DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                                           double my) const {
    std::lock_guard<std::mutex> hold(lock_);
    // The rubber band follows the mouse only until the point is placed, and the outline takes over
    // after that.
    if (!points_.empty()) return;
    DrawCross(dc, mx, my, ox, oy, sx, sy);
}

int CTemperatureCrossLine::ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                                        const ThermoTable& table) {
    // Without a point the sample is left as it was.
    if (points_.empty()) return 1;
    const int32_t x = PixelCoord(points_[0].x), y = PixelCoord(points_[0].y);
    PixelAccumulator acc(frame);
    // A column or row outside the frame is not read.
    if (x >= 0 && x < frame.Width())
        for (int32_t row = 0; row < frame.Height(); ++row) acc.AddPixel(x, row);
    // The whole row y is added as one run starting at column 0.
    acc.AddRun(y, 0, frame.Width());
    acc.Finish(sample, table);
    return 1;
}

int CTemperatureCrossLine::LoadFromFile(const std::string& path) { return LoadAreaShape(path, kCrossLineSection, 1); }

int CTemperatureCrossLine::SaveToFile(const std::string& path) const {
    return SaveAreaShape(path, FileTypeCrossLine, kCrossLineSection, 1);
}

// ---------------------------------------------------------------------------
// Rectangle

int CTemperatureRect::AddVertex(double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    // Two corners in any order make the rectangle; it returns 1 once both are present, and later
    // clicks are ignored.
    if (points_.size() < 2) {
        points_.push_back({x, y});
        GeometryChanged();
    }
    return points_.size() >= 2 ? 1 : 0;
}

namespace {

void DrawBox(ImageCanvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The first corner is repeated so the polyline closes the box.
    const CanvasPoint corners[5] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    canvas.Polyline(corners, 5);
}

} // namespace

void CTemperatureRect::DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.size() < 2) return;
    DrawBox(dc.Canvas(), ScreenX(points_[0].x, ox, sx), ScreenY(points_[0].y, oy, sy), ScreenX(points_[1].x, ox, sx),
            ScreenY(points_[1].y, oy, sy));
}

void CTemperatureRect::DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                                      double my) const {
    std::lock_guard<std::mutex> hold(lock_);
    // With exactly one corner the box stretches from it to the mouse; with none or both corners
    // nothing is drawn.
    if (points_.size() != 1) return;
    DrawBox(dc.Canvas(), ScreenX(points_[0].x, ox, sx), ScreenY(points_[0].y, oy, sy), ScreenX(mx, ox, sx),
            ScreenY(my, oy, sy));
}

int CTemperatureRect::ComputeStats(const ImageBuffer& frame, TemperatureSample& sample, const ThermoTable& table) {
    if (points_.size() < 2) return 1;
    const int32_t ax = PixelCoord(points_[0].x), ay = PixelCoord(points_[0].y);
    const int32_t bx = PixelCoord(points_[1].x), by = PixelCoord(points_[1].y);
    // Corners are sorted and clamped to the frame, with right and bottom exclusive: ax 10 and bx 4
    // give columns 4 to 9, and a frame of width 8 cuts that to 4 to 7.
    const int32_t left = std::max(std::min(ax, bx), 0), right = std::min(std::max(ax, bx), frame.Width());
    const int32_t top = std::max(std::min(ay, by), 0), bottom = std::min(std::max(ay, by), frame.Height());
    PixelAccumulator acc(frame);
    // The left < right test skips every row when clamping leaves no columns.
    for (int32_t y = top; y < bottom && left < right; ++y) acc.AddRun(y, left, right - left);
    acc.Finish(sample, table);
    return 1;
}

int CTemperatureRect::LoadFromFile(const std::string& path) { return LoadAreaShape(path, kRectSection, 2); }

int CTemperatureRect::SaveToFile(const std::string& path) const {
    return SaveAreaShape(path, FileTypeRect, kRectSection, 2);
}

// ---------------------------------------------------------------------------
// Polygon

int CTemperaturePolygon::AddVertex(double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    // Any number of vertices is taken, and the call returns 0 each time, unlike the cross line and
    // rectangle.
    points_.push_back({x, y});
    GeometryChanged();
    return 0;
}

namespace {

void DrawVertices(ImageCanvas& canvas, const std::vector<ShapePoint>& points, double ox, double oy, double sx,
                  double sy, const ShapePoint* extra, bool closed,
                  int32_t (*screenX)(double, double, double), int32_t (*screenY)(double, double, double)) {
    std::vector<CanvasPoint> line;
    line.reserve(points.size() + 2);
    for (const ShapePoint& p : points) line.push_back({screenX(p.x, ox, sx), screenY(p.y, oy, sy)});
    if (extra) line.push_back({screenX(extra->x, ox, sx), screenY(extra->y, oy, sy)});
    // Repeating the first screen point joins the last vertex back to the first; the rubber band
    // leaves the line open at the mouse.
    if (closed && !line.empty()) line.push_back(line.front());
    canvas.Polyline(line.data(), int32_t(line.size()));
}

} // namespace

void CTemperaturePolygon::DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.empty()) return;
    DrawVertices(dc.Canvas(), points_, ox, oy, sx, sy, nullptr, true, &ScreenX, &ScreenY);
}

void CTemperaturePolygon::DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                                         double my) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.empty()) return;
    const ShapePoint mouse{mx, my};
    DrawVertices(dc.Canvas(), points_, ox, oy, sx, sy, &mouse, false, &ScreenX, &ScreenY);
}

void CTemperaturePolygon::BuildMask(int32_t width, int32_t height) {
    runs_.clear();
    maskStale_ = false;
    // On a bad size or a failed allocation the mask is freed and runs_ stays empty, so the sample
    // gets no pixels and the next ComputeStats tries again.
    if (width <= 0 || height <= 0 || mask_.CreateInMemory(width, height, 8) != 1) {
        mask_.Free();
        return;
    }
    mask_.SetPalette(0, nullptr, 0, 0);
    for (int32_t y = 0; y < height; ++y) std::memset(mask_.Row(y), kMaskOutside, size_t(width));

    std::vector<int32_t> vx, vy;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const ShapePoint& p : points_) {
            vx.push_back(PixelCoord(p.x));
            vy.push_back(PixelCoord(p.y));
        }
    }
    const size_t n = vx.size();
    // Without vertices the mask stays all outside and no runs are made.
    if (n == 0) return;
    auto set = [&](int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < width && y < height) mask_.Row(int32_t(y))[x] = kMaskInside;
    };

    // Inside by the even-odd rule: pixel centres between pairs of edge crossings.
    const int64_t minY = std::max<int64_t>(*std::min_element(vy.begin(), vy.end()), 0);
    const int64_t maxY = std::min<int64_t>(*std::max_element(vy.begin(), vy.end()), height - 1);
    std::vector<double> crossings;
    for (int64_t y = minY; y <= maxY; ++y) {
        const double yc = double(y) + 0.5;
        crossings.clear();
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            const double ay = vy[i], by = vy[j];
            // Vertices are whole numbers and yc is a half, so no endpoint lies on the scan line;
            // horizontal edges never straddle it and give no crossing.
            if ((ay < yc) == (by < yc)) continue;
            crossings.push_back(vx[i] + (yc - ay) * (double(vx[j]) - vx[i]) / (by - ay));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // A pixel is inside when its centre x + 0.5 lies between two crossings: crossings 2.3
            // and 7.8 give from 2 and to 8, so pixels 2 to 7 are filled.
            const int64_t from = std::max<int64_t>(int64_t(std::ceil(crossings[k] - 0.5)), 0);
            const int64_t to = std::min<int64_t>(int64_t(std::ceil(crossings[k + 1] - 0.5)), width);
            if (from < to) std::memset(mask_.Row(int32_t(y)) + from, kMaskInside, size_t(to - from));
        }
    }

    // The one-pixel outline, closed: one pixel per step along the longer
    // axis, walked only where it crosses the frame.
    for (size_t i = 0; i < n; ++i) {
        // The index wraps to vertex 0, so the last edge closes the outline.
        const size_t j = (i + 1) % n;
        const double x0 = vx[i], y0 = vy[i], x1 = vx[j], y1 = vy[j];
        const double dx = x1 - x0, dy = y1 - y0;
        if (dx == 0 && dy == 0) {
            set(vx[i], vy[i]);
        } else if (std::fabs(dx) >= std::fabs(dy)) {
            const int64_t from = std::max<int64_t>(std::min(vx[i], vx[j]), 0);
            const int64_t to = std::min<int64_t>(std::max(vx[i], vx[j]), width - 1);
            // y is rounded per step: edge (0,0)-(4,2) sets y 0, 1, 1, 2, 2 for x 0 to 4, and set
            // drops any pixel outside the frame.
            for (int64_t x = from; x <= to; ++x) set(x, int64_t(std::floor(y0 + (double(x) - x0) * dy / dx + 0.5)));
        } else {
            const int64_t from = std::max<int64_t>(std::min(vy[i], vy[j]), 0);
            const int64_t to = std::min<int64_t>(std::max(vy[i], vy[j]), height - 1);
            for (int64_t y = from; y <= to; ++y) set(int64_t(std::floor(x0 + (double(y) - y0) * dx / dy + 0.5)), y);
        }
    }

    // The inside as runs, for sampling.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = mask_.Row(y);
        int32_t x = 0;
        while (x < width) {
            const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(row + x, kMaskInside, size_t(width - x)));
            if (!hit) break;
            const int32_t start = int32_t(hit - row);
            int32_t end = start + 1;
            while (end < width && row[end] == kMaskInside) ++end;
            runs_.push_back({y, start, end - start});
            x = end;
        }
    }
}

// Rebuilds the mask at the frame's size whatever its state; it always returns 1.
int CTemperaturePolygon::Fill(const ImageBuffer& frame) {
    BuildMask(frame.Width(), frame.Height());
    return 1;
}

int CTemperaturePolygon::ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                                      const ThermoTable& table) {
    // The mask is rebuilt when it is stale, missing or of another size than the frame, so a
    // resized frame never reads runs made for the old one.
    if (maskStale_ || mask_.IsEmpty() || mask_.Width() != frame.Width() || mask_.Height() != frame.Height())
        BuildMask(frame.Width(), frame.Height());
    PixelAccumulator acc(frame);
    acc.AddRuns(runs_);
    acc.Finish(sample, table);
    return 1;
}

int CTemperaturePolygon::LoadFromFile(const std::string& path) { return LoadAreaShape(path, kPolygonSection, -1); }

int CTemperaturePolygon::SaveToFile(const std::string& path) const {
    return SaveAreaShape(path, FileTypePolygon, kPolygonSection, -1);
}
