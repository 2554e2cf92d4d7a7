// Which chart curves cannot show: a chart draws its curves in order, each
// over the ones before, and of thousands of curves in one plot many lie
// wholly under curves drawn after them (all of them but one, where the points
// read alike). Drawing only the curves that may show gives the same picture
// for less drawing.
//
// A curve is a polyline through whole pixels drawn 2 pixels wide as four
// one-pixel lines, moved by (0, 0), (1, 0), (0, 1) and (1, 1). What a
// one-pixel line paints is known only to the canvas; this rests on what its
// line drawing keeps (tests/gui/CurveCoverTest.cpp holds it to that): a line
// from a to b paints one pixel in each column from a to b (each row, where it
// is steeper than 45 degrees), less than a pixel off the exact line and
// exactly on it where the line passes through a pixel's centre, except at its
// ends: a polyline may leave out the pixels where it turns and where it ends
// (not where it begins), and where it turns a line may go on by one more
// pixel. From that follow the pixels a curve may paint (a band around it) and
// those it certainly paints (a thinner band within); a curve is left out only
// when every pixel it may paint in the plot is certainly painted by curves
// drawn after it, or when a curve drawn after it runs through the very same
// points. Segments reaching out of the plot cover nothing: a line that is cut
// at the edge may be drawn a pixel off.
//
// Threads: an object is used on one thread; nothing shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imaging/ImageBuffer.h"

namespace curve_cover {

// Walks the segment a to b along its major axis (x, or y where it is
// steeper), calling band(m, lo, hi, certain, onCentre, drawn) for each step m
// from a to b: the one-pixel line may paint the pixels lo to hi across it,
// and, once moved by 0 and by 1 across, certainly paints the pixel `certain`,
// and certain + 1 as well where it passes through a pixel's centre (onCentre:
// then lo == hi == certain), unless drawn is false, as at a and b but where
// the polyline begins (a, unless it turns there: turnA). Where it turns (at a
// or b: turnB), the line may reach one step further on its course, which is
// walked too (drawn false). xMajor is set to the axis.
template <class Band>
void ForEachStep(CanvasPoint a, CanvasPoint b, bool turnA, bool turnB, bool& xMajor, Band band) {
    int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    // Along the major axis from its lower end.
    int64_t m0 = xMajor ? a.x : a.y, m1 = xMajor ? b.x : b.y;
    int64_t c0 = xMajor ? a.y : a.x, c1 = xMajor ? b.y : b.x;
    bool before = turnA, after = turnB;
    const bool startA = !turnA;  // the polyline begins at a
    const bool swapped = m0 > m1;
    if (swapped) {
        std::swap(m0, m1);
        std::swap(c0, c1);
        std::swap(before, after);
    }
    const int64_t dm = m1 - m0, dc = c1 - c0;
    if (dm == 0) {  // a single pixel, maybe left out
        band(m0, c0, c0, c0, true, false);
        return;
    }
    // The exact line crosses step m at c0 + q + rem / dm, 0 <= rem < dm.
    int64_t q = 0, rem = 0;
    auto next = [&](int64_t step) {  // step is +1 or -1
        rem += step * dc;            // |dc| <= dm: at most one carry
        if (rem >= dm) {
            rem -= dm;
            ++q;
        } else if (rem < 0) {
            rem += dm;
            --q;
        }
    };
    auto visit = [&](int64_t m, bool drawn) {
        const int64_t fl = c0 + q;
        // On a pixel's centre: exactly that pixel; between two: either.
        if (rem == 0)
            band(m, fl, fl, fl, true, drawn);
        else
            band(m, fl, fl + 1, fl + 1, false, drawn);
    };
    if (before) {
        next(-1);
        visit(m0 - 1, false);
        next(1);
    }
    for (int64_t m = m0; m <= m1; ++m) {
        // The pixels at the ends may be left out, but where the polyline begins.
        visit(m, (m != m0 || (startA && !swapped)) && (m != m1 || (startA && swapped)));
        next(1);
    }
    if (after) visit(m1 + 1, false);
}

// Calls fn(m, lo, hi) for each line m across the major axis (a column where
// xMajor, else a row) with the pixels lo to hi of it: what the four moved
// one-pixel lines together may paint (possible) or certainly paint.
template <class Fn>
void ForEachCurveLine(CanvasPoint a, CanvasPoint b, bool turnA, bool turnB, bool possible, bool& xMajor,
                      Fn fn) {
    // The line at step m is painted by the steps m and m - 1 (moved by 1 along).
    bool have = false;
    int64_t lastM = 0, lastLo = 0, lastHi = 0;
    ForEachStep(a, b, turnA, turnB, xMajor,
                [&](int64_t m, int64_t lo, int64_t hi, int64_t certain, bool onCentre, bool drawn) {
                    if (!possible && !drawn) return;
                    // Moved by 0 and by 1 across.
                    const int64_t from = possible ? lo : certain;
                    const int64_t to = possible ? hi + 1 : certain + (onCentre ? 1 : 0);
                    fn(m, have ? std::min(from, lastLo) : from, have ? std::max(to, lastHi) : to);
                    have = true;
                    lastM = m;
                    lastLo = from;
                    lastHi = to;
                });
    if (have) fn(lastM + 1, lastLo, lastHi);
}

// The pixels a 2-pixel curve segment a to b may paint: fn(x, y) for each (a
// pixel may come more than once). turnA, turnB: the polyline goes on there.
template <class Fn>
void ForEachPossiblePixel(CanvasPoint a, CanvasPoint b, bool turnA, bool turnB, Fn fn) {
    bool xMajor = true;
    ForEachCurveLine(a, b, turnA, turnB, true, xMajor, [&](int64_t m, int64_t lo, int64_t hi) {
        for (int64_t c = lo; c <= hi; ++c) xMajor ? fn(m, c) : fn(c, m);
    });
}

// The pixels a 2-pixel curve segment a to b certainly paints: fn(x, y).
template <class Fn>
void ForEachCertainPixel(CanvasPoint a, CanvasPoint b, bool turnA, bool turnB, Fn fn) {
    bool xMajor = true;
    ForEachCurveLine(a, b, turnA, turnB, false, xMajor, [&](int64_t m, int64_t lo, int64_t hi) {
        for (int64_t c = lo; c <= hi; ++c) xMajor ? fn(m, c) : fn(c, m);
    });
}

} // namespace curve_cover

// Curves of one plot, added from the last drawn to the first.
class CurveCover {
public:
    // The plot: nothing is drawn outside it (the caller clips to it).
    explicit CurveCover(const PixRect& plot);

    // Adds a curve drawn before all those added so far; false when it cannot
    // show. The points must stay as they are while the object is used.
    bool AddBehind(const CanvasPoint* points, size_t count);

private:
    bool SameAsLater(const CanvasPoint* points, size_t count, uint64_t hash) const;

    PixRect plot_;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> covered_;  // certainly painted by a curve added before
    struct Span {
        const CanvasPoint* points;
        size_t count;
    };
    std::unordered_multimap<uint64_t, Span> later_;
};
