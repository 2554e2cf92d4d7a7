/*
 * Draws the toolbar button pictures and the program icon with QPainter on transparent pixmaps.
 * ToolBarPicture makes one 26 by 25 pixmap per command and composes it from the small drawing
 * helpers below, which share the outline colour and all work in that pixmap's pixel coordinates.
 * ProgramIcon draws one design at three sizes by scaling a 32-unit drawing. Coordinates ending in
 * .5 put one-pixel antialiased strokes on pixel centres, so outlines stay sharp instead of
 * smearing over two pixels.
 */
#include "app/gui/ToolBarArt.h"

#include "app/gui/MainFrame.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kOutline(40, 40, 48);

// Body, viewfinder and a radial-gradient lens centred at (12, 14), all inside the 26 by 25
// picture.
void Camera(QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(70, 80, 96));
    p.drawRoundedRect(QRectF(2.5, 7.5, 19, 13), 2, 2);
    p.drawRect(QRectF(7.5, 4.5, 7, 3));
    QRadialGradient lens(12, 14, 5);
    lens.setColorAt(0, QColor(255, 210, 80));
    lens.setColorAt(0.6, QColor(230, 60, 30));
    lens.setColorAt(1, QColor(60, 20, 80));
    p.setBrush(lens);
    p.drawEllipse(QPointF(12, 14), 4.5, 4.5);
}

// Meant to be drawn over another picture: a green disc in the lower right corner with a white
// cross (a 5 by 2 bar and a 2 by 5 bar crossing at the disc's centre, (21, 19)).
void Plus(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 150, 50));
    p.drawEllipse(QRectF(16, 14, 10, 10));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(18.5, 18, 5, 2));
    p.drawRect(QRectF(20, 16.5, 2, 5));
}

// A sheet with its top-right corner cut off by 4 pixels, drawn inside r.
void Page(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(250, 250, 245));
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - 4, r.top());
    page.lineTo(r.right(), r.top() + 4);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.drawPath(page);
}

void Folder(QPainter& p) {
    p.setPen(QPen(QColor(120, 85, 20), 1));
    p.setBrush(QColor(236, 190, 80));
    p.drawRect(QRectF(2.5, 7.5, 9, 3));
    p.drawRect(QRectF(2.5, 9.5, 20, 12));
    p.setBrush(QColor(252, 220, 120));
    QPainterPath flap;
    flap.moveTo(5.5, 12.5);
    flap.lineTo(24.5, 12.5);
    flap.lineTo(21.5, 21.5);
    flap.lineTo(2.5, 21.5);
    flap.closeSubpath();
    p.drawPath(flap);
}

void Disk(QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(40, 80, 160));
    p.drawRect(QRectF(3.5, 3.5, 19, 19));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(7.5, 3.5, 11, 7));
    p.setBrush(QColor(40, 80, 160));
    p.drawRect(QRectF(14.5, 4.5, 2, 5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6.5, 13.5, 13, 9));
}

void ToolBoxArt(QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(200, 40, 40));
    p.drawRect(QRectF(2.5, 9.5, 21, 12));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(9.5, 5.5, 7, 4));
    p.setBrush(QColor(150, 20, 20));
    p.drawRect(QRectF(2.5, 13.5, 21, 2));
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(QRectF(11.5, 12.5, 3, 4));
}

// The gradient runs down the bar from y 3 to y 22, so white sits at the top and dark blue at the
// bottom.
void ColorScale(QPainter& p) {
    QLinearGradient g(0, 3, 0, 22);
    g.setColorAt(0.0, QColor(255, 255, 255));
    g.setColorAt(0.2, QColor(255, 230, 0));
    g.setColorAt(0.45, QColor(240, 40, 20));
    g.setColorAt(0.7, QColor(140, 0, 160));
    g.setColorAt(1.0, QColor(0, 0, 60));
    p.setPen(QPen(kOutline, 1));
    p.setBrush(g);
    p.drawRect(QRectF(4.5, 2.5, 8, 20));
    p.setPen(QPen(kOutline, 1));
    // Ticks at y 4, 8, 12, 16 and 20, then longer marks beside the top and bottom ones.
    for (int y = 4; y <= 20; y += 4) p.drawLine(QPointF(14, y + 0.5), QPointF(17, y + 0.5));
    p.drawLine(QPointF(18, 4.5), QPointF(22, 4.5));
    p.drawLine(QPointF(18, 20.5), QPointF(22, 20.5));
}

