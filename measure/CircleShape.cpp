// The circle: a rotated ellipse given by its unrotated box and an angle.
#include <algorithm>
#include <array>
#include <cmath>

#include "measure/MeasureFile.h"
#include "measure/Shapes.h"

namespace {

// Degrees and BinOf both divide by this value, so an angle in degrees and the bin it falls in
// agree with each other.
constexpr double kTwoPi = 6.2831853;  // the circle's own turn, as its angles are binned
constexpr double kPi = 3.14159265358979323846;
// One bin for each whole degree of direction, measured from the circle's rotation.
constexpr int kBoundaryBins = 360;
// BuildRuns samples the ellipse at this many parameter steps, about ten per bin. Where the ellipse
// is stretched, some bins can still get no point at all.
constexpr int kBoundarySteps = 3600;  // tenths of a degree
// DrawEllipse runs its step from 0 to 360 inclusive, so the last point repeats the first and the
// outline closes.
constexpr int kOutlineSteps = 360;    // one degree per step, 361 points
// Each arm of a handle cross runs from 2 pixels before the handle to 3 pixels after it.
constexpr int32_t kHandleCrossBefore = 2;
constexpr int32_t kHandleCrossAfter = 3;
constexpr ColorRef kHandleColour = 0x000000;
constexpr const char* kCircleSection = "Circle";

// Turns an atan2 result into degrees for the stored rotation. For example, atan2(1, 1) gives about
// 45.
double Degrees(double radians) { return radians / kTwoPi * 360.0; }

// The bin of a direction: (angle - theta) in whole degrees, brought into 0..359.
int BinOf(double angle, float theta) {
    // theta is in radians here, as BuildRuns passes it. The cast truncates toward zero, so a
    // difference of -0.5 degree falls in bin 0 and one of -1.5 degrees gives -1.
    int d = int((float(angle) - theta) / float(kTwoPi) * 360.0f);
    // A negative d wraps into 0..359. For example, d = -1 gives 359 - (0 % 360) = 359, and d =
    // -361 also gives 359.
    if (d < 0) d = kBoundaryBins - 1 - ((-1 - d) % kBoundaryBins);
    // atan2 stays within plus or minus pi, but theta can come close to plus or minus two pi, so d
    // can reach beyond 359 and is wrapped here.
    if (d >= kBoundaryBins) d %= kBoundaryBins;
    return d;
}

struct CircleFrame {
    double cx = 0.0, cy = 0.0, theta = 0.0;  // centre and rotation in degrees
};

// Needs at least four points. The centre is the midpoint of the two box corners, and the rotation
// is the fourth point's y.
CircleFrame FrameOf(const std::vector<ShapePoint>& p) {
    // The centre in single precision, as the handles are computed.
    const float cx = float(p[0].x) * 0.5f + float(p[1].x) * 0.5f;
    const float cy = float(p[0].y) * 0.5f + float(p[1].y) * 0.5f;
    // AddVertex writes the angle into both coordinates of the fourth point, but SetVertex updates
    // only y, so y is the one read.
    return {cx, cy, p[3].y};
}

// Turns (x, y) about the frame's centre by the given degrees with the usual rotation matrix. At 90
// degrees, (cx + 1, cy) goes to (cx, cy + 1).
ShapePoint Rotate(double x, double y, const CircleFrame& f, double degrees) {
    const double r = degrees / 180.0 * kPi;
    const double c = std::cos(r), s = std::sin(r);
    return {(x - f.cx) * c - (y - f.cy) * s + f.cx, (x - f.cx) * s + (y - f.cy) * c + f.cy};
}

// The five handles: the four corners rotated about the centre, then the centre.
std::array<ShapePoint, 5> Handles(const std::vector<ShapePoint>& p) {
    // The order matches SetVertex's indexes: 0 and 1 are the stored corners, 2 and 3 are the other
    // two corners, and 4 is the centre.
    const CircleFrame f = FrameOf(p);
    return {Rotate(p[0].x, p[0].y, f, f.theta), Rotate(p[1].x, p[1].y, f, f.theta),
            Rotate(p[0].x, p[1].y, f, f.theta), Rotate(p[1].x, p[0].y, f, f.theta), ShapePoint{f.cx, f.cy}};
}

// The ellipse of a box (two corners) rotated by theta degrees, as a closed line.
void DrawEllipse(ImageCanvas& canvas, const ShapePoint& a, const ShapePoint& b, double theta, double ox,
                 double oy, double sx, double sy, int32_t (*screenX)(double, double, double),
                 int32_t (*screenY)(double, double, double)) {
    const double cx = (a.x + b.x) * 0.5, cy = (a.y + b.y) * 0.5;
    // The semi-axes use absolute differences, so the two corners may be given in either order.
    const double ra = std::fabs(b.x - a.x) / 2.0, rb = std::fabs(b.y - a.y) / 2.0;
    const double r = theta / 180.0 * kPi, c = std::cos(r), s = std::sin(r);
    std::array<CanvasPoint, kOutlineSteps + 1> line;
    for (int i = 0; i <= kOutlineSteps; ++i) {
        // t steps through whole degrees in radians, covering a full turn of the unrotated ellipse
        // before each point is turned by theta about the centre.
        const double t = i / 180.0 * kPi;
        const double ex = ra * std::cos(t), ey = rb * std::sin(t);
        line[size_t(i)] = {screenX(ex * c - ey * s + cx, ox, sx), screenY(ex * s + ey * c + cy, oy, sy)};
    }
    canvas.Polyline(line.data(), int32_t(line.size()));
}

} // namespace

