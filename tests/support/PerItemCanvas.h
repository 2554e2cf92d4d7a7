// The canvas as it drew before it kept its painter: a new QImage and QPainter
// over the buffer's pixels for every line, shape and text, for pictures of
// 16, 24 and 32 bits (8-bit pictures are drawn as before by the canvas
// itself). Kept only as the reference the drawn pictures are compared with
// (tests of the canvas that keeps one painter open); the program never draws
// with it.
//
// Threading: a canvas belongs to the thread that draws on its buffer.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QTransform>
#include <QVector>

#include <algorithm>
#include <memory>
#include <optional>

#include "imaging/ImageBuffer.h"
#include "imaging/gui/QtCanvas.h"

namespace pyrtest {

namespace peritem {

inline QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// The buffer keeps memory row 0 at the bottom of the picture, while a QImage
// shows its first row at the top. The image is wrapped as it lies in memory,
// so picture row y is image row height - 1 - y: shapes are drawn at mirrored
// coordinates and text through a mirroring transform, which lands upright in
// the picture.
class PerItemCanvas final : public ImageCanvas {
public:
    explicit PerItemCanvas(ImageBuffer& owner) : owner_(owner) {}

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
        QVector<QPoint> mapped;
        mapped.reserve(count);
        for (int32_t i = 0; i < count; ++i) mapped.push_back(Map(points[i].x, points[i].y));
        Paint([&](QPainter& p) { p.drawPolyline(mapped.data(), int(mapped.size())); });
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
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        if (text.isEmpty()) return;
        const QFont& font = CurrentFont();
        const QFontMetrics& metrics = *metrics_;
        const QRect box(0, 0, metrics.horizontalAdvance(text), metrics.height());
        const int h = owner_.Height();
        const double angle = -owner_.Font().escapement / 10.0;
        Paint(
            [&](QPainter& p) {
                p.setTransform(QTransform(1, 0, 0, -1, 0, h));
                p.translate(x, y);
                if (angle != 0) p.rotate(angle);
                if (background) p.fillRect(box, Colour(*background));
                p.setFont(font);
                p.setPen(Colour(colour));
                p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
            },
            true);
    }

    CanvasSize TextExtent(std::string_view utf8) override {
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        CurrentFont();
        const QFontMetrics& metrics = *metrics_;
        return {metrics.horizontalAdvance(text), metrics.height()};
    }

    void SetClip(const PixRect* rect) override {
        clipped_ = rect != nullptr;
        if (rect) clip_ = QRect(rect->left, owner_.Height() - rect->bottom, rect->right - rect->left,
                                rect->bottom - rect->top);
    }

private:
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

    // The font of the buffer's selected font, made again only when that changed.
    const QFont& CurrentFont() {
        const bool has = owner_.HasFont();
        if (!metrics_ || has != fontHad_ || (has && !SameFont(owner_.Font(), fontFor_))) {
            fontHad_ = has;
            fontFor_ = owner_.Font();
            font_ = MakeFont();
            metrics_.emplace(font_);
        }
        return font_;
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

    // Runs one drawing on the buffer's pixels. 16-, 24- and 32-bit pictures
    // are painted where they lie; an 8-bit picture is painted as a coverage
    // mask whose covered pixels then take the colour-table entry nearest to
    // the pen (or text) colour.
    template <typename F>
    void Paint(F draw, bool forText = false) {
        const int w = owner_.Width(), h = owner_.Height();
        QImage::Format format;
        switch (owner_.Bpp()) {
        case 16: format = QImage::Format_RGB555; break;
        // Qt paints 24-bit pictures in red, green, blue order without converting
        // them; the buffer's blue, green, red pixels are painted as such with
        // red and blue of every colour swapped (see Colour).
        case 24: format = QImage::Format_RGB888; break;
        case 32: format = QImage::Format_RGB32; break;
        default: return;
        }
        QImage image(owner_.Pixels(), w, h, owner_.Stride(), format);
        QPainter p(&image);
        if (clipped_) p.setClipRect(clip_);
        p.setPen(MakePen(forText));
        draw(p);
    }

    ImageBuffer& owner_;
    int32_t curX_ = 0;
    int32_t curY_ = 0;
    bool clipped_ = false;
    bool fontHad_ = false;
    LogFont fontFor_;
    QFont font_;
    std::optional<QFontMetrics> metrics_;
    QRect clip_;  // in image rows (mirrored)
};

}  // namespace peritem

// Makes the per-item canvas for a buffer that can be drawn on (else null);
// install with SetImageCanvasFactory.
inline std::unique_ptr<ImageCanvas> MakePerItemCanvas(ImageBuffer& owner) {
    const int bpp = owner.Bpp();
    if (!owner.HasContext() || !owner.Pixels() || (bpp != 16 && bpp != 24 && bpp != 32)) return nullptr;
    return std::make_unique<peritem::PerItemCanvas>(owner);
}

}  // namespace pyrtest
