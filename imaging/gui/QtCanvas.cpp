#include "imaging/gui/QtCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QRgba64>

#if __has_include(<private/qcolortrclut_p.h>) && __has_include(<private/qguiapplication_p.h>)
#define PYR_TEXT_GAMMA 1
#include <private/qcolortrclut_p.h>
#include <private/qguiapplication_p.h>
#include <private/qrgba64_p.h>
#else
#define PYR_TEXT_GAMMA 0
#endif
#include <QString>
#include <QTextLayout>
#include <QTransform>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// Fonts whose laid-out texts a canvas keeps, and texts a font keeps; a font
// past that starts its list afresh.
constexpr size_t kKeptFonts = 4;
constexpr size_t kKeptTextsPerFont = 16384;
// Glyph masks (a glyph at a sub-pixel place) a canvas keeps for its texts.
constexpr size_t kKeptGlyphs = 16384;

// ---- Glyphs the canvas blends itself on 24-bit pictures ----
//
// A haloed label is five texts of a few glyphs each, and a picture with
// thousands of points draws tens of thousands of them: the painter spends
// far longer setting up each glyph drawing than blending its few hundred
// pixels. On 24-bit pictures the canvas blends the glyphs itself, the way
// the painter does, from the painter's own coverage of each glyph at each
// 64th of a pixel the painter places glyphs at.
//
// The painter blends a glyph's coverage c of colour s over d per channel in
// one of two ways, by the font: straight, (s * c + d * (255 - c) + 127) /
// 255, or in the linear light of the text gamma (the toolkit's own tables).
// A glyph's coverage is read back from two drawings of it by the painter in
// known colours over known ones (six equations a pixel), and the glyph is
// taken only when the painter's drawing of it in another colour over a
// pattern of every shade is exactly the canvas's blend. A text with any
// other glyph (a coloured one, a glyph drawn as an outline) stays the
// painter's.

// The painter places glyphs in 64ths of a pixel.
constexpr int kGlyphPlaces = 64;

enum class GlyphBlend { Straight, Gamma };
constexpr int kGlyphBlends = 2;

// The toolkit's text gamma tables (null where it has none). They belong to
// the application object, so they are asked for anew each time.
const QColorTrcLut* TextGamma() {
#if PYR_TEXT_GAMMA
    QGuiApplicationPrivate* app = QGuiApplicationPrivate::instance();
    return app ? app->colorProfileForA8Text() : nullptr;
#else
    return nullptr;
#endif
}

// One channel of colour s over d at coverage c, as the painter blends it
// (gamma: the text gamma tables, for the gamma blend).
uint8_t BlendChannel(GlyphBlend how, const QColorTrcLut* gamma, unsigned c, unsigned s, unsigned d) {
    if (c == 0) return uint8_t(d);
    if (c == 255) return uint8_t(s);
    if (how == GlyphBlend::Straight) return uint8_t((s * c + d * (255 - c) + 127) / 255);
#if PYR_TEXT_GAMMA
    if (gamma) {
        const QRgba64 src = gamma->toLinear(QRgba64::fromArgb32(qRgb(int(s), int(s), int(s))));
        const QRgba64 dst = gamma->toLinear(QRgba64::fromArgb32(qRgb(int(d), int(d), int(d))));
        return uint8_t(qRed(gamma->fromLinear(interpolate255(src, c, dst, 255 - c)).toArgb32()));
    }
#else
    (void)gamma;
#endif
    return uint8_t(d);
}

// The blend of one colour byte over every byte at every coverage, made at
// its first use and kept for the process: table[c * 256 + d].
const uint8_t* BlendTable(GlyphBlend how, uint8_t s) {
    static std::atomic<const uint8_t*> tables[kGlyphBlends][256];
    static std::mutex making;
    std::atomic<const uint8_t*>& slot = tables[int(how)][s];
    if (const uint8_t* t = slot.load(std::memory_order_acquire)) return t;
    std::lock_guard<std::mutex> hold(making);
    if (const uint8_t* t = slot.load(std::memory_order_acquire)) return t;
    auto* t = new uint8_t[256 * 256];  // kept for the process
    const QColorTrcLut* gamma = TextGamma();
    for (unsigned c = 0; c < 256; ++c)
        for (unsigned d = 0; d < 256; ++d) t[c * 256 + d] = BlendChannel(how, gamma, c, s, d);
    slot.store(t, std::memory_order_release);
    return t;
}

// One glyph's coverage at one sub-pixel place, from the pen's device pixel
// to the mask's first pixel.
struct GlyphMask {
    bool plain = false;  // blended as the painter blends it
    GlyphBlend how = GlyphBlend::Straight;
    int left = 0, top = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> cover;  // width * height, device rows top down
};

// A glyph of a text: its mask's first pixel from the text's device corner.
struct PlacedGlyph {
    const GlyphMask* mask = nullptr;
    int dx = 0, dy = 0;
};