// The first two clicks are opposite box corners and the third sets the rotation. Returns 1 once
// the shape is complete and 0 while it still needs clicks.
int CTemperatureCircle::AddVertex(double x, double y) {
    std::lock_guard<std::mutex> hold(lock_);
    // A complete shape takes no more points but still reports itself complete.
    if (points_.size() >= 4) return 1;
    // The second corner is refused when it lies within kCircleMinClickDistance of the first on
    // either axis, so the box cannot be too thin.
    if (points_.size() == 1 && (std::fabs(x - points_[0].x) < kCircleMinClickDistance ||
                                std::fabs(y - points_[0].y) < kCircleMinClickDistance))
        return 0;
    points_.push_back({x, y});
    // The angle from the box centre to the third click becomes the rotation, stored as a fourth
    // point. For corners (0,0) and (10,10) and a click at (15,5), the centre is (5,5) and theta is
    // 0.
    if (points_.size() == 3) {
        const double cx = points_[0].x * 0.5 + points_[1].x * 0.5;
        const double cy = points_[0].y * 0.5 + points_[1].y * 0.5;
        const double theta = Degrees(std::atan2(y - cy, x - cx));
        points_.push_back({theta, theta});
    }
    GeometryChanged();
    return points_.size() >= 3 ? 1 : 0;
}

// Returns the first handle, in order 0 to 4, that lies within kHandleReach on both axes, so the
// test covers a square. Returns -1 for an incomplete shape or no hit.
int CTemperatureCircle::HitVertex(double x, double y) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.size() < 4) return -1;
    const std::array<ShapePoint, 5> handles = Handles(points_);
    for (size_t i = 0; i < handles.size(); ++i)
        if (std::fabs(handles[i].x - x) < kHandleReach && std::fabs(handles[i].y - y) < kHandleReach) return int(i);
    return -1;
}

