/*
 * Keeps a short list of the window's normal-state rectangles and, when a maximise is reported,
 * pops the trailing ones that match the window manager's preparatory steps, so Latest gives the
 * rectangle to return to. Keep appends, Reset starts over, and Maximised only removes.
 */
#include "app/NormalRectHistory.h"

namespace {

bool SameSize(const ScreenRect& a, const ScreenRect& b) { return a.width() == b.width() && a.height() == b.height(); }
bool SamePlace(const ScreenRect& a, const ScreenRect& b) { return a.left == b.left && a.top == b.top; }

} // namespace

bool FillsFreePart(const ScreenRect& area, const FrameMargins& frame, const ScreenRect& free) {
    // With frame left 10, top 30, right 10 and bottom 10, an area of 1900 by 1000 makes 1920 by
    // 1040 and fills a free part of that size.
    return area.width() + frame.left + frame.right >= free.width() &&
           area.height() + frame.top + frame.bottom >= free.height();
}

bool AtFreePartsCorner(const ScreenRect& area, const FrameMargins& frame, const ScreenRect& free) {
    return area.left >= free.left && area.left - free.left <= frame.left && area.top >= free.top &&
           area.top - free.top <= frame.top;
}

void NormalRectHistory::Reset(const ScreenRect& area, const std::optional<FrameMargins>& frame) {
    entries_ = {{area, frame}};
}

void NormalRectHistory::Keep(const ScreenRect& area, const std::optional<FrameMargins>& frame) {
    // A repeat of the latest rectangle only lets it learn a frame it lacked; past four entries the
    // oldest is dropped.
    if (!entries_.empty() && entries_.back().area == area) {
        if (!entries_.back().frame) entries_.back().frame = frame;
        return;
    }
    entries_.push_back({area, frame});
    if (entries_.size() > kKept) entries_.erase(entries_.begin());
}

void NormalRectHistory::Maximised(const ScreenRect& area, const std::optional<FrameMargins>& frame,
                                  const std::optional<ScreenRect>& free) {
    // A manager that says so before it sizes the window has not filled the
    // screen yet, or is still on its way to the corner: then the window's
    // size and place are still its own.
    const FrameMargins around = frame.value_or(FrameMargins{});
    const bool filled = free && FillsFreePart(area, around, *free);
    const bool cornered = free && AtFreePartsCorner(area, around, *free);
    while (entries_.size() > 1) {
        const Entry& last = entries_.back();
        const Entry& before = entries_[entries_.size() - 2];
        // An unknown frame gives border 0, which rules out the borders-off case; with border 8, an
        // entry at 100, 100 followed by one of the same size at 92, 92 is popped.
        const int border = before.frame ? before.frame->left : 0;
        const bool bordersOff = border > 0 && SameSize(last.area, before.area) &&
                                last.area.left == before.area.left - border &&
                                last.area.top == before.area.top - border;
        const bool sized = filled && SameSize(last.area, area);
        const bool placed = filled && cornered && SamePlace(last.area, area);
        if (!bordersOff && !sized && !placed) break;
        entries_.pop_back();
    }
}

std::optional<ScreenRect> NormalRectHistory::Latest() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.back().area;
}