// Blends a mask through the tables of the three bytes of its colour onto
// 24-bit device rows, inside clip (device pixels, within the rows).
void BlendGlyph(uint8_t* pixels, qsizetype stride, const QRect& clip, int x0, int y0, const GlyphMask& mask,
                const uint8_t colour[3], const uint8_t* const tables[3]) {
    const int top = std::max(y0, clip.top()), bottom = std::min(y0 + mask.height, clip.bottom() + 1);
    const int left = std::max(x0, clip.left()), right = std::min(x0 + mask.width, clip.right() + 1);
    for (int y = top; y < bottom; ++y) {
        const uint8_t* cover = mask.cover.data() + size_t(y - y0) * size_t(mask.width) + (left - x0);
        uint8_t* px = pixels + qsizetype(y) * stride + qsizetype(left) * 3;
        for (int x = left; x < right; ++x, ++cover, px += 3) {
            const unsigned c = *cover;
            if (c == 0) continue;
            if (c == 255) {
                px[0] = colour[0];
                px[1] = colour[1];
                px[2] = colour[2];
                continue;
            }
            const size_t row = size_t(c) << 8;
            px[0] = tables[0][row + px[0]];
            px[1] = tables[1][row + px[1]];
            px[2] = tables[2][row + px[2]];
        }
    }
}

// The two drawings a glyph's coverage is read back from: each channel of
// each is one equation (the pen's byte over the ground's).
struct CoverProbe {
    uint8_t pen[3];
    uint8_t ground[3];
};
constexpr CoverProbe kCoverProbes[2] = {{{255, 0, 128}, {0, 255, 0}}, {{128, 255, 64}, {255, 128, 192}}};

// The masks of the glyphs a canvas's texts use, made at their first use
// (a glyph's mask is its font's alone: it outlasts the texts of one size
// or face the canvas lets go).
class GlyphMasks {
public:
    // The glyph at index i of run, moved to the sub-pixel place (fx, fy) in
    // 64ths of a pixel.
    const GlyphMask& Of(const QGlyphRun& run, qsizetype i, int fx, int fy) {
        const QRawFont font = run.rawFont();
        size_t fontIndex = 0;
        while (fontIndex < fonts_.size() && !(fonts_[fontIndex] == font)) ++fontIndex;
        if (fontIndex == fonts_.size()) fonts_.push_back(font);
        const quint32 glyph = run.glyphIndexes()[i];
        const uint64_t key = (uint64_t(fontIndex) << 44) | (uint64_t(glyph) << 12) | (uint64_t(fx) << 6) | uint64_t(fy);
        auto found = masks_.find(key);
        if (found != masks_.end()) return *found->second;
        auto made = std::make_unique<GlyphMask>();
        QGlyphRun one = run;
        one.setGlyphIndexes({glyph});
        one.setPositions({QPointF(double(fx) / kGlyphPlaces, double(fy) / kGlyphPlaces)});
        Make(*made, one, font);
        return *masks_.emplace(key, std::move(made)).first->second;
    }

private:
    // The glyph drawn by the painter in pen over ground (or over the shade
    // pattern) on a scratch picture, rows mirrored as the canvas draws text.
    struct Scratch {
        int margin = 0, side = 0;
        QImage image;
        void Draw(const QGlyphRun& one, const uint8_t pen[3], const uint8_t* ground) {
            for (int y = 0; y < side; ++y) {
                uchar* row = image.scanLine(y);
                for (int x = 0; x < side; ++x)
                    for (int k = 0; k < 3; ++k) row[3 * x + k] = ground ? ground[k] : Shade(x, y, k);
            }
            QPainter p(&image);
            p.setTransform(QTransform(1, 0, 0, -1, 0, side));
            p.setPen(QColor(pen[0], pen[1], pen[2]));
            p.drawGlyphRun(QPointF(margin, margin), one);
        }
        static uchar Shade(int x, int y, int k) { return uchar((x * 7 + y * 13 + k * 85) & 255); }
    };

    // The coverage that gives the six bytes read back in the given way, or
    // -1 when none does or several that blend apart do.
    static int CoverOf(GlyphBlend how, const uint8_t seen[2][3]) {
        static const std::unordered_map<uint64_t, int> byBytes[kGlyphBlends] = {Signatures(GlyphBlend::Straight),
                                                                                 Signatures(GlyphBlend::Gamma)};
        const auto found = byBytes[int(how)].find(Signature(seen));
        return found == byBytes[int(how)].end() ? -1 : found->second;
    }

    static uint64_t Signature(const uint8_t seen[2][3]) {
        uint64_t key = 0;
        for (int probe = 0; probe < 2; ++probe)
            for (int k = 0; k < 3; ++k) key = (key << 8) | seen[probe][k];
        return key;
    }

