/*
 * Measures and paints the application's band logo: a white strip of the logo's height across the
 * given width, with the logo centred, or left-aligned when it is at least as wide.
 */
#include "app/gui/LogoBand.h"

#include "app/LumekApp.h"
#include "imaging/gui/QtCanvas.h"

#include <QPainter>

int LogoBandHeight(const CLumekApp* app) {
    const ImageBuffer* logo = app ? app->BandLogo() : nullptr;
    return logo ? logo->Height() : 0;
}

void PaintLogoBand(QPainter& painter, const CLumekApp* app, int top, int width) {
    const ImageBuffer* logo = app ? app->BandLogo() : nullptr;
    if (!logo) return;
    painter.fillRect(QRect(0, top, width, logo->Height()), Qt::white);
    // Example: a 100-pixel logo in a 300-pixel band starts at x 100.
    const int x = logo->Width() >= width ? 0 : (width - logo->Width()) / 2;
    if (logo->Bpp() == 24) {
        painter.drawImage(x, top, QtImageOf(*logo));
        return;
    }
    ImageBuffer copy;  // other depths are drawn through a 24-bit copy
    if (copy.Create(logo->Width(), logo->Height(), 24) == 1 && copy.DrawBitsFrom(*logo, nullptr, 0, 0) > 0)
        painter.drawImage(x, top, QtImageOf(copy));
}