void NavigatorArt(QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(120, 160, 210));
    p.drawRect(QRectF(2.5, 3.5, 20, 15));
    p.setPen(QPen(QColor(220, 20, 20), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(8, 7, 9, 7));
    // Handle first and the translucent lens after it, so the lens's white (alpha 120) lies over
    // the handle's end.
    p.setPen(QPen(kOutline, 2));
    p.drawLine(QPointF(17, 17), QPointF(23, 23));
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawEllipse(QPointF(15, 15), 4, 4);
}

void Thumbnails(QPainter& p) {
    const QColor tiles[] = {QColor(230, 80, 40), QColor(60, 120, 210), QColor(250, 200, 40), QColor(80, 170, 90)};
    p.setPen(QPen(kOutline, 1));
    for (int i = 0; i < 4; ++i) {
        p.setBrush(tiles[i]);
        // Tile i goes to column i % 2 and row i / 2; for example i = 3 gives (13.5, 13.5), the
        // bottom-right tile.
        p.drawRect(QRectF(3.5 + (i % 2) * 10, 3.5 + (i / 2) * 10, 8, 8));
    }
}

void About(QPainter& p) {
    p.setPen(QPen(QColor(20, 60, 140), 1));
    p.setBrush(QColor(60, 120, 220));
    p.drawEllipse(QRectF(2.5, 2.5, 20, 20));
    // Starts from the painter's current font so only the size and weight change.
    QFont f = p.font();
    f.setPixelSize(16);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2.5, 2.5, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
}

} // namespace

QPixmap ToolBarPicture(int commandId) {
    QPixmap pixmap(kToolBarPictureWidth, kToolBarPictureHeight);
    // Unknown ids fall through the switch and return this fully transparent picture.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (commandId) {
    case MainCommand::NewCamera:
        Camera(p);
        Plus(p);
        break;
    case MainCommand::LoadCameraSettings:
        Page(p, QRectF(9.5, 1.5, 13, 17));
        p.setPen(QPen(QColor(120, 120, 120), 1));
        for (int y = 6; y <= 14; y += 3) p.drawLine(QPointF(12, y + 0.5), QPointF(20, y + 0.5));
        // save and restore keep the translate and scale for the small camera only; without
        // restore, any drawing after it would also be shifted and shrunk.
        p.save();
        p.translate(-1, 4);
        // Scaling by 0.8 after translating by (-1, 4) puts the camera's lens centre (12, 14) at
        // (8.6, 15.2), in the lower left, partly over the page.
        p.scale(0.8, 0.8);
        Camera(p);
        p.restore();
        break;
    case MainCommand::OpenFile:
        Folder(p);
        break;
    case MainCommand::SaveSettings:
        Disk(p);
        break;
    case MainCommand::ToolBox:
        ToolBoxArt(p);
        break;
    case MainCommand::ColorBox:
        ColorScale(p);
        break;
    case MainCommand::Navigator:
        NavigatorArt(p);
        break;
    case MainCommand::Thumbnails:
        Thumbnails(p);
        break;
    case MainCommand::About:
        About(p);
        break;
    default:
        break;
    }
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The design is drawn in 32-unit space; a 16 pixmap scales it by 0.5 and a 64 pixmap by 2,
        // so every size shows the same picture.
        p.scale(size / 32.0, size / 32.0);
        p.setPen(QPen(kOutline, 1.5));
        p.setBrush(QColor(60, 66, 80));
        p.drawRoundedRect(QRectF(1, 5, 30, 23), 4, 4);
        QRadialGradient heat(19, 15, 12);
        heat.setColorAt(0.0, QColor(255, 250, 210));
        heat.setColorAt(0.25, QColor(255, 200, 0));
        heat.setColorAt(0.5, QColor(235, 60, 20));
        heat.setColorAt(0.8, QColor(120, 0, 150));
        heat.setColorAt(1.0, QColor(10, 10, 70));
        p.setPen(Qt::NoPen);
        p.setBrush(heat);
        p.drawRoundedRect(QRectF(4, 8, 24, 17), 2, 2);
        icon.addPixmap(pixmap);
    }
    return icon;
}