// index is as HitVertex returns it. Returns 1 after a resize or rotation, 0 after a move, and 0
// for an incomplete shape or an unknown index.
int CTemperatureCircle::SetVertex(int index, double mx, double my) {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.size() < 4) return 0;
    const CircleFrame f = FrameOf(points_);
    int result = 0;
    switch (index) {
    case 0:
    case 1: {
        // Resize about the fixed centre.
        const ShapePoint back = Rotate(mx, my, f, -f.theta);
        points_[size_t(index)] = back;
        points_[size_t(1 - index)] = {2.0 * f.cx - back.x, 2.0 * f.cy - back.y};
        result = 1;
        break;
    }
    case 2:
    case 3: {
        // Rotate so that the handle's corner follows the mouse.
        const ShapePoint corner = index == 2 ? ShapePoint{points_[0].x, points_[1].y}
                                             : ShapePoint{points_[1].x, points_[0].y};
        const double alpha = Degrees(std::atan2(corner.y - f.cy, corner.x - f.cx));
        const double beta = Degrees(std::atan2(my - f.cy, mx - f.cx));
        // Maps an atan2 angle in degrees to a clockwise angle in 0..360, so 90 becomes 270 and -90
        // becomes 90. With the corner at 45 and the mouse at 90, theta = 315 - 270 = 45, which
        // turns the corner onto the mouse.
        auto clockwise = [](double v) { return v >= 0 ? 360.0 - v : -v; };
        points_[3].y = clockwise(alpha) - clockwise(beta);
        result = 1;
        break;
    }
    case 4: {
        // Move: the centre lands on the mouse.
        const double dx = mx - f.cx, dy = my - f.cy;
        for (size_t i = 0; i < 2; ++i) {
            points_[i].x += dx;
            points_[i].y += dy;
        }
        break;
    }
    default: return 0;
    }
    GeometryChanged();
    return result;
}

// Draws nothing until the shape is complete. The ellipse is drawn before the 1-pixel handle pen is
// set, so it uses the buffer's current pen.
void CTemperatureCircle::DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.size() < 4) return;
    ImageCanvas& canvas = dc.Canvas();
    DrawEllipse(canvas, points_[0], points_[1], points_[3].y, ox, oy, sx, sy, &ScreenX, &ScreenY);
    PenKeeper keep(dc);
    dc.SetPen(1, kHandleColour);
    for (const ShapePoint& h : Handles(points_)) {
        const int32_t x = ScreenX(h.x, ox, sx), y = ScreenY(h.y, oy, sy);
        canvas.MoveTo(x - kHandleCrossBefore, y);
        canvas.LineTo(x + kHandleCrossAfter, y);
        canvas.MoveTo(x, y - kHandleCrossBefore);
        canvas.LineTo(x, y + kHandleCrossAfter);
    }
}

// A preview while placing the shape. After one click it shows an unrotated ellipse from that
// corner to the mouse. After two, it shows the box turned as a third click at the mouse would turn
// it. Otherwise it draws nothing.
void CTemperatureCircle::DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                                        double my) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (points_.size() == 1) {
        DrawEllipse(dc.Canvas(), points_[0], {mx, my}, 0.0, ox, oy, sx, sy, &ScreenX, &ScreenY);
    } else if (points_.size() == 2) {
        const double cx = (points_[0].x + points_[1].x) * 0.5, cy = (points_[0].y + points_[1].y) * 0.5;
        DrawEllipse(dc.Canvas(), points_[0], points_[1], Degrees(std::atan2(my - cy, mx - cx)), ox, oy, sx, sy,
                    &ScreenX, &ScreenY);
    }
}

