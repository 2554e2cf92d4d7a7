/*
 * Checks the history that decides which rectangle a maximised main window returns to. Each
 * scenario starts a fresh NormalRectHistory with Reset on the shown rectangle and an unknown
 * frame. It then replays moves through Keep and maximise notices through Maximised with the free
 * screen area, and compares Latest, as text, with the rectangle the operator last chose. A second
 * test checks three things: only kKept entries survive, a step that does not move the area keeps
 * the frame already known, and a full-screen area is taken back only when the free screen area is
 * known.
 */
#include "app/NormalRectHistory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Turns an origin plus a size into edges: Sized(150, 110, 820, 600) is the rectangle from 150,110
// to 970,710.
ScreenRect Sized(int left, int top, int w, int h) { return {left, top, left + w, top + h}; }

// The screen's free part the cases maximise on (a panel along the bottom).
constexpr ScreenRect kFree{0, 0, 1280, 998};
// Frames the window has: framed normal, maximised without borders, and
// framed with thick borders that stay when maximised.
constexpr FrameMargins kFramed{1, 20, 1, 5};
constexpr FrameMargins kBorderless{0, 19, 0, 0};
constexpr FrameMargins kThick{5, 24, 5, 5};
// An empty frame, handed to Reset in every scenario below.
const std::optional<FrameMargins> kUnknown;

// One thing the main window is told, in the order it is told.
struct Step {
    // The loop below feeds Moved steps to Keep and Maximised steps to Maximised together with
    // kFree, in array order.
    enum Kind { Moved, Maximised } kind;
    ScreenRect area;
    std::optional<FrameMargins> frame;
};

// Prints "left,top WxH", or "none" for an empty optional, so a failure shows readable rectangles
// and an empty Latest never equals an expected one; Sized(170, 120, 820, 600) prints "170,120
// 820x600".
std::string Text(const std::optional<ScreenRect>& r) {
    if (!r) return "none";
    return std::to_string(r->left) + "," + std::to_string(r->top) + " " + std::to_string(r->width()) + "x" +
           std::to_string(r->height());
}

