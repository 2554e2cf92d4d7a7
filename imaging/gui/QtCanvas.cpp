#include "imaging/gui/QtCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QTextLayout>
#include <QTransform>
#include <QVector>

#include <algorithm>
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
            found = font.texts.try_emplace(key).first;
            TextItem& item = found->second;
            item.text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
            item.width = font.metrics.horizontalAdvance(item.text);
            LayOut(item, font.metrics, painted, format);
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

void InstallQtCanvas() { SetImageCanvasFactory(&MakeCanvas); }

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
