/*
 * Paints the toolbox's picture sheet with QPainter, turns it into a bottom-up 24-bit ImageBuffer,
 * and derives the darkened disabled sheet from it. Cells() lists each picture with the top-left
 * corner of its normal cell. MakeToolBoxSheet paints every entry twice: once in its own cell, and
 * once 60 pixels to the right with a sunken frame and the picture moved by one pixel. It then
 * copies the scan lines into the buffer. MakeDisabledSheet takes any buffer and lowers each of its
 * bytes by a fixed amount.
 */
#include "measure/gui/ToolBoxArt.h"

#include "app/gui/MainFrame.h"
#include "app/gui/ToolBarArt.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// kFace is both the sheet's background fill and the raised button face, so cells without a picture
// match the buttons around them.
const QColor kFace(212, 208, 200);
const QColor kFacePressed(188, 184, 176);
const QColor kLight(255, 255, 255);
const QColor kShadow(128, 128, 128);
const QColor kInk(30, 34, 44);
const QColor kBlue(30, 80, 190);
const QColor kRed(210, 30, 30);
const QColor kGreen(20, 150, 50);
const QColor kOrange(235, 140, 20);

using Picture = std::function<void(QPainter&)>;

// Draws a 30-pixel bevel in cell coordinates. A raised cell has light top and left edges and
// shadowed bottom and right edges. A pressed cell swaps the two colours and uses the darker face,
// so it looks sunk. The far edges lie at kToolCell - 1 = 29, inside the clip.
void Frame(QPainter& p, bool pressed) {
    p.fillRect(QRect(0, 0, kToolCell, kToolCell), pressed ? kFacePressed : kFace);
    const QColor topLeft = pressed ? kShadow : kLight, bottomRight = pressed ? kLight : kShadow;
    p.setPen(topLeft);
    p.drawLine(0, 0, kToolCell - 1, 0);
    p.drawLine(0, 0, 0, kToolCell - 1);
    p.setPen(bottomRight);
    p.drawLine(0, kToolCell - 1, kToolCell - 1, kToolCell - 1);
    p.drawLine(kToolCell - 1, 0, kToolCell - 1, kToolCell - 1);
}

// Round caps and joins keep short strokes and polygon corners soft at these small sizes.
QPen Ink(const QColor& c, double w = 1.6) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Coordinates ending in .5 put the thin outlines on pixel centres under antialiasing. The lamp
// colour is the only difference between the callers.
void Camera(QPainter& p, const QColor& lamp) {
    p.setPen(Ink(kInk, 1.2));
    p.setBrush(QColor(70, 80, 96));
    p.drawRoundedRect(QRectF(5.5, 10.5, 19, 12), 2, 2);
    p.drawRect(QRectF(10.5, 7.5, 7, 3));
    QRadialGradient lens(15, 16.5, 5);
    lens.setColorAt(0, QColor(255, 220, 90));
    lens.setColorAt(0.6, QColor(230, 60, 30));
    lens.setColorAt(1, QColor(60, 20, 80));
    p.setBrush(lens);
    p.drawEllipse(QPointF(15, 16.5), 4.2, 4.2);
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(QPointF(22, 8), 3, 3);
}

void Text(QPainter& p, const QString& text, const QColor& c, int px, bool bold = true) {
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRect(1, 1, kToolCell - 2, kToolCell - 2), Qt::AlignCenter, text);
}

// The arms reach 4 px left of and above (x, y) but only 3 px right and below, so a cross at (9,
// 10) spans x 5 to 12 and y 6 to 13.
void SmallCross(QPainter& p, double x, double y, const QColor& c) {
    p.setPen(Ink(c, 1.6));
    p.drawLine(QPointF(x - 4, y), QPointF(x + 3, y));
    p.drawLine(QPointF(x, y - 4), QPointF(x, y + 3));
}

void Magnifier(QPainter& p, bool plus) {
    p.setPen(Ink(kInk, 2));
    p.setBrush(QColor(225, 240, 255));
    p.drawEllipse(QPointF(13, 13), 7, 7);
    p.setPen(Ink(kInk, 3.2));
    p.drawLine(QPointF(18.5, 18.5), QPointF(24, 24));
    p.setPen(Ink(kBlue, 1.8));
    p.drawLine(QPointF(9.5, 13), QPointF(16.5, 13));
    if (plus) p.drawLine(QPointF(13, 9.5), QPointF(13, 16.5));
}

