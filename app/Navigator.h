// The navigator's rules without a window: the zoom typed into its edit, the
// one-second delay before a typed zoom is applied, where the visible frame
// lies in the preview, how a drag moves it, the preview picture with its red
// frame, and how tall the window is with or without the playback controls.
// The navigator window (app/gui/NavigatorDlg.h) applies them.
//
// Threading: plain values and functions; a ZoomTyping belongs to one thread.
#pragma once

#include "app/LumekApp.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PixelOp.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The zoom slider's range (a typed zoom may go beyond it).
inline constexpr int kNavigatorZoomMin = 1;
inline constexpr int kNavigatorZoomMax = 1600;
inline constexpr int kNavigatorZoomDefault = 100;
// A typed zoom is applied this long after the last key.
inline constexpr int64_t kZoomTypingDelayMs = 1000;
// The visible frame's colour (red).
inline constexpr ColorRef kNavigatorFrameColour = 0x0000FF;

// The zoom in percent from the edit's text: a signed whole number, blanks
// around it allowed; a value below 1 asks for the fit (kZoomFit) and one
// above what a view allows becomes kZoomMax. Nothing for anything else.
std::optional<int> ParseZoomText(std::string_view text);

// The pending zoom typed into the edit, over a clock in milliseconds.
class ZoomTyping {
public:
    using Clock = std::function<int64_t()>;
    explicit ZoomTyping(Clock clock) : clock_(std::move(clock)) {}
    // A key changed the text: the delay starts again.
    void Typed() { last_ = clock_(); pending_ = true; }
    bool Pending() const { return pending_; }
    // True once the last change is more than the delay old.
    bool Due() const { return pending_ && clock_() - last_ > kZoomTypingDelayMs; }
    void Clear() { pending_ = false; }

private:
    Clock clock_;
    int64_t last_ = 0;
    bool pending_ = false;
};

// Preview scale: preview pixels per picture pixel.
struct PreviewScale {
    double sx = 1.0;
    double sy = 1.0;
    bool valid = false;  // a picture of positive size is shown
};
PreviewScale ScaleOfPreview(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight);

// The visible part (picture pixels) in preview pixels, each edge truncated
// towards zero; unchanged without a picture.
PixRect FrameInPreview(const PixRect& visible, const PreviewScale& scale);

// Moves a rectangle back inside a picture of that size: a left edge below 0
// shifts it right to 0, else a right edge past the width shifts it left; the
// same vertically. Its size stays.
PixRect ClampToPicture(PixRect rect, int pictureWidth, int pictureHeight);

// Where a drag puts the visible part: the part as it was at the press,
// moved by the pointer's offset from the press point (preview pixels, each
// axis divided by its scale and truncated), kept inside the picture. Moving
// by the offset from the press, not from the last move, lets slow drags over
// a magnified preview add up.
PixRect DraggedVisible(const PixRect& atPress, int dxPreview, int dyPreview, const PreviewScale& scale,
                       int pictureWidth, int pictureHeight);

// Draws the preview: out becomes a 24-bit picture of the area's size with
// the picture stretched into it (nearest neighbour; 8-bit pictures through
// their palette) and the visible frame in red. False (out left empty) for
// no picture, an unsupported depth or an empty area.
bool RenderPreview(const ImageBuffer& picture, const PixRect& visible, int areaWidth, int areaHeight,
                   ImageBuffer& out);

// The client height with the playback controls shown or hidden, the
// controls occupying groupTop .. groupBottom: showing grows the window by the
// group's height unless it already reaches the group's bottom; hiding
// shrinks it unless the group already lies outside.
int HeightWithPlayControls(bool show, int clientHeight, int groupTop, int groupBottom);