    // The six bytes each coverage gives, with the coverage they tell (-1
    // where coverages that blend apart give the same bytes).
    static std::unordered_map<uint64_t, int> Signatures(GlyphBlend how) {
        std::unordered_map<uint64_t, int> byBytes;
        if (how == GlyphBlend::Gamma && !TextGamma()) return byBytes;
        for (unsigned c = 0; c < 256; ++c) {
            uint8_t seen[2][3];
            for (int probe = 0; probe < 2; ++probe)
                for (int k = 0; k < 3; ++k)
                    seen[probe][k] = BlendTable(how, kCoverProbes[probe].pen[k])[c * 256 + kCoverProbes[probe].ground[k]];
            auto [at, made] = byBytes.try_emplace(Signature(seen), int(c));
            if (!made && at->second >= 0 && !SameBlend(how, unsigned(at->second), c)) at->second = -1;
        }
        return byBytes;
    }

    // Whether two coverages blend every colour over every byte alike.
    static bool SameBlend(GlyphBlend how, unsigned a, unsigned b) {
        const QColorTrcLut* gamma = TextGamma();
        for (unsigned s = 0; s < 256; ++s)
            for (unsigned d = 0; d < 256; ++d)
                if (BlendChannel(how, gamma, a, s, d) != BlendChannel(how, gamma, b, s, d)) return false;
        return true;
    }

    void Make(GlyphMask& mask, const QGlyphRun& one, const QRawFont& font) {
        Scratch scratch;
        scratch.margin = int(std::ceil(font.pixelSize() * 2)) + 8;
        scratch.side = 2 * scratch.margin;
        scratch.image = QImage(scratch.side, scratch.side, QImage::Format_RGB888);
        if (scratch.image.isNull()) return;
        const int side = scratch.side;
        std::vector<uint8_t> seen[2];
        for (int probe = 0; probe < 2; ++probe) {
            scratch.Draw(one, kCoverProbes[probe].pen, kCoverProbes[probe].ground);
            seen[probe].resize(size_t(side) * side * 3);
            for (int y = 0; y < side; ++y)
                std::memcpy(seen[probe].data() + size_t(y) * side * 3, scratch.image.constScanLine(y), size_t(side) * 3);
        }
        // The glyph against the shade pattern in a trial colour.
        const uint8_t trial[3] = {255, 96, 31};
        scratch.Draw(one, trial, nullptr);
        for (GlyphBlend how : {GlyphBlend::Straight, GlyphBlend::Gamma}) {
            if (how == GlyphBlend::Gamma && !TextGamma()) break;
            if (Read(mask, how, seen, scratch, trial)) return;
        }
    }

    // Reads the coverage back in the given way and checks the trial drawing.
    static bool Read(GlyphMask& mask, GlyphBlend how, const std::vector<uint8_t> seen[2], const Scratch& scratch,
                     const uint8_t trial[3]) {
        const int side = scratch.side;
        std::vector<uint8_t> cover(size_t(side) * side);
        int l = side, t = side, r = -1, b = -1;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const size_t at = size_t(y) * side + x;
                uint8_t bytes[2][3];
                for (int probe = 0; probe < 2; ++probe)
                    for (int k = 0; k < 3; ++k) bytes[probe][k] = seen[probe][at * 3 + k];
                const int c = CoverOf(how, bytes);
                if (c < 0) return false;
                cover[at] = uint8_t(c);
                if (c == 0) continue;
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        // A glyph reaching the scratch's edge may have been cut.
        if (r >= 0 && (l == 0 || t == 0 || r == side - 1 || b == side - 1)) return false;
        const uint8_t* tables[3] = {BlendTable(how, trial[0]), BlendTable(how, trial[1]), BlendTable(how, trial[2])};
        for (int y = 0; y < side; ++y) {
            const uchar* row = scratch.image.constScanLine(y);
            for (int x = 0; x < side; ++x)
                for (int k = 0; k < 3; ++k)
                    if (row[3 * x + k] != tables[k][size_t(cover[size_t(y) * side + x]) * 256 + Scratch::Shade(x, y, k)])
                        return false;
        }
        mask = GlyphMask{};
        mask.how = how;
        mask.plain = true;
        if (r < 0) return true;  // nothing drawn (a space)
        mask.width = r - l + 1;
        mask.height = b - t + 1;
        mask.cover.resize(size_t(mask.width) * size_t(mask.height));
        for (int y = t; y <= b; ++y)
            std::memcpy(mask.cover.data() + size_t(y - t) * size_t(mask.width), cover.data() + size_t(y) * side + l,
                        size_t(mask.width));
        mask.left = l - scratch.margin;
        mask.top = t - (side - scratch.margin);
        return true;
    }

public:
    size_t Count() const { return masks_.size(); }
    void Clear() {
        masks_.clear();
        fonts_.clear();
    }

private:
    std::vector<QRawFont> fonts_;  // the fonts of the runs, by their place in the keys
    std::unordered_map<uint64_t, std::unique_ptr<GlyphMask>> masks_;  // by font, glyph and place
};