// d is the unit vector along the shaft and n is its normal; the two head strokes run 4 px back
// along d and 3 px to either side. Example: from (15, 15) to (15, 4), the length is 11, d = (0,
// -1), n = (1, 0), and the head ends at (18, 8) and (12, 8). The max with 1 keeps a zero-length
// arrow from dividing by zero.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& c) {
    p.setPen(Ink(c, 1.6));
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::max(1.0, std::hypot(to.x() - from.x(), to.y() - from.y()));
    const QPointF n(-d.y(), d.x());
    p.drawLine(to, to - d * 4 + n * 3);
    p.drawLine(to, to - d * 4 - n * 3);
}

// A picture of the main window's toolbar, centred in the cell.
void ToolBarCell(QPainter& p, int commandId) {
    // Integer division centres the picture; when cell and picture sizes differ by an odd amount,
    // the spare pixel goes to the right or below.
    p.drawPixmap((kToolCell - kToolBarPictureWidth) / 2, (kToolCell - kToolBarPictureHeight) / 2,
                 ToolBarPicture(commandId));
}

// The pictures and the cells (column 0 or 30, row) they stand in.
struct Cell {
    int x, y;
    Picture draw;
};

// The order of entries does not matter, because each entry carries its own position. A new picture
// needs x 0 or 30 and a y that is a multiple of 30 below kToolSheetHeight, or it overlaps its
// neighbours or falls off the sheet.
std::vector<Cell> Cells() {
    std::vector<Cell> cells;
    cells.push_back({0, 0, [](QPainter& p) { Camera(p, kGreen); }});
    // The strike from lower left to upper right is drawn after the camera, so it lies on top of
    // it.
    cells.push_back({0, 300, [](QPainter& p) {
                         Camera(p, kRed);
                         p.setPen(Ink(kRed, 2));
                         p.drawLine(QPointF(6, 24), QPointF(24, 6));
                     }});
    cells.push_back({30, 0, [](QPainter& p) { Text(p, "NUC", kInk, 10); }});
    cells.push_back({0, 30, [](QPainter& p) {
                         SmallCross(p, 9, 10, kRed);
                         SmallCross(p, 20, 13, kGreen);
                         SmallCross(p, 12, 21, kBlue);
                     }});
    cells.push_back({30, 30, [](QPainter& p) {
                         p.setPen(Ink(kBlue, 1.6));
                         p.drawLine(QPointF(4, 15), QPointF(26, 15));
                         p.drawLine(QPointF(15, 4), QPointF(15, 26));
                     }});
    cells.push_back({0, 60, [](QPainter& p) {
                         p.setPen(Ink(kBlue, 1.8));
                         p.setBrush(Qt::NoBrush);
                         p.drawRect(QRectF(6, 8, 18, 14));
                     }});
    cells.push_back({30, 60, [](QPainter& p) {
                         p.setPen(Ink(kBlue, 1.8));
                         p.setBrush(Qt::NoBrush);
                         p.drawEllipse(QRectF(5, 8, 20, 14));
                     }});
    cells.push_back({0, 90, [](QPainter& p) {
                         p.setPen(Ink(kBlue, 1.8));
                         p.setBrush(Qt::NoBrush);
                         const QPointF pts[] = {{15, 5}, {25, 12}, {21, 24}, {8, 24}, {5, 12}};
                         p.drawPolygon(pts, 5);
                     }});
    cells.push_back({30, 90, [](QPainter& p) {
                         p.setPen(Ink(kInk, 1.2));
                         p.setBrush(Qt::white);
                         p.drawRoundedRect(QRectF(8, 4, 5, 17), 2.5, 2.5);
                         p.setBrush(kRed);
                         p.drawEllipse(QPointF(10.5, 22), 4, 4);
                         p.setPen(Ink(kRed, 2));
                         p.drawLine(QPointF(10.5, 12), QPointF(10.5, 20));
                         p.setPen(Ink(kInk, 1.6));
                         p.drawLine(QPointF(17, 9), QPointF(25, 9));
                         p.drawLine(QPointF(21, 5), QPointF(21, 13));
                         p.drawLine(QPointF(17, 18), QPointF(25, 18));
                     }});
    cells.push_back({0, 120, [](QPainter& p) { Magnifier(p, true); }});
    cells.push_back({30, 120, [](QPainter& p) { Magnifier(p, false); }});
    cells.push_back({0, 150, [](QPainter& p) { Text(p, "1:1", kInk, 11); }});
    cells.push_back({30, 150, [](QPainter& p) {
                         const QPointF c(15, 15);
                         Arrow(p, c, {15, 4}, kInk);
                         Arrow(p, c, {15, 26}, kInk);
                         Arrow(p, c, {4, 15}, kInk);
                         Arrow(p, c, {26, 15}, kInk);
                     }});
    cells.push_back({0, 180, [](QPainter& p) {
                         p.setPen(Ink(kInk, 1.2));
                         p.setBrush(QColor(200, 225, 250));
                         p.drawRect(QRectF(9.5, 9.5, 11, 11));
                         Arrow(p, {3, 3}, {9, 9}, kBlue);
                         Arrow(p, {27, 27}, {21, 21}, kBlue);
                     }});
    cells.push_back({30, 180, [](QPainter& p) {
                         p.setPen(Ink(kInk, 1.2));
                         p.setBrush(QColor(200, 225, 250));
                         p.drawRect(QRectF(4.5, 4.5, 21, 21));
                         Arrow(p, {12, 12}, {7, 7}, kBlue);
                         Arrow(p, {18, 18}, {23, 23}, kBlue);
                     }});
    cells.push_back({0, 210, [](QPainter& p) { Text(p, "REF", kInk, 9); }});
    cells.push_back({30, 210, [](QPainter& p) {
                         p.setPen(Ink(kInk, 1.4));
                         // Three lines at y 8, 15 and 22, each with a 4-by-5 knob centred on it at
                         // x 8, 14 and 20, so the knobs step right as they go down.
                         for (int i = 0; i < 3; ++i) {
                             const double y = 8 + i * 7;
                             p.drawLine(QPointF(5, y), QPointF(25, y));
                             p.setBrush(kOrange);
                             p.drawRect(QRectF(8 + i * 6, y - 2.5, 4, 5));
                         }
                     }});
    // Borrows the main window's toolbar picture for the same command, so both places show it
    // alike.
    cells.push_back({0, 240, [](QPainter& p) { ToolBarCell(p, MainCommand::SaveSettings); }});
    cells.push_back({30, 240, [](QPainter& p) {
                         p.setPen(Ink(QColor(120, 0, 0), 1));
                         p.setBrush(kRed);
                         p.drawEllipse(QPointF(15, 15), 8, 8);
                     }});
    // Cursor temperature modes: cross with value, value only, nothing.
    cells.push_back({0, 270, [](QPainter& p) {
                         SmallCross(p, 8, 20, kInk);
                         Text(p, "  25", kRed, 9);
                     }});
    cells.push_back({30, 270, [](QPainter& p) { Text(p, "25.0", kRed, 9); }});
    cells.push_back({0, 330, [](QPainter& p) {
                         p.setPen(Ink(kShadow, 1.2));
                         p.drawLine(QPointF(8, 15), QPointF(22, 15));
                     }});
    cells.push_back({30, 330, [](QPainter& p) {
                         p.setPen(Ink(kRed, 1.6));
                         p.setBrush(Qt::NoBrush);
                         p.drawEllipse(QPointF(15, 15), 9, 9);
                         p.drawEllipse(QPointF(15, 15), 4, 4);
                         p.drawLine(QPointF(15, 3), QPointF(15, 8));
                         p.drawLine(QPointF(15, 22), QPointF(15, 27));
                         p.drawLine(QPointF(3, 15), QPointF(8, 15));
                         p.drawLine(QPointF(22, 15), QPointF(27, 15));
                     }});
    cells.push_back({0, 420, [](QPainter& p) {
                         QFont f("serif");
                         f.setPixelSize(20);
                         f.setItalic(true);
                         p.setFont(f);
                         p.setPen(kBlue);
                         p.drawText(QRect(0, 0, kToolCell, kToolCell), Qt::AlignCenter, QString(QChar(0x03B5)));
                     }});
    cells.push_back({0, 510, [](QPainter& p) { ToolBarCell(p, MainCommand::OpenFile); }});
    cells.push_back({0, 600, [](QPainter& p) {
                         p.setPen(Ink(QColor(140, 90, 0), 1));
                         p.setBrush(QColor(250, 200, 30));
                         const QPointF bolt[] = {{17, 3}, {8, 17}, {14, 17}, {11, 27}, {22, 12}, {16, 12}, {20, 3}};
                         p.drawPolygon(bolt, 7);
                     }});
    cells.push_back({30, 600, [](QPainter& p) {
                         p.setPen(Ink(kInk, 1.2));
                         p.setBrush(kOrange);
                         // Two cubic curves rise from (8, 21) to the top at (15, 7) and fall to
                         // (22, 21); closeSubpath adds the straight base, and the small circle
                         // sits just under it.
                         QPainterPath bell;
                         bell.moveTo(8, 21);
                         bell.cubicTo(10, 18, 9, 7, 15, 7);
                         bell.cubicTo(21, 7, 20, 18, 22, 21);
                         bell.closeSubpath();
                         p.drawPath(bell);
                         p.drawEllipse(QPointF(15, 23.5), 2, 2);
                     }});
    return cells;
}

} // namespace

