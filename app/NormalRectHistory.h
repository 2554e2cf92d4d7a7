// The main window's last rectangles in the normal state, from which the
// rectangle it comes back to after a maximise is taken. A window manager may
// take the borders off, move and size the window, step by step, before it
// says that it maximised it; those steps reach the window as ordinary moves
// and resizes, and are taken back here once the maximise is told. The frame
// the toolkit tells may lag behind such steps, so they are recognised by the
// rectangles, the frame serving only as a measure.
//
// Threading: a plain value; the main window keeps one on the user-interface
// thread.
#pragma once

#include "app/ToolDocking.h"

#include <optional>
#include <vector>

// The widths of a window's frame round its own area (title bar and borders).
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const FrameMargins&) const = default;
};

// A window's own area with the frame round it fills the free part of its
// screen (as a maximise makes it).
bool FillsFreePart(const ScreenRect& area, const FrameMargins& frame, const ScreenRect& free);
// A window's own area lies at the free part's top-left corner, within its
// frame (where a maximise puts it).
bool AtFreePartsCorner(const ScreenRect& area, const FrameMargins& frame, const ScreenRect& free);

class NormalRectHistory {
public:
    // Rectangles kept; older ones are forgotten.
    static constexpr size_t kKept = 4;

    // One rectangle of the window's own area, with the frame it had then
    // (none while the frame was not known yet).
    struct Entry {
        ScreenRect area;
        std::optional<FrameMargins> frame;
        bool operator==(const Entry&) const = default;
    };

    // Starts again from the one rectangle.
    void Reset(const ScreenRect& area, const std::optional<FrameMargins>& frame);
    // The window moved or was resized in the normal state, or its frame
    // became known (the latest rectangle then learns it).
    void Keep(const ScreenRect& area, const std::optional<FrameMargins>& frame);
    // The window is maximised: told when it becomes so, and at each move or
    // resize while it stays so (the window manager may size and move it
    // after it said so). area and frame are the ones it has now (the frame
    // may still be the one it had before), free the free part of its screen
    // (none when not known). Takes back the window manager's steps toward
    // the maximise that came before it said so:
    //  - a move by the frame's side border up and left, at the same size (a
    //    manager that takes the borders off first, the frame staying put;
    //    an operator's move of just that, right before, is taken so too);
    //  - once the window fills the free part, rectangles of its size, and
    //    rectangles at its place when that is the free part's top-left
    //    corner (within the frame).
    // The first rectangle is always kept.
    void Maximised(const ScreenRect& area, const std::optional<FrameMargins>& frame,
                   const std::optional<ScreenRect>& free);

    // The latest rectangle, if any.
    std::optional<ScreenRect> Latest() const;
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};
