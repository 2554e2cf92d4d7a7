/*
 * Draws the logos in code into an RGBA buffer. Draw paints, in order, a vertically shaded
 * background, a colour-ramp strip along the bottom, an anti-aliased disc coloured by distance from
 * its centre, and the letters PYRAVELLE from 5 by 7 masks. Each layer is alpha-blended over the
 * earlier ones through Canvas::Blend, so the order matters. The opaque background leaves every
 * pixel opaque. DrawLargeLogo and DrawSmallLogo only choose the size.
 */
#include "res/tools/LogoArt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrres {

namespace {

struct Rgb {
    double r, g, b;
};

// A thermal ramp: deep blue, violet, red, orange, yellow, white.
Rgb Ramp(double t) {
    static const Rgb stops[] = {{0.05, 0.05, 0.35}, {0.45, 0.05, 0.55}, {0.85, 0.10, 0.20},
                                {0.98, 0.45, 0.05}, {1.00, 0.85, 0.15}, {1.00, 1.00, 0.95}};
    constexpr int n = static_cast<int>(sizeof stops / sizeof stops[0]);
    // With six stops, t is scaled to the range 0 to 5. t = 0.5 becomes 2.5, so i = 2 and f = 0.5,
    // halfway from stop 2 to stop 3. t = 1 gives i = 4 and f = 1, exactly the last stop.
    t = std::clamp(t, 0.0, 1.0) * (n - 1);
    const int i = std::min(static_cast<int>(t), n - 2);
    const double f = t - i;
    return {stops[i].r + (stops[i + 1].r - stops[i].r) * f, stops[i].g + (stops[i + 1].g - stops[i].g) * f,
            stops[i].b + (stops[i + 1].b - stops[i].b) * f};
}

// 5 x 7 block glyphs of the letters of the name.
struct Glyph {
    char c;
    const char* rows[7];
};
const Glyph kGlyphs[] = {
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'V', {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
};

const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

class Canvas {
public:
    Canvas(int w, int h) {
        pic_.width = w;
        pic_.height = h;
        // The buffer starts fully transparent black.
        pic_.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    }
    void Blend(int x, int y, Rgb c, double alpha) {
        // Pixels outside the picture and zero coverage are skipped, so callers can paint past the
        // edges.
        if (x < 0 || y < 0 || x >= pic_.width || y >= pic_.height || alpha <= 0) return;
        alpha = std::min(alpha, 1.0);
        uint8_t* p = &pic_.rgba[(static_cast<size_t>(y) * pic_.width + x) * 4];
        const double src[3] = {c.r * 255, c.g * 255, c.b * 255};
        // For example, channel 0 blended with 255 at alpha 0.5 gives 127.5, which rounds to 128.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::lround(p[k] * (1 - alpha) + src[k] * alpha));
        p[3] = 255;
    }
    RgbaPicture Take() { return std::move(pic_); }
    int width() const { return pic_.width; }
    int height() const { return pic_.height; }

private:
    RgbaPicture pic_;
};

RgbaPicture Draw(int w, int h) {
    Canvas cv(w, h);
    // Background: a dark slate band with a faint top highlight.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) cv.Blend(x, y, {0.10 + 0.06 * (1.0 - double(y) / h), 0.11, 0.14}, 1.0);
    // A thin thermal ramp along the bottom edge.
    const int rampH = std::max(2, h / 12);
    for (int y = h - rampH; y < h; ++y)
        for (int x = 0; x < w; ++x) cv.Blend(x, y, Ramp(double(x) / (w - 1)), 1.0);

    // Emblem: a disc whose colour runs through the ramp from rim to centre,
    // like a hot spot seen by the camera; anti-aliased edge.
    const double r = (h - rampH) * 0.38;
    const double cx = h * 0.55, cy = (h - rampH) * 0.5;
    for (int y = 0; y < h - rampH; ++y) {
        // The scan stops two pixels past the disc's right edge. Pixels beyond the rim get zero
        // coverage and Blend skips them.
        for (int x = 0; x < static_cast<int>(cx + r + 2); ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Coverage is 1 inside r - 0.5, 0 beyond r + 0.5, and linear across the one-pixel band
            // between.
            const double cover = std::clamp(r + 0.5 - d, 0.0, 1.0);
            // The centre (d = 0) gets Ramp(1), which is white, and the rim (d = r) gets Ramp(0.1).
            cv.Blend(x, y, Ramp(1.0 - d / r * 0.9), cover);
        }
    }

    // The name in block letters, with a warm vertical gradient.
    const char* name = "PYRAVELLE";
    // The letters take five eighths of the height above the ramp. Large: 220 / 8 = 27, and 27 / 7
    // = 3. Small: 110 / 8 = 13, and 13 / 7 = 1.
    const int scale = std::max(1, (h - rampH) * 5 / 8 / 7);
    const int glyphW = 5 * scale, gap = scale;
    // Large logo: the text starts at 43 + 12 = 55, and y0 = (44 - 21) / 2 = 11, which centres the
    // 21-pixel glyphs.
    int x0 = static_cast<int>(cx + r) + std::max(4, h / 4);
    const int y0 = (h - rampH - 7 * scale) / 2;
    for (const char* p = name; *p; ++p) {
        const Glyph* g = FindGlyph(*p);
        // A letter without a glyph is skipped and takes no space.
        if (g == nullptr) continue;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                if (g->rows[gy][gx] != '#') continue;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        const int py = y0 + gy * scale + sy;
                        // The glyph's top row gets Ramp(0.95), and the colour cools toward
                        // Ramp(0.55) at its bottom.
                        cv.Blend(x0 + gx * scale + sx, py, Ramp(0.55 + 0.4 * (1.0 - double(py - y0) / (7 * scale))),
                                 1.0);
                    }
            }
        // Each letter advances 6 * scale pixels, 18 for the large logo.
        x0 += glyphW + gap;
    }
    return cv.Take();
}

} // namespace

RgbaPicture DrawLargeLogo() { return Draw(480, 48); }
RgbaPicture DrawSmallLogo() { return Draw(240, 24); }

} // namespace pyrres