void CTemperatureCircle::BuildRuns(const MaskKey& key) {
    runs_.clear();
    // key_ is stored before the size check, so an empty frame is also cached, with no runs.
    key_ = key;
    if (key.width <= 0 || key.height <= 0) return;

    const float minX = float(std::min(key.x0, key.x1)), maxX = float(std::max(key.x0, key.x1));
    const float minY = float(std::min(key.y0, key.y1)), maxY = float(std::max(key.y0, key.y1));
    const float a = (maxX - minX) * 0.5f, b = (maxY - minY) * 0.5f;
    const float cx = (minX + maxX) * 0.5f, cy = (minY + maxY) * 0.5f;
    // fmod keeps the sign, so the rotation in radians lies strictly between -2pi and 2pi.
    const float theta = float(std::fmod(key.theta, 360.0) / 180.0 * kPi);
    const float ct = std::cos(theta), st = std::sin(theta);

    // The boundary point of each whole-degree direction, the last step winning.
    std::array<double, kBoundaryBins> bx{}, by{};
    std::array<bool, kBoundaryBins> filled{};
    // Each sampled boundary point is filed under the bin of its own direction from the centre. A
    // bin keeps only the last step that lands in it.
    for (int i = 0; i < kBoundarySteps; ++i) {
        const float t = float(i) / 10.0f / 180.0f * float(kPi);
        const float ca = a * std::cos(t), sb = b * std::sin(t);
        const float x = ca * ct - sb * st + cx;
        const float y = sb * ct + ca * st + cy;
        const int d = BinOf(std::atan2(double(y - cy), double(x - cx)), theta);
        bx[size_t(d)] = x;
        by[size_t(d)] = y;
        filled[size_t(d)] = true;
    }
    // An empty bin takes the point of the one before it; an empty bin 0 the highest filled one.
    if (!filled[0]) {
        for (int d = kBoundaryBins - 1; d > 0; --d) {
            if (filled[size_t(d)]) {
                bx[0] = bx[size_t(d)];
                by[0] = by[size_t(d)];
                break;
            }
        }
    }
    for (int d = 1; d < kBoundaryBins; ++d) {
        if (!filled[size_t(d)]) {
            bx[size_t(d)] = bx[size_t(d - 1)];
            by[size_t(d)] = by[size_t(d - 1)];
        }
    }
    // reach holds, for each bin, the distance from the centre to the boundary: a polar table of
    // the ellipse.
    std::array<float, kBoundaryBins> reach{};
    for (int d = 0; d < kBoundaryBins; ++d) {
        const float dx = float(bx[size_t(d)]) - cx, dy = float(by[size_t(d)]) - cy;
        reach[size_t(d)] = float(std::sqrt(double(dx * dx + dy * dy)));
    }

    // No pixel beyond the longer semi-axis counts: test only the square around it.
    const float half = std::max(a, b) + 1.0f;
    const int32_t left = std::max<int32_t>(int32_t(std::floor(cx - half)), 0);
    const int32_t right = std::min<int32_t>(int32_t(std::ceil(cx + half)), key.width - 1);
    const int32_t top = std::max<int32_t>(int32_t(std::floor(cy - half)), 0);
    const int32_t bottom = std::min<int32_t>(int32_t(std::ceil(cy + half)), key.height - 1);
    for (int32_t y = top; y <= bottom; ++y) {
        int32_t start = -1;
        // x runs one column past right, so a run that reaches the right edge is closed and stored.
        for (int32_t x = left; x <= right + 1; ++x) {
            bool inside = false;
            if (x <= right) {
                const float dx = float(x) - cx, dy = float(y) - cy;
                const float r = float(std::sqrt(double(dx * dx + dy * dy)));
                // A pixel counts when its distance from the centre is strictly less than the
                // boundary distance in its bin.
                inside = reach[size_t(BinOf(std::atan2(double(dy), double(dx)), theta))] > r;
            }
            if (inside && start < 0) start = x;
            if (!inside && start >= 0) {
                // Runs are row, start column and length. Inside pixels at columns 3 to 7 give {y,
                // 3, 5}.
                runs_.push_back({y, start, x - start});
                start = -1;
            }
        }
    }
}

// Runs depend on the whole-pixel corners, the angle and the frame size. They are rebuilt only when
// that key changes.
const std::vector<PixelRun>& CTemperatureCircle::PixelRuns(int32_t width, int32_t height) {
    MaskKey key;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // An incomplete shape gives no runs, and clearing key_ makes the next complete call
        // rebuild.
        if (points_.size() < 4) {
            runs_.clear();
            key_ = MaskKey{};
            return runs_;
        }
        key = {PixelCoord(points_[0].x), PixelCoord(points_[0].y), PixelCoord(points_[1].x),
               PixelCoord(points_[1].y), points_[3].y, width, height};
    }
    if (!(key == key_)) BuildRuns(key);
    return runs_;
}

// Adds the circle's pixels into sample and always returns 1.
int CTemperatureCircle::ComputeStats(const ImageBuffer& frame, TemperatureSample& sample, const ThermoTable& table) {
    PixelAccumulator acc(frame);
    acc.AddRuns(PixelRuns(frame.Width(), frame.Height()));
    acc.Finish(sample, table);
    return 1;
}

int CTemperatureCircle::LoadFromFile(const std::string& path) { return LoadAreaShape(path, kCircleSection, 4); }

int CTemperatureCircle::SaveToFile(const std::string& path) const {
    return SaveAreaShape(path, FileTypeCircle, kCircleSection, 4);
}
