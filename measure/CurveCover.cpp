#include "measure/CurveCover.h"

#include <algorithm>

namespace {

uint64_t HashOf(const CanvasPoint* points, size_t count) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ uint32_t(points[i].x)) * 1099511628211ull;
        h = (h ^ uint32_t(points[i].y)) * 1099511628211ull;
    }
    return h;
}

} // namespace

CurveCover::CurveCover(const PixRect& plot) : plot_(plot) {
    width_ = std::max(plot.right - plot.left, 0);
    height_ = std::max(plot.bottom - plot.top, 0);
    covered_.assign(size_t(width_) * size_t(height_), 0);
}

bool CurveCover::SameAsLater(const CanvasPoint* points, size_t count, uint64_t hash) const {
    const auto [from, to] = later_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        const Span& s = it->second;
        if (s.count == count && std::equal(points, points + count, s.points, s.points + count,
                                           [](const CanvasPoint& a, const CanvasPoint& b) {
                                               return a.x == b.x && a.y == b.y;
                                           }))
            return true;
    }
    return false;
}

bool CurveCover::AddBehind(const CanvasPoint* points, size_t count) {
    // A curve of fewer than two points draws nothing.
    if (count < 2) return false;
    const uint64_t hash = HashOf(points, count);
    if (SameAsLater(points, count, hash)) return false;
    later_.emplace(hash, Span{points, count});
    // A point given twice in a row may leave out its pixel: such a curve
    // (which a chart does not make) is drawn and covers nothing.
    for (size_t i = 0; i + 1 < count; ++i)
        if (points[i].x == points[i + 1].x && points[i].y == points[i + 1].y) return true;

    // Copies, so that writing the map leaves them in registers.
    const int64_t left = plot_.left, top = plot_.top, right = plot_.right, bottom = plot_.bottom, width = width_;
    uint8_t* const map = covered_.data();
    bool shows = false;
    for (size_t i = 0; i + 1 < count && !shows; ++i)
        curve_cover::ForEachPossiblePixel(points[i], points[i + 1], i > 0, i + 2 < count,
                                          [=, &shows](int64_t x, int64_t y) {
            // Outside the plot nothing is drawn.
            if (x >= left && x < right && y >= top && y < bottom && !map[(y - top) * width + (x - left)])
                shows = true;
        });

    // What this curve certainly paints covers the curves drawn before it; a
    // segment that may reach out of the plot, where drawing cuts it, covers nothing.
    for (size_t i = 0; i + 1 < count; ++i) {
        // A segment's pixels lie from its lower end to one after its upper one.
        const int64_t minX = std::min(points[i].x, points[i + 1].x);
        const int64_t maxX = std::max(points[i].x, points[i + 1].x) + 1;
        const int64_t minY = std::min(points[i].y, points[i + 1].y);
        const int64_t maxY = std::max(points[i].y, points[i + 1].y) + 1;
        if (minX < left || maxX >= right || minY < top || maxY >= bottom) continue;
        curve_cover::ForEachCertainPixel(points[i], points[i + 1], i > 0, i + 2 < count,
                                         [=](int64_t x, int64_t y) { map[(y - top) * width + (x - left)] = 1; });
    }
    return shows;
}