// The buffer keeps memory row 0 at the bottom of the picture, while a QImage
// shows its first row at the top. The image is wrapped as it lies in memory,
// so picture row y is image row height - 1 - y: shapes are drawn at mirrored
// coordinates and text through a mirroring transform, which lands upright in
// the picture.
//
// Pictures of 16, 24 and 32 bits keep one painter open over the buffer's own
// pixels from the first drawing until the pixels go (Release), so an overlay
// pass of thousands of lines and texts sets up one painter, not one per item.
// The painter is told only what changed: the pen when its width, style or
// colour did, the font when the selected one did, and the transform when
// drawing turns from lines to text and back. Pixel work done beside the
// canvas (fills, copies) writes the same memory the painter draws into; the
// raster painter keeps nothing of it.
//
// Texts are laid out once per font and kept beyond the pixels (the live and
// playback pictures are made again for every frame with the same labels),
// and drawn from their glyphs as the painter draws a text written into a
// rectangle. Laid-out glyphs belong to the thread that laid them out: a
// canvas drawn on from another thread starts afresh.
class QtCanvas final : public ImageCanvas {
public:
    explicit QtCanvas(ImageBuffer& owner) : owner_(owner) {}
    ~QtCanvas() override { Release(); }

    void MoveTo(int32_t x, int32_t y) override {
        curX_ = x;
        curY_ = y;
    }

    void LineTo(int32_t x, int32_t y) override {
        const QPoint a = Map(curX_, curY_), b = Map(x, y);
        Paint([&](QPainter& p) { p.drawLine(a, b); });
        curX_ = x;
        curY_ = y;
    }

    void Polyline(const CanvasPoint* points, int32_t count) override {
        if (!points || count < 2) return;
        mapped_.clear();
        mapped_.reserve(count);
        for (int32_t i = 0; i < count; ++i) mapped_.push_back(Map(points[i].x, points[i].y));
        Paint([&](QPainter& p) { p.drawPolyline(mapped_.data(), int(mapped_.size())); });
    }

    void Rectangle(const PixRect& r) override {
        if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
        const QRect q = MapRect(r);
        Paint([&](QPainter& p) { p.drawRect(q); });
    }

    void Ellipse(const PixRect& r) override {
        if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
        const QRect q = MapRect(r);
        Paint([&](QPainter& p) { p.drawEllipse(q); });
    }

    void Text(int32_t x, int32_t y, std::string_view utf8, ColorRef colour,
              const ColorRef* background) override {
        if (utf8.empty()) return;
        SameThread();
        FontTexts& font = CurrentFont();
        const double angle = -owner_.Font().escapement / 10.0;
        QPainter* p = OpenPainter();
        if (!p) {
            // 8 bits: through a coverage mask, the painter's own way.
            const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
            const QRect box(0, 0, font.metrics.horizontalAdvance(text), font.metrics.height());
            const int h = owner_.Height();
            PaintIndexed(
                [&](QPainter& q) {
                    q.setTransform(QTransform(1, 0, 0, -1, 0, h));
                    q.translate(x, y);
                    if (angle != 0) q.rotate(angle);
                    if (background) q.fillRect(box, Colour(*background));
                    q.setFont(font.font);
                    q.setPen(Colour(colour));
                    q.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
                },
                true);
            return;
        }
        ForText(*p, font);
        const TextItem& item = Laid(font, utf8, p->font(), image_.format());
        const QRect box(0, 0, item.width, font.height);
        if (angle == 0 && item.glyphs && item.ownBlend && !background) {
            // Blended by the canvas: the painter is not told.
            BlendText(item, x, y, box.translated(x, y), colour);
            return;
        }
        SetTextColour(*p, colour);
        if (angle == 0 && item.glyphs) {
            // The mirroring transform stays; the text goes to its corner.
            if (mode_ != Mode::Mirror) {
                p->setTransform(mirror_);
                mode_ = Mode::Mirror;
            }
            const QRect at = box.translated(x, y);
            if (background) p->fillRect(at, Colour(*background));
            // As the painter writes a text into a rectangle: clipped to it
            // when the line is taller or wider.
            if (item.clipToBox && clipped_) {
                p->save();
                p->setClipRect(at, Qt::IntersectClip);
            } else if (item.clipToBox) {
                p->setClipRect(at);
                textClipped_ = true;
            } else if (textClipped_) {
                p->setClipping(false);
                textClipped_ = false;
            }
            if (item.ownBlend) BlendText(item, x, y, at, colour);
            else
                for (const QGlyphRun& run : item.runs) p->drawGlyphRun(QPointF(x, y), run);
            if (item.clipToBox && clipped_) p->restore();
            return;
        }
        // The mirroring transform moved to the text's corner (and turned).
        QTransform at = mirror_;
        at.translate(x, y);
        if (angle != 0) at.rotate(angle);
        if (textClipped_) ApplyClip(*p);
        p->setTransform(at);
        mode_ = Mode::Moved;
        if (background) p->fillRect(box, Colour(*background));
        p->drawText(box, Qt::AlignLeft | Qt::AlignTop, item.text);
    }

    CanvasSize TextExtent(std::string_view utf8) override {
        SameThread();
        FontTexts& font = CurrentFont();
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        return {text.isEmpty() ? 0 : font.metrics.horizontalAdvance(text), font.metrics.height()};
    }

    void SetClip(const PixRect* rect) override {
        clipped_ = rect != nullptr;
        if (rect) clip_ = QRect(rect->left, owner_.Height() - rect->bottom, rect->right - rect->left,
                                rect->bottom - rect->top);
        if (painter_) ApplyClip(*painter_);
    }

