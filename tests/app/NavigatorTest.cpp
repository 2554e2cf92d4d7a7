/*
 * Tests the navigator's pure helpers with fixed numbers: the parsing of typed zoom text, the delay
 * after the last key, the mapping of picture rectangles into a scaled preview, clamped dragging,
 * rendering the preview with its red frame, the window height with playback controls, and
 * ViewLink's withdrawal. ZoomTyping takes its clock as a callable, so the test moves time by hand.
 * Pictures are stored bottom-up in BGR order, so the test reads pixels through a helper that flips
 * rows and swaps channels.
 */
#include "app/Navigator.h"

#include "app/LumekApp.h"

#include <gtest/gtest.h>

namespace {

TEST(Navigator, TypedZoomGoesUpToWhatAViewAllowsBelowOneFitsAndNonNumbersAreIgnored) {
    // Blanks around the number and a leading plus are accepted; 1601 and 3200 pass unchanged,
    // while 6400 and above clamp to kZoomMax. Zero and negatives give kZoomFit, digits too long
    // for an int clamp rather than fail, and inner blanks, letters or a bare sign give nullopt.
    struct Case {
        const char* text;
        std::optional<int> zoom;
    } cases[] = {
        {"250", 250},  {" 42 ", 42},  {"+7", 7},     {"1", 1},  {"1600", 1600}, {"1601", 1601}, {"3200", 3200},
        {"6400", kZoomMax}, {"6401", kZoomMax},      {"0", kZoomFit}, {"-3", kZoomFit}, {"-0", kZoomFit},
        {"99999999999999999999", kZoomMax}, {"-99999999999999999999", kZoomFit},
        {"", std::nullopt}, {"abc", std::nullopt}, {"12a", std::nullopt}, {"-", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseZoomText(c.text), c.zoom) << '"' << c.text << '"';
}

TEST(Navigator, TypedZoomIsDueOneSecondAfterTheLastKey) {
    int64_t now = 5000;
    // The clock captures now by reference, so each change to now moves ZoomTyping's time.
    ZoomTyping typing([&] { return now; });
    EXPECT_FALSE(typing.Due());
    typing.Typed();
    now += 600;
    typing.Typed();  // another key: the second starts again
    now += 1000;
    EXPECT_FALSE(typing.Due());
    // Due only once more than 1000 ms have passed since the last Typed: at 1000 it is not yet due,
    // and at 1001 it is.
    now += 1;
    EXPECT_TRUE(typing.Due());
    typing.Clear();
    EXPECT_FALSE(typing.Due());
}

TEST(Navigator, FrameInPreviewScalesAndTruncates) {
    const PreviewScale s = ScaleOfPreview(160, 120, 320, 240);  // half size
    ASSERT_TRUE(s.valid);
    // The preview is half the picture and every coordinate is truncated: 11/2 = 5.5 gives 5, 21/2
    // gives 10, 171/2 = 85.5 gives 85, and 141/2 gives 70.
    const PixRect f = FrameInPreview(PixRect{11, 21, 171, 141}, s);
    EXPECT_EQ(f.left, 5);
    EXPECT_EQ(f.top, 10);
    EXPECT_EQ(f.right, 85);
    EXPECT_EQ(f.bottom, 70);
    // A zero picture width makes the scale invalid, and a default scale leaves a rectangle
    // unchanged.
    EXPECT_FALSE(ScaleOfPreview(160, 120, 0, 240).valid);
    const PixRect same = FrameInPreview(PixRect{1, 2, 3, 4}, PreviewScale{});
    EXPECT_EQ(same.right, 3);
}

TEST(Navigator, DragMovesByTheOffsetFromThePressAndStaysInsideThePicture) {
    const PreviewScale half = ScaleOfPreview(160, 120, 320, 240);
    const PixRect v{100, 60, 260, 180};  // 160 x 120
    struct Case {
        int dx, dy;
        PixRect expected;
    } cases[] = {
        {10, 5, {120, 70, 280, 190}},
        {-200, 0, {0, 60, 160, 180}},      // past the left edge: stops at 0, width kept
        {200, 0, {160, 60, 320, 180}},     // past the right edge
        {0, -100, {100, 0, 260, 120}},
        {0, 100, {100, 120, 260, 240}},
    };
    for (const Case& c : cases) {
        const PixRect r = DraggedVisible(v, c.dx, c.dy, half, 320, 240);
        EXPECT_EQ(r.left, c.expected.left) << c.dx << "," << c.dy;
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    // A magnified preview (3 preview pixels per picture pixel): slow moves add
    // up because each is measured from the press.
    const PreviewScale triple = ScaleOfPreview(240, 180, 80, 60);
    const PixRect small{10, 10, 40, 30};
    EXPECT_EQ(DraggedVisible(small, 1, 0, triple, 80, 60).left, 10);
    EXPECT_EQ(DraggedVisible(small, 2, 0, triple, 80, 60).left, 10);
    // Three preview pixels make one picture pixel, so 1/3 and 2/3 truncate to no move, 3 moves 1,
    // and 31/3 = 10 moves left from 10 to 20.
    EXPECT_EQ(DraggedVisible(small, 3, 0, triple, 80, 60).left, 11);
    EXPECT_EQ(DraggedVisible(small, 31, 0, triple, 80, 60).left, 20);
}

TEST(Navigator, PreviewIsStretchedWithTheRedFrame) {
    ImageBuffer picture;
    ASSERT_EQ(picture.CreateInMemory(4, 2, 24), 1);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = picture.Row(r) + x * 3;
            p[0] = 200;  // blue
            p[1] = 0;
            p[2] = 0;
        }
    ImageBuffer out;
    // A 4x2 picture stretched to 8x4 doubles each axis, so the frame rectangle {0,0,2,1} doubles
    // as well.
    ASSERT_TRUE(RenderPreview(picture, PixRect{0, 0, 2, 1}, 8, 4, out));
    ASSERT_EQ(out.Width(), 8);
    ASSERT_EQ(out.Height(), 4);
    auto at = [&](int x, int y) {  // top-down
        const uint8_t* p = out.Row(out.Height() - 1 - y) + x * 3;
        return MakeRgb(p[2], p[1], p[0]);
    };
    // The frame covers preview pixels 0..3 across, 0..1 down.
    EXPECT_EQ(at(0, 0), MakeRgb(255, 0, 0));
    EXPECT_EQ(at(3, 0), MakeRgb(255, 0, 0));
    EXPECT_EQ(at(0, 1), MakeRgb(255, 0, 0));
    EXPECT_EQ(at(3, 1), MakeRgb(255, 0, 0));
    EXPECT_EQ(at(4, 0), MakeRgb(0, 0, 200));  // outside: the picture
    EXPECT_EQ(at(7, 3), MakeRgb(0, 0, 200));

    // An 8-bit picture goes through its palette.
    ImageBuffer grey;
    ASSERT_EQ(grey.CreateInMemory(2, 2, 8), 1);
    RgbQuad green{0, 180, 0, 0};
    ASSERT_EQ(grey.SetPalette(2, &green, 7, 1), 1);
    // Every pixel holds index 7, and the render shows the green entry, so 8-bit bytes are looked
    // up in the palette.
    for (int r = 0; r < 2; ++r) grey.Row(r)[0] = grey.Row(r)[1] = 7;
    ASSERT_TRUE(RenderPreview(grey, PixRect{}, 4, 4, out));
    EXPECT_EQ(at(2, 2), MakeRgb(0, 180, 0));

    // An empty picture or a zero-width output makes RenderPreview fail.
    EXPECT_FALSE(RenderPreview(ImageBuffer(), PixRect{}, 4, 4, out));
    EXPECT_FALSE(RenderPreview(picture, PixRect{}, 0, 4, out));
}

TEST(Navigator, PlaybackControlsGrowAndShrinkTheWindowOnce) {
    // Without the controls the window ends where the group begins (200 .. 270).
    EXPECT_EQ(HeightWithPlayControls(true, 200, 200, 270), 270);
    EXPECT_EQ(HeightWithPlayControls(true, 270, 200, 270), 270);  // already shown
    EXPECT_EQ(HeightWithPlayControls(false, 270, 200, 270), 200);
    EXPECT_EQ(HeightWithPlayControls(false, 200, 200, 270), 200);  // already hidden
}

} // namespace

// A closing picture window withdraws what it published to the navigator, and
// only when it is the navigator's source.
TEST(Navigator, AClosingSourceWithdrawsWhatItPublishedAndNoOtherWindowDoes) {
    int zoom = 100, count = 5, pos = 2, speed = 1;
    int source = 0, other = 0;
    // Builds a fresh, fully published link for each case; the addresses of the ints serve only for
    // identity and the values behind them are never read.
    auto published = [&] {
        ViewLink v;
        v.Source = &source;
        v.NavigatorShown = 1;
        v.PreviewState = 1;
        v.ZoomChanged = 1;
        v.Preview = std::make_shared<const ImageBuffer>();
        v.Visible = PixRect{1, 2, 3, 4};
        v.Zoom = &zoom, v.FrameCount = &count, v.FramePos = &pos, v.Speed = &speed;
        return v;
    };
    struct Case {
        const char* what;
        const void* closing;
        bool withdrawn;
    } cases[] = {{"the source", &source, true}, {"another window", &other, false}, {"nothing", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewLink v = published();
        // Withdrawal happens only when the closing pointer equals Source, so another window or
        // nullptr leaves every field as published.
        v.Withdraw(c.closing);
        EXPECT_EQ(v.Source, c.withdrawn ? nullptr : static_cast<void*>(&source));
        EXPECT_EQ(v.PreviewState, c.withdrawn ? -1 : 1);
        EXPECT_EQ(v.ZoomChanged, c.withdrawn ? 0 : 1);
        EXPECT_EQ(v.Preview == nullptr, c.withdrawn);
        EXPECT_EQ(v.Zoom == nullptr && v.FrameCount == nullptr && v.FramePos == nullptr && v.Speed == nullptr,
                  c.withdrawn);
        // A withdrawn Visible is reset to zero, so right falls from 3 to 0.
        EXPECT_EQ(v.Visible.right, c.withdrawn ? 0 : 3);
        EXPECT_EQ(v.NavigatorShown, 1);  // the navigator's own state stays
    }
}
