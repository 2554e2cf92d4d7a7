/*
 * Turns navigator input into values: it parses typed zoom text, maps the visible part between
 * picture and preview pixels, moves it by drags inside the picture, draws the scaled-down preview
 * with its frame, and sizes the window for the playback controls. ScaleOfPreview's result feeds
 * FrameInPreview and DraggedVisible; an invalid scale makes both return the rectangle they were
 * given.
 */
#include "app/Navigator.h"

#include "imaging/Filters.h"

#include <cerrno>
#include <cstdlib>
#include <string>

std::optional<int> ParseZoomText(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    const std::string s(text.substr(b, e - b));
    // Only optional blanks, one sign and digits pass, and more than 32 characters is refused
    // outright; twenty nines overflow strtoll, set ERANGE and give kZoomMax, or kZoomFit when
    // preceded by a minus.
    if (s.empty() || s.size() > 32) return std::nullopt;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return s[0] == '-' ? kZoomFit : kZoomMax;
    if (v < kZoomMin) return kZoomFit;
    if (v > kZoomMax) return kZoomMax;
    return static_cast<int>(v);
}

PreviewScale ScaleOfPreview(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight) {
    PreviewScale s;
    if (pictureWidth <= 0 || pictureHeight <= 0) return s;
    s.sx = double(areaWidth) / pictureWidth;
    s.sy = double(areaHeight) / pictureHeight;
    // An empty area gives a zero factor and so an invalid scale; an area of 200 by 150 over a
    // picture of 400 by 300 gives 0.5 on each axis.
    s.valid = s.sx > 0 && s.sy > 0;
    return s;
}

PixRect FrameInPreview(const PixRect& visible, const PreviewScale& scale) {
    if (!scale.valid) return visible;
    // With scale 0.5, visible {100, 60, 300, 180} becomes {50, 30, 150, 90}; fractions are cut off
    // by the casts.
    return PixRect{int32_t(visible.left * scale.sx), int32_t(visible.top * scale.sy),
                   int32_t(visible.right * scale.sx), int32_t(visible.bottom * scale.sy)};
}

PixRect ClampToPicture(PixRect r, int pictureWidth, int pictureHeight) {
    // The left edge wins over the right: {-10, 0, 90, 50} in a picture 200 wide becomes {0, 0,
    // 100, 50}, and a rectangle wider than the picture keeps its left at 0 with its right past the
    // width.
    if (r.left < 0) {
        r.right -= r.left;
        r.left = 0;
    } else if (r.right > pictureWidth) {
        r.left -= r.right - pictureWidth;
        r.right = pictureWidth;
    }
    if (r.top < 0) {
        r.bottom -= r.top;
        r.top = 0;
    } else if (r.bottom > pictureHeight) {
        r.top -= r.bottom - pictureHeight;
        r.bottom = pictureHeight;
    }
    return r;
}

PixRect DraggedVisible(const PixRect& atPress, int dxPreview, int dyPreview, const PreviewScale& scale,
                       int pictureWidth, int pictureHeight) {
    if (!scale.valid) return atPress;
    // At scale 0.5 a drag of 7 preview pixels moves 14 picture pixels; at scale 2 a drag of 1
    // truncates to 0, so the offset has to be measured from the press.
    const int dx = int(dxPreview / scale.sx);
    const int dy = int(dyPreview / scale.sy);
    PixRect r{atPress.left + dx, atPress.top + dy, atPress.right + dx, atPress.bottom + dy};
    return ClampToPicture(r, pictureWidth, pictureHeight);
}

namespace {

// Sets one pixel (top-down y) when it lies inside.
void Plot(ImageBuffer& out, int x, int y, ColorRef c) {
    if (x < 0 || y < 0 || x >= out.Width() || y >= out.Height()) return;
    // Rows are stored bottom-up, and ColorRef keeps red in its low byte, so the bytes are written
    // blue, green, red.
    uint8_t* p = out.Row(out.Height() - 1 - y) + x * 3;
    p[0] = uint8_t(c >> 16);  // blue
    p[1] = uint8_t(c >> 8);   // green
    p[2] = uint8_t(c);        // red
}

} // namespace

bool RenderPreview(const ImageBuffer& picture, const PixRect& visible, int areaWidth, int areaHeight,
                   ImageBuffer& out) {
    // Freed first so that every false return leaves out empty.
    out.Free();
    if (areaWidth <= 0 || areaHeight <= 0 || picture.Width() <= 0 || picture.Height() <= 0) return false;
    // A 24-bit source: the picture itself, or an 8-bit one through its palette.
    const ImageBuffer* source = &picture;
    ImageBuffer expanded;
    if (picture.Bpp() == 8 || picture.Bpp() == 32) {
        if (expanded.CreateInMemory(picture.Width(), picture.Height(), 24) != 1) return false;
        const int step = picture.Bpp() / 8;
        for (int r = 0; r < picture.Height(); ++r) {
            const uint8_t* s = picture.Row(r);
            uint8_t* d = expanded.Row(r);
            for (int x = 0; x < picture.Width(); ++x, d += 3) {
                if (step == 1) {
                    const RgbQuad& q = picture.Palette()[s[x]];
                    d[0] = q.blue;
                    d[1] = q.green;
                    d[2] = q.red;
                } else {
                    // A 32-bit pixel keeps its first three bytes; the fourth is dropped.
                    d[0] = s[x * 4];
                    d[1] = s[x * 4 + 1];
                    d[2] = s[x * 4 + 2];
                }
            }
        }
        source = &expanded;
    } else if (picture.Bpp() != 24) {
        return false;
    }
    if (out.CreateInMemory(areaWidth, areaHeight, 24) != 1) return false;
    const PixRect src{0, 0, source->Width(), source->Height()};
    const PixRect dst{0, 0, areaWidth, areaHeight};
    StretchNearest24(out.Pixels(), source->Pixels(), dst, src, areaWidth, areaHeight, source->Width(),
                     source->Height(), 3, 3, out.Stride(), source->Stride(), nullptr, nullptr);
    // The frame: left, bottom, right and top edges, one pixel wide.
    const PixRect f = FrameInPreview(visible, ScaleOfPreview(areaWidth, areaHeight, picture.Width(), picture.Height()));
    // Plot clips each pixel, so a frame reaching past the preview is drawn only where it lies
    // inside.
    for (int y = f.top; y <= f.bottom - 1; ++y) {
        Plot(out, f.left, y, kNavigatorFrameColour);
        Plot(out, f.right - 1, y, kNavigatorFrameColour);
    }
    for (int x = f.left; x <= f.right - 1; ++x) {
        Plot(out, x, f.top, kNavigatorFrameColour);
        Plot(out, x, f.bottom - 1, kNavigatorFrameColour);
    }
    return true;
}

int HeightWithPlayControls(bool show, int clientHeight, int groupTop, int groupBottom) {
    // With the group at 400 to 460, showing at height 400 gives 460 and at 480 leaves 480; hiding
    // at 460 gives 400, and at 400 leaves it.
    const int group = groupBottom - groupTop;
    if (show) return clientHeight >= groupBottom ? clientHeight : clientHeight + group;
    return groupBottom > clientHeight ? clientHeight : clientHeight - group;
}