// The rectangle the window comes back to from maximised, after what the
// window managers tell it on their way to the maximise (and the operator's
// own moves before it). The window is shown before its frame is known; the
// frame told may lag behind the steps.
TEST(NormalRectHistory, TakesBackOnlyTheWindowManagersStepsTowardTheMaximise) {
    const ScreenRect shown = Sized(150, 110, 820, 600);
    const ScreenRect moved = Sized(170, 120, 820, 600);
    // full runs from kBorderless's 19-pixel top to the bottom of kFree: top 19 and height 998 - 19
    // = 979.
    const ScreenRect full = Sized(0, 19, 1280, 979);  // the maximised window's area
    // Every case expects the rectangle the operator chose last. These steps are taken back: a
    // shift by exactly the border change (1 pixel left and up from kFramed to kBorderless, 170,120
    // to 169,119), growth to the free area, and a move to its corner. These are kept: the
    // operator's own 1-pixel moves down-right or left, a resize to 700x500, a move to 1,20, and a
    // move to 300,200 after coming back from an earlier maximise.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        ScreenRect expected;
    } cases[] = {
        {"borders taken off (the area moved by them), then the maximise told",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(169, 119, 820, 600), kBorderless},
          {Step::Maximised, Sized(169, 119, 820, 600), kBorderless},
          {Step::Maximised, Sized(169, 119, 1280, 979), kBorderless},
          {Step::Maximised, full, kBorderless}},
         moved},
        {"borders taken off, the frame told late",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(169, 119, 820, 600), kFramed},
          {Step::Maximised, Sized(169, 119, 820, 600), kFramed}},
         moved},
        {"borders taken off and moved to the corner, then told, then sized",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(0, 19, 820, 600), kFramed},
          {Step::Maximised, Sized(0, 19, 820, 600), kFramed},
          {Step::Maximised, full, kFramed}},
         moved},
        {"told first, then sized where it was, then moved to the corner",
         {{Step::Moved, moved, kFramed},
          {Step::Maximised, moved, kFramed},
          {Step::Maximised, Sized(170, 120, 1280, 979), kBorderless},
          {Step::Maximised, Sized(169, 119, 1280, 979), kFramed},
          {Step::Maximised, full, kBorderless}},
         moved},
        {"resized by the operator, then told first",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(170, 120, 700, 500), kFramed},
          {Step::Maximised, Sized(170, 120, 700, 500), kFramed},
          {Step::Maximised, full, kBorderless}},
         Sized(170, 120, 700, 500)},
        {"sized where it was, then moved to the corner, then told",
         {{Step::Moved, moved, kThick},
          {Step::Moved, Sized(170, 120, 1280, 979), kThick},
          {Step::Moved, full, kThick},
          {Step::Maximised, full, kThick}},
         moved},
        {"framed where shown, borders taken off without a move before",
         {{Step::Moved, shown, kFramed},
          {Step::Moved, Sized(149, 109, 820, 600), kBorderless},
          {Step::Maximised, full, kBorderless}},
         shown},
        {"moved 1 px down and right by the operator just before",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(171, 121, 820, 600), kFramed},
          {Step::Maximised, Sized(171, 121, 820, 600), kFramed},
          {Step::Maximised, full, kBorderless}},
         Sized(171, 121, 820, 600)},
        {"moved 1 px left by the operator, then borders taken off",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(169, 120, 820, 600), kFramed},
          {Step::Moved, Sized(168, 119, 820, 600), kBorderless},
          {Step::Maximised, Sized(168, 119, 820, 600), kBorderless}},
         Sized(169, 120, 820, 600)},
        {"moved by the operator into the corner",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(1, 20, 820, 600), kFramed},
          {Step::Maximised, Sized(1, 20, 820, 600), kFramed},
          {Step::Maximised, full, kBorderless}},
         Sized(1, 20, 820, 600)},
        {"moved by the operator after coming back, maximised again",
         {{Step::Moved, moved, kFramed},
          {Step::Moved, Sized(169, 119, 820, 600), kBorderless},
          {Step::Maximised, full, kBorderless},
          {Step::Moved, Sized(0, 19, 820, 600), kBorderless},
          {Step::Moved, moved, kFramed},
          {Step::Moved, Sized(300, 200, 820, 600), kFramed},
          {Step::Moved, Sized(299, 199, 820, 600), kFramed},
          {Step::Maximised, Sized(299, 199, 820, 600), kFramed},
          {Step::Maximised, full, kBorderless}},
         Sized(300, 200, 820, 600)},
        {"every step taken back keeps the first rectangle",
         {{Step::Moved, Sized(150, 110, 1280, 979), kThick},
          {Step::Moved, full, kThick},
          {Step::Maximised, full, kThick}},
         shown},
    };
    // A new history per case keeps one scenario's entries from leaking into the next.
    for (const Case& c : cases) {
        NormalRectHistory history;
        history.Reset(shown, kUnknown);
        for (const Step& s : c.steps) {
            if (s.kind == Step::Moved)
                history.Keep(s.area, s.frame);
            else
                history.Maximised(s.area, s.frame, kFree);
        }
        // Comparing text rather than rectangles prints both sides on failure and also covers an
        // empty Latest.
        EXPECT_EQ(Text(history.Latest()), Text(c.expected)) << c.what;
    }
}

// Only the last few rectangles are kept; without a known screen the window
// is never taken as filling it.
TEST(NormalRectHistory, KeepsAFewRectanglesAndTakesBackTheMaximisedSizeOnlyOnAKnownScreen) {
    NormalRectHistory history;
    history.Reset(Sized(0, 0, 100, 100), kUnknown);
    // Reset plus six moves give seven rectangles, 0 to 60 in steps of 10. A front of 30 leaves
    // only the last four, so the assertions below hold only with kKept equal to 4.
    for (int i = 1; i <= 6; ++i) history.Keep(Sized(10 * i, 0, 100, 100), kFramed);
    history.Keep(Sized(60, 0, 100, 100), kBorderless);  // no move: nothing new, the frame known stays
    ASSERT_EQ(history.Entries().size(), NormalRectHistory::kKept);
    EXPECT_EQ(Text(history.Entries().front().area), Text(Sized(30, 0, 100, 100)));
    EXPECT_EQ(history.Entries().back().frame, kFramed);

    // A rectangle filling the free area is kept first, so the two Maximised calls below have a
    // maximised-size entry to judge.
    history.Keep(Sized(0, 19, 1280, 979), kFramed);
    // Without a free screen area the full-size entry is not recognised and stays as Latest.
    history.Maximised(Sized(0, 19, 1280, 979), kFramed, std::nullopt);
    EXPECT_EQ(Text(history.Latest()), Text(Sized(0, 19, 1280, 979)));
    // Given kFree, the same area counts as filling the screen and is taken back, leaving the last
    // normal rectangle, 60,0.
    history.Maximised(Sized(0, 19, 1280, 979), kFramed, kFree);
    EXPECT_EQ(Text(history.Latest()), Text(Sized(60, 0, 100, 100)));
}

} // namespace