ImageBuffer MakeToolBoxSheet() {
    QImage image(kToolSheetWidth, kToolSheetHeight, QImage::Format_BGR888);
    image.fill(kFace);
    {
        // The inner block destroys the painter, which ends painting, before the scan lines are
        // read below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (const Cell& cell : Cells()) {
            // Example: the entry at (30, 90) is painted there and again, pressed, at (90, 90).
            for (bool pressed : {false, true}) {
                // save and restore undo one copy's translation, clip, pen, brush and font, so no
                // cell inherits another's state.
                p.save();
                p.translate(cell.x + (pressed ? kToolPressedShift : 0), cell.y);
                // The clip keeps strokes that reach past 30 px out of the neighbouring cell.
                p.setClipRect(QRect(0, 0, kToolCell, kToolCell));
                // The frame is drawn without antialiasing so its one-pixel edges stay sharp; the
                // picture gets antialiasing back.
                p.setRenderHint(QPainter::Antialiasing, false);
                Frame(p, pressed);
                p.setRenderHint(QPainter::Antialiasing, true);
                if (pressed) p.translate(1, 1);  // a pressed picture sinks by a pixel
                cell.draw(p);
                p.restore();
            }
        }
    }
    ImageBuffer sheet;
    // 24 bits matches the three bytes per pixel of Format_BGR888, so rows copy byte for byte in
    // blue, green, red order. For any Create result other than 1, the buffer is returned without
    // the picture.
    if (sheet.Create(kToolSheetWidth, kToolSheetHeight, 24) != 1) return sheet;
    for (int y = 0; y < kToolSheetHeight; ++y)
        std::memcpy(sheet.Row(kToolSheetHeight - 1 - y), image.constScanLine(y), size_t(kToolSheetWidth) * 3);
    return sheet;
}

// Works on a copy, so the given sheet stays unchanged; an empty copy is returned as it is.
ImageBuffer MakeDisabledSheet(const ImageBuffer& sheet) {
    ImageBuffer dim(sheet);
    if (dim.IsEmpty()) return dim;
    // Example: 120 × 24 / 8 = 360 bytes per row for the toolbox sheet; each byte is treated as one
    // channel.
    const size_t rowBytes = size_t(dim.Width()) * size_t(dim.Bpp() / 8);
    for (int32_t r = 0; r < dim.Height(); ++r) {
        uint8_t* row = dim.Row(r);
        // Example: the face value 212 becomes 84, and 100 stops at 0.
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(std::max(int(row[i]) - kToolDisabledDarken, 0));
    }
    return dim;
}