    void Release() override {
        painter_.reset();
        image_ = QImage();
        openPixels_ = nullptr;
    }

private:
    // The painter's transform: none (lines and shapes at mirrored rows), the
    // mirroring one (texts), or the mirroring one moved to a text's corner.
    enum class Mode { Lines, Mirror, Moved };

    // A text as drawn in one font: its width (the font's advance, the box it
    // is written into) and its glyphs laid out as the painter lays out a
    // text written into a rectangle.
    struct TextItem {
        QString text;
        int width = 0;
        bool glyphs = false;  // false: drawn the painter's own way (drawText)
        QList<QGlyphRun> runs;
        bool clipToBox = false;
        // 24-bit pictures: the glyphs as coverage masks placed from the
        // text's corner in device pixels, blended by the canvas itself
        // (not when some glyph is not a plain coverage mask).
        bool ownBlend = false;
        std::vector<PlacedGlyph> blended;
    };

    // A selected font with its measures and the texts laid out in it.
    struct FontTexts {
        bool had = false;  // the buffer had a font selected (else the default)
        LogFont logFont;
        QFont font;
        QFontMetrics metrics{QFont()};
        int height = 0;  // metrics.height()
        uint64_t id = 0;
        std::unordered_map<std::string, TextItem> texts;
        const std::pair<const std::string, TextItem>* last = nullptr;  // the last text drawn
    };

    // A colour as the painted image takes it: a 24-bit buffer is wrapped as
    // red-green-blue while it holds blue-green-red, so red and blue trade places.
    QColor Colour(ColorRef c) const {
        return owner_.Bpp() == 24 ? QColor(BlueOf(c), GreenOf(c), RedOf(c)) : ToQColor(c);
    }

    QPoint Map(int32_t x, int32_t y) const { return QPoint(x, owner_.Height() - 1 - y); }

    // (left, top, right, bottom), right and bottom exclusive, as the rectangle
    // whose one-pixel outline covers exactly those pixels.
    QRect MapRect(const PixRect& r) const {
        return QRect(r.left, owner_.Height() - r.bottom, r.right - r.left - 1, r.bottom - r.top - 1);
    }

    QPen MakePen(bool forText) const {
        if (forText) return QPen();
        const PenSpec spec = owner_.HasPen() ? owner_.Pen() : PenSpec{};
        static const Qt::PenStyle styles[] = {Qt::SolidLine,   Qt::DashLine,
                                              Qt::DotLine,     Qt::DashDotLine,
                                              Qt::DashDotDotLine, Qt::NoPen};
        QPen pen(Colour(spec.colour));
        pen.setStyle(styles[std::clamp(spec.style, 0, 5)]);
        pen.setWidth(spec.width <= 1 ? 0 : spec.width);
        pen.setCapStyle(Qt::SquareCap);  // both end points, whichever way a line runs
        pen.setJoinStyle(Qt::MiterJoin);
        return pen;
    }

    // Laid-out glyphs are the drawing thread's: another thread starts afresh.
    void SameThread() {
        const std::thread::id now = std::this_thread::get_id();
        if (now == thread_) return;
        thread_ = now;
        Release();
        fonts_.clear();
        masks_.Clear();
        current_ = nullptr;
    }

    // The buffer's selected font (a 13-pixel default without one), found
    // among the kept ones or made.
    FontTexts& CurrentFont() {
        const bool has = owner_.HasFont();
        const auto same = [&](const FontTexts& f) {
            return f.had == has && (!has || SameFont(f.logFont, owner_.Font()));
        };
        if (current_ && same(*current_)) return *current_;
        for (auto& f : fonts_)
            if (same(*f)) return *(current_ = f.get());
        if (fonts_.size() >= kKeptFonts) fonts_.erase(fonts_.begin());
        auto made = std::make_unique<FontTexts>();
        made->had = has;
        if (has) made->logFont = owner_.Font();
        made->font = MakeFont();
        made->metrics = QFontMetrics(made->font);
        made->height = made->metrics.height();
        made->id = ++fontsMade_;
        fonts_.push_back(std::move(made));
        return *(current_ = fonts_.back().get());
    }

    static bool SameFont(const LogFont& a, const LogFont& b) {
        return a.height == b.height && a.width == b.width && a.escapement == b.escapement &&
               a.orientation == b.orientation && a.weight == b.weight && a.italic == b.italic &&
               a.underline == b.underline && a.strikeOut == b.strikeOut && a.charSet == b.charSet &&
               a.quality == b.quality && a.pitchAndFamily == b.pitchAndFamily && a.faceName == b.faceName;
    }

    QFont MakeFont() const {
        if (!owner_.HasFont()) {
            QFont font;
            font.setPixelSize(13);
            return font;
        }
        return QtFontOf(owner_.Font());
    }

    // The text in the font, laid out (in the painter's font, the font as the
    // painter holds it) at its first drawing.
    // A haloed label is drawn several times over: the last text is found
    // without a look-up.
    const TextItem& Laid(FontTexts& font, std::string_view utf8, const QFont& painted, QImage::Format format) {
        if (font.last && font.last->first == utf8) return font.last->second;
        const std::string key(utf8);
        auto found = font.texts.find(key);
        if (found == font.texts.end()) {
            if (font.texts.size() >= kKeptTextsPerFont) {
                font.texts.clear();
                font.last = nullptr;
            }
            if (masks_.Count() >= kKeptGlyphs) {
                // Every font's texts hold masks: they all go with them.
                for (auto& f : fonts_) {
                    f->texts.clear();
                    f->last = nullptr;
                }
                masks_.Clear();
            }
            found = font.texts.try_emplace(key).first;
            TextItem& item = found->second;
            item.text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
            item.width = font.metrics.horizontalAdvance(item.text);
            LayOut(item, font.metrics, painted, format);
            if (format == QImage::Format_RGB888 && item.glyphs) PlaceGlyphs(item, masks_);
        }
        font.last = &*found;
        return found->second;
    }

    // One line without wrapping at the top of its box, as the painter's
    // rectangle text does it: the line on a whole pixel below the leading,
    // clipped to the box when the line is taller or wider. Texts the painter
    // would change first (line breaks, tabs) and fonts with lines of their own
    // (underline, strike-out) keep the painter's own way.
    static void LayOut(TextItem& item, const QFontMetrics& metrics, const QFont& font, QImage::Format format) {
        if (item.text.isEmpty() || font.underline() || font.strikeOut() || font.overline()) return;
        for (QChar c : item.text)
            if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar(ushort(0x9c)) ||
                c == QChar::LineSeparator)
                return;
        QTextLayout layout(item.text, font);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft);
        option.setFlags(option.flags() | QTextOption::IncludeTrailingSpaces);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            layout.endLayout();
            return;
        }
        const qreal leading = metrics.leading();
        qreal height = std::ceil(-leading + leading);
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, height));
        height += line.height();
        const qreal width = line.naturalTextWidth();
        const bool more = layout.createLine().isValid();
        layout.endLayout();
        if (more) return;
        item.runs = layout.glyphRuns();
        item.clipToBox = !QRectF(0, 0, item.width, metrics.height()).contains(QRectF(0, 0, width, height)) &&
                         InkLeavesBox(item, metrics.height(), font, format);
        item.glyphs = true;
    }

    // The text's glyphs as masks the canvas blends itself, when every glyph
    // sits on a 64th of a pixel and is a plain coverage mask.
    static void PlaceGlyphs(TextItem& item, GlyphMasks& masks) {
        std::vector<PlacedGlyph> placed;
        for (const QGlyphRun& run : item.runs) {
            if (run.overline() || run.underline() || run.strikeOut()) return;
            const QList<QPointF> at = run.positions();
            if (at.size() != run.glyphIndexes().size()) return;
            for (qsizetype i = 0; i < at.size(); ++i) {
                const double qx = at[i].x() * kGlyphPlaces, qy = at[i].y() * kGlyphPlaces;
                if (!(std::fabs(qx) < 1e7 && std::fabs(qy) < 1e7) || qx != std::floor(qx) || qy != std::floor(qy))
                    return;
                const int px = int(qx), py = int(qy);
                const int ix = int(std::floor(qx / kGlyphPlaces)), iy = int(std::floor(qy / kGlyphPlaces));
                const GlyphMask& mask = masks.Of(run, i, px - ix * kGlyphPlaces, py - iy * kGlyphPlaces);
                if (!mask.plain) return;
                // The glyph's pen lies ix pixels right and iy pixels up (rows
                // are mirrored) from the text's corner.
                placed.push_back({&mask, ix + mask.left, -iy + mask.top});
            }
        }
        item.blended = std::move(placed);
        item.ownBlend = true;
    }

    // Blends the text's glyphs with its corner at (x, y), inside the canvas's
    // clip and, when the text is clipped to its box, the box.
    void BlendText(const TextItem& item, int32_t x, int32_t y, const QRect& box, ColorRef colour) {
        const int h = image_.height();
        QRect clip(0, 0, image_.width(), h);
        if (clipped_) clip &= clip_;
        // The box in device rows.
        if (item.clipToBox) clip &= QRect(box.x(), h - box.y() - box.height(), box.width(), box.height());
        if (clip.isEmpty()) return;
        // The picture's bytes are blue, green, red.
        const uint8_t bytes[3] = {uint8_t(BlueOf(colour)), uint8_t(GreenOf(colour)), uint8_t(RedOf(colour))};
        const uint8_t* tables[kGlyphBlends][3] = {};
        uint8_t* pixels = openPixels_;
        const qsizetype stride = image_.bytesPerLine();
        const int cornerY = h - y;
        for (const PlacedGlyph& g : item.blended) {
            if (g.mask->width == 0) continue;
            const uint8_t** mine = tables[int(g.mask->how)];
            if (!mine[0])
                for (int k = 0; k < 3; ++k) mine[k] = BlendTable(g.mask->how, bytes[k]);
            BlendGlyph(pixels, stride, clip, x + g.dx, cornerY + g.dy, *g.mask, bytes, mine);
        }
    }

    // Whether the text's glyphs, drawn at a whole pixel as the canvas draws
    // them, cover any pixel outside its box (only then does the box's clip
    // change the picture). Found by drawing them once in white on black in
    // the picture's own format; pictures whose format may lose faint
    // coverage (16 bits) are taken to need the clip.
    static bool InkLeavesBox(const TextItem& item, int boxHeight, const QFont& font, QImage::Format format) {
        if (format != QImage::Format_RGB888 && format != QImage::Format_RGB32) return true;
        const int margin = std::max(16, boxHeight);
        const int w = item.width + 2 * margin, h = boxHeight + 2 * margin;
        QImage probe(w, h, format);
        probe.fill(Qt::black);
        {
            QPainter p(&probe);
            p.setTransform(QTransform(1, 0, 0, -1, 0, h));
            p.setFont(font);
            p.setPen(QColor(255, 255, 255));
            for (const QGlyphRun& run : item.runs) p.drawGlyphRun(QPointF(margin, margin), run);
        }
        // The box in the probe's rows (mirrored).
        const QRect box(margin, h - margin - boxHeight, item.width, boxHeight);
        const int bytes = format == QImage::Format_RGB888 ? 3 : 4;
        for (int y = 0; y < h; ++y) {
            const uchar* row = probe.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                if (box.contains(x, y)) continue;
                const uchar* px = row + x * bytes;
                if (px[0] | px[1] | px[2]) return true;
            }
        }
        return false;
    }

    // The painter over the buffer's pixels for 16-, 24- and 32-bit pictures,
    // opened at the first drawing and kept while the pixels stay (null for
    // 8-bit pictures, which are painted per item through a coverage mask).
    QPainter* OpenPainter() {
        QImage::Format format;
        switch (owner_.Bpp()) {
        case 16: format = QImage::Format_RGB555; break;
        // Qt paints 24-bit pictures in red, green, blue order without converting
        // them; the buffer's blue, green, red pixels are painted as such with
        // red and blue of every colour swapped (see Colour).
        case 24: format = QImage::Format_RGB888; break;
        case 32: format = QImage::Format_RGB32; break;
        default: return nullptr;
        }
        uint8_t* pixels = owner_.Pixels();
        const int w = owner_.Width(), h = owner_.Height(), stride = owner_.Stride();
        if (painter_ && pixels == openPixels_ && w == image_.width() && h == image_.height() &&
            stride == image_.bytesPerLine() && format == image_.format())
            return &*painter_;
        Release();
        if (!pixels || w <= 0 || h <= 0) return nullptr;
        image_ = QImage(pixels, w, h, stride, format);
        painter_.emplace(&image_);
        if (!painter_->isActive()) {
            Release();
            return nullptr;
        }
        openPixels_ = pixels;
        mirror_ = QTransform(1, 0, 0, -1, 0, h);
        mode_ = Mode::Lines;
        textClipped_ = false;
        penSet_ = false;
        textColourSet_ = false;
        paintedFont_ = 0;
        ApplyClip(*painter_);
        return &*painter_;
    }

    // The canvas's clip in device rows, set while no transform is in force
    // (a text's own clip goes).
    void ApplyClip(QPainter& p) {
        if (mode_ != Mode::Lines) {
            p.setTransform(QTransform());
            mode_ = Mode::Lines;
        }
        if (clipped_) p.setClipRect(clip_);
        else p.setClipping(false);
        textClipped_ = false;
    }

    void ForLines(QPainter& p) {
        if (textClipped_) ApplyClip(p);
        if (mode_ != Mode::Lines) {
            p.setTransform(QTransform());
            mode_ = Mode::Lines;
        }
        const PenSpec spec = owner_.HasPen() ? owner_.Pen() : PenSpec{};
        if (!penSet_ || spec.style != penFor_.style || spec.width != penFor_.width ||
            spec.colour != penFor_.colour) {
            p.setPen(MakePen(false));
            penFor_ = spec;
            penSet_ = true;
            textColourSet_ = false;
        }
    }

    void ForText(QPainter& p, const FontTexts& font) {
        if (paintedFont_ != font.id) {
            p.setFont(font.font);
            paintedFont_ = font.id;
        }
    }

    void SetTextColour(QPainter& p, ColorRef colour) {
        if (!textColourSet_ || colour != textColour_) {
            p.setPen(Colour(colour));
            textColour_ = colour;
            textColourSet_ = true;
            penSet_ = false;
        }
    }

    // Runs one drawing of lines or shapes: on the open painter, or for an
    // 8-bit picture through a coverage mask.
    template <typename F>
    void Paint(F draw) {
        if (QPainter* p = OpenPainter()) {
            ForLines(*p);
            draw(*p);
            return;
        }
        if (owner_.Bpp() == 8) PaintIndexed(draw, false);
    }

    // An 8-bit picture is painted as a coverage mask whose covered pixels then
    // take the colour-table entry nearest to the pen (or text) colour.
    template <typename F>
    void PaintIndexed(F draw, bool forText) {
        if (owner_.Bpp() != 8 || !owner_.Pixels()) return;
        const int w = owner_.Width(), h = owner_.Height();
        QImage mask(w, h, QImage::Format_ARGB32);
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            if (clipped_) p.setClipRect(clip_);
            p.setPen(MakePen(forText));
            draw(p);
        }
        // Each covered pixel takes the nearest entry of its drawn colour.
        const auto& palette = owner_.Palette();
        int lastKey = -1, lastIndex = 0;
        for (int row = 0; row < h; ++row) {
            const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(row));
            uint8_t* d = owner_.Row(row);
            for (int x = 0; x < w; ++x) {
                if (qAlpha(m[x]) < 128) continue;
                const int key = int(m[x] & 0xFFFFFF);
                if (key != lastKey) {
                    int best = 0;
                    long bestDist = -1;
                    for (int i = 0; i < 256; ++i) {
                        const long dr = long(palette[i].red) - qRed(m[x]);
                        const long dg = long(palette[i].green) - qGreen(m[x]);
                        const long db = long(palette[i].blue) - qBlue(m[x]);
                        const long dist = dr * dr + dg * dg + db * db;
                        if (bestDist < 0 || dist < bestDist) {
                            bestDist = dist;
                            best = i;
                        }
                    }
                    lastKey = key;
                    lastIndex = best;
                }
                d[x] = uint8_t(lastIndex);
            }
        }
    }

    ImageBuffer& owner_;
    int32_t curX_ = 0;
    int32_t curY_ = 0;
    bool clipped_ = false;
    QRect clip_;  // in image rows (mirrored)
    QVector<QPoint> mapped_;

    std::thread::id thread_ = std::this_thread::get_id();
    std::vector<std::unique_ptr<FontTexts>> fonts_;  // the kept fonts, oldest first
    GlyphMasks masks_;  // the glyphs of their texts as 24-bit pictures take them
    FontTexts* current_ = nullptr;
    uint64_t fontsMade_ = 0;

    // The open painter over image_ (the buffer's pixels at openPixels_);
    // declared after the image so that it ends first.
    QImage image_;
    std::optional<QPainter> painter_;
    uint8_t* openPixels_ = nullptr;
    QTransform mirror_;
    Mode mode_ = Mode::Lines;
    bool textClipped_ = false;  // a text's box is the painter's clip (no canvas clip)
    bool penSet_ = false;       // penFor_ is the painter's pen
    PenSpec penFor_;
    bool textColourSet_ = false;  // the painter's pen is textColour_'s
    ColorRef textColour_ = 0;
    uint64_t paintedFont_ = 0;  // the id of the font the painter holds
};

std::unique_ptr<ImageCanvas> MakeCanvas(ImageBuffer& owner) { return MakeQtCanvas(owner); }

}  // namespace

std::unique_ptr<ImageCanvas> MakeQtCanvas(ImageBuffer& owner) {
    const int bpp = owner.Bpp();
    if (!owner.HasContext() || !owner.Pixels() ||
        (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return nullptr;
    return std::make_unique<QtCanvas>(owner);
}

void InstallQtCanvas() {
    // The toolkit makes its text gamma tables at their first use; made here,
    // on the interface thread, before any drawing thread asks for them.
    (void)TextGamma();
    SetImageCanvasFactory(&MakeCanvas);
}

QFont QtFontOf(const LogFont& f) {
    QFont font;
    if (!f.faceName.empty()) font.setFamily(QString::fromStdString(f.faceName));
    const int px = f.height < 0 ? -f.height : f.height;
    font.setPixelSize(std::max(1, px == 0 ? 13 : px));
    font.setWeight(QFont::Weight(std::clamp(f.weight == 0 ? 400 : f.weight, 100, 900)));
    font.setItalic(f.italic != 0);
    font.setUnderline(f.underline != 0);
    font.setStrikeOut(f.strikeOut != 0);
    if (f.quality == 3) font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

LogFont LogFontOf(const QFont& font, const LogFont& base) {
    LogFont f = base;
    f.faceName = font.family().toStdString();
    int px = font.pixelSize();
    if (px <= 0) px = int(font.pointSizeF() * 96.0 / 72.0 + 0.5);  // the screen's 96 dots per inch
    f.height = -std::max(1, px);
    f.weight = std::clamp(int(font.weight()), 100, 900);
    f.italic = font.italic() ? 1 : 0;
    f.underline = font.underline() ? 1 : 0;
    f.strikeOut = font.strikeOut() ? 1 : 0;
    return f;
}

QImage QtImageOf(const ImageBuffer& buffer) {
    if (buffer.IsEmpty() || buffer.Bpp() != 24) return QImage();
    // The buffer keeps its bottom row first.
    const QImage wrapped(buffer.Pixels(), buffer.Width(), buffer.Height(), buffer.Stride(), QImage::Format_BGR888);
    return wrapped.mirrored(false, true);
}
